#pragma once
// Sends the values a control produces while the user moves it: the first at
// once, then at most one per interval and never while the previous request
// is still in flight, always ending with the last value offered. Values in
// between are dropped; they were only ever on the way to the last one.
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class ThrottledSender : public QObject {
public:
    static constexpr int kIntervalMs = 100;
    // Hands a value to a controller; false when it was refused.
    using Send = std::function<bool(int value)>;
    // Called when a send was refused, with the refused value.
    using Refused = std::function<void()>;

    ThrottledSender(QObject* parent, Send send, Refused refused = {});

    // A new value from the user.
    void offer(int value);
    // The request in flight ended (done or failed): the next value may go.
    void finished();
    // The control goes away: the value still waiting goes now, behind the one
    // in flight (the host sends a controller's requests in order).
    void flush();
    bool inFlight() const { return inFlight_; }
    bool hasPending() const { return pending_.has_value(); }

private:
    void trySend();

    Send send_;
    Refused refused_;
    QTimer interval_;
    std::optional<int> pending_;
    bool inFlight_ = false;
};

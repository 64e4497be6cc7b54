#pragma once
// The delays of the commissioning controllers (pauses between requests,
// retries, time-outs of seconds) go through one scheduler, so that a test
// moves their time on instead of waiting it out.
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace ui {

class DelayScheduler {
public:
    virtual ~DelayScheduler() = default;
    // Runs `work` once, `ms` later on the GUI thread, unless `context` is gone by then.
    virtual void schedule(QObject* context, int ms, std::function<void()> work) = 0;
};

// Tests: every delay goes to `scheduler` until it is set back to null.
void setDelaySchedulerForTesting(DelayScheduler* scheduler);
// A single shot with `context` as its guard: QTimer's, or the test's. A delay
// of more than a quarter second counts only the time the program ran.
void runAfter(QObject* context, int ms, std::function<void()> work);

// A restartable single shot: start() replaces the pending shot, stop() drops it.
class DelayTimer {
public:
    DelayTimer(QObject* context, std::function<void()> onTimeout);
    void start(int ms);
    void stop();
    bool isActive() const { return active_; }

private:
    void dropPending();

    QObject* context_;
    QPointer<QTimer> pending_;
    std::function<void()> onTimeout_;
    quint64 serial_ = 0;
    bool active_ = false;
};

}  // namespace ui

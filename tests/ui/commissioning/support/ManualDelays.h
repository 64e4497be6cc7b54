#pragma once
// The commissioning controllers' delays on a clock the test moves: while one
// of these lives, every delay waits for advance().
#include <QObject>
#include <QPointer>

#include <functional>
#include <limits>
#include <vector>

#include "ui/commissioning/DelayTimer.h"

namespace commissioningtest {

class ManualDelays : public ui::DelayScheduler {
public:
    ManualDelays();
    ~ManualDelays() override;
    ManualDelays(const ManualDelays&) = delete;
    ManualDelays& operator=(const ManualDelays&) = delete;

    void schedule(QObject* context, int ms, std::function<void()> work) override;
    // Moves the time on by `ms`, running each shot at its time, in order, and
    // the GUI thread's posted events before and after each.
    void advance(int ms);
    qint64 now() const { return now_; }
    int pending() const { return int(shots_.size()); }
    // The delay of the shot scheduled last, -1 before any.
    int lastDelayMs() const { return lastDelay_; }

private:
    struct Shot {
        qint64 due = 0;
        quint64 order = 0;
        QPointer<QObject> context;
        std::function<void()> work;
    };
    std::vector<Shot> shots_;
    qint64 now_ = 0;
    quint64 order_ = 0;
    int lastDelay_ = -1;
};

// Real time divided by `factor`: for runs against the simulated mesh. Delays
// of `keepFromMs` and more (the time-outs) keep real time, so that a loaded
// machine does not turn a slow answer into a failure.
class ScaledDelays : public ui::DelayScheduler {
public:
    explicit ScaledDelays(int factor, int keepFromMs = std::numeric_limits<int>::max());
    ~ScaledDelays() override;
    void schedule(QObject* context, int ms, std::function<void()> work) override;

private:
    int factor_;
    int keepFromMs_;
};

}  // namespace commissioningtest

/*
 * Replaces the real delays through a test hook, either by a queue that advance() works off or by
 * shortened QTimer shots. Each constructor installs its object and each destructor sets the hook
 * to null, so the schedulers must not overlap in life.
 */
#include "support/ManualDelays.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace commissioningtest {

ManualDelays::ManualDelays() { ui::setDelaySchedulerForTesting(this); }

ManualDelays::~ManualDelays() { ui::setDelaySchedulerForTesting(nullptr); }

void ManualDelays::schedule(QObject* context, int ms, std::function<void()> work) {
    lastDelay_ = ms;
    shots_.push_back({now_ + std::max(ms, 0), order_++, context, std::move(work)});
}

void ManualDelays::advance(int ms) {
    const qint64 target = now_ + ms;
    for (;;) {
        QCoreApplication::sendPostedEvents();
        auto next = std::min_element(shots_.begin(), shots_.end(), [](const Shot& a, const Shot& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == shots_.end() || next->due > target) break;
        Shot shot = std::move(*next);
        // Taken out before it runs, since its work may schedule more and move the vector's
        // storage.
        shots_.erase(next);
        // The work sees its own due time as now: a shot at 200 that schedules 100 ms more lands at
        // 300 and still runs within advance(300) from zero.
        now_ = shot.due;
        // The QPointer is null once the context is destroyed, and the work is then dropped.
        if (shot.context) shot.work();
    }
    now_ = target;
    QCoreApplication::sendPostedEvents();
}

ScaledDelays::ScaledDelays(int factor, int keepFromMs) : factor_(std::max(factor, 1)), keepFromMs_(keepFromMs) {
    ui::setDelaySchedulerForTesting(this);
}

ScaledDelays::~ScaledDelays() { ui::setDelaySchedulerForTesting(nullptr); }

void ScaledDelays::schedule(QObject* context, int ms, std::function<void()> work) {
    QTimer::singleShot(ms >= keepFromMs_ ? ms : ms / factor_, context, std::move(work));
}

}  // namespace commissioningtest

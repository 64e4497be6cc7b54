#include "ui/commissioning/DelayTimer.h"

#include <QTimer>

namespace ui {
namespace {
DelayScheduler* testScheduler = nullptr;
}

void setDelaySchedulerForTesting(DelayScheduler* scheduler) { testScheduler = scheduler; }

void runAfter(QObject* context, int ms, std::function<void()> work) {
    if (testScheduler) {
        testScheduler->schedule(context, ms, std::move(work));
        return;
    }
    QTimer::singleShot(ms, context, std::move(work));
}

DelayTimer::DelayTimer(QObject* context, std::function<void()> onTimeout)
    : context_(context), onTimeout_(std::move(onTimeout)) {}

void DelayTimer::start(int ms) {
    const quint64 serial = ++serial_;
    active_ = true;
    // The timer is a member of its context, so it lives as long as the shot can run.
    runAfter(context_, ms, [this, serial] {
        if (serial != serial_ || !active_) return;
        active_ = false;
        onTimeout_();
    });
}

void DelayTimer::stop() {
    ++serial_;
    active_ = false;
}

}  // namespace ui

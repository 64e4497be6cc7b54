#include "ui/commissioning/DelayedCall.h"

#include <QPointer>
#include <QTimer>

namespace commissioning {

namespace {
DelayedCallScheduler& testScheduler()
{
    static DelayedCallScheduler scheduler;
    return scheduler;
}
}  // namespace

void runLater(int ms, QObject* context, std::function<void()> step)
{
    if (const DelayedCallScheduler& scheduler = testScheduler()) {
        // The test may run the step after the context died; guard it like a timer would.
        QPointer<QObject> guard(context);
        scheduler(ms, context, [guard, step = std::move(step)] {
            if (guard) step();
        });
        return;
    }
    QTimer::singleShot(ms, context, std::move(step));
}

void setDelayedCallSchedulerForTesting(DelayedCallScheduler scheduler) { testScheduler() = std::move(scheduler); }

}  // namespace commissioning

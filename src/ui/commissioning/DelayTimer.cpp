#include "ui/commissioning/DelayTimer.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace ui {
namespace {
DelayScheduler* testScheduler = nullptr;

// A longer delay counts in steps of this, each step at most twice its length.
constexpr int kStepMs = 250;

// Starts the shot; the timer that counts a longer delay is returned for a
// restart to drop (null for a short delay and for a test's scheduler).
QTimer* startShot(QObject* context, int ms, std::function<void()> work) {
    if (testScheduler) {
        testScheduler->schedule(context, ms, std::move(work));
        return nullptr;
    }
    if (ms <= kStepMs) {
        QTimer::singleShot(ms, context, std::move(work));
        return nullptr;
    }
    // A time-out counts the time the program ran, not the time it stood still
    // (a suspended computer, a machine out of memory): after a stall, the
    // answers that came in meanwhile are read before the time-out decides.
    auto* timer = new QTimer(context);
    timer->setInterval(kStepMs);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, clock, ms, counted = qint64(0), last = qint64(0), work = std::move(work)]() mutable {
                         const qint64 now = clock.elapsed();
                         counted += std::min<qint64>(now - last, 2 * kStepMs);
                         last = now;
                         if (counted < ms) {
                             timer->setInterval(int(std::min<qint64>(ms - counted, kStepMs)));
                             return;
                         }
                         timer->stop();
                         timer->deleteLater();
                         // The work may take its context, and this timer with it.
                         const std::function<void()> run = std::move(work);
                         run();
                     });
    timer->start();
    return timer;
}

}  // namespace

void setDelaySchedulerForTesting(DelayScheduler* scheduler) { testScheduler = scheduler; }

void runAfter(QObject* context, int ms, std::function<void()> work) { startShot(context, ms, std::move(work)); }

DelayTimer::DelayTimer(QObject* context, std::function<void()> onTimeout)
    : context_(context), onTimeout_(std::move(onTimeout)) {}

void DelayTimer::start(int ms) {
    dropPending();
    const quint64 serial = ++serial_;
    active_ = true;
    // The timer is a member of its context, so it lives as long as the shot can run.
    pending_ = startShot(context_, ms, [this, serial] {
        if (serial != serial_ || !active_) return;
        active_ = false;
        onTimeout_();
    });
}

void DelayTimer::stop() {
    dropPending();
    ++serial_;
    active_ = false;
}

void DelayTimer::dropPending() {
    // Also from inside the pending shot's own work, which has stopped it already.
    if (!pending_) return;
    pending_->stop();
    pending_->deleteLater();
    pending_ = nullptr;
}

}  // namespace ui

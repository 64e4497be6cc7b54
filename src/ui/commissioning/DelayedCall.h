#pragma once
// Single-shot delayed steps of the commissioning controllers, behind a seam
// so that tests run them on their own clock instead of waiting.
#include <QObject>

#include <functional>

namespace commissioning {

using DelayedCallScheduler = std::function<void(int ms, QObject* context, std::function<void()> step)>;

// Runs `step` once after `ms` on the GUI thread, unless `context` is gone by then.
void runLater(int ms, QObject* context, std::function<void()> step);

// Tests: takes every delayed step instead of a timer. Pass {} to use timers again.
void setDelayedCallSchedulerForTesting(DelayedCallScheduler scheduler);

}  // namespace commissioning

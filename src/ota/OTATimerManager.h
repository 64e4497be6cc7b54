#pragma once
// The firmware-update engine's one-shot timers: an instance of the stack's
// timer service of its own, with its own thread, so that the engine shares
// nothing with a running mesh stack. Its callbacks only post work to the
// engine worker. Tests hand it a ManualClock.
#include "mesh/TimerManager.h"

using OTATimerManager = TimerManager;

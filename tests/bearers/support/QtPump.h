#pragma once
// Runs the Qt events of the test thread (queued results land there) until a
// condition holds or the time is up. Needs the QCoreApplication that
// ensureQtApplication makes.
#include <chrono>
#include <functional>

void ensureQtApplication();
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs the events already queued, without waiting for more.
void pumpPending();

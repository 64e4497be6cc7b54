#pragma once
// Closing a firmware-update engine takes a while: what its worker still has
// queued (a scan's stop) goes out, the dongle leaves HCI pass-through and that
// frame must reach the line before the port closes, then its threads end. The
// closer does all of it on a thread of its own, so that the caller (the GUI
// thread) does not wait.
#include <chrono>
#include <functional>
#include <memory>

class OTAAppCore;

namespace ota {

// Takes the engine, whose listener must already be detached, and closes it in
// the background.
void closeInBackground(std::unique_ptr<OTAAppCore> engine);

// Waits until every engine handed over has closed (before its port is opened
// again); false after `limit`.
bool waitUntilClosed(std::chrono::milliseconds limit);

// Tests: runs on the closing thread before an engine is closed.
void setBeforeCloseHookForTesting(std::function<void()> hook);

}  // namespace ota

/*
 * Keeps one flag shared between threads without a mutex; setting it closes nothing itself, so
 * callers must check it.
 */
#include "storage/ProjectDatabasesClosed.h"

#include <atomic>

namespace storage {

namespace {
std::atomic<bool> closedFlag{false};
}  // namespace

void setProjectDatabasesClosed(bool closed) { closedFlag.store(closed); }

bool projectDatabasesClosed() { return closedFlag.load(); }

const std::string& projectDatabasesClosedText() {
    // Static, so the returned reference outlives the call.
    static const std::string text = "The project databases are closed while a backup runs.";
    return text;
}

}  // namespace storage

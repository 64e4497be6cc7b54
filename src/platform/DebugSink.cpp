/*
 * Keeps one process-wide sink behind a mutex and hands each text to it.
 */
#include "platform/DebugSink.h"

#include <mutex>

namespace platform {
namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

DebugSink& sink() {
    static DebugSink s;
    return s;
}

}  // namespace

void setDebugSink(DebugSink s) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    sink() = std::move(s);
}

void debugOutput(const std::string& text) {
    // Held during the call, so the sink must not call back here.
    std::lock_guard<std::mutex> lock(sinkMutex());
    if (sink()) sink()(text);
}

}  // namespace platform

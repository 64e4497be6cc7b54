#pragma once
// Stand-in for a debugger's output channel: every line the log stream copies
// goes to the installed sink. With no sink installed the copy is dropped.
#include <functional>
#include <string>

namespace platform {

using DebugSink = std::function<void(const std::string& text)>;

void setDebugSink(DebugSink sink);
void debugOutput(const std::string& text);

}  // namespace platform

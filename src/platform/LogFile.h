#pragma once
// The application's log file. Started from a terminal, the application would fill it with the
// stack's trace lines; they go to a file beside the executable instead, and the terminal stays
// quiet unless the user asks for them.
#include <string>

namespace platform {

// Points the process's standard output and error at `path` (created readable by its owner only,
// appended to). The log of the run before is kept as `path` + ".1". False with the reason when
// the file cannot be made; the streams are then left as they were.
bool redirectStandardStreams(const std::string& path, std::string* error);

}  // namespace platform

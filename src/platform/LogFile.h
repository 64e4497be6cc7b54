#pragma once
// The application's log file. Started from a terminal, the application would fill it with the
// stack's trace lines; they go to a file beside the executable instead, and the terminal stays
// quiet unless the user asks for them.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

// Points the process's standard output and error at `path` (created readable by its owner only,
// appended to). The log of the run before is kept as `path` + ".1". False with the reason when
// the file cannot be made; the streams are then left as they were.
bool redirectStandardStreams(const std::string& path, std::string* error);

// Writes `text` to where the standard error went before the streams were redirected (the
// terminal the program was started from). False, writing nothing, when they were not redirected.
bool writeToTerminal(const std::string& text);

// Keeps the log file the standard streams write to within a size during the run: once it has
// grown to `maxBytes`, it moves to `path` + ".1" (in place of the one there) and the streams start
// a new `path`. A thread of its own looks every `interval`; a line being written while the file
// moves lands in one of the two.
class LogFileLimit {
public:
    static constexpr std::uint64_t kDefaultMaxBytes = 10 * 1024 * 1024;

    LogFileLimit(std::string path, std::uint64_t maxBytes = kDefaultMaxBytes,
                 std::chrono::milliseconds interval = std::chrono::milliseconds(500));
    ~LogFileLimit();
    LogFileLimit(const LogFileLimit&) = delete;
    LogFileLimit& operator=(const LogFileLimit&) = delete;

    // One look: true when the file had reached its size and was moved.
    bool check();

private:
    void run();

    const std::string path_;
    const std::uint64_t maxBytes_;
    const std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace platform

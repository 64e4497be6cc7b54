#include "platform/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace platform {

namespace {

// The standard error as it was before the first redirection.
int terminal = -1;

}  // namespace

bool writeToTerminal(const std::string& text)
{
    if (terminal < 0) return false;
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(terminal, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool redirectStandardStreams(const std::string& path, std::string* error)
{
    // One earlier run is kept; a failed rename only means the new lines follow the old ones.
    std::rename(path.c_str(), (path + ".1").c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    if (terminal < 0) terminal = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    const bool ok = ::dup2(fd, STDOUT_FILENO) >= 0 && ::dup2(fd, STDERR_FILENO) >= 0;
    const int saved = errno;
    ::close(fd);
    if (!ok && error) *error = path + ": " + std::strerror(saved);
    return ok;
}

LogFileLimit::LogFileLimit(std::string path, std::uint64_t maxBytes, std::chrono::milliseconds interval)
    : path_(std::move(path)), maxBytes_(maxBytes), interval_(interval)
{
    thread_ = std::thread([this] { run(); });
}

LogFileLimit::~LogFileLimit()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool LogFileLimit::check()
{
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (static_cast<std::uint64_t>(info.st_size) < maxBytes_) return false;
    // Lines the C streams still hold go to the file they were written for.
    std::fflush(stdout);
    std::fflush(stderr);
    if (std::rename(path_.c_str(), (path_ + ".1").c_str()) != 0) return false;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Without a new file the streams go on into the moved one.
    if (fd < 0) return false;
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    return true;
}

void LogFileLimit::run()
{
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
        lock.unlock();
        check();
        lock.lock();
    }
}

}  // namespace platform

#include "support/HostLine.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

HostLine::HostLine(const std::string& path)
{
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0)
        return;
    termios tio{};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
}

HostLine::~HostLine()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void HostLine::send(uint8_t command, const std::vector<uint8_t>& payload)
{
    const std::vector<uint8_t> bytes = sim::dongleFrame(command, payload);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0)
            return;
    }
}

std::optional<sim::DongleFrame> HostLine::next(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        uint8_t byte;
        ssize_t n = ::read(fd_, &byte, 1);
        if (n == 1) {
            if (auto frame = reader_.push(byte))
                return frame;
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, int(left.count()));
    }
}

std::optional<sim::DongleFrame> HostLine::nextOf(uint8_t command, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        std::optional<sim::DongleFrame> f = next(left);
        if (!f || f->command == command)
            return f;
    }
}

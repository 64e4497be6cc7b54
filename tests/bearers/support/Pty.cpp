#include "support/Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <thread>
#include <termios.h>
#include <unistd.h>

#include "platform/SerialPort.h"

TestPty::TestPty() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    char name[128] = {};
    ttyname_r(slave_, name, sizeof name);
    path_ = name;
    portNumber_ = platform::serialPortNumber(path_);
}

TestPty::~TestPty() { hangUp(); }

void TestPty::hangUp() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
}

void TestPty::write(const std::vector<uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else {
            pollfd p{master_, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0) return;
        }
    }
}

std::vector<uint8_t> TestPty::read(std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t buf[4096];
    while (out.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) out.insert(out.end(), buf, buf + n);
    }
    return out;
}

bool TestPty::waitOutput(std::chrono::milliseconds timeout) {
    pollfd p{master_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

bool TestPty::waitInputDrained(std::chrono::milliseconds timeout) {
    // The terminal gives no event for "read empty", and bytes written to the
    // master reach the slave's queue a moment later: the queue must stay
    // empty for 20 consecutive looks a millisecond apart.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int emptyLooks = 0;
    while (emptyLooks < 20) {
        int pending = 0;
        emptyLooks = ioctl(slave_, FIONREAD, &pending) == 0 && pending == 0 ? emptyLooks + 1 : 0;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

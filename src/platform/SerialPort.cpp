#include "platform/SerialPort.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr unsigned kUsbFirst = 1;
constexpr unsigned kAcmFirst = 101;
constexpr unsigned kFixedCount = 100;
constexpr unsigned kRegisteredFirst = 1001;

std::mutex registryMutex;

// Why the last open on this thread failed; empty after one that worked.
thread_local std::string openErrorText;

// Closes `fd` keeping the errno of the step that failed.
std::nullptr_t failOpen(int fd, int error) {
    if (fd >= 0) ::close(fd);
    openErrorText = std::strerror(error);
    return nullptr;
}
std::vector<std::string>& registeredPaths() {
    static std::vector<std::string> paths;
    return paths;
}

// Reads the decimal suffix of `path` after `prefix`; -1 when it has none.
long fixedIndex(const std::string& path, const std::string& prefix) {
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return -1;
    const char* first = path.data() + prefix.size();
    const char* last = path.data() + path.size();
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last || value >= kFixedCount) return -1;
    if (*first == '0' && last - first > 1) return -1;  // "ttyUSB01" is not ttyUSB1
    return static_cast<long>(value);
}

bool speedFor(uint32_t baud, speed_t& out) {
    struct Entry { uint32_t baud; speed_t speed; };
    static const Entry table[] = {
        {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
        {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
        {230400, B230400}, {460800, B460800}, {921600, B921600}, {1000000, B1000000},
    };
    for (const Entry& e : table) {
        if (e.baud == baud) {
            out = e.speed;
            return true;
        }
    }
    return false;
}

bool applyLineSettings(int fd, const SerialLineSettings& s) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    speed_t speed;
    if (!speedFor(s.baudRate, speed)) return false;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) return false;

    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CMSPAR | CRTSCTS);
    switch (s.dataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    case 8: tio.c_cflag |= CS8; break;
    default: return false;
    }
    switch (s.parity) {
    case 0: break;
    case 1: tio.c_cflag |= PARENB | PARODD; break;
    case 2: tio.c_cflag |= PARENB; break;
    case 3: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: tio.c_cflag |= PARENB | CMSPAR; break;
    default: return false;
    }
    switch (s.stopBits) {
    case 0: break;
    case 1:  // one and a half: POSIX knows only one or two
    case 2: tio.c_cflag |= CSTOPB; break;
    default: return false;
    }
    tio.c_cflag |= CLOCAL | CREAD;
    // Reads return at once with whatever is buffered; poll() does the waiting.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace

std::string fixedSerialPortPath(unsigned portNumber) {
    if (portNumber >= kUsbFirst && portNumber < kUsbFirst + kFixedCount)
        return "/dev/ttyUSB" + std::to_string(portNumber - kUsbFirst);
    if (portNumber >= kAcmFirst && portNumber < kAcmFirst + kFixedCount)
        return "/dev/ttyACM" + std::to_string(portNumber - kAcmFirst);
    return {};
}

std::string serialPortPath(unsigned portNumber) {
    if (std::string fixed = fixedSerialPortPath(portNumber); !fixed.empty()) return fixed;
    if (portNumber >= kRegisteredFirst) {
        std::lock_guard lock(registryMutex);
        const auto& paths = registeredPaths();
        const std::size_t i = portNumber - kRegisteredFirst;
        if (i < paths.size()) return paths[i];
    }
    return {};
}

unsigned serialPortNumber(const std::string& devicePath) {
    if (devicePath.empty()) return 0;
    if (long i = fixedIndex(devicePath, "/dev/ttyUSB"); i >= 0) return kUsbFirst + i;
    if (long i = fixedIndex(devicePath, "/dev/ttyACM"); i >= 0) return kAcmFirst + i;
    std::lock_guard lock(registryMutex);
    auto& paths = registeredPaths();
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (paths[i] == devicePath) return kRegisteredFirst + static_cast<unsigned>(i);
    paths.push_back(devicePath);
    return kRegisteredFirst + static_cast<unsigned>(paths.size() - 1);
}

// ---- WakeEvent ----

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::signal() {
    if (fd_ < 0) return;
    const uint64_t one = 1;
    // A full counter is still signalled, so a failed write loses nothing.
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

void WakeEvent::clear() {
    if (fd_ < 0) return;
    uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(fd_, &value, sizeof value);
}

bool WakeEvent::isSignalled() const { return wait(0); }

bool WakeEvent::wait(int timeoutMs) const {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        return r > 0 && (p.revents & POLLIN);
    }
}

// ---- SerialDevice ----

std::unique_ptr<SerialDevice> SerialDevice::open(const std::string& path,
                                                 const SerialLineSettings& settings) {
    openErrorText.clear();
    if (path.empty()) return failOpen(-1, ENOENT);
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failOpen(-1, errno);
    if (!isatty(fd)) return failOpen(fd, ENOTTY);
    // TIOCEXCL keeps other processes out, but not a privileged one and not a
    // second open within this process; the lock covers both.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return failOpen(fd, errno == EWOULDBLOCK ? EBUSY : errno);
    ioctl(fd, TIOCEXCL);
    if (!applyLineSettings(fd, settings)) {
        const int error = errno != 0 ? errno : EINVAL;
        ioctl(fd, TIOCNXCL);
        return failOpen(fd, error);
    }
    tcflush(fd, TCIOFLUSH);
    return std::unique_ptr<SerialDevice>(new SerialDevice(fd));
}

std::string SerialDevice::lastOpenError() { return openErrorText; }

SerialDevice::~SerialDevice() {
    // The exclusive flag lives on the terminal, not on this descriptor: leave
    // it set and the device stays closed to everyone while another descriptor
    // (the far end of a pseudo-terminal) keeps the terminal alive.
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);
}

void SerialDevice::discardBuffers() { tcflush(fd_, TCIOFLUSH); }

SerialWait SerialDevice::waitReadable(const WakeEvent& wake, int timeoutMs) {
    return waitFor(POLLIN, wake, timeoutMs);
}

SerialWait SerialDevice::waitWritable(const WakeEvent& wake, int timeoutMs) {
    return waitFor(POLLOUT, wake, timeoutMs);
}

SerialWait SerialDevice::waitFor(short events, const WakeEvent& wake, int timeoutMs) {
    pollfd p[2] = {{fd_, events, 0}, {wake.fd(), POLLIN, 0}};
    for (;;) {
        int r = ::poll(p, wake.valid() ? 2 : 1, timeoutMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            return SerialWait::Failed;
        }
        if (wake.valid() && (p[1].revents & POLLIN)) return SerialWait::Woken;
        // A hung-up terminal also reports itself readable, and every read then
        // returns nothing at once: the hang-up must win or the reader spins.
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return SerialWait::Hangup;
        if (p[0].revents & events) return SerialWait::Ready;
        if (r == 0) return SerialWait::TimedOut;
    }
}

ssize_t SerialDevice::readSome(uint8_t* buffer, std::size_t capacity) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer, capacity);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

ssize_t SerialDevice::writeSome(const uint8_t* data, std::size_t length) {
    for (;;) {
        ssize_t n = ::write(fd_, data, length);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

}  // namespace platform

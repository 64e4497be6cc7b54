/*
 * Serves the master side of a pseudo-terminal from a single thread, which reads host bytes,
 * assembles them into frames and passes HCI commands to the controller. The controller answers
 * through emitLocked(), which wraps each packet in frames and queues them by due time; the same
 * thread later takes them out and writes them. The mutex covers the queue, the traffic records and
 * the controller, and methods ending in Locked expect it to be held. Code that queues packets from
 * another thread has to wake the poll afterwards, as withController() does.
 */
#include "sim/SimOtaDongle.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include "platform/SerialPort.h"

namespace sim {

namespace {
using Clock = std::chrono::steady_clock;
constexpr uint8_t kFrameMode = 0x80, kFrameCommand = 0x30, kFrameEvent = 0x31;
constexpr uint8_t kModePassThrough = 0x03, kModeNormal = 0x00;
constexpr std::size_t kMaxFramePayload = 253;
}  // namespace

SimOtaDongle::SimOtaDongle()
    : controller_([this](std::vector<uint8_t> p, std::chrono::microseconds after) { emitLocked(std::move(p), after); }) {
    // The slave descriptor stays open here too, so the host can close and reopen the port without
    // the master seeing a hang-up.
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    termios tio{};
    tcgetattr(slave_, &tio);
    // Raw mode keeps the terminal from echoing, translating or line-buffering binary frames.
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    // writeBytes() relies on EAGAIN from a full line, so that it can wait with a time limit
    // instead of blocking in write().
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    char name[128] = {};
    if (ttyname_r(slave_, name, sizeof name) != 0) throw std::runtime_error("ttyname_r failed");
    slavePath_ = name;
    portNumber_ = platform::serialPortNumber(slavePath_);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Started last, because loop() uses both descriptors at once.
    thread_ = std::thread(&SimOtaDongle::loop, this);
}

SimOtaDongle::~SimOtaDongle() {
    stopServing();
    ::close(wakeFd_);
    ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

// Must be called without the lock, since the thread needs it to see stopping_. A second call finds
// nothing to join, so the destructor can follow unplug(). Packets still queued are not sent.
void SimOtaDongle::stopServing() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
}

void SimOtaDongle::unplug() {
    stopServing();
    // The host's end of the terminal then reports a hang-up.
    ::close(master_);
    master_ = -1;
}

// The eventfd holds a counter, so a wake sent before the thread reaches poll() is not lost, and
// several in a row merge into one.
void SimOtaDongle::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void SimOtaDongle::changedLocked() { changed_.notify_all(); }

void SimOtaDongle::addDevice(SimOtaDevice* device) {
    std::lock_guard lock(mutex_);
    controller_.addDevice(device);
}

// The mutex is not recursive, so fn must not call dongle methods that lock it. Setting
// commandTime_ makes packets queued by fn fall due relative to this call, not to the last host
// command. The wake makes the thread work out its poll timeout again.
void SimOtaDongle::withController(const std::function<void(SimOtaController&)>& fn) {
    {
        std::lock_guard lock(mutex_);
        commandTime_ = Clock::now();
        fn(controller_);
    }
    wake();
}

void SimOtaDongle::setAnswerLatency(std::chrono::microseconds latency) {
    std::lock_guard lock(mutex_);
    latency_ = latency;
}

void SimOtaDongle::setFragmentSize(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    fragmentSize_ = bytes;
}

void SimOtaDongle::releaseRebootIndication(SimOtaDevice& device) {
    withController([&](SimOtaController& c) {
        if (device.releaseRebootIndication()) c.flushIndications();
    });
}

void SimOtaDongle::dropConnection() {
    withController([](SimOtaController& c) { c.disconnect(0x08); });
}

void SimOtaDongle::setAdvertising(SimOtaDevice& device, bool on) {
    withController([&](SimOtaController& c) {
        device.setAdvertising(on);
        c.advertisingChanged();
    });
}

bool SimOtaDongle::passThrough() const {
    std::lock_guard lock(mutex_);
    return passThrough_;
}

std::vector<uint8_t> SimOtaDongle::modeFrames() const {
    std::lock_guard lock(mutex_);
    return modes_;
}

std::vector<DongleFrame> SimOtaDongle::hostFrames() const {
    std::lock_guard lock(mutex_);
    return hostFrames_;
}

std::vector<std::vector<uint8_t>> SimOtaDongle::hciCommands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

unsigned SimOtaDongle::commandsOutsidePassThrough() const {
    std::lock_guard lock(mutex_);
    return outside_;
}

uint64_t SimOtaDongle::bytesFromHost() const {
    std::lock_guard lock(mutex_);
    return bytesIn_;
}

uint64_t SimOtaDongle::bytesToHost() const {
    std::lock_guard lock(mutex_);
    return bytesOut_;
}

bool SimOtaDongle::waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate reads the sim's state through its public calls, so the
    // lock is let go while it runs; the wait is bounded per round.
    const auto deadline = Clock::now() + limit;
    for (;;) {
        lock.unlock();
        if (pred()) return true;
        lock.lock();
        if (Clock::now() >= deadline) return false;
        // A change signalled while the lock was released goes unnoticed here; the 20 ms bound gets
        // the predicate looked at again anyway.
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

// Every frame is recorded, whatever its command. A mode byte other than 03 or 00 is noted but
// leaves passThrough_ as it was.
void SimOtaDongle::handleFrameLocked(const DongleFrame& frame) {
    hostFrames_.push_back(frame);
    if (frame.command == kFrameMode && frame.payload.size() == 1) {
        modes_.push_back(frame.payload[0]);
        if (frame.payload[0] == kModePassThrough) passThrough_ = true;
        if (frame.payload[0] == kModeNormal) passThrough_ = false;
    } else if (frame.command == kFrameCommand) {
        if (!passThrough_) {
            ++outside_;
        } else {
            commands_.push_back(frame.payload);
            controller_.handleCommand(frame.payload);
        }
    }
    changedLocked();
}

// With a latency of 5 ms and `after` of 2 ms, the packet falls due 7 ms after commandTime_. Pieces
// of one packet share that time, and upper_bound places each behind its equals, so they stay in
// order.
void SimOtaDongle::emitLocked(std::vector<uint8_t> packet, std::chrono::microseconds after) {
    const auto due = commandTime_ + latency_ + after;
    const auto put = [&](uint8_t type, const uint8_t* bytes, std::size_t n, bool withLength) {
        std::vector<uint8_t> payload{sequence_++, type};
        if (withLength) {
            // The length is that of the whole packet, even in a first piece, low byte first: 300
            // bytes give 2C 01.
            payload.push_back(static_cast<uint8_t>(packet.size()));
            payload.push_back(static_cast<uint8_t>(packet.size() >> 8));
        }
        payload.insert(payload.end(), bytes, bytes + n);
        // In the order they fall due; those due together in the order made.
        const auto at = std::upper_bound(outgoing_.begin(), outgoing_.end(), due,
                                         [](const auto& d, const Outgoing& o) { return d < o.due; });
        outgoing_.insert(at, {due, dongleFrame(kFrameEvent, payload)});
    };
    // Count, type and length take four payload bytes, which leaves 249 for packet data; pieces
    // without a length can hold 251.
    const std::size_t whole = kMaxFramePayload - 4;
    const std::size_t limit = fragmentSize_ != 0 ? fragmentSize_ : whole;
    if (packet.size() <= limit && packet.size() <= whole) {
        put(3, packet.data(), packet.size(), true);
        return;
    }
    // A 300-byte packet goes out as 249 bytes (type 1) and 51 (type 2); with a fragment size of
    // 100 it becomes types 1, 0, 2. The packet is longer than the first piece here, so a closing
    // piece always follows.
    std::size_t at = std::min(limit, whole);
    put(1, packet.data(), at, true);
    while (at < packet.size()) {
        const std::size_t n = std::min({limit, kMaxFramePayload - 2, packet.size() - at});
        put(at + n == packet.size() ? 2 : 0, packet.data() + at, n, false);
        at += n;
    }
}

void SimOtaDongle::writeBytes(const std::vector<uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return;
        pollfd p{master_, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) return;  // nobody reads the line: drop the rest
    }
}

void SimOtaDongle::loop() {
    std::vector<uint8_t> buffer(4096);
    for (;;) {
        int timeoutMs = -1;
        std::vector<std::vector<uint8_t>> due;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            const auto now = Clock::now();
            while (!outgoing_.empty() && outgoing_.front().due <= now) {
                due.push_back(std::move(outgoing_.front().bytes));
                outgoing_.pop_front();
            }
            if (due.empty() && !outgoing_.empty()) {
                // Rounded up, because a wait of 300 µs cut to 0 ms would make the loop spin. The
                // cap of 1000 only causes an early extra round.
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(outgoing_.front().due - now).count();
                timeoutMs = static_cast<int>(std::clamp<long long>(wait, 0, 1000));
            }
        }
        if (!due.empty()) {
            // Written without the lock, so a host that reads slowly does not block tests or the
            // controller's other users.
            for (const auto& bytes : due) writeBytes(bytes);
            std::lock_guard lock(mutex_);
            for (const auto& bytes : due) bytesOut_ += bytes.size();
            changedLocked();
            continue;
        }
        pollfd p[2] = {{master_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int r = ::poll(p, 2, timeoutMs);
        if (r < 0 && errno != EINTR) return;
        if (p[1].revents & POLLIN) {
            uint64_t v;
            // Resets the counter; otherwise poll() would keep returning at once.
            [[maybe_unused]] ssize_t n = ::read(wakeFd_, &v, sizeof v);
        }
        if (p[0].revents & POLLIN) {
            const ssize_t n = ::read(master_, buffer.data(), buffer.size());
            if (n <= 0) continue;
            std::lock_guard lock(mutex_);
            bytesIn_ += static_cast<uint64_t>(n);
            // Latency counts from this read, so a command split over two reads is timed from the
            // one that completes it.
            commandTime_ = Clock::now();
            for (ssize_t i = 0; i < n; ++i)
                if (auto f = reader_.push(buffer[static_cast<std::size_t>(i)])) handleFrameLocked(*f);
        }
    }
}

}  // namespace sim

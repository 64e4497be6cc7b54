#pragma once
// Serial devices on POSIX: a raw, exclusively opened terminal device and a
// wake-up descriptor that lets a thread blocked in poll() be released.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

namespace platform {

// Port numbers (the "COM number" of the settings) map to device paths here
// and nowhere else:
//   1 to 100    /dev/ttyUSB0 to /dev/ttyUSB99
//   101 to 200  /dev/ttyACM0 to /dev/ttyACM99
//   1001 and up any other path, numbered in the order it was first registered
//               (pseudo-terminals of the simulator, unusual adapters)
// An unknown number gives the empty path.
std::string serialPortPath(unsigned portNumber);
// The path of a number of the fixed ranges only, the same in every run;
// empty for any other number.
std::string fixedSerialPortPath(unsigned portNumber);

// The number of a device path; a path outside the fixed ranges is registered
// and keeps its number for the life of the process. 0 for an empty path.
unsigned serialPortNumber(const std::string& devicePath);

// Line settings with the codes of the port settings: parity 0 none, 1 odd,
// 2 even, 3 mark, 4 space; stop bits 0 one, 1 one and a half, 2 two.
struct SerialLineSettings {
    uint32_t baudRate = 115200;
    uint8_t dataBits = 8;
    uint8_t parity = 0;
    uint8_t stopBits = 0;
};

// A level-triggered event on a descriptor: signal() makes it readable until
// clear(). One event can release several waiters at once.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    bool valid() const { return fd_ >= 0; }
    void signal();
    void clear();
    bool isSignalled() const;
    int fd() const { return fd_; }

    // Blocks until the event is signalled or `timeoutMs` passed (-1: no limit).
    // True when signalled.
    bool wait(int timeoutMs) const;

private:
    int fd_ = -1;
};

enum class SerialWait {
    Ready,   // the device can be read (or written)
    Woken,   // the wake event is signalled
    Hangup,  // the device reports a hang-up or an error: its far end has gone
    TimedOut,
    Failed   // poll() itself failed
};

class SerialDevice {
public:
    // Opens the path for reading and writing without making it the controlling
    // terminal, takes it exclusively (a second open of the same device fails)
    // and puts it into raw mode with the given line settings. Null on failure.
    static std::unique_ptr<SerialDevice> open(const std::string& path,
                                              const SerialLineSettings& settings);
    // The system's reason ("No such file or directory", "Device or resource
    // busy") for the last failed open() on the calling thread; empty after
    // one that succeeded.
    static std::string lastOpenError();
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Drops bytes received but not read and bytes written but not sent.
    void discardBuffers();

    // Waits without a time-out unless one is given (ms, -1 none).
    SerialWait waitReadable(const WakeEvent& wake, int timeoutMs = -1);
    SerialWait waitWritable(const WakeEvent& wake, int timeoutMs = -1);

    // Non-blocking: the number of bytes moved, 0 when none could be, -1 on error.
    // A read of 0 right after waitReadable() said Ready is the end of the line.
    ssize_t readSome(uint8_t* buffer, std::size_t capacity);
    ssize_t writeSome(const uint8_t* data, std::size_t length);

private:
    explicit SerialDevice(int fd) : fd_(fd) {}
    SerialWait waitFor(short events, const WakeEvent& wake, int timeoutMs);
    int fd_;
};

}  // namespace platform

#pragma once
// A serial port and the settings it is opened with.
#include <cstddef>
#include <cstdint>

struct ComPortSettings {
    uint32_t portNumber = 1;  // mapped to a device path by platform::serialPortPath
    uint32_t baudRate = 115200;
    uint8_t byteSize = 8;
    uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
    // The fields below shape a driver's queues and read/write time-outs on
    // systems that have them; reads here always return what is buffered.
    uint32_t inputQueueSize = 4096;
    uint32_t outputQueueSize = 4096;
    uint32_t readIntervalTimeout = 0xFFFFFFFF;
    uint32_t readTotalTimeoutMultiplier = 0;
    uint32_t readTotalTimeoutConstant = 0;
    uint32_t writeTotalTimeoutMultiplier = 0;
    uint32_t writeTotalTimeoutConstant = 100;
    bool notifyOnReceive = true;
};

class ComIO {
public:
    virtual ~ComIO() = default;
    // Opens, configures and starts the I/O threads; false when already open or
    // any step fails (nothing stays open then).
    virtual bool open(const ComPortSettings& settings) = 0;
    // Stops the threads and closes; harmless when closed. Never from a port thread.
    virtual void close() = 0;
    // Queues a copy for transmission; false when closed, data is null or length is 0.
    virtual bool write(const uint8_t* data, std::size_t length) = 0;
};

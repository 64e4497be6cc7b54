#pragma once
// The mesh bearer over the serial dongle: advertising-data structures go out
// as 0x20 frames, any other dongle command on request, and every frame the
// dongle sends reaches one consumer, decoded, on the serial reader thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

#include "bearers/ComPortWin.h"
#include "bearers/IMeshBearerIo.h"

class DongleBearerIo : public IMeshBearerIo {
public:
    using FrameConsumer = std::function<void(const uint8_t* data, std::size_t length)>;
    // The dongle's line went away (unplugged, its end closed); on the serial
    // reader thread, which it must not close the bearer from.
    using LineLostHandler = std::function<void()>;

    // The port is the process-wide dongle port unless a test gives another.
    explicit DongleBearerIo(ComPortWin& port = dongleComPort());
    // Closes the bearer when it is still open; never from the frame consumer.
    ~DongleBearerIo() override;
    DongleBearerIo(const DongleBearerIo&) = delete;
    DongleBearerIo& operator=(const DongleBearerIo&) = delete;

    void close() override;
    bool isOpen() const override { return portOpen.load(); }
    void send(const uint8_t* data, std::size_t length) override;

    void sendCommand(uint8_t command, const uint8_t* payload, std::size_t length);

private:
    friend class ComDongleIo;
    void receiveChunk(const std::list<uint8_t>& chunk);

    ComPortWin& comPort;
    std::mutex consumerMutex;
    FrameConsumer frameConsumer;
    // Read by the transport's output thread, written by the host worker.
    std::atomic<bool> portOpen{false};
};

// The settings of the dongle's port for a port number.
ComPortSettings donglePortSettings(uint32_t portNumber);

class ComDongleIo {
public:
    // Configures the bearer's port for the dongle, installs the receive path
    // and opens it. An open bearer, or a port already open, is refused and
    // left as it is. `lost` hears once of a line that goes away while open.
    static bool open(DongleBearerIo& bearer, int port, DongleBearerIo::FrameConsumer consumer,
                     DongleBearerIo::LineLostHandler lost = {});
};

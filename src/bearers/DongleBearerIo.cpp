#include "bearers/DongleBearerIo.h"

#include <vector>

#include "bearers/SerialFrame.h"

DongleBearerIo::DongleBearerIo(ComPortWin& port) : comPort(port) {}

DongleBearerIo::~DongleBearerIo() {
    // The port's receive path points at this object: an open bearer going
    // away must take the port down first or the reader calls into freed memory.
    close();
    std::lock_guard lock(consumerMutex);
    frameConsumer = nullptr;
}

ComPortSettings donglePortSettings(uint32_t portNumber) {
    ComPortSettings s;
    s.portNumber = portNumber;
    s.baudRate = 115200;
    s.byteSize = 8;
    s.parity = 0;
    s.stopBits = 0;
    s.inputQueueSize = 65536;
    s.outputQueueSize = 4096;
    s.readIntervalTimeout = 0xFFFFFFFF;
    s.readTotalTimeoutMultiplier = 0;
    s.readTotalTimeoutConstant = 0;
    s.writeTotalTimeoutMultiplier = 0;
    s.writeTotalTimeoutConstant = 100;
    s.notifyOnReceive = true;
    return s;
}

bool ComDongleIo::open(DongleBearerIo& bearer, int port, DongleBearerIo::FrameConsumer consumer,
                       DongleBearerIo::LineLostHandler lost) {
    // Taking over an open link would leave it with a cleared open mark and a
    // port that nothing closes any more.
    if (bearer.portOpen.load() || bearer.comPort.isOpen()) return false;
    {
        std::lock_guard lock(bearer.consumerMutex);
        bearer.frameConsumer = std::move(consumer);
    }
    {
        // Bytes of a frame half received before the last close belong to
        // another session of the line.
        std::lock_guard lock(dongleCodecMutex);
        dongleFrameParser.reset();
    }
    bearer.comPort.setRxCallback(
        [&bearer](const std::list<uint8_t>& chunk) { bearer.receiveChunk(chunk); });
    bearer.comPort.setStatusCallback([](bool) {});
    bearer.comPort.setLineLostCallback(std::move(lost));
    const bool ok = port > 0 && bearer.comPort.open(donglePortSettings(static_cast<uint32_t>(port)));
    bearer.portOpen = ok;
    return ok;
}

void DongleBearerIo::receiveChunk(const std::list<uint8_t>& chunk) {
    std::list<std::list<uint8_t>> frames;
    {
        std::lock_guard lock(dongleCodecMutex);
        frames = dongleFrameParser.feed(chunk);
    }
    for (const auto& frame : frames) {
        FrameConsumer consumer;
        {
            std::lock_guard lock(consumerMutex);
            consumer = frameConsumer;
        }
        if (!consumer) continue;
        const std::vector<uint8_t> bytes(frame.begin(), frame.end());
        consumer(bytes.data(), bytes.size());
    }
}

void DongleBearerIo::close() {
    if (!portOpen.load()) return;
    {
        std::lock_guard lock(consumerMutex);
        frameConsumer = nullptr;
    }
    comPort.setRxCallback(nullptr);
    comPort.setStatusCallback(nullptr);
    comPort.setLineLostCallback(nullptr);
    comPort.close();
    portOpen = false;
}

void DongleBearerIo::send(const uint8_t* data, std::size_t length) {
    if (!portOpen.load() || length > kMeshFrameMaxData) return;
    uint8_t frame[1024];
    unsigned n;
    {
        std::lock_guard lock(dongleCodecMutex);
        n = encodeMeshFrame(data, static_cast<unsigned>(length), frame);
    }
    if (n > 0) comPort.write(frame, n);
}

void DongleBearerIo::sendCommand(uint8_t command, const uint8_t* payload, std::size_t length) {
    if (!portOpen.load() || length > kSerialFrameMaxPayload) return;
    uint8_t frame[2048];
    unsigned n;
    {
        std::lock_guard lock(dongleCodecMutex);
        n = encodeSerialFrame(command, payload, static_cast<unsigned>(length), frame);
    }
    if (n > 0) comPort.write(frame, n);
}

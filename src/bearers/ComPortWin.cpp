#include "bearers/ComPortWin.h"

#include <array>

#include "platform/SerialPort.h"

namespace {
constexpr std::size_t kReadChunk = 4096;
}  // namespace

ComPortWin::ComPortWin() = default;

ComPortWin::~ComPortWin() {
    close();
    std::lock_guard lock(callbackMutex);
    rxCallback = nullptr;
    statusCallback = nullptr;
    lineLostCallback = nullptr;
}

ComPortSettings ComPortWin::currentSettings() const {
    std::lock_guard lock(settingsMutex);
    return settings;
}

bool ComPortWin::open(const ComPortSettings& requested) {
    if (running.load() || port || readerThread.joinable() || writerThread.joinable()) return false;

    platform::SerialLineSettings line;
    line.baudRate = requested.baudRate;
    line.dataBits = requested.byteSize;
    line.parity = requested.parity;
    line.stopBits = requested.stopBits;
    auto device = platform::SerialDevice::open(platform::serialPortPath(requested.portNumber), line);
    if (!device) return false;
    auto event = std::make_unique<platform::WakeEvent>();
    if (!event->valid()) return false;

    port = std::move(device);
    wake = std::move(event);
    {
        std::lock_guard lock(settingsMutex);
        settings = requested;
    }
    lost = false;
    {
        std::lock_guard lock(queueMutex);
        running = true;
    }
    readerThread = std::thread(&ComPortWin::readerLoop, this);
    writerThread = std::thread(&ComPortWin::writerLoop, this);
    return true;
}

void ComPortWin::close() {
    {
        std::lock_guard lock(queueMutex);
        running = false;
        // A frame queued for this device (it may carry a network key) must not
        // go out to whatever device the next open reaches.
        writeQueue.clear();
    }
    queueCondition.notify_all();
    if (port) port->discardBuffers();
    if (wake) wake->signal();
    if (readerThread.joinable()) readerThread.join();
    if (writerThread.joinable()) writerThread.join();
    wake.reset();
    port.reset();
}

bool ComPortWin::write(const uint8_t* data, std::size_t length) {
    if (data == nullptr || length == 0) return false;
    {
        std::lock_guard lock(queueMutex);
        if (!running.load() || lost.load()) return false;
        writeQueue.emplace_back(data, data + length);
    }
    queueCondition.notify_one();
    return true;
}

void ComPortWin::setRxCallback(std::function<void(const std::list<uint8_t>&)> callback) {
    std::lock_guard lock(callbackMutex);
    rxCallback = std::move(callback);
}

void ComPortWin::setStatusCallback(std::function<void(bool)> callback) {
    std::lock_guard lock(callbackMutex);
    statusCallback = std::move(callback);
}

void ComPortWin::setLineLostCallback(std::function<void()> callback) {
    std::lock_guard lock(callbackMutex);
    lineLostCallback = std::move(callback);
}

void ComPortWin::reportLineLost() {
    lost = true;
    std::function<void()> callback;
    {
        std::lock_guard lock(callbackMutex);
        callback = lineLostCallback;
    }
    if (callback && running.load()) callback();
}

void ComPortWin::readerLoop() {
    std::array<uint8_t, kReadChunk> buffer;
    while (running.load()) {
        const platform::SerialWait w = port->waitReadable(*wake);
        if (w == platform::SerialWait::Woken) break;
        // A line that hung up, failed or reached its end stays that way: retrying
        // would spin, and only a new open can reach a device that comes back.
        if (w != platform::SerialWait::Ready) {
            reportLineLost();
            break;
        }
        const ssize_t n = port->readSome(buffer.data(), buffer.size());
        if (n <= 0) {
            if (!running.load()) break;  // close() emptied the buffers under us
            reportLineLost();
            break;
        }
        std::list<uint8_t> chunk(buffer.begin(), buffer.begin() + n);
        std::function<void(const std::list<uint8_t>&)> callback;
        {
            std::lock_guard lock(callbackMutex);
            callback = rxCallback;
        }
        if (callback) callback(chunk);
    }
}

void ComPortWin::writerLoop() {
    for (;;) {
        std::vector<uint8_t> buffer;
        {
            std::unique_lock lock(queueMutex);
            queueCondition.wait(lock, [this] { return !writeQueue.empty() || !running.load(); });
            if (!running.load()) return;
            buffer = std::move(writeQueue.front());
            writeQueue.pop_front();
        }
        bool ok = true;
        std::size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t n = port->writeSome(buffer.data() + done, buffer.size() - done);
            if (n < 0) {
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(n);
            if (done == buffer.size()) break;
            const platform::SerialWait w = port->waitWritable(*wake);
            if (w != platform::SerialWait::Ready) {
                ok = false;  // closing, or the device went away
                break;
            }
        }
        std::function<void(bool)> callback;
        {
            std::lock_guard lock(callbackMutex);
            callback = statusCallback;
        }
        if (callback) callback(ok);
    }
}

ComPortWin& dongleComPort() {
    static ComPortWin port;
    return port;
}

std::string dongleLostNotice(unsigned portNumber) {
    const std::string path = platform::serialPortPath(portNumber);
    return path.empty() ? std::string("Dongle disconnected") : "Dongle disconnected from " + path;
}

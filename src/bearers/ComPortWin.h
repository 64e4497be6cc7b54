#pragma once
// The system's serial port: one reader and one writer thread per open port.
// The reader hands every chunk it reads to the receive callback; the writer
// sends queued buffers in order and reports each outcome to the status callback.
// When the line goes away (a hang-up, an error or an end of file: an adapter
// pulled, the far end closed) the reader reports it once to the line-lost
// callback and ends; the port refuses writes until it is closed and opened again.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bearers/ComIO.h"

namespace platform {
class SerialDevice;
class WakeEvent;
}  // namespace platform

class ComPortWin : public ComIO {
public:
    ComPortWin();
    ~ComPortWin() override;
    ComPortWin(const ComPortWin&) = delete;
    ComPortWin& operator=(const ComPortWin&) = delete;

    bool open(const ComPortSettings& settings) override;
    void close() override;
    bool write(const uint8_t* data, std::size_t length) override;

    void setRxCallback(std::function<void(const std::list<uint8_t>&)> callback);
    void setStatusCallback(std::function<void(bool)> callback);
    // Called on the reader thread, with no lock held; it must not close the port.
    void setLineLostCallback(std::function<void()> callback);

    bool isOpen() const { return running.load(); }
    // The line of the open port has gone; cleared by the next open.
    bool lineLost() const { return lost.load(); }
    ComPortSettings currentSettings() const;

private:
    void readerLoop();
    void writerLoop();
    void reportLineLost();

    std::mutex callbackMutex;
    std::function<void(const std::list<uint8_t>&)> rxCallback;
    std::function<void(bool)> statusCallback;
    std::function<void()> lineLostCallback;

    // Set before the threads start and released after both have joined.
    std::unique_ptr<platform::SerialDevice> port;
    std::unique_ptr<platform::WakeEvent> wake;

    std::thread readerThread;
    std::thread writerThread;
    std::atomic<bool> running{false};
    std::atomic<bool> lost{false};

    std::mutex queueMutex;
    std::condition_variable queueCondition;
    std::deque<std::vector<uint8_t>> writeQueue;

    mutable std::mutex settingsMutex;
    ComPortSettings settings;
};

// The one port of the mesh dongle, shared by the dongle bearer and its scanner.
ComPortWin& dongleComPort();

// What the user is told when the line of port `portNumber` went away:
// "Dongle disconnected from /dev/ttyUSB0", or "Dongle disconnected" when the
// number names no device.
std::string dongleLostNotice(unsigned portNumber);

#include "ota/OTAAppCore.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// How long the engine lets queued frames reach the line before its port is
// closed, and the time it then gives the driver, whose buffers the close
// purges (a mode frame needs well under a millisecond at 115200 baud).
constexpr auto kFlushLimit = std::chrono::seconds(1);
constexpr auto kLineGrace = std::chrono::milliseconds(50);

}  // namespace

OTAAppCore::OTAAppCore(TimerClock& clock) {
    // Made in the body: the runner reports its first state to this object, whose
    // members must all stand by then.
    port = std::make_unique<ComPortWin>();
    link = std::make_unique<Link>();
    runner = std::make_unique<OtaRunner>(this);
    uploader = std::make_unique<BleOtaUploader>(this);
    timers = std::make_unique<OTATimerManager>(clock);
    timers->start();
    running = true;
    worker = std::thread(&OTAAppCore::workerLoop, this);
}

OTAAppCore::~OTAAppCore() {
    leavePassThroughBeforeClosing();
    port->close();
    notify([](IAppEvents& s) { s.onPortOpened(false); });
    {
        std::lock_guard lock(taskMutex);
        running = false;
    }
    wakeUp.notify_all();
    if (worker.joinable()) worker.join();
    timers->stop();
    uploader.reset();
    runner.reset();
    link.reset();
    port.reset();
}

// ---- port ----

bool OTAAppCore::openPort(unsigned portNumber, unsigned baudRate) {
    port->setRxCallback([this](const std::list<uint8_t>& chunk) { onReceived(chunk); });
    // Reader thread: the worker ends what runs, at once rather than by each step's time-out.
    port->setLineLostCallback([this] { post([this] { onLineLost(); }); });
    port->setStatusCallback([this](bool) {
        {
            std::lock_guard lock(writeMutex);
            ++writesDone;
        }
        writesChanged.notify_all();
    });
    ComPortSettings s;
    s.portNumber = portNumber;
    s.baudRate = baudRate;
    s.byteSize = 8;
    s.parity = 0;
    s.stopBits = 0;
    s.inputQueueSize = 4096;
    s.outputQueueSize = 4096;
    s.readIntervalTimeout = 0xFFFFFFFF;  // reads return at once with what has arrived
    s.readTotalTimeoutMultiplier = 0;
    s.readTotalTimeoutConstant = 0;
    s.writeTotalTimeoutMultiplier = 0;
    s.writeTotalTimeoutConstant = 100;
    s.notifyOnReceive = true;
    baud = baudRate;
    this->portNumber = portNumber;
    const bool ok = port->open(s);
    notify([ok](IAppEvents& listener) { listener.onPortOpened(ok); });
    return ok;
}

bool OTAAppCore::writeFrame(uint8_t command, const std::vector<uint8_t>& payload) {
    const std::vector<uint8_t> frame = encodeSerialFrame(command, payload.data(), payload.size());
    if (frame.empty()) return false;  // over 253 bytes: no frame
    std::lock_guard lock(writeMutex);
    if (!port->write(frame.data(), frame.size())) return false;
    ++writesQueued;
    return true;
}

void OTAAppCore::sendModeFrame(uint8_t mode) {
    if (!writeFrame(hci::kFrameMode, {mode})) return;
    if (mode == hci::kModePassThrough) passThrough = true;
    if (mode == hci::kModeNormal) passThrough = false;
}

void OTAAppCore::leavePassThroughBeforeClosing() {
    closing = true;  // no HCI command after the dongle has left pass-through
    if (!port->isOpen()) return;
    // A dongle left in pass-through no longer serves the mesh connection.
    const bool wasPassThrough = passThrough.exchange(false);
    if (wasPassThrough) writeFrame(hci::kFrameMode, {hci::kModeNormal});
    std::unique_lock lock(writeMutex);
    const uint64_t target = writesQueued;
    if (target == 0) return;
    writesChanged.wait_for(lock, kFlushLimit, [&] { return writesDone >= target; });
    lock.unlock();
    std::this_thread::sleep_for(kLineGrace);
}

void OTAAppCore::onReceived(const std::list<uint8_t>& chunk) {
    // Serial reader thread: only the frame parser and the received-frame queue.
    std::list<std::list<uint8_t>> frames = link->parser.feed(chunk);
    if (!frames.empty()) {
        std::lock_guard lock(rxMutex);
        for (const auto& f : frames) rxFrames.emplace_back(f.begin(), f.end());
    }
    // Notified under the task mutex: the worker may be between looking at the
    // queues and starting to wait, and must not miss this.
    std::lock_guard lock(taskMutex);
    wakeUp.notify_all();
}

// ---- worker ----

void OTAAppCore::post(Task task) {
    std::lock_guard lock(taskMutex);
    tasks.push_back(std::move(task));
    wakeUp.notify_all();
}

void OTAAppCore::workerLoop() {
    const auto framesPending = [this] {
        std::lock_guard rx(rxMutex);
        return !rxFrames.empty();
    };
    for (;;) {
        std::deque<Task> batch;
        {
            std::unique_lock lock(taskMutex);
            wakeUp.wait(lock, [&] { return !running || !tasks.empty() || framesPending(); });
            if (!running && tasks.empty() && !framesPending()) break;
            batch.swap(tasks);
            workerBusy = true;
        }
        for (Task& task : batch) task();
        batch.clear();
        drainFrames();
        {
            std::lock_guard lock(taskMutex);
            workerBusy = false;
        }
        workerIdle.notify_all();
    }
    workerIdle.notify_all();
}

void OTAAppCore::drainFrames() {
    for (;;) {
        std::vector<uint8_t> frame;
        {
            std::lock_guard lock(rxMutex);
            if (rxFrames.empty()) return;
            frame = std::move(rxFrames.front());
            rxFrames.pop_front();
        }
        handleFrame(frame);
    }
}

void OTAAppCore::setSink(IAppEvents* listener) {
    std::lock_guard lock(sinkMutex);
    sink = listener;
}

bool OTAAppCore::waitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(taskMutex);
    return workerIdle.wait_for(lock, limit, [this] {
        if (!running) return true;
        std::lock_guard rx(rxMutex);
        return !workerBusy && tasks.empty() && rxFrames.empty();
    });
}

void OTAAppCore::waitIdle() {
    while (!waitIdle(std::chrono::hours(1))) {
    }
}

// ---- HCI link ----

void OTAAppCore::handleFrame(const std::vector<uint8_t>& frame) {
    if (frame.size() < 2) return;
    const uint8_t command = frame[0];
    const std::size_t payloadAt = 2;
    const std::size_t payloadSize = frame.size() - payloadAt;
    {
        const uint8_t first = payloadSize > 0 ? frame[payloadAt] : 0;
        std::vector<uint8_t> rest;
        if (payloadSize > 1) rest.assign(frame.begin() + payloadAt + 1, frame.end());
        notify([&](IAppEvents& s) { s.onSerialFrame(command, first, rest); });
    }
    if (command != hci::kFrameEvent || payloadSize < 2) return;
    // From the fragment type on; payload byte 0 is the dongle's own.
    const uint8_t* fragment = frame.data() + payloadAt + 1;
    const std::optional<std::vector<uint8_t>> packet = link->reassembly.feed(fragment, payloadSize - 1);
    if (!packet) return;
    notify([&](IAppEvents& s) { s.onHciEventPacket(*packet); });
    const std::optional<HciEvent> event = parseHciEvent(*packet);
    if (!event) return;
    runner->onHciEvent(*event);
    uploader->onHciEvent(*event);
}

void OTAAppCore::sendHciCommand(const std::vector<uint8_t>& command) {
    if (command.size() > kSerialFrameMaxPayload || closing) return;
    writeFrame(hci::kFrameCommand, command);
}

void OTAAppCore::postHciCommand(const std::vector<uint8_t>& command) {
    post([this, command] {
        std::string line = "[HCI TX] ";
        char hex[4];
        for (uint8_t b : command) {
            std::snprintf(hex, sizeof hex, "%02X ", b);
            line += hex;
        }
        log(line);
        sendHciCommand(command);
    });
}

// ---- time-outs ----

void OTAAppCore::armTimeout(Timeout& slot, uint32_t id, uint32_t ms, std::function<void(uint32_t)> check) {
    if (slot.handle) timers->cancel(slot.handle);
    slot.id = id;
    const uint64_t generation = ++slot.generation;
    slot.handle = timers->schedule(ms, [this, &slot, id, generation, check = std::move(check)] {
        post([this, &slot, id, generation, check] {
            // A received answer to the step counts before its time-out does.
            drainFrames();
            if (!slot.handle || slot.generation != generation) return;  // cancelled or re-armed
            check(id);
        });
    });
}

void OTAAppCore::cancelTimeout(Timeout& slot, uint32_t id) {
    if (id != slot.id || !slot.handle) return;
    timers->cancel(slot.handle);
    slot.handle.reset();
}

void OTAAppCore::onOtaStartTimeout(uint32_t id, uint32_t ms) {
    armTimeout(uploadTimer, id, ms, [this](uint32_t i) { uploader->onTimeout(i); });
}

void OTAAppCore::onOtaCancelTimeout(uint32_t id) { cancelTimeout(uploadTimer, id); }

void OTAAppCore::onRunnerStartTimeout(uint32_t id, uint32_t ms) {
    armTimeout(runnerTimer, id, ms, [this](uint32_t i) { runner->onTimeout(i); });
}

void OTAAppCore::onRunnerCancelTimeout(uint32_t id) { cancelTimeout(runnerTimer, id); }

void OTAAppCore::onOtaTxRequest(const OtaTxRequest& request) { postHciCommand(request); }

void OTAAppCore::onRunnersendHci(const std::vector<uint8_t>& command) { postHciCommand(command); }

// ---- firmware ----

bool OTAAppCore::loadFirmware(const std::string& path) {
    std::lock_guard lock(firmwareMutex);
    firmware.clear();
    message("Loading: " + path);
    const std::u8string u8(path.begin(), path.end());
    std::ifstream in(std::filesystem::path(u8), std::ios::binary);
    if (!in) {
        message("could not find/open firmware file");
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) {
        message("failed to determine firmware size");
        return false;
    }
    in.seekg(0, std::ios::beg);
    firmware.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(firmware.data()), size);
    if (in.gcount() < size) {
        firmware.clear();
        message("incomplete read");
        return false;
    }
    message("firmware loaded: " + std::to_string(firmware.size()) + " bytes");
    return true;
}

void OTAAppCore::log(const std::string& text) {
    notify([&](IAppEvents& s) { s.onLogLine(text); });
}

void OTAAppCore::message(const std::string& text) {
    notify([&](IAppEvents& s) { s.onUserMessage(text); });
}

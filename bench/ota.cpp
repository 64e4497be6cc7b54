// Firmware upload throughput against the simulated dongle at a fixed answer
// latency per command. Besides the time, each run reports line_ratio: the time
// a 115200-baud line needs for the bytes the upload moved, over the time the
// upload took. With one write outstanding at a time a command and its answer
// cross the line one after the other, so the line time counts every frame
// byte both ways (HCI and framing overhead included) at 10 bits each. The
// pseudo-terminal has no baud rate of its own: a ratio above 1 means that the
// latency alone would let the upload run faster than a real line carries it,
// below 1 that the answer latency, not the line, sets the pace.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ota/OTAAppCore.h"
#include "ota/OtaEngineCloser.h"
#include "sim/SimOtaDongle.h"

namespace {

constexpr double kLineBitsPerSecond = 115200.0;
constexpr double kBitsPerByte = 10.0;  // 8N1
constexpr std::size_t kImageBytes = 32 * 1024;

class DoneListener : public IAppEvents {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return ended_; });
    }
    bool ok() const { return ok_; }
    void onUploadDone() override { end(true); }
    void onUploadFailed(const std::string&) override { end(false); }
    void onDongleLost(const std::string&) override { end(false); }
    void onRunnerFailure(const std::string&) override {}
    void onLogLine(const std::string&) override {}
    void onUserMessage(const std::string&) override {}
    void onPortOpened(bool) override {}
    void onSerialFrame(uint8_t, uint8_t, const std::vector<uint8_t>&) override {}
    void onHciEventPacket(const std::vector<uint8_t>&) override {}
    void onRunnerStateReport(OtaRunnerState) override {}
    void onEligibleDeviceFound(const OtaDevice&) override {}
    void onEligibleScanFinished(const std::vector<OtaDevice>&) override {}
    void onUploadState(uint32_t) override {}
    void onUploadProgress(const OtaProgress&) override {}

private:
    void end(bool ok) {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
            ok_ = ok;
        }
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ended_ = false;
    bool ok_ = false;
};

std::string imageFile() {
    const std::string path = "/tmp/tavrix_bench_ota.bin";
    std::vector<char> bytes(kImageBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

void BM_OtaUpload(benchmark::State& state) {
    const std::string path = imageFile();
    double lineSeconds = 0, wallSeconds = 0;
    for (auto _ : state) {
        sim::SimOtaDevice device{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
        sim::SimOtaDongle dongle;
        dongle.addDevice(&device);
        dongle.setAnswerLatency(std::chrono::microseconds(state.range(0)));
        DoneListener events;
        OTAAppCore engine;
        engine.setSink(&events);
        if (!engine.openPort(dongle.portNumber(), 115200) || !engine.loadFirmware(path)) {
            state.SkipWithError("engine could not start");
            return;
        }
        engine.sendModeFrame(0x03);
        const uint64_t before = dongle.bytesFromHost() + dongle.bytesToHost();
        const auto start = std::chrono::steady_clock::now();
        engine.startOta({{device.address(), device.addressType()}});
        events.wait();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!events.ok() || device.receivedImage().size() != kImageBytes) {
            state.SkipWithError("upload failed");
            return;
        }
        const uint64_t moved = dongle.bytesFromHost() + dongle.bytesToHost() - before;
        state.SetIterationTime(elapsed);
        wallSeconds += elapsed;
        lineSeconds += static_cast<double>(moved) * kBitsPerByte / kLineBitsPerSecond;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageBytes));
    state.counters["line_ratio"] = wallSeconds > 0 ? lineSeconds / wallSeconds : 0;
}
// Answer latency in microseconds per command.
BENCHMARK(BM_OtaUpload)->Arg(0)->Arg(1000)->Arg(5000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The caller's time to close an engine in the middle of an upload, as the
// dialog's closing does: on the caller's thread (what the GUI thread waited
// before: the worker drained, the pass-through left, the line flushed, the
// threads joined) against handing it to the background closer.
void BM_OtaCloseMidUpload(benchmark::State& state) {
    const bool inBackground = state.range(0) != 0;
    const std::string path = imageFile();
    for (auto _ : state) {
        sim::SimOtaDevice device{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
        sim::SimOtaDongle dongle;
        dongle.addDevice(&device);
        dongle.setAnswerLatency(std::chrono::microseconds(500));
        auto engine = std::make_unique<OTAAppCore>();
        if (!engine->openPort(dongle.portNumber(), 115200) || !engine->loadFirmware(path)) {
            state.SkipWithError("engine could not start");
            return;
        }
        engine->sendModeFrame(0x03);
        engine->startOta({{device.address(), device.addressType()}});
        if (!dongle.waitUntil([&] { return device.receivedImage().size() >= 2000; })) {
            state.SkipWithError("upload did not start");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        engine->stopOta();
        if (inBackground) {
            ota::closeInBackground(std::move(engine));
        } else {
            engine->waitIdle(std::chrono::seconds(1));
            engine.reset();
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        ota::waitUntilClosed(std::chrono::seconds(10));  // the dongle outlives the close
    }
}
// 0: closed on the caller's thread; 1: in the background.
BENCHMARK(BM_OtaCloseMidUpload)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

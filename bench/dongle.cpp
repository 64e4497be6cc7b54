// The dongle line: frame codec throughput, a round trip through the serial
// port over a pseudo-terminal, and what an open port costs while its line is
// idle and once its far end has gone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bearers/ComPortWin.h"
#include "bearers/SerialFrame.h"
#include "platform/SerialPort.h"

namespace {

struct Pty {
    int master = -1, slave = -1;
    unsigned port = 0;
    Pty() {
        openpty(&master, &slave, nullptr, nullptr, nullptr);
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        char name[128] = {};
        ttyname_r(slave, name, sizeof name);
        port = platform::serialPortNumber(name);
    }
    ~Pty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
};

// Opens `port` on the line of `pty`; says why in the benchmark when it can't.
bool openOnPty(benchmark::State& state, const Pty& pty, ComPortWin& port) {
    ComPortSettings s;
    s.portNumber = pty.port;
    if (port.open(s)) return true;
    state.SkipWithError("port did not open");
    return false;
}

std::vector<uint8_t> meshFrames(int count) {
    std::vector<uint8_t> stream;
    uint8_t ad[31] = {30, 0x2A};
    uint8_t frame[64];
    for (int i = 0; i < count; ++i) {
        ad[2] = static_cast<uint8_t>(i);
        unsigned n = encodeMeshFrame(ad, sizeof ad, frame);
        stream.insert(stream.end(), frame, frame + n);
    }
    return stream;
}

void BM_FrameDecode(benchmark::State& state) {
    const auto stream = meshFrames(64);
    const std::list<uint8_t> chunk(stream.begin(), stream.end());
    SerialFrameParser parser;
    for (auto _ : state) benchmark::DoNotOptimize(parser.feed(chunk));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_FrameDecode);

void BM_MeshFrameEncode(benchmark::State& state) {
    uint8_t ad[31] = {30, 0x2A};
    uint8_t frame[64];
    for (auto _ : state) benchmark::DoNotOptimize(encodeMeshFrame(ad, sizeof ad, frame));
}
BENCHMARK(BM_MeshFrameEncode);

// Host writes a frame, the far end echoes it, the reader delivers it.
void BM_PortRoundTrip(benchmark::State& state) {
    Pty pty;
    ComPortWin port;
    std::mutex m;
    std::condition_variable cv;
    std::size_t received = 0;
    port.setRxCallback([&](const std::list<uint8_t>& chunk) {
        std::lock_guard lock(m);
        received += chunk.size();
        cv.notify_all();
    });
    if (!openOnPty(state, pty, port)) return;
    const auto frame = meshFrames(1);
    std::vector<uint8_t> echo(frame.size());
    std::size_t expected = 0;
    for (auto _ : state) {
        port.write(frame.data(), frame.size());
        std::size_t got = 0;
        while (got < frame.size()) {
            pollfd p{pty.master, POLLIN, 0};
            poll(&p, 1, 1000);
            ssize_t n = read(pty.master, echo.data() + got, echo.size() - got);
            if (n > 0) got += static_cast<std::size_t>(n);
        }
        [[maybe_unused]] ssize_t w = write(pty.master, echo.data(), echo.size());
        expected += frame.size();
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return received >= expected; });
    }
    port.close();
}
BENCHMARK(BM_PortRoundTrip)->UseRealTime();

double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The process's CPU time per second of wall time while the open port sits there; closes it.
void measureCpuWhileOpen(benchmark::State& state, ComPortWin& port) {
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double before = processCpuMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        cpu += processCpuMs() - before;
        wall += 250;
    }
    port.close();
    state.counters["cpu_ms_per_s"] = cpu / wall * 1000.0;
}

// CPU an open port takes while nothing happens on the line.
void BM_IdleOpenPort(benchmark::State& state) {
    Pty pty;
    ComPortWin port;
    if (!openOnPty(state, pty, port)) return;
    measureCpuWhileOpen(state, port);
}
BENCHMARK(BM_IdleOpenPort)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// CPU an open port takes once the far end of its line has gone (the dongle's
// end closed, as when an adapter is pulled); the goal is an idle port's figure.
void BM_PortWithFarEndGone(benchmark::State& state) {
    Pty pty;
    ComPortWin port;
    if (!openOnPty(state, pty, port)) return;
    close(pty.master);
    close(pty.slave);
    pty.master = pty.slave = -1;
    measureCpuWhileOpen(state, port);
}
BENCHMARK(BM_PortWithFarEndGone)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// A simulated mesh dongle on a pseudo-terminal with a few simulated nodes around it: a 2-element
// CTL light, a wall switch and a sensor, all unprovisioned. Prints the slave path on the first line
// (open it in the application as the dongle's port), then what happens to the nodes, and runs
// until interrupted.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

#include "sim/SimDongle.h"
#include "sim/SimMesh.h"

namespace {

int stopPipe = -1;

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(stopPipe, &byte, 1);
}

void usage(const char* self)
{
    std::printf(
        "usage: %s [options]\n"
        "  --realistic            PB-ADV runs take as long as on a real radio (about 10 s)\n"
        "  --beacon-interval-ms N unprovisioned beacons while scanning, every N ms (default 1000)\n"
        "  --air-delay-ms N       delay of every hop between the nodes (default 0)\n"
        "  --exit-after-ms N      stop after N ms instead of waiting for an interrupt\n",
        self);
}

bool number(const char* text, long& out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!text[0] || *end || v < 0 || v > 3600000)
        return false;
    out = v;
    return true;
}

sim::Bytes deviceUuid(uint8_t number)
{
    sim::Bytes u = sim::fromHex("7461767269782d73696d2d6e6f646500");  // "tavrix-sim-node" and a number
    u[15] = number;
    return u;
}

} // namespace

int main(int argc, char** argv)
{
    bool realistic = false;
    long beaconMs = 1000, airMs = 0, exitAfterMs = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--realistic") {
            realistic = true;
        } else if (a == "--beacon-interval-ms" && hasValue && number(argv[i + 1], beaconMs)) {
            ++i;
        } else if (a == "--air-delay-ms" && hasValue && number(argv[i + 1], airMs)) {
            ++i;
        } else if (a == "--exit-after-ms" && hasValue && number(argv[i + 1], exitAfterMs)) {
            ++i;
        } else {
            usage(argv[0]);
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }

    // The stop signals wake the main thread through a pipe, whichever thread they hit.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        std::fprintf(stderr, "cannot make a pipe: %s\n", std::strerror(errno));
        return 1;
    }
    stopPipe = pipeFds[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    sim::SimDongle dongle;
    if (dongle.slavePath().empty()) {
        std::fprintf(stderr, "cannot open a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    sim::SimEventLoop loop(sim::SimEventLoop::Mode::Threaded);
    sim::SimMesh mesh(loop);
    mesh.setAirDelayMs(uint32_t(airMs));

    struct Entry {
        const char* what;
        sim::SimComposition composition;
    } entries[] = {
        {"CTL light, 2 elements", sim::SimComposition::ctlLight(2)},
        {"switch, 2 buttons", sim::SimComposition::switchNode(2)},
        {"sensor", sim::SimComposition::sensor()},
    };
    for (size_t i = 0; i < std::size(entries); ++i) {
        sim::SimNodeOptions o;
        o.uuid = deviceUuid(uint8_t(i + 1));
        o.composition = entries[i].composition;
        sim::SimNode& node = mesh.addNode(o, sim::Mac{uint8_t(0x10 + i), 0x00, 0x5A, 0x1B, 0x7A, 0xC0});
        mesh.invoke([&node, i, what = entries[i].what] {
            auto provisioned = node.onProvisioned;
            node.onProvisioned = [provisioned, i, what](const sim::SimProvisioningInfo& info) {
                if (provisioned)
                    provisioned(info);
                std::printf("node %zu (%s): provisioned at 0x%04X\n", i + 1, what, info.unicast);
                std::fflush(stdout);
            };
        });
    }
    mesh.onNodeReset = [&](size_t i) {
        std::printf("node %zu (%s): reset, unprovisioned again\n", i + 1, entries[i].what);
        std::fflush(stdout);
    };
    dongle.setBeaconInterval(std::chrono::milliseconds(beaconMs));
    if (realistic)
        dongle.setPbAdvTiming(sim::SimPbAdvTiming::realistic());
    mesh.connect(dongle);

    std::printf("%s\n", dongle.slavePath().c_str());
    for (size_t i = 0; i < std::size(entries); ++i)
        std::printf("node %zu: %s, UUID %s, unprovisioned\n", i + 1, entries[i].what,
                    sim::toHex(deviceUuid(uint8_t(i + 1))).c_str());
    std::fflush(stdout);

    if (exitAfterMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(exitAfterMs));
    } else {
        char byte = 0;
        while (read(pipeFds[0], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    mesh.disconnect();
    return 0;
}

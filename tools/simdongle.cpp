// A simulated mesh dongle on a pseudo-terminal with a few simulated nodes around it: a 2-element
// CTL light, a wall switch and a sensor, all unprovisioned. Prints the slave path on the first line
// (open it in the application as the dongle's port), then what happens to the nodes, and runs
// until interrupted. Commands typed on its terminal press the switch and trigger the sensor; with
// a state file the nodes keep their provisioning and configuration across restarts.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <vector>

#include "sim/SimConsole.h"
#include "sim/SimDongle.h"
#include "sim/SimMesh.h"
#include "sim/SimStateFile.h"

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
        "  --exit-after-ms N      stop after N ms instead of waiting for an interrupt\n"
        "  --state FILE           keep the nodes' provisioning and configuration in FILE across restarts\n"
        "Commands on its terminal, one per line:\n%s",
        self, sim::SimConsole::help().c_str());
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
    std::string statePath;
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
        } else if (a == "--state" && hasValue && argv[i + 1][0]) {
            statePath = argv[++i];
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
    std::string lastSaved;
    if (!statePath.empty()) {
        std::string error;
        if (!sim::loadStateFile(statePath, mesh, &error)) {
            std::fprintf(stderr, "cannot use the state file, it is left as it is: %s\n", error.c_str());
            return 1;
        }
        lastSaved = sim::stateFileText(mesh);
    }
    // The light tells its terminal when a message changed it, so a switch press can be followed.
    mesh.invoke([&node = mesh.node(0)] {
        std::vector<uint8_t> now;
        for (size_t e = 0; e < node.elementCount(); ++e)
            now.push_back(node.element(e).onOff);
        node.onMessage = [&node, last = now](const sim::SimNode::Message&) mutable {
            last.resize(node.elementCount());
            for (size_t e = 0; e < node.elementCount(); ++e) {
                if (node.element(e).onOff == last[e])
                    continue;
                last[e] = node.element(e).onOff;
                std::printf("node 1 (light) element %zu: %s\n", e + 1, last[e] ? "on" : "off");
                std::fflush(stdout);
            }
        };
    });

    auto saveState = [&] {
        if (statePath.empty())
            return;
        std::string text = sim::stateFileText(mesh);
        if (text == lastSaved)
            return;
        std::string error;
        if (sim::writeStateFile(statePath, text, &error))
            lastSaved = std::move(text);
        else
            std::fprintf(stderr, "cannot save the state: %s\n", error.c_str());
    };

    dongle.setBeaconInterval(std::chrono::milliseconds(beaconMs));
    if (realistic)
        dongle.setPbAdvTiming(sim::SimPbAdvTiming::realistic());
    mesh.connect(dongle);

    std::printf("%s\n", dongle.slavePath().c_str());
    std::string provisionedNow;
    mesh.invoke([&] {
        for (size_t i = 0; i < std::size(entries); ++i) {
            const sim::SimNode& node = mesh.node(i);
            char line[160];
            if (node.provisioned())
                std::snprintf(line, sizeof line, "node %zu: %s, UUID %s, provisioned at 0x%04X\n", i + 1,
                              entries[i].what, sim::toHex(node.options().uuid).c_str(), node.primaryAddress());
            else
                std::snprintf(line, sizeof line, "node %zu: %s, UUID %s, unprovisioned\n", i + 1, entries[i].what,
                              sim::toHex(node.options().uuid).c_str());
            provisionedNow += line;
        }
    });
    std::printf("%sType help for the commands.\n", provisionedNow.c_str());
    std::fflush(stdout);

    sim::SimConsole console(mesh, size_t(1), size_t(2));
    const auto start = std::chrono::steady_clock::now();
    bool readCommands = true;
    std::string pending;
    for (;;) {
        int waitMs = 1000;
        if (exitAfterMs >= 0) {
            const auto left = std::chrono::milliseconds(exitAfterMs) -
                              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            if (left.count() <= 0)
                break;
            waitMs = int(std::min<long>(left.count(), 1000));
        }
        pollfd fds[2] = {{pipeFds[0], POLLIN, 0}, {STDIN_FILENO, short(readCommands ? POLLIN : 0), 0}};
        const int n = poll(fds, readCommands ? 2 : 1, waitMs);
        if (n < 0 && errno != EINTR)
            break;
        if (n > 0 && fds[0].revents)
            break;
        if (n > 0 && readCommands && fds[1].revents) {
            char buffer[256];
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                readCommands = false;  // no terminal (or it closed): run until interrupted
            } else {
                pending.append(buffer, size_t(got));
                for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
                    const std::string answer = console.run(pending.substr(0, nl));
                    pending.erase(0, nl + 1);
                    std::fputs(answer.c_str(), stdout);
                    std::fflush(stdout);
                }
            }
        }
        saveState();
    }
    saveState();
    mesh.disconnect();
    return 0;
}

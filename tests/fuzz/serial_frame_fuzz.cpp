// The dongle's byte stream: the frame decoder and, behind it, the readers of
// the frames the dongle reports (advertising reports while scanning, the
// answers of a provisioning run).
//
// Input: chunks of [length][bytes], fed to one decoder in turn. The same bytes
// in one piece go to a second decoder, which must hand up the same frames.
#include <cstdint>
#include <cstdlib>
#include <list>
#include <vector>

#include "bearers/DongleUnprovScanner.h"
#include "bearers/SerialFrame.h"
#include "mesh/TimerClock.h"
#include "mesh/TimerManager.h"
#include "provisioning/Provisioner.h"
#include "support/FuzzInput.h"
#include "support/Quiet.h"

namespace {

using Frames = std::list<std::list<uint8_t>>;

struct Consumers {
    ManualClock clock;
    TimerManager timers{clock};
    DongleUnprovScanner scanner{[](uint8_t, const uint8_t*, std::size_t) {}};
    Provisioner provisioner{timers};

    Consumers() {
        timers.start();
        scanner.startScan();
    }

    void take(const std::list<uint8_t>& frame) {
        const std::vector<uint8_t> bytes(frame.begin(), frame.end());
        scanner.onDongleFrame(bytes);
        if (bytes[0] != dongle_cmd::ProvOpen) return;
        if (!provisioner.isActive() || provisioner.currentState() == ProvisionerState::Idle)
            provisioner.startProvisioning(ProvisionData{});
        provisioner.handleAnswer(bytes.data() + 2, static_cast<unsigned>(bytes.size() - 2));
        if (provisioner.currentState() == ProvisionerState::ProvWaitingAddress) provisioner.continueProvisioning(0x0100);
    }
};

// A frame handed up is command, L and L - 2 payload bytes, and encoding it
// again gives the bytes that carried it.
void checkFrame(const std::list<uint8_t>& frame) {
    const std::vector<uint8_t> f(frame.begin(), frame.end());
    if (f.size() < 2 || f[1] != f.size()) std::abort();
    const std::vector<uint8_t> again = encodeSerialFrame(f[0], f.data() + 2, f.size() - 2);
    if (again.size() != f.size() + 3 || !std::equal(f.begin(), f.end(), again.begin() + 1) ||
        crcA(again.data(), again.size()) != 0) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzz::silenceStandardStreams(), true);
    (void)quiet;
    static Consumers consumers;

    SerialFrameParser chunked;
    Frames fromChunks;
    std::list<uint8_t> all;
    fuzz::Input in(data, size);
    while (!in.empty()) {
        const std::vector<uint8_t> chunk = in.record().rest();
        all.insert(all.end(), chunk.begin(), chunk.end());
        fromChunks.splice(fromChunks.end(), chunked.feed({chunk.begin(), chunk.end()}));
    }
    SerialFrameParser whole;
    if (whole.feed(all) != fromChunks) std::abort();
    if (whole.currentState() != chunked.currentState()) std::abort();

    for (const auto& frame : fromChunks) {
        checkFrame(frame);
        consumers.take(frame);
    }
    consumers.scanner.clearResults();
    consumers.provisioner.stopProvisioning();
    return 0;
}

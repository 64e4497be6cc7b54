// The Provisioner's side of the provisioning protocol: PDUs from a device in
// any order, length and content, with the address and the clock in between.
// The session's key pair and random are the sample's, so the sample device's
// PDUs complete a run; a completed run then holds the sample DeviceKey.
//
// Input: records [kind][length][body]:
//   kind 0  a provisioning PDU, type octet first
//   kind 1  the unicast address [2 octets]
//   kind 2  the clock moves on [seconds, 1 octet]
//   kind 3  a new run: [static OOB flag][static OOB value, 16 octets]
// A run with the sample's start data is under way when the input begins.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mesh/TimerClock.h"
#include "mesh/TimerManager.h"
#include "provisioning/ProvisioningSession.h"
#include "support/FuzzInput.h"
#include "support/Quiet.h"
#include "mesh/support/SampleData.h"

namespace {

template <std::size_t N>
std::array<uint8_t, N> sampleArray(const std::string& key) {
    const auto v = sample::hex(sample::caseById("8.7"), key);
    std::array<uint8_t, N> a{};
    std::copy_n(v.begin(), std::min(N, v.size()), a.begin());
    return a;
}

struct Session {
    ManualClock clock;
    TimerManager timers{clock};
    std::array<uint8_t, 32> publicX = sampleArray<32>("ProvisionerPublicKeyX");
    std::array<uint8_t, 32> publicY = sampleArray<32>("ProvisionerPublicKeyY");
    std::array<uint8_t, 32> privateKey = sampleArray<32>("ProvisionerPrivateKey");
    std::array<uint8_t, 16> random = sampleArray<16>("RandomProvisioner");
    std::array<uint8_t, 16> deviceKey = sampleArray<16>("DeviceKey");
    ProvisioningStartData start;
    ProvisioningSession session{timers, entropy()};

    Session() {
        const auto& c = sample::caseById("8.7");
        start.netKey = sampleArray<16>("NetKey");
        start.netKeyIndex = static_cast<uint16_t>(sample::number(c, "NetKeyIndex"));
        start.ivIndex = static_cast<uint32_t>(sample::number(c, "IVIndex"));
        start.flags = static_cast<uint8_t>(sample::number(c, "Flags"));
        timers.start();
        session.setTxCallback([](const uint8_t*, std::size_t) {});
        session.setEventCallback([this](const ProvisioningSessionEvent& e) {
            if (e.kind == ProvisioningSessionEventKind::Complete && (e.deviceKey != deviceKey || usedStaticOob))
                std::abort();
        });
    }

    ProvisioningEntropy entropy() {
        ProvisioningEntropy e;
        e.makeKeyPair = [this](uint8_t x[32], uint8_t y[32], uint8_t d[32]) {
            std::copy(publicX.begin(), publicX.end(), x);
            std::copy(publicY.begin(), publicY.end(), y);
            std::copy(privateKey.begin(), privateKey.end(), d);
            return true;
        };
        e.randomBytes = [this](uint8_t* out, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) out[i] = random[i % 16];
            return true;
        };
        return e;
    }

    // A run with static OOB cannot verify against the sample device.
    bool usedStaticOob = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzz::silenceStandardStreams(), true);
    (void)quiet;
    static Session s;

    s.usedStaticOob = false;
    s.session.start(s.start);
    fuzz::Input in(data, size);
    while (!in.empty()) {
        const uint8_t kind = in.u8() % 4;
        fuzz::Input body = in.record();
        switch (kind) {
        case 0: {
            const auto pdu = body.rest();
            s.session.handlePdu(pdu.empty() ? nullptr : pdu.data(), pdu.size());
            break;
        }
        case 1: s.session.provideUnicastAddress(body.u16()); break;
        case 2: s.clock.advance(std::chrono::seconds(body.u8())); break;
        default: {
            ProvisioningStartData start = s.start;
            start.useStaticOob = body.u8() & 1;
            const auto value = body.bytes(16);
            std::copy(value.begin(), value.end(), start.staticOobValue.begin());
            s.session.stop();
            s.usedStaticOob = start.useStaticOob;
            s.session.start(start);
            break;
        }
        }
    }
    s.session.stop();
    return 0;
}

/*
 * Runs a ProvisioningSession against a simulated device and hand-made PDUs, and checks the bytes
 * it sends, its state and the events it reports. Key pairs and random numbers on both sides are
 * fixed to sample data, so the PDUs and the device key can be compared byte for byte. What the
 * session sends goes into a queue; pump() feeds it to the device and the answers back until the
 * queue is empty. reach() uses this to park a run in a chosen state, from which a test delivers a
 * PDU, moves the clock or stops the run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mesh/TimerManager.h"
#include "mesh/support/SampleData.h"
#include "provisioning/ProvisioningSession.h"
#include "sim/SimProvisioning.h"

using namespace std::chrono_literals;
using Pdu = std::vector<uint8_t>;
using State = ProvisioningSessionState;
using Kind = ProvisioningSessionEventKind;
using Code = ProvisioningFailCode;

namespace {

const picojson::object& sampleCase() { return sample::caseById("8.7"); }

template <std::size_t N>
std::array<uint8_t, N> arr(const std::string& key) {
    const auto v = sample::hex(sampleCase(), key);
    std::array<uint8_t, N> a{};
    // Checked before the copy, since a longer field would run past the end of the array.
    if (v.size() != N) throw std::runtime_error("sample field has the wrong size: " + key);
    std::copy(v.begin(), v.end(), a.begin());
    return a;
}

// The type is the first byte of a PDU, so the result is one byte longer than params.
Pdu pduOf(uint8_t type, const std::vector<uint8_t>& params) {
    Pdu p{type};
    p.insert(p.end(), params.begin(), params.end());
    return p;
}

// Joins several sample fields behind one type byte, in the order of keys. The two 32-byte halves
// of a public key become one 65-byte PDU this way.
Pdu samplePdu(uint8_t type, std::initializer_list<const char*> keys) {
    Pdu p{type};
    for (const char* k : keys) {
        const auto v = sample::hex(sampleCase(), k);
        p.insert(p.end(), v.begin(), v.end());
    }
    return p;
}

// The device side of the sample: its key pair and random.
sim::SimProvisionee::Options sampleDevice() {
    sim::SimProvisionee::Options o;
    o.elements = 1;
    o.privateKey = sample::hex(sampleCase(), "DevicePrivateKey");
    // The requested size is ignored and the same sample random comes back on each call, which
    // keeps the device's confirmation and the device key predictable.
    o.random = [](std::size_t) { return sample::hex(sampleCase(), "RandomDevice"); };
    return o;
}

ProvisioningStartData sampleStartData() {
    ProvisioningStartData d;
    d.deviceUuid = {0xA1, 0xA2, 0xA3};
    d.netKey = arr<16>("NetKey");
    d.netKeyIndex = static_cast<uint16_t>(sample::number(sampleCase(), "NetKeyIndex"));
    d.ivIndex = static_cast<uint32_t>(sample::number(sampleCase(), "IVIndex"));
    d.flags = static_cast<uint8_t>(sample::number(sampleCase(), "Flags"));
    return d;
}

// Read from the sample data during static initialisation, not inside a test.
const uint16_t kSampleUnicast = static_cast<uint16_t>(sample::number(sampleCase(), "UnicastAddress"));

// A session on a manual clock whose key pair and random are the sample's, wired to
// a simulated device. PDUs the session sends are queued and handed to the device by
// pump(), so no call re-enters the session from inside its transmit callback.
struct SessionTest : ::testing::Test {
    ManualClock clock;
    TimerManager timers{clock};
    // These switches are read when the session asks for its key pair or random bytes, so a test
    // can set them after SetUp has built the session.
    bool keyPairFails = false;
    bool randomFails = false;
    bool zeroPrivateKey = false;  // a key whose product with any point is the point at infinity
    std::unique_ptr<ProvisioningSession> session;
    std::unique_ptr<sim::SimProvisionee> device;
    // Answers wait here until pump() hands them on, so the device does not call the session from
    // inside receive().
    std::vector<Pdu> fromDevice;
    std::set<uint8_t> withheld;  // types of device answers that are not delivered
    bool muted = false;          // no device answer is delivered
    ProvisioningStartData startData = sampleStartData();

    // Guards events, sent and pending, which the session's callbacks write. It is not recursive,
    // so it must not be held while calling the session.
    std::mutex m;
    std::vector<ProvisioningSessionEvent> events;
    std::vector<Pdu> sent;
    std::deque<Pdu> pending;
    // Optional hook through which a test acts on an event while the session is still reporting it.
    std::function<void(const ProvisioningSessionEvent&)> onEvent;

    void SetUp() override {
        useDevice(sampleDevice());
        timers.start();
        ProvisioningEntropy entropy;
        entropy.makeKeyPair = [this](uint8_t x[32], uint8_t y[32], uint8_t d[32]) {
            if (keyPairFails) return false;
            const auto px = arr<32>("ProvisionerPublicKeyX"), py = arr<32>("ProvisionerPublicKeyY"),
                       pd = arr<32>("ProvisionerPrivateKey");
            std::copy(px.begin(), px.end(), x);
            std::copy(py.begin(), py.end(), y);
            std::copy(pd.begin(), pd.end(), d);
            // The public key stays the sample's, so the run gets as far as the device's key before
            // the zero matters.
            if (zeroPrivateKey) std::fill(d, d + 32, uint8_t{0});
            return true;
        };
        entropy.randomBytes = [this](uint8_t* out, std::size_t n) {
            if (randomFails) return false;
            const auto r = arr<16>("RandomProvisioner");
            // For n = 16 this is the sample random itself; a longer request repeats the 16 bytes.
            for (std::size_t i = 0; i < n; ++i) out[i] = r[i % 16];
            return true;
        };
        session = std::make_unique<ProvisioningSession>(timers, entropy);
        session->setEventCallback([this](const ProvisioningSessionEvent& e) {
            {
                std::lock_guard<std::mutex> lock(m);
                events.push_back(e);
            }
            // Called after the lock is released: the hook may provide the address, and if the
            // session then sends, the transmit callback takes the same mutex.
            if (onEvent) onEvent(e);
        });
        installTx();
    }

    // What the session sends is recorded and queued for the simulated device.
    void installTx() {
        // Kept apart from SetUp so that a test that removed the callback can put it back.
        session->setTxCallback([this](const uint8_t* p, std::size_t n) {
            std::lock_guard<std::mutex> lock(m);
            sent.emplace_back(p, p + n);
            pending.emplace_back(p, p + n);
        });
    }

    // Tests also call this between runs, so that the next run meets a device with no state left
    // from the last.
    void useDevice(sim::SimProvisionee::Options options) {
        device = std::make_unique<sim::SimProvisionee>(std::move(options));
        device->setSend([this](const Pdu& pdu) { fromDevice.push_back(pdu); });
    }

    void TearDown() override {
        // The session uses timers, so it is destroyed while they are still running.
        session.reset();
        timers.stop();
    }

    // Loops because handling one answer can make the session send again, which puts new PDUs into
    // pending.
    void pump() {
        for (;;) {
            Pdu next;
            {
                // The lock covers just the queue. handlePdu below can lead to the transmit
                // callback, which locks the same mutex and would deadlock.
                std::lock_guard<std::mutex> lock(m);
                if (pending.empty()) return;
                next = pending.front();
                pending.pop_front();
            }
            device->receive(next);
            auto answers = std::move(fromDevice);
            // A moved-from vector has unspecified content, so it is cleared before the device adds
            // to it again.
            fromDevice.clear();
            for (const Pdu& answer : answers) {
                // The device has already taken its step when an answer is dropped here; the
                // session alone is held back.
                if (muted || withheld.count(answer[0])) continue;
                session->handlePdu(answer.data(), answer.size());
            }
        }
    }

    void deliver(const Pdu& pdu) {
        // An empty PDU goes in as a null pointer with length 0.
        session->handlePdu(pdu.empty() ? nullptr : pdu.data(), pdu.size());
        pump();
    }

    // Runs a fresh session until it waits in `state` (Idle: after a whole run).
    void reach(State state) {
        // A waiting state is held by dropping the device answer that would end it: with 0x05
        // withheld, the session has sent its confirmation and stays in ConfirmationSent.
        // AwaitingAddress and Idle need no dropped answer.
        switch (state) {
        case State::InviteSent: withheld = {0x01}; break;
        case State::PublicKeySent: withheld = {0x03}; break;
        case State::ConfirmationSent: withheld = {0x05}; break;
        case State::RandomSent: withheld = {0x06}; break;
        case State::DataSent: withheld = {0x08}; break;
        default: break;
        }
        // The address is given as early as the capabilities event, and the session keeps it until
        // the data step. For AwaitingAddress the hook gives none, which is what makes the run stop
        // there.
        onEvent = [this, state](const ProvisioningSessionEvent& e) {
            if (e.kind == Kind::Capabilities && state != State::AwaitingAddress)
                session->provideUnicastAddress(kSampleUnicast);
        };
        ASSERT_TRUE(session->start(startData));
        pump();
        // The hook and the filter are removed so that PDUs the test delivers next are not affected
        // by them.
        onEvent = nullptr;
        withheld.clear();
        ASSERT_EQ(session->state(), state);
    }

    std::vector<ProvisioningSessionEvent> eventsSoFar() {
        std::lock_guard<std::mutex> lock(m);
        return events;
    }
    std::vector<Pdu> sentSoFar() {
        std::lock_guard<std::mutex> lock(m);
        return sent;
    }
    // Complete and Failed end a run, so the size of the result counts reported endings; a run
    // ended by stop() adds none.
    std::vector<ProvisioningSessionEvent> finals() {
        auto all = eventsSoFar();
        std::erase_if(all, [](const auto& e) { return e.kind != Kind::Complete && e.kind != Kind::Failed; });
        return all;
    }
};

}  // namespace

TEST_F(SessionTest, sample_run_puts_the_sample_bytes_on_the_wire_and_yields_the_sample_device_key) {
    reach(State::Idle);

    const std::vector<Pdu> expected = {
        samplePdu(0x00, {"InvitePDUValue"}),
        samplePdu(0x02, {"StartPDUValue"}),
        samplePdu(0x03, {"ProvisionerPublicKeyX", "ProvisionerPublicKeyY"}),
        samplePdu(0x05, {"ConfirmationProvisioner"}),
        samplePdu(0x06, {"RandomProvisioner"}),
        samplePdu(0x07, {"EncProvisioningData", "ProvisioningDataMIC"}),
    };
    // Comparing whole lists also fixes the order and shows that nothing extra was sent.
    EXPECT_EQ(sentSoFar(), expected);
    // 1 type byte, 25 bytes of encrypted data (16 network key, 2 key index, 1 flags, 4 IV index, 2
    // address) and an 8-byte MIC make 34.
    EXPECT_EQ(sentSoFar().back().size(), 34u);

    // The device side agrees with the sample as well.
    EXPECT_EQ(device->deviceConfirmation(), sample::hex(sampleCase(), "ConfirmationDevice"));
    EXPECT_EQ(device->lastError(), 0);
    ASSERT_TRUE(device->lastData());
    EXPECT_EQ(device->lastData()->netKey, sample::hex(sampleCase(), "NetKey"));
    // 1383 is 0x0567 and 16909060 is 0x01020304, so swapped bytes would show in both.
    EXPECT_EQ(device->lastData()->netKeyIndex, 1383);
    EXPECT_EQ(device->lastData()->ivIndex, 16909060u);
    EXPECT_EQ(device->lastData()->unicast, kSampleUnicast);

    const auto ev = eventsSoFar();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].kind, Kind::Started);
    EXPECT_EQ(ev[1].kind, Kind::Capabilities);
    EXPECT_EQ(ev[1].capabilities.raw, arr<11>("CapabilitiesPDUValue"));
    EXPECT_EQ(ev[1].capabilities.numberOfElements, 1);
    EXPECT_EQ(ev[1].capabilities.algorithms, 0x0001);
    EXPECT_EQ(ev[2].kind, Kind::Complete);
    EXPECT_EQ(ev[2].unicastAddress, kSampleUnicast);
    EXPECT_EQ(ev[2].numberOfElements, 1);
    EXPECT_EQ(ev[2].netKeyIndex, 1383);
    EXPECT_EQ(ev[2].deviceKey, arr<16>("DeviceKey"));
    EXPECT_EQ(ev[2].failCode, Code::None);
    EXPECT_TRUE(ev[2].message.empty());
    EXPECT_EQ(session->state(), State::Idle);

    // The time-out went with the run.
    clock.advance(120s);
    EXPECT_EQ(eventsSoFar().size(), 3u);
}

TEST_F(SessionTest, capabilities_fields_decode_big_endian) {
    // The simulated device still receives the invite, but its own capabilities are held back in
    // favour of the ones below.
    muted = true;
    ASSERT_TRUE(session->start(startData));
    pump();
    // After the type come elements (03), algorithms (00 01), public key type, Static OOB type,
    // output size (08), output action (12 34), input size (04) and input action (56 78). The
    // unequal bytes in the two actions make a wrong byte order visible.
    deliver(pduOf(0x01, {0x03, 0x00, 0x01, 0x01, 0x01, 0x08, 0x12, 0x34, 0x04, 0x56, 0x78}));
    const auto ev = eventsSoFar();
    ASSERT_EQ(ev.size(), 2u);
    const auto& c = ev[1].capabilities;
    EXPECT_EQ(c.numberOfElements, 3);
    EXPECT_EQ(c.algorithms, 0x0001);
    EXPECT_TRUE(c.publicKeyType);
    EXPECT_TRUE(c.staticOobType);
    EXPECT_EQ(c.outputOobSize, 8);
    EXPECT_EQ(c.outputOobAction, 0x1234);
    EXPECT_EQ(c.inputOobSize, 4);
    EXPECT_EQ(c.inputOobAction, 0x5678);
    // No OOB public key is chosen even though the device offers one.
    EXPECT_EQ(sentSoFar()[1], (Pdu{0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(SessionTest, static_oob_run_authenticates_with_the_static_value) {
    auto options = sampleDevice();
    options.staticOob = true;
    options.staticOobValue = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,
                              0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0x01};
    // Passed by value, so options can still be read below.
    useDevice(options);
    startData.useStaticOob = true;
    std::copy(options.staticOobValue.begin(), options.staticOobValue.end(), startData.staticOobValue.begin());

    reach(State::Idle);
    // The fourth byte is now 1, which selects Static OOB as the authentication method.
    EXPECT_EQ(sentSoFar()[1], (Pdu{0x02, 0x00, 0x00, 0x01, 0x00, 0x00}));
    ASSERT_TRUE(device->lastData());
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].kind, Kind::Complete);
    // The sample's device key does not apply here: the Start PDU differs, and its bytes feed the
    // salt the key is derived from. The device's own result is the reference instead.
    EXPECT_EQ(sample::toHex(finals()[0].deviceKey), sample::toHex(device->lastData()->deviceKey));

    // A device that does not offer Static OOB cannot serve that run.
    useDevice(sampleDevice());
    // startData still asks for Static OOB. The events were not cleared, so this failure is the
    // second ending in the list.
    ASSERT_TRUE(session->start(startData));
    pump();
    ASSERT_EQ(finals().size(), 2u);
    EXPECT_EQ(finals()[1].failCode, Code::Capability);
    EXPECT_EQ(finals()[1].message, "Device does not advertise Static OOB support.");
}

TEST_F(SessionTest, an_address_given_while_waiting_sends_the_data_at_once) {
    // If this were remembered, the run below would go past AwaitingAddress and the state check in
    // reach() would fail.
    session->provideUnicastAddress(kSampleUnicast);  // while idle: forgotten
    reach(State::AwaitingAddress);
    const std::size_t before = sentSoFar().size();

    // Unassigned, group, virtual and the all-nodes address cannot be a primary element's.
    for (uint16_t notUnicast : {0x0000, 0x8000, 0xC000, 0xFFFD, 0xFFFF}) session->provideUnicastAddress(notUnicast);
    EXPECT_EQ(session->state(), State::AwaitingAddress);
    EXPECT_EQ(sentSoFar().size(), before);

    session->provideUnicastAddress(kSampleUnicast);
    // Checked before pump(), so the PDU must come from the call itself and not from a later
    // answer.
    ASSERT_EQ(sentSoFar().size(), before + 1);
    EXPECT_EQ(sentSoFar().back(), samplePdu(0x07, {"EncProvisioningData", "ProvisioningDataMIC"}));
    EXPECT_EQ(session->state(), State::DataSent);
    pump();
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].kind, Kind::Complete);
    EXPECT_EQ(finals()[0].unicastAddress, kSampleUnicast);
}

TEST_F(SessionTest, the_highest_unicast_address_is_accepted) {
    reach(State::AwaitingAddress);
    // 0x7FFF is the top of the unicast range; 0x8000, refused in the test above, is the first
    // address past it.
    session->provideUnicastAddress(0x7FFF);
    EXPECT_EQ(session->state(), State::DataSent);
    pump();
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].unicastAddress, 0x7FFF);
}

TEST_F(SessionTest, the_address_of_the_sent_data_is_the_one_reported) {
    reach(State::DataSent);
    // The data with the sample address is already out, so this later address must not reach the
    // report.
    session->provideUnicastAddress(0x0100);
    // reach() dropped the device's own Complete, so one is supplied by hand.
    deliver({0x08});
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].unicastAddress, kSampleUnicast);
}

TEST_F(SessionTest, start_refuses_a_second_run_and_reports_set_up_failures) {
    reach(State::ConfirmationSent);
    const auto eventsBefore = eventsSoFar().size();
    const auto sentBefore = sentSoFar().size();
    // Unlike a failed set-up, which also returns false, a refused second start reports no event
    // and leaves the open run as it was.
    EXPECT_FALSE(session->start(startData));
    EXPECT_EQ(eventsSoFar().size(), eventsBefore);
    EXPECT_EQ(sentSoFar().size(), sentBefore);
    EXPECT_EQ(session->state(), State::ConfirmationSent);
    session->stop();

    struct Case {
        const char* name;
        bool keyPair, random, tx;
        Code code;
        const char* text;
        std::size_t events;  // Started precedes the failure only when the crypto is ready
    };
    // The tx case has to come last, because the callback it removes is not put back. The two
    // failure switches are set anew in each round.
    const Case cases[] = {
        {"key pair", true, false, true, Code::Crypto, "Failed to initialize provisioning crypto.", 1},
        {"random", false, true, true, Code::Crypto, "Failed to initialize provisioning crypto.", 1},
        {"tx", false, false, false, Code::BearerTxMissing, "Provisioning bearer TX callback is not set.", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        sent.clear();
        keyPairFails = c.keyPair;
        randomFails = c.random;
        if (!c.tx) session->setTxCallback({});
        EXPECT_FALSE(session->start(startData));
        const auto ev = eventsSoFar();
        ASSERT_EQ(ev.size(), c.events);
        EXPECT_EQ(ev.back().kind, Kind::Failed);
        EXPECT_EQ(ev.back().failCode, c.code);
        EXPECT_EQ(ev.back().message, c.text);
        EXPECT_TRUE(sentSoFar().empty());
        EXPECT_EQ(session->state(), State::Idle);
        // Longer than a step's limit, so a time-out left armed by the failed start would add an
        // event.
        clock.advance(61s);
        EXPECT_EQ(eventsSoFar().size(), c.events);
    }
}

namespace {

// One row of the failure table: bring the session to state, deliver pdu, then expect a single
// Failed event with this code, text and deviceError, and exactly these replies.
struct FailureCase {
    const char* name;
    State state;  // where the session waits when the PDU arrives
    Pdu pdu;
    Code code;
    const char* text;
    std::vector<Pdu> replies;  // what the session sends in answer
    uint8_t deviceError = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase. Parameters are then printed by name.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// n counts the bytes after the type. The filler lets a row have the right length with wrong
// content, or a length that is off by one.
Pdu withSize(uint8_t type, std::size_t n) { return pduOf(type, std::vector<uint8_t>(n, 0x5A)); }

// Flips the lowest bit of Y. For one X at most two Y values lie on the curve, and the changed
// value is neither, so the length stays right while the point is invalid.
Pdu offCurveKey() {
    Pdu p = samplePdu(0x03, {"DevicePublicKeyX", "DevicePublicKeyY"});
    p.back() ^= 0x01;
    return p;
}

// caps_no_p256 has the right 11 bytes but an algorithms field of 0, so it passes the length check
// and fails on capability. 0x41 and 0x81 equal 0x01 in their low six bits, so a session that
// masked the type would take them for capabilities. A key refused for its value is answered with
// 09 02, a reflected confirmation or a random that does not verify with 09 04; the other rows
// expect no reply.
std::vector<FailureCase> failureCases() {
    const char* unexpectedCaps = "Provisioning Capabilities arrived in an unexpected state.";
    const char* unsupported = "Received unsupported provisioning PDU.";
    // The Idle rows first make a whole run, then show that a PDU arriving with no run open still
    // gives a Failed event. A bare 0x09, with no error byte, is reported as error 0x01.
    return {
        {"empty", State::InviteSent, {}, Code::Protocol, "Received empty provisioning PDU.", {}},
        {"type_00", State::InviteSent, {0x00}, Code::Protocol, unsupported, {}},
        {"type_02", State::InviteSent, {0x02, 0, 0, 0, 0, 0}, Code::Protocol, unsupported, {}},
        {"type_04", State::PublicKeySent, withSize(0x04, 64), Code::Protocol, unsupported, {}},
        {"type_07", State::DataSent, withSize(0x07, 33), Code::Protocol, unsupported, {}},
        {"type_0a", State::InviteSent, {0x0A}, Code::Protocol, unsupported, {}},
        {"type_41_not_masked", State::InviteSent, samplePdu(0x41, {"CapabilitiesPDUValue"}), Code::Protocol,
         unsupported, {}},
        {"type_81_not_masked", State::InviteSent, samplePdu(0x81, {"CapabilitiesPDUValue"}), Code::Protocol,
         unsupported, {}},
        {"caps_late", State::PublicKeySent, samplePdu(0x01, {"CapabilitiesPDUValue"}), Code::Protocol,
         unexpectedCaps, {}},
        {"caps_10", State::InviteSent, withSize(0x01, 10), Code::Protocol,
         "Provisioning Capabilities length is invalid.", {}},
        {"caps_12", State::InviteSent, withSize(0x01, 12), Code::Protocol,
         "Provisioning Capabilities length is invalid.", {}},
        {"caps_no_p256", State::InviteSent, pduOf(0x01, std::vector<uint8_t>(11, 0)), Code::Capability,
         "Device does not support FIPS P-256 provisioning.", {}},
        {"key_early", State::InviteSent, samplePdu(0x03, {"DevicePublicKeyX", "DevicePublicKeyY"}), Code::Protocol,
         "Device Public Key arrived in an unexpected state.", {}},
        {"key_63", State::PublicKeySent, withSize(0x03, 63), Code::Protocol, "Device Public Key length is invalid.",
         {}},
        {"key_off_curve", State::PublicKeySent, offCurveKey(), Code::Crypto,
         "Device Public Key is not a valid P-256 point.", {{0x09, 0x02}}},
        {"key_reflected", State::PublicKeySent, samplePdu(0x03, {"ProvisionerPublicKeyX", "ProvisionerPublicKeyY"}),
         Code::Crypto, "Device Public Key equals the Provisioner's own.", {{0x09, 0x02}}},
        {"confirmation_early", State::PublicKeySent, withSize(0x05, 16), Code::Protocol,
         "Device Confirmation arrived in an unexpected state.", {}},
        {"confirmation_15", State::ConfirmationSent, withSize(0x05, 15), Code::Protocol,
         "Device Confirmation length is invalid.", {}},
        {"confirmation_reflected", State::ConfirmationSent, samplePdu(0x05, {"ConfirmationProvisioner"}),
         Code::ConfirmationMismatch, "Device Confirmation equals the Provisioner's own.", {{0x09, 0x04}}},
        {"random_early", State::ConfirmationSent, withSize(0x06, 16), Code::Protocol,
         "Device Random arrived in an unexpected state.", {}},
        {"random_17", State::RandomSent, withSize(0x06, 17), Code::Protocol, "Device Random length is invalid.", {}},
        {"random_mismatch", State::RandomSent, withSize(0x06, 16), Code::ConfirmationMismatch,
         "Device confirmation did not verify.", {{0x09, 0x04}}},
        {"complete_early", State::AwaitingAddress, {0x08}, Code::Protocol,
         "Provisioning Complete arrived in an unexpected state.", {}},
        {"late_duplicate_after_complete", State::Idle, samplePdu(0x06, {"RandomDevice"}), Code::Protocol,
         "Device Random arrived in an unexpected state.", {}},
        {"device_failed", State::RandomSent, {0x09, 0x03}, Code::DeviceFailure, "Device reported provisioning failure.",
         {}, 0x03},
        {"device_failed_bare_while_idle", State::Idle, {0x09}, Code::DeviceFailure,
         "Device reported provisioning failure.", {}, 0x01},
    };
}

// GoogleTest builds a new fixture for each row, so one row's session, device and clock do not
// carry over to the next.
struct SessionFailure : SessionTest, ::testing::WithParamInterface<FailureCase> {};

}  // namespace

TEST_P(SessionFailure, ends_the_run_with_one_failed_event) {
    const auto& c = GetParam();
    reach(c.state);
    // Counts are taken relative to this point, since the Idle rows already have the Complete event
    // of their first run.
    const auto finalsBefore = finals().size();
    const auto sentBefore = sentSoFar().size();

    deliver(c.pdu);

    const auto f = finals();
    ASSERT_EQ(f.size(), finalsBefore + 1);
    const auto& e = f.back();
    EXPECT_EQ(e.kind, Kind::Failed);
    EXPECT_EQ(e.failCode, c.code);
    EXPECT_EQ(e.message, c.text);
    EXPECT_EQ(e.deviceErrorCode, c.deviceError);
    // Address and key stay empty in a failure, also in the rows where an earlier run completed
    // with both.
    EXPECT_EQ(e.unicastAddress, 0);
    EXPECT_EQ(e.deviceKey, (std::array<uint8_t, 16>{}));
    const auto all = sentSoFar();
    // Both iterators must come from one copy, as two calls of sentSoFar() would give iterators
    // into different vectors. Skipping the first sentBefore entries leaves the replies.
    EXPECT_EQ(std::vector<Pdu>(all.begin() + static_cast<std::ptrdiff_t>(sentBefore), all.end()), c.replies);
    EXPECT_EQ(session->state(), State::Idle);

    // Nothing is left armed.
    clock.advance(61s);
    EXPECT_EQ(finals().size(), finalsBefore + 1);
}

// These become parts of test names, so a row's name must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SessionFailure, ::testing::ValuesIn(failureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, a_shared_secret_at_infinity_fails_as_crypto_and_sends_nothing) {
    // Set before reach(), because start() is what asks for the key pair.
    zeroPrivateKey = true;
    reach(State::PublicKeySent);
    const auto sentBefore = sentSoFar().size();
    // The device's key is a valid point, so the failure comes from multiplying it by 0. Unlike a
    // refused key, this sends no 09 02.
    deliver(samplePdu(0x03, {"DevicePublicKeyX", "DevicePublicKeyY"}));
    const auto f = finals();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].failCode, Code::Crypto);
    EXPECT_EQ(f[0].message, "Failed to compute the provisioning shared secret.");
    EXPECT_EQ(sentSoFar().size(), sentBefore);
    EXPECT_EQ(session->state(), State::Idle);
}

// Wherever a refusal answers with Provisioning Failed, a send that cannot go out
// has already reported itself: the run ends with that one event, not a second.
TEST_F(SessionTest, a_send_without_transmit_callback_reports_only_that) {
    // Searches from the back, because sent also holds the PDUs of earlier rounds and the latest
    // one is wanted.
    const auto lastSent = [this](uint8_t type) {
        const auto all = sentSoFar();
        const auto it = std::find_if(all.rbegin(), all.rend(), [type](const Pdu& p) { return p[0] == type; });
        return it == all.rend() ? Pdu{} : *it;
    };
    const struct {
        const char* name;
        State state;
        // A function rather than a value: the session's own key and confirmation for this round
        // are in sent once reach() has run.
        std::function<Pdu()> pdu;
    } cases[] = {
        {"own public key", State::PublicKeySent, [&] { return lastSent(0x03); }},
        {"key off the curve", State::PublicKeySent, [] { return withSize(0x03, 64); }},
        {"own confirmation", State::ConfirmationSent, [&] { return lastSent(0x05); }},
        {"random that does not verify", State::RandomSent, [] { return withSize(0x06, 16); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useDevice(sampleDevice());
        reach(c.state);
        const Pdu pdu = c.pdu();
        ASSERT_FALSE(pdu.empty());
        const auto finalsBefore = finals().size();
        // Removed after reach(), which needs it to bring the run this far. The refusal's own 09 02
        // or 09 04 is then the send that fails.
        session->setTxCallback({});
        deliver(pdu);
        const auto f = finals();
        ASSERT_EQ(f.size(), finalsBefore + 1);
        // The send failure takes the place of the reason for the refusal, such as Crypto for a bad
        // key.
        EXPECT_EQ(f.back().failCode, Code::BearerTxMissing);
        EXPECT_EQ(f.back().message, "Provisioning bearer TX callback is not set.");
        EXPECT_EQ(session->state(), State::Idle);
        installTx();
    }
}

TEST_F(SessionTest, each_step_has_its_own_sixty_seconds) {
    // A device that takes 59 s over every answer still completes.
    muted = true;
    // With the simulated device muted, the test decides when each answer arrives.
    ASSERT_TRUE(session->start(startData));
    pump();
    const Pdu answers[] = {
        samplePdu(0x01, {"CapabilitiesPDUValue"}),
        samplePdu(0x03, {"DevicePublicKeyX", "DevicePublicKeyY"}),
        samplePdu(0x05, {"ConfirmationDevice"}),
        samplePdu(0x06, {"RandomDevice"}),
    };
    // Six waits of 59 s, four of them in this loop, make 354 s in total. A single 60 s limit for
    // the whole run would end it during the second wait.
    for (const Pdu& answer : answers) {
        clock.advance(59s);
        ASSERT_TRUE(finals().empty());
        deliver(answer);
    }
    clock.advance(59s);
    ASSERT_EQ(session->state(), State::AwaitingAddress);
    // Sending the data starts a new 60 s; the wait for the address had its own.
    session->provideUnicastAddress(kSampleUnicast);
    clock.advance(59s);
    ASSERT_TRUE(finals().empty());
    deliver({0x08});
    ASSERT_EQ(finals().size(), 1u);
    EXPECT_EQ(finals()[0].kind, Kind::Complete);
    EXPECT_EQ(finals()[0].deviceKey, arr<16>("DeviceKey"));
}

TEST_F(SessionTest, sixty_seconds_of_silence_in_any_waiting_state_time_out) {
    // AwaitingAddress is in the list, so waiting for the user is limited just like waiting for the
    // device.
    for (State s : {State::InviteSent, State::PublicKeySent, State::ConfirmationSent, State::RandomSent,
                    State::AwaitingAddress, State::DataSent}) {
        SCOPED_TRACE(static_cast<int>(s));
        useDevice(sampleDevice());
        // Each round expects exactly one ending, so the events of the round before must go.
        events.clear();
        reach(s);
        clock.advance(59999ms);
        EXPECT_TRUE(finals().empty());
        clock.advance(1ms);
        const auto f = finals();
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].failCode, Code::Timeout);
        EXPECT_EQ(f[0].message, "Provisioning timed out.");
        EXPECT_EQ(session->state(), State::Idle);
    }
}

TEST_F(SessionTest, stop_ends_a_run_silently) {
    reach(State::ConfirmationSent);
    const auto eventsBefore = eventsSoFar().size();
    const auto sentBefore = sentSoFar().size();
    session->stop();
    EXPECT_EQ(session->state(), State::Idle);
    // Long enough for a time-out left armed by the stopped run to show up.
    clock.advance(120s);
    EXPECT_EQ(eventsSoFar().size(), eventsBefore);
    EXPECT_EQ(sentSoFar().size(), sentBefore);

    // The next run starts clean and completes.
    useDevice(sampleDevice());
    reach(State::Idle);
    ASSERT_EQ(finals().size(), 1u);
    // A match with the sample's key shows that nothing of the stopped run was mixed into this one.
    EXPECT_EQ(finals()[0].deviceKey, arr<16>("DeviceKey"));
}

TEST_F(SessionTest, a_session_destroyed_with_a_time_out_armed_is_never_called_back) {
    reach(State::PublicKeySent);
    const auto eventsBefore = eventsSoFar().size();
    // TearDown resets the pointer again, which does nothing on an empty unique_ptr.
    session.reset();
    clock.advance(120s);
    // The event list belongs to the test and outlives the session, so a late event could still be
    // recorded and counted here.
    EXPECT_EQ(eventsSoFar().size(), eventsBefore);
}

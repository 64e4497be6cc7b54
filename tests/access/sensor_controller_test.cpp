/*
 * Runs a SensorController inside a harness that records sent messages, feeds in status messages
 * and moves time, and checks three outputs: the octets on the wire, the events given to the UI
 * callback and the trace lines. A typical test makes a request, calls settle so that the Start
 * event arrives, then delivers a status or lets time run out and reads the second event. The item
 * and descriptor helpers build the status payloads. A request made while another is still open
 * waits behind it, so tests that want a clean start between requests call reset.
 */
#include "access/SensorController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "support/ControllerHarness.h"
#include "support/QtLogLines.h"

using namespace std::chrono_literals;
using testsupport::ControllerHarness;
using Bytes = std::vector<uint8_t>;
using Ev = SensorUiEvent;

namespace {

// A unicast address that differs from the local 0x0001, so an event or trace line that mixes up
// source and destination shows.
constexpr uint16_t kNode = 0x0100;
constexpr uint32_t kDescriptorStatus = 0x51;
constexpr uint32_t kSensorStatus = 0x52;
constexpr uint32_t kSettingStatus = 0x5B;

// One Sensor Status item in the short form: 11-bit property id, 1 to 16 bytes.
Bytes item(uint16_t propertyId, const Bytes& value) {
    // Bit 0 stays 0 to mark the short form, bits 1 to 4 hold the length minus one and the id
    // starts at bit 5. For 0x0042 with two octets this is 0x0840 | 0x02 = 0x0842, sent as 42 08.
    // An empty value would wrap the subtraction and overwrite the id bits.
    const uint16_t header = static_cast<uint16_t>((propertyId << 5) | ((value.size() - 1) << 1));
    Bytes out{static_cast<uint8_t>(header & 0xFF), static_cast<uint8_t>(header >> 8)};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes descriptor(uint16_t propertyId) {
    // Eight octets make one descriptor: the id in little-endian order, then zeros for the fields
    // these tests do not look at.
    return {static_cast<uint8_t>(propertyId & 0xFF), static_cast<uint8_t>(propertyId >> 8), 0, 0, 0, 0, 0, 0};
}

// The harness is a base class, so the stores and queues the controller refers to are built before
// it and destroyed after it.
struct SensorControllerTest : ::testing::Test, ControllerHarness {
    QtLogLines log;
    SensorController controller{db, dispatcher, timers};
    std::vector<SensorUiEvent> events;

    void SetUp() override {
        // The callback writes into this fixture's events list, so the fixture has to outlive any
        // call of it.
        controller.setUiCallback([this](const SensorUiEvent& e) { events.push_back(e); }, worker.poster());
    }
    // The events list is declared after the controller and is destroyed first, so the controller
    // is reset here, while the list still exists.
    void TearDown() override { controller.reset(); }

    void settle() { worker.runAll(); }
    // Moves time on by 4 s in steps of 1 s, enough for an open request to be reported as failed.
    void timeOut() {
        for (int i = 0; i < 4; ++i) advance(1000ms);
    }
};

TEST_F(SensorControllerTest, each_operation_puts_its_message_on_the_wire) {
    using C = SensorController;
    struct Case {
        const char* name;
        std::function<void(C&)> call;
        Bytes wire;
    };
    // Opcodes of two octets go out high octet first, while property ids are little-endian: 0x0042
    // becomes 42 00. The voltage and current calls are property requests with the fixed ids 0x005D
    // and 0x005C.
    const std::vector<Case> cases = {
        {"descriptor", [](C& c) { c.descriptorGet(kNode, 1); }, {0x82, 0x30}},
        {"output voltage", [](C& c) { c.presentOutputVoltageGet(kNode, 1); }, {0x82, 0x31, 0x5D, 0x00}},
        {"output current", [](C& c) { c.presentOutputCurrentGet(kNode, 1); }, {0x82, 0x31, 0x5C, 0x00}},
        {"property", [](C& c) { c.propertyGet(kNode, 1, 0x0042); }, {0x82, 0x31, 0x42, 0x00}},
        {"setting get", [](C& c) { c.settingGet(kNode, 1, 0x0042, 0x0057); }, {0x82, 0x36, 0x42, 0x00, 0x57, 0x00}},
        {"setting set", [](C& c) { c.settingSet(kNode, 1, 0x0042, 0x0057, {0x01, 0x02}); },
         {0x59, 0x42, 0x00, 0x57, 0x00, 0x01, 0x02}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        cases[i].call(controller);
        // The sender keeps its messages across a reset, so message i belongs to case i.
        ASSERT_EQ(sender.sentCount(), i + 1);
        EXPECT_EQ(wire(i), cases[i].wire);
        EXPECT_EQ(sender.sentAt(i).appKeyIndex, 1);
        EXPECT_EQ(sender.sentAt(i).netKeyIndex, 0);
        // No status ever answers these requests; without the reset the next one would wait in the
        // queue and nothing more would be sent.
        controller.reset();
    }
}

// The worker is not run here, which is why no event START line is expected. A set is traced with
// its parameter octets in place of the plain send line, and a client is created after each reset
// because the reset drops the old one.
TEST_F(SensorControllerTest, requests_and_sends_are_traced) {
    controller.propertyGet(kNode, 1, 0x0042);
    controller.reset();
    controller.settingSet(kNode, 0, 0x0042, 0x0057, {0xAB});
    controller.reset();
    controller.descriptorGet(kNode, 0);
    const QStringList expected = {
        "[SENSOR_CTRL] request op=PropertyGet dst=0x0100 appKey=0x0001 prop=0x0042",
        "[SENSOR_CTRL] ensureClient: created client local=0x0001",
        "[SENSOR_CTRL] send op=PropertyGet dst=0x0100 appKey=0x0001 prop=0x0042",
        "[SENSOR_CTRL] request op=SettingSet dst=0x0100 appKey=0x0000 sensorProp=0x0042 settingProp=0x0057",
        "[SENSOR_CTRL] ensureClient: created client local=0x0001",
        "[SENSOR_SET_TX] opcode=0x59 dst=0x0100 appKey=0x0000 params=[42 00 57 00 AB]",
        "[SENSOR_CTRL] request op=DescriptorGet dst=0x0100 appKey=0x0000",
        "[SENSOR_CTRL] ensureClient: created client local=0x0001",
        "[SENSOR_CTRL] send op=DescriptorGet dst=0x0100 appKey=0x0000",
    };
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(SensorControllerTest, sensor_status_gives_the_value_of_the_asked_property) {
    controller.propertyGet(kNode, 0, 0x0042);
    settle();
    // Drops the request, send and START lines so that the exact list below begins with the status.
    log.clear();
    deliver(kNode, kSensorStatus, concat(item(0x004D, {0x07}), item(0x0042, {0x34, 0x12})));

    ASSERT_EQ(events.size(), 2u);
    // Event 0 is the Start. A Done event carries the addresses of the status, so its destination
    // is the local node, whereas START and FAIL name the remote one.
    const Ev& done = events[1];
    EXPECT_EQ(done.phase, Ev::Done);
    EXPECT_EQ(done.src, kNode);
    EXPECT_EQ(done.dst, kLocal);
    EXPECT_TRUE(done.hasValue);
    EXPECT_EQ(done.raw, (Bytes{0x34, 0x12}));
    EXPECT_TRUE(done.hasScalar);
    // The octets 34 12 are read as little-endian: 0x1234, or 4660 in the trace.
    EXPECT_EQ(done.scalar, 0x1234u);
    const QStringList expected = {
        "[SENSOR_CTRL] status src=0x0100 dst=0x0001 items=2 expectedProp=0x0042",
        "[SENSOR_CTRL] item prop=0x004d len=1 raw=[07]",
        "[SENSOR_CTRL] item prop=0x0042 len=2 raw=[34 12]",
        "[SENSOR_CTRL] matched prop=0x0042 scalar=4660",
        "[SENSOR_CTRL] event DONE op=PropertyGet dst=0x0001 prop=0x0042 hasValue=1 hasScalar=1",
    };
    EXPECT_EQ(log.lines(), expected);
}

// Covers two answers that still end in Done: five octets are too many for a scalar and are passed
// on as raw only, and a status without the asked property gives an event with no value.
TEST_F(SensorControllerTest, long_or_missing_values_give_no_scalar) {
    controller.propertyGet(kNode, 0, 0x0042);
    settle();
    deliver(kNode, kSensorStatus, item(0x0042, {1, 2, 3, 4, 5}));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[1].hasValue);
    EXPECT_FALSE(events[1].hasScalar);
    EXPECT_EQ(events[1].raw.size(), 5u);
    EXPECT_TRUE(log.contains("[SENSOR_CTRL] matched prop=0x0042 raw-only=[01 02 03 04 05]"));

    // Starts the count again, so that index 1 is the Done event of the second request.
    events.clear();
    controller.presentOutputCurrentGet(kNode, 0);
    settle();
    deliver(kNode, kSensorStatus, item(0x004D, {0x01}));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].phase, Ev::Done);
    EXPECT_FALSE(events[1].hasValue);
    EXPECT_TRUE(log.contains("[SENSOR_CTRL] no matching property in status for expected prop=0x005c"));
}

TEST_F(SensorControllerTest, request_behind_a_descriptor_request_is_queued_and_follows_it) {
    controller.descriptorGet(kNode, 0);
    controller.propertyGet(kNode, 0, 0x0042);
    settle();
    ASSERT_EQ(sender.sentCount(), 1u);
    // Only the descriptor request has started; the queued one gets no Start event until its turn
    // comes.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].op, Ev::DescriptorGet);
    EXPECT_TRUE(log.contains("[SENSOR_CTRL] queue op=PropertyGet dst=0x0100 prop=0x0042"));

    deliver(kNode, kDescriptorStatus, concat(descriptor(0x004D), descriptor(0x0042)));
    ASSERT_EQ(sender.sentCount(), 2u);
    EXPECT_EQ(wire(1), (Bytes{0x82, 0x31, 0x42, 0x00}));
    EXPECT_EQ(events[1].phase, Ev::Done);
    EXPECT_EQ(events[1].descriptors, (std::vector<uint16_t>{0x004D, 0x0042}));
    // The id lists are printed with a capital 0X, unlike the other numbers, and the text has to
    // match exactly.
    EXPECT_TRUE(log.contains("[SENSOR_CTRL] descriptor src=0x0100 dst=0x0001 count=2 props=[0X004D 0X0042]"));
    EXPECT_TRUE(log.contains("[SENSOR_CTRL] event DONE op=DescriptorGet dst=0x0001 descriptors=[0X004D 0X0042]"));
    // The Done event of the first request comes before the Start of the one behind it.
    EXPECT_EQ(events[2].op, Ev::PropertyGet);
    EXPECT_EQ(events[2].phase, Ev::Start);
}

TEST_F(SensorControllerTest, setting_status_fills_access_and_value) {
    controller.settingGet(kNode, 0, 0x0042, 0x0057);
    settle();
    // Two ids, the access octet 0x02, then the value: 10 27 is 0x2710, or 10000. The len=2 in the
    // trace counts the value octets only.
    deliver(kNode, kSettingStatus, {0x42, 0x00, 0x57, 0x00, 0x02, 0x10, 0x27});
    ASSERT_EQ(events.size(), 2u);
    const Ev& done = events[1];
    EXPECT_EQ(done.sensorPropertyId, 0x0042);
    // For setting operations propertyId holds the setting's id and the sensor's id has a field of
    // its own.
    EXPECT_EQ(done.propertyId, 0x0057);
    EXPECT_EQ(done.access, 2);
    EXPECT_TRUE(done.hasValue);
    EXPECT_TRUE(done.hasScalar);
    EXPECT_EQ(done.scalar, 10000u);
    EXPECT_TRUE(log.contains(
        "[SENSOR_CTRL] setting src=0x0100 dst=0x0001 sensorProp=0x0042 settingProp=0x0057 access=Write len=2"));
}

TEST_F(SensorControllerTest, unanswered_request_fails_as_timeout) {
    controller.presentOutputVoltageGet(kNode, 0);
    settle();
    timeOut();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].phase, Ev::Fail);
    EXPECT_EQ(events[1].status, kModelStatusTimeout);
    EXPECT_TRUE(log.contains("[SENSOR_CTRL] event START op=PresentOutputVoltageGet dst=0x0100 prop=0x005d"));
    EXPECT_TRUE(log.contains("[SENSOR_CTRL] event FAIL op=PresentOutputVoltageGet dst=0x0100 prop=0x005d timeout"));
}

TEST_F(SensorControllerTest, refusals_carry_their_status_codes) {
    ProjectDatabase noNode{ProjectStoreDescriptor{}, "/nonexistent/no-node.json"};
    AppKeyRecord key;
    // With a key present, a missing AppKey cannot be the cause of the refusal, which leaves the
    // missing local node.
    noNode.addAppKey(key);
    SensorController orphan{noNode, dispatcher, timers};
    orphan.setUiCallback([this](const Ev& e) { events.push_back(e); }, worker.poster());

    struct Case {
        const char* name;
        std::function<void()> call;
        int32_t status;
        const char* line;
    };
    // For setting operations the prop in the fail line is the setting's id, even when the sensor's
    // id is the one that is 0.
    const std::vector<Case> cases = {
        {"setting property 0", [&] { controller.settingSet(kNode, 0, 0x0042, 0, {0x01}); }, kModelStatusNotAllowed,
         "[SENSOR_CTRL] fail op=SettingSet dst=0x0100 appKey=0x0000 prop=0x0000 status=5"},
        {"sensor property 0", [&] { controller.settingGet(kNode, 0, 0, 0x0057); }, kModelStatusNotAllowed,
         "[SENSOR_CTRL] fail op=SettingGet dst=0x0100 appKey=0x0000 prop=0x0057 status=5"},
        {"group", [&] { controller.descriptorGet(0xC000, 0); }, kModelStatusNotAllowed,
         "[SENSOR_CTRL] fail op=DescriptorGet dst=0xc000 appKey=0x0000 prop=0x0000 status=5"},
        {"unknown AppKey", [&] { controller.propertyGet(kNode, 9, 0x0042); }, kModelStatusNoAppKey,
         "[SENSOR_CTRL] fail op=PropertyGet dst=0x0100 appKey=0x0009 prop=0x0042 status=1"},
        {"no local node", [&] { orphan.propertyGet(kNode, 0, 0x0042); }, kModelStatusNoClient,
         "[SENSOR_CTRL] ensureClient: local primary address is 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        log.clear();
        c.call();
        // There is no settle before this check: a refusal reaches the callback during the call
        // itself.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].phase, Ev::Fail);
        EXPECT_EQ(events[0].status, c.status);
        EXPECT_TRUE(log.contains(c.line)) << log.lines().join('\n').toStdString();
    }
    EXPECT_EQ(sender.sentCount(), 0u);
}

// The key is checked again when a queued request gets its turn. Key 5 has to exist at the call, or
// the request would be refused there and never queued; it is removed before the descriptor status
// arrives, so the request fails then and the voltage request must still go out as message 1.
TEST_F(SensorControllerTest, queue_goes_on_past_an_entry_that_fails_at_once) {
    addAppKey(5, 0);
    controller.descriptorGet(kNode, 0);
    controller.propertyGet(kNode, 5, 0x0042);
    controller.presentOutputVoltageGet(kNode, 0);
    settle();
    db.removeAppKey(5);
    deliver(kNode, kDescriptorStatus, descriptor(0x0042));
    ASSERT_EQ(sender.sentCount(), 2u);
    EXPECT_EQ(wire(1), (Bytes{0x82, 0x31, 0x5D, 0x00}));
    EXPECT_TRUE(log.contains("[SENSOR_CTRL] fail op=PropertyGet dst=0x0100 appKey=0x0005 prop=0x0042 status=1"));
}

TEST_F(SensorControllerTest, status_after_reset_is_not_reported) {
    controller.propertyGet(kNode, 0, 0x0042);
    settle();
    // Dispatches without running the worker, so work posted for this status can still be pending
    // when the reset comes. The length 3 is two header octets and one value octet.
    dispatcher.dispatch(kNode, kLocal, kSensorStatus, 0, item(0x0042, {1}).data(), 3, AccessRxSecurity{1, 0});
    controller.reset();
    events.clear();
    log.clear();
    // Lets any leftover work run; it must produce neither an event nor a trace line.
    settle();
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(log.lines().isEmpty());
}

}  // namespace

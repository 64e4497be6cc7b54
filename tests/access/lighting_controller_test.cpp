/*
 * Drives a LightingController against a fake sender, a manual clock and a worker queue that runs
 * only on request, then compares the messages sent and the UI events posted. A test makes
 * requests, runs the worker, and plays the node by delivering a status or letting the time-outs
 * pass. The controller keeps one request in flight and queues the rest, across elements as well,
 * so most tests check what leaves the queue, when, and in which order the ends are reported. Light
 * LC requests stand apart: they occupy the same client, but are refused rather than queued when it
 * is busy.
 */
#include "access/LightingController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "support/ControllerHarness.h"

using namespace std::chrono_literals;
using testsupport::ControllerHarness;
using Bytes = std::vector<uint8_t>;
using Ev = LightingUiEvent;

namespace {

constexpr uint16_t kNodeA = 0x0100;
constexpr uint16_t kNodeB = 0x0200;
constexpr uint32_t kLightnessStatus = 0x824E;
constexpr uint32_t kCtlStatus = 0x8260;
constexpr uint32_t kHslStatus = 0x8278;
// A one-octet opcode, unlike the two-octet status opcodes above; the dispatcher takes both as
// plain numbers.
constexpr uint32_t kLcPropertyStatus = 0x64;

// The harness is a base class, so its database, dispatcher and timers exist before the controller
// that is built from them and are destroyed after it.
struct LightingControllerTest : ::testing::Test, ControllerHarness {
    LightingController controller{db, dispatcher, timers};
    std::vector<LightingUiEvent> events;

    void SetUp() override {
        // Events are posted to the worker, so after making a request a test calls settle() before
        // it looks at them. After deliver() or timeOut() the tests look at once.
        controller.setUiCallback([this](const LightingUiEvent& e) { events.push_back(e); }, worker.poster());
    }
    // The reset comes while the event list is still there, because the callback writes into it.
    void TearDown() override { controller.reset(); }

    void settle() { worker.runAll(); }
    // Ends a request that gets no answer: the first three steps each cause a re-send, and the
    // fourth gives up. The steps are separate because each retry timer is armed only when the one
    // before it has fired.
    void timeOut() {
        for (int i = 0; i < 4; ++i) advance(1000ms);
    }
    // Copies the matching events in the order they arrived, so index 0 is the earliest of that
    // phase.
    std::vector<Ev> ofPhase(uint8_t phase) const {
        std::vector<Ev> out;
        for (const Ev& e : events) {
            if (e.phase == phase) out.push_back(e);
        }
        return out;
    }
};

// Each expected wire is the opcode followed by the parameters, with 16-bit values low octet first:
// 0x1234 becomes 34 12, and a delta of -2 becomes FE FF. The four Sets that end in a TID take 00,
// 01, 02 and 03 in table order, so moving or inserting a case changes the expected octets of the
// ones after it.
TEST_F(LightingControllerTest, each_operation_puts_its_message_on_the_wire) {
    using C = LightingController;
    struct Case {
        const char* name;
        std::function<void(C&)> call;
        Bytes wire;
    };
    // The TIDs count across the Sets that carry one.
    const std::vector<Case> cases = {
        {"Lightness Get", [](C& c) { c.lightnessGet(kNodeA, 1); }, {0x82, 0x4B}},
        {"Lightness Set", [](C& c) { c.lightnessSet(kNodeA, 1, 0x1234); }, {0x82, 0x4C, 0x34, 0x12, 0x00}},
        {"Lightness Range Get", [](C& c) { c.lightnessRangeGet(kNodeA, 1); }, {0x82, 0x57}},
        {"Lightness Range Set", [](C& c) { c.lightnessRangeSet(kNodeA, 1, 0x0100, 0xFF00); },
         {0x82, 0x5B, 0x00, 0x01, 0x00, 0xFF}},
        {"CTL Temperature Get", [](C& c) { c.ctlTemperatureGet(kNodeA, 1); }, {0x82, 0x61}},
        {"CTL Temperature Set", [](C& c) { c.ctlTemperatureSet(kNodeA, 1, 0x0320, -2); },
         {0x82, 0x64, 0x20, 0x03, 0xFE, 0xFF, 0x01}},
        {"CTL Temperature Range Get", [](C& c) { c.ctlTemperatureRangeGet(kNodeA, 1); }, {0x82, 0x62}},
        {"CTL Temperature Range Set", [](C& c) { c.ctlTemperatureRangeSet(kNodeA, 1, 800, 20000); },
         {0x82, 0x6B, 0x20, 0x03, 0x20, 0x4E}},
        {"CTL Get", [](C& c) { c.ctlGet(kNodeA, 1); }, {0x82, 0x5D}},
        {"CTL Set", [](C& c) { c.ctlSet(kNodeA, 1, 0x1111, 0x0320, 5); },
         {0x82, 0x5E, 0x11, 0x11, 0x20, 0x03, 0x05, 0x00, 0x02}},
        {"HSL Get", [](C& c) { c.hslGet(kNodeA, 1); }, {0x82, 0x6D}},
        {"HSL Set", [](C& c) { c.hslSet(kNodeA, 1, 1, 2, 3); },
         {0x82, 0x76, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x03}},
        {"LC Property Get", [](C& c) { c.lcPropertyGet(kNodeA, 1, 0x0036); }, {0x82, 0x9D, 0x36, 0x00}},
        {"LC Property Set", [](C& c) { c.lcPropertySet(kNodeA, 1, 0x003C, {0x10, 0x27}); },
         {0x62, 0x3C, 0x00, 0x10, 0x27}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        cases[i].call(controller);
        // Exactly one message per case keeps the case index equal to the index in the sender's
        // list, which the lines below rely on. ASSERT stops the test here, since a missing message
        // would make sentAt(i) read past the end.
        ASSERT_EQ(sender.sentCount(), i + 1);
        EXPECT_EQ(wire(i), cases[i].wire);
        const AccessTxContext tx = sender.sentAt(i);
        EXPECT_EQ(tx.src, kLocal);
        EXPECT_EQ(tx.dst, kNodeA);
        EXPECT_EQ(tx.appKeyIndex, 1);
        EXPECT_EQ(tx.netKeyIndex, 0);
        // Without an answer the request would stay in flight and the next case would only be
        // queued. The reset frees the controller but leaves the TID count running.
        controller.reset();
    }
    settle();
    EXPECT_TRUE(events.empty());  // reset emits nothing, and the Started tasks died with their client
}

TEST_F(LightingControllerTest, done_carries_the_answering_element_and_the_local_address) {
    controller.lightnessGet(kNodeA, 0);
    settle();
    // Read low octet first: 34 12 is the present lightness 0x1234, 00 20 the target 0x2000, and 05
    // the remaining time.
    deliver(kNodeA, kLightnessStatus, {0x34, 0x12, 0x00, 0x20, 0x05});
    // The first event is the Start posted when the request went out; the second is its Done.
    ASSERT_EQ(events.size(), 2u);
    const Ev& done = events[1];
    EXPECT_EQ(done.op, Ev::LightnessGet);
    EXPECT_EQ(done.phase, Ev::Done);
    // A Done has the direction of the answer, from the node to the local address. A Fail has no
    // answer to describe, and its dst is the element the request was meant for.
    EXPECT_EQ(done.src, kNodeA);
    EXPECT_EQ(done.dst, kLocal);
    EXPECT_TRUE(done.hasPresentLightness);
    EXPECT_EQ(done.presentLightness, 0x1234);
    EXPECT_TRUE(done.hasTarget);
    EXPECT_EQ(done.targetLightness, 0x2000);
    EXPECT_TRUE(done.hasRemainingTime);
    EXPECT_EQ(done.remainingTime, 0x05);
}

// Each case makes a request, lets its Start arrive, answers with raw octets and checks the Done.
// The Done also frees the controller, so the next case starts with nothing in flight.
TEST_F(LightingControllerTest, statuses_fill_their_fields) {
    struct Case {
        const char* name;
        std::function<void()> call;
        uint32_t opcode;
        Bytes params;
        std::function<void(const Ev&)> check;
    };
    const std::vector<Case> cases = {
        {"range", [&] { controller.lightnessRangeSet(kNodeA, 0, 10, 20); }, 0x8258, {0x01, 0x0A, 0x00, 0x1E, 0x00},
         [](const Ev& e) {
             EXPECT_TRUE(e.hasRange);
             EXPECT_EQ(e.rangeMin, 10);
             // The request asked for 10 to 20 and the answer says 10 to 30 (0x1E), so this proves
             // that the range is taken from the status and not from the request.
             EXPECT_EQ(e.rangeMax, 30);
             EXPECT_TRUE(e.hasRangeStatus);
             EXPECT_EQ(e.rangeStatus, 1);
         }},
        {"CTL temperature", [&] { controller.ctlTemperatureGet(kNodeA, 0); }, 0x8266,
         {0x20, 0x03, 0xFF, 0xFF, 0x40, 0x06, 0x02, 0x00, 0x0A},
         [](const Ev& e) {
             EXPECT_TRUE(e.hasPresentTemperature);
             EXPECT_EQ(e.presentTemperature, 800);
             EXPECT_TRUE(e.hasPresentDeltaUv);
             // FF FF has to be read as a signed value, which gives -1 and not 65535.
             EXPECT_EQ(e.presentDeltaUv, -1);
             EXPECT_TRUE(e.hasTarget);
             EXPECT_EQ(e.targetTemperature, 1600);
             EXPECT_EQ(e.targetDeltaUv, 2);
             EXPECT_EQ(e.remainingTime, 0x0A);
         }},
        {"CTL", [&] { controller.ctlSet(kNodeA, 0, 0x1111, 800, 0); }, kCtlStatus, {0x11, 0x11, 0x20, 0x03, 0x03, 0x00},
         [](const Ev& e) {
             EXPECT_EQ(e.lightness, 0x1111);
             EXPECT_EQ(e.temperature, 800);
             EXPECT_EQ(e.presentLightness, 0x1111);
             EXPECT_EQ(e.presentTemperature, 800);
             // A six-octet CTL Status is read as lightness, temperature and delta UV, so the
             // trailing 03 00 is a present delta UV of 3 although the request set 0. There is no
             // target in this form.
             EXPECT_TRUE(e.hasPresentDeltaUv);
             EXPECT_EQ(e.presentDeltaUv, 3);
             EXPECT_FALSE(e.hasTarget);
         }},
        {"CTL standard form", [&] { controller.ctlGet(kNodeA, 0); }, kCtlStatus,
         {0x11, 0x11, 0x20, 0x03, 0x22, 0x22, 0x40, 0x06, 0x05},
         [](const Ev& e) {
             EXPECT_EQ(e.presentLightness, 0x1111);
             EXPECT_EQ(e.presentTemperature, 800);
             // With nine octets the same opcode is read differently: after lightness and
             // temperature come target lightness 0x2222, target temperature 0x0640 (1600) and
             // remaining time 5. The octets that meant delta UV in the six-octet form now belong
             // to the target, so the delta must stay 0 and unmarked.
             EXPECT_FALSE(e.hasPresentDeltaUv);
             EXPECT_EQ(e.presentDeltaUv, 0);
             EXPECT_TRUE(e.hasTarget);
             EXPECT_EQ(e.targetLightness, 0x2222);
             EXPECT_EQ(e.targetTemperature, 1600);
             EXPECT_EQ(e.remainingTime, 0x05);
         }},
        {"HSL", [&] { controller.hslGet(kNodeA, 0); }, kHslStatus, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00},
         [](const Ev& e) {
             EXPECT_TRUE(e.hasPresentLightness && e.hasPresentHue && e.hasPresentSaturation);
             EXPECT_EQ(e.presentLightness, 1);
             EXPECT_EQ(e.presentHue, 2);
             EXPECT_EQ(e.presentSaturation, 3);
             EXPECT_FALSE(e.hasRemainingTime);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Dropping the events of the case before keeps Start at index 0 and Done at index 1.
        events.clear();
        c.call();
        settle();
        deliver(kNodeA, c.opcode, c.params);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].phase, Ev::Done);
        c.check(events[1]);
    }
}

TEST_F(LightingControllerTest, request_to_another_element_waits_for_the_one_in_flight) {
    controller.ctlGet(kNodeA, 0);
    controller.lightnessSet(kNodeB, 0, 500);
    settle();
    ASSERT_EQ(sender.sentCount(), 1u);
    EXPECT_EQ(events.size(), 1u);  // the queued one reports nothing yet

    // The shortest CTL Status used here, with lightness 0 and temperature 0x0320 alone. It ends
    // the CTL Get, and that end releases the waiting Set.
    deliver(kNodeA, kCtlStatus, {0x00, 0x00, 0x20, 0x03});
    ASSERT_EQ(sender.sentCount(), 2u);
    EXPECT_EQ(sender.sentAt(1).dst, kNodeB);
    // 500 is 0x01F4, sent as F4 01. The TID is 00 because the CTL Get before it carries none.
    EXPECT_EQ(wire(1), (Bytes{0x82, 0x4C, 0xF4, 0x01, 0x00}));
}

// The answer that comes after its request failed ends neither the request now
// in flight (same element, another status) nor one to another element.
TEST_F(LightingControllerTest, answer_after_the_failure_ends_no_request_in_flight) {
    controller.lightnessSet(kNodeA, 0, 500);
    settle();
    timeOut();
    ASSERT_EQ(ofPhase(Ev::Fail).size(), 1u);
    controller.ctlGet(kNodeA, 0);
    controller.hslGet(kNodeB, 0);  // waits behind the CTL Get
    settle();
    // Both counts are taken after the CTL Get has started, so any change below can only come from
    // the late answer.
    const size_t seen = events.size();
    const size_t sent = sender.sentCount();

    // The delivery must return true: the status did reach a handler, and was set aside because
    // nothing pending expects it. A false would mean that the test had proved nothing.
    ASSERT_TRUE(deliver(kNodeA, kLightnessStatus, {0xF4, 0x01}));
    EXPECT_EQ(events.size(), seen) << "no Done or Fail for a request that is not pending";
    EXPECT_EQ(sender.sentCount(), sent) << "the queue went on";

    deliver(kNodeA, kCtlStatus, {0x00, 0x10, 0x20, 0x03});
    const std::vector<Ev> done = ofPhase(Ev::Done);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].op, Ev::CtlGet);
    EXPECT_EQ(done[0].presentLightness, 0x1000);
    // The last message is the HSL Get, let go by the matching CTL answer and not by the late
    // Lightness one.
    EXPECT_EQ(sender.sentAt(sender.sentCount() - 1).dst, kNodeB);
}

TEST_F(LightingControllerTest, each_completion_lets_exactly_one_queued_request_go) {
    controller.lightnessGet(kNodeA, 0);
    controller.ctlGet(kNodeA, 0);
    controller.hslGet(kNodeA, 0);
    controller.lightnessRangeGet(kNodeA, 0);
    settle();
    ASSERT_EQ(sender.sentCount(), 1u);

    // The fourth time-out fails the Lightness Get and sends the CTL Get within the same step. Only
    // one entry may leave the queue, so the HSL Get and the Range Get still wait.
    timeOut();
    ASSERT_EQ(sender.sentCount(), 5u);  // four tries of the first, then the CTL Get
    EXPECT_EQ(wire(4), (Bytes{0x82, 0x5D}));
    const auto fails = ofPhase(Ev::Fail);
    ASSERT_EQ(fails.size(), 1u);
    EXPECT_EQ(fails[0].op, Ev::LightnessGet);
    EXPECT_EQ(fails[0].status, kModelStatusTimeout);

    deliver(kNodeA, kCtlStatus, {0x00, 0x00, 0x20, 0x03});
    // One answer, one more message: the Range Get stays queued behind the HSL Get.
    ASSERT_EQ(sender.sentCount(), 6u);
    EXPECT_EQ(wire(5), (Bytes{0x82, 0x6D}));
}

TEST_F(LightingControllerTest, refusals_carry_their_status_and_the_request_values) {
    // A database with an AppKey but no node. A controller on it has no local element to send from,
    // and its refusal is NoClient.
    ProjectDatabase noNode{ProjectStoreDescriptor{}, "/nonexistent/no-node.json"};
    AppKeyRecord key;
    noNode.addAppKey(key);
    LightingController orphan{noNode, dispatcher, timers};
    orphan.setUiCallback([this](const Ev& e) { events.push_back(e); }, worker.poster());

    // Three refusals with different causes: AppKey 9 is not in the database, 0xC000 is a group
    // address where a single element is required, and the orphan has no node.
    controller.ctlSet(kNodeA, 9, 0x1111, 0x0320, -5);
    controller.lightnessRangeSet(0xC000, 0, 1, 2);
    orphan.hslSet(kNodeA, 0, 7, 8, 9);
    settle();
    EXPECT_EQ(sender.sentCount(), 0u);
    ASSERT_EQ(events.size(), 3u);

    EXPECT_EQ(events[0].op, Ev::CtlSet);
    EXPECT_EQ(events[0].phase, Ev::Fail);
    EXPECT_EQ(events[0].status, kModelStatusNoAppKey);
    EXPECT_EQ(events[0].lightness, 0x1111);
    EXPECT_EQ(events[0].temperature, 0x0320);
    EXPECT_EQ(events[0].deltaUv, -5);
    EXPECT_EQ(events[0].tid, 0);

    EXPECT_EQ(events[1].status, kModelStatusNotAllowed);
    // A refused Range Set does not carry its values: the request had a minimum of 1, yet the event
    // shows 0 and no range. The CTL and HSL refusals around it do carry theirs.
    EXPECT_FALSE(events[1].hasRange);
    EXPECT_EQ(events[1].rangeMin, 0);

    EXPECT_EQ(events[2].status, kModelStatusNoClient);
    EXPECT_EQ(events[2].hue, 8);
    EXPECT_EQ(events[2].saturation, 9);
}

TEST_F(LightingControllerTest, queue_goes_on_past_an_entry_that_fails_at_once) {
    addAppKey(5, 0);
    controller.lightnessGet(kNodeA, 0);
    controller.ctlGet(kNodeA, 5);
    controller.hslGet(kNodeA, 0);
    settle();
    // The key is removed while the CTL Get waits, after it was accepted. The checks therefore have
    // to be made again when an entry leaves the queue.
    db.removeAppKey(5);
    deliver(kNodeA, kLightnessStatus, {0x00, 0x00});

    // A single answer gets the queue past the CTL Get, which fails without sending, and on to the
    // HSL Get. If a failing entry did not pass the turn on, the HSL Get would wait for an end that
    // never comes.
    ASSERT_EQ(sender.sentCount(), 2u);
    EXPECT_EQ(wire(1), (Bytes{0x82, 0x6D}));
    const auto fails = ofPhase(Ev::Fail);
    ASSERT_EQ(fails.size(), 1u);
    EXPECT_EQ(fails[0].op, Ev::CtlGet);
    EXPECT_EQ(fails[0].status, kModelStatusNoAppKey);
}

// The user interface counts an element's ends in the order of its requests.
TEST_F(LightingControllerTest, a_request_that_fails_its_checks_behind_one_in_flight_ends_after_it) {
    controller.lightnessSet(kNodeA, 0, 0x1000);
    controller.ctlSet(kNodeA, 9, 0x2000, 4000, 0);  // no AppKey 9
    settle();
    // The refusal is already certain but is held back: only the Start of the Lightness Set is
    // visible until that request ends.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].phase, Ev::Start);

    deliver(kNodeA, kLightnessStatus, {0x00, 0x10});
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].op, Ev::LightnessSet);
    EXPECT_EQ(events[1].phase, Ev::Done);
    EXPECT_EQ(events[2].op, Ev::CtlSet);
    EXPECT_EQ(events[2].phase, Ev::Fail);
    EXPECT_EQ(events[2].status, kModelStatusNoAppKey);
    // The refused CTL Set took its turn in the queue without putting anything on the wire.
    EXPECT_EQ(sender.sentCount(), 1u);
}

TEST_F(LightingControllerTest, light_lc_request_in_flight_holds_the_queue_until_it_ends) {
    controller.lcPropertyGet(kNodeA, 0, 0x0036);
    controller.lightnessGet(kNodeB, 0);
    settle();
    ASSERT_EQ(sender.sentCount(), 1u);
    EXPECT_TRUE(events.empty());  // no event for Light LC, none for the queued request

    // The answer produces no Done, but it ends the Light LC request inside the client, and that is
    // what releases the Lightness Get.
    deliver(kNodeA, kLcPropertyStatus, {0x36, 0x00, 0x10});
    ASSERT_EQ(sender.sentCount(), 2u);
    EXPECT_EQ(sender.sentAt(1).dst, kNodeB);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].op, Ev::LightnessGet);
    EXPECT_EQ(events[0].phase, Ev::Start);
}

TEST_F(LightingControllerTest, new_request_goes_behind_the_waiting_ones_when_nothing_is_in_flight) {
    controller.lcPropertyGet(kNodeA, 0, 0x0036);
    controller.lightnessGet(kNodeB, 0);
    settle();
    // The Light LC answer frees the client; its end has not reached the worker yet.
    dispatcher.dispatch(kNodeA, kLocal, kLcPropertyStatus, 0, Bytes{0x36, 0x00, 0x10}.data(), 3,
                        AccessRxSecurity{1, 0});
    // This request arrives in the gap where the client is free but the waiting Lightness Get has
    // not been released. If a free client were reason enough to send, it would overtake; it has to
    // join the queue behind.
    controller.ctlGet(kNodeA, 0);
    settle();
    ASSERT_EQ(sender.sentCount(), 2u);
    // The first message after the gap is the older request, to the other element; the CTL Get
    // follows once that one is answered.
    EXPECT_EQ(sender.sentAt(1).dst, kNodeB);
    EXPECT_EQ(wire(1), (Bytes{0x82, 0x4B}));

    deliver(kNodeB, kLightnessStatus, {0x00, 0x00});
    ASSERT_EQ(sender.sentCount(), 3u);
    EXPECT_EQ(wire(2), (Bytes{0x82, 0x5D}));
}

TEST_F(LightingControllerTest, light_lc_request_while_busy_is_not_sent_and_is_reported) {
    controller.hslGet(kNodeA, 0);
    settle();
    events.clear();
    controller.lcPropertyGet(kNodeB, 0, 0x0036);
    controller.lcPropertySet(kNodeB, 0, 0x003C, {0x01});
    EXPECT_EQ(sender.sentCount(), 1u);
    // Both refusals are here without a settle(), unlike the events of queued requests.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].op, Ev::LcPropertyGet);
    EXPECT_EQ(events[1].op, Ev::LcPropertySet);
    for (const Ev& e : events) {
        EXPECT_EQ(e.phase, Ev::Fail);
        EXPECT_EQ(e.status, kModelStatusBusy);
        EXPECT_EQ(e.dst, kNodeB);
    }

    // Refusals by address or key stay silent, as before.
    events.clear();
    // The controller is still busy with the HSL Get, yet neither call reports Busy. Address and
    // key are therefore judged before the busy check, and a refusal there gives no event.
    controller.lcPropertyGet(0xC000, 0, 0x0036);
    controller.lcPropertyGet(kNodeB, 9, 0x0036);
    EXPECT_TRUE(events.empty());
}

TEST_F(LightingControllerTest, consecutive_hsl_sets_carry_consecutive_tids) {
    controller.hslSet(kNodeA, 0, 1, 2, 3);
    controller.hslSet(kNodeA, 0, 4, 5, 6);
    settle();
    deliver(kNodeA, kHslStatus, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00});
    // The second Set waited for the answer to the first. The TID is the last octet of an HSL Set,
    // so back() reads it.
    ASSERT_EQ(sender.sentCount(), 2u);
    EXPECT_EQ(wire(0).back(), 0x00);
    EXPECT_EQ(wire(1).back(), 0x01);
}

TEST_F(LightingControllerTest, tid_wraps_after_256_sets_and_survives_reset) {
    for (int i = 0; i < 256; ++i) {
        controller.lightnessSet(kNodeA, 0, 1);
        controller.reset();  // frees the controller for the next Set
    }
    controller.ctlSet(kNodeA, 0, 1, 800, 0);
    // Messages 0 to 255 carry the TIDs 0x00 to 0xFF and message 256 starts again at 0x00. That
    // last one is a CTL Set, which shows that the different kinds of Set share one counter.
    ASSERT_EQ(sender.sentCount(), 257u);
    EXPECT_EQ(wire(255).back(), 0xFF);
    EXPECT_EQ(wire(256).back(), 0x00);
}

TEST_F(LightingControllerTest, reset_forgets_the_queue_and_ignores_late_answers) {
    controller.lightnessGet(kNodeA, 0);
    controller.ctlGet(kNodeA, 0);
    settle();
    // Removes the Start of the Lightness Get, so that anything found later came after the reset.
    events.clear();
    controller.reset();
    EXPECT_FALSE(deliver(kNodeA, kLightnessStatus, {0x00, 0x00}));  // no client, no handler
    // Long enough for all the retries of the dropped request. No re-send and no Fail may follow,
    // and the queued CTL Get must not be sent either.
    timeOut();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(sender.sentCount(), 1u);

    // The controller is usable again after a reset: it sends at once and reports a Start.
    controller.ctlGet(kNodeB, 0);
    settle();
    EXPECT_EQ(sender.sentCount(), 2u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].phase, Ev::Start);
}

}  // namespace

namespace {

TEST_F(LightingControllerTest, cancelling_fails_the_request_in_flight_and_every_waiting_one) {
    controller.lightnessGet(kNodeA, 0);
    controller.ctlSet(kNodeB, 0, 100, 4000, 0);
    controller.hslGet(kNodeA, 0);
    settle();
    events.clear();
    // Unlike reset(), which is silent, this gives every request an end: first the one in flight,
    // then the waiting ones in the order they were made. The ends go through the worker, hence the
    // settle() that follows.
    controller.cancelAll();
    settle();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].op, LightingUiEvent::LightnessGet);
    EXPECT_EQ(events[1].op, LightingUiEvent::CtlSet);
    EXPECT_EQ(events[1].dst, kNodeB);
    EXPECT_EQ(events[2].op, LightingUiEvent::HslGet);
    for (const LightingUiEvent& e : events) {
        EXPECT_EQ(e.phase, LightingUiEvent::Fail);
        EXPECT_EQ(e.status, kModelStatusCancelled);
    }
    EXPECT_FALSE(controller.isBusy());
}

}  // namespace

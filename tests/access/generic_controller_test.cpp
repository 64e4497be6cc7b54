/*
 * Runs the on/off and power-up controller on simulated time: requests end up as messages in a
 * recording sender, statuses come back through the dispatcher, and events report how each request
 * went. Events of acknowledged requests pass through the worker, so a test must run it before
 * reading them. Get and Set of one state on one element share a queue with one request in flight;
 * other states and elements proceed independently. The area key cache is global, so the fixture
 * clears it before and after each test.
 */
#include "access/GenericController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "storage/AreaApplicationKeys.h"
#include "support/ControllerHarness.h"

using namespace std::chrono_literals;
using testsupport::ControllerHarness;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint16_t kNode = 0x0100;
constexpr uint16_t kOther = 0x0200;
constexpr uint32_t kOnOffStatus = 0x8204;
constexpr uint32_t kOnPowerUpStatus = 0x8212;

// Writes the global cache under its mutex. Assigning an empty value first puts the fields not set
// here back to their defaults, so nothing remains from an earlier call.
void setAreaKeys(bool ready, uint16_t lightingIndex, uint16_t netKeyIndex) {
    std::lock_guard lock(currentAreaAppKeysMutex);
    currentAreaAppKeys = {};
    currentAreaAppKeys.ready = ready;
    currentAreaAppKeys.lightingAppKeyIndex = lightingIndex;
    currentAreaAppKeys.netKeyIndex = netKeyIndex;
}

struct GenericControllerTest : ::testing::Test, ControllerHarness {
    // The harness is a base class, so db, dispatcher and timers exist before the controller is
    // built on them and are destroyed after it.
    GenericController controller{db, dispatcher, timers};
    std::vector<GenericUiEvent> events;

    void SetUp() override {
        setAreaKeys(false, 0, 0);
        // With this poster, the events of acknowledged requests wait in the worker's queue until
        // settle() or deliver() runs it.
        controller.setUiCallback([this](const GenericUiEvent& e) { events.push_back(e); }, worker.poster());
    }
    void TearDown() override {
        controller.reset();
        setAreaKeys(false, 0, 0);
    }

    // Lets the worker run what the sends posted (the Started events).
    void settle() { worker.runAll(); }
    // Four steps of one second take an unanswered request through its three repeats to its
    // failure. A request queued behind it then goes out within the same call.
    void timeOut() {
        for (int i = 0; i < 4; ++i) advance(1000ms);
    }
};

TEST_F(GenericControllerTest, each_operation_puts_its_message_on_the_wire) {
    struct Case {
        const char* name;
        std::function<void(GenericController&)> call;
        Bytes wire;
    };
    // The order of the cases counts. Both OnOff sets draw on one TID counter, so the first ends in
    // 00 and the second in 01, and the reset between them does not restart it. The Gets and the
    // power-up messages carry no TID.
    const std::vector<Case> cases = {
        {"OnOff Get", [](GenericController& c) { c.onOffGet(kNode, 1); }, {0x82, 0x01}},
        {"OnOff Set", [](GenericController& c) { c.onOffSet(kNode, 1, true); }, {0x82, 0x02, 0x01, 0x00}},
        {"OnOff Set Unack", [](GenericController& c) { c.onOffSetUnack(kNode, 1, true); }, {0x82, 0x03, 0x01, 0x01}},
        {"OnPowerUp Get", [](GenericController& c) { c.onPowerUpGet(kNode, 1); }, {0x82, 0x11}},
        {"OnPowerUp Set", [](GenericController& c) { c.onPowerUpSet(kNode, 1, 2); }, {0x82, 0x13, 0x02}},
        {"OnPowerUp Set Unack", [](GenericController& c) { c.onPowerUpSetUnack(kNode, 1, 0); }, {0x82, 0x14, 0x00}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        cases[i].call(controller);
        // The sender keeps all earlier messages, so case i is message i. The worker has not run
        // yet: the first send happens inside the call itself.
        ASSERT_EQ(sender.sentCount(), i + 1);
        EXPECT_EQ(wire(i), cases[i].wire);
        const AccessTxContext tx = sender.sentAt(i);
        EXPECT_EQ(tx.src, kLocal);
        EXPECT_EQ(tx.dst, kNode);
        EXPECT_EQ(tx.useAppKey, 1);
        EXPECT_EQ(tx.appKeyIndex, 1);
        controller.reset();  // frees the pairs for the next case
    }
}

TEST_F(GenericControllerTest, answered_get_reports_start_then_done_with_the_status) {
    controller.onOffGet(kNode, 0);
    settle();
    // Three bytes: 01 is the present state on, 00 the target off, 05 the remaining time. The last
    // two can be absent, as in the one-byte answers of other tests.
    ASSERT_TRUE(deliver(kNode, kOnOffStatus, {0x01, 0x00, 0x05}));

    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].phase, GenericUiEvent::Start);
    // Nobody has answered at this point, so the source is 0; Done takes it from the status.
    EXPECT_EQ(events[0].src, 0);
    const GenericUiEvent& done = events[1];
    EXPECT_EQ(done.op, GenericUiEvent::OnOffGet);
    EXPECT_EQ(done.phase, GenericUiEvent::Done);
    EXPECT_EQ(done.status, kModelStatusSuccess);
    EXPECT_EQ(done.src, kNode);
    EXPECT_EQ(done.dst, kNode);
    EXPECT_TRUE(done.hasOnOff);
    EXPECT_TRUE(done.presentOnOff);
    EXPECT_TRUE(done.hasTargetOnOff);
    EXPECT_FALSE(done.targetOnOff);
    EXPECT_TRUE(done.hasRemainingTime);
    EXPECT_EQ(done.remainingTime, 0x05);
}

TEST_F(GenericControllerTest, unanswered_request_fails_with_status_4_after_the_retries) {
    controller.onPowerUpGet(kNode, 0);
    settle();
    timeOut();
    // One send and three repeats; the wait after the last repeat ends in Fail. Repeats add no
    // events, which leaves Start and Fail.
    EXPECT_EQ(sender.sentCount(), 4u);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].op, GenericUiEvent::OnPowerUpGet);
    EXPECT_EQ(events[1].phase, GenericUiEvent::Fail);
    EXPECT_EQ(events[1].status, kModelStatusTimeout);
}

TEST_F(GenericControllerTest, refused_status_payload_leaves_the_request_pending) {
    controller.onPowerUpGet(kNode, 0);
    settle();
    // The refused payload must not use up the request: only its Start is there afterwards, and the
    // valid 0x02 can still complete it.
    deliver(kNode, kOnPowerUpStatus, {0x03});  // no such state
    EXPECT_EQ(events.size(), 1u);
    deliver(kNode, kOnPowerUpStatus, {0x02});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].phase, GenericUiEvent::Done);
    EXPECT_TRUE(events[1].hasOnPowerUp);
    EXPECT_EQ(events[1].onPowerUp, 2);
}

TEST_F(GenericControllerTest, second_set_to_the_same_element_waits_and_takes_the_next_tid) {
    controller.onOffSet(kNode, 0, true);
    // Held back, as it concerns the same state of the same element. Both its message and its Start
    // come once the first Set is done, so the events run Start, Done, Start, Done.
    controller.onOffSet(kNode, 0, false);
    settle();
    ASSERT_EQ(sender.sentCount(), 1u);
    EXPECT_EQ(wire(0), (Bytes{0x82, 0x02, 0x01, 0x00}));

    deliver(kNode, kOnOffStatus, {0x01});
    ASSERT_EQ(sender.sentCount(), 2u);
    EXPECT_EQ(wire(1), (Bytes{0x82, 0x02, 0x00, 0x01}));

    deliver(kNode, kOnOffStatus, {0x00});
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].phase, GenericUiEvent::Done);
    EXPECT_EQ(events[1].tid, 0);
    EXPECT_EQ(events[1].on, 1);
    EXPECT_EQ(events[2].phase, GenericUiEvent::Start);
    EXPECT_EQ(events[3].phase, GenericUiEvent::Done);
    EXPECT_EQ(events[3].tid, 1);
    EXPECT_EQ(events[3].on, 0);
}

TEST_F(GenericControllerTest, queued_requests_go_out_in_order_after_a_failure) {
    controller.onOffGet(kNode, 0);
    controller.onOffSet(kNode, 0, true);
    controller.onOffSet(kNode, 0, false);
    settle();
    timeOut();  // the Get fails; the first Set goes
    // The Get went out four times, as messages 0 to 3, so the first Set is message 4. It has TID 0
    // because the Get took none.
    ASSERT_EQ(sender.sentCount(), 5u);
    EXPECT_EQ(wire(4), (Bytes{0x82, 0x02, 0x01, 0x00}));
    deliver(kNode, kOnOffStatus, {0x01});
    ASSERT_EQ(sender.sentCount(), 6u);
    EXPECT_EQ(wire(5), (Bytes{0x82, 0x02, 0x00, 0x01}));
}

TEST_F(GenericControllerTest, kinds_and_destinations_do_not_wait_for_each_other) {
    controller.onOffGet(kNode, 0);
    controller.onPowerUpGet(kNode, 0);
    controller.onOffGet(kOther, 0);
    settle();
    EXPECT_EQ(sender.sentCount(), 3u);
    // Made second but answered first: the status ends the power-up request and leaves both OnOff
    // Gets pending.
    deliver(kNode, kOnPowerUpStatus, {0x01});
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].op, GenericUiEvent::OnPowerUpGet);
    EXPECT_EQ(events[3].phase, GenericUiEvent::Done);
}

TEST_F(GenericControllerTest, queue_goes_on_past_an_entry_that_fails_at_once) {
    // AppKey 5 is there when the second Set is queued and gone when its turn comes. The key is
    // checked at that later moment, so the Set fails without a send. No status or timeout will
    // follow for it, so the queue has to move on to the Get by itself.
    addAppKey(5, 0);
    controller.onOffSet(kNode, 0, true);
    controller.onOffSet(kNode, 5, false);
    controller.onOffGet(kNode, 0);
    settle();
    db.removeAppKey(5);
    deliver(kNode, kOnOffStatus, {0x01});

    ASSERT_EQ(sender.sentCount(), 2u);
    EXPECT_EQ(wire(1), (Bytes{0x82, 0x01}));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].phase, GenericUiEvent::Done);
    EXPECT_EQ(events[2].op, GenericUiEvent::OnOffSet);
    EXPECT_EQ(events[2].phase, GenericUiEvent::Fail);
    EXPECT_EQ(events[2].status, kModelStatusNoAppKey);
    EXPECT_EQ(events[2].on, 0);
    EXPECT_EQ(events[3].op, GenericUiEvent::OnOffGet);
    EXPECT_EQ(events[3].phase, GenericUiEvent::Start);
}

// The user interface counts an element's ends in the order of its requests.
TEST_F(GenericControllerTest, a_request_that_fails_its_checks_behind_a_busy_pair_ends_after_the_one_ahead) {
    controller.onOffSet(kNode, 0, true);
    controller.onOffSet(kNode, 9, false);  // no AppKey 9
    settle();
    // AppKey 9 was missing from the outset, yet its Fail is held back until the Set ahead has
    // ended.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].phase, GenericUiEvent::Start);

    deliver(kNode, kOnOffStatus, {0x01});
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].phase, GenericUiEvent::Done);
    EXPECT_EQ(events[1].on, 1);
    EXPECT_EQ(events[2].phase, GenericUiEvent::Fail);
    EXPECT_EQ(events[2].status, kModelStatusNoAppKey);
    EXPECT_EQ(events[2].on, 0);
    EXPECT_EQ(sender.sentCount(), 1u);
}

TEST_F(GenericControllerTest, refusals_carry_their_status_codes) {
    // A database without a local node. The default record serves as AppKey 0, so requests with
    // index 0 pass the key check and fail for want of a node, while index 9 already fails on the
    // key.
    ProjectDatabase noNode{ProjectStoreDescriptor{}, "/nonexistent/no-node.json"};
    AppKeyRecord key;
    noNode.addAppKey(key);
    GenericController orphan{noNode, dispatcher, timers};
    orphan.setUiCallback([this](const GenericUiEvent& e) { events.push_back(e); }, worker.poster());

    struct Case {
        const char* name;
        std::function<void()> call;
        uint8_t op;
        int32_t status;
        bool unacknowledged = false;  // so that no one waiting for an acknowledged request takes it for theirs
    };
    // Acknowledged requests are refused for address 0 and for groups. An unacknowledged OnOff Set
    // may go to a group, as the next test shows, but not to virtual address 0x8001; the power-up
    // one is refused for a group too. It reports the op OnPowerUpSet, so only the unacknowledged
    // flag tells it from the acknowledged Set.
    const std::vector<Case> cases = {
        {"get to a group", [&] { controller.onOffGet(0xC000, 0); }, GenericUiEvent::OnOffGet, kModelStatusNotAllowed},
        {"set to address 0", [&] { controller.onOffSet(0, 0, true); }, GenericUiEvent::OnOffSet,
         kModelStatusNotAllowed},
        {"power-up get to a group", [&] { controller.onPowerUpGet(0xFFFF, 0); }, GenericUiEvent::OnPowerUpGet,
         kModelStatusNotAllowed},
        {"unack set to a virtual address", [&] { controller.onOffSetUnack(0x8001, 0, true); },
         GenericUiEvent::OnOffSetUnack, kModelStatusNotAllowed, true},
        {"unack power-up set to a group", [&] { controller.onPowerUpSetUnack(0xC001, 0, 1); },
         GenericUiEvent::OnPowerUpSet, kModelStatusNotAllowed, true},
        {"unknown AppKey", [&] { controller.onOffSet(kNode, 9, true); }, GenericUiEvent::OnOffSet,
         kModelStatusNoAppKey},
        {"no local node", [&] { orphan.onOffSet(kNode, 0, true); }, GenericUiEvent::OnOffSet, kModelStatusNoClient},
        {"no local node, unack", [&] { orphan.onPowerUpSetUnack(kNode, 0, 2); }, GenericUiEvent::OnPowerUpSet,
         kModelStatusNoClient, true},
        {"no local node, unknown AppKey first", [&] { orphan.onOffGet(kNode, 9); }, GenericUiEvent::OnOffGet,
         kModelStatusNoAppKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        c.call();
        settle();
        // A refused request gives a Fail with no Start before it. Even a refused power-up set
        // leaves hasOnPowerUp false.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].op, c.op);
        EXPECT_EQ(events[0].phase, GenericUiEvent::Fail);
        EXPECT_EQ(events[0].status, c.status);
        EXPECT_EQ(events[0].unacknowledged, c.unacknowledged);
        EXPECT_FALSE(events[0].hasOnPowerUp);
    }
    EXPECT_EQ(sender.sentCount(), 0u);
}

TEST_F(GenericControllerTest, unacknowledged_set_to_a_group_reports_start_and_done_at_once) {
    controller.onOffSetUnack(0xC000, 0, true);
    // No status is awaited here, so both events come during the call and do not pass through the
    // worker.
    ASSERT_EQ(events.size(), 2u);  // before the worker ran anything
    EXPECT_EQ(events[0].phase, GenericUiEvent::Start);
    EXPECT_EQ(events[1].phase, GenericUiEvent::Done);
    EXPECT_EQ(events[1].dst, 0xC000);
    EXPECT_EQ(events[1].on, 1);
    ASSERT_EQ(sender.sentCount(), 1u);
    EXPECT_EQ(sender.sentAt(0).dst, 0xC000);
}

TEST_F(GenericControllerTest, power_up_state_out_of_range_is_sent_as_default) {
    // Both 7 and -1 lie outside 0 to 2 and become 1, in the message as well as in the events. The
    // two destinations let the loop below tell the requests apart.
    controller.onPowerUpSet(kNode, 0, 7);
    controller.onPowerUpSetUnack(kOther, 0, -1);
    settle();
    ASSERT_EQ(sender.sentCount(), 2u);
    EXPECT_EQ(wire(0), (Bytes{0x82, 0x13, 0x01}));
    EXPECT_EQ(wire(1), (Bytes{0x82, 0x14, 0x01}));
    for (const GenericUiEvent& e : events) {
        EXPECT_TRUE(e.hasOnPowerUp);
        EXPECT_EQ(e.onPowerUp, 1);
        EXPECT_EQ(e.unacknowledged, e.dst == kOther) << "the Set Unacknowledged's events say so, the Set's do not";
    }
}

TEST_F(GenericControllerTest, tid_wraps_after_256_sets_and_survives_reset) {
    // Uses up TIDs 0 to 255, as messages 0 to 255. The Set after it is message 256, and its TID
    // has wrapped round to 0.
    for (int i = 0; i < 256; ++i) controller.onOffSetUnack(kNode, 0, true);
    controller.reset();
    controller.onOffSet(kNode, 0, true);
    ASSERT_EQ(sender.sentCount(), 257u);
    EXPECT_EQ(wire(255).back(), 0xFF);
    EXPECT_EQ(wire(256), (Bytes{0x82, 0x02, 0x01, 0x00}));
}

TEST_F(GenericControllerTest, message_goes_out_on_the_netkey_its_appkey_is_bound_to) {
    addAppKey(3, 2);
    controller.onOffGet(kNode, 3);
    EXPECT_EQ(sender.sentAt(0).netKeyIndex, 2);

    // The area's Lighting key: found bound to the area's NetKey.
    setAreaKeys(true, 3, 2);
    // Sent to another element because the first Get is still pending: a second one to kNode would
    // wait, and there would be no message 1 to look at.
    controller.onOffGet(kOther, 3);
    EXPECT_EQ(sender.sentAt(1).netKeyIndex, 2);

    // Bound elsewhere than the cache says: the key by index alone still serves.
    setAreaKeys(true, 0, 7);
    // AppKey 0 is bound to NetKey 0 while the cache names NetKey 7, so no key fits both values and
    // the index alone decides.
    controller.onPowerUpGet(kNode, 0);
    EXPECT_EQ(sender.sentAt(2).netKeyIndex, 0);
}

// The answer that comes after its request failed is the light's report (the
// user interface takes it from the received traffic); here it ends nothing.
TEST_F(GenericControllerTest, answer_after_the_failure_ends_no_request_of_another_kind_or_element) {
    controller.onOffSet(kNode, 0, true);
    settle();
    timeOut();
    ASSERT_EQ(events.size(), 2u);
    ASSERT_EQ(events[1].phase, GenericUiEvent::Fail);
    // One of these shares the element of the late answer, the other its kind. A status has to
    // match in both, so neither may end with it.
    controller.onPowerUpGet(kNode, 0);
    controller.onOffGet(kOther, 0);
    settle();
    ASSERT_EQ(events.size(), 4u);
    // Taken once the new requests are out, to show that the late answer sets off no send either.
    const size_t sent = sender.sentCount();

    ASSERT_TRUE(deliver(kNode, kOnOffStatus, {0x01}));
    EXPECT_EQ(events.size(), 4u) << "no Done or Fail for a request that is not pending";
    EXPECT_EQ(sender.sentCount(), sent);

    deliver(kOther, kOnOffStatus, {0x00});
    deliver(kNode, kOnPowerUpStatus, {0x02});
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[4].op, GenericUiEvent::OnOffGet);
    EXPECT_EQ(events[4].phase, GenericUiEvent::Done);
    EXPECT_EQ(events[4].src, kOther);
    EXPECT_FALSE(events[4].presentOnOff);
    EXPECT_EQ(events[5].op, GenericUiEvent::OnPowerUpGet);
    EXPECT_EQ(events[5].phase, GenericUiEvent::Done);
    EXPECT_EQ(events[5].onPowerUp, 2);
}

TEST_F(GenericControllerTest, late_answer_of_a_reset_client_does_not_complete_a_new_request) {
    controller.onOffGet(kNode, 0);
    settle();
    // The answer arrives, but the worker has not run its tasks when reset comes.
    dispatcher.dispatch(kNode, kLocal, kOnOffStatus, 0, Bytes{0x01}.data(), 1, AccessRxSecurity{1, 0});
    controller.reset();
    events.clear();
    controller.onOffGet(kNode, 0);
    // Runs what the old answer left in the worker along with the new Start. Those tasks belong to
    // the request from before the reset, so no Done may come of them.
    settle();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].phase, GenericUiEvent::Start);

    // The old answer said on and this one says off, so a false presentOnOff proves which of them
    // completed the request.
    deliver(kNode, kOnOffStatus, {0x00});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].phase, GenericUiEvent::Done);
    EXPECT_FALSE(events[1].presentOnOff);
}

TEST_F(GenericControllerTest, without_a_poster_events_arrive_where_the_status_is_handled) {
    // With a null poster the callback runs inside the call that causes the event: Start within
    // onOffGet(), Done within dispatch(). That is why no settle() is needed and the worker's queue
    // stays empty.
    controller.setUiCallback([this](const GenericUiEvent& e) { events.push_back(e); }, nullptr);
    controller.onOffGet(kNode, 0);
    ASSERT_EQ(events.size(), 1u);
    dispatcher.dispatch(kNode, kLocal, kOnOffStatus, 0, Bytes{0x01}.data(), 1, AccessRxSecurity{1, 0});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].phase, GenericUiEvent::Done);
    EXPECT_EQ(worker.size(), 0u);
}

}  // namespace

namespace {

// A reset that drops requests ends each of them with a Fail, so that no
// caller (a tree refresh, a row toggle) waits for ever.
TEST_F(GenericControllerTest, cancelling_fails_every_request_in_flight_and_waiting) {
    controller.onOffGet(kNode, 0);
    controller.onOffSet(kNode, 0, true);  // waits behind the Get
    controller.onOffGet(kOther, 0);
    settle();
    // Drops the Start events of the two Gets. The waiting Set has had none, but is still owed a
    // Fail.
    events.clear();
    controller.cancelAll();
    settle();
    ASSERT_EQ(events.size(), 3u);
    // Ends are counted by kind, so the test does not depend on the order in which the requests are
    // cancelled.
    int gets = 0, sets = 0;
    for (const GenericUiEvent& e : events) {
        EXPECT_EQ(e.phase, GenericUiEvent::Fail);
        EXPECT_EQ(e.status, kModelStatusCancelled);
        gets += e.op == GenericUiEvent::OnOffGet;
        sets += e.op == GenericUiEvent::OnOffSet && e.dst == kNode && e.on == 1;
    }
    EXPECT_EQ(gets, 2);
    EXPECT_EQ(sets, 1);
    EXPECT_FALSE(controller.isBusy());
    // Goes past the repeats and the timeout of the cancelled requests; a timer still running for
    // one of them would show up as a further event.
    timeOut();
    settle();
    EXPECT_EQ(events.size(), 3u) << "nothing more once cancelled";
}

}  // namespace

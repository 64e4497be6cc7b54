/*
 * Tests ReliableClientBase, which sends a request, waits for a status with the expected opcode,
 * source and destination, and re-sends until an answer comes or the retries run out. Those three
 * values form a lane, and a lane holds one request at a time. The tests feed statuses straight
 * into handleStatus(), move a manual clock for the time-outs and let the fake sender report
 * segmentation failures. They then compare transmissions, events and, for a traced opcode, the
 * exact log lines.
 */
#include "access/ReliableClientBase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/TimerManager.h"
#include "support/FakeAccessSender.h"

using namespace std::chrono_literals;

namespace {

constexpr uint16_t kLocal = 0x0001;
constexpr uint16_t kNode = 0x0100;
constexpr uint32_t kOnOffStatus = 0x8204;  // traced
constexpr uint32_t kLightnessStatus = 0x824E;

// Captures std::cout and gives back the lines with their "[t+N ms] " prefix checked and removed.
struct CoutCapture {
    std::ostringstream text;
    // The buffer has to be declared first, because this initialiser already redirects std::cout
    // into it.
    std::streambuf* old = std::cout.rdbuf(text.rdbuf());
    ~CoutCapture() { std::cout.rdbuf(old); }

    std::vector<std::string> lines() const {
        static const std::regex prefix(R"(^\[t\+\d+ms\] )");
        std::vector<std::string> out;
        std::istringstream in(text.str());
        for (std::string line; std::getline(in, line);) {
            // A line without the prefix is reported but still returned, so the comparison in the
            // test shows it as well.
            EXPECT_TRUE(std::regex_search(line, prefix)) << line;
            out.push_back(std::regex_replace(line, prefix, ""));
        }
        return out;
    }
};

// Builds a message by its size: the octets of opcode and parameters together decide whether it is
// sent segmented. The parameter values themselves do not matter.
AccessTxContext request(size_t paramCount, std::vector<uint8_t> opcode = {0x82, 0x01}) {
    AccessTxContext tx;
    tx.opcode = std::move(opcode);
    tx.params.assign(paramCount, 0xAB);
    tx.src = kLocal;
    tx.dst = kNode;
    tx.useAppKey = 1;
    return tx;
}

// The mutex and the event list are declared after the client and so would be destroyed before it,
// although its handler uses both. TearDown() removes the client before that can happen.
struct ReliableClientTest : ::testing::Test {
    ManualClock clock;
    TimerManager timers{clock};
    FakeAccessSender sender;
    AccessDispatcher dispatcher{sender};
    std::unique_ptr<ReliableClientBase> client;

    std::mutex m;
    std::vector<std::string> events;

    void SetUp() override {
        timers.start();
        makeClient();
    }
    void TearDown() override {
        client.reset();
        timers.stop();
    }

    void makeClient(ModelTiming timing = {1000, 3000, 3}) {
        client = std::make_unique<ReliableClientBase>(dispatcher, timers, timing);
        client->setEventHandler([this](uint32_t requestType, ReliableEventType type) {
            // Indexed by the value of the event type, so the names must stay in the order of that
            // enumeration.
            static const char* names[] = {"Started", "Completed", "Failed"};
            std::lock_guard lock(m);
            events.push_back(std::to_string(requestType) + ":" + names[static_cast<int>(type)]);
        });
    }
    std::vector<std::string> eventsSoFar() {
        std::lock_guard lock(m);
        return events;
    }

    // The answer travels the other way, so the destination of the request is passed as the
    // expected source and its source as the expected destination.
    void begin(uint32_t requestType, const AccessTxContext& tx, uint32_t expected = kOnOffStatus,
               ReliableClientBase::Parser parser = {}, bool segmented = false) {
        client->begin(requestType, tx, expected, tx.dst, tx.src, std::move(parser), segmented);
    }
    // One step per time-out, since a retry timer is armed from the time it fired.
    void advanceSeconds(int n) {
        for (int i = 0; i < n; ++i) clock.advance(1000ms);
    }
    // Calls the client directly, without the dispatcher, so any opcode and address can be tried
    // without registering it.
    void status(uint32_t opcode, uint16_t src = kNode, uint16_t dst = kLocal, std::vector<uint8_t> params = {1}) {
        client->handleStatus(src, dst, opcode, params.data(), params.size());
    }
};

TEST_F(ReliableClientTest, second_request_on_a_busy_lane_is_dropped) {
    begin(7, request(2));
    AccessTxContext other = request(5);  // different parameters, same lane
    // The parameters play no part in the lane. The second request disappears without being sent
    // and without an event, so a caller that needs it has to wait until the lane is free.
    begin(8, other);
    EXPECT_EQ(sender.sentCount(), 1u);
    EXPECT_TRUE(client->isBusy());

    // Another expected source is another lane.
    AccessTxContext toOther = request(2);
    toOther.dst = 0x0200;
    // A different node changes the expected source, which opens a second lane beside the busy one.
    begin(9, toOther);
    EXPECT_EQ(sender.sentCount(), 2u);
    EXPECT_EQ(eventsSoFar(), (std::vector<std::string>{"7:Started", "9:Started"}));
}

TEST_F(ReliableClientTest, unanswered_request_is_sent_four_times_then_fails_once) {
    CoutCapture out;
    begin(7, request(2));
    // One millisecond short of the deadline nothing may be sent; the next millisecond brings the
    // first re-send.
    clock.advance(999ms);
    EXPECT_EQ(sender.sentCount(), 1u);
    clock.advance(1ms);
    EXPECT_EQ(sender.sentCount(), 2u);
    clock.advance(1000ms);
    clock.advance(1000ms);
    EXPECT_EQ(sender.sentCount(), 4u);
    EXPECT_TRUE(client->isBusy());
    // The transmissions were at 0, 1000, 2000 and 3000 ms, and the client is still busy until this
    // fourth time-out at 4000 ms. The long step after it shows that no timer is left.
    clock.advance(1000ms);
    clock.advance(10000ms);
    EXPECT_EQ(sender.sentCount(), 4u);
    EXPECT_FALSE(client->isBusy());
    EXPECT_EQ(eventsSoFar(), (std::vector<std::string>{"7:Started", "7:Failed"}));

    // Every transmission is a copy of the request.
    for (const AccessTxContext& tx : sender.sent()) {
        EXPECT_EQ(tx.opcode, (std::vector<uint8_t>{0x82, 0x01}));
        EXPECT_EQ(tx.params.size(), 2u);
        EXPECT_EQ(tx.reliableToken, 0u);
        EXPECT_FALSE(tx.onSarFailure);
    }

    // The part that all timer lines share. The order of the lines is fixed too: the first timer is
    // armed before the begin line, while on a retry the retry line comes before the new timer.
    const std::string lane = " reqType=0x7 expectedOpcode=0x8204 expectedSrc=0x100 expectedDst=0x1";
    const std::vector<std::string> expected = {
        "[RELIABLE] timer armed" + lane + " timeoutMs=1000 retry=0",
        "[RELIABLE] begin reqType=0x7 txOpcode=0x8201 expectedOpcode=0x8204 expectedSrc=0x100 expectedDst=0x1 "
        "paramsLen=2 retry=0",
        "[RELIABLE] timer fired" + lane + " retry=0",
        "[RELIABLE] retry reqType=0x7 txOpcode=0x8201 expectedOpcode=0x8204 expectedSrc=0x100 expectedDst=0x1 "
        "paramsLen=2 retry=1",
        "[RELIABLE] timer armed" + lane + " timeoutMs=1000 retry=1",
        "[RELIABLE] timer fired" + lane + " retry=1",
        "[RELIABLE] retry reqType=0x7 txOpcode=0x8201 expectedOpcode=0x8204 expectedSrc=0x100 expectedDst=0x1 "
        "paramsLen=2 retry=2",
        "[RELIABLE] timer armed" + lane + " timeoutMs=1000 retry=2",
        "[RELIABLE] timer fired" + lane + " retry=2",
        "[RELIABLE] retry reqType=0x7 txOpcode=0x8201 expectedOpcode=0x8204 expectedSrc=0x100 expectedDst=0x1 "
        "paramsLen=2 retry=3",
        "[RELIABLE] timer armed" + lane + " timeoutMs=1000 retry=3",
        "[RELIABLE] timer fired" + lane + " retry=3",
        "[RELIABLE] timeout" + lane + " retries=3",
    };
    EXPECT_EQ(out.lines(), expected);
}

TEST_F(ReliableClientTest, untraced_opcodes_log_nothing) {
    CoutCapture out;
    // Goes through start, three retries, failure and a late status with an opcode that is not
    // traced, so each place that could log is passed once.
    begin(7, request(2), kLightnessStatus);
    advanceSeconds(4);
    status(kLightnessStatus);
    EXPECT_EQ(eventsSoFar(), (std::vector<std::string>{"7:Started", "7:Failed"}));
    EXPECT_TRUE(out.lines().empty());
}

TEST_F(ReliableClientTest, segmented_threshold_is_sixteen_octets) {
    begin(1, request(13));  // 2 + 13 = 15: unsegmented here
    AccessTxContext longer = request(14);
    longer.dst = 0x0200;
    begin(2, longer);  // 16: segmented

    const AccessTxContext shortTx = sender.sentAt(0);
    const AccessTxContext longTx = sender.sentAt(1);
    EXPECT_EQ(shortTx.reliableToken, 0u);
    EXPECT_FALSE(shortTx.onSarFailure);
    // A segmented send carries a token and a failure callback, which let the Transport report back
    // about that very transmission. An unsegmented one has neither.
    EXPECT_NE(longTx.reliableToken, 0u);
    EXPECT_TRUE(longTx.onSarFailure);

    // The unsegmented one waits 1000 ms, the segmented one 3000 ms.
    clock.advance(1000ms);
    EXPECT_EQ(sender.sentCount(), 3u);
    EXPECT_EQ(sender.sentAt(2).dst, kNode);
    // One step from 1000 to 2999 ms passes the short request's deadline at 2000. Its next timer
    // counts from 2999, so at 3000 ms only the long request is due and the message at index 4 is
    // its re-send.
    clock.advance(1999ms);
    EXPECT_EQ(sender.sentCount(), 4u);  // the short one again
    clock.advance(1ms);
    EXPECT_EQ(sender.sentCount(), 5u);
    const AccessTxContext longRetry = sender.sentAt(4);
    EXPECT_EQ(longRetry.dst, 0x0200);
    EXPECT_NE(longRetry.reliableToken, 0u);
    EXPECT_NE(longRetry.reliableToken, longTx.reliableToken);  // a new token per transmission
}

TEST_F(ReliableClientTest, sar_failure_resends_at_once_and_stale_failures_are_ignored) {
    CoutCapture out;
    begin(3, request(1), kOnOffStatus, {}, /*treatAsSegmented=*/true);
    // The argument is the index of a transmission in the sender's list. The re-send happens inside
    // this call, before any timer is due.
    sender.failSegmented(0);
    ASSERT_EQ(sender.sentCount(), 2u);  // no clock step needed
    sender.failSegmented(0);            // attempt 1 again: superseded
    EXPECT_EQ(sender.sentCount(), 2u);

    // The time-out restarted with the re-send.
    clock.advance(2999ms);
    EXPECT_EQ(sender.sentCount(), 2u);
    clock.advance(1ms);
    ASSERT_EQ(sender.sentCount(), 3u);  // attempt 3 by the timer
    // The timer has already replaced this attempt, so its failure must not use up another retry.
    sender.failSegmented(1);            // attempt 2 failing late: ignored
    EXPECT_EQ(sender.sentCount(), 3u);

    sender.failSegmented(2);  // retries 3: one more
    ASSERT_EQ(sender.sentCount(), 4u);
    // The four transmissions have used all 3 retries, so the request fails now instead of waiting
    // for the 3000 ms timer.
    sender.failSegmented(3);  // beyond the limit: fails at once
    EXPECT_EQ(sender.sentCount(), 4u);
    EXPECT_FALSE(client->isBusy());
    EXPECT_EQ(eventsSoFar(), (std::vector<std::string>{"3:Started", "3:Failed"}));

    const auto lines = out.lines();
    int sarRetries = 0;
    for (const auto& l : lines) {
        if (l.rfind("[RELIABLE] immediate retry after SAR failure", 0) == 0) ++sarRetries;
    }
    // Two of the three retries came from reported failures, the second attempt and the fourth; the
    // third attempt came from the timer.
    EXPECT_EQ(sarRetries, 2);
    EXPECT_EQ(lines.back(), "[RELIABLE] timer armed reqType=0x3 expectedOpcode=0x8204 expectedSrc=0x100 "
                            "expectedDst=0x1 timeoutMs=3000 retry=3");
}

TEST_F(ReliableClientTest, parser_refusal_keeps_the_lane_and_a_later_status_completes_it) {
    std::vector<std::string> order;
    // Accepts a single octet 0x01 and refuses anything else. The lock is released before it
    // returns, so the Completed handler can take the same mutex afterwards.
    auto parser = [&](uint16_t, uint16_t, const uint8_t* p, uint64_t n) {
        if (n != 1 || p[0] != 0x01) return false;
        std::lock_guard lock(m);
        events.push_back("parsed");
        return true;
    };
    begin(5, request(20), kOnOffStatus, parser);  // segmented by length
    const uint64_t token = sender.sentAt(0).reliableToken;

    CoutCapture out;
    status(kOnOffStatus, kNode, kLocal, {0x07});
    EXPECT_TRUE(client->isBusy());
    // The payload would be accepted, but no lane expects the destination 0x0002. It is logged as a
    // miss and the parser is not asked.
    status(kOnOffStatus, kNode, 0x0002, {0x01});  // addressed to another local address
    EXPECT_TRUE(client->isBusy());
    status(kOnOffStatus, kNode, kLocal, {0x01});
    EXPECT_FALSE(client->isBusy());

    // The parser's own work comes before Completed; the segmented send is ended.
    EXPECT_EQ(eventsSoFar(), (std::vector<std::string>{"5:Started", "parsed", "5:Completed"}));
    // The token of the answered transmission is handed back, so the Transport can stop a segmented
    // send that is no longer needed.
    EXPECT_EQ(sender.completedTokens(), (std::vector<uint64_t>{token}));
    EXPECT_EQ(out.lines(), (std::vector<std::string>{
                               "[RELIABLE] rx rejected by payload parser opcode=0x8204 src=0x100 dst=0x1 len=1",
                               "[RELIABLE] rx miss opcode=0x8204 src=0x100 dst=0x2 len=1 pending=1",
                               "[RELIABLE] pending lane reqType=0x5 expectedOpcode=0x8204 expectedSrc=0x100 "
                               "expectedDst=0x1 retries=0",
                               "[RELIABLE] rx matched reqType=0x5 opcode=0x8204 src=0x100 dst=0x1 len=1",
                           }));

    // Nothing fires later.
    clock.advance(20000ms);
    EXPECT_EQ(sender.sentCount(), 1u);
}

TEST_F(ReliableClientTest, unsegmented_completion_ends_no_segmented_send) {
    begin(1, request(2));
    status(kOnOffStatus);
    EXPECT_EQ(eventsSoFar(), (std::vector<std::string>{"1:Started", "1:Completed"}));
    // An unsegmented send has token 0, and there is nothing to hand back for it.
    EXPECT_TRUE(sender.completedTokens().empty());
}

TEST_F(ReliableClientTest, late_status_logs_a_miss_only_while_other_lanes_wait) {
    begin(1, request(2));
    // After the failure no lane is left, so the late status below passes without a log line.
    advanceSeconds(4);  // failed
    {
        CoutCapture out;
        status(kOnOffStatus);
        EXPECT_TRUE(out.lines().empty());
    }
    AccessTxContext other = request(2);
    other.dst = 0x0200;
    // The waiting lane expects an opcode that is not traced, yet it is listed in the log: the
    // opcode of the arriving status decides about tracing.
    begin(2, other, kLightnessStatus);
    CoutCapture out;
    status(kOnOffStatus);
    const auto lines = out.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[RELIABLE] rx miss opcode=0x8204 src=0x100 dst=0x1 len=1 pending=1");
    EXPECT_EQ(lines[1], "[RELIABLE] pending lane reqType=0x2 expectedOpcode=0x824e expectedSrc=0x200 "
                        "expectedDst=0x1 retries=0");
    EXPECT_EQ(eventsSoFar(), (std::vector<std::string>{"1:Started", "1:Failed", "2:Started"}));
}

TEST_F(ReliableClientTest, both_event_handlers_get_every_event_context_first) {
    client->setEventContextHandler([&](const ReliableEventContext& c) {
        std::lock_guard lock(m);
        events.push_back("ctx:" + std::to_string(c.requestType) + ":" + std::to_string(c.expectedOpcode) + ":" +
                         std::to_string(c.expectedSrc) + ":" + std::to_string(c.expectedDst) + ":" +
                         std::to_string(static_cast<int>(c.type)));
    });
    begin(4, request(2));
    status(kOnOffStatus);
    // The opcode and the source are printed in decimal: 33284 is 0x8204 and 256 is 0x100. For each
    // event the context handler is called before the plain one.
    EXPECT_EQ(eventsSoFar(), (std::vector<std::string>{"ctx:4:33284:256:1:0", "4:Started", "ctx:4:33284:256:1:1",
                                                       "4:Completed"}));
}

TEST_F(ReliableClientTest, destroying_the_client_ends_requests_silently_and_leaves_no_timer) {
    begin(1, request(2));
    begin(2, request(30), kLightnessStatus);  // segmented
    ASSERT_EQ(sender.sentCount(), 2u);
    client.reset();

    clock.advance(60000ms);
    // The failure callback was copied into the sent message and outlives the client, so calling it
    // now must do nothing.
    sender.failSegmented(1);  // the Transport reports a failure after the client is gone
    EXPECT_EQ(sender.sentCount(), 2u);
    EXPECT_EQ(eventsSoFar(), (std::vector<std::string>{"1:Started", "2:Started"}));
}

TEST_F(ReliableClientTest, last_status_is_cleared_by_every_request) {
    // 0xFF stands for no status yet, and begin() puts it back so that a result from an earlier
    // request cannot be taken for the new one's.
    EXPECT_EQ(client->lastStatus(), 0xFF);
    client->setLastStatus(0x02);
    begin(1, request(2));
    EXPECT_EQ(client->lastStatus(), 0xFF);
}

TEST_F(ReliableClientTest, lane_reused_after_completion_ignores_the_old_timer) {
    begin(1, request(2));
    clock.advance(500ms);
    status(kOnOffStatus);
    // Begun at 500 ms, so its deadline is 1500 ms. If the old timer still acted on the lane, a
    // re-send would already appear at 1000 ms.
    begin(2, request(2));  // same lane, new request
    clock.advance(500ms);  // the first request's deadline: nothing
    EXPECT_EQ(sender.sentCount(), 2u);
    clock.advance(500ms);  // the second request's own deadline
    EXPECT_EQ(sender.sentCount(), 3u);
}

}  // namespace

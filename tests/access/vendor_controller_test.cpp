/*
 * Checks VendorController from both ends: the bytes its requests put on the wire, and the results
 * it makes from answers, time-outs and refusals. The tests step the clock and the worker by hand,
 * so a time-out falls on an exact millisecond. A request occupies the controller until an answer,
 * a time-out or a reset ends it, which is why tests that send several requests must finish or drop
 * each one first. Results without a callback of their own land in the fixture's two vectors.
 */
#include "access/VendorController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "support/ControllerHarness.h"
#include "support/CoutLines.h"

using namespace std::chrono_literals;
using testsupport::ControllerHarness;
using Bytes = std::vector<uint8_t>;
using VC = VendorController;

namespace {

constexpr uint16_t kNode = 0x0100;
constexpr uint16_t kCompany = 0x0166;
// The company id sits above the low opcode byte: 0x0166 shifted by 8 is 0x016600, and with 0x1F it
// becomes 0x01661F.
constexpr uint32_t kVendorAnswer = (static_cast<uint32_t>(kCompany) << 8) | 0x1F;
const std::array<uint8_t, 6> kMac{0x01, 0x02, 0x03, 0x04, 0x05, 0x06};

// The harness is a base class, so its database, dispatcher and timers exist before the controller
// that is built on them and outlive it.
struct VendorControllerTest : ::testing::Test, ControllerHarness {
    CoutLines cout;  // keeps the "[VENDOR TX]" lines out of the test output
    VendorController controller{db, dispatcher, timers};
    std::vector<VC::StatisticsDataResult> statistics;
    std::vector<VC::ClearStatisticsDataResult> clears;

    void SetUp() override {
        controller.setPoster(worker.poster());
        controller.setStatisticsCallback([this](const VC::StatisticsDataResult& r) { statistics.push_back(r); });
        controller.setClearStatisticsCallback([this](const VC::ClearStatisticsDataResult& r) { clears.push_back(r); });
    }
    // The controller's callbacks push into vectors that are declared after it and so destroyed
    // before it; dropping the outstanding request here keeps a late result from reaching them.
    void TearDown() override { controller.reset(); }

    // With the default null callback the result goes to the controller-wide callback from SetUp,
    // so it shows up in `statistics`.
    bool requestStatistics(uint16_t dst = kNode, VC::StatisticsCallback callback = nullptr) {
        return controller.requestStatisticsData(dst, 0, kMac, std::move(callback), kCompany, false);
    }
    // The answer in its vendor-opcode form.
    void answer(const Bytes& payload, uint16_t src = kNode) { deliver(src, kVendorAnswer, payload, 0, kCompany); }
};

TEST_F(VendorControllerTest, requests_go_out_with_the_data_start_flag_and_the_mac_reversed) {
    struct Case {
        const char* name;
        std::function<bool(VC&, bool)> call;
        uint8_t opcodeWithFlag;
        uint8_t opcodeWithoutFlag;
        Bytes payload;
    };
    // The flag acts on bit 0x10 of the opcode in opposite senses: set, it gives 0xEF for
    // statistics but 0xFF for both clears. The payload's second byte separates the clears: 0x00 is
    // followed by the reversed MAC, 0x01 means every entry and carries no MAC.
    const std::vector<Case> cases = {
        {"statistics", [](VC& c, bool f) { return c.requestStatisticsData(kNode, 1, kMac, nullptr, kCompany, f); },
         0xEF, 0xFF, {0x10, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"clear one", [](VC& c, bool f) { return c.clearStatisticsData(kNode, 1, kMac, nullptr, kCompany, f); }, 0xFF,
         0xEF, {0x11, 0x00, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"clear all", [](VC& c, bool f) { return c.clearAllStatisticsData(kNode, 1, nullptr, kCompany, f); }, 0xFF,
         0xEF, {0x11, 0x01}},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        for (bool flag : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (flag ? " with flag" : " without flag"));
            ASSERT_TRUE(c.call(controller, flag));
            ASSERT_EQ(sender.sentCount(), ++sent);
            // The company id travels low byte first, so 0x0166 becomes 0x66, 0x01.
            Bytes expected{flag ? c.opcodeWithFlag : c.opcodeWithoutFlag, 0x66, 0x01};
            expected.insert(expected.end(), c.payload.begin(), c.payload.end());
            EXPECT_EQ(wire(sent - 1), expected);
            EXPECT_EQ(sender.sentAt(sent - 1).appKeyIndex, 1);
            EXPECT_EQ(sender.sentAt(sent - 1).src, kLocal);
            // No answer arrives in this loop, so without this the next request would be refused as
            // busy.
            controller.clearPending();
        }
    }
    // This call returns nothing, so the sent message is its only evidence. Three cases with two
    // flags make `sent` 6, which is also the zero-based index of this seventh message.
    controller.enterFirmwareUpdateMode(kNode, 1, kCompany, 4, 2);
    ASSERT_EQ(sender.sentCount(), sent + 1);
    EXPECT_EQ(wire(sent), (Bytes{0xCF, 0x66, 0x01, 0xFF, 0x04, 0x02, 0x01}));
    EXPECT_TRUE(cout.contains("[VENDOR TX] dst=0x0100 appKey=0x0001 company=0x0166 bytes=cf6601ff040201"));
}

TEST_F(VendorControllerTest, statistics_answer_is_read_and_delivered_once) {
    ASSERT_TRUE(requestStatistics());
    // After the code 0x10 come three signed bytes, average, minimum and maximum: 0xD8 is 216 - 256
    // = -40, 0xC4 is -60 and 0xEC is -20. The seconds are three bytes, low byte first, so 03 02 01
    // reads as 0x010203, and the last byte is the device count.
    answer({0x10, 0xD8, 0xC4, 0xEC, 0x03, 0x02, 0x01, 0x05});
    ASSERT_EQ(statistics.size(), 1u);
    const auto& r = statistics[0];
    EXPECT_EQ(r.status, VC::Success);
    EXPECT_EQ(r.src, kNode);
    EXPECT_EQ(r.dst, kNode);
    EXPECT_EQ(r.mac, kMac);
    EXPECT_EQ(r.rssiAvg, -40);
    EXPECT_EQ(r.rssiMin, -60);
    EXPECT_EQ(r.rssiMax, -20);
    EXPECT_EQ(r.secondsSinceLastTx, 0x010203u);
    EXPECT_EQ(r.deviceCount, 5);

    answer({0x10, 0xD8, 0xC4, 0xEC, 0x03, 0x02, 0x01, 0x05});  // late duplicate
    // Running past the time-out shows that the answer ended the timer's effect too, not just the
    // wait for a message.
    advance(3000ms);
    EXPECT_EQ(statistics.size(), 1u);
}

TEST_F(VendorControllerTest, answers_map_to_their_results) {
    struct Case {
        const char* name;
        bool clear;
        Bytes payload;
        uint8_t status;
        uint8_t deviceStatus;
    };
    // Bit 0x20 in the code marks an error: 0x10 becomes 0x30 and 0x11 becomes 0x31. A statistics
    // answer needs 8 bytes, so 7 are invalid. A clear answer may stop after its code; a missing
    // device status then counts as 0, or as 1 when the error bit is set.
    const std::vector<Case> cases = {
        {"statistics, 7 bytes", false, {0x10, 1, 2, 3, 4, 5, 6}, VC::InvalidResponse, 0},
        {"statistics, error flag", false, {0x30, 1, 2, 3, 4, 5, 6, 7}, VC::NotFound, 0},
        {"clear, code only", true, {0x11}, VC::Success, 0},
        {"clear, device status 1", true, {0x11, 0x01}, VC::NotFound, 1},
        {"clear, device status 2", true, {0x11, 0x02}, VC::InvalidResponse, 2},
        {"clear, error flag only", true, {0x31}, VC::NotFound, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        statistics.clear();
        clears.clear();
        if (c.clear) {
            ASSERT_TRUE(controller.clearStatisticsData(kNode, 0, kMac, nullptr, kCompany, true));
        } else {
            ASSERT_TRUE(requestStatistics());
        }
        answer(c.payload);
        if (c.clear) {
            ASSERT_EQ(clears.size(), 1u);
            EXPECT_EQ(clears[0].status, c.status);
            EXPECT_EQ(clears[0].deviceStatus, c.deviceStatus);
            EXPECT_FALSE(clears[0].clearAll);
        } else {
            ASSERT_EQ(statistics.size(), 1u);
            EXPECT_EQ(statistics[0].status, c.status);
            // The payloads carry 1 in this position, so a zero shows that a failed answer leaves
            // the measurements unfilled.
            EXPECT_EQ(statistics[0].rssiAvg, 0);
        }
    }
}

TEST_F(VendorControllerTest, answer_that_does_not_fit_the_request_leaves_it_waiting) {
    ASSERT_TRUE(requestStatistics());
    answer({0x11, 0x00});         // a clear answer
    answer({0x10, 1, 2, 3, 4, 5, 6, 7}, 0x0200);  // another node
    answer({});
    EXPECT_TRUE(statistics.empty());
    // The misfits neither end the request nor restart its timer: the time-out still comes exactly
    // 3000 ms after the request was sent.
    advance(2999ms);
    EXPECT_TRUE(statistics.empty());
    advance(1ms);
    ASSERT_EQ(statistics.size(), 1u);
    EXPECT_EQ(statistics[0].status, VC::Timeout);
    // Nobody answered, so there is no source; the destination and MAC are copied from the request
    // so that the receiver can tell which one failed.
    EXPECT_EQ(statistics[0].src, 0);
    EXPECT_EQ(statistics[0].dst, kNode);
    EXPECT_EQ(statistics[0].mac, kMac);

    answer({0x10, 1, 2, 3, 4, 5, 6, 7});  // after the time-out
    EXPECT_EQ(statistics.size(), 1u);
}

TEST_F(VendorControllerTest, clear_all_time_out_says_clear_all_and_no_device_status) {
    ASSERT_TRUE(controller.clearAllStatisticsData(kNode, 0, nullptr, kCompany, false));
    advance(3000ms);
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].status, VC::Timeout);
    EXPECT_TRUE(clears[0].clearAll);
    // 255 stands for "no device status", which keeps a time-out apart from a real status such as
    // 0.
    EXPECT_EQ(clears[0].deviceStatus, 255);
}

TEST_F(VendorControllerTest, one_octet_answer_form_skips_the_matching_company_id) {
    ASSERT_TRUE(requestStatistics());
    // Here the opcode is the bare 0x1F and the company id leads the payload as 66 01. Once these
    // two bytes are skipped, the usual 8-byte answer remains, with 7 as its device count.
    deliver(kNode, 0x1F, {0x66, 0x01, 0x10, 1, 2, 3, 4, 5, 6, 7});
    ASSERT_EQ(statistics.size(), 1u);
    EXPECT_EQ(statistics[0].status, VC::Success);
    EXPECT_EQ(statistics[0].deviceCount, 7);

    // Leading bytes that are not our company id: the first byte is the code.
    ASSERT_TRUE(controller.clearStatisticsData(kNode, 0, kMac, nullptr, kCompany, false));
    // Skipping two bytes here regardless would leave only 0x00, which is no clear code, and the
    // request would go on waiting.
    deliver(kNode, 0x1F, {0x11, 0x00, 0x00});
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].status, VC::Success);
}

TEST_F(VendorControllerTest, second_request_while_one_is_outstanding_is_busy) {
    // The two kinds of request share one slot, so an unanswered statistics request blocks a clear
    // as well.
    ASSERT_TRUE(requestStatistics());
    std::optional<VC::ClearStatisticsDataResult> refused;
    EXPECT_FALSE(controller.clearStatisticsData(kNode, 0, kMac, [&](const auto& r) { refused = r; }, kCompany, false));
    EXPECT_EQ(sender.sentCount(), 1u);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, VC::Busy);
    EXPECT_EQ(refused->deviceStatus, 255);
    EXPECT_TRUE(clears.empty());  // refusals reach only the request's own callback
}

TEST_F(VendorControllerTest, refusals_reach_the_request_callback_with_their_status) {
    // This database has an AppKey but no node, so that the missing local node is what the orphan
    // controller is refused for.
    ProjectDatabase noNode{ProjectStoreDescriptor{}, "/nonexistent/no-node.json"};
    AppKeyRecord key;
    noNode.addAppKey(key);
    VendorController orphan{noNode, dispatcher, timers};

    struct Case {
        const char* name;
        VC* controller;
        uint16_t dst;
        uint16_t appKeyIndex;
        uint8_t status;
    };
    // 0xC000 lies in the mesh group range and 0x0000 is the unassigned address; neither names a
    // single node that could answer.
    const std::vector<Case> cases = {
        {"group", &controller, 0xC000, 0, VC::InvalidDst},
        {"address 0", &controller, 0x0000, 0, VC::InvalidDst},
        {"unknown AppKey", &controller, kNode, 9, VC::AppKeyMissing},
        {"no local node", &orphan, kNode, 0, VC::LocalNodeMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<VC::StatisticsDataResult> stats;
        std::optional<VC::ClearStatisticsDataResult> clearAll;
        EXPECT_FALSE(c.controller->requestStatisticsData(c.dst, c.appKeyIndex, kMac,
                                                         [&](const auto& r) { stats = r; }, kCompany, false));
        EXPECT_FALSE(c.controller->clearAllStatisticsData(c.dst, c.appKeyIndex, [&](const auto& r) { clearAll = r; },
                                                          kCompany, false));
        // The callbacks have already run when the refused calls return; neither the worker nor the
        // clock is stepped in between.
        ASSERT_TRUE(stats && clearAll);
        EXPECT_EQ(stats->status, c.status);
        EXPECT_EQ(stats->dst, c.dst);
        EXPECT_EQ(stats->mac, kMac);
        EXPECT_EQ(clearAll->status, c.status);
        EXPECT_TRUE(clearAll->clearAll);
        EXPECT_EQ(clearAll->deviceStatus, 255);
    }
    // Firmware mode reports no status, so a refusal shows only in the sent count staying at 0.
    controller.enterFirmwareUpdateMode(0xC000, 0, kCompany, 1, 1);
    controller.enterFirmwareUpdateMode(kNode, 9, kCompany, 1, 1);
    orphan.enterFirmwareUpdateMode(kNode, 0, kCompany, 1, 1);
    EXPECT_EQ(sender.sentCount(), 0u);
    EXPECT_TRUE(statistics.empty() && clears.empty());
}

TEST_F(VendorControllerTest, result_goes_to_the_request_callback_when_it_has_one) {
    std::vector<VC::StatisticsDataResult> own;
    ASSERT_TRUE(requestStatistics(kNode, [&](const auto& r) { own.push_back(r); }));
    answer({0x10, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(own.size(), 1u);
    EXPECT_TRUE(statistics.empty());
}

TEST_F(VendorControllerTest, time_out_of_an_answered_request_does_not_end_the_next_one) {
    // The next request to the same node starts from the result callback.
    bool restarted = false;
    // Starting a request from inside the callback works only if the controller frees its slot
    // before it delivers the result. `restarted` stops the second result from starting a third
    // request.
    controller.setStatisticsCallback([&](const VC::StatisticsDataResult& r) {
        statistics.push_back(r);
        if (!restarted) restarted = requestStatistics();
    });
    ASSERT_TRUE(requestStatistics());
    advance(2999ms);
    // The answer and the time-out are both waiting for the worker.
    dispatcher.dispatch(kNode, kLocal, kVendorAnswer, kCompany, Bytes{0x10, 1, 2, 3, 4, 5, 6, 7}.data(), 8,
                        AccessRxSecurity{1, 0});
    // The answer was queued first, so it is handled first and its callback starts the second
    // request. The first request's time-out then runs while a request to the same node is
    // outstanding, and must not be taken for that one's.
    clock.advance(1ms);
    worker.runAll();
    ASSERT_TRUE(restarted);
    ASSERT_EQ(statistics.size(), 1u);
    EXPECT_EQ(statistics[0].status, VC::Success);

    // The second request began at 3000 ms, so its own time-out is due at 6000 ms, one millisecond
    // after this step.
    advance(2999ms);
    EXPECT_EQ(statistics.size(), 1u);
    advance(1ms);
    ASSERT_EQ(statistics.size(), 2u);
    EXPECT_EQ(statistics[1].status, VC::Timeout);
}

TEST_F(VendorControllerTest, reset_forgets_the_request_without_a_result) {
    ASSERT_TRUE(requestStatistics());
    controller.reset();
    advance(3000ms);
    EXPECT_TRUE(statistics.empty());
    // The reset also frees the slot; otherwise this request would be refused as busy.
    EXPECT_TRUE(requestStatistics());
}

}  // namespace

// The Transport frame: start and stop, the queue across a restart, reset and
// the replay purge.
#include <gtest/gtest.h>

#include <chrono>

#include "support/TransportNode.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct FrameTest : ::testing::Test {
    TransportNode node;

    void SetUp() override {
        node.startInSampleNetwork(0x0001);
    }

    // Builds an access PDU ready for the queue, with the AID of the stored AppKey 0. Each call
    // uses up one sequence number of the store. The tests count outputs, so the payload is
    // arbitrary.
    TransportPdu unsegmented() {
        AppKeyRecord key;
        node.db.getAppKey(0, key);
        TransportPdu pdu;
        pdu.akf = 1;
        pdu.aid = key.aid;
        pdu.src = 0x0001;
        pdu.dst = 0x0005;
        pdu.seq = node.db.nextSeq();
        pdu.ivIndex = 0x12345678;
        pdu.bytes.assign(8, 0x77);
        return pdu;
    }
};

TEST_F(FrameTest, start_and_stop_are_idempotent) {
    // SetUp() has already started the Transport, so this is a second start in a row. The single
    // output at the end shows that the repeated calls did not make the PDU go out twice.
    node.transport.start();
    node.transport.stop();
    node.transport.stop();
    node.transport.start();
    node.transport.enqueueTransportPdu(unsegmented());
    node.transport.waitIdle();
    EXPECT_EQ(node.takeOutput().size(), 1u);
}

TEST_F(FrameTest, work_queued_while_stopped_runs_after_the_next_start) {
    node.transport.stop();
    node.transport.enqueueTransportPdu(unsegmented());
    EXPECT_TRUE(node.takeOutput().empty());
    node.transport.start();
    node.transport.waitIdle();
    EXPECT_EQ(node.takeOutput().size(), 1u);
}

TEST_F(FrameTest, reset_forgets_the_replay_cache) {
    TransportNode peer;
    peer.startInSampleNetwork(0x0005);
    peer.send(appMessage(0x0005, 0x0001, {0x82, 0x01}));
    const auto pdus = peer.takeNetworkPdus();
    ASSERT_EQ(pdus.size(), 1u);

    node.receive(pdus[0]);
    // The same PDU again carries a sequence number the replay cache already holds, so the two
    // receptions raise one event. After reset() the identical bytes are accepted once more.
    node.receive(pdus[0]);
    EXPECT_EQ(node.takeAccessRx().size(), 1u);
    node.transport.reset();
    EXPECT_EQ(node.db.replayEntries(), 0u);
    node.receive(pdus[0]);
    EXPECT_EQ(node.takeAccessRx().size(), 1u);
}

TEST_F(FrameTest, replay_cache_is_purged_every_five_minutes) {
    // One jump of the clock instead of node.advance(), which would wait for the worker after each
    // of 299999 steps. The purge is due at 300000 ms.
    node.clock.advance(std::chrono::milliseconds(299999));
    node.transport.waitIdle();
    EXPECT_EQ(node.db.purgeCalls(), 0);
    node.clock.advance(std::chrono::milliseconds(1));
    node.transport.waitIdle();
    EXPECT_EQ(node.db.purgeCalls(), 1);
    EXPECT_EQ(node.db.lastPurgeAge(), 900);
    // A second full period shows that the purge timer is armed again after it fired.
    node.clock.advance(std::chrono::milliseconds(300000));
    node.transport.waitIdle();
    EXPECT_EQ(node.db.purgeCalls(), 2);
}

TEST_F(FrameTest, nothing_is_queued_for_empty_input_or_token_zero) {
    // Null data with a length and valid data without one are separate cases, and both must be
    // turned away before anything is read.
    node.transport.handleNetworkRxRaw(nullptr, 20, 0, false, 0);
    const unsigned char b = 0;
    node.transport.handleNetworkRxRaw(&b, 0, 0, false, 0);
    node.transport.completeSegmentedAccessTx(0);
    node.transport.waitIdle();
    EXPECT_TRUE(node.logText().empty());
}

}  // namespace

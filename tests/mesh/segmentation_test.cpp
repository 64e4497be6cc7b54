// Lower transport sending: the segmentation limits, acknowledgement handling,
// retransmission passes and the SAR failure path.
#include <gtest/gtest.h>

#include <atomic>

#include "mesh/MeshPdu.h"
#include "support/TransportNode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One sent segment as read back from the network output: the SEQ of its own network PDU, the
// fields of its segment header, and the length of the data behind that header.
struct SentSegment {
    uint32_t seq;
    uint16_t seqZero;
    uint8_t segO, segN;
    size_t segmentLen;
};

struct SegmentationTest : ::testing::Test {
    TransportNode node;
    // Atomic because the failure callback is handed to the transport, which works through a queue
    // of its own, while the test thread reads the count.
    std::atomic<int> failures{0};

    void SetUp() override {
        // nextSeq() increments before it returns, so the first message of a test takes SEQ 1001,
        // which is the seqZero=0x3e9 of the expected log lines.
        node.db.setSeq(1000);
        node.startInSampleNetwork(0x0001);
    }

    // payloadLen counts opcode and parameters together, without the 4-octet TransMIC: 20 gives a
    // 2-octet opcode, 18 parameter octets and 24 octets of upper transport. The std::min keeps the
    // unsigned subtraction from wrapping when payloadLen is shorter than the opcode.
    void sendPayload(size_t payloadLen, uint16_t dst, uint64_t token = 0, size_t opcodeLen = 2) {
        AccessTxContext ctx = appMessage(0x0001, dst, Bytes(opcodeLen, 0x80),
                                         Bytes(payloadLen - std::min(payloadLen, opcodeLen), 0x11));
        ctx.reliableToken = token;
        ctx.onSarFailure = [this] { ++failures; };
        node.send(ctx);
    }

    // Takes the output away as it decodes it, so a second call sees only what was sent since.
    // Every PDU must be a segment; an unsegmented one fails the test.
    std::vector<SentSegment> takeSegments() {
        std::vector<SentSegment> out;
        for (const auto& p : node.takeNetworkPdus()) {
            auto v = node.transport.decodeNetworkPdu(p.data(), p.size(), 0);
            EXPECT_TRUE(v);
            // EXPECT_TRUE lets the test go on after a failure, so an undecodable PDU has to be
            // skipped before v is dereferenced.
            if (!v) continue;
            const uint8_t* t = v->transportPdu.data();
            EXPECT_TRUE(pdu::seg(t));
            // The 4 octets taken off are the segment header: a 16-octet transport PDU holds 12
            // octets of data, an 8-octet one holds 4.
            out.push_back({v->seq, pdu::seqZero(t), pdu::segO(t), pdu::segN(t), v->transportPdu.size() - 4});
        }
        return out;
    }

    void ackFrom(uint16_t peer, uint16_t seqZero, uint32_t blockAck, bool obo = false) {
        auto ack = pdu::segmentAck(seqZero, blockAck);
        // OBO is the top bit of the second octet, just above the SeqZero bits.
        if (obo) ack[1] |= 0x80;
        // 0x80 is the CTL bit beside TTL 3, which marks the PDU as a control message. Each
        // acknowledgement carries SEQ 500, so a test that sends several relies on the repeats
        // still being handled.
        node.receive(node.forge(0x80 | 3, 500, peer, 0x0001, Bytes(ack.begin(), ack.end())));
    }
};

// The clock is not advanced here, so the unacknowledged transfers left open by earlier steps add
// no retransmissions to the later counts.
TEST_F(SegmentationTest, upper_transport_length_decides_segmentation) {
    sendPayload(11, 0x0005);  // 15 octets of upper transport
    EXPECT_EQ(node.takeNetworkPdus().size(), 1u);
    EXPECT_TRUE(node.logged("[TX] Unsegmented TX seq=1001 len=15\n\n"));

    sendPayload(12, 0x0005);  // 16 octets
    auto segs = takeSegments();
    ASSERT_EQ(segs.size(), 2u);
    EXPECT_EQ(segs[0].segmentLen, 12u);
    EXPECT_EQ(segs[1].segmentLen, 4u);
    EXPECT_EQ(segs[0].seq, 1002u);  // the SEQ of the upper transport nonce
    EXPECT_EQ(segs[0].seqZero, 1002u);
    EXPECT_GT(segs[1].seq, segs[0].seq);
    EXPECT_EQ(segs[1].seqZero, 1002u);
    EXPECT_EQ(segs[1].segO, 1);
    EXPECT_EQ(segs[1].segN, 1);
    EXPECT_TRUE(node.logged("[TX] data.size=16\n[TX] segIdx=0 offset=12 len=12\n[TX] segIdx=1 offset=16 len=4\n"));

    sendPayload(380, 0x0005);  // 384 octets: the most that 32 segments carry
    segs = takeSegments();
    ASSERT_EQ(segs.size(), 32u);
    EXPECT_EQ(segs[31].segO, 31);
    EXPECT_EQ(segs[31].segN, 31);

    // 381 + 4 = 385 octets would need a 33rd segment, so nothing may go out.
    sendPayload(381, 0x0005);
    sendPayload(5, 0x0005, 0, 4);  // a 4-octet opcode
    EXPECT_TRUE(node.takeOutput().empty());

    // The same limit holds for a transport PDU that is queued directly, without passing through
    // the access send path.
    TransportPdu tooLong;
    tooLong.src = 0x0001;
    tooLong.dst = 0x0005;
    tooLong.bytes.assign(385, 0x22);
    node.transport.enqueueTransportPdu(tooLong);
    node.transport.waitIdle();
    EXPECT_TRUE(node.takeOutput().empty());
}

TEST_F(SegmentationTest, ack_timer_depends_on_ttl_and_bearer) {
    sendPayload(20, 0x0005);
    EXPECT_TRUE(node.logged("[SAR][TX] ACK timer armed src=0x1 dst=0x5 seqZero=0x3e9 blockAck=0x0 timeoutMs=300 "
                            "retransmit=0\n"));
    // The timeout is chosen when a transfer arms its timer, so only the second transfer gets 1500
    // ms. Its expected text leaves out the seqZero, which has moved on.
    node.transport.gattMode = 1;
    sendPayload(20, 0x0005);
    EXPECT_TRUE(node.logged("timeoutMs=1500 retransmit=0\n"));
}

TEST_F(SegmentationTest, partial_ack_resends_only_the_missing_segments) {
    sendPayload(30, 0x0005);  // 34 octets: 3 segments
    const auto first = takeSegments();
    ASSERT_EQ(first.size(), 3u);
    const uint16_t seqZero = first[0].seqZero;

    // Bits 0 and 1 acknowledge the first two of three segments. What remains is 0x7 & ~0x3 = 0x4,
    // the mask of the retransmission below.
    ackFrom(0x0005, seqZero, 0b011);
    EXPECT_TRUE(node.takeOutput().empty());  // sent only when the restarted timer fires
    node.advance(299);
    EXPECT_TRUE(node.takeOutput().empty());
    node.advance(1);
    const auto resent = takeSegments();
    ASSERT_EQ(resent.size(), 1u) << node.logText();
    EXPECT_EQ(resent[0].segO, 2);
    EXPECT_EQ(resent[0].seqZero, seqZero);
    // The repeat needs a fresh SEQ to get past replay protection, while the unchanged SeqZero ties
    // it to the same message.
    EXPECT_GT(resent[0].seq, first[2].seq);
    EXPECT_TRUE(node.logged("[TX] ACK timeout --> retransmit mask=0x4 try=1\n"));

    ackFrom(0x0005, seqZero, 0b011);
    EXPECT_TRUE(node.logged("[SAR][TX] ACK ignored: no new bits seqZero=0x3e9 receivedMask=0x3 accumulatedMask=0x3\n"));

    ackFrom(0x0005, seqZero, 0b111, /*obo=*/true);  // OBO does not matter, the SeqZero does
    EXPECT_TRUE(node.logged("[TX] SAR TX COMPLETE seq=1001 seqZero=0x3e9 mask=0x7\n"));
    node.advance(2000);
    EXPECT_TRUE(node.takeOutput().empty());
    EXPECT_EQ(failures.load(), 0);

    // Completion has removed the context, so even a full acknowledgement now finds nothing to
    // match.
    ackFrom(0x0005, seqZero, 0b111);
    EXPECT_TRUE(node.logged("[SAR][TX] ACK rejected: no matching context src=0x5 dst=0x1 seqZero=0x3e9 "
                            "iv=0x12345678\n"));
}

TEST_F(SegmentationTest, unacknowledged_transfer_fails_after_six_passes) {
    sendPayload(20, 0x0005);  // 2 segments
    // Passes leave at 0, 300, 600, 900, 1200 and 1500 ms, and six passes of two segments make 12.
    node.advance(1500);
    EXPECT_EQ(takeSegments().size(), 12u);
    EXPECT_FALSE(node.logged("SAR TX FAILED"));
    EXPECT_EQ(failures.load(), 0);
    // The sixth pass also gets its 300 ms for an answer, so the failure comes at 1800 ms.
    node.advance(300);
    EXPECT_TRUE(node.logged("[TX] SAR TX FAILED seq=1001 seqZero=0x3e9 blockAck=0x0\n"));
    EXPECT_EQ(failures.load(), 1);
    node.advance(2000);
    EXPECT_TRUE(node.takeOutput().empty());
    EXPECT_EQ(failures.load(), 1);
}

TEST_F(SegmentationTest, group_transfer_is_sent_six_times_without_acknowledgement) {
    sendPayload(20, 0xC000);
    EXPECT_EQ(takeSegments().size(), 2u);
    for (int pass = 2; pass <= 6; ++pass) {
        node.advance(299);
        EXPECT_TRUE(node.takeOutput().empty());
        node.advance(1);
        EXPECT_EQ(takeSegments().size(), 2u) << "pass " << pass;
    }
    // After the sixth pass a group transfer simply ends: no answer was expected, so silence is not
    // a failure.
    node.advance(2000);
    EXPECT_TRUE(node.takeOutput().empty());
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(node.logged("ACK timer"));
}

TEST_F(SegmentationTest, completion_by_token_stops_retransmission_without_failure) {
    sendPayload(20, 0x0005, /*token=*/42);
    EXPECT_EQ(takeSegments().size(), 2u);
    node.transport.completeSegmentedAccessTx(42);
    node.transport.waitIdle();
    EXPECT_TRUE(node.logged("[SAR][TX] completed by access response token=42 src=0x1 dst=0x5 seqZero=0x3e9\n"));
    // Longer than the 1800 ms after which an unanswered transfer fails, so a timer left running
    // would show up here.
    node.advance(2500);
    EXPECT_TRUE(node.takeOutput().empty());
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(SegmentationTest, missing_netkey_still_ends_in_failure) {
    AccessTxContext ctx = appMessage(0x0001, 0x0005, {0x80, 0x01}, Bytes(20, 0));
    ctx.appKeyIndex = 1;
    ctx.onSarFailure = [this] { ++failures; };
    node.db.addAppKey(1, 9, sampleDevKey());  // bound to a NetKey the store does not hold
    node.send(ctx);
    // No segment can be encrypted, yet the passes still run their course, and the caller learns of
    // it through the usual failure at 1800 ms.
    node.advance(1800);
    EXPECT_TRUE(node.takeOutput().empty());
    EXPECT_TRUE(node.logged("[NET] NetKey not found index=9\n"));
    EXPECT_EQ(failures.load(), 1);
}

TEST_F(SegmentationTest, reset_forgets_transfers_without_callbacks) {
    sendPayload(20, 0x0005);
    // Empties the output of the first pass, so that the check after the reset sees only what was
    // sent later.
    takeSegments();
    node.transport.reset();
    node.advance(2500);
    EXPECT_TRUE(node.takeOutput().empty());
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace

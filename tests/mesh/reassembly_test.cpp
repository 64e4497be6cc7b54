// Lower transport reception: reassembly in any order, the acknowledgement
// delay, the incomplete timer, malformed and late segments, the list limit.
#include <gtest/gtest.h>

#include <future>

#include "mesh/MeshPdu.h"
#include "mesh/TransportCrypto.h"
#include "sim/SimNode.h"
#include "support/TransportNode.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct ReassemblyTest : ::testing::Test {
    TransportNode node;  // receives, local 0x0001
    TransportNode peer;  // sends, local 0x0005

    void SetUp() override {
        node.db.addListenGroup(0xC001);
        peer.db.setSeq(0x2000);
        node.startInSampleNetwork(0x0001);
        peer.startInSampleNetwork(0x0005);
    }

    // What the peer puts on the air for one access message of `params` parameter octets.
    std::vector<Bytes> peerSends(size_t params, uint16_t dst = 0x0001, uint8_t ttl = 5) {
        AccessTxContext ctx = appMessage(0x0005, dst, {0x82, 0x03}, Bytes(params, 0x33));
        ctx.ttl = ttl;
        peer.send(ctx);
        return peer.takeNetworkPdus();
    }
};

struct SegmentAckPduView {
    uint16_t src, dst;
    uint16_t seqZero;
    uint32_t blockAck;
};

std::optional<SegmentAckPduView> decodeAck(TransportNode& n, const Bytes& net) {
    auto v = n.transport.decodeNetworkPdu(net.data(), net.size(), 0);
    if (!v || !v->ctl) return std::nullopt;
    auto a = pdu::parseSegmentAck(v->transportPdu.data(), v->transportPdu.size());
    if (!a) return std::nullopt;
    return SegmentAckPduView{v->src, v->dst, a->seqZero, a->blockAck};
}

TEST_F(ReassemblyTest, segments_out_of_order_deliver_once_with_one_delayed_ack) {
    const auto segs = peerSends(30);  // 34 octets: 3 segments
    ASSERT_EQ(segs.size(), 3u);
    for (int i : {2, 0, 1}) node.receive(segs[i]);
    EXPECT_EQ(node.takeAccessRx().size(), 1u);
    EXPECT_EQ(node.countLog("[RX][SAR_COMPLETE]"), 1);

    node.advance(24);
    EXPECT_TRUE(node.takeOutput().empty());
    node.advance(1);
    const auto out = node.takeNetworkPdus();
    ASSERT_EQ(out.size(), 1u);
    const auto ack = decodeAck(node, out[0]);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->src, 0x0001);
    EXPECT_EQ(ack->dst, 0x0005);
    EXPECT_EQ(ack->seqZero, 0x0001);
    EXPECT_EQ(ack->blockAck, 0x7u);

    // Copies mean the sender missed the acknowledgement: a burst of them gets
    // the whole block again after the same delay, once, and nothing is delivered twice.
    node.receive(segs[1]);
    node.receive(segs[2]);
    EXPECT_TRUE(node.logged("[RXSEG] FULLDATA 1SZER0: 1; 0\n"));
    node.advance(24);
    EXPECT_TRUE(node.takeOutput().empty());
    node.advance(1);
    const auto again = node.takeNetworkPdus();
    ASSERT_EQ(again.size(), 1u);
    const auto reAck = decodeAck(node, again[0]);
    ASSERT_TRUE(reAck);
    EXPECT_EQ(reAck->dst, 0x0005);
    EXPECT_EQ(reAck->seqZero, 0x0001);
    EXPECT_EQ(reAck->blockAck, 0x7u);
    node.advance(100);
    EXPECT_TRUE(node.takeOutput().empty());
    EXPECT_TRUE(node.takeAccessRx().empty());

    // A later repeat pass is answered again.
    node.receive(segs[0]);
    node.advance(25);
    EXPECT_EQ(node.takeNetworkPdus().size(), 1u);
    EXPECT_TRUE(node.takeAccessRx().empty());
}

TEST_F(ReassemblyTest, long_transfer_is_acknowledged_after_40ms_and_group_transfer_never) {
    const auto segs = peerSends(130);  // 134 octets: 12 segments
    ASSERT_EQ(segs.size(), 12u);
    for (const auto& s : segs) node.receive(s);
    EXPECT_EQ(node.takeAccessRx().size(), 1u);
    node.advance(39);
    EXPECT_TRUE(node.takeOutput().empty());
    node.advance(1);
    EXPECT_EQ(node.takeOutput().size(), 1u);

    const auto group = peerSends(30, 0xC001);
    for (const auto& s : group) node.receive(s);
    node.receive(group[0]);  // a copy to a group is not acknowledged either
    EXPECT_EQ(node.takeAccessRx().size(), 1u);
    node.advance(100);
    EXPECT_TRUE(node.takeOutput().empty());
}

// A message sent while a segment acknowledgment is already queued must not
// carry a lower SEQ than the acknowledgment that leaves before it, or the peer's
// replay protection drops the message.
TEST_F(ReassemblyTest, a_message_sent_behind_a_queued_ack_leaves_in_seq_order) {
    for (const auto& s : peerSends(30)) node.receive(s);
    peer.takeAccessRx();

    std::promise<void> gate;
    node.transport.post([released = gate.get_future().share()] { released.wait(); });
    node.clock.advance(std::chrono::milliseconds(25));
    node.clock.settle();  // the acknowledgment is queued behind the blocked worker
    node.transport.send(appMessage(0x0001, 0x0005, {0x82, 0x04}));
    gate.set_value();
    node.transport.waitIdle();

    const auto out = node.takeNetworkPdus();
    ASSERT_GE(out.size(), 2u);
    uint32_t last = 0;
    for (const auto& net : out) {
        const auto v = node.transport.decodeNetworkPdu(net.data(), net.size(), 0);
        ASSERT_TRUE(v);
        EXPECT_GE(v->seq, last);
        last = v->seq;
        peer.receive(net);
    }
    const auto rx = peer.takeAccessRx();
    ASSERT_EQ(rx.size(), 1u);
    EXPECT_EQ(rx[0].opcode, 0x8204u);
}

TEST_F(ReassemblyTest, incomplete_transfer_times_out_without_ack) {
    const auto segs = peerSends(30, 0x0001, /*ttl=*/5);
    node.receive(segs[0]);
    node.receive(segs[1]);
    node.advance(899);
    EXPECT_FALSE(node.logged("SAR RX TIMEOUT"));
    node.advance(1);
    EXPECT_TRUE(node.logged("[RX] SAR RX TIMEOUT _________seqZero=1\n"));
    EXPECT_TRUE(node.takeOutput().empty());

    // The context is gone: the last segment starts a new one and completes nothing.
    node.receive(segs[2]);
    EXPECT_EQ(node.countLog("[RXSEG] NEWRXSEG; SegCount: 3; segIndex: 2\n"), 1);
    EXPECT_TRUE(node.takeAccessRx().empty());
}

TEST_F(ReassemblyTest, segment_disagreeing_with_its_context_is_malformed) {
    const auto h1 = pdu::segmentHeader(1, 0x26, 0, 0x0100, 0, 2);
    const auto h2 = pdu::segmentHeader(1, 0x26, 0, 0x0100, 1, 3);
    Bytes s1(h1.begin(), h1.end()), s2(h2.begin(), h2.end());
    s1.resize(16, 0x44);
    s2.resize(16, 0x44);
    node.receive(node.forge(5, 0x0100, 0x0005, 0x0001, s1));
    node.receive(node.forge(5, 0x0101, 0x0005, 0x0001, s2));
    EXPECT_TRUE(node.logged("[RXSEG] malformed context src=0x5 dst=0x1 seqZero=0x100 seqAuth=0x100 "
                            "expectedSeqAuth=0x100 segCount=4 expectedSegCount=3 akf=1 aid=38 szmic=0\n"));
}

// SeqZero repeats every 8192 SEQs of a source. A simulated node sends two
// three-segment messages with the same SeqZero (SEQ 0x2000 and 0x4000), the
// second with a segment lost on its first pass: both are delivered, and the
// second is acknowledged only once all of its own segments are in.
TEST_F(ReassemblyTest, a_new_transfer_reusing_a_seqzero_is_delivered_and_acknowledged_on_its_own) {
    sim::SimEventLoop loop;
    sim::SimNode sender(loop, sim::SimNodeOptions{});
    sender.provisionDirectly({sampleNetKey(), 0, 0, 0x12345678, 0x0007, sampleDevKey()});
    sender.addAppKey(0, 0, sampleAppKey());
    std::vector<Bytes> air;
    sender.setNetworkOutput([&](const Bytes& pdu) { air.push_back(pdu); });
    auto toNode = [&] {
        for (const Bytes& pdu : std::exchange(air, {})) node.receive(pdu);
    };
    auto toSender = [&](const std::vector<Bytes>& pdus) {
        for (const Bytes& pdu : pdus) sender.receiveNetworkPdu(pdu);
    };

    struct Case {
        uint32_t seq;
        bool loseSegment1;
    };
    uint8_t mark = 0;
    for (const Case c : {Case{0x2000, false}, Case{0x4000, true}}) {
        SCOPED_TRACE(c.seq);
        if (c.loseSegment1) {
            sender.addFault({sim::SimPduFault::Direction::Outgoing, sim::SimPduFault::Kind::Segment, 1,
                             sim::SimPduFault::Action::Drop});
        }
        sender.setSeq(c.seq);
        Bytes payload{0x82, 0x03};
        payload.resize(28, ++mark);  // 32 octets with the TransMIC: three segments
        sender.sendAccess(0, 0x0001, false, 0, payload);
        ASSERT_EQ(air.size(), c.loseSegment1 ? 2u : 3u);
        toNode();
        node.advance(25);
        if (c.loseSegment1) {
            EXPECT_TRUE(node.takeNetworkPdus().empty()) << "acknowledged before segment 1 came";
            loop.advance(450);  // the sender's timer repeats every unacknowledged segment
            ASSERT_EQ(air.size(), 3u);
            toNode();
            node.advance(25);
        }
        const auto acks = node.takeNetworkPdus();
        ASSERT_EQ(acks.size(), 1u);
        const auto ack = decodeAck(node, acks[0]);
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->seqZero, 0x0000);
        EXPECT_EQ(ack->blockAck, 0x7u);
        toSender(acks);

        const auto rx = node.takeAccessRx();
        ASSERT_EQ(rx.size(), 1u);
        EXPECT_EQ(rx[0].src, 0x0007);
        EXPECT_EQ(rx[0].params, Bytes(26, mark));
    }
    EXPECT_EQ(sender.counters().segmentedTxCompleted, 2u);
    EXPECT_EQ(node.countLog("[RX][SAR_COMPLETE]"), 2);
}

TEST(SeqAuth, is_derived_from_seq_and_seqzero) {
    EXPECT_EQ(pdu::seqAuth(0x002005, 0x0001), 0x002001u);
    EXPECT_EQ(pdu::seqAuth(0x002005, 0x1FFF), 0x001FFFu);
    EXPECT_EQ(pdu::seqAuth(0x000005, 0x0005), 0x000005u);
}

// A SeqZero above the low bits of a SEQ below 0x2000 names a first segment
// before SEQ 0: there is no such SeqAuth. Taken as the wrapped 0xFFFFFFFF it
// would pass the replay check and stop every later message of the source.
TEST_F(ReassemblyTest, a_segment_whose_seqzero_lies_before_seq_0_is_dropped) {
    AppKeyRecord key;
    node.db.getAppKey(0, key);
    const Bytes payload{0x82, 0x03, 0x11};
    const uint32_t seq = 0x000005;
    const uint16_t seqZero = 0x1FFF;
    Bytes upper(payload.size() + 4);
    const auto nonce = pdu::accessNonce(0x01, 0x00, pdu::seqAuth(seq, seqZero), 0x0005, 0x0001, 0x12345678);
    tcrypto::ccmEncrypt(key.key.data(), nonce.data(), payload.data(), payload.size(), upper.data(),
                        upper.data() + payload.size(), 4);
    const auto h = pdu::segmentHeader(1, key.aid, 0, seqZero, 0, 0);
    Bytes lower(h.begin(), h.end());
    lower.insert(lower.end(), upper.begin(), upper.end());
    node.receive(node.forge(5, seq, 0x0005, 0x0001, lower));
    EXPECT_TRUE(node.takeAccessRx().empty());
    EXPECT_TRUE(node.logged("[RXSEG] SeqZero before SEQ 0 src=0x5 seq=0x5 seqZero=0x1fff\n")) << node.logText();

    const auto later = peerSends(2);  // SEQ 0x2000
    node.receive(later[0]);
    EXPECT_EQ(node.takeAccessRx().size(), 1u);
}

TEST_F(ReassemblyTest, completed_transfer_older_than_the_replay_entry_is_dropped) {
    const auto segmented = peerSends(20);
    const auto later = peerSends(2);
    node.receive(later[0]);
    EXPECT_EQ(node.takeAccessRx().size(), 1u);
    for (const auto& s : segmented) node.receive(s);
    EXPECT_TRUE(node.logged("[RX] SAR REPLAYCHESK___________ \n"));
    EXPECT_TRUE(node.takeAccessRx().empty());
}

TEST_F(ReassemblyTest, list_keeps_sixteen_contexts_after_a_delivery) {
    // The unsegmented messages carry lower SEQs, so that the transfers still
    // pass the replay check when they complete.
    const auto one = peerSends(2);
    const auto two = peerSends(2);
    std::vector<std::vector<Bytes>> transfers;
    for (int i = 0; i < 17; ++i) transfers.push_back(peerSends(18));  // two segments each

    for (int i = 0; i < 16; ++i) node.receive(transfers[i][0]);
    node.receive(one[0]);  // 16 contexts: a delivery erases none
    node.receive(transfers[16][0]);
    node.receive(two[0]);  // 17: the oldest goes, none being complete
    EXPECT_EQ(node.takeAccessRx().size(), 2u);

    node.clearLog();
    node.receive(transfers[0][1]);
    EXPECT_TRUE(node.logged("[RXSEG] NEWRXSEG; SegCount: 2; segIndex: 1\n")) << node.logText();
    EXPECT_TRUE(node.takeAccessRx().empty());
    node.receive(transfers[1][1]);
    EXPECT_EQ(node.takeAccessRx().size(), 1u);
}

}  // namespace

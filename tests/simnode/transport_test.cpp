// The simulated node's lower transport: reassembly, acknowledgements, segmentation, replay, faults.
#include <gtest/gtest.h>

#include <set>

#include "mesh/support/SampleData.h"
#include "support/NodeBench.h"

using namespace sim;
using bench::NodeBench;

namespace {

struct Segment {
    uint32_t seq;
    uint16_t seqZero;
    uint8_t segO, segN;
};

// The segments among transmitted network PDUs.
std::vector<Segment> segmentsIn(const std::vector<Bytes>& pdus)
{
    const SimNetKey key = SimNetKey::make(bench::kNetKeyIndex, bench::netKey());
    std::vector<Segment> out;
    for (const Bytes& p : pdus) {
        std::optional<SimNetPdu> d = decodeNetworkPdu(key, bench::kIvIndex, p);
        if (!d || d->header.ctl || !(d->transport[0] & 0x80))
            continue;
        const Bytes& t = d->transport;
        out.push_back({d->header.seq, uint16_t((t[1] & 0x7F) << 6 | t[2] >> 2), uint8_t((t[2] & 3) << 3 | t[3] >> 5),
                       uint8_t(t[3] & 0x1F)});
    }
    return out;
}

std::vector<SimNetPdu> acksIn(const std::vector<Bytes>& pdus)
{
    const SimNetKey key = SimNetKey::make(bench::kNetKeyIndex, bench::netKey());
    std::vector<SimNetPdu> out;
    for (const Bytes& p : pdus)
        if (std::optional<SimNetPdu> d = decodeNetworkPdu(key, bench::kIvIndex, p); d && d->header.ctl && d->transport[0] == 0)
            out.push_back(*d);
    return out;
}

uint32_t blockAck(const SimNetPdu& ack) { return be32(ack.transport.data() + 3); }

} // namespace

// The published Config AppKey Add (two segments) reaches the node; its answer is the published
// Config AppKey Status, byte for byte, followed by the acknowledgement of both segments.
TEST(SimNodeTransport, SampleAppKeyAddGetsSampleAppKeyStatus)
{
    NodeBench b(SimComposition::light(1), [](SimNodeOptions& o) { o.defaultTtl = 11; });
    b.node->setSeq(6);
    const auto& add = sample::caseById("8.3.6");
    for (const auto& v : sample::field(add, "NetworkPDUs").get<picojson::array>())
        b.node->receiveNetworkPdu(sample::hex(v.get<picojson::object>(), "NetworkPDU"));
    b.loop.runDue();

    ASSERT_EQ(b.nodeOut.size(), 2u);
    const auto& status = sample::caseById("8.3.16");
    EXPECT_EQ(b.nodeOut[0],
              sample::hex(sample::field(status, "NetworkPDUs").get<picojson::array>()[0].get<picojson::object>(),
                          "NetworkPDU"));
    std::vector<SimNetPdu> acks = acksIn(b.nodeOut);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(toHex(acks[0].transport), "0026ac00000003");  // SeqZero 2475, segments 0 and 1
    EXPECT_EQ(acks[0].header.dst, 0x0003);
    ASSERT_EQ(b.node->appKeys().size(), 1u);
    EXPECT_EQ(b.node->appKeys()[0].index, 0x123);
    EXPECT_EQ(b.node->appKeys()[0].key, bench::appKey());

    // The same PDUs again are replays: no second answer.
    b.nodeOut.clear();
    for (const auto& v : sample::field(add, "NetworkPDUs").get<picojson::array>())
        b.node->receiveNetworkPdu(sample::hex(v.get<picojson::object>(), "NetworkPDU"));
    b.loop.advance(1000);
    EXPECT_TRUE(b.nodeOut.empty());
    EXPECT_EQ(b.node->received().size(), 1u);
}

TEST(SimNodeTransport, LostIncomingSegmentIsAskedForAgain)
{
    NodeBench b;
    b.node->addFault({SimPduFault::Direction::Incoming, SimPduFault::Kind::Segment, 1, SimPduFault::Action::Drop, 0, 1});
    const Bytes add = cat({{0x00}, {0x56, 0x04, 0x00}, bench::appKey()});  // AppKey Add: two segments
    Bytes answer = b.answer(add);
    EXPECT_EQ(answer, fromHex("8003 00 560400"));
    // A partial acknowledgement (segment 0 only), the client's resend, then the full one.
    std::vector<SimNetPdu> acks = acksIn(b.nodeOut);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(blockAck(acks[0]), 0x1u);
    EXPECT_EQ(blockAck(acks[1]), 0x3u);
    EXPECT_EQ(b.client->counters().segmentRetransmissions, 1u);
    EXPECT_EQ(b.node->received().size(), 1u);
}

TEST(SimNodeTransport, SegmentsOutOfOrderAreDeliveredOnce)
{
    NodeBench b;
    // The client's segment 0 is held back until segment 1 has gone out.
    b.client->addFault({SimPduFault::Direction::Outgoing, SimPduFault::Kind::Segment, 0, SimPduFault::Action::Reorder, 0, 1});
    const Bytes longMessage = cat({{0x8F, 0xFF}, Bytes(30, 0x77)});  // three segments, an opcode nobody serves
    b.ask(longMessage);
    std::vector<Segment> sent = segmentsIn(b.clientOut);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].segO, 1);
    EXPECT_EQ(sent[1].segO, 0);
    ASSERT_EQ(b.node->received().size(), 1u);
    EXPECT_EQ(b.node->received()[0].opcode, 0x8FFFu);
    EXPECT_EQ(b.node->received()[0].params, Bytes(30, 0x77));
    ASSERT_EQ(acksIn(b.nodeOut).size(), 1u);
    EXPECT_EQ(blockAck(acksIn(b.nodeOut)[0]), 0x7u);
}

TEST(SimNodeTransport, IncompleteMessageIsDroppedAfterSilence)
{
    NodeBench b;
    b.client->addFault({SimPduFault::Direction::Outgoing, SimPduFault::Kind::Segment, 2, SimPduFault::Action::Drop, 0, -1});
    b.ask(cat({{0x8F, 0xFF}, Bytes(30, 0x01)}), true, bench::kNode, 30000);
    EXPECT_TRUE(b.node->received().empty());
    // The client gave up after its passes; the node acknowledged what it had each time it waited.
    EXPECT_EQ(b.client->counters().segmentedTxFailed, 1u);
    for (const SimNetPdu& ack : acksIn(b.nodeOut))
        EXPECT_EQ(blockAck(ack), 0x3u);
}

TEST(SimNodeTransport, LongAnswerIsSegmentedAndCompletes)
{
    NodeBench b(SimComposition::light(2));
    const Bytes answer = b.answer(fromHex("8008 00"));  // Composition Data Get
    EXPECT_EQ(answer, cat({{0x02}, b.node->options().composition.page0()}));
    EXPECT_EQ(b.node->counters().segmentedTxCompleted, 1u);
    EXPECT_EQ(b.node->counters().segmentRetransmissions, 0u);
}

TEST(SimNodeTransport, LostOutgoingSegmentIsSentAgainWithNewSeq)
{
    NodeBench b(SimComposition::light(2));
    b.node->addFault({SimPduFault::Direction::Outgoing, SimPduFault::Kind::Segment, 2, SimPduFault::Action::Drop, 0, 1});
    const Bytes answer = b.answer(fromHex("8008 00"));
    EXPECT_EQ(answer, cat({{0x02}, b.node->options().composition.page0()}));
    std::vector<Segment> segs = segmentsIn(b.nodeOut);
    ASSERT_GE(segs.size(), 2u);
    std::set<uint32_t> seqs;
    for (const Segment& s : segs) {
        EXPECT_EQ(s.seqZero, segs[0].seqZero);
        seqs.insert(s.seq);
    }
    EXPECT_EQ(seqs.size(), segs.size());  // every transmission has a SEQ of its own
    EXPECT_EQ(segs.back().segO, 2);       // the lost one came last
    EXPECT_EQ(b.node->counters().segmentRetransmissions, 1u);
    EXPECT_EQ(b.node->counters().segmentedTxCompleted, 1u);
}

TEST(SimNodeTransport, UnacknowledgedTransferGivesUpAfterItsPasses)
{
    NodeBench b(SimComposition::light(2));
    b.client->addFault({SimPduFault::Direction::Outgoing, SimPduFault::Kind::SegmentAck, -1, SimPduFault::Action::Drop, 0, -1});
    b.ask(fromHex("8008 00"), true, bench::kNode, 10000);
    const size_t perPass = segmentsIn(b.nodeOut).size() / (1 + b.node->options().timing.segmentRetransmits);
    EXPECT_GE(perPass, 3u);
    EXPECT_EQ(segmentsIn(b.nodeOut).size(), perPass * (1 + b.node->options().timing.segmentRetransmits));
    EXPECT_EQ(b.node->counters().segmentedTxFailed, 1u);
}

TEST(SimNodeTransport, OutgoingFaultsDuplicateDelayAndDrop)
{
    {
        NodeBench b;
        b.node->addFault({SimPduFault::Direction::Outgoing, SimPduFault::Kind::Unsegmented, -1, SimPduFault::Action::Duplicate, 0, 1});
        EXPECT_EQ(b.ask(fromHex("800C")).size(), 1u);  // Default TTL Get: the copy is a replay at the client
        ASSERT_EQ(b.nodeOut.size(), 2u);
        EXPECT_EQ(b.nodeOut[0], b.nodeOut[1]);
    }
    {
        NodeBench b;
        b.node->addFault({SimPduFault::Direction::Outgoing, SimPduFault::Kind::Any, -1, SimPduFault::Action::Delay, 500, 1});
        b.client->sendAccess(0, bench::kNode, true, 0, fromHex("800C"));
        b.loop.advance(499);
        EXPECT_TRUE(b.client->received().empty());
        b.loop.advance(1);
        EXPECT_EQ(b.client->received().size(), 1u);
    }
    {
        NodeBench b;
        b.node->addFault({SimPduFault::Direction::Incoming, SimPduFault::Kind::Unsegmented, -1, SimPduFault::Action::Drop, 0, 1});
        EXPECT_TRUE(b.ask(fromHex("800C")).empty());
        EXPECT_EQ(b.ask(fromHex("800C")).size(), 1u);  // the fault hit once
    }
}

TEST(SimNodeTransport, ReplayedSeqAndWrongKeysAreDropped)
{
    NodeBench b;
    b.client->setSeq(50);
    b.client->sendAccess(0, bench::kNode, true, 0, fromHex("800C"));
    b.loop.advance(100);
    ASSERT_EQ(b.node->received().size(), 1u);
    // The client's SEQ goes back: the node takes nothing below what it saw.
    b.client->setSeq(10);
    b.client->sendAccess(0, bench::kNode, true, 0, fromHex("800C"));
    b.loop.advance(100);
    EXPECT_EQ(b.node->received().size(), 1u);
    EXPECT_GE(b.node->counters().replayDrops, 1u);
    // An AppKey the node does not hold.
    b.client->setSeq(100);
    b.client->sendAccess(0, bench::kNode, false, 0, fromHex("8201"));
    b.loop.advance(100);
    EXPECT_EQ(b.node->received().size(), 1u);
    EXPECT_EQ(b.node->counters().decryptFailures, 1u);
}

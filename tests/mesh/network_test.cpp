// Network layer: sample message #1 byte for byte, the length bounds, the
// destination filter, the replay check, keys that share a NID and the pacing of
// repeated PDUs.
#include <gtest/gtest.h>

#include "mesh/MeshCrypto.h"
#include "mesh/MeshPdu.h"
#include "mesh/TransportCrypto.h"
#include "support/SampleData.h"
#include "support/TransportNode.h"

namespace {

using Bytes = std::vector<uint8_t>;

const picojson::object& firstOf(const picojson::object& c, const std::string& key) {
    return sample::field(c, key).get<picojson::array>()[0].get<picojson::object>();
}

struct NetworkTest : ::testing::Test {
    TransportNode node;
    void SetUp() override {
        node.startInSampleNetwork(0x0001, 2);
    }
    // An unsegmented Generic OnOff Get from `src` under the AppKey.
    Bytes accessFrom(uint16_t src, uint16_t dst, uint32_t seq) {
        AppKeyRecord key;
        node.db.getAppKey(0, key);
        Bytes lower{static_cast<uint8_t>(0x40 | key.aid)};
        uint8_t upper[16];
        const size_t n = node.transport.encryptUpperTransport({0x82, 0x01}, seq, src, dst, key.key.data(), 0x01,
                                                             node.db.ivIndex(), upper, sizeof upper);
        lower.insert(lower.end(), upper, upper + n);
        return node.forge(5, seq, src, dst, lower);
    }
};

TEST_F(NetworkTest, sample_message_1_encodes_and_decodes_byte_for_byte) {
    const auto& msg = sample::caseById("8.3.1");
    const auto& net = firstOf(msg, "NetworkPDUs");
    const Bytes lower = sample::hex(net, "LowerTransportPDU");
    const Bytes nonce = sample::hex(net, "NetworkNonce");
    const Bytes expected = sample::hex(net, "NetworkPDU");
    const uint8_t src[2] = {0x12, 0x01}, dst[2] = {0xFF, 0xFD};

    uint8_t out[40];
    const size_t n = node.transport.encodeNetworkPdu(lower.data(), lower.size(), nonce.data(), 0x80, src, 1, dst, out, 0);
    EXPECT_EQ(sample::toHex(out, n), sample::toHex(expected));
    EXPECT_TRUE(node.logged("[NET][KEY_SELECT] encrypt netKeyIndex=0 nid=0x68\n"));

    const auto decoded = node.transport.decodeNetworkPdu(expected.data(), expected.size(), 0);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->ctl, 1);
    EXPECT_EQ(decoded->ttl, 0);
    EXPECT_EQ(decoded->seq, 1u);
    EXPECT_EQ(decoded->src, 0x1201);
    EXPECT_EQ(decoded->dst, 0xFFFD);
    EXPECT_EQ(decoded->ivIndex, 0x12345678u);
    EXPECT_EQ(sample::toHex(decoded->transportPdu), sample::toHex(lower));

    Bytes tampered = expected;
    tampered.back() ^= 1;
    EXPECT_FALSE(node.transport.decodeNetworkPdu(tampered.data(), tampered.size(), 0));
}

TEST_F(NetworkTest, missing_netkey_builds_nothing) {
    const Bytes lower{0x00, 0x01};
    uint8_t out[40];
    const uint8_t a[2] = {0, 1};
    const auto nonce = pdu::networkNonce(0, 5, 1, 1, 0x12345678);
    EXPECT_EQ(node.transport.encodeNetworkPdu(lower.data(), lower.size(), nonce.data(), 5, a, 1, a, out, 7), 0u);
    EXPECT_TRUE(node.logged("[NET] NetKey not found index=7\n"));
}

// A PDU of `length` octets with the NetKey's NID that de-obfuscates to a
// control header; on the provisioning bearer type it gets as far as the
// suspicious-packet check, which shows that its length was accepted.
TEST_F(NetworkTest, length_bounds_are_14_to_33_octets) {
    const NetKeyRecord key = node.db.netKey(0);
    for (size_t length : {13u, 14u, 33u, 34u}) {
        node.clearLog();
        Bytes p(length, 0x3C);
        p[0] = key.nid;
        if (length >= 14) {
            const auto mask = tcrypto::pecb(key.privacyKey.data(), 0x12345678, p.data() + 7);
            p[1] = static_cast<uint8_t>(0x80 ^ mask[0]);
        }
        node.receive(p, 3);
        const bool processed = node.logged("[RX][PRE-DECRYPT] suspicious packet ivTry=0x12345678 ctlttl=0x80");
        EXPECT_EQ(processed, length == 14 || length == 33) << "length " << length;
        if (length == 33) {
            EXPECT_TRUE(node.logged(" proxyType=3 encLen=26 micBytes=8 plainLen=18 control=1\n"));
        }
        if (length == 14) {
            EXPECT_TRUE(node.logged(" encLen=7 micBytes=8 plainLen=0 control=1\n"));
        }
    }
}

TEST_F(NetworkTest, destination_filter) {
    node.db.addListenGroup(0xC001);
    struct Case {
        uint16_t src, dst;
        bool delivered;
        const char* log;
    } cases[] = {
        {0x0005, 0x0002, true, nullptr},                                 // second local element
        {0x0005, 0x0007, false, "[NET][RX_DROP] dst not local src=0x0005 dst=0x0007 netKeyIndex=0 seq="},
        {0x0001, 0x0007, false, nullptr},                                // our own PDU coming back
        {0x0005, 0x8000, false, "[NET][RX_DROP] virtual address not matched src=0x0005 dst=0x8000 netKeyIndex=0"},
        {0x0005, 0xC000, false, nullptr},                                // group not listened to
        {0x0005, 0xC001, true, nullptr},
        {0x0005, 0x0000, true, nullptr},
    };
    uint32_t seq = 100;
    for (const auto& c : cases) {
        node.clearLog();
        node.receive(accessFrom(c.src, c.dst, ++seq));
        EXPECT_EQ(node.takeAccessRx().size(), c.delivered ? 1u : 0u) << std::hex << c.dst;
        if (c.log) {
            EXPECT_TRUE(node.logged(c.log)) << node.logText();
        } else {
            EXPECT_FALSE(node.logged("[NET][RX_DROP]")) << node.logText();
        }
    }
}

TEST_F(NetworkTest, replayed_pdus_are_dropped_but_acknowledgments_are_not_recorded) {
    const Bytes pdu = accessFrom(0x0005, 0x0001, 50);
    node.receive(pdu);
    node.receive(pdu);
    EXPECT_EQ(node.takeAccessRx().size(), 1u);
    // An older SEQ from the same source is a replay as well.
    node.receive(accessFrom(0x0005, 0x0001, 49));
    EXPECT_TRUE(node.takeAccessRx().empty());

    // Two Segment Acknowledgments with one SEQ both pass; the log shows the
    // second one reaching the SAR TX side.
    const Bytes ack{0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01};
    const Bytes ackPdu = node.forge(0x80 | 5, 60, 0x0006, 0x0001, ack);
    node.receive(ackPdu);
    node.receive(ackPdu);
    EXPECT_EQ(node.countLog("[RX] SegmentAck src=0x6 dst=0x1 seq=0x3c seqZero=0x1"), 2);

    // Another control message is recorded; its replay is dropped silently,
    // and an acknowledgment with an SEQ at or below it then logs its drop.
    const Bytes other{0x0A, 0x01, 0x02};
    node.receive(node.forge(0x80 | 5, 70, 0x0006, 0x0001, other));
    node.receive(node.forge(0x80 | 5, 70, 0x0006, 0x0001, ack));
    EXPECT_TRUE(node.logged("[SAR][RX] Segment ACK replay drop src=0x6 dst=0x1 seq=0x46 iv=0x12345678\n"));
}

TEST_F(NetworkTest, ivi_bit_and_iv_update_candidates) {
    // Sent under IV index + 1 while the local node is still on the old one.
    node.db.setIvIndex(0x12345679, 0);
    const Bytes pdu = accessFrom(0x0005, 0x0001, 10);
    EXPECT_EQ(pdu[0] & 0x80, 0x80);  // IVI follows the IV index's low bit
    node.db.setIvIndex(0x12345678, 0);
    node.receive(pdu);
    EXPECT_TRUE(node.takeAccessRx().empty());
    node.db.setIvIndex(0x12345678, 1);
    node.receive(pdu);
    EXPECT_EQ(node.takeAccessRx().size(), 1u);
}

// A NetKey other than the sample one whose k2 NID is the same.
Bytes netKeySharingSampleNid() {
    const Bytes sample = sampleNetKey();
    const uint8_t nid = deriveNetworkKeys(sample.data()).nid;
    Bytes other = sample;
    for (uint16_t i = 1;; ++i) {
        other[14] = static_cast<uint8_t>(i >> 8);
        other[15] = static_cast<uint8_t>(i);
        if (other != sample && deriveNetworkKeys(other.data()).nid == nid) return other;
    }
}

// Whichever of two keys with one NID is stored first, a PDU under either is
// decoded with its own key: access messages and a proxy Filter Status alike.
TEST(NetworkSharedNid, every_key_with_the_nid_is_tried) {
    const Bytes other = netKeySharingSampleNid();
    struct Case {
        bool sampleFirst;
        uint16_t sentUnder;  // 0: the sample key, 1: the other one
    } cases[] = {{true, 0}, {true, 1}, {false, 0}, {false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "sample first " << c.sampleFirst << ", sent under " << c.sentUnder);
        TransportNode node;
        if (c.sampleFirst) node.db.addNetKey(0, sampleNetKey());
        node.db.addNetKey(1, other);
        if (!c.sampleFirst) node.db.addNetKey(0, sampleNetKey());
        ASSERT_EQ(node.db.netKey(0).nid, node.db.netKey(1).nid);
        node.db.addAppKey(0, 0, sampleAppKey());
        node.db.addAppKey(1, 1, sampleAppKey());
        node.db.setIvIndex(0x12345678, 0);
        node.db.setLocal(0x0001, 1);
        node.start();

        AppKeyRecord key;
        ASSERT_TRUE(node.db.getAppKey(c.sentUnder, key));
        uint8_t upper[16];
        const size_t n = node.transport.encryptUpperTransport({0x82, 0x01}, 40, 0x0005, 0x0001, key.key.data(), 0x01,
                                                             0x12345678, upper, sizeof upper);
        Bytes lower{static_cast<uint8_t>(0x40 | key.aid)};
        lower.insert(lower.end(), upper, upper + n);
        const Bytes pdu = node.forge(5, 40, 0x0005, 0x0001, lower, 0x00, c.sentUnder);

        const auto decoded = node.transport.decodeNetworkPdu(pdu.data(), pdu.size(), 0);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->netKeyIndex, c.sentUnder);
        EXPECT_EQ(sample::toHex(decoded->transportPdu), sample::toHex(lower));

        node.receive(pdu);
        const auto rx = node.takeAccessRx();
        ASSERT_EQ(rx.size(), 1u);
        EXPECT_EQ(rx[0].netKeyIndex, c.sentUnder);
        EXPECT_EQ(rx[0].appKeyIndex, c.sentUnder);

        node.receive(node.forge(0x80, 41, 0x0002, 0x0000, {0x03, 0x00, 0x00, 0x03}, 0x03, c.sentUnder), 2);
        EXPECT_EQ(node.takeFilterStatus().size(), 1u);
    }
}

TEST_F(NetworkTest, unsegmented_pdu_is_repeated_by_the_network_transmit_state) {
    node.db.setNetworkTransmit(2, 1);
    const AccessTxContext ctx = appMessage(0x0001, 0x0005, {0x82, 0x01});
    node.send(ctx);
    const auto first = node.takeOutput();
    ASSERT_EQ(first.size(), 1u);
    node.advance(19);
    EXPECT_TRUE(node.takeOutput().empty());
    node.advance(1);
    auto again = node.takeOutput();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], first[0]);
    node.advance(20);
    again = node.takeOutput();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], first[0]);
    node.advance(100);
    EXPECT_TRUE(node.takeOutput().empty());

    node.db.setNetworkTransmit(0, 1);
    node.send(ctx);
    node.advance(50);
    EXPECT_EQ(node.takeOutput().size(), 1u);
}

}  // namespace

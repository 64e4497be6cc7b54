// Secure network beacons: authentication, the Key Refresh flag, the IV Update
// flag and IV index recovery with its bound.
#include <gtest/gtest.h>

#include "mesh/MeshCrypto.h"
#include "mesh/MeshPdu.h"
#include "support/SampleData.h"
#include "support/TransportNode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a 22-byte beacon that authenticates under netKey: type at 0, flags at 1, network ID at 2
// to 9, IV index at 10 to 13 and the first eight CMAC bytes at 14 to 21.
Bytes makeBeacon(const Bytes& netKey, uint8_t flags, uint32_t ivIndex) {
    Bytes b(22);
    b[0] = 0x01;
    b[1] = flags;
    meshK3(netKey.data(), &b[2]);
    pdu::putBe32(&b[10], ivIndex);
    uint8_t beaconKey[16], tag[16];
    deriveBeaconKey(netKey.data(), beaconKey);
    MeshCryptoContext ctx;
    // The tag covers flags, network ID and IV index, 1 + 8 + 4 = 13 bytes; the type byte in b[0]
    // is left out.
    aesCmac(ctx, beaconKey, &b[1], 13, tag);
    std::copy(tag, tag + 8, &b[14]);
    return b;
}

struct BeaconTest : ::testing::Test {
    TransportNode node;
    const Bytes sampleBeacon = sample::hex(sample::caseById("8.4.3"), "Beacon");
    const uint32_t sampleIv = 0x12345678;

    void SetUp() override {
        node.db.addNetKey(0, sampleNetKey());
        node.db.setLocal(0x0001, 1);
        node.start();
    }
    // Gives the node a sequence of 500 and exactly one replay entry, so that an IV recovery shows
    // itself by both dropping to zero.
    void local(uint32_t iv, uint8_t flag) {
        node.db.setIvIndex(iv, flag);
        node.db.setSeq(500);
        node.db.clearReplayCache();
        node.db.recordReplay(0x0009, iv, 7);
    }
};

TEST_F(BeaconTest, sample_beacon_authenticates) {
    local(sampleIv, 0);
    node.receive(sampleBeacon, 1);
    EXPECT_EQ(node.db.keyRefreshFlags(), (std::map<uint16_t, uint8_t>{{0, 0}}));
    EXPECT_EQ(node.db.ivIndex(), sampleIv);
    EXPECT_EQ(node.db.seq(), 500u);
    EXPECT_FALSE(node.logged("[IV]"));
}

TEST_F(BeaconTest, sample_beacon_recovers_a_lower_local_iv_index_within_42) {
    struct Case {
        uint32_t localIv;
        bool recovers;
        const char* log;
    } cases[] = {
        {sampleIv - 42, true, "[IV] IV Recovery: 305419854 -> 305419896\n"},
        {sampleIv - 43, false, "[IV] Invalid IV jump ignored: beaconIV=305419896 localIV=305419853\n"},
        {sampleIv + 1, false, nullptr},
    };
    for (const auto& c : cases) {
        // IV lines from an earlier case would spoil the last one, which expects a beacon older
        // than the local index to be ignored without a log line.
        node.clearLog();
        local(c.localIv, 0);
        node.receive(sampleBeacon, 1);
        EXPECT_EQ(node.db.ivIndex(), c.recovers ? sampleIv : c.localIv);
        EXPECT_EQ(node.db.seq(), c.recovers ? 0u : 500u);
        EXPECT_EQ(node.db.replayEntries(), c.recovers ? 0u : 1u);
        if (c.log) {
            EXPECT_TRUE(node.logged(c.log)) << node.logText();
        } else {
            EXPECT_FALSE(node.logged("[IV]"));
        }
    }
}

TEST_F(BeaconTest, iv_update_flag_and_recovery_with_crafted_beacons) {
    const Bytes key = sampleNetKey();
    local(5, 0);
    // Same index, with only the IV Update bit 0x02 set: the flag follows, while sequence and
    // replay entries stay.
    node.receive(makeBeacon(key, 0x02, 5), 1);
    EXPECT_EQ(node.db.ivUpdateFlag(), 1);
    EXPECT_TRUE(node.logged("[IV] Sync IV Update flag = 1\n"));
    EXPECT_EQ(node.db.seq(), 500u);
    EXPECT_EQ(node.db.replayEntries(), 1u);

    local(5, 0);
    node.receive(makeBeacon(key, 0x02, 6), 1);
    EXPECT_EQ(node.db.ivIndex(), 6u);
    EXPECT_EQ(node.db.ivUpdateFlag(), 1);
    // A count of one shows that only the step from 5 to 6 reset the sequence, not the flag change
    // before it.
    EXPECT_EQ(node.db.resetSeqCalls(), 1);

    local(5, 0);
    node.receive(makeBeacon(key, 0x00, 4), 1);
    EXPECT_EQ(node.db.ivIndex(), 5u);
    EXPECT_EQ(node.db.resetSeqCalls(), 1);
}

TEST_F(BeaconTest, malformed_or_foreign_beacons_change_nothing) {
    const Bytes key = sampleNetKey();
    local(5, 0);
    // Index 6 against the local 5 would show as a recovery if one of these beacons were accepted.
    // The one with flags 0x04 carries a correct tag and is refused for its flags alone.
    Bytes wrongAuth = makeBeacon(key, 0x01, 6);
    wrongAuth[21] ^= 1;
    Bytes longer = makeBeacon(key, 0x01, 6);
    longer.push_back(0);
    Bytes shorter = makeBeacon(key, 0x01, 6);
    shorter.pop_back();
    Bytes foreign = makeBeacon(sampleAppKey(), 0x01, 6);
    for (const Bytes& b : {wrongAuth, longer, shorter, makeBeacon(key, 0x04, 6), foreign}) node.receive(b, 1);
    EXPECT_TRUE(node.db.keyRefreshFlags().empty());
    EXPECT_EQ(node.db.ivIndex(), 5u);
}

TEST_F(BeaconTest, beacon_of_the_second_network_sets_its_key_refresh_flag_only) {
    // The sample AppKey serves as a second NetKey here, with index 4; the missing entry for index
    // 0 shows that the flag is kept per network.
    node.db.addNetKey(4, sampleAppKey());
    local(5, 0);
    node.receive(makeBeacon(sampleAppKey(), 0x01, 5), 1);
    EXPECT_EQ(node.db.keyRefreshFlags(), (std::map<uint16_t, uint8_t>{{4, 1}}));
}

}  // namespace

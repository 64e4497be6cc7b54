// The simulated node's own network layer and key derivations against the published sample data.
#include <gtest/gtest.h>

#include "mesh/support/SampleData.h"
#include "sim/SimCrypto.h"
#include "sim/SimNetwork.h"

using namespace sim;

namespace {

// Checks the key derivations, the network PDU codec and the secure network beacon by calling them
// directly, with no node running. Inputs and expected results come from the sample data, looked up
// by case ID. Valid PDUs and beacons are reproduced octet for octet, then altered one detail at a
// time to see them refused.
Bytes hexOf(const picojson::object& c, const std::string& key) { return sample::hex(c, key); }
// Narrowed to 32 bits, which is enough for the widest field read here, the IV index.
uint32_t num(const picojson::object& c, const std::string& key) { return uint32_t(sample::number(c, key)); }

} // namespace

TEST(SimNodeDerivations, MatchSampleData)
{
    const auto& k2case = sample::caseById("8.1.3");
    crypto::NetworkKeys k = crypto::k2(hexOf(k2case, "N"));
    EXPECT_EQ(k.nid, num(k2case, "NID"));
    // Compared as text, so toHex has to use the same letter case as the sample data.
    EXPECT_EQ(toHex(k.encryptionKey), sample::field(k2case, "EncryptionKey").get<std::string>());
    EXPECT_EQ(toHex(k.privacyKey), sample::field(k2case, "PrivacyKey").get<std::string>());

    const auto& k3case = sample::caseById("8.1.5");
    EXPECT_EQ(toHex(crypto::k3(hexOf(k3case, "N"))), sample::field(k3case, "NetworkID").get<std::string>());
    const auto& k4case = sample::caseById("8.1.6");
    EXPECT_EQ(crypto::k4(hexOf(k4case, "N")), num(k4case, "AID"));
    const auto& beacon = sample::caseById("8.2.6");
    EXPECT_EQ(toHex(crypto::beaconKey(hexOf(beacon, "N"))), sample::field(beacon, "BeaconKey").get<std::string>());
    const auto& k1case = sample::caseById("8.1.2");
    EXPECT_EQ(crypto::k1(hexOf(k1case, "N"), hexOf(k1case, "SALT"), hexOf(k1case, "P")), hexOf(k1case, "k1"));
    const auto& virt = sample::caseById("8.3.22");
    EXPECT_EQ(crypto::virtualAddress(hexOf(virt, "LabelUUID")), num(virt, "VirtualAddress"));
}

// Every published network PDU decodes to its header and lower transport PDU, and encodes back.
TEST(SimNodeNetwork, SampleNetworkPdusDecodeAndEncode)
{
    // Counts the PDUs actually compared. Without the final check, empty sample arrays would let
    // the loop pass with nothing tested.
    int checked = 0;
    for (const char* id : {"8.3.1", "8.3.6", "8.3.16", "8.3.22"}) {
        const auto& c = sample::caseById(id);
        const SimNetKey key = SimNetKey::make(0, hexOf(c, "NetKey"));
        // The node runs on IV index 0x12345678; message #22 was sent one IV index earlier.
        const uint32_t nodeIv = 0x12345678;
        for (const auto& v : sample::field(c, "NetworkPDUs").get<picojson::array>()) {
            const auto& n = v.get<picojson::object>();
            SCOPED_TRACE(std::string(id) + " seq " + std::to_string(num(n, "SEQ")));
            EXPECT_EQ(key.nid, num(n, "NID"));
            // The PDU carries only the lowest bit of its IV index. The node's index ends in 0, so
            // a PDU with the bit set is taken as 0x12345677, one earlier, and that index has to go
            // into the nonce.
            std::optional<SimNetPdu> pdu = decodeNetworkPdu(key, nodeIv, hexOf(n, "NetworkPDU"));
            // Stops the test here, since the lines below read through the optional.
            ASSERT_TRUE(pdu);
            EXPECT_EQ(pdu->ivIndex, num(n, "IVIndex"));
            EXPECT_EQ(pdu->header.ctl, num(n, "CTL") == 1);
            EXPECT_EQ(pdu->header.ttl, num(n, "TTL"));
            EXPECT_EQ(pdu->header.seq, num(n, "SEQ"));
            EXPECT_EQ(pdu->header.src, num(n, "SRC"));
            EXPECT_EQ(pdu->header.dst, num(n, "DST"));
            EXPECT_EQ(toHex(pdu->transport), sample::field(n, "LowerTransportPDU").get<std::string>());
            EXPECT_EQ(toHex(networkNonce(nonce::Network, pdu->header, pdu->ivIndex)),
                      sample::field(n, "NetworkNonce").get<std::string>());
            // Encoding uses the index found by decoding, not nodeIv; otherwise the PDU from the
            // earlier index would come out with another nonce and not match.
            EXPECT_EQ(encodeNetworkPdu(key, pdu->ivIndex, pdu->header, pdu->transport), hexOf(n, "NetworkPDU"));
            ++checked;
        }
    }
    EXPECT_EQ(checked, 5);
}

TEST(SimNodeNetwork, RejectsForeignOrDamagedPdus)
{
    const auto& c = sample::caseById("8.3.16");
    const auto& n = sample::field(c, "NetworkPDUs").get<picojson::array>()[0].get<picojson::object>();
    const SimNetKey key = SimNetKey::make(0, hexOf(c, "NetKey"));
    const Bytes good = hexOf(n, "NetworkPDU");
    // Shows that the unaltered PDU is accepted, so that the refusals below are due to the change
    // made in each.
    ASSERT_TRUE(decodeNetworkPdu(key, 0x12345678, good));

    Bytes flipped = good;
    flipped.back() ^= 0x01;  // NetMIC
    EXPECT_FALSE(decodeNetworkPdu(key, 0x12345678, flipped));
    EXPECT_FALSE(decodeNetworkPdu(SimNetKey::make(0, Bytes(16, 0x11)), 0x12345678, good));  // another network
    EXPECT_TRUE(decodeNetworkPdu(key, 0x12345679, good));   // IVI names the previous index
    // The lowest bit of 0x1234567A is 0 again, the same as in the PDU, so the node tries its own
    // current index. The nonce is then wrong and the NetMIC does not verify.
    EXPECT_FALSE(decodeNetworkPdu(key, 0x1234567A, good));  // two indexes on: no longer accepted
    // The shortest PDU has 14 octets: 9 of header, 1 of transport and a 4-octet NetMIC. 13 is one
    // too few.
    EXPECT_FALSE(decodeNetworkPdu(key, 0x12345678, slice(good, 0, 13)));
    Bytes tooLong = good;
    tooLong.resize(34, 0);
    EXPECT_FALSE(decodeNetworkPdu(key, 0x12345678, tooLong));
    // An access PDU may hold 16 transport octets, since 9 + 16 + 4 = 29 is the limit. 17 would
    // make 30, and the encoder reports that with an empty result.
    EXPECT_TRUE(encodeNetworkPdu(key, 1, SimNetHeader{}, Bytes(17, 0)).empty());
}

TEST(SimNodeNetwork, SecureNetworkBeaconMatchesSample)
{
    const auto& c = sample::caseById("8.4.3");
    const SimNetKey key = SimNetKey::make(0, hexOf(c, "NetKey"));
    const Bytes beacon = secureNetworkBeacon(key, num(c, "IVIndex"), false, false);
    EXPECT_EQ(beacon, hexOf(c, "Beacon"));
    std::optional<SimBeaconInfo> info = checkSecureNetworkBeacon(key, beacon);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ivIndex, num(c, "IVIndex"));
    Bytes forged = beacon;
    // The beacon is laid out as type, flags, 8 octets of network ID, 4 of IV index and 8 of
    // authentication value, so the IV index takes octets 10 to 13 and this is its lowest one.
    forged[13] ^= 0x01;  // IV index changed, authentication value kept
    EXPECT_FALSE(checkSecureNetworkBeacon(key, forged));
}

// The simulated node as a GATT proxy: proxy configuration, the filter and relaying between bearers.
#include <gtest/gtest.h>

#include "support/NodeBench.h"

using namespace sim;
using bench::NodeBench;

namespace {

struct ProxyBench : NodeBench {
    std::vector<Bytes> toClient, configToClient;
    SimNetKey key = SimNetKey::make(bench::kNetKeyIndex, bench::netKey());
    uint32_t seq = 1000;

    ProxyBench()
    {
        node->connectProxyClient([this](const Bytes& p) { toClient.push_back(p); },
                                 [this](const Bytes& p) { configToClient.push_back(p); });
    }
    // A proxy configuration message from the client; the Filter Status it got back (empty: none).
    Bytes configure(const Bytes& message)
    {
        configToClient.clear();
        node->receiveProxyConfig(
            encodeNetworkPdu(key, bench::kIvIndex, SimNetHeader{true, 0, seq++, 0x0003, 0x0000}, message, nonce::Proxy));
        if (configToClient.size() != 1)
            return {};
        std::optional<SimNetPdu> status = decodeNetworkPdu(key, bench::kIvIndex, configToClient[0], nonce::Proxy);
        if (!status || status->header.src != bench::kNode || status->header.dst != 0 || !status->header.ctl)
            return {};
        return status->transport;
    }
    std::optional<SimNetPdu> decode(const Bytes& pdu) { return decodeNetworkPdu(key, bench::kIvIndex, pdu); }
};

} // namespace

TEST(SimNodeProxy, FilterConfigurationAnswersWithFilterStatus)
{
    ProxyBench b;
    EXPECT_EQ(b.configure({0x00, 0x00}), fromHex("03 00 0000"));
    EXPECT_EQ(b.configure(fromHex("01 0003 C000 C001")), fromHex("03 00 0003"));
    EXPECT_EQ(b.configure(fromHex("02 C001")), fromHex("03 00 0002"));
    EXPECT_EQ(b.node->proxyFilter(), (std::set<uint16_t>{0x0003, 0xC000}));
    EXPECT_EQ(b.configure({0x00, 0x01}), fromHex("03 01 0000"));  // reject list, emptied
    EXPECT_TRUE(b.configure({0x00, 0x02}).empty());                // no such filter type
    // A replayed configuration message is not taken again.
    const Bytes again = encodeNetworkPdu(b.key, bench::kIvIndex, SimNetHeader{true, 0, 5, 0x0003, 0}, {0x00, 0x00}, nonce::Proxy);
    b.node->receiveProxyConfig(again);
    b.node->receiveProxyConfig(again);
    EXPECT_EQ(b.configToClient.size(), 1u);
}

TEST(SimNodeProxy, OwnMessagesReachTheClientThroughTheFilter)
{
    ProxyBench b;
    b.configure({0x00, 0x00});
    b.ask(fromHex("800C"));  // the answer goes to 0x0003, not in the accept list yet
    EXPECT_TRUE(b.toClient.empty());
    b.configure(fromHex("01 0003"));
    b.ask(fromHex("800C"));
    ASSERT_EQ(b.toClient.size(), 1u);
    EXPECT_EQ(b.toClient[0], b.nodeOut.back());  // the same PDU as on the advertising bearer
}

TEST(SimNodeProxy, RelaysBetweenTheBearers)
{
    ProxyBench b;
    b.configure(fromHex("00 00"));
    b.configure(fromHex("01 C000"));
    // From the client to another node: out on the advertising bearer with TTL - 1.
    const Bytes fromClient =
        encodeNetworkPdu(b.key, bench::kIvIndex, SimNetHeader{false, 5, 77, 0x0009, 0x0005}, fromHex("00 11223344556677"));
    b.nodeOut.clear();
    b.node->receiveProxyNetworkPdu(fromClient);
    ASSERT_EQ(b.nodeOut.size(), 1u);
    std::optional<SimNetPdu> relayed = b.decode(b.nodeOut[0]);
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->header.ttl, 4);
    EXPECT_EQ(relayed->header.seq, 77u);
    EXPECT_EQ(relayed->header.src, 0x0009);
    // The client's source joins the accept list.
    EXPECT_TRUE(b.node->proxyFilter().count(0x0009));

    // From the air to a group in the filter: on to the client; to a group outside it: not.
    b.toClient.clear();
    b.node->receiveNetworkPdu(
        encodeNetworkPdu(b.key, bench::kIvIndex, SimNetHeader{false, 3, 90, 0x0007, 0xC000}, fromHex("00 0102030405")));
    b.node->receiveNetworkPdu(
        encodeNetworkPdu(b.key, bench::kIvIndex, SimNetHeader{false, 3, 91, 0x0007, 0xC002}, fromHex("00 0102030405")));
    ASSERT_EQ(b.toClient.size(), 1u);
    EXPECT_EQ(b.decode(b.toClient[0])->header.ttl, 2);
    // TTL 1 is not relayed.
    b.node->receiveNetworkPdu(
        encodeNetworkPdu(b.key, bench::kIvIndex, SimNetHeader{false, 1, 92, 0x0007, 0xC000}, fromHex("00 0102030405")));
    EXPECT_EQ(b.toClient.size(), 1u);
}

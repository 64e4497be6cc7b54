// Bearer output framing, the GATT receive trace, proxy filter set-up and the
// Filter Status.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/SampleData.h"
#include "support/TransportNode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Starts a node at address 0x0001 in the sample network. The sequence number is stored before the
// start, and the first PDU then goes out with 0x101.
struct ProxyTest : ::testing::Test {
    TransportNode node;

    void SetUp() override {
        node.db.setSeq(0x100);
        node.startInSampleNetwork(0x0001);
    }

    // The 20 octets are a 9-octet network header, 1 lower transport octet, the 2 payload octets, a
    // 4-octet TransMIC and a 4-octet NetMIC.
    void sendOnOffGet() {  // a 2-octet payload: a 20-octet network PDU
        node.send(appMessage(0x0001, 0x0005, {0x82, 0x01}));
    }
};

TEST_F(ProxyTest, network_pdu_framing_follows_the_bearer) {
    sendOnOffGet();
    auto out = node.takeOutput();
    ASSERT_EQ(out.size(), 1u);
    // On the advertising bearer two octets precede the PDU: the length, 0x15 = 21, which counts
    // the type octet and the 20 PDU octets, and then the type 0x2A.
    ASSERT_EQ(out[0].size(), 22u);
    EXPECT_EQ(out[0][0], 0x15);
    EXPECT_EQ(out[0][1], 0x2A);
    EXPECT_TRUE(node.logged("[TX] Sending Segment  len=20\n"));

    node.transport.gattMode = 1;
    sendOnOffGet();
    out = node.takeOutput();
    ASSERT_EQ(out.size(), 1u);
    // Over GATT a single header octet replaces them; 0x00 marks a complete message of type
    // network.
    ASSERT_EQ(out[0].size(), 21u);
    EXPECT_EQ(out[0][0], 0x00);
    // The data part of the trace includes the header octet, already written here as "0", so the
    // loop starts at 1. Digits are not zero-padded.
    std::string trace = "[GATT][TX] type=network(0x0) payloadLen=20 logicalLen=21 data: 0";
    for (size_t i = 1; i < out[0].size(); ++i) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%x", out[0][i]);
        trace += std::string(" ") + digits;
    }
    EXPECT_TRUE(node.logged(trace + "\n")) << node.logText();
}

TEST_F(ProxyTest, accept_list_is_sent_in_chunks_of_seven) {
    std::vector<uint16_t> addresses;
    for (uint16_t a = 1; a <= 15; ++a) addresses.push_back(a);

    EXPECT_EQ(node.transport.setProxyFilterAcceptList(addresses, 0x0001), 0);  // advertising bearer
    node.transport.gattMode = 1;
    EXPECT_EQ(node.transport.setProxyFilterAcceptList({}, 0x0001), 0);
    EXPECT_EQ(node.transport.setProxyFilterAcceptList(addresses, 0x0000), 0);
    // None of the refused calls has sent anything, nor used up a sequence number: the first PDU
    // below still carries 0x101.
    EXPECT_TRUE(node.takeOutput().empty());

    // One message sets the filter type, then 15 addresses go out as 7 + 7 + 1, which makes four
    // PDUs.
    EXPECT_EQ(node.transport.setProxyFilterAcceptList(addresses, 0x0001), 4);
    const auto out = node.takeOutput();
    ASSERT_EQ(out.size(), 4u);
    for (const auto& o : out) EXPECT_EQ(o[0], 0x02);
    EXPECT_TRUE(node.logged("[GATT][TX][PROXY_CONFIG_PLAIN] netKeyIndex=0 ctlttl=0x80 seq=0x101 src=0x1 dst=0x0 "
                            "opcode=set_filter_type(0x0) filter=accept_list(0x0) proxy_transport: 00 00 "
                            "network_plain: 00 00 00 00\n"));
    EXPECT_TRUE(node.logged("opcode=add_addresses(0x1) addresses: 0x1 0x2 0x3 0x4 0x5 0x6 0x7 proxy_transport: 01 "
                            "00 01 00 02"));
    EXPECT_TRUE(node.logged("opcode=add_addresses(0x1) addresses: 0x8 0x9 0xa 0xb 0xc 0xd 0xe proxy_transport:"));
    EXPECT_TRUE(node.logged("seq=0x104 src=0x1 dst=0x0 opcode=add_addresses(0x1) addresses: 0xf proxy_transport: "
                            "01 00 0f network_plain: 00 00 01 00 0f\n"));

    // This node has a NetKey at index 3 only. The filter messages go out under index 0, so nothing
    // is sent although bearer, list and source are fine.
    TransportNode noKey0;
    noKey0.db.addNetKey(3, sampleNetKey());
    noKey0.transport.gattMode = 1;
    noKey0.start();
    EXPECT_EQ(noKey0.transport.setProxyFilterAcceptList(addresses, 0x0001), 0);
}

TEST_F(ProxyTest, filter_status_is_raised_once) {
    const Bytes status{0x03, 0x00, 0x00, 0x03};  // accept list, 3 addresses
    // The last argument selects the nonce type: 0x03 is the proxy nonce, 0x00 the network nonce.
    const Bytes pdu = node.forge(0x80, 0x20, 0x0002, 0x0000, status, 0x03);
    node.receive(pdu, 2);
    auto events = node.takeFilterStatus();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].src, 0x0002);
    EXPECT_EQ(events[0].filterType, 0);
    EXPECT_EQ(events[0].listSize, 3);

    // The same SEQ from the same source must not raise a second event.
    node.receive(pdu, 2);
    EXPECT_TRUE(node.takeFilterStatus().empty());

    // Only a Filter Status, and only under the proxy nonce, is taken.
    node.receive(node.forge(0x80, 0x21, 0x0002, 0x0000, {0x00, 0x00}, 0x03), 2);
    // SEQ 0x21 and 0x22 are above the accepted 0x20, so a replay check cannot be what stops these
    // two.
    node.receive(node.forge(0x80, 0x22, 0x0002, 0x0000, status, 0x00), 2);
    EXPECT_TRUE(node.takeFilterStatus().empty());
}

TEST_F(ProxyTest, gatt_receive_trace_hides_network_pdus_by_default) {
    node.transport.gattMode = 1;
    const Bytes beacon = sample::hex(sample::caseById("8.4.3"), "Beacon");
    // The octets need not decrypt, since the test looks only at the trace.
    const Bytes net{0x68, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    node.receive(net, 0);
    EXPECT_FALSE(node.logged("[GATT][RX]"));
    // With the same default setting a beacon is traced. Unlike the send trace, the data here
    // starts at the payload, without a header octet.
    node.receive(beacon, 1);
    EXPECT_TRUE(node.logged("[GATT][RX] type=beacon(0x1) payloadLen=22 data: 1 0 3e ca ff 67 2f 67 33 70 12 34 56 "
                            "78 8e a2 61 58 2f 36 4f 6f\n"));
    node.transport.hideGattRxNetworkLog = 0;
    node.receive(net, 0);
    EXPECT_TRUE(node.logged("[GATT][RX] type=network(0x0) payloadLen=14 data: 68 1 2 3 4 5 6 7 8 9 a b c d\n"));
}

}  // namespace

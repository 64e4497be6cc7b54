// Upper transport: sample message #6 through the whole stack, key selection,
// opcode parsing, key-aware dispatch and the limits of what is sent.
#include <gtest/gtest.h>

#include "mesh/MeshPdu.h"
#include "mesh/TransportCrypto.h"
#include "support/SampleData.h"
#include "support/TransportNode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Returns a reference into the sample data, so c must outlive it. The index is not checked;
// callers pass positions the sample is known to have.
const picojson::object& item(const picojson::object& c, const std::string& key, size_t i) {
    return sample::field(c, key).get<picojson::array>()[i].get<picojson::object>();
}

// Taking the PDUs removes them from the sender, so a later call delivers new ones only. Nothing
// flows back: acknowledgements stay in the receiver's output.
void deliver(TransportNode& from, TransportNode& to) {
    for (const auto& p : from.takeNetworkPdus()) to.receive(p);
}

// Two nodes of the sample network: the provisioner (0x0003) and the node 0x1201.
struct UpperTransportTest : ::testing::Test {
    TransportNode provisioner;
    TransportNode device;

    void SetUp() override {
        // Both stores hold the same device key, each under the address of the other side, because
        // a node looks the key up by its peer. The keys are in place before the Transports start.
        provisioner.db.addDeviceKey(0x1201, sampleDevKey());
        device.db.addDeviceKey(0x0003, sampleDevKey());
        provisioner.startInSampleNetwork(0x0003);
        device.startInSampleNetwork(0x1201);
    }

    static AccessTxContext toDevice(Bytes opcode, Bytes params) {
        return appMessage(0x0003, 0x1201, std::move(opcode), std::move(params));
    }
};

TEST_F(UpperTransportTest, sample_message_6_end_to_end) {
    const auto& msg = sample::caseById("8.3.6");
    const Bytes payload = sample::hex(msg, "AccessPayload");
    const auto& upper = sample::field(msg, "UpperTransport").get<picojson::object>();

    uint8_t pdu[64];
    // Checks the upper layer alone before the whole path runs. The temporary key vector lives
    // until the end of this statement, so its data() stays valid during the call.
    const size_t n = provisioner.transport.encryptUpperTransport(payload, 3221931, 3, 0x1201, sampleDevKey().data(),
                                                                 0x02, 0x12345678, pdu, sizeof pdu);
    EXPECT_EQ(sample::toHex(pdu, n), sample::toHex(sample::hex(upper, "UpperTransportPDU")));

    std::vector<AccessRxEvent> dispatched;
    device.transport.dispatcher().registerHandler(
        0x00, AccessKeyFilter::deviceKey(), [&](uint16_t src, uint16_t dst, uint32_t op, const uint8_t* p, uint64_t len) {
            // The parameters are copied into an event so that they can be compared after the
            // handler has returned.
            dispatched.push_back(AccessRxEvent{src, dst, op, 0, 0, 0, 0, 0, 0, Bytes(p, p + len)});
        });

    // One below the sample's number, because the next number drawn is one higher: the first
    // segment gets 3221931 (0x3129ab) and the second 3221932 (0x3129ac).
    provisioner.db.setSeq(3221930);
    AccessTxContext ctx;
    // The sample's opcode is a single octet, so the rest of the 20-octet payload is parameters.
    ctx.opcode = {payload[0]};
    ctx.params.assign(payload.begin() + 1, payload.end());
    ctx.src = 0x0003;
    ctx.dst = 0x1201;
    ctx.ttl = 4;
    // Zero selects the device key, which is looked up by the destination address.
    ctx.useAppKey = 0;
    ctx.netKeyIndex = 0;
    provisioner.send(ctx);

    const auto sent = provisioner.takeNetworkPdus();
    // The 20 payload octets and a 4-octet MIC make 24, which is two segments of 12.
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto& net = item(msg, "NetworkPDUs", i);
        EXPECT_EQ(sample::toHex(sent[i]), sample::toHex(sample::hex(net, "NetworkPDU"))) << "segment " << i;
        const auto decoded = device.transport.decodeNetworkPdu(sent[i].data(), sent[i].size(), 0);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(sample::toHex(decoded->transportPdu),
                  sample::toHex(sample::hex(item(msg, "LowerTransport", i), "LowerTransportPDU")));
    }
    // Key material never reaches the log.
    EXPECT_TRUE(provisioner.logged(
        "[TXDATA  ]____accessPayload>>>> opcode=0x00 netKeyIndex=1110 appKeyIndex=291 len=20 (key not logged)\n"));
    EXPECT_FALSE(provisioner.logged("63 96 47 71"));
    EXPECT_TRUE(provisioner.logged("[TX][ACCESS_PDU] dst=0x1201 src=0x0003 seq=3221931 security=device netKeyIndex=0 "
                                   "ttl=4 upperLen=24\n"));

    // The first segment completes nothing. The event and the dispatch both come when the second
    // one fills the transfer.
    for (const auto& p : sent) device.receive(p);
    const auto events = device.takeAccessRx();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].src, 0x0003);
    EXPECT_EQ(events[0].dst, 0x1201);
    EXPECT_EQ(events[0].opcode, 0x00u);
    EXPECT_EQ(events[0].appKey, 0);
    EXPECT_EQ(sample::toHex(events[0].params), sample::toHex(Bytes(payload.begin() + 1, payload.end())));
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0].params, events[0].params);
    EXPECT_TRUE(device.logged("[RX][SAR_COMPLETE] src=0x0003 dst=0x1201 seqZero=0x09ab seqAuth=0x3129ab "
                              "completingNetworkSeq=0x3129ac segments=2 upperLen=24 security=device aid=0x00 szmic=0 "
                              "netKeyIndex=0\n"));

    // The device acknowledges both segments 25 ms later, back to the sender.
    device.advance(24);
    EXPECT_TRUE(device.takeOutput().empty());
    device.advance(1);
    const auto acks = device.takeNetworkPdus();
    ASSERT_EQ(acks.size(), 1u);
    const auto ack = device.transport.decodeNetworkPdu(acks[0].data(), acks[0].size(), 0);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->ctl, 1);
    EXPECT_EQ(ack->ttl, 4);
    EXPECT_EQ(ack->src, 0x1201);
    EXPECT_EQ(ack->dst, 0x0003);
    // 2475 is 0x09ab, the low 13 bits of the first segment's sequence number 0x3129ab. Bits 0 and
    // 1 of the mask stand for the two segments.
    const auto expectedAck = pdu::segmentAck(2475, 0b11);
    EXPECT_EQ(ack->transportPdu, Bytes(expectedAck.begin(), expectedAck.end()));

    provisioner.receive(acks[0]);
    EXPECT_TRUE(provisioner.logged("[TX] SAR TX COMPLETE seq=3221931 seqZero=0x9ab mask=0x3\n"));
}

TEST_F(UpperTransportTest, sample_message_16_is_dispatched_only_to_a_device_key_handler) {
    const auto& msg = sample::caseById("8.3.16");
    const Bytes net = sample::hex(item(msg, "NetworkPDUs", 0), "NetworkPDU");
    int deviceKeyCalls = 0;
    provisioner.transport.dispatcher().registerHandler(0x8003, AccessKeyFilter::deviceKey(),
                                                      [&](uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t) {
                                                          ++deviceKeyCalls;
                                                      });
    provisioner.receive(net);
    auto events = provisioner.takeAccessRx();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].opcode, 0x8003u);
    EXPECT_EQ(sample::toHex(events[0].params), "00563412");
    EXPECT_EQ(deviceKeyCalls, 1);

    // The same status under an application key is raised but never dispatched.
    const AccessTxContext forged = appMessage(0x1201, 0x0003, {0x80, 0x03}, {0x00, 0x56, 0x34, 0x12});
    device.db.setSeq(100);  // above the sample's SEQ 6, which the replay cache holds now
    device.send(forged);
    deliver(device, provisioner);
    events = provisioner.takeAccessRx();
    // The earlier take emptied the buffer, so this one event is the forged message.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].appKey, 1);
    EXPECT_EQ(deviceKeyCalls, 1);
}

TEST_F(UpperTransportTest, vendor_and_malformed_opcodes) {
    std::vector<uint32_t> vendorCalls;
    device.transport.dispatcher().registerVendorHandler(
        0x0166, 0x01, AccessKeyFilter::appKey(),
        [&](uint16_t, uint16_t, uint32_t op, const uint8_t*, uint64_t) { vendorCalls.push_back(op); });

    // The two top bits of 0xC1 mark a three-octet vendor opcode and its low six bits are 1. The
    // company id follows with the low octet first, 66 01, giving 0x0166; combined, the opcode is
    // 0x016601.
    provisioner.send(toDevice({0xC1, 0x66, 0x01}, {0x09, 0x08}));
    // 0x7F is reserved by the opcode format, and the 0x80 below announces a second octet that
    // never comes. Both messages travel to the device and are dropped when the opcode is parsed,
    // so one event remains of three messages.
    provisioner.send(toDevice({0x7F}, {0x01}));
    provisioner.send(toDevice({0x80}, {}));
    deliver(provisioner, device);
    const auto events = device.takeAccessRx();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].companyId, 0x0166);
    EXPECT_EQ(events[0].opcode, 0x0166u * 256 + 1);
    EXPECT_EQ(events[0].params, (Bytes{0x09, 0x08}));
    EXPECT_EQ(vendorCalls, (std::vector<uint32_t>{0x0166u * 256 + 1}));
}

TEST_F(UpperTransportTest, key_selection) {
    // Sample keys serve again under other indexes because the test needs keys that differ, not
    // particular values.
    provisioner.db.addNetKey(1, sampleAppKey());
    provisioner.db.addAppKey(5, 1, sampleDevKey());
    AccessTxContext ctx = toDevice({0x82, 0x01}, {});
    // The context names no other network key. The Transport has to find NetKey 1 through the
    // binding of AppKey 5, as the log line shows.
    ctx.appKeyIndex = 5;  // exists only on NetKey 1
    provisioner.send(ctx);
    EXPECT_TRUE(provisioner.logged("[TX][KEY_SELECT] security=app dst=0x1201 src=0x0003 appKeyIndex=5 "
                                   "selectedNetKeyIndex=1 aid=0x"));
    // This take also empties the buffer, so the check at the end of the test covers the three
    // sends that must fail.
    EXPECT_EQ(provisioner.takeOutput().size(), 1u);

    ctx.appKeyIndex = 9;
    provisioner.send(ctx);
    EXPECT_TRUE(provisioner.logged("[TX][KEY_SELECT] AppKey not found appKeyIndex=9 dst=0x1201\n"));

    ctx.useAppKey = 0;
    ctx.dst = 0x0042;
    provisioner.send(ctx);
    EXPECT_TRUE(provisioner.logged("[TX] DeviceKey not found for 0x42\n"));

    // Neither of the two known values. The destination goes back to a device whose key exists, so
    // a missing key cannot be why nothing is sent.
    ctx.useAppKey = 2;
    ctx.dst = 0x1201;
    provisioner.send(ctx);
    EXPECT_TRUE(provisioner.takeOutput().empty());
}

TEST_F(UpperTransportTest, sent_upper_pdu_is_payload_plus_four) {
    // Two opcode octets and a 4-octet MIC are added to the parameters: 0 gives 6, 10 gives 16 and
    // 378 gives 384, which is 32 segments of 12 and the largest transfer. With 379 the total is
    // 385 and nothing may be sent.
    for (size_t params : {0u, 10u, 378u}) {
        provisioner.clearLog();
        provisioner.send(toDevice({0x82, 0x02}, Bytes(params, 0x5A)));
        EXPECT_TRUE(provisioner.logged("upperLen=" + std::to_string(params + 6) + "\n")) << params;
    }
    provisioner.clearLog();
    provisioner.send(toDevice({0x82, 0x02}, Bytes(379, 0x5A)));
    EXPECT_FALSE(provisioner.logged("[TX][ACCESS_PDU]"));
}

TEST_F(UpperTransportTest, sequence_numbers_stop_at_the_24_bit_limit_and_say_so_once) {
    std::vector<bool> told;  // stopped or not, written on the worker, read after waitIdle()
    provisioner.transport.onSendingState = [&](bool stopped, uint32_t iv) {
        EXPECT_EQ(iv, 0x12345678u);
        told.push_back(stopped);
    };
    // The next number is 0xFFFFFF, the last that fits in 24 bits, so one message still goes out.
    // The one after would need 0x1000000 and is refused.
    provisioner.db.setSeq(0xFFFFFE);
    provisioner.send(toDevice({0x82, 0x01}, {}));
    EXPECT_EQ(provisioner.takeOutput().size(), 1u);
    provisioner.send(toDevice({0x82, 0x01}, {}));
    EXPECT_TRUE(provisioner.takeOutput().empty());
    EXPECT_TRUE(provisioner.logged("[TX] sequence numbers exhausted: access message not sent seq=0x1000000 "
                                   "iv=0x12345678\n"));
    provisioner.send(toDevice({0x82, 0x01}, {}));
    provisioner.transport.waitIdle();
    EXPECT_EQ(told, std::vector<bool>{true}) << "told once, not once per message";

    // Sending again (the counter restarted, as after an IV Update), then a second run-out.
    provisioner.db.setSeq(5);
    provisioner.send(toDevice({0x82, 0x01}, {}));
    EXPECT_EQ(provisioner.takeOutput().size(), 1u);
    // The next number is past the limit again. The hook reports changes of state: true at the
    // first refusal, false once a message went out, true now.
    provisioner.db.setSeq(0xFFFFFF);
    provisioner.send(toDevice({0x82, 0x01}, {}));
    provisioner.transport.waitIdle();
    EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
    // told is a local of this test while the node belongs to the fixture and lives longer, so the
    // hook must not stay installed.
    provisioner.transport.onSendingState = nullptr;
}

TEST_F(UpperTransportTest, reassembled_transfer_with_szmic_uses_the_long_transmic) {
    AppKeyRecord key;
    device.db.getAppKey(0, key);
    const Bytes payload{0x82, 0x04, 0x01, 0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13};
    const uint32_t seq = 0x000777;
    // 0x80 sets the bit for the long MIC in the nonce. It has to agree with the SZMIC flag in the
    // segment headers, since the receiver rebuilds the nonce from those.
    const auto nonce = pdu::accessNonce(0x01, 0x80, seq, 0x0003, 0x1201, 0x12345678);
    Bytes upper(payload.size() + 8);
    // Writes 14 octets of ciphertext and puts the 8-octet tag directly behind them, in the layout
    // the receiver expects.
    tcrypto::ccmEncrypt(key.key.data(), nonce.data(), payload.data(), payload.size(), upper.data(),
                        upper.data() + payload.size(), 8);
    // 22 octets in two segments, SZMIC set.
    for (uint8_t segO = 0; segO < 2; ++segO) {
        const auto h = pdu::segmentHeader(1, key.aid, 1, seq & 0x1FFF, segO, 1);
        Bytes lower(h.begin(), h.end());
        // Segment 0 takes octets 0 to 11. Segment 1 starts at 12 and is cut at the end of the
        // data, so it carries 10.
        const size_t off = segO * 12u;
        lower.insert(lower.end(), upper.begin() + off, upper.begin() + std::min(upper.size(), off + 12));
        // Each segment has its own network sequence number, 0x777 and 0x778, while the access
        // nonce and SeqZero keep the first.
        device.receive(provisioner.forge(5, seq + segO, 0x0003, 0x1201, lower));
    }
    const auto events = device.takeAccessRx();
    ASSERT_EQ(events.size(), 1u) << device.logText();
    EXPECT_EQ(events[0].opcode, 0x8204u);
    EXPECT_TRUE(device.logged("[RX][SEG_ACCESS_DECRYPT_OK] security=app src=0x0003 dst=0x1201 seqZero=0x0777 "
                              "seqAuth=0x000777 opcode=0x8204 netKeyIndex=0 szmic=1 accessLen=14\n"));
    EXPECT_TRUE(device.logged("[RX][ACCESS_PDU] src=0x0003 dst=0x1201 opcode=0x8204 netKeyIndex=0 appKeyIndex=0 "
                              "paramsLen=12\n[RXDATA  ]____accessPayload<<<< 82 04 01 00 "));
}

TEST_F(UpperTransportTest, event_is_raised_before_dispatch) {
    std::vector<std::string> order;
    std::mutex m;
    // Replaces the hook set by TransportNode, so takeAccessRx() stays empty in this test and the
    // order is read from the local list.
    device.transport.onAccessRx = [&](const AccessRxEvent&) {
        std::lock_guard lock(m);
        order.push_back("event");
    };
    device.transport.dispatcher().registerHandler(0x8201, AccessKeyFilter::appKey(0),
                                                  [&](uint16_t, uint16_t, uint32_t, const uint8_t*, uint64_t) {
                                                      std::lock_guard lock(m);
                                                      order.push_back("dispatch");
                                                  });
    provisioner.send(toDevice({0x82, 0x01}, {}));
    deliver(provisioner, device);
    EXPECT_EQ(order, (std::vector<std::string>{"event", "dispatch"}));
}

}  // namespace

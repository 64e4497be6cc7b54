// Malformed input to the simulated node: every served opcode with every short parameter length,
// properly secured so that it reaches the parsers; and raw garbage on every input. The sanitizers
// of the test build catch any read past the end; the node must stay usable afterwards.
#include <gtest/gtest.h>

#include "support/NodeBench.h"

using namespace sim;
using bench::NodeBench;

TEST(SimNodeRobustness, ShortAndOddParametersNeverBreakTheNode)
{
    const std::vector<uint32_t> configOps = {0x00,   0x03,   0x8000, 0x8001, 0x8008, 0x8009, 0x800A, 0x800C, 0x800D,
                                             0x800F, 0x8010, 0x8012, 0x8013, 0x8018, 0x801A, 0x801B, 0x801C, 0x801D,
                                             0x801E, 0x8020, 0x8021, 0x8022, 0x8023, 0x8024, 0x8026, 0x8027, 0x8029,
                                             0x802B, 0x803D, 0x803F, 0x8042, 0x804B, 0x804D};
    const std::vector<uint32_t> modelOps = {
        0x8201, 0x8202, 0x8203, 0x8211, 0x8213, 0x8214, 0x824B, 0x824C, 0x824D, 0x824F, 0x8250, 0x8251, 0x8253,
        0x8255, 0x8257, 0x8259, 0x825A, 0x825B, 0x825C, 0x825D, 0x825E, 0x825F, 0x8261, 0x8262, 0x8264, 0x8265,
        0x8267, 0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E, 0x826F, 0x8270, 0x8272, 0x8273, 0x8274, 0x8276,
        0x8277, 0x8279, 0x827B, 0x827D, 0x827F, 0x8280, 0x8291, 0x8292, 0x8293, 0x8295, 0x8296, 0x8297, 0x8299,
        0x829A, 0x829B, 0x829D, 0x62,   0x63,   0x8230, 0x8231, 0x8235, 0x8236, 0x59,   0x5A,   0xCF6601,
        0xEF6601, 0xFF6601};
    auto payload = [](uint32_t op, size_t n, uint8_t fill) {
        Bytes p;
        for (int shift = op > 0xFFFF ? 16 : op > 0xFF ? 8 : 0; shift >= 0; shift -= 8)
            p.push_back(uint8_t(op >> shift));
        p.insert(p.end(), n, fill);
        return p;
    };
    // One node with every server: the CTL, HSL and LC pieces on elements of their own.
    SimComposition all = SimComposition::light(1);
    all.elements[0].models.insert(all.elements[0].models.end(),
                                  {model::LightCtlServer, model::LightCtlSetupServer, model::LightHslServer,
                                   model::LightHslSetupServer, model::SensorServer, model::SensorSetupServer});
    all.elements.push_back({0, {model::LightCtlTemperatureServer, model::LightHslHueServer}});
    all.elements.push_back({0, {model::LightHslSaturationServer, model::LightLcServer, model::LightLcSetupServer}});
    NodeBench b(all);
    b.giveAppKey();
    for (size_t n = 0; n <= 28; ++n) {
        const uint8_t fill = n % 2 ? 0xFF : 0x00;
        for (uint32_t op : configOps)
            b.client->sendAccess(0, bench::kNode, true, 0, payload(op, n, fill));
        if (n <= 12)
            for (uint32_t op : modelOps)
                b.client->sendAccess(0, 0xFFFF, false, 0, payload(op, n, fill));  // every element
        b.loop.advance(2000);
    }
    // Still a working node (its keys may have changed: ask with the device key).
    EXPECT_EQ(b.answer(fromHex("8012")).size(), 3u);
}

TEST(SimNodeRobustness, GarbageOnEveryInput)
{
    NodeBench b;
    b.node->connectProxyClient([](const Bytes&) {}, [](const Bytes&) {});
    uint32_t x = 12345;
    auto next = [&] { return x = x * 1103515245u + 12345u, uint8_t(x >> 16); };
    for (int i = 0; i < 2000; ++i) {
        Bytes junk(size_t(next() % 40));
        for (uint8_t& v : junk)
            v = next();
        if (!junk.empty() && i % 3 == 0)
            junk[0] = uint8_t(0x68 | (junk[0] & 0x80));  // the node's NID, so the header is tried
        b.node->receiveNetworkPdu(junk);
        b.node->receiveProxyNetworkPdu(junk);
        b.node->receiveProxyConfig(junk);
        b.node->receiveBeacon(junk);
    }
    SimProvisionee device(SimProvisionee::Options{});
    for (int i = 0; i < 2000; ++i) {
        Bytes junk(size_t(next() % 70));
        for (uint8_t& v : junk)
            v = next();
        if (!junk.empty())
            junk[0] %= 10;
        device.receive(junk);
    }
    b.loop.advance(20000);
    EXPECT_EQ(b.answer(fromHex("800C")), fromHex("800E 05"));
}

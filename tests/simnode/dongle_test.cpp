// Simulated nodes on the simulated dongle, driven over its pseudo-terminal: a PB-ADV run provisions
// a node, and a configuration exchange (segmented answer, acknowledgements) passes the dongle.
#include <gtest/gtest.h>

#include "sim/SimDongle.h"
#include "sim/SimMesh.h"
#include "support/HostLine.h"

using namespace sim;

namespace {

const Bytes kNetKey = fromHex("7dd7364cd842ad18c17c2b820c84c3d6");
const Bytes kUuid = fromHex("00112233445566778899aabbccddeeff");
constexpr uint32_t kIv = 0x00000005;

std::vector<uint8_t> le(uint32_t v, int n)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

// Command 83: a link to the node's UUID with NetKey 0 and the IV index.
std::vector<uint8_t> openLink()
{
    std::vector<uint8_t> open = le(0, 2);
    open.insert(open.end(), kNetKey.begin(), kNetKey.end());
    for (auto v : {le(0, 2), le(kIv, 4), std::vector<uint8_t>{0x00}})
        open.insert(open.end(), v.begin(), v.end());
    open.insert(open.end(), kUuid.begin(), kUuid.end());
    return open;
}

// The network PDU of an advertising report (0x00 frame), if it carries one.
std::optional<Bytes> networkPduOf(const DongleFrame& f)
{
    if (f.command != 0x00 || f.payload.size() < 6 + 1 + 5 || f.payload[6] != kAdTypeNetworkPdu)
        return std::nullopt;
    return Bytes(f.payload.begin() + 7, f.payload.end() - 5);
}

} // namespace

TEST(SimMeshOnDongle, ProvisionOverPbAdvThenConfigure)
{
    SimDongle dongle;
    SimEventLoop loop(SimEventLoop::Mode::Threaded);
    SimMesh mesh(loop);
    SimNodeOptions o;
    o.uuid = kUuid;
    o.composition = SimComposition::light(2);
    SimNode& node = mesh.addNode(o, Mac{0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    mesh.connect(dongle);
    HostLine host(dongle.slavePath());
    ASSERT_TRUE(host.isOpen());

    host.send(0x83, openLink());
    ASSERT_EQ(host.nextOf(0x83)->payload, (std::vector<uint8_t>{0x00}));
    const std::vector<uint8_t> linkOpen = host.nextOf(0x83)->payload;
    ASSERT_EQ(linkOpen.size(), 2u);
    const uint8_t link = linkOpen[1];
    const std::vector<uint8_t> caps = host.nextOf(0x83)->payload;
    ASSERT_EQ(caps.size(), 14u);
    EXPECT_EQ(caps[3], 2);  // two elements

    // 82: the address; the dongle answers with the device key that both ends derived.
    std::vector<uint8_t> address = le(0, 2);
    address.insert(address.end(), kNetKey.begin(), kNetKey.end());
    for (auto v : {le(0x0100, 2), le(kIv, 4), std::vector<uint8_t>{link}})
        address.insert(address.end(), v.begin(), v.end());
    host.send(0x82, address);
    ASSERT_EQ(host.nextOf(0x83)->payload, (std::vector<uint8_t>{0x00, link, 0x08}));
    const std::vector<uint8_t> done = host.nextOf(0x83)->payload;
    ASSERT_EQ(done.size(), 22u);
    EXPECT_EQ(done[2], 0x00);
    EXPECT_EQ(le16(done.data() + 3), 0x0100);
    const Bytes devKey(done.begin() + 6, done.end());
    mesh.invoke([&] {
        EXPECT_TRUE(node.provisioned());
        EXPECT_EQ(node.primaryAddress(), 0x0100);
        EXPECT_EQ(node.deviceKey(), devKey);
        EXPECT_EQ(node.ivIndex(), kIv);
    });

    // The host side of a configuration exchange, played by a second simulated node with the device key.
    SimEventLoop hostLoop;
    SimNode client(hostLoop, SimNodeOptions{});
    client.provisionDirectly({kNetKey, 0, 0, kIv, 0x0001, devKey});
    client.setNetworkOutput([&](const Bytes& pdu) {
        std::vector<uint8_t> mesh{0x03, 0x19, uint8_t(pdu.size() + 1), kAdTypeNetworkPdu};
        mesh.insert(mesh.end(), pdu.begin(), pdu.end());
        host.send(0x20, mesh);
    });
    client.sendAccess(0, 0x0100, true, 0, fromHex("8008 00"));  // Composition Data Get
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (client.received().empty() && std::chrono::steady_clock::now() < deadline) {
        std::optional<DongleFrame> f = host.next(std::chrono::milliseconds(500));
        if (f)
            if (std::optional<Bytes> pdu = networkPduOf(*f))
                client.receiveNetworkPdu(*pdu);
        hostLoop.runDue();
    }
    ASSERT_EQ(client.received().size(), 1u);
    EXPECT_EQ(client.received()[0].opcode, 0x02u);
    EXPECT_EQ(client.received()[0].params, o.composition.page0());
    // The node's transfer ends with the host's acknowledgement.
    bool completed = false;
    for (int i = 0; i < 200 && !completed; ++i) {
        mesh.invoke([&] { completed = node.counters().segmentedTxCompleted == 1; });
        if (!completed)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(completed);
    mesh.disconnect();
}

TEST(SimMeshOnDongle, SilentDeviceTimesOutTheLink)
{
    SimDongle dongle;
    SimEventLoop loop(SimEventLoop::Mode::Threaded);
    SimMesh mesh(loop);
    SimNodeOptions o;
    o.uuid = kUuid;
    SimNode& node = mesh.addNode(o, Mac{1, 2, 3, 4, 5, 6});
    mesh.invoke([&] { node.provisionee().faults().silentOn.insert(prov::Invite); });
    mesh.connect(dongle);
    HostLine host(dongle.slavePath());
    host.send(0x83, openLink());
    ASSERT_EQ(host.nextOf(0x83)->payload, (std::vector<uint8_t>{0x00}));
    const uint8_t link = host.nextOf(0x83)->payload.at(1);
    EXPECT_EQ(host.nextOf(0x83)->payload, (std::vector<uint8_t>{0x00, link, 0x02}));  // time-out
    mesh.invoke([&] { EXPECT_FALSE(node.provisioned()); });
    mesh.disconnect();
}

// Simulated nodes behind simulated Bluetooth LE devices, driven through the Bluetooth LE interface
// the way a client would: PB-GATT provisioning, the Mesh Proxy Service, link loss.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/ble/MeshUuids.h"
#include "sim/SimBleNode.h"
#include "sim/SimProxySar.h"

using namespace sim;
namespace ble = platform::ble;

namespace {

const Bytes kNetKey = fromHex("7dd7364cd842ad18c17c2b820c84c3d6");
const Bytes kDevKey = fromHex("9d6dd0e96eb25dc19a40ed9914f8f03f");
constexpr uint32_t kIv = 0x00000005;
const Mac kMac{0x55, 0x44, 0x33, 0x22, 0x11, 0xC2};

// The client end of one GATT link: writes segmented messages, joins the notifications.
class GattClient {
public:
    GattClient(ble::BleAdapter& adapter, uint64_t address, uint16_t service, uint16_t dataIn, uint16_t dataOut)
    {
        device_ = adapter.deviceFromAddress(address);
        if (!device_)
            return;
        ble::GattServicesResult s = device_->servicesForUuid(ble::Uuid::fromShortId(service), ble::CacheMode::Uncached);
        if (s.services.empty())
            return;
        service_ = s.services.front();
        in_ = service_->characteristicsForUuid(ble::Uuid::fromShortId(dataIn), ble::CacheMode::Uncached).characteristics.at(0);
        out_ = service_->characteristicsForUuid(ble::Uuid::fromShortId(dataOut), ble::CacheMode::Uncached).characteristics.at(0);
        out_->addValueChanged([this](const std::vector<uint8_t>& v) {
            std::lock_guard lock(mutex_);
            if (auto m = reassembler_.push(v))
                messages_.push_back(*m);
            changed_.notify_all();
        });
        device_->addConnectionStatusChanged([this](ble::ConnectionStatus status) {
            std::lock_guard lock(mutex_);
            if (status == ble::ConnectionStatus::Disconnected)
                dropped_ = true;
            changed_.notify_all();
        });
        ok_ = out_->writeCccd(ble::CccdValue::Notify) == ble::GattCommunicationStatus::Success;
    }
    ~GattClient()
    {
        if (service_)
            service_->close();
        if (device_)
            device_->close();
    }

    bool ok() const { return ok_; }
    bool send(uint8_t type, const Bytes& message, size_t segmentSize = 20)
    {
        for (const Bytes& s : segmentProxyPdu(type, message, segmentSize))
            if (in_->writeWithoutResponse(s) != ble::GattCommunicationStatus::Success)
                return false;
        return true;
    }
    std::optional<SimProxyReassembler::Message> next(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return !messages_.empty(); }))
            return std::nullopt;
        auto m = messages_.front();
        messages_.pop_front();
        return m;
    }
    bool waitDropped(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return dropped_; });
    }

private:
    std::shared_ptr<ble::BleDevice> device_;
    std::shared_ptr<ble::GattDeviceService> service_;
    std::shared_ptr<ble::GattCharacteristic> in_, out_;
    bool ok_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    SimProxyReassembler reassembler_;
    std::deque<SimProxyReassembler::Message> messages_;
    bool dropped_ = false;
};

struct BleMeshTest : ::testing::Test {
    SimEventLoop loop{SimEventLoop::Mode::Threaded};
    SimMesh mesh{loop};
    std::shared_ptr<ble::SimBleAdapter> adapter = std::make_shared<ble::SimBleAdapter>();
    std::optional<SimBleBridge> bridge;
    SimNode* node = nullptr;

    void SetUp() override
    {
        SimNodeOptions o;
        o.uuid = fromHex("00112233445566778899aabbccddeeff");
        o.composition = SimComposition::ctlLight(2);
        node = &mesh.addNode(o, kMac);
        bridge.emplace(mesh, adapter);
        bridge->attach(0, SimBleNodeOptions{.mtu = 23, .name = "Lamp"});
    }
    void TearDown() override { bridge.reset(); }

    uint64_t address() const { return bleAddressOf(kMac); }
    std::vector<ble::SimServiceDef> services() { return adapter->device(address())->config().services; }
    bool provisioned()
    {
        bool p = false;
        mesh.invoke([&] { p = node->provisioned(); });
        return p;
    }
    void provisionDirectly()
    {
        mesh.invoke([&] { node->provisionDirectly({kNetKey, 0, 0, kIv, 0x0100, kDevKey}); });
        bridge->refresh(0);
    }
};

} // namespace

TEST(SimProxySar, SegmentsJoinBackAndOutOfOrderSegmentsAreDropped)
{
    for (size_t length : {0u, 1u, 19u, 20u, 38u, 39u, 65u}) {
        Bytes message(length);
        for (size_t i = 0; i < length; ++i)
            message[i] = uint8_t(i * 7);
        std::vector<Bytes> segments = segmentProxyPdu(proxypdu::Provisioning, message, 20);
        EXPECT_EQ(segments.size(), length <= 19 ? 1u : (length + 18) / 19) << length;
        SimProxyReassembler r;
        std::optional<SimProxyReassembler::Message> out;
        for (const Bytes& s : segments) {
            EXPECT_LE(s.size(), 20u);
            EXPECT_FALSE(out.has_value());
            out = r.push(s);
        }
        ASSERT_TRUE(out) << length;
        EXPECT_EQ(out->type, proxypdu::Provisioning);
        EXPECT_EQ(out->data, message);
        EXPECT_EQ(r.errors(), 0u);
    }
    SimProxyReassembler r;
    EXPECT_FALSE(r.push({0x80, 1}));           // continuation with nothing open
    EXPECT_FALSE(r.push({0x43, 1}));           // first of type 3
    EXPECT_FALSE(r.push({0xC0, 2}));           // last of another type: both dropped
    EXPECT_FALSE(r.push({0xC3, 2}));
    EXPECT_FALSE(r.push({}));
    EXPECT_EQ(r.errors(), 4u);
    EXPECT_EQ(r.push({0x03, 9})->data, Bytes{9});  // a whole one still passes
    EXPECT_FALSE(r.push(Bytes(200, 0x43)));  // a first segment longer than any message
}

TEST_F(BleMeshTest, PbGattRunProvisionsTheNodeWhichThenOffersItsProxyService)
{
    ASSERT_EQ(services().size(), 1u);
    EXPECT_EQ(services()[0].uuid, ble::Uuid::fromShortId(ble::kMeshProvisioningService));
    const auto ads = adapter->device(address())->config().advertisements;
    ASSERT_EQ(ads.size(), 2u);
    EXPECT_EQ(ads[0].dataSections.at(0).data.size(), 2u + 16 + 2);
    EXPECT_EQ(ads[1].localName, "Lamp");

    std::optional<SimProvisioningInfo> done;
    {
        GattClient client(*adapter, address(), ble::kMeshProvisioningService, ble::kMeshProvisioningDataIn,
                          ble::kMeshProvisioningDataOut);
        ASSERT_TRUE(client.ok());
        SimProvisioner::Options po;
        po.netKey = kNetKey;
        po.ivIndex = kIv;
        SimProvisioner provisioner(po);
        provisioner.provideAddress(0x0100);
        provisioner.setSend([&](const Bytes& pdu) { client.send(proxypdu::Provisioning, pdu); });
        provisioner.onComplete = [&](const SimProvisioningInfo& info, uint8_t) { done = info; };
        provisioner.start();
        while (!done) {
            auto m = client.next();
            ASSERT_TRUE(m) << "device went silent";
            ASSERT_EQ(m->type, proxypdu::Provisioning);
            provisioner.receive(m->data);
        }
    }
    ASSERT_TRUE(provisioned());
    mesh.invoke([&] { EXPECT_EQ(node->deviceKey(), done->deviceKey); });
    EXPECT_GT(bridge->counters(0).segmentsIn, 4u);  // the public key takes several segments
    ASSERT_EQ(services().size(), 1u);
    EXPECT_EQ(services()[0].uuid, ble::Uuid::fromShortId(ble::kMeshProxyService));
    const auto proxyAd = adapter->device(address())->config().advertisements.at(0).dataSections.at(0).data;
    ASSERT_EQ(proxyAd.size(), 11u);
    EXPECT_EQ(Bytes(proxyAd.begin() + 3, proxyAd.end()), crypto::k3(kNetKey));
}

TEST_F(BleMeshTest, LinkDroppedMidRunLeavesTheNodeUnprovisionedAndReadyForANewRun)
{
    bridge->setFaults(0, SimBleNodeFaults{.dropLinkOnProvisioningPdu = prov::Random});
    GattClient client(*adapter, address(), ble::kMeshProvisioningService, ble::kMeshProvisioningDataIn,
                      ble::kMeshProvisioningDataOut);
    ASSERT_TRUE(client.ok());
    SimProvisioner::Options po;
    po.netKey = kNetKey;
    SimProvisioner provisioner(po);
    provisioner.provideAddress(0x0100);
    provisioner.setSend([&](const Bytes& pdu) { client.send(proxypdu::Provisioning, pdu); });
    provisioner.start();
    while (!client.waitDropped(std::chrono::milliseconds(0)))
        if (auto m = client.next(std::chrono::milliseconds(20)))
            provisioner.receive(m->data);
    EXPECT_FALSE(provisioned());
    EXPECT_EQ(services().at(0).uuid, ble::Uuid::fromShortId(ble::kMeshProvisioningService));
    mesh.invoke([&] { EXPECT_FALSE(node->provisionee().inProgress()); });
}

TEST_F(BleMeshTest, ProxyClientGetsBeaconFilterStatusAndSegmentedAnswers)
{
    provisionDirectly();
    GattClient client(*adapter, address(), ble::kMeshProxyService, ble::kMeshProxyDataIn, ble::kMeshProxyDataOut);
    ASSERT_TRUE(client.ok());
    auto beacon = client.next();
    ASSERT_TRUE(beacon);
    EXPECT_EQ(beacon->type, proxypdu::Beacon);
    EXPECT_EQ(beacon->data.size(), 22u);

    // The host's side, played by a node of its own in virtual time with the device key.
    SimEventLoop hostLoop;
    SimNode host(hostLoop, SimNodeOptions{});
    host.provisionDirectly({kNetKey, 0, 0, kIv, 0x0001, kDevKey});
    host.setNetworkOutput([&](const Bytes& pdu) { client.send(proxypdu::Network, pdu); });

    // Set Filter Type: accept list -> Filter Status with an empty list.
    const SimNetKey key = SimNetKey::make(0, kNetKey);
    SimNetHeader h{true, 0, 0x7000, 0x0001, 0x0000};
    ASSERT_TRUE(client.send(proxypdu::Config, encodeNetworkPdu(key, kIv, h, Bytes{0x00, 0x00}, nonce::Proxy)));
    auto status = client.next();
    ASSERT_TRUE(status);
    ASSERT_EQ(status->type, proxypdu::Config);
    auto decoded = decodeNetworkPdu(key, kIv, status->data, nonce::Proxy);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->transport, (Bytes{0x03, 0x00, 0x00, 0x00}));

    host.sendAccess(0, 0x0100, true, 0, fromHex("8008 00"));  // Composition Data Get
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (host.received().empty() && std::chrono::steady_clock::now() < deadline) {
        if (auto m = client.next(std::chrono::milliseconds(100)); m && m->type == proxypdu::Network)
            host.receiveNetworkPdu(m->data);
        hostLoop.runDue();
    }
    ASSERT_EQ(host.received().size(), 1u);
    EXPECT_EQ(host.received()[0].opcode, 0x02u);
    mesh.invoke([&] { EXPECT_EQ(node->proxyFilter(), std::set<uint16_t>{0x0001}); });  // learnt from the client

    // Node Reset: the answer, then the link goes and the device is unprovisioned again.
    host.sendAccess(0, 0x0100, true, 0, fromHex("8049"));
    EXPECT_TRUE(client.waitDropped());
    EXPECT_FALSE(provisioned());
    EXPECT_EQ(services().at(0).uuid, ble::Uuid::fromShortId(ble::kMeshProvisioningService));
}

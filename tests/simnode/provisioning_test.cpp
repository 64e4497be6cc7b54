// Both sides of the simulated provisioning exchange, against the published sample run and under faults.
#include <gtest/gtest.h>

#include <deque>

#include "mesh/support/SampleData.h"
#include "sim/SimProvisioning.h"

using namespace sim;

namespace {

// Runs a provisioner and a device against each other in memory, and in some tests feeds a lone
// device hand-made PDUs. With the sample keys and randoms fixed on both sides, the run is
// repeatable and can be compared with the published values PDU by PDU. Link carries the traffic:
// what either side sends waits in a queue until the pump delivers it, and the logs and results are
// inspected afterwards. The later tests break one thing at a time and check which side notices,
// with which error, and what is no longer sent.
const picojson::object& run() { return sample::caseById("8.7"); }
Bytes hexOf(const std::string& key) { return sample::hex(run(), key); }

// A device and a provisioner passing PDUs through a queue, with a log of everything on the link.
struct Link {
    SimProvisionee device;
    SimProvisioner provisioner;
    std::deque<std::pair<bool, Bytes>> queue;  // true: to the device
    std::vector<Bytes> toDevice, toProvisioner;
    std::optional<SimProvisioningInfo> deviceResult, provisionerResult;
    std::optional<uint8_t> deviceError, provisionerError;

    Link(SimProvisionee::Options d, SimProvisioner::Options p) : device(std::move(d)), provisioner(std::move(p))
    {
        // Sending only queues the PDU. A side usually sends from within its own receive(), and
        // direct delivery would re-enter it before that call had finished. The callbacks capture
        // this, so a Link must stay where it was built and not be copied or moved.
        device.setSend([this](const Bytes& pdu) { queue.push_back({false, pdu}); });
        provisioner.setSend([this](const Bytes& pdu) { queue.push_back({true, pdu}); });
        device.onComplete = [this](const SimProvisioningInfo& i) { deviceResult = i; };
        device.onFailed = [this](uint8_t e) { deviceError = e; };
        provisioner.onComplete = [this](const SimProvisioningInfo& i, uint8_t) { provisionerResult = i; };
        provisioner.onFailed = [this](uint8_t e, const char*) { provisionerError = e; };
    }
    // Runs until neither side has anything left to send. It returns as well when one side is
    // waiting for something, so a return does not mean that provisioning succeeded; callers look
    // at the results.
    void pump()
    {
        while (!queue.empty()) {
            // This takes a copy, which must happen before pop_front destroys the entry. The
            // receive() below may also push new entries.
            auto [toDev, pdu] = queue.front();
            queue.pop_front();
            if (toDev) {
                toDevice.push_back(pdu);
                device.receive(pdu);
            } else {
                toProvisioner.push_back(pdu);
                provisioner.receive(pdu);
            }
        }
    }
    // Gives the first PDU of that type sent in one direction, or null if there was none. The
    // pointer leads into the log, so more pumping can invalidate it.
    const Bytes* sentBy(bool byProvisioner, uint8_t type) const
    {
        for (const Bytes& p : byProvisioner ? toDevice : toProvisioner)
            if (!p.empty() && p[0] == type)
                return &p;
        return nullptr;
    }
};

SimProvisionee::Options sampleDevice()
{
    SimProvisionee::Options o;
    o.elements = 1;
    o.privateKey = hexOf("DevicePrivateKey");
    // The requested size is ignored and the published random is returned for any call, which is
    // what makes the confirmation and the session keys match the sample.
    o.random = [](size_t) { return hexOf("RandomDevice"); };
    return o;
}

SimProvisioner::Options sampleProvisioner()
{
    SimProvisioner::Options o;
    o.netKey = hexOf("NetKey");
    o.netKeyIndex = uint16_t(sample::number(run(), "NetKeyIndex"));
    o.ivIndex = uint32_t(sample::number(run(), "IVIndex"));
    o.flags = uint8_t(sample::number(run(), "Flags"));
    o.privateKey = hexOf("ProvisionerPrivateKey");
    o.random = [](size_t) { return hexOf("RandomProvisioner"); };
    return o;
}

Bytes pdu(uint8_t type, const Bytes& params) { return cat({{type}, params}); }

} // namespace

TEST(SimProvisioning, SampleRunGivesPublishedValuesOnBothSides)
{
    Link link(sampleDevice(), sampleProvisioner());
    // Giving the address before the start keeps the provisioner from pausing after the
    // capabilities, so one pump carries the whole exchange.
    link.provisioner.provideAddress(uint16_t(sample::number(run(), "UnicastAddress")));
    link.provisioner.start();
    link.pump();

    // Both must have finished before the sent PDUs are dereferenced below, since sentBy gives null
    // for a PDU that was not sent.
    ASSERT_TRUE(link.deviceResult);
    ASSERT_TRUE(link.provisionerResult);
    EXPECT_EQ(*link.sentBy(true, prov::Invite), pdu(prov::Invite, hexOf("InvitePDUValue")));
    EXPECT_EQ(*link.sentBy(false, prov::Capabilities), pdu(prov::Capabilities, hexOf("CapabilitiesPDUValue")));
    EXPECT_EQ(*link.sentBy(true, prov::Start), pdu(prov::Start, hexOf("StartPDUValue")));
    // The key is sent as X followed by Y, 64 octets with no format prefix.
    EXPECT_EQ(*link.sentBy(false, prov::PublicKey),
              pdu(prov::PublicKey, cat({hexOf("DevicePublicKeyX"), hexOf("DevicePublicKeyY")})));
    EXPECT_EQ(*link.sentBy(true, prov::Confirmation), pdu(prov::Confirmation, hexOf("ConfirmationProvisioner")));
    EXPECT_EQ(*link.sentBy(false, prov::Confirmation), pdu(prov::Confirmation, hexOf("ConfirmationDevice")));
    EXPECT_EQ(*link.sentBy(false, prov::Random), pdu(prov::Random, hexOf("RandomDevice")));
    // The plain data is 25 octets: network key 16, key index 2, flags 1, IV index 4 and address 2.
    // An 8-octet MIC follows, 33 in all after the type.
    EXPECT_EQ(*link.sentBy(true, prov::Data),
              pdu(prov::Data, cat({hexOf("EncProvisioningData"), hexOf("ProvisioningDataMIC")})));
    EXPECT_EQ(*link.sentBy(false, prov::Complete), Bytes{prov::Complete});

    // The intermediate secrets are read after completion, so the device has to keep them once the
    // exchange is over.
    EXPECT_EQ(link.device.ecdhSecret(), hexOf("ECDHSecret"));
    EXPECT_EQ(link.device.confirmationKey(), hexOf("ConfirmationKey"));
    EXPECT_EQ(link.device.sessionKey(), hexOf("SessionKey"));
    EXPECT_EQ(link.device.sessionNonce(), hexOf("SessionNonce"));
    const SimProvisioningInfo& d = *link.deviceResult;
    EXPECT_EQ(d.deviceKey, hexOf("DeviceKey"));
    // The two sides derive the device key separately, so the provisioner's copy is checked on its
    // own.
    EXPECT_EQ(link.provisionerResult->deviceKey, hexOf("DeviceKey"));
    EXPECT_EQ(d.netKey, hexOf("NetKey"));
    EXPECT_EQ(d.netKeyIndex, sample::number(run(), "NetKeyIndex"));
    EXPECT_EQ(d.ivIndex, sample::number(run(), "IVIndex"));
    EXPECT_EQ(d.unicast, sample::number(run(), "UnicastAddress"));
    EXPECT_FALSE(link.device.inProgress());
}

TEST(SimProvisioning, FreshKeysAndAddressAfterCapabilities)
{
    // No private key or random is set, so the device makes its own. The published values no longer
    // apply, and the test can only ask that both sides agree.
    SimProvisionee::Options dev;
    dev.elements = 3;
    Link link(dev, sampleProvisioner());
    // The octets given here start after the type, so index 0 is the element count.
    link.provisioner.onCapabilities = [&](const Bytes& caps) { EXPECT_EQ(caps[0], 3); };
    link.provisioner.start();
    link.pump();
    // The queue is empty but the exchange is not over: the provisioner holds back until it has an
    // address. That lets the caller choose one that leaves room for the device's elements, here
    // three.
    ASSERT_TRUE(link.provisioner.awaitingAddress());
    EXPECT_FALSE(link.deviceResult);
    link.provisioner.provideAddress(0x0100);
    // provideAddress only queues the next PDU, so the link has to be pumped again.
    link.pump();
    ASSERT_TRUE(link.deviceResult && link.provisionerResult);
    EXPECT_EQ(link.deviceResult->deviceKey, link.provisionerResult->deviceKey);
    EXPECT_EQ(link.deviceResult->unicast, 0x0100);
}

TEST(SimProvisioning, StaticOobMustAgree)
{
    for (bool same : {true, false}) {
        SimProvisionee::Options dev = sampleDevice();
        dev.staticOob = true;
        dev.staticOobValue = Bytes(16, 0x11);
        SimProvisioner::Options p = sampleProvisioner();
        p.staticOob = true;
        // The static value enters the confirmation calculation on both sides. One differing octet
        // value, 0x12 against 0x11, makes the device compute another confirmation than the one it
        // received.
        p.staticOobValue = Bytes(16, same ? 0x11 : 0x12);
        Link link(dev, p);
        link.provisioner.provideAddress(0x0002);
        link.provisioner.start();
        link.pump();
        // Here the logged PDU still has its type at index 0. Element count, two octets of
        // algorithms and public key type follow, which puts the static OOB type at 5.
        EXPECT_EQ(link.sentBy(false, prov::Capabilities)->at(5), 0x01);  // static OOB offered
        EXPECT_EQ(bool(link.deviceResult), same);
        if (!same) {
            // The provisioner's random comes first: the device finds its confirmation wrong.
            EXPECT_EQ(link.deviceError, prov::ConfirmationFailed);
            EXPECT_EQ(link.provisionerError, prov::ConfirmationFailed);
            // The device stops before revealing its own random.
            EXPECT_FALSE(link.sentBy(false, prov::Random));
        }
    }
}

TEST(SimProvisioning, DeviceRefusesBadPdus)
{
    struct Case {
        const char* what;
        std::vector<Bytes> pdus;  // sent to a fresh device in order
        uint8_t error;
    };
    const Bytes invite = {prov::Invite, 0x00};
    // After its type, a Start holds algorithm, public key type, authentication method, action and
    // size. The errors differ by cause: a known type at the wrong moment is UnexpectedPdu, an
    // unknown type is InvalidPdu, and a wrong length or a choice the device did not offer is
    // InvalidFormat. The 64 octets of 0x01 have the right length, so that key fails on the curve
    // check alone.
    const std::vector<Case> cases = {
        {"start before invite", {{prov::Start, 0, 0, 0, 0, 0}}, prov::UnexpectedPdu},
        {"invite of two octets", {{prov::Invite, 0, 0}}, prov::InvalidFormat},
        {"unknown type", {{0x0A}}, prov::InvalidPdu},
        {"capabilities sent to a device", {{prov::Capabilities}}, prov::UnexpectedPdu},
        {"output OOB start", {invite, {prov::Start, 0, 0, 0x02, 0, 0}}, prov::InvalidFormat},
        {"static OOB start without static OOB", {invite, {prov::Start, 0, 0, 0x01, 0, 0}}, prov::InvalidFormat},
        {"OOB public key start", {invite, {prov::Start, 0, 1, 0, 0, 0}}, prov::InvalidFormat},
        {"public key not on the curve",
         {invite, {prov::Start, 0, 0, 0, 0, 0}, cat({{prov::PublicKey}, Bytes(64, 0x01)})},
         prov::InvalidFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new device for each case, as a refusal ends the exchange. The default options offer no
        // static OOB, which the static OOB case relies on.
        SimProvisionee device(SimProvisionee::Options{});
        std::vector<Bytes> sent;
        device.setSend([&](const Bytes& p) { sent.push_back(p); });
        for (const Bytes& p : c.pdus)
            device.receive(p);
        ASSERT_FALSE(sent.empty());
        // The last PDU is the one compared, because the cases that begin with an invite have
        // already drawn a Capabilities answer.
        EXPECT_EQ(sent.back(), (Bytes{prov::Failed, c.error}));
        EXPECT_FALSE(device.inProgress());
    }
}

TEST(SimProvisioning, DeviceRefusesDataThatDoesNotDecrypt)
{
    Link link(sampleDevice(), sampleProvisioner());
    link.provisioner.provideAddress(0x0B0C);
    link.provisioner.start();
    // Deliver everything up to the Data PDU, then damage its MIC.
    while (!link.queue.empty()) {
        auto [toDev, p] = link.queue.front();
        link.queue.pop_front();
        // The MIC ends the Data PDU, so flipping a bit of the last octet damages it and leaves the
        // encrypted data as it was. The altered copy is both logged and delivered.
        if (toDev && p[0] == prov::Data)
            p.back() ^= 0x01;
        (toDev ? link.toDevice : link.toProvisioner).push_back(p);
        // The refusal sent from within this call lands in the queue, and the loop goes on to hand
        // it to the provisioner.
        toDev ? link.device.receive(p) : link.provisioner.receive(p);
    }
    EXPECT_EQ(link.deviceError, prov::DecryptionFailed);
    EXPECT_EQ(link.provisionerError, prov::DecryptionFailed);  // as the device reported it
    EXPECT_FALSE(link.deviceResult);
}

TEST(SimProvisioning, FaultsOnRequest)
{
    {  // silence after the public key: the provisioner waits for a confirmation that never comes
        Link link(sampleDevice(), sampleProvisioner());
        link.device.faults().silentOn.insert(prov::Confirmation);
        link.provisioner.provideAddress(0x0B0C);
        link.provisioner.start();
        link.pump();
        EXPECT_FALSE(link.sentBy(false, prov::Confirmation));
        // Link runs no timer, so the provisioner neither completes nor fails. Pumping just ends
        // when the queue is empty.
        EXPECT_FALSE(link.provisionerResult || link.provisionerError);
    }
    {  // a Provisioning Failed answer in place of the capabilities
        Link link(sampleDevice(), sampleProvisioner());
        // The key is the type of the PDU received, and the value is the error sent in reply. No
        // address is provided, since the exchange ends before one is needed.
        link.device.faults().failOn[prov::Invite] = prov::OutOfResources;
        link.provisioner.start();
        link.pump();
        EXPECT_EQ(link.provisionerError, prov::OutOfResources);
    }
    {  // a confirmation that does not verify
        Link link(sampleDevice(), sampleProvisioner());
        link.device.faults().wrongConfirmation = true;
        link.provisioner.provideAddress(0x0B0C);
        link.provisioner.start();
        link.pump();
        // This time the provisioner refuses. It can check the device's confirmation only once the
        // device's random has arrived, and it then sends Failed instead of the data, so the device
        // has no result.
        EXPECT_EQ(*link.sentBy(true, prov::Failed), (Bytes{prov::Failed, prov::ConfirmationFailed}));
        EXPECT_FALSE(link.deviceResult);
    }
}

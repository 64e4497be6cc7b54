// The same runs under faults: lost segments are sent again, a silent node gives its failure
// after the retries, a link lost mid-provisioning stores nothing, garbage on the line is skipped.
#include <gtest/gtest.h>

#include "support/E2eMesh.h"

using namespace e2e;
using sim::SimComposition;
using sim::SimPduFault;
namespace model = sim::model;

namespace {

uint16_t provisioned(E2eMesh& m, size_t index)
{
    std::optional<UiEvent> done = m.provision(index);
    return done && (done->flags & ProvFlagOk) ? done->unicastAddress : 0;
}

// Nodes stored besides the local one.
size_t storedNodes(E2eMesh& m)
{
    size_t n = 0;
    for (const NodeRecord& r : m.db->nodes())
        if (r.unicast != m.db->primaryAddress())
            ++n;
    return n;
}

} // namespace

TEST(E2eFaults, LostSegmentsInBothDirectionsAreSentAgain)
{
    E2eMesh m;
    const size_t light = m.addNode({SimComposition::ctlLight(2), 1});
    m.startHost();
    const uint16_t unicast = provisioned(m, light);
    ASSERT_NE(unicast, 0);
    m.host->cfgSelectNode(unicast);

    // The node's composition answer loses its second segment once; the host asks for the rest.
    m.onNodes([&] {
        m.node(light).addFault({SimPduFault::Direction::Outgoing, SimPduFault::Kind::Segment, 1,
                                SimPduFault::Action::Drop, 0, 1});
    });
    auto composition = m.cfg(CfgOp::CompositionGet, [&] { m.host->cfgCompositionGet(); });
    ASSERT_TRUE(composition);
    EXPECT_EQ(composition->phase, CfgPhase::Done);
    EXPECT_EQ(m.storedNode(unicast)->elements.size(), 2u);

    // The host's AppKey Add (two segments) loses its first segment on the way in.
    m.onNodes([&] {
        m.node(light).clearFaults();
        m.node(light).addFault({SimPduFault::Direction::Incoming, SimPduFault::Kind::Segment, 0,
                                SimPduFault::Action::Drop, 0, 1});
    });
    auto key = m.cfg(CfgOp::AppKeyAdd, [&] { m.host->cfgAppKeyAdd(0, 0); });
    ASSERT_TRUE(key);
    EXPECT_EQ(key->phase, CfgPhase::Done);
    m.onNodes([&] {
        const sim::SimNode& n = m.node(light);
        EXPECT_EQ(n.appKeys().size(), 1u);
        EXPECT_GE(n.counters().segmentRetransmissions, 1u);
        EXPECT_GE(n.counters().acksSent, 2u);
    });
}

// The host's acknowledgement of the node's composition answer is lost once: the
// node sends the unacknowledged segments again, the host acknowledges the message
// it already has, and that one repeat ends the transfer.
TEST(E2eFaults, ALostAcknowledgementCostsOneRepeat)
{
    E2eMesh m;
    const size_t light = m.addNode({SimComposition::ctlLight(2), 1});
    m.startHost();
    const uint16_t unicast = provisioned(m, light);
    ASSERT_NE(unicast, 0);
    m.host->cfgSelectNode(unicast);

    sim::SimNode::Counters before;
    m.onNodes([&] {
        before = m.node(light).counters();
        m.node(light).addFault({SimPduFault::Direction::Incoming, SimPduFault::Kind::SegmentAck, -1,
                                SimPduFault::Action::Drop, 0, 1});
    });
    auto composition = m.cfg(CfgOp::CompositionGet, [&] { m.host->cfgCompositionGet(); });
    ASSERT_TRUE(composition);
    EXPECT_EQ(composition->phase, CfgPhase::Done);
    ASSERT_TRUE(m.waitNodes([&] {
        const auto& c = m.node(light).counters();
        return c.segmentedTxCompleted + c.segmentedTxFailed > before.segmentedTxCompleted + before.segmentedTxFailed;
    }));
    m.onNodes([&] {
        const auto& c = m.node(light).counters();
        EXPECT_EQ(c.segmentedTxCompleted, before.segmentedTxCompleted + 1);
        EXPECT_EQ(c.segmentedTxFailed, before.segmentedTxFailed);
        const unsigned sent = c.segmentsSent - before.segmentsSent;
        const unsigned repeated = c.segmentRetransmissions - before.segmentRetransmissions;
        EXPECT_GT(repeated, 0u);
        EXPECT_EQ(repeated * 2, sent) << "one repeat of each segment, no more";
    });
    EXPECT_EQ(m.cfgEvents.all().size(), 2u) << "delivered once: one START, one DONE";
}

TEST(E2eFaults, DuplicatedAndReorderedSegmentsStillMakeOneAnswer)
{
    E2eMesh m;
    const size_t light = m.addNode({SimComposition::ctlLight(4), 2});
    m.startHost();
    const uint16_t unicast = provisioned(m, light);
    ASSERT_NE(unicast, 0);
    m.onNodes([&] {
        m.node(light).addFault({SimPduFault::Direction::Outgoing, SimPduFault::Kind::Segment, 0,
                                SimPduFault::Action::Reorder, 0, 1});
        m.node(light).addFault({SimPduFault::Direction::Outgoing, SimPduFault::Kind::Segment, 2,
                                SimPduFault::Action::Duplicate, 0, 1});
    });
    m.host->cfgSelectNode(unicast);
    auto composition = m.cfg(CfgOp::CompositionGet, [&] { m.host->cfgCompositionGet(); });
    ASSERT_TRUE(composition);
    EXPECT_EQ(composition->phase, CfgPhase::Done);
    EXPECT_EQ(m.storedNode(unicast)->elements.size(), 4u);
    EXPECT_EQ(m.cfgEvents.all().size(), 2u);  // one START, one DONE
}

TEST(E2eFaults, ANodeThatNeverAnswersFailsAfterTheRetries)
{
    E2eMesh m;
    const size_t light = m.addNode({SimComposition::light(1), 3});
    m.startHost();
    const uint16_t unicast = provisioned(m, light);
    ASSERT_NE(unicast, 0);
    ASSERT_TRUE(m.configure(unicast));
    m.onNodes([&] {
        m.node(light).setAnswerFault(0, {sim::SimAnswerFault::Kind::Never});
        m.node(light).clearReceived();
    });
    m.clockDriver.setSpeed(50);  // the host's time-outs pass fifty times faster

    auto sub = m.cfg(CfgOp::SubAdd, [&] { m.host->cfgModelSubAdd(unicast, model::GenericOnOffServer, 0xC001); });
    ASSERT_TRUE(sub) << "no final event";
    EXPECT_EQ(sub->phase, CfgPhase::Fail);
    EXPECT_EQ(sub->status, 0xFF);

    auto dim = m.lighting(LightingUiEvent::LightnessSet, [&] { m.host->lightLightnessSet(unicast, 0, 0x1000); });
    ASSERT_TRUE(dim) << "no final event";
    EXPECT_EQ(dim->phase, LightingUiEvent::Fail);
    // The request reached the node and was sent again; the node kept quiet.
    EXPECT_TRUE(m.waitNodes([&] {
        size_t subscribes = 0;
        for (const auto& msg : m.node(light).received())
            subscribes += msg.opcode == 0x801B;
        return subscribes >= 2;
    }));

    // The node speaks again: the next request goes through.
    m.onNodes([&] { m.node(light).clearFaults(); });
    m.clockDriver.setSpeed(1);
    auto again = m.cfg(CfgOp::SubAdd, [&] { m.host->cfgModelSubAdd(unicast, model::GenericOnOffServer, 0xC001); });
    ASSERT_TRUE(again);
    EXPECT_EQ(again->phase, CfgPhase::Done);
}

TEST(E2eFaults, PbGattLinkLostMidRunStoresNothing)
{
    E2eMesh m;
    const size_t light = m.addNode({SimComposition::light(1), 4, true, 69});
    m.startHost(false);
    m.useGatt();
    m.bridge.setFaults(light, {.dropLinkOnProvisioningPdu = sim::prov::Confirmation});
    m.clockDriver.setSpeed(20);  // the open attempts' pauses

    std::optional<UiEvent> done = m.provision(light);
    ASSERT_TRUE(done) << "no final event";
    EXPECT_FALSE(done->flags & ProvFlagOk);
    EXPECT_TRUE(done->flags & (ProvFlagError | ProvFlagTimeout));
    EXPECT_EQ(storedNodes(m), 0u);
    m.onNodes([&] { EXPECT_FALSE(m.node(light).provisioned()); });

    // The device is still there; a second run completes, with the host's time-outs at their length.
    m.clockDriver.setSpeed(1);
    std::optional<UiEvent> second = m.provision(light);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->flags & ProvFlagOk) << second->message;
    EXPECT_EQ(storedNodes(m), 1u);
}

TEST(E2eFaults, PbAdvDeviceThatFailsEveryTryStoresNothing)
{
    E2eMesh m;
    const size_t light = m.addNode({SimComposition::light(1), 5});
    m.onNodes([&] { m.node(light).provisionee().faults().silentOn.insert(sim::prov::Start); });
    m.startHost();
    m.clockDriver.setSpeed(50);  // the retries' pauses and the step time-outs
    std::optional<UiEvent> done = m.provision(light);
    ASSERT_TRUE(done) << "no final event";
    EXPECT_FALSE(done->flags & ProvFlagOk);
    EXPECT_EQ(storedNodes(m), 0u);
    m.onNodes([&] { EXPECT_FALSE(m.node(light).provisioned()); });
}

TEST(E2eFaults, GarbageOnTheSerialLineIsSkipped)
{
    E2eMesh m;
    const size_t light = m.addNode({SimComposition::ctlLight(2), 6});
    // Before every PDU a node sends: stray bytes, a frame with a bad CRC and one too short for a CRC
    // (whole: a frame cut short would take the next one's first bytes with it on any line).
    m.mesh.onNodeTransmit = [&](size_t, const Bytes& pdu) {
        m.dongle.sendRaw({0x00, 0x13, 0x37, 0xFF, 0x42});
        std::vector<uint8_t> report{1, 2, 3, 4, 5, 6, 0x2A};
        report.insert(report.end(), pdu.begin(), pdu.end());
        m.dongle.sendFrameWithBadCrc(0x00, report);
        m.dongle.sendRaw({0xFD, 0x00, 0x01, 0x77});
    };
    m.startHost();
    m.dongle.sendRaw(std::vector<uint8_t>(64, 0xA5));
    const uint16_t unicast = provisioned(m, light);
    ASSERT_NE(unicast, 0);
    ASSERT_TRUE(m.configure(unicast));
    auto dim = m.lighting(LightingUiEvent::LightnessSet, [&] { m.host->lightLightnessSet(unicast, 0, 0x3000); });
    ASSERT_TRUE(dim);
    EXPECT_EQ(dim->phase, LightingUiEvent::Done);
    m.onNodes([&] { EXPECT_EQ(m.node(light).element(0).lightness, 0x3000); });
}

TEST(E2eFaults, ProxyLinkLostMidRequestIsReportedAsAFailure)
{
    E2eMesh m;
    const size_t light = m.addNode({SimComposition::light(1), 7, true, 69});
    m.startHost(false);
    m.useGatt();
    const uint16_t unicast = provisioned(m, light);
    ASSERT_NE(unicast, 0);
    ASSERT_EQ(m.openProxy(unicast), true);
    m.host->cfgSelectNode(unicast);
    auto composition = m.cfg(CfgOp::CompositionGet, [&] { m.host->cfgCompositionGet(); });
    ASSERT_TRUE(composition);
    ASSERT_EQ(composition->phase, CfgPhase::Done);

    // The link goes after the first segment of the AppKey Add reached the node.
    m.bridge.setFaults(light, {.dropLinkAfterProxyPdus = 1});
    m.clockDriver.setSpeed(50);
    auto key = m.cfg(CfgOp::AppKeyAdd, [&] { m.host->cfgAppKeyAdd(0, 0); });
    ASSERT_TRUE(key) << "no final event";
    EXPECT_EQ(key->phase, CfgPhase::Fail);
    m.onNodes([&] { EXPECT_TRUE(m.node(light).appKeys().empty()); });
}

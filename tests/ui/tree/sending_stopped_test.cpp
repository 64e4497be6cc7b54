// The tree's notice that sending stopped because the sequence numbers are used
// up, against the real wrapper over the simulated mesh: it goes once the
// network's IV step lets the area send again, and comes back when they run out again.
#include <gtest/gtest.h>

#include <vector>

#include "mesh/ITransportDb.h"
#include "sim/SimComposition.h"
#include "ui/common/ComPortController.h"
#include "ui/tree/ProvPanel.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperMesh.h"

TEST(TreeSendingStopped, the_notice_goes_with_the_iv_step_and_comes_back_when_used_up_again)
{
    uitest::WrapperMesh m;
    const size_t lamp = m.addNode({.composition = sim::SimComposition::light(1), .uuidTag = 3});
    ComPortController com(&m.wrapper(), nullptr);
    ProvPanel panel(&m.wrapper(), &com, nullptr, nullptr);
    panel.resize(700, 300);
    QString shown;
    QObject::connect(&panel, &ProvPanel::operationStatusChanged,
                     [&](const QString& text, bool, bool) { shown = text; });
    std::vector<bool> stopped;  // the wrapper's event the tree listens to
    QObject::connect(&m.wrapper(), &MeshHostWrapper::sendingStateChanged,
                     [&](bool isStopped, const QString&) { stopped.push_back(isStopped); });
    ASSERT_TRUE(m.openDongle());
    const uint16_t unicast = m.commission(lamp);
    ASSERT_NE(unicast, 0);
    InMemoryDb& store = m.wrapper().meshHost()->runtimeDb();
    const uint32_t iv = store.ivIndex();
    const QString told = QStringLiteral("Sending stopped: sequence numbers used up; the network needs an IV Update");
    auto lampIs = [&](bool on) {
        m.wrapper().genericOnOffSetUnack(unicast, 0, on);
        return m.waitNodes([&] { return m.node(lamp).element(0).onOff == (on ? 1 : 0); });
    };

    store.setSeq(kMaxSeq);
    m.wrapper().genericOnOffSetUnack(unicast, 0, true);
    ASSERT_TRUE(uitest::pumpUntil([&] { return shown == told; }));

    // The lamp beacons the next IV index; nothing is sent meanwhile.
    std::vector<uint8_t> beacon;
    m.onNodes([&] {
        m.node(lamp).setIvIndex(iv + 1);
        beacon = m.node(lamp).secureNetworkBeacon();
    });
    m.dongle.reportBeacon(m.mesh.mac(lamp), beacon, -50);
    ASSERT_TRUE(uitest::pumpUntil([&] { return store.ivIndex() == iv + 1 && shown != told; })) << shown.toStdString();
    uitest::saveScreenshot(&panel, QStringLiteral("tree_sending_resumed"));
    EXPECT_TRUE(lampIs(true)) << "sending works again";

    store.setSeq(kMaxSeq);
    m.wrapper().genericOnOffSetUnack(unicast, 0, false);
    EXPECT_TRUE(uitest::pumpUntil([&] { return shown == told; })) << "used up again";
    EXPECT_EQ(stopped, (std::vector<bool>{true, false, true}));
}

// The tree's notice that sending stopped because the sequence numbers are used
// up, against the real wrapper over the simulated mesh: it goes once the
// network's IV step lets the area send again, and comes back when they run out again.
#include <gtest/gtest.h>

#include <vector>

#include "host/support/HostHarness.h"
#include "mesh/ITransportDb.h"
#include "sim/SimNetwork.h"
#include "ui/common/ComPortController.h"
#include "ui/tree/ProvPanel.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperMesh.h"

TEST(TreeSendingStopped, the_notice_goes_with_the_iv_step_and_comes_back_when_used_up_again)
{
    uitest::WrapperMesh m;
    ComPortController com(&m.wrapper(), nullptr);
    ProvPanel panel(&m.wrapper(), &com, nullptr, nullptr);
    panel.resize(700, 400);
    QString shown;
    QObject::connect(&panel, &ProvPanel::operationStatusChanged,
                     [&](const QString& text, bool, bool) { shown = text; });
    std::vector<bool> stopped;  // the wrapper's event the tree listens to
    QObject::connect(&m.wrapper(), &MeshHostWrapper::sendingStateChanged,
                     [&](bool isStopped, const QString&) { stopped.push_back(isStopped); });
    ASSERT_TRUE(m.openDongle());
    InMemoryDb& store = m.wrapper().meshHost()->runtimeDb();
    const uint32_t iv = store.ivIndex();
    const QString told = QStringLiteral("Sending stopped: sequence numbers used up; the network needs an IV Update");

    store.setSeq(kMaxSeq);
    m.wrapper().genericOnOffSetUnack(0xC000, 0, true);
    ASSERT_TRUE(uitest::pumpUntil([&] { return shown == told; }));

    // A lamp beacons the next IV index; nothing is sent meanwhile.
    const Key128& key = hosttest::sampleNetKey();
    const auto netKey = sim::SimNetKey::make(0, sim::Bytes(key.begin(), key.end()));
    m.dongle.reportBeacon(sim::Mac{1, 2, 3, 4, 5, 6}, sim::secureNetworkBeacon(netKey, iv + 1, false, false), -50);
    ASSERT_TRUE(uitest::pumpUntil([&] { return store.ivIndex() == iv + 1 && shown != told; })) << shown.toStdString();
    uitest::saveScreenshot(&panel, QStringLiteral("tree_sending_resumed"));

    store.setSeq(kMaxSeq);
    m.wrapper().genericOnOffSetUnack(0xC000, 0, true);
    EXPECT_TRUE(uitest::pumpUntil([&] { return shown == told; })) << "used up again";
    EXPECT_EQ(stopped, (std::vector<bool>{true, false, true}));
}

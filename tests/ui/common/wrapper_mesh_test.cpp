// The harness of the user interface's end-to-end tests: the real wrapper finds
// and provisions a simulated light over the simulated dongle.
#include <gtest/gtest.h>

#include "sim/SimComposition.h"
#include "uisupport/WrapperMesh.h"

TEST(WrapperMesh, the_real_wrapper_provisions_a_simulated_light_over_the_dongle)
{
    uitest::WrapperMesh m;
    m.addNode({.composition = sim::SimComposition::ctlLight(2), .uuidTag = 7});
    ASSERT_TRUE(m.openDongle());
    QList<QString> results;
    QObject::connect(&m.wrapper(), &MeshHostWrapper::provDoneChanged,
                     [&](const QString& text, int, int) { results << text; });
    m.wrapper().scanStart();
    ASSERT_TRUE(uitest::pumpUntil([&] { return !m.wrapper().uiStore()->unprovRows().isEmpty(); }));
    const UiUnprovDevice row = m.wrapper().uiStore()->unprovRows().front();
    m.wrapper().provisionSelectedDevice(row.uuid, row.mac, row.name, row.rssi, row.rxTime, row.index, 0);
    ASSERT_TRUE(uitest::pumpUntil([&] { return !results.isEmpty() && results.back() == "ProvDone OK"; }));
    ASSERT_TRUE(uitest::pumpUntil([&] { return !m.wrapper().nodesSnapshot().isEmpty(); }));
    EXPECT_EQ(m.wrapper().nodesSnapshot().back().numElements, 2);
    EXPECT_EQ(m.addressOf(0), m.wrapper().nodesSnapshot().back().unicast);
}

TEST(WrapperMesh, commissions_two_nodes_through_the_wrappers_slots)
{
    uitest::WrapperMesh m;
    m.addNode({.composition = sim::SimComposition::ctlLight(2), .uuidTag = 1});
    m.addNode({.composition = sim::SimComposition::switchNode(), .uuidTag = 2});
    ASSERT_TRUE(m.openDongle());
    const uint16_t light = m.commission(0);
    const uint16_t button = m.commission(1);
    ASSERT_NE(light, 0);
    ASSERT_NE(button, 0);
    EXPECT_NE(light, button);
    EXPECT_EQ(m.addressOf(1), button);
    EXPECT_EQ(m.wrapper().nodesSnapshot().size(), 2);
}

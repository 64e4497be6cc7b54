// The dongle simulator's try-out against the whole host: a commissioned switch pressed from the
// simulator's terminal switches the light of its group, and a network saved by the host answers
// again after the simulator restarts from its state file.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "sim/SimConsole.h"
#include "sim/SimStateFile.h"
#include "support/E2eMesh.h"

using namespace e2e;
using sim::SimComposition;
namespace model = sim::model;

TEST(E2eTryOut, a_switch_pressed_on_the_terminal_switches_its_group_and_the_nodes_answer_after_a_restart)
{
    constexpr uint16_t kGroup = 0xC010;
    E2eMesh m;
    const size_t light = m.addNode({SimComposition::ctlLight(1), 1});
    const size_t wallSwitch = m.addNode({SimComposition::switchNode(2), 2});
    m.startHost();

    // Configuration requests go to the node configured last: each node is set up in turn.
    std::optional<UiEvent> switchDone = m.provision(wallSwitch);
    ASSERT_TRUE(switchDone && (switchDone->flags & ProvFlagOk));
    const uint16_t switchAddress = switchDone->unicastAddress;
    ASSERT_TRUE(m.configure(switchAddress));
    auto pub = m.cfg(CfgOp::PubSet, [&] {
        m.host->cfgModelPublicationSet(switchAddress, kGroup, 0, 5, 0, 0, model::GenericOnOffClient);
    });
    ASSERT_TRUE(pub && pub->phase == CfgPhase::Done);

    std::optional<UiEvent> lightDone = m.provision(light);
    ASSERT_TRUE(lightDone && (lightDone->flags & ProvFlagOk));
    const uint16_t lightAddress = lightDone->unicastAddress;
    ASSERT_TRUE(m.configure(lightAddress));
    auto sub = m.cfg(CfgOp::SubAdd, [&] { m.host->cfgModelSubAdd(lightAddress, model::GenericOnOffServer, kGroup); });
    ASSERT_TRUE(sub && sub->phase == CfgPhase::Done);
    m.onNodes([&] {
        ASSERT_EQ(m.node(light).element(0).findModel(model::GenericOnOffServer)->subscriptions,
                  std::vector<uint16_t>{kGroup});
    });

    sim::SimConsole console(m.mesh, wallSwitch, std::nullopt);
    EXPECT_EQ(console.run("on"), "switch button 1: on, published to 0xC010\n");
    EXPECT_TRUE(m.waitNodes([&] { return m.node(light).element(0).onOff == 1; }));

    // The simulator stops with its state saved and starts again with fresh nodes that read it.
    QTemporaryDir dir;
    const std::string path = dir.filePath("sim-nodes.json").toStdString();
    std::string error;
    ASSERT_TRUE(sim::writeStateFile(path, sim::stateFileText(m.mesh), &error)) << error;
    m.onNodes([&] {
        m.node(light).unprovision();
        m.node(wallSwitch).unprovision();
    });
    ASSERT_TRUE(sim::loadStateFile(path, m.mesh, &error)) << error;

    auto get = m.generic(GenericUiEvent::OnOffGet, [&] { m.host->genericOnOffGet(lightAddress, 0); });
    ASSERT_TRUE(get);
    EXPECT_EQ(get->phase, GenericUiEvent::Done);
    EXPECT_TRUE(get->hasOnOff && get->presentOnOff);
    EXPECT_EQ(console.run("off 1"), "switch button 1: off, published to 0xC010\n");
    EXPECT_TRUE(m.waitNodes([&] { return m.node(light).element(0).onOff == 0; }));
}

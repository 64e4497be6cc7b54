// What the dongle simulator's try-out adds to the simulated nodes: a node's state saved and
// restored across a restart, the state file, and the commands typed on its terminal.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "sim/SimConsole.h"
#include "sim/SimStateFile.h"
#include "support/NodeBench.h"

using namespace sim;
using bench::NodeBench;

namespace {

constexpr uint16_t kGroup = 0xC001;

// A configured light: AppKey bound, OnOff subscribed to a group and publishing, switched on.
void configureLight(NodeBench& b)
{
    b.giveAppKey();
    ASSERT_EQ(toHex(b.answer(fromHex("801B 0112 01C0 0010"))), toHex(fromHex("801F 00 0112 01C0 0010")));
    ASSERT_EQ(toHex(b.answer(fromHex("03 0112 02C0 0000 05 29 11 0010"))),
              toHex(fromHex("8019 00 0112 02C0 0000 05 29 11 0010")));
    ASSERT_EQ(toHex(b.answer(fromHex("8202 01 05"), false)), "820401");
}

std::string withoutMember(std::string json, const std::string& key)
{
    const size_t at = json.find("\"" + key + "\"");
    const size_t end = json.find('\n', at);
    return json.erase(at, end - at + 1);
}

} // namespace

TEST(SimNodeState, a_restored_node_keeps_its_keys_configuration_and_states_and_never_reuses_a_seq)
{
    NodeBench b(SimComposition::light(2));
    configureLight(b);
    const std::string saved = b.node->saveState();
    const uint32_t seqAtSave = b.node->seq();

    b.node->unprovision();
    ASSERT_FALSE(b.node->provisioned());
    std::string error;
    ASSERT_TRUE(b.node->restoreState(saved, &error)) << error;

    EXPECT_TRUE(b.node->provisioned());
    EXPECT_EQ(b.node->primaryAddress(), bench::kNode);
    EXPECT_GT(b.node->seq(), seqAtSave);
    const SimModel* onOff = b.node->element(0).findModel(model::GenericOnOffServer);
    EXPECT_EQ(onOff->subscriptions, std::vector<uint16_t>{kGroup});
    EXPECT_EQ(onOff->publication.address, 0xC002);
    EXPECT_EQ(onOff->appKeys, std::vector<uint16_t>{0});
    EXPECT_EQ(b.node->element(0).onOff, 1);
    // It answers with its device key and its AppKey as before the restart.
    EXPECT_EQ(toHex(b.answer(fromHex("8018 0112 0010"))), toHex(fromHex("8019 00 0112 02C0 0000 05 29 11 0010")));
    EXPECT_EQ(toHex(b.answer(fromHex("8201"), false)), "820401");
}

TEST(SimNodeState, a_state_that_does_not_fit_is_refused_and_the_node_stays_as_it_was)
{
    NodeBench b(SimComposition::light(2));
    configureLight(b);
    const std::string good = b.node->saveState();
    NodeBench other(SimComposition::light(1));
    std::string foreignUuid = good;
    foreignUuid.replace(foreignUuid.find(toHex(Bytes(16, 0xA1))), 32, std::string(32, 'b'));

    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"not JSON", "{\"uuid\": "},
        {"a list", "[1, 2]"},
        {"another device", foreignUuid},
        {"no SEQ", withoutMember(good, "seq")},
        {"a key that is no hex", std::string(good).replace(good.find("\"key\": \"") + 8, 2, "zz")},
        {"another composition", other.node->saveState()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(b.node->restoreState(c.text, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(b.node->saveState(), good);
    }
}

TEST(SimStateFile, is_written_whole_for_its_owner_and_a_damaged_file_is_kept_and_changes_no_node)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("nodes.json").toStdString();
    NodeBench b(SimComposition::light(1));
    configureLight(b);

    std::string error;
    ASSERT_TRUE(writeStateFile(path, stateFileText(b.mesh), &error)) << error;
    EXPECT_EQ(QFile::permissions(QString::fromStdString(path)),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

    NodeBench restarted(SimComposition::light(1));
    restarted.node->unprovision();
    ASSERT_TRUE(loadStateFile(path, restarted.mesh, &error)) << error;
    EXPECT_EQ(restarted.node->element(0).findModel(model::GenericOnOffServer)->subscriptions,
              std::vector<uint16_t>{kGroup});
    EXPECT_TRUE(loadStateFile(dir.filePath("absent.json").toStdString(), restarted.mesh, &error));

    QFile damaged(QString::fromStdString(path));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("{\"nodes\": [{\"uuid\": \"" + QByteArray::fromStdString(toHex(Bytes(16, 0xA1))) + "\"}]}");
    damaged.close();
    NodeBench fresh(SimComposition::light(1));
    fresh.node->unprovision();
    EXPECT_FALSE(loadStateFile(path, fresh.mesh, &error));
    EXPECT_NE(error.find("nodes.json"), std::string::npos);
    EXPECT_FALSE(fresh.node->provisioned());
    ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
    EXPECT_TRUE(damaged.readAll().startsWith("{\"nodes\": [{\"uuid\""));
}

TEST(SimConsole, a_pressed_button_switches_the_light_subscribed_to_its_group)
{
    NodeBench b(SimComposition::light(1));
    b.giveAppKey();
    b.node->element(0).findModel(model::GenericOnOffServer)->subscriptions = {kGroup};
    SimConsole console(b.mesh, size_t(1), std::nullopt);

    // The bench's client is a one-button switch that publishes nowhere yet.
    EXPECT_EQ(console.run("on"),
              "switch button 1: on, not sent: no publication is set yet (link it to a group on the floor map)\n");
    b.client->element(0).findModel(model::GenericOnOffClient)->publication.address = kGroup;
    b.client->element(0).findModel(model::GenericOnOffClient)->publication.ttl = 5;
    EXPECT_EQ(console.run("  on 1 "), "switch button 1: on, published to 0xC001\n");
    b.loop.advance(1000);
    EXPECT_EQ(b.node->element(0).onOff, 1);
    EXPECT_EQ(console.run("off"), "switch button 1: off, published to 0xC001\n");
    b.loop.advance(1000);
    EXPECT_EQ(b.node->element(0).onOff, 0);

    const struct {
        const char* line;
        const char* answer;
    } refusals[] = {
        {"on 2", "the switch has buttons 1 to 1\n"},
        {"off x", "the switch has buttons 1 to 1\n"},
        {"motion", "there is no sensor\n"},
        {"dance", "unknown command \"dance\"; type help for the list\n"},
        {"", ""},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(console.run(r.line), r.answer) << r.line;
    EXPECT_EQ(console.run("status"), "node 1: provisioned at 0x1201, element 1 off\nnode 2: provisioned at 0x0003\n");
}

TEST(SimConsole, motion_sets_the_presence_the_sensor_publishes)
{
    NodeBench b(SimComposition::sensor());
    b.giveAppKey();
    SimModel* server = b.node->element(0).findModel(model::SensorServer);
    server->publication.address = kGroup;
    server->publication.ttl = 5;
    SimConsole console(b.mesh, std::nullopt, size_t(0));
    EXPECT_EQ(console.run("motion"), "sensor: presence detected, published to 0xC001\n");
    EXPECT_EQ(b.node->element(0).findSensor(0x004D)->value, Bytes{0x01});
    EXPECT_EQ(console.run("still"), "sensor: no presence, published to 0xC001\n");
    EXPECT_EQ(b.node->element(0).findSensor(0x004D)->value, Bytes{0x00});
    EXPECT_EQ(console.run("on"), "there is no switch\n");
}

// The simulated node's Configuration Server, message by message.
#include <gtest/gtest.h>

#include "support/NodeBench.h"

using namespace sim;
using bench::NodeBench;

namespace {

struct Step {
    const char* what;
    const char* request;  // opcode and parameters, hex
    const char* answer;   // expected answer, hex; "" for none
};

void runSteps(NodeBench& b, const std::vector<Step>& steps)
{
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(toHex(b.answer(fromHex(s.request))), toHex(fromHex(s.answer)));
    }
}

const std::string kKey = "63964771734fbd76e3b40519d1d94a48";

} // namespace

TEST(SimNodeConfig, KeysBindingsSubscriptionsPublication)
{
    NodeBench b(SimComposition::light(2));
    runSteps(b, {
        {"AppKey Add", ("00 560400" + kKey).c_str(), "8003 00 560400"},
        {"same key again", ("00 560400" + kKey).c_str(), "8003 00 560400"},
        {"other key, same index", "00 560400 00112233445566778899aabbccddeeff", "8003 06 560400"},
        {"unknown NetKey", ("00 000010" + kKey).c_str(), "8003 04 000010"},
        {"second AppKey", ("00 561400" + kKey).c_str(), "8003 00 561400"},
        {"AppKey Get", "8001 5604", "8002 00 5604 001000"},
        {"AppKey Get, unknown NetKey", "8001 0100", "8002 04 0100"},
        {"bind OnOff", "803D 0112 0000 0010", "803E 00 0112 0000 0010"},
        {"bind vendor", "803D 0112 0000 66010100", "803E 00 0112 0000 66010100"},
        {"bind a model the element lacks", "803D 0112 0000 0313", "803E 02 0112 0000 0313"},
        {"bind on a foreign element", "803D 0013 0000 0010", "803E 01 0013 0000 0010"},
        {"bind an AppKey the node lacks", "803D 0112 0500 0010", "803E 03 0112 0500 0010"},
        {"bind the Configuration Server", "803D 0112 0000 0000", "803E 0D 0112 0000 0000"},
        {"bind on the second element", "803D 0212 0100 0013", "803E 00 0212 0100 0013"},
        {"SIG Model App Get", "804B 0112 0010", "804C 00 0112 0010 0000"},
        {"subscribe", "801B 0112 00C0 0010", "801F 00 0112 00C0 0010"},
        {"subscribe a unicast address", "801B 0112 0500 0010", "801F 01 0112 0500 0010"},
        {"subscribe all-nodes", "801B 0112 FFFF 0010", "801F 01 0112 FFFF 0010"},
        {"second group", "801B 0112 01C0 0010", "801F 00 0112 01C0 0010"},
        {"SIG Model Subscription Get", "8029 0112 0010", "802A 00 0112 0010 00C0 01C0"},
        {"unsubscribe", "801C 0112 00C0 0010", "801F 00 0112 00C0 0010"},
        {"publication set", "03 0112 02C0 0000 05 29 11 0010", "8019 00 0112 02C0 0000 05 29 11 0010"},
        {"publication get", "8018 0112 0010", "8019 00 0112 02C0 0000 05 29 11 0010"},
        {"publication with an AppKey the node lacks", "03 0112 02C0 0900 05 00 00 0010",
         "8019 03 0112 02C0 0900 05 00 00 0010"},
        {"publication off", "03 0112 0000 0000 00 00 00 0010", "8019 00 0112 0000 0000 00 00 00 0010"},
        {"unbind", "803F 0112 0000 0010", "803E 00 0112 0000 0010"},
        {"AppKey Delete unbinds everywhere", "8000 561400", "8003 00 561400"},
        {"subscribe a Label UUID", "8020 0112 0073e7e4d8b9440faf8415df4c56c0e1 0013", "801F 00 0112 29B5 0013"},
        {"publish to a Label UUID", "801A 0112 0073e7e4d8b9440faf8415df4c56c0e1 0000 05 00 00 0013",
         "8019 00 0112 29B5 0000 05 00 00 0013"},
    });
    const SimModel* onOff = b.node->element(0).findModel(model::GenericOnOffServer);
    EXPECT_TRUE(onOff->appKeys.empty());
    EXPECT_EQ(onOff->subscriptions, std::vector<uint16_t>{0xC001});
    EXPECT_EQ(onOff->publication.address, 0);
    EXPECT_TRUE(b.node->element(1).findModel(model::LightLightnessServer)->appKeys.empty());
    EXPECT_EQ(b.node->element(0).findModel(model::VendorServer)->appKeys, std::vector<uint16_t>{0});
    EXPECT_EQ(b.node->appKeys().size(), 1u);
    const SimModel* lightness = b.node->element(0).findModel(model::LightLightnessServer);
    EXPECT_EQ(lightness->subscriptions, std::vector<uint16_t>{0xB529});
    EXPECT_EQ(lightness->virtualLabels.at(0xB529), fromHex("0073e7e4d8b9440faf8415df4c56c0e1"));
}

TEST(SimNodeConfig, NodeStates)
{
    NodeBench b;
    runSteps(b, {
        {"Composition Data Get", "8008 00", ("02" + toHex(b.node->options().composition.page0())).c_str()},
        {"Default TTL Get", "800C", "800E 05"},
        {"Default TTL Set", "800D 07", "800E 07"},
        {"Default TTL Set 1 is prohibited", "800D 01", ""},
        {"Default TTL Set 0x80 is prohibited", "800D 80", ""},
        {"GATT Proxy Get", "8012", "8014 01"},
        {"GATT Proxy Set", "8013 00", "8014 00"},
        {"GATT Proxy Set 2 is prohibited", "8013 02", ""},
        {"GATT Proxy Get again", "8012", "8014 00"},
        {"Relay Set", "8027 01 12", "8028 01 12"},
        {"Friend Get", "800F", "8011 02"},
        {"NetKey Get", "8042", "8043 5604"},
        {"Composition Data Get of wrong length", "8008", ""},
    });
    EXPECT_EQ(b.node->defaultTtl(), 7);
    EXPECT_EQ(b.node->gattProxyState(), 0);
}

TEST(SimNodeConfig, GattProxyNotSupportedStaysSo)
{
    NodeBench b(SimComposition::sensor(), [](SimNodeOptions& o) { o.gattProxy = 2; });
    EXPECT_EQ(b.answer(fromHex("8013 01")), fromHex("8014 02"));
}

TEST(SimNodeConfig, ConfigurationNeedsTheDeviceKeyAndThePrimaryElement)
{
    NodeBench b(SimComposition::light(2));
    b.giveAppKey();
    EXPECT_TRUE(b.answer(fromHex("800C"), false).empty());               // with the AppKey
    EXPECT_TRUE(b.answer(fromHex("800C"), true, bench::kNode + 1).empty());  // to the second element
    EXPECT_EQ(b.answer(fromHex("800C")), fromHex("800E 05"));
}

TEST(SimNodeConfig, NodeResetAnswersThenForgetsTheNetwork)
{
    NodeBench b;
    int resets = 0;
    b.mesh.onNodeReset = [&](size_t) { ++resets; };
    EXPECT_EQ(b.answer(fromHex("8049")), fromHex("804A"));
    EXPECT_EQ(resets, 1);
    EXPECT_FALSE(b.node->provisioned());
    EXPECT_TRUE(b.node->deviceKey().empty());
    EXPECT_EQ(b.node->unprovisionedBeacon(), cat({{0x00}, Bytes(16, 0xA1), {0x00, 0x00}}));
    EXPECT_TRUE(b.answer(fromHex("800C")).empty());
}

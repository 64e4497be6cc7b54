// The simulated node's model servers, publication, the switch and the answer faults.
#include <gtest/gtest.h>

#include "support/NodeBench.h"

using namespace sim;
using bench::NodeBench;

namespace {

// Drives a simulated node with raw access messages and checks what comes back on the wire, then
// looks at the element state behind it. Tests build their own NodeBench and call giveAppKey first,
// because the model messages are secured with that key. Tables of steps run in order against one
// node, so a row can depend on the state, the range or the transaction number left by the rows
// before it. Later tests leave the tables and use the client's received list and the simulated
// clock, to see publications, retransmissions and delayed or spoiled answers.
struct Step {
    const char* what;
    uint16_t dst;         // 0: the primary element
    const char* request;  // opcode and parameters, hex, secured with the AppKey
    const char* answer;   // expected answer; "" for none
};

// The steps share one node and are not independent: moving or removing a row can change the
// answers expected further down. A mismatch is recorded and the run goes on, so one early failure
// may cause several later ones.
void runSteps(NodeBench& b, const std::vector<Step>& steps)
{
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Passing the expected text through fromHex and toHex drops the spaces that group the
        // octets, and an empty string then matches an empty answer. Comparing text instead of
        // Bytes makes a failure print as hex.
        EXPECT_EQ(toHex(b.answer(fromHex(s.request), false, s.dst ? s.dst : bench::kNode)), toHex(fromHex(s.answer)));
    }
}

// Element addresses run on from the primary address, so element(1) is reached at kNode + 1 and
// element(2) at kNode + 2.
constexpr uint16_t kSecond = bench::kNode + 1;
constexpr uint16_t kThird = bench::kNode + 2;

} // namespace

TEST(SimNodeModels, EachServerModelKeepsItsOwnTransactions)
{
    NodeBench b;
    b.giveAppKey();
    // The first step leaves the light on. If the two models shared one record of TIDs, the
    // Lightness Set would pass for a repeat of TID 5 and the light would not go to 0.
    runSteps(b, {
        {"OnOff Set on, TID 5", 0, "8202 01 05", "8204 01"},
        {"Lightness Set 0 with the same TID is a new transaction of its own model", 0, "824C 0000 05", "824E 0000"},
    });
}

TEST(SimNodeModels, GenericOnOffPowerUpAndLightness)
{
    NodeBench b;
    b.giveAppKey();
    SimElement& e = b.node->element(0);
    // Multi-octet parameters are little-endian: 3412 is 0x1234. The linear value is the square of
    // the actual one over 65535, rounded up: 4660 * 4660 / 65535 = 331.4, so 332 = 0x014C, sent as
    // 4C01. The range 0x1000 to 0xF000 cuts 0xFFFF to 0xF000, but 0 is let through below the
    // minimum because it means off. New Sets need a new TID, or they would be answered as repeats
    // without effect.
    runSteps(b, {
        {"OnOff Get", 0, "8201", "8204 00"},
        {"OnOff Set on", 0, "8202 01 07", "8204 01"},
        {"same TID again: no new transaction", 0, "8202 00 07", "8204 01"},
        {"OnOff Set off with transition", 0, "8202 00 08 00 00", "8204 00"},
        {"OnOff Set 2 is prohibited", 0, "8202 02 09", ""},
        {"OnOff Set Unacknowledged", 0, "8203 01 0A", ""},
        {"Lightness Get follows OnOff", 0, "824B", "824E FFFF"},
        {"Lightness Set", 0, "824C 3412 0B", "824E 3412"},
        {"Lightness Last", 0, "8253", "8254 3412"},
        {"Lightness Linear Get", 0, "824F", "8252 4C01"},
        {"Lightness Range Set", 0, "825B 0010 00F0", "8258 00 0010 00F0"},
        {"Lightness Set clamps to the range", 0, "824C FFFF 0C", "824E 00F0"},
        {"Lightness Range Set min above max is ignored", 0, "825B 00F0 0010", ""},
        {"Lightness Set 0 turns the light off", 0, "824C 0000 0D", "824E 0000"},
        {"OnOff Get", 0, "8201", "8204 00"},
        {"OnOff Set on restores the last lightness", 0, "8202 01 0E", "8204 01"},
        {"Lightness Get", 0, "824B", "824E 00F0"},
        {"OnPowerUp Set", 0, "8213 02", "8212 02"},
        {"OnPowerUp Set 3 is prohibited", 0, "8213 03", ""},
        {"OnPowerUp Get", 0, "8211", "8212 02"},
    });
    // Read from the element itself, these show that the prohibited OnPowerUp value 3 left the
    // earlier 2 in place and that switching on brought back 0xF000, the last lightness other than
    // 0.
    EXPECT_EQ(e.onPowerUp, 2);
    EXPECT_EQ(e.lightness, 0xF000);
    EXPECT_EQ(e.onOff, 1);
}

TEST(SimNodeModels, UnboundModelsAndForeignElementsStaySilent)
{
    NodeBench b(SimComposition::light(2));
    b.giveAppKey();
    // Done after giveAppKey, so that it removes a binding that already exists. The model stays on
    // the element and only its key list becomes empty.
    b.node->element(1).findModel(model::GenericOnOffServer)->appKeys.clear();
    EXPECT_TRUE(b.answer(fromHex("8201"), false, kSecond).empty());
    EXPECT_TRUE(b.answer(fromHex("8201"), false, kThird).empty());
    // The primary element still answers under the same key, so the two silences above come from
    // the missing binding and the address, not from a key the node lacks.
    EXPECT_EQ(b.answer(fromHex("8201"), false, bench::kNode), fromHex("8204 00"));
}

TEST(SimNodeModels, CtlTemperatureLivesOnTheSecondElement)
{
    NodeBench b(SimComposition::ctlLight(2));
    b.giveAppKey();
    // A CTL Set without transition has 7 octets: lightness, temperature and delta UV of 2 each,
    // and the TID. Temperatures are plain kelvin: 6419 is 0x1964 = 6500, and C012 is 4800. 1003 is
    // 784 and is refused, being under 800, while 204E is 20000 and is accepted but cut to the
    // range maximum 881B = 7048. F0FF is the signed delta UV -16. A set on the second element
    // shows up in the CTL Get of the first.
    runSteps(b, {
        {"CTL Set", 0, "825E 0080 641900 01 00 01", ""},  // wrong length: 8 octets
        {"CTL Set", 0, "825E 0080 6419 1000 01", "8260 0080 6419 1000"},
        {"CTL Temperature Get on the second element", kSecond, "8261", "8266 6419 1000"},
        {"CTL Temperature Set", kSecond, "8264 C012 F0FF 02", "8266 C012 F0FF"},
        {"CTL Get", 0, "825D", "8260 0080 C012 F0FF"},
        {"CTL Temperature below 800 K is prohibited", kSecond, "8264 1003 0000 03", ""},
        {"CTL Temperature Range Set", 0, "826B 2003 881B", "8263 00 2003 881B"},
        {"CTL Set clamps the temperature", 0, "825E 0080 204E 0000 04", "8260 0080 881B 0000"},
        {"CTL Temperature Range Get", 0, "8262", "8263 00 2003 881B"},
        {"CTL Temperature messages are not for the primary element", 0, "8261", ""},
    });
    EXPECT_EQ(b.node->element(1).temperature, 7048);
    EXPECT_EQ(b.node->element(0).lightness, 0x8000);
}

TEST(SimNodeModels, CtlStatusInTheStandardForm)
{
    // With the option off, the status has four parameter octets, lightness and temperature,
    // instead of six with delta UV. The fresh light reports lightness 0 and A00F = 0x0FA0 = 4000
    // K.
    NodeBench b(SimComposition::ctlLight(2), [](SimNodeOptions& o) { o.ctlStatusWithDeltaUv = false; });
    b.giveAppKey();
    EXPECT_EQ(b.answer(fromHex("825D"), false), fromHex("8260 0000 A00F"));
}

TEST(SimNodeModels, HslWithHueAndSaturationElements)
{
    NodeBench b(SimComposition::hslLight());
    b.giveAppKey();
    // The HSL messages carry lightness, hue and saturation in that order. Hue 0x2000 set through
    // the primary element is read back on the second, and saturation 0x7FFF set on the third
    // appears in the primary's HSL Get. No transition is running, so the target equals the present
    // state.
    runSteps(b, {
        {"HSL Set", 0, "8276 0040 0020 0010 01", "8278 0040 0020 0010"},
        {"Hue Get", kSecond, "826E", "8271 0020"},
        {"Saturation Set", kThird, "8273 FF7F 02", "8275 FF7F"},
        {"HSL Get", 0, "826D", "8278 0040 0020 FF7F"},
        {"HSL Target Get", 0, "8279", "827A 0040 0020 FF7F"},
        {"HSL Range Get", 0, "827D", "827E 00 0000 FFFF 0000 FFFF"},
    });
}

TEST(SimNodeModels, LightLcModeAndProperties)
{
    NodeBench b(SimComposition::lcLight());
    b.giveAppKey();
    // Property IDs and values are little-endian: 3C00 is property 0x003C and 881300 is 5000. Time
    // properties take exactly three octets and Lightness On two, so the length check depends on
    // the property.
    runSteps(b, {
        {"LC Mode Set", kSecond, "8292 01", "8294 01"},
        {"LC OM Get", kSecond, "8295", "8298 01"},
        {"LC Light OnOff Set", kSecond, "829A 01 05", "829C 01"},
        {"Time Run On Get", kSecond, "829D 3C00", "64 3C00 000000"},
        {"Time Run On Set", kSecond, "62 3C00 881300", "64 3C00 881300"},
        {"Time Run On Get", kSecond, "829D 3C00", "64 3C00 881300"},
        {"Time Fade Set with two value octets is ignored", kSecond, "62 3600 8813", ""},
        {"an unknown property is ignored", kSecond, "829D 0001", ""},
        {"Lightness On Set (two octets)", kSecond, "62 2E00 FFFF", "64 2E00 FFFF"},
        {"LC messages are not for the primary element", 0, "8291", ""},
    });
    // The map keeps the value as the raw octets received, not as a decoded number.
    EXPECT_EQ(b.node->element(1).lcProperties.at(0x003C), fromHex("881300"));
}

TEST(SimNodeModels, SensorDescriptorsValuesAndSettings)
{
    NodeBench b(SimComposition::sensor());
    b.giveAppKey();
    // The two octets before a value pack its length and property ID. A009 is 0x09A0: shifted right
    // by 5 it gives property 0x4D, and bits 1 to 4 hold 0, the length minus one, so one octet
    // follows. C409 is 0x09C4: property 0x4E and 2, so three octets follow. An unknown property
    // uses the longer form, whose FF says that there is no value.
    runSteps(b, {
        {"all descriptors", 0, "8230", "51 4D00 000000 000000 4E00 000000 000000"},
        {"one descriptor", 0, "8230 4E00", "51 4E00 000000 000000"},
        {"an unknown descriptor", 0, "8230 0100", "51 0100"},
        {"all values", 0, "8231", "52 A009 00 C409 102700"},
        {"presence", 0, "8231 4D00", "52 A009 00"},
        {"an unknown property", 0, "8231 0001", "52 FF 0001"},
        {"settings of presence", 0, "8235 4D00", "58 4D00 7400"},
        {"Sensor Gain Set", 0, "59 4D00 7400 87A40000", "5B 4D00 7400 03 87A40000"},
        {"Sensor Gain Get", 0, "8236 4D00 7400", "5B 4D00 7400 03 87A40000"},
        {"a setting the sensor lacks", 0, "8236 4D00 7500", "5B 4D00 7500"},
        {"Sensor Setting Set Unacknowledged", 0, "5A 4D00 7400 01000000", ""},
        {"Sensor Gain Get", 0, "8236 4D00 7400", "5B 4D00 7400 03 01000000"},
    });
    // Access 0x01 makes the setting read-only. A Set is then answered with the access octet but no
    // value, and the value from the last unacknowledged Set must survive.
    b.node->element(0).findSensor(0x004D)->settings[0x0074].access = 0x01;
    EXPECT_EQ(b.answer(fromHex("59 4D00 7400 02000000"), false), fromHex("5B 4D00 7400 01"));
    EXPECT_EQ(b.node->element(0).findSensor(0x004D)->settings[0x0074].raw, fromHex("01000000"));
}

TEST(SimNodeModels, VendorStatisticsAndFirmwareUpdateMode)
{
    NodeBench b;
    b.giveAppKey();
    SimElement& e = b.node->element(0);
    // Filled in directly, as the table only reads and clears statistics. Addresses are stored here
    // in the reverse of their order on the wire, so 01..06 is asked for as 060504030201.
    e.statistics[SimMac{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}] = SimDeviceStatistics{-60, -70, -50, 0x012345};
    e.statistics[SimMac{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}] = SimDeviceStatistics{-40, -41, -39, 7};
    // The first octet of a vendor opcode is 0xC0 plus a 6-bit code, and the company ID follows,
    // low octet first. Signed values travel as two's complement: -60 is C4, -70 is BA. The counter
    // takes three octets, 0x012345 as 452301. Clearing the first device a second time gives result
    // 01, while the second device stays until the clear-all step.
    runSteps(b, {
        {"statistics (F = 0)", 0, "FF6601 10 060504030201", "DF6601 10 C4 BA CE 452301 02"},
        {"statistics (F = 1)", 0, "EF6601 10 0F0E0D0C0B0A", "DF6601 10 D8 D7 D9 070000 02"},
        {"statistics of an unknown device", 0, "FF6601 10 AAAAAAAAAAAA", "DF6601 30"},
        {"clear one", 0, "EF6601 11 00 060504030201", "DF6601 11 00"},
        {"clear it again", 0, "EF6601 11 00 060504030201", "DF6601 11 01"},
        {"clear all", 0, "FF6601 11 01", "DF6601 11 00"},
        {"another company", 0, "FF3412 10 060504030201", ""},
        {"firmware-update mode", 0, "CF6601 FF 40 07 01", ""},
    });
    EXPECT_TRUE(e.statistics.empty());
    EXPECT_TRUE(e.firmwareUpdateMode);
    EXPECT_EQ(e.eraseBlocks, 0x40);
    EXPECT_EQ(e.startBlock, 0x07);
}

TEST(SimNodeModels, VendorAnswerInTheOneOctetForm)
{
    NodeBench b(SimComposition::light(1), [](SimNodeOptions& o) { o.vendorAnswerWithVendorOpcode = false; });
    b.giveAppKey();
    // The answer opens with 1F, the same code as in DF without the two top bits, so a receiver
    // reads a one-octet opcode and finds the company ID at the start of the parameters.
    EXPECT_EQ(b.answer(fromHex("FF6601 11 01"), false), fromHex("1F 6601 11 00"));
}

TEST(SimNodeModels, FirmwareUpdateModeCanSilenceTheNode)
{
    NodeBench b(SimComposition::light(1), [](SimNodeOptions& o) { o.firmwareUpdateModeSilences = true; });
    b.giveAppKey();
    // The mode message has no answer of its own, so the result is dropped; its effect shows in the
    // next request, which would otherwise be answered.
    b.ask(fromHex("CF6601 FF 40 07 01"), false);
    EXPECT_TRUE(b.answer(fromHex("8201"), false).empty());
}

TEST(SimNodeModels, StateChangesArePublished)
{
    NodeBench b;
    b.giveAppKey();
    b.client->element(0).findModel(model::GenericOnOffClient)->subscriptions.push_back(0xC005);
    b.node->element(0).findModel(model::GenericOnOffServer)->publication = SimPublication{0xC005, {}, 0, 0, 5, 0, 0};
    b.ask(fromHex("8203 01 01"), false);  // unacknowledged: only the publication answers
    ASSERT_EQ(b.client->received().size(), 1u);
    // The group address proves that this is the publication: a direct answer would go to the
    // client's unicast address.
    EXPECT_EQ(b.client->received()[0].dst, 0xC005);
    EXPECT_EQ(b.client->received()[0].opcode, 0x8204u);
    EXPECT_EQ(b.client->received()[0].params, Bytes{0x01});
}

TEST(SimNodeModels, PeriodicPublication)
{
    NodeBench b;
    b.giveAppKey();
    b.client->element(0).findModel(model::GenericOnOffClient)->subscriptions.push_back(0xC006);
    // Publication Set: group 0xC006, AppKey 0, TTL 5, period 4 x 1 s.
    EXPECT_EQ(b.answer(fromHex("03 0112 06C0 0000 05 44 00 0010")), fromHex("8019 00 0112 06C0 0000 05 44 00 0010"));
    // Drops the status answer, so that only publications are counted. The 8 s mark falls inside
    // the next 6 s because answer() has already let at least 2 s of simulated time pass; a shorter
    // wait there would change the count.
    b.client->clearReceived();
    b.loop.advance(6000);  // at 4 s and 8 s
    EXPECT_EQ(b.client->received().size(), 2u);
}

TEST(SimNodeModels, SwitchDrivesASubscribedLight)
{
    NodeBench b;
    b.giveAppKey();
    b.node->element(0).findModel(model::GenericOnOffServer)->subscriptions.push_back(0xC010);
    SimModel* sw = b.client->element(0).findModel(model::GenericOnOffClient);
    // The last octet packs the count in its low three bits and the interval above them: 0x09 is
    // count 1 and step 1, and (1 + 1) * 50 ms = 100 ms.
    sw->publication = SimPublication{0xC010, {}, 0, 0, 5, 0, 0x09};  // one retransmission, 100 ms later
    b.client->pressSwitch(0, true);
    b.loop.advance(500);
    EXPECT_EQ(b.node->element(0).onOff, 1);
    EXPECT_EQ(b.node->received().size(), 2u);  // the retransmission carries the same TID
    // This press needs a fresh TID. With the old one the light would take it for another copy of
    // the first press and stay on.
    b.client->pressSwitch(0, false);
    b.loop.advance(500);
    EXPECT_EQ(b.node->element(0).onOff, 0);
}

TEST(SimNodeModels, AnswerFaults)
{
    NodeBench b;
    b.giveAppKey();
    // The last field is how many answers the fault spoils. Once used up it is gone, and the next
    // request is answered normally.
    b.node->setAnswerFault(0x8201, {SimAnswerFault::Kind::Never, 0, 0, 1});
    EXPECT_TRUE(b.ask(fromHex("8201"), false).empty());
    EXPECT_EQ(b.ask(fromHex("8201"), false).size(), 1u);  // only once

    b.node->setAnswerFault(0x8201, {SimAnswerFault::Kind::Late, 2000, 0, 1});
    // The last argument is the time to wait for answers. Stopping at 1999 ms and then stepping 1
    // ms pins the delay to exactly 2000 ms.
    EXPECT_TRUE(b.ask(fromHex("8201"), false, bench::kNode, 1999).empty());
    b.loop.advance(1);
    EXPECT_EQ(b.client->received().size(), 1u);

    b.node->setAnswerFault(0x8201, {SimAnswerFault::Kind::WrongSource, 0, 0x0777, 1});
    std::vector<SimNode::Message> got = b.ask(fromHex("8201"), false);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].src, 0x0777);

    // Opcode 0 matches any request, so the two uses are spent on different messages, one under the
    // AppKey and one under the device key. The client counts both as decrypt failures, which tells
    // this fault from silence.
    b.node->setAnswerFault(0, {SimAnswerFault::Kind::WrongKey, 0, 0, 2});
    EXPECT_TRUE(b.ask(fromHex("8201"), false).empty());
    EXPECT_TRUE(b.ask(fromHex("800C")).empty());
    EXPECT_EQ(b.client->counters().decryptFailures, 2u);
    EXPECT_EQ(b.ask(fromHex("800C")).size(), 1u);
}

/*
 * Checks how device type keys become templates, names and kinds, and how a device is written to
 * and read from the JSON text used for dropping it on the map. The key tests run tables of inputs
 * through deviceTemplateFromTypeKey. The drop tests write a DeviceCardData, read it back, and then
 * feed the reader odd or unreadable text.
 */
#include <gtest/gtest.h>

#include "ui/map/DeviceCatalogue.h"

namespace {

// One row of the template table: a type key and the values its template and light models must
// have.
struct KeyCase {
    const char* key;
    int kind;
    const char* type;
    const char* profile;
    int channels;
    int application;
    QStringList models;
};

}  // namespace

TEST(DeviceCatalogue, typeKeysGiveTheirTemplates) {
    // Case, spaces and repeated underscores in a key do not matter, and a sensor's two words may
    // come in either order. A bare led falls back to ctl, and a switch stays onoff even with ctl
    // in its key. Counts below 1 become 1, and a dimmer asked for 3 channels gets 4. Among the
    // sensors, those with four channels belong to application 2 and those with one to application
    // 1.
    const QList<KeyCase> cases = {
        {"led_ctl", Led, "LightServer", "ctl", 1, 1, {"OnOff", "CTL"}},
        {"led", Led, "LightServer", "ctl", 1, 1, {"OnOff", "CTL"}},
        {"led_ll", Led, "LightServer", "lightness", 1, 1, {"OnOff", "Lightness"}},
        {"__led__ctl__", Led, "LightServer", "ctl", 1, 1, {"OnOff", "CTL"}},
        {" LED _ CTL", Led, "LightServer", "ctl", 1, 1, {"OnOff", "CTL"}},
        {"led_hsl", Led, "LightServer", "hsl", 1, 1, {"OnOff", "HSL"}},
        {"dimmer_ctl_3", Dimmer, "LightEncoder", "ctl", 4, 1, {"OnOff", "CTL"}},
        {"dimmer_ll_2", Dimmer, "LightEncoder", "lightness", 2, 1, {"OnOff", "Lightness"}},
        {"dimmer_ctl_0", Dimmer, "LightEncoder", "ctl", 1, 1, {"OnOff", "CTL"}},
        {"dimmer_ctl_-2", Dimmer, "LightEncoder", "ctl", 1, 1, {"OnOff", "CTL"}},
        {"switch_2", Switch, "LightEncoder", "onoff", 2, 1, {"OnOff"}},
        {"switch_ctl_4", Switch, "LightEncoder", "onoff", 4, 1, {"OnOff"}},
        {"Sensor_Presence", Sensor, "Sensor", "presence", 1, 1, {"presence"}},
        {"presence_sensor", Sensor, "Sensor", "presence", 1, 1, {"presence"}},
        {"sensor_environment", Sensor, "Sensor", "environment", 4, 2, {"environment"}},
        {"sensor_4", Sensor, "Sensor", "", 4, 2, {}},
        {"sensor_smoke", Sensor, "Sensor", "smoke", 1, 1, {"smoke"}},
        {"nfc_2", Nfc, "Nfc", "", 2, 3, {}},
    };
    for (const KeyCase& c : cases) {
        // Names the key in a failure message, which would otherwise not show the row that failed.
        SCOPED_TRACE(c.key);
        const DeviceTemplate t = deviceTemplateFromTypeKey(QString::fromLatin1(c.key));
        EXPECT_TRUE(t.valid);
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.type, QLatin1String(c.type));
        EXPECT_EQ(t.profile, QLatin1String(c.profile));
        EXPECT_EQ(t.channelCount, c.channels);
        EXPECT_EQ(t.application, c.application);
        EXPECT_EQ(lightModelsForTemplate(t), c.models);
    }
}

TEST(DeviceCatalogue, keysWithoutAKnownKindGiveTheInvalidTemplate) {
    for (const char* key : {"", "___", "lamp_ctl"}) {
        SCOPED_TRACE(key);
        const DeviceTemplate t = deviceTemplateFromTypeKey(QString::fromLatin1(key));
        EXPECT_FALSE(t.valid);
        EXPECT_EQ(t.kind, UnknownKind);
        EXPECT_TRUE(t.type.isEmpty());
        // Even an invalid template has one channel and application 1, not zeros.
        EXPECT_EQ(t.channelCount, 1);
        EXPECT_EQ(t.application, 1);
    }
}

TEST(DeviceCatalogue, namesKindsAndProfiles) {
    EXPECT_EQ(deviceDisplayName("dimmer_ll_2"), "Dimmer LL 2-Ch.");
    EXPECT_EQ(deviceDisplayName("sensor_presence"), "Motion Detector");
    // The name lookup depends on case, unlike the template lookup, which accepts capitals.
    EXPECT_TRUE(deviceDisplayName("LED_CTL").isEmpty());
    EXPECT_EQ(deviceKindFromString("LED"), Led);
    // Case is ignored here too, but a leading space is not trimmed.
    EXPECT_EQ(deviceKindFromString(" led"), UnknownKind);
    EXPECT_EQ(nodeTypeText(4), "Nfc");
    EXPECT_EQ(nodeTypeText(9), "Unknown");
    // OnOff does not count as a profile, so the model beside it decides.
    EXPECT_EQ(profileFromLightModels({"onoff", "ctl"}), "ctl");
    EXPECT_EQ(profileFromLightModels({"OnOff", "hsl", "CTL"}), "hsl");
    EXPECT_TRUE(profileFromLightModels({}).isEmpty());

    DeviceCardData unknown;
    // The kind is not set, so the word comes from the type and models: an encoder with a model
    // beyond OnOff is a dimmer, with OnOff alone a switch. An unknown type ends as sensor.
    unknown.type = "LightEncoder";
    unknown.lightModels = {"OnOff", "ll"};
    EXPECT_EQ(deviceKindWord(unknown), "dimmer");
    unknown.lightModels = {"OnOff"};
    EXPECT_EQ(deviceKindWord(unknown), "switch");
    unknown.type = "NFC";
    EXPECT_EQ(deviceKindWord(unknown), "nfc");
    unknown.type = "Thing";
    EXPECT_EQ(deviceKindWord(unknown), "sensor");
}

TEST(DropFormat, aDeviceTravelsAsOneJsonObject) {
    DeviceCardData light;
    light.type = "LightServer";
    light.kind = Led;
    light.lightModels = {"OnOff", "CTL"};
    // The exact text can be compared because QJsonObject writes its keys in sorted order. The kind
    // travels as displayProfile, and the unset channel count as 1.
    EXPECT_EQ(deviceChannelsMimeData(light),
              R"({"deviceType":"LightServer","displayProfile":"Led","lightModels":["OnOff","CTL"],"numberOfChannels":1})");
    DeviceCardData back;
    ASSERT_TRUE(readDeviceChannelsMimeData(deviceChannelsMimeData(light), back));
    EXPECT_EQ(back.type, light.type);
    EXPECT_EQ(back.kind, Led);
    EXPECT_EQ(back.lightModels, light.lightModels);
    EXPECT_EQ(back.channelCount, 1);
}

TEST(DropFormat, missingOrOddMembersTakeTheDefaults) {
    DeviceCardData data;
    ASSERT_TRUE(readDeviceChannelsMimeData(
        R"({"deviceType":"LightEncoder","displayProfile":"Knob","lightModels":["OnOff",7,"CTL"],"numberOfChannels":2.5})",
        data));
    // 2.5 is no whole number, so the count falls back to 1, as does 1e300 further down, which no
    // int can hold.
    EXPECT_EQ(data.channelCount, 1);
    EXPECT_EQ(data.kind, UnknownKind);
    // The number 7 becomes an empty string and keeps its place in the list. Although Knob is no
    // known kind, the CTL model still gives the word dimmer.
    EXPECT_EQ(data.lightModels, QStringList({"OnOff", "", "CTL"}));
    EXPECT_EQ(deviceKindWord(data), "dimmer");
    ASSERT_TRUE(readDeviceChannelsMimeData(R"({"numberOfChannels":1e300})", data));
    EXPECT_EQ(data.channelCount, 1);

    DeviceCardData untouched;
    untouched.type = "kept";
    // An array or text that is not JSON is refused, and the target keeps what it held.
    EXPECT_FALSE(readDeviceChannelsMimeData("[1,2]", untouched));
    EXPECT_FALSE(readDeviceChannelsMimeData("not json", untouched));
    EXPECT_EQ(untouched.type, "kept");
}

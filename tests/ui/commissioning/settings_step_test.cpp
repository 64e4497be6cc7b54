// The settings step of a commissioned node: what is set on which element with
// which key, the sensor's two messages, the time-out and the Retry.
#include <gtest/gtest.h>

#include <QPushButton>

#include "host/support/DebugCapture.h"
#include "support/WorkflowRig.h"
#include "ui/commissioning/SettingsTask.h"

using namespace commtest;
using commissioningtest::makeNode;
using commissioningtest::ModelSpec;

namespace {

using Col = UnprovDevicesModel::Column;

DeviceSettingValues builtIn() { return commissioningSettings(nullptr); }

// Folds the planner's result into the task: kind is -1 when planSettingsTask() returns false,
// whatever it may have written before. The literal 0 is the run's key index, and bound holds the
// keys bound during the run, by modelBindingKey().
SettingsTask plan(const UiNodeDetails& node, const DeviceSettingValues& values = builtIn(),
                  const QHash<QString, int>& bound = {}) {
    SettingsTask task;
    task.kind = -1;
    if (!planSettingsTask(node, values, 0, bound, task)) task.kind = -1;
    return task;
}

}  // namespace

// Walks the planner through its choices: which element is addressed, which key is used and which
// value is sent. Each inner list given to makeNode() is one element, so with unicast 0x10 the
// second list sits at 0x11.
TEST(SettingsPlan, lights_get_on_power_up_and_sensors_their_sensitivity) {
    // The settings table's built-in On Power Up value: 1, "on".
    EXPECT_EQ(builtIn()[8], 1);
    EXPECT_EQ(builtIn()[0], 9);

    // Model 0x1007 is on the second element, so the message goes to 0x11. Its keys are 3 and 0,
    // and 0 wins although 3 comes first.
    const SettingsTask second = plan(makeNode(0x10, {{{0x1000, {0}}, {0x1300, {0}}}, {{0x1007, {3, 0}}}}));
    EXPECT_EQ(second.kind, SettingsTask::OnPowerUp);
    EXPECT_EQ(second.dst, 0x11);
    EXPECT_EQ(second.appKeyIndex, 0);  // the run's key, where the model holds it
    EXPECT_EQ(second.value, 1);

    // No Power OnOff Setup Server: the node's unicast, the first key along the light models.
    const SettingsTask plain = plan(makeNode(0x10, {{{0x1300}}, {{0x1303, {4}}, {0x1306, {5}}}}));
    // 0x1300 has no key, so the search goes on to 0x1303 and takes its 4, ahead of the 5 of
    // 0x1306. The destination stays 0x10 although the key comes from a model at 0x11.
    EXPECT_EQ(plain.dst, 0x10);
    EXPECT_EQ(plain.appKeyIndex, 4);
    // A light whose light models hold no key: planned, but with no key to send with.
    EXPECT_EQ(plan(makeNode(0x10, {{{0x1300}, {0x1000, {0}}}})).appKeyIndex, -1);
    // The key bound in this run counts first.
    EXPECT_EQ(plan(makeNode(0x10, {{{0x1300}, {0x1007, {2}}}}), builtIn(), {{modelBindingKey(0x10, 0x10, 0x1007), 7}})
                  .appKeyIndex,
              7);

    // Entry 8 holds the On Power Up value; a saved 2 replaces the built-in 1.
    DeviceSettingValues saved = builtIn();
    saved[8] = 2;
    EXPECT_EQ(plan(makeNode(0x10, {{{0x130F, {0}}, {0x1007, {0}}}}), saved).value, 2);

    const SettingsTask sensor = plan(makeNode(0x20, {{{0x1000, {0}}}, {{0x1100, {0}}}}));
    EXPECT_EQ(sensor.kind, SettingsTask::Sensitivity);
    EXPECT_EQ(sensor.dst, 0x21);
    EXPECT_EQ(sensor.value, 9);
    // The gain goes out lowest byte first: 0x87 + 0xA4 * 256 = 42119, the value the next test
    // lists for level 9.
    EXPECT_EQ(sensor.raw, (QList<quint8>{0x87, 0xA4, 0x00, 0x00}));

    EXPECT_EQ(plan(makeNode(0x30, {{{0x1000, {0}}, {0x1001, {0}}}})).kind, -1);  // a switch: nothing to set
}

TEST(SettingsPlan, sensitivity_levels_and_motion_properties) {
    // Level 40 yields the same gain as 15, so a level that is too high is held at that gain and
    // not refused.
    const struct {
        int level;
        quint32 raw;
    } cases[] = {{0, 2130}, {9, 42119}, {15, 68778}, {40, 68778}};
    for (const auto& c : cases) {
        DeviceSettingValues values = builtIn();
        values[0] = c.level;
        const QList<quint8> raw = plan(makeNode(0x20, {{{0x1100, {0}}}}), commissioningSettings(nullptr)).raw;
        const QList<quint8> expected = motionSensitivityGain(c.level);
        // Puts the four bytes back together, lowest first; for level 15 they are AA 0C 01 00,
        // which is 68778.
        EXPECT_EQ(quint32(expected[0] | expected[1] << 8 | expected[2] << 16 | expected[3] << 24), c.raw) << c.level;
        SettingsTask task;
        ASSERT_TRUE(planSettingsTask(makeNode(0x20, {{{0x1100, {0}}}}), values, 0, {}, task));
        EXPECT_EQ(task.raw, expected) << c.level;
        EXPECT_FALSE(raw.isEmpty());
    }
    // The preferred property is second in both lists, so the order of the report does not decide.
    // 0 means that none of the given properties reports motion.
    EXPECT_EQ(preferredMotionProperty({0x0042, 0x004D}), 0x004D);
    EXPECT_EQ(preferredMotionProperty({0x0069, 0x00B8}), 0x00B8);
    EXPECT_EQ(preferredMotionProperty({0x004F}), 0);  // temperature only
}

namespace {

class Settings : public ::testing::Test, public WorkflowRig {
protected:
    // Provisioned and pre-configured, all models bound: the settings step starts next.
    void runTo(const UiNodeDetails& node) {
        // The snapshot comes first so that the node's elements are known when the steps after
        // provisioning need them.
        snapshot({node});
        startRun(1);
        provisioned(1, node.unicast);
        preconfigure(node.unicast);
        // Moves no time: it runs the shots that are already due, plus posted events.
        rig.delays.advance(0);
    }
    UiNodeDetails sensorNode = makeNode(0x10, {{{0x1000, {0}}}, {{0x1100, {0}}}});
};

}  // namespace

TEST_F(Settings, a_motion_sensor_gets_the_gain_of_its_preferred_property) {
    runTo(sensorNode);
    ASSERT_EQ(audits("sensor_descriptor_get").size(), 1);
    EXPECT_EQ(audits("sensor_descriptor_get")[0].value("dst").toString(), "0X0011");
    // An answer must match in element and in operation. Both of these carry motion property
    // 0x0042, so accepting either would send a setting at once.
    sensor(SensorUiEvent::DescriptorGet, SensorUiEvent::Done, 0x12, {0x0042});  // another element
    sensor(SensorUiEvent::SettingGet, SensorUiEvent::Done, 0x11, {0x0042});     // another operation
    EXPECT_TRUE(audits("sensor_setting_set").isEmpty());
    sensor(SensorUiEvent::DescriptorGet, SensorUiEvent::Done, 0x11, {0x0042, 0x004D});
    ASSERT_EQ(audits("sensor_setting_set").size(), 1);
    const QJsonObject set = audits("sensor_setting_set")[0];
    EXPECT_EQ(set.value("sensor_property_id").toString(), "0X004D");
    EXPECT_EQ(set.value("setting_property_id").toString(), "0X0074");
    EXPECT_EQ(set.value("raw_len").toInt(), 4);
    // The completion must also name setting 0x0074, the one that was sent; until then the cell
    // stays Running.
    sensor(SensorUiEvent::SettingSet, SensorUiEvent::Done, 0x11, {}, 0x0075);  // another setting
    EXPECT_EQ(cell(1, Col::SettingsColumn).state, int(WorkflowState::Running));
    sensor(SensorUiEvent::SettingSet, SensorUiEvent::Done, 0x11, {}, 0x0074);
    EXPECT_EQ(cell(1, Col::SettingsColumn).state, int(WorkflowState::Done));
}

TEST_F(Settings, a_sensor_without_motion_properties_is_done_without_a_setting) {
    runTo(sensorNode);
    // 0x004F yields no preferred motion property, so the step ends as Done after its first
    // message.
    sensor(SensorUiEvent::DescriptorGet, SensorUiEvent::Done, 0x11, {0x004F});
    EXPECT_EQ(cell(1, Col::SettingsColumn).state, int(WorkflowState::Done));
    EXPECT_TRUE(audits("sensor_setting_set").isEmpty());
}

TEST_F(Settings, silence_times_out_after_nine_seconds_and_offers_retry) {
    hosttest::DebugCapture debug;
    runTo(sensorNode);
    // The clock has stood still since the request went out in runTo(), so 8999 ms is one short of
    // the limit and the next millisecond fires the time-out.
    rig.delays.advance(8999);
    EXPECT_EQ(cell(1, Col::SettingsColumn).state, int(WorkflowState::Running));
    rig.delays.advance(1);
    EXPECT_EQ(debug.startingWith("[SCAN][SETTINGS] timeout"),
              QStringList{"[SCAN][SETTINGS] timeout idx=1 dst=0x0011 kind=Sensitivity"});
    EXPECT_EQ(cell(1, Col::SettingsColumn).state, int(WorkflowState::Failed));
    // Lets the run come to its end, so that the panel is idle and the Retry is accepted.
    rig.delays.advance(250);
    ASSERT_FALSE(panel->isRunning());

    QWidget* widget = cellWidget(1, Col::SettingsColumn);
    ASSERT_NE(widget, nullptr);
    QPushButton* retry = widget->findChild<QPushButton*>();
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->toolTip(), "Retry settings");
    retry->click();
    EXPECT_EQ(audits("sensor_descriptor_get").size(), 2);
    EXPECT_EQ(cell(1, Col::SettingsColumn).text, "Sensitivity");
    sensor(SensorUiEvent::DescriptorGet, SensorUiEvent::Done, 0x11, {0x0068});
    sensor(SensorUiEvent::SettingSet, SensorUiEvent::Done, 0x11, {}, 0x0074);
    EXPECT_EQ(cell(1, Col::SettingsColumn).state, int(WorkflowState::Done));
    EXPECT_EQ(cellWidget(1, Col::SettingsColumn), nullptr);
}

TEST_F(Settings, a_light_without_a_key_fails_at_once_and_a_busy_retry_is_ignored) {
    hosttest::DebugCapture debug;
    // The second device keeps the run going after the first one fails, so provisioning is busy
    // when the Retry below is tried.
    snapshot({makeNode(0x10, {{{0x1300}, {0x1000, {0}}}}), makeNode(0x20, {{{0x1000, {0}}}})});
    startRun(2);
    provisioned(1, 0x10);
    preconfigure(0x10);
    rig.delays.advance(200);
    cfg(CfgOp::ModelAppBind, CfgPhase::Done, 0x10, 0x10, 0x1300);
    rig.delays.advance(200);
    // The bind of this run gives the light its key: the step is sent with it.
    ASSERT_EQ(audits("generic_onpowerup_set_unack").size(), 1);
    EXPECT_EQ(audits("generic_onpowerup_set_unack")[0].value("on_power_up_state").toInt(), 1);
    generic(GenericUiEvent::Fail, 0x10, 1);
    EXPECT_EQ(cell(1, Col::SettingsColumn).state, int(WorkflowState::Failed));
    rig.delays.advance(250);
    // While the next device is provisioned a Retry is refused and says why.
    panel->retrySettings(1);
    EXPECT_EQ(debug.startingWith("[SCAN][SETTINGS] retry ignored"),
              QStringList{"[SCAN][SETTINGS] retry ignored idx=1 workflow=1 prov=1 pre=0 cfg=0 cfgRetry=0 settings=0 "
                          "settingsRetry=0 provBusy=1 preBusy=0 cfgBusy=0"});
    EXPECT_EQ(audits("generic_onpowerup_set_unack").size(), 1);
}

TEST_F(Settings, a_light_whose_models_hold_no_key_fails_without_a_message) {
    // 0x1000 holds key 0, but the planner does not take a light's key from it, so everything
    // depends on binding 0x1300.
    runTo(makeNode(0x10, {{{0x1300}, {0x1000, {0}}}}, {{0, 0}}));
    rig.delays.advance(200);
    cfg(CfgOp::ModelAppBind, CfgPhase::Fail, 0x10, 0x10, 0x1300, 0x02);
    rig.delays.advance(200);
    // The light model's bind failed: no key for the setting, nothing is sent.
    EXPECT_EQ(cell(1, Col::ConfigurationColumn).state, int(WorkflowState::DoneWithFailures));
    EXPECT_EQ(cell(1, Col::SettingsColumn).state, int(WorkflowState::Failed));
    EXPECT_TRUE(audits("generic_onpowerup_set_unack").isEmpty());
}

// The tree's sensor window: its rows and placeholders, the descriptor
// requests of every opening (or of the port's opening after it), and the sensitivity exchange with one set in
// flight, with a picture of a sensor row and its window.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "host/support/WrapperHarness.h"
#include "storage/MeshToMapStore.h"
#include "storage/support/TempExecutableDir.h"
#include "ui/common/ComPortController.h"
#include "ui/control/SensorPanelWindow.h"
#include "ui/control/SniffManager.h"
#include "ui/control/UISensorController.h"
#include "ui/tree/MeshNodeKey.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/support/TreeNodes.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperMesh.h"

using namespace treetest;

namespace {

// Decimal 48, which is how this address appears in the row keys, as in "elem:48/prop:77".
constexpr quint16 kSensor = 0x0030;

// Runs the real panel over a wrapper harness. No sensor replies here, so each test emits the
// controller's signals by hand in place of the mesh, then looks at the window's rows and slider
// and at the commands the harness has audited.
class SensorWindow : public ::testing::Test {
protected:
    // Leaves the port open on both the wrapper and the port controller and the sensor in the
    // snapshot, but opens no window. A test that needs a closed port has to undo the first part
    // itself.
    void SetUp() override
    {
        MeshHostWrapperTestPeer::setIoOpen(*h.wrapper, true);
        com.setStateForTesting(ComPortController::Open, true);
        UiBusEvent e;
        e.kind = UiBusEvent::NodesSnapshot;
        e.value = QVariant::fromValue(QList<UiNodeDetails>{node});
        h.wrapper->uiStore()->apply(e);
    }
    // Looked up by type among the panel's children, so emitting on it reaches the panel through
    // its own connections.
    UISensorController* sensor() const { return panel.findChild<UISensorController*>(); }
    // Counts over the whole test and never resets, so the expectations are running totals: a
    // second request shows as 2, not as 1 again.
    int commandCount(const QString& action)
    {
        int n = 0;
        for (const QJsonObject& r : h.audits)
            if (r.value(QStringLiteral("action")).toString() == action) ++n;
        return n;
    }
    // Reads the first section only. A missing window and a window without sections both give an
    // empty list, so the tests assert the size before they index.
    QList<SensorPanelRow> rows() const
    {
        SensorPanelWindow* w = panel.sensorWindow();
        return w && !w->sections.isEmpty() ? w->sections.first().rows : QList<SensorPanelRow>{};
    }
    // Delivers a value through the sniff manager rather than the sensor controller. The property
    // id is sent as four lower-case hex digits, so 0x004D becomes "004d", and the value stays
    // text.
    void reading(quint16 id, const char* value)
    {
        SniffResp r;
        r.opcode = 0x52;
        r.srcAddr = kSensor;
        r.value = QJsonArray{QJsonObject{{"propId", QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'))},
                                         {"propVal", QString::fromLatin1(value)}}};
        emit panel.sniffManager()->sensorStatusReceived(r);
    }
    // Builds a status for setting 0x0074 of sensor property 0x004D. Passing std::nullopt clears
    // hasScalar, which keeps "no value" distinct from a value of 0.
    static SensorUiEvent gainStatus(SensorUiEvent::Op op, std::optional<quint32> raw, quint8 access = 3)
    {
        SensorUiEvent ev;
        ev.op = op;
        ev.src = kSensor;
        ev.sensorPropertyId = 0x004D;
        ev.propertyId = 0x0074;
        ev.hasScalar = raw.has_value();
        ev.scalar = raw.value_or(0);
        ev.access = access;
        return ev;
    }

    testsupport::TempExecutableDir exeDir;  // first: the link documents live here, apart from other tests
    // Members are built in this order and destroyed in reverse: the port controller and the panel
    // both take h.wrapper, so h has to come before them.
    wrappertest::WrapperHarness h;
    ComPortController com{h.wrapper.get(), nullptr};
    ProvPanel panel{h.wrapper.get(), &com, nullptr, nullptr};
    // The qualification is needed: inside the class a plain sensor would find the member function
    // above, not the node builder.
    UiNodeDetails node = treetest::sensor(kSensor, QStringLiteral("Hall sensor"));
};

}  // namespace

TEST_F(SensorWindow, placeholder_rows_without_while_waiting_for_and_after_a_failed_descriptor) {
    // With the port closed nothing is asked, so nothing is awaited.
    MeshHostWrapperTestPeer::setIoOpen(*h.wrapper, false);
    panel.openSensorWindow(node, nullptr);
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].label, QStringLiteral("Sensor descriptor unavailable"));
    EXPECT_EQ(commandCount("sensor_descriptor_get"), 0);

    // The port opens under the open window: what the opening could not ask, it asks now.
    MeshHostWrapperTestPeer::setIoOpen(*h.wrapper, true);
    UiBusEvent opened;
    opened.kind = UiBusEvent::IoOpened;
    // The window is not opened again here; this event alone takes the request count from 0 to 1.
    h.wrapper->uiStore()->apply(opened);
    EXPECT_EQ(commandCount("sensor_descriptor_get"), 1);
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].label, QStringLiteral("Waiting for sensor descriptor"));

    panel.openSensorWindow(node, nullptr);
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].label, QStringLiteral("Waiting for sensor descriptor"));
    EXPECT_EQ(rows()[0].value, QStringLiteral("--"));

    // The number passed with the failure is what the row shows as "Status 2".
    emit sensor()->descriptorRequestFinished(kSensor, false, 2);
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].key, QStringLiteral("descriptor-failed"));
    EXPECT_EQ(rows()[0].label, QStringLiteral("Sensor descriptor request failed"));
    EXPECT_EQ(rows()[0].value, QStringLiteral("Status 2"));
}

// The descriptors that arrive between the two openings do not spare the second request, so the
// total is 2.
TEST_F(SensorWindow, every_opening_asks_for_descriptors_again) {
    panel.openSensorWindow(node, nullptr);
    emit sensor()->descriptorUpdated(kSensor, {0x004D});
    panel.openSensorWindow(node, nullptr);
    EXPECT_EQ(commandCount("sensor_descriptor_get"), 2);
    // Spelled out in full to pin the key's format; the later tests compare against
    // tree::meshNodeKey instead.
    EXPECT_EQ(panel.sensorWindowNodeKey(), QStringLiteral("node_0030 C0:FF:EE:00:00:30"));
}

TEST_F(SensorWindow, rows_list_every_property_and_motion_shows_the_slider) {
    panel.openSensorWindow(node, nullptr);
    // Deliberately not in numeric order: the row at index 1 is 0x004D (77), so the rows follow the
    // list as received. Only that property gets a reading, so 0x004C at index 2 keeps its "--".
    emit sensor()->descriptorUpdated(kSensor, {0x0042, 0x004D, 0x004C});
    reading(0x004D, "1");
    ASSERT_EQ(rows().size(), 3);
    EXPECT_EQ(rows()[1].key, QStringLiteral("elem:48/prop:77"));
    EXPECT_EQ(rows()[1].value, QStringLiteral("Yes"));
    EXPECT_EQ(rows()[2].value, QStringLiteral("--"));
    EXPECT_TRUE(panel.sensorWindow()->sensitivityVisible);
    EXPECT_EQ(panel.sensorWindow()->titleLabel->text(), QStringLiteral("Sensor Status"));
    EXPECT_EQ(panel.sensorWindow()->windowTitle(), QStringLiteral("Hall sensor"));

    // Presence (0x004D) is preferred over motion (0x0042) for the gain.
    uitest::pumpFor(std::chrono::milliseconds(5));
    // The status names 0x004D although 0x0042 comes first in the descriptor list.
    emit sensor()->settingUpdated(kSensor, gainStatus(SensorUiEvent::SettingGet, 2130u));
    EXPECT_EQ(panel.sensorWindow()->sensitivitySlider->value(), 0);

    // A new list replaces the old one, so three rows become one. With neither 0x004D nor 0x0042
    // left, the slider goes too.
    emit sensor()->descriptorUpdated(kSensor, {0x004C});
    EXPECT_FALSE(panel.sensorWindow()->sensitivityVisible);
    ASSERT_EQ(rows().size(), 1);
}

TEST_F(SensorWindow, a_gain_status_selects_the_nearest_level) {
    panel.openSensorWindow(node, nullptr);
    emit sensor()->descriptorUpdated(kSensor, {0x004D});
    QSlider* slider = panel.sensorWindow()->sensitivitySlider;
    // The order matters, as all cases share one slider: the status without a value follows 100000
    // and must leave its level 15 in place, and 8646 then shows that the slider still moves.
    const std::pair<std::optional<quint32>, int> cases[] = {
        {55448u, 12}, {2130u, 0}, {100000u, 15}, {std::nullopt, 15}, {8646u, 1},
    };
    for (const auto& [raw, level] : cases) {
        emit sensor()->settingUpdated(kSensor, gainStatus(SensorUiEvent::SettingSet, raw));
        EXPECT_EQ(slider->value(), level) << raw.value_or(0);
    }
    // Another element's or another setting's status is not ours.
    SensorUiEvent other = gainStatus(SensorUiEvent::SettingSet, 2130u);
    // The value 2130 would select level 0, so a slider still at 1 shows that the status was
    // ignored.
    other.propertyId = 0x0075;
    emit sensor()->settingUpdated(kSensor, other);
    EXPECT_EQ(slider->value(), 1);

    // Access 1 disables the slider, while the helper's default of 3 is the writable case.
    emit sensor()->settingUpdated(kSensor, gainStatus(SensorUiEvent::SettingGet, 55448u, 1));
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_EQ(slider->toolTip(), QStringLiteral("This sensor setting is not writable."));
}

TEST_F(SensorWindow, one_set_in_flight_and_the_newest_level_follows) {
    panel.openSensorWindow(node, nullptr);
    emit sensor()->descriptorUpdated(kSensor, {0x004D});
    uitest::pumpFor(std::chrono::milliseconds(5));  // the first read
    // Ends the read first, so that no Get is in flight while the sets are counted.
    emit sensor()->settingRequestFinished(kSensor, SensorUiEvent::SettingGet, true, 0);
    emit sensor()->settingUpdated(kSensor, gainStatus(SensorUiEvent::SettingGet, 55448u));
    QSlider* slider = panel.sensorWindow()->sensitivitySlider;
    ASSERT_EQ(slider->value(), 12);

    slider->setValue(12);  // at the confirmed level: nothing to send
    slider->setSliderDown(true);
    slider->setValue(5);  // dragging sends nothing
    EXPECT_EQ(commandCount("sensor_setting_set"), 0);
    // The release sends level 5, where the drag ended.
    slider->setSliderDown(false);  // released
    EXPECT_EQ(commandCount("sensor_setting_set"), 1);
    // Neither 7 nor 9 can go out yet. Only the newest is kept, so one more set follows, not two.
    slider->setValue(7);
    slider->setValue(9);
    EXPECT_EQ(commandCount("sensor_setting_set"), 1);  // the first is still in flight

    // Success frees the way for level 9, which goes out from the event loop, hence the pumping.
    emit sensor()->settingRequestFinished(kSensor, SensorUiEvent::SettingSet, true, 0);
    ASSERT_TRUE(uitest::pumpUntil([&] { return commandCount("sensor_setting_set") == 2; }));
    emit sensor()->settingRequestFinished(kSensor, SensorUiEvent::SettingSet, false, 1);
    // The level is 12 and not 5 although the set of 5 succeeded: no status reported 5, and it is
    // the status that confirms a level.
    EXPECT_EQ(slider->value(), 12);  // failed, nothing newer waiting: back to the confirmed level
    // Gives a retry time to show itself; the total has to stay at 2.
    uitest::pumpFor(std::chrono::milliseconds(5));
    EXPECT_EQ(commandCount("sensor_setting_set"), 2);
}

TEST_F(SensorWindow, screenshot_of_a_sensor_row_and_its_window) {
    panel.resize(360, 200);
    panel.show();
    // No window is open yet: the descriptors and readings feed the sensor's row in the tree first.
    emit sensor()->descriptorUpdated(kSensor, {0x004D, 0x0042, 0x004E});
    reading(0x004D, "1");
    reading(0x004E, "12");
    QPushButton* open = nullptr;
    // The visibility check only works because the panel was shown above; hidden buttons with the
    // same name are passed over.
    for (QPushButton* b : panel.findChildren<QPushButton*>())
        if (b->accessibleName() == QStringLiteral("Open Sensor Status") && b->isVisible()) open = b;
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(uitest::saveScreenshot(&panel, QStringLiteral("tree_sensor_row")).isEmpty());
    open->click();
    ASSERT_NE(panel.sensorWindow(), nullptr);
    // The click opened the window, which asks for descriptors anew, so the request is finished and
    // answered again before the rows are counted.
    emit sensor()->descriptorRequestFinished(kSensor, true, 0);
    emit sensor()->descriptorUpdated(kSensor, {0x004D, 0x0042, 0x004E});
    EXPECT_TRUE(panel.sensorWindow()->isVisible());
    EXPECT_EQ(rows().size(), 3);
    EXPECT_FALSE(uitest::saveScreenshot(panel.sensorWindow(), QStringLiteral("tree_sensor_window")).isEmpty());
}

TEST_F(SensorWindow, a_node_that_leaves_the_snapshot_hides_its_window) {
    panel.openSensorWindow(node, nullptr);
    ASSERT_TRUE(panel.sensorWindow()->isVisible());
    UiBusEvent e;
    e.kind = UiBusEvent::NodesSnapshot;
    // A snapshot replaces the whole node list, so one holding only a light removes the sensor.
    e.value = QVariant::fromValue(QList<UiNodeDetails>{ctlLight(0x0002, QStringLiteral("Desk"))});
    h.wrapper->uiStore()->apply(e);
    // The window is hidden, not deleted, so the pointer can still be asked. The cleared key is
    // what tells that no node is shown.
    EXPECT_FALSE(panel.sensorWindow()->isVisible());
    EXPECT_TRUE(panel.sensorWindowNodeKey().isEmpty());
    // A light is no sensor: opening it hides the window too.
    panel.openSensorWindow(node, nullptr);
    panel.openSensorWindow(ctlLight(0x0002, QStringLiteral("Desk")), nullptr);
    EXPECT_FALSE(panel.sensorWindow()->isVisible());
}

TEST_F(SensorWindow, a_map_device_opens_the_window_of_its_linked_sensor) {
    MeshToMapStore links;
    ASSERT_TRUE(links.linkUuid(tree::meshNodeKey(node), QStringLiteral("map-s1")));
    // The spaces around the id are intended: it must still match the link stored for "map-s1".
    panel.openSensorWindowForMapNode(QStringLiteral(" map-s1 "));
    ASSERT_NE(panel.sensorWindow(), nullptr);
    EXPECT_TRUE(panel.sensorWindow()->isVisible());
    EXPECT_EQ(panel.sensorWindowNodeKey(), tree::meshNodeKey(node));
    // An id without a link does more than fail to open: it hides the window left from the previous
    // sensor and clears its key.
    panel.openSensorWindowForMapNode(QStringLiteral("map-unknown"));
    EXPECT_FALSE(panel.sensorWindow()->isVisible());
    EXPECT_TRUE(panel.sensorWindowNodeKey().isEmpty());
}

TEST_F(SensorWindow, an_area_change_closes_the_window) {
    panel.openSensorWindow(node, nullptr);
    ASSERT_TRUE(panel.sensorWindow()->isVisible());
    emit h.wrapper->areaOperationsCancelled();
    EXPECT_FALSE(panel.sensorWindow()->isVisible());
    EXPECT_TRUE(panel.sensorWindowNodeKey().isEmpty());
}

// The cancellation drops a Get in flight without its report: the reopened
// window asks again instead of waiting on it.
TEST_F(SensorWindow, a_read_in_flight_at_an_area_change_is_asked_again_on_reopening) {
    panel.openSensorWindow(node, nullptr);
    emit sensor()->descriptorUpdated(kSensor, {0x004D});
    // The Get is sent from the event loop after the descriptors arrive, so the test waits for it
    // before cancelling.
    ASSERT_TRUE(uitest::pumpUntil([&] { return commandCount("sensor_setting_get") == 1; }));
    ASSERT_TRUE(panel.sensorWindow()->sensitivityBusy);

    emit h.wrapper->areaOperationsCancelled();
    // Lets work still queued from before the cancellation run out, so that the second Get belongs
    // to the reopened window.
    uitest::pumpFor(std::chrono::milliseconds(5));
    panel.openSensorWindow(node, nullptr);
    emit sensor()->descriptorUpdated(kSensor, {0x004D});
    ASSERT_TRUE(uitest::pumpUntil([&] { return commandCount("sensor_setting_get") == 2; }));
    emit sensor()->settingUpdated(kSensor, gainStatus(SensorUiEvent::SettingGet, 2130u));
    // The busy state ends with this report. The label's "0" is the level for 2130, not the raw
    // value.
    emit sensor()->settingRequestFinished(kSensor, SensorUiEvent::SettingGet, true, 0);
    EXPECT_FALSE(panel.sensorWindow()->sensitivityBusy);
    EXPECT_EQ(panel.sensorWindow()->sensitivityValueLabel->text(), QStringLiteral("0"));
}

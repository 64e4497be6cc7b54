// The tree's sensor window against the simulated sensor: a sensitivity Set in
// flight stays pending while the window refills with the sensor's readings,
// and a Set the sensor never answers brings back the level it reported, with
// the reason, until the sensor's late answer tells its level; a network
// switch with a Set in flight leaves no exchange behind it; a descriptor
// request that a closing port cut off is asked again when it opens.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QLabel>
#include <QSlider>
#include <QTest>

#include "sim/SimComposition.h"
#include "ui/common/ComPortController.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/control/ControlTargetSupport.h"
#include "ui/control/SensorPanelWindow.h"
#include "ui/tree/ProvPanel.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperMesh.h"

using sim::SimComposition;
using uitest::pumpUntil;

namespace {

constexpr uint32_t kSensorDescriptorGet = 0x8230;
constexpr uint32_t kSensorSettingGet = 0x8236;
constexpr uint32_t kSensorSettingSet = 0x59;
constexpr uint16_t kMotionSensed = 0x004D;

class SensorWindowMesh : public ::testing::Test {
protected:
    // The sensor commissioned through the wrapper, the port open.
    bool commissionSensor() {
        node = m.addNode({.composition = SimComposition::sensor(), .uuidTag = 5});
        if (!m.openDongle()) return false;
        address = m.commission(node);
        if (address == 0) return false;
        m.wrapper().scanStop();
        com.setStateForTesting(ComPortController::Open, true);
        m.drain();
        return true;
    }

    // The sensor commissioned and its window open with the level the sensor
    // reported; false when any of it failed.
    bool openWindow() {
        if (!commissionSensor()) return false;
        // The sensor reports its readings to the application.
        m.onNodes([&] {
            sim::SimPublication toApplication;
            toApplication.address = 0x0001;
            toApplication.ttl = 5;
            for (sim::SimModel& model : m.node(node).element(0).models)
                if (model.id == sim::model::SensorServer) model.publication = toApplication;
        });
        for (const UiNodeDetails& n : m.wrapper().nodesSnapshot())
            if (n.unicast == address) panel.openSensorWindow(n, nullptr);
        w = panel.sensorWindow();
        return w && pumpUntil([&] {
                   return w->sensitivityVisible && !w->sensitivitySpinner->isVisible() &&
                          w->sensitivityValueLabel->text() == "0";
               });
    }

    QString presence() const {
        for (const SensorPanelRow& row : w->sections.value(0).rows)
            if (row.key.endsWith(QStringLiteral("/prop:%1").arg(kMotionSensed))) return row.value;
        return {};
    }

    void reopenWindow() {
        for (const UiNodeDetails& n : m.wrapper().nodesSnapshot())
            if (n.unicast == address) panel.openSensorWindow(n, nullptr);
        w = panel.sensorWindow();
    }

    sim::Bytes gain() {
        sim::Bytes raw;
        m.onNodes([&] { raw = m.node(node).element(0).findSensor(kMotionSensed)->settings[0x0074].raw; });
        return raw;
    }

    void setSensorLevel(int level) {
        const quint32 raw = sensitivityLevelToRaw(level);
        m.onNodes([&] {
            m.node(node).element(0).findSensor(kMotionSensed)->settings[0x0074].raw =
                sim::Bytes{uint8_t(raw), uint8_t(raw >> 8), uint8_t(raw >> 16), uint8_t(raw >> 24)};
        });
    }

    int auditCount(const char* action) const {
        int n = 0;
        for (const QJsonObject& r : m.harness->audits)
            if (r.value(QStringLiteral("action")).toString() == QLatin1String(action)) ++n;
        return n;
    }

    int settingGetsReceived() {
        int n = 0;
        m.onNodes([&] {
            for (const sim::SimNode::Message& msg : m.node(node).received())
                if (msg.opcode == kSensorSettingGet) ++n;
        });
        return n;
    }

    // The window's one placeholder row, or its first row.
    SensorPanelRow firstRow() const { return w ? w->sections.value(0).rows.value(0) : SensorPanelRow{}; }

    // The level of the sensor's own gain setting.
    int sensorLevel() {
        const sim::Bytes raw = gain();
        quint32 value = 0;
        for (size_t i = raw.size(); i-- > 0;) value = (value << 8) | raw[i];
        return sensitivityRawToLevel(value);
    }

    uitest::WrapperMesh m{20};  // the host's time-outs run twenty times faster
    ComPortController com{&m.wrapper(), nullptr};
    ProvPanel panel{&m.wrapper(), &com, nullptr, nullptr};
    size_t node = 0;
    uint16_t address = 0;
    SensorPanelWindow* w = nullptr;
};

TEST_F(SensorWindowMesh, a_set_stays_pending_through_readings_and_a_failed_one_shows_the_reported_level) {
    ASSERT_TRUE(openWindow());
    QSlider* slider = w->sensitivitySlider;
    m.onNodes([&] { m.node(node).setAnswerFault(kSensorSettingSet, {.kind = sim::SimAnswerFault::Kind::Never}); });

    // Level 1 goes, level 2 waits for it.
    QTest::keyClick(slider, Qt::Key_Right);
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(w->sensitivityValueLabel->text(), "2");
    ASSERT_TRUE(w->sensitivitySpinner->isVisible());

    // A reading refills the window while the Set is in flight.
    m.onNodes([&] { m.node(node).setSensorValue(0, kMotionSensed, {0x01}); });
    ASSERT_TRUE(pumpUntil([&] { return presence() == "Yes"; }));
    EXPECT_TRUE(w->sensitivitySpinner->isVisible()) << "the Set is still pending";
    EXPECT_EQ(slider->value(), 2);
    EXPECT_FALSE(w->sensitivityStatusLabel->isVisible());
    EXPECT_FALSE(uitest::saveScreenshot(w, "tree_sensor_window_set_in_flight").isEmpty());

    // Neither Set is answered: the level the sensor reported comes back, with the reason.
    ASSERT_TRUE(pumpUntil([&] { return !w->sensitivitySpinner->isVisible(); }, std::chrono::seconds(20)));
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(w->sensitivityValueLabel->text(), "0");
    EXPECT_TRUE(w->sensitivityStatusLabel->isVisible());
    EXPECT_EQ(w->sensitivityStatusLabel->text(), "Setting the sensitivity failed: no answer from the device");
    EXPECT_FALSE(uitest::saveScreenshot(w, "tree_sensor_window_failed_set").isEmpty());

    // The sensor answers again: the next level is set and confirmed, and the failure goes.
    m.onNodes([&] { m.node(node).clearFaults(); });
    QTest::keyClick(slider, Qt::Key_Right);
    ASSERT_TRUE(pumpUntil([&] { return !w->sensitivitySpinner->isVisible(); }));
    EXPECT_EQ(w->sensitivityValueLabel->text(), "1");
    EXPECT_FALSE(w->sensitivityStatusLabel->isVisible());
    const quint32 raw = sensitivityLevelToRaw(1);
    EXPECT_EQ(gain(), (sim::Bytes{uint8_t(raw), uint8_t(raw >> 8), 0x00, 0x00}));
    w->close();
}

// A sensor that carried out a Set and answers only after the request failed:
// its answer is its level, and the failure goes.
TEST_F(SensorWindowMesh, a_late_answer_after_a_failed_set_shows_the_sensors_level) {
    ASSERT_TRUE(openWindow());
    m.onNodes([&] { m.node(node).setAnswerFault(kSensorSettingSet, {.kind = sim::SimAnswerFault::Kind::Never}); });
    QTest::keyClick(w->sensitivitySlider, Qt::Key_Right);
    ASSERT_TRUE(pumpUntil([&] { return w->sensitivityStatusLabel->isVisible(); }, std::chrono::seconds(20)));
    ASSERT_EQ(w->sensitivityValueLabel->text(), "0");
    ASSERT_EQ(sensorLevel(), 1) << "the sensor took the Set";

    m.onNodes([&] {
        sim::SimNode& sensor = m.node(node);
        const sim::Bytes raw = sensor.element(0).findSensor(kMotionSensed)->settings[0x0074].raw;
        sim::Bytes status{0x5B, uint8_t(kMotionSensed), uint8_t(kMotionSensed >> 8), 0x74, 0x00, 0x03};
        status.insert(status.end(), raw.begin(), raw.end());
        sensor.sendAccess(0, sensor.received().back().src, false, 0, status);
    });
    ASSERT_TRUE(pumpUntil([&] { return w->sensitivityValueLabel->text() == "1"; }))
        << "still shown: " << w->sensitivityValueLabel->text().toStdString();
    EXPECT_EQ(w->sensitivitySlider->value(), 1);
    EXPECT_FALSE(w->sensitivityStatusLabel->isVisible());
    EXPECT_FALSE(w->sensitivitySpinner->isVisible());
    w->close();
}

// The switch drops the Set's report with the host that ran it: the window
// must not wait for it after the switch back.
TEST_F(SensorWindowMesh, a_network_switch_with_a_set_in_flight_leaves_the_reopened_window_working) {
    ASSERT_TRUE(openWindow());
    m.onNodes([&] { m.node(node).setAnswerFault(kSensorSettingSet, {.kind = sim::SimAnswerFault::Kind::Never}); });
    QTest::keyClick(w->sensitivitySlider, Qt::Key_Right);
    ASSERT_TRUE(w->sensitivitySpinner->isVisible());

    // Away and back: the backend stops with the Set unanswered, the network opens again.
    ASSERT_TRUE(m.wrapper().prepareAreaTransition(false));
    EXPECT_FALSE(w->isVisible());
    m.onNodes([&] { m.node(node).clearFaults(); });
    m.harness->openArea(0);
    ASSERT_TRUE(m.openDongle());

    reopenWindow();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isVisible());
    // The level is read again (the sensor may have carried out the unanswered
    // Set) and the spinner goes.
    ASSERT_TRUE(pumpUntil([&] {
        return w->sensitivityVisible && w->sensitivityKnown && !w->sensitivitySpinner->isVisible() &&
               w->sensitivityValueLabel->text() == QString::number(sensorLevel());
    })) << "spinner=" << w->sensitivitySpinner->isVisible() << " value=" << w->sensitivityValueLabel->text().toStdString();
    EXPECT_TRUE(w->sensitivitySlider->isEnabled());

    // A new move reaches the sensor.
    const int next = w->sensitivitySlider->value() + 1;
    QTest::keyClick(w->sensitivitySlider, Qt::Key_Right);
    ASSERT_TRUE(pumpUntil([&] { return sensorLevel() == next; }));
    ASSERT_TRUE(pumpUntil([&] { return !w->sensitivitySpinner->isVisible(); }));
    EXPECT_EQ(w->sensitivityValueLabel->text(), QString::number(next));
    EXPECT_FALSE(uitest::saveScreenshot(w, "tree_sensor_window_after_network_switch").isEmpty());
    w->close();
}

// The window is reopened while the port is closed, after a network switch
// and after a disconnect: nothing the sensor said is known yet, so the level
// reads "unknown" and the slider waits; the open port brings one Get and the
// sensor's own level.
TEST_F(SensorWindowMesh, a_window_reopened_before_the_port_opens_reads_the_level_once_it_does) {
    ASSERT_TRUE(openWindow());
    struct Case {
        const char* name;
        bool networkSwitch;
        int sensorLevel;
    };
    for (const Case& c : {Case{"network switch", true, 5}, Case{"disconnect", false, 9}}) {
        SCOPED_TRACE(c.name);
        setSensorLevel(c.sensorLevel);
        if (c.networkSwitch) {
            ASSERT_TRUE(m.wrapper().prepareAreaTransition(false));
            m.harness->openArea(0);
        } else {
            w->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            m.wrapper().closePort();
        }
        ASSERT_TRUE(pumpUntil([&] { return !m.wrapper().isIoOpen(); }));
        m.onNodes([&] { m.node(node).clearReceived(); });
        const int getsBefore = auditCount("sensor_setting_get");

        reopenWindow();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->isVisible());
        uitest::pumpFor(std::chrono::milliseconds(50));  // the window's zero-delay shots
        ASSERT_TRUE(w->sensitivityVisible);
        EXPECT_EQ(w->sensitivityValueLabel->text(), "unknown");
        EXPECT_FALSE(w->sensitivitySlider->isEnabled());
        EXPECT_EQ(auditCount("sensor_setting_get"), getsBefore) << "nothing is asked with the port closed";
        EXPECT_FALSE(uitest::saveScreenshot(w, QStringLiteral("tree_sensor_window_reopened_port_closed_%1")
                                                   .arg(c.networkSwitch ? "switch" : "disconnect"))
                         .isEmpty());

        ASSERT_TRUE(m.openDongle());
        EXPECT_TRUE(pumpUntil([&] {
            return w->sensitivityValueLabel->text() == QString::number(c.sensorLevel) &&
                   !w->sensitivitySpinner->isVisible();
        })) << "shown: " << w->sensitivityValueLabel->text().toStdString();
        EXPECT_EQ(w->sensitivitySlider->value(), c.sensorLevel);
        EXPECT_TRUE(w->sensitivitySlider->isEnabled());
        EXPECT_EQ(auditCount("sensor_setting_get") - getsBefore, 1);
        EXPECT_EQ(settingGetsReceived(), 1);
        EXPECT_FALSE(uitest::saveScreenshot(w, QStringLiteral("tree_sensor_window_reopened_and_read_%1")
                                                   .arg(c.networkSwitch ? "switch" : "disconnect"))
                         .isEmpty());
    }
    w->close();
}

// The window is opened while the sensor's descriptor answer is on its way
// (the host's clock stands, so the request neither ends nor repeats) and the
// port closes under it. Through the Disconnect button the cancel reaches the
// panel before the port's close; with the port closed under the panel (a
// pulled dongle) after it.
class SensorWindowPortCut : public SensorWindowMesh, public ::testing::WithParamInterface<bool> {
protected:
    // The window, and the sensor's row, wait for the descriptor the sensor
    // does not answer.
    bool openWindowAwaitingDescriptor() {
        panel.resize(420, 300);
        panel.show();
        if (!commissionSensor()) return false;
        m.clockDriver->setSpeed(0);
        m.onNodes([&] {
            m.node(node).clearReceived();
            m.node(node).setAnswerFault(kSensorDescriptorGet, {.kind = sim::SimAnswerFault::Kind::Never});
        });
        reopenWindow();
        m.wrapper().requestNodesSnapshot();  // the rows are made again while the request is in flight
        return w && m.waitNodes([&] {
            for (const sim::SimNode::Message& msg : m.node(node).received())
                if (msg.opcode == kSensorDescriptorGet) return true;
            return false;
        }) && pumpUntil([&] { return rowSpinnerShown(); }) && firstRow().key == "waiting";
    }

    bool rowSpinnerShown() const {
        for (const QPointer<QWidget>& row : panel.rowWidgetsForTesting())
            if (row)
                for (SpinnerWidget* s : row->findChildren<SpinnerWidget*>())
                    if (s->toolTip() == "Requesting Sensor Descriptor" && s->isVisible()) return true;
        return false;
    }

    void closePort() {
        if (GetParam()) com.closePort();
        else m.wrapper().closePort();
        ASSERT_TRUE(pumpUntil([&] { return !m.wrapper().isIoOpen(); }));
        m.drain();  // the cancel's report
        m.clockDriver->setSpeed(20);
        m.onNodes([&] { m.node(node).clearFaults(); });
    }
};

TEST_P(SensorWindowPortCut, a_descriptor_request_cut_off_is_no_failure_and_is_asked_again_when_the_port_opens) {
    ASSERT_TRUE(openWindowAwaitingDescriptor());
    closePort();
    // Nothing is in flight and the sensor said nothing: the tool's own cancel is no failure number.
    EXPECT_EQ(firstRow().label.toStdString(), "Sensor descriptor unavailable") << firstRow().value.toStdString();
    EXPECT_FALSE(rowSpinnerShown());
    if (GetParam()) {
        EXPECT_FALSE(uitest::saveScreenshot(w, "tree_sensor_window_descriptor_cut_off_port_closed").isEmpty());
    }
    const int asked = auditCount("sensor_descriptor_get");

    ASSERT_TRUE(m.openDongle());
    EXPECT_EQ(auditCount("sensor_descriptor_get") - asked, 1);
    ASSERT_TRUE(pumpUntil([&] {
        return w->sensitivityVisible && w->sensitivityKnown && !w->sensitivitySpinner->isVisible();
    })) << "shown: " << firstRow().label.toStdString() << " " << firstRow().value.toStdString();
    EXPECT_TRUE(firstRow().key.startsWith("elem:")) << firstRow().key.toStdString();
    EXPECT_EQ(w->sensitivityValueLabel->text(), QString::number(sensorLevel()));
    EXPECT_TRUE(w->sensitivitySlider->isEnabled());
    if (GetParam()) {
        EXPECT_FALSE(uitest::saveScreenshot(w, "tree_sensor_window_descriptor_asked_again").isEmpty());
    }
    w->close();
}

INSTANTIATE_TEST_SUITE_P(Close, SensorWindowPortCut, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "by_the_disconnect_button" : "under_the_panel");
});

// What the window waited for when it closed, or when its network went, is
// asked by no one when the port opens.
TEST_F(SensorWindowMesh, a_descriptor_request_cut_off_from_a_closed_window_or_another_network_is_not_asked_again) {
    ASSERT_TRUE(commissionSensor());
    for (const bool networkSwitch : {true, false}) {
        SCOPED_TRACE(networkSwitch ? "network switch" : "window closed");
        m.clockDriver->setSpeed(0);
        m.onNodes([&] { m.node(node).setAnswerFault(kSensorDescriptorGet, {.kind = sim::SimAnswerFault::Kind::Never}); });
        reopenWindow();
        ASSERT_TRUE(w && firstRow().key == "waiting");
        if (networkSwitch) {
            ASSERT_TRUE(m.wrapper().prepareAreaTransition(false));
            m.harness->openArea(0);
        } else {
            // The cut-off request is owed, then the window goes.
            com.closePort();
            ASSERT_TRUE(pumpUntil([&] { return !m.wrapper().isIoOpen(); }));
            m.drain();
            w->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        ASSERT_TRUE(pumpUntil([&] { return !m.wrapper().isIoOpen(); }));
        m.drain();
        m.clockDriver->setSpeed(20);
        m.onNodes([&] { m.node(node).clearFaults(); });
        const int asked = auditCount("sensor_descriptor_get");

        ASSERT_TRUE(m.openDongle());
        m.drain();
        EXPECT_EQ(auditCount("sensor_descriptor_get"), asked);
        EXPECT_TRUE(!panel.sensorWindow() || !panel.sensorWindow()->isVisible());
    }
}

}  // namespace

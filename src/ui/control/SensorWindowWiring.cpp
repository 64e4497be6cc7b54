// The sensor windows of sensor-only targets: an air-quality window that only
// listens, and a motion window whose slider reads and writes the motion
// property's Sensor Gain setting, one Set at a time.
#include <QDebug>
#include <QSlider>
#include <QTimer>

#include <memory>

#include "host/MeshHostWrapper.h"
#include "mesh/Formatting.h"
#include "ui/control/ControlTargetSupport.h"
#include "ui/control/ControlWiring.h"
#include "ui/control/PopupPlacement.h"
#include "ui/control/SensorPanelWindow.h"
#include "ui/control/SniffManager.h"
#include "ui/control/UISensorController.h"

namespace controlwiring {

namespace {

constexpr quint16 kSensorGain = 0x0074;
constexpr int kDefaultLevel = 12;
const char* const kListening = "Listening for SENSOR_STATUS...";

// The sensitivity send cycle of one motion window.
struct Sensitivity {
    int confirmed = kDefaultLevel;
    int pending = kDefaultLevel;
    int next = kDefaultLevel;
    bool inFlight = false;
    bool queued = false;
    std::function<void()> sendPending;
};

QList<quint8> rawBytes(quint32 raw) {
    return {quint8(raw & 0xFF), quint8((raw >> 8) & 0xFF), quint8((raw >> 16) & 0xFF), quint8((raw >> 24) & 0xFF)};
}

void showWindow(SensorPanelWindow* window, QWidget* anchor) {
    if (anchor) positionPopupNearAnchor(window, anchor);
    window->show();
    window->raise();
    window->activateWindow();
}

// Sensor Status into the window: by MAC, or by the source element for a
// target that has no MAC (which would otherwise take any unknown source).
void connectSensorStatus(SensorPanelWindow* window, const UICommandTarget& t, const Controllers& c,
                         const QString& sectionKey) {
    if (!c.sniffer) return;
    if (!normalizeMacKey(t.macText).isEmpty()) {
        QObject::connect(c.sniffer, &SniffManager::sensorStatusReceived, window,
                         [window](const SniffResp& resp) { window->applySensorStatus(resp); });
        return;
    }
    const quint16 element = t.sensorElement != 0 ? t.sensorElement : t.elementAddress;
    QObject::connect(c.sniffer, &SniffManager::sensorStatusReceived, window,
                     [window, element, sectionKey](const SniffResp& resp) {
                         if (resp.srcAddr == element) window->applySensorStatusToSection(sectionKey, resp);
                     });
}

void sendPendingSensitivity(SensorPanelWindow* window, Sensitivity& s, const UICommandTarget& t,
                            UISensorController* sensor, quint16 motionProperty) {
    if (!sensor || !window->sensitivitySlider) {
        qDebug().noquote() << QStringLiteral("[SENSOR] sendPendingSensitivity skipped controller=%1 slider=%2")
                                  .arg(sensor ? "ok" : "null", window->sensitivitySlider ? "ok" : "null");
        return;
    }
    if (s.inFlight || !s.queued) {
        qDebug().noquote() << QStringLiteral("[SENSOR] sendPendingSensitivity skipped inFlight=%1 queued=%2")
                                  .arg(int(s.inFlight))
                                  .arg(int(s.queued));
        return;
    }
    if (s.next == s.confirmed) {
        qDebug().noquote() << QStringLiteral("[SENSOR] sendPendingSensitivity skipped next=%1 confirmed=%2")
                                  .arg(s.next)
                                  .arg(s.confirmed);
        s.queued = false;
        return;
    }
    qDebug().noquote() << QStringLiteral(
                              "[SENSOR] sendPendingSensitivity send element=%1 appKey=%2 sensorProperty=%3 "
                              "settingProperty=%4 next=%5 confirmed=%6")
                              .arg(formatHex16Text(t.sensorElement))
                              .arg(t.sensorAppKeyIndex)
                              .arg(formatHex16Text(motionProperty), formatHex16Text(kSensorGain))
                              .arg(s.next)
                              .arg(s.confirmed);
    s.queued = false;
    s.inFlight = true;
    window->setSensitivityBusy(true);
    if (!sensor->setSetting(t.sensorElement, t.sensorAppKeyIndex, motionProperty, kSensorGain,
                            rawBytes(sensitivityLevelToRaw(s.next)))) {
        qDebug().noquote() << QStringLiteral("[SENSOR] sendPendingSensitivity setSetting returned false");
        s.queued = true;
        s.inFlight = false;
        window->setSensitivityBusy(false);
        window->setSensitivityValue(s.confirmed);
    }
}

}  // namespace

void connectMotionSensitivity(SensorPanelWindow* window, QObject* context, const UICommandTarget& t,
                              UISensorController* sensor, quint16 motionProperty, int confirmedLevel,
                              bool readFirst) {
    auto s = std::make_shared<Sensitivity>();
    s->confirmed = s->pending = s->next = confirmedLevel;
    if (sensor) {
        QObject::connect(sensor, &UISensorController::settingUpdated, context,
                         [window, s, t, motionProperty](ushort element, const SensorUiEvent& ev) {
                             if (element != t.sensorElement || ev.sensorPropertyId != motionProperty ||
                                 ev.propertyId != kSensorGain)
                                 return;
                             const int level = ev.hasScalar ? sensitivityRawToLevel(ev.scalar) : s->confirmed;
                             s->confirmed = s->pending = level;
                             window->setSensitivityValue(level);
                             // Access 2 is write only, 3 read and write.
                             if (ev.op == SensorUiEvent::SettingGet && ev.access != 2 && ev.access != 3) {
                                 window->setSensitivityEnabled(false);
                                 window->setSensitivityToolTip(QStringLiteral("This sensor setting is not writable."));
                             }
                         });
        QObject::connect(sensor, &UISensorController::settingRequestFinished, context,
                         [window, s, t](ushort element, SensorUiEvent::Op op, bool ok, int) {
                             if (element != t.sensorElement || op == SensorUiEvent::None) return;
                             window->setSensitivityBusy(false);
                             s->inFlight = false;
                             if (!ok && !s->queued) {
                                 s->pending = s->confirmed;
                                 window->setSensitivityValue(s->confirmed);
                             }
                             if (s->queued && s->sendPending) QTimer::singleShot(0, window, s->sendPending);
                         });
    }
    // The callable holds the state weakly: the state owns the callable.
    std::weak_ptr<Sensitivity> weak = s;
    s->sendPending = [window, weak, t, sensor, motionProperty] {
        if (auto state = weak.lock()) sendPendingSensitivity(window, *state, t, sensor, motionProperty);
    };
    QSlider* slider = window->sensitivitySlider;
    QObject::connect(slider, &QSlider::valueChanged, context, [s, slider](int value) {
        s->pending = value;
        if (slider->isSliderDown()) return;  // a drag sends on release
        s->next = value;
        s->queued = true;
        if (!s->inFlight) s->sendPending();
    });
    QObject::connect(slider, &QSlider::sliderReleased, context, [s] {
        qDebug().noquote() << QStringLiteral("[SENSOR] sliderReleased pending=%1 inFlight=%2")
                                  .arg(s->pending)
                                  .arg(int(s->inFlight));
        s->next = s->pending;
        s->queued = true;
        if (!s->inFlight) s->sendPending();
    });
    if (!readFirst) return;
    QTimer::singleShot(0, context, [window, t, sensor, motionProperty] {
        if (!sensor) return;
        window->setSensitivityBusy(true);
        MeshHostWrapper* wrapper = sensor->wrapper();
        if (wrapper && sensor->canQuery() && t.sensorElement != 0 && t.sensorAppKeyIndex >= 0 && motionProperty != 0)
            wrapper->sensorSettingGet(t.sensorElement, t.sensorAppKeyIndex, motionProperty, kSensorGain);
        else
            window->setSensitivityBusy(false);
    });
}

void openAirQualityWindow(const UICommandTarget& t, const Controllers& c, QWidget* parent, QWidget* anchor) {
    auto* window = new SensorPanelWindow({t.macText}, parent);
    window->setWindowTitle(t.nodeLabel.isEmpty() ? QStringLiteral("Air Quality Sensor")
                                                 : QStringLiteral("%1 Air Quality Sensor").arg(t.nodeLabel));
    window->setStatusText(QLatin1String(kListening));
    connectSensorStatus(window, t, c, normalizeMacKey(t.macText));
    showWindow(window, anchor);
}

void openMotionWindow(const UICommandTarget& t, const Controllers& c, QWidget* parent, QWidget* anchor) {
    const quint16 motionProperty = pickMotionPropertyId(t.sensorPropertyIds);
    const bool canSet = c.sensor && c.sensor->canQuery() && t.sensorElement != 0 && t.sensorAppKeyIndex >= 0 &&
                        motionProperty != 0;
    auto* window = new SensorPanelWindow({t.macText}, parent);
    window->setWindowTitle(t.nodeLabel.isEmpty() ? QStringLiteral("Motion Sensor")
                                                 : QStringLiteral("%1 Motion Sensor").arg(t.nodeLabel));
    window->setTitleText(QStringLiteral("Motion Sensor"));
    window->setStatusText(QLatin1String(kListening));
    QString key = normalizeMacKey(t.macText);
    if (key.isEmpty()) key = QStringLiteral("motion-sensor");
    const QString title =
        t.title.isEmpty() ? QStringLiteral("Element %1").arg(formatHex16Text(t.elementAddress)) : t.title;
    window->setSections({{key, title, {{QStringLiteral("presence_detected"), QStringLiteral("Presence Detected"),
                                        QStringLiteral("--")}}}});
    window->setSensitivityVisible(true);
    window->setSensitivityEnabled(canSet);
    window->setSensitivityValue(kDefaultLevel);
    window->setSensitivityToolTip(
        canSet ? QString() : QStringLiteral("Open the dongle and bind an AppKey to the Sensor Server first."));
    window->setSensitivityBusy(false);
    connectSensorStatus(window, t, c, key);
    connectMotionSensitivity(window, window, t, c.sensor, motionProperty, kDefaultLevel, canSet);
    showWindow(window, anchor);
}

}  // namespace controlwiring

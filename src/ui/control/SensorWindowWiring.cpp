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
#include "ui/control/RequestOutcome.h"
#include "ui/control/SensorPanelWindow.h"
#include "ui/control/SniffManager.h"
#include "ui/control/UISensorController.h"

namespace controlwiring {

namespace {

constexpr quint16 kSensorGain = 0x0074;
constexpr int kDefaultLevel = 12;
const char* const kListening = "Listening for SENSOR_STATUS...";
const char* const kNoAppKeyTip = "Open the dongle and bind an AppKey to the Sensor Server first.";
const char* const kExchangeName = "motionSensitivity";

QList<quint8> rawBytes(quint32 raw) {
    return {quint8(raw & 0xFF), quint8((raw >> 8) & 0xFF), quint8((raw >> 16) & 0xFF), quint8((raw >> 24) & 0xFF)};
}

// The window belongs to the network that was open: it closes with its operations.
void showWindow(SensorPanelWindow* window, const Controllers& c, QWidget* anchor) {
    if (c.wrapper) QObject::connect(c.wrapper, &MeshHostWrapper::areaOperationsCancelled, window, &QWidget::close);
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

// The motion-sensitivity exchange of one sensor window with one sensor: at
// most one Set in flight, the newest level after it, the level the sensor
// reported and why a request failed. A child of the window: whatever refills
// the window leaves it alone, only another target or the end of the area's
// operations replaces it.
class MotionSensitivity : public QObject {
public:
    MotionSensitivity(SensorPanelWindow* window, UISensorController* sensor, const MotionSensitivityTarget& target)
        : QObject(window), window_(window), sensor_(sensor), target_(target) {
        setObjectName(QLatin1String(kExchangeName));
        if (sensor_) {
            connect(sensor_, &UISensorController::settingUpdated, this, &MotionSensitivity::onSettingUpdated);
            connect(sensor_, &UISensorController::settingRequestFinished, this, &MotionSensitivity::onRequestFinished);
            // A network switch, export or import drops the requests in flight
            // without a report: nothing would ever end this exchange.
            if (MeshHostWrapper* wrapper = sensor_->wrapper()) {
                connect(wrapper, &MeshHostWrapper::areaOperationsCancelled, this, &MotionSensitivity::end);
                connect(wrapper, &MeshHostWrapper::ioStateChanged, this, &MotionSensitivity::onPortChanged);
            }
        }
        connect(window_->sensitivitySlider, &QSlider::valueChanged, this, &MotionSensitivity::onSliderMoved);
        connect(window_->sensitivitySlider, &QSlider::sliderReleased, this, &MotionSensitivity::onSliderReleased);
        // Not known until the sensor reports its own level.
        window_->setSensitivityKnown(false);
        window_->setSensitivityValue(kDefaultLevel);
        window_->setSensitivityStatus({});
        showControls();
    }

    bool serves(UISensorController* sensor, const MotionSensitivityTarget& target) const {
        return !ended_ && sensor == sensor_ && target == target_;
    }

    void setWritable(bool writable) {
        writable_ = writable;
        showControls();
        readIfOwed();
    }

    // Asks the sensor for its level from a zero-delay shot, unless a request
    // is under way; with the connection closed, once it opens.
    void read() {
        if (ended_ || reading_ || inFlight_) return;
        readOwed_ = true;
        readIfOwed();
    }

private:
    // The area's operations were cancelled: whatever this exchange waited
    // for will not come, and the level it knew may be another network's. It
    // lets go of the window, which the next fill gives a new exchange that
    // reads the level first.
    void end() {
        ended_ = true;
        sensor_->disconnect(this);
        sensor_->wrapper()->disconnect(this);
        window_->sensitivitySlider->disconnect(this);
        inFlight_ = reading_ = queued_ = posted_ = readOwed_ = false;
        reported_ = false;
        showConfirmed();
        window_->setSensitivityStatus({});
        showControls();
        deleteLater();
    }

    void readIfOwed() {
        if (!readOwed_ || readPosted_ || !canSend()) return;
        readPosted_ = true;
        QTimer::singleShot(0, this, [this] {
            readPosted_ = false;
            if (ended_ || reading_ || inFlight_ || !canSend()) return;
            readOwed_ = readFailed_ = false;
            reading_ = true;
            sensor_->wrapper()->sensorSettingGet(target_.element, target_.appKeyIndex, target_.sensorPropertyId,
                                                 kSensorGain);
            showControls();
        });
    }

    // A window opened while the connection was closed, or one whose level is
    // still not known, reads once it opens.
    void onPortChanged(bool open) {
        if (open && !reported_ && window_->isVisible()) readOwed_ = true;
        showControls();
        if (open) readIfOwed();
    }

    bool canSend() const {
        return writable_ && sensor_ && sensor_->wrapper() && sensor_->canQuery() && target_.element != 0 &&
               target_.appKeyIndex >= 0 && target_.sensorPropertyId != 0;
    }

    void onSettingUpdated(ushort element, const SensorUiEvent& ev) {
        if (element != target_.element || ev.sensorPropertyId != target_.sensorPropertyId ||
            ev.propertyId != kSensorGain)
            return;
        if (ev.hasScalar) {
            confirmed_ = sensitivityRawToLevel(ev.scalar);
            reported_ = true;
            readOwed_ = false;
        }
        window_->setSensitivityStatus({});
        // Access 2 is write only, 3 read and write.
        if (ev.op == SensorUiEvent::SettingGet && ev.access != 2 && ev.access != 3) notWritable_ = true;
        // A level the user chose stays pending until the answer to its own Set.
        if (!queued_ && !(inFlight_ && ev.op == SensorUiEvent::SettingGet)) showConfirmed();
        showControls();
    }

    void onRequestFinished(ushort element, SensorUiEvent::Op op, bool ok, int status) {
        if (element != target_.element || (op != SensorUiEvent::SettingGet && op != SensorUiEvent::SettingSet)) return;
        const bool wasSet = op == SensorUiEvent::SettingSet;
        (wasSet ? inFlight_ : reading_) = false;
        if (!wasSet && !ok) readFailed_ = true;
        if (!ok) {
            window_->setSensitivityStatus(failedCommandText(
                wasSet ? QStringLiteral("Setting the sensitivity") : QStringLiteral("Reading the sensitivity"),
                requestFailureText(status)));
        }
        if (queued_) {
            postSend();
        } else if (!inFlight_ && (wasSet || !ok)) {
            showConfirmed();
        }
        showControls();
    }

    void onSliderMoved(int value) {
        pending_ = value;
        if (window_->sensitivitySlider->isSliderDown()) return;  // a drag sends on release
        next_ = value;
        queued_ = true;
        if (!inFlight_) sendPending();
    }

    void onSliderReleased() {
        qDebug().noquote() << QStringLiteral("[SENSOR] sliderReleased pending=%1 inFlight=%2")
                                  .arg(pending_)
                                  .arg(int(inFlight_));
        next_ = pending_;
        queued_ = true;
        if (!inFlight_) sendPending();
    }

    void postSend() {
        if (posted_) return;
        posted_ = true;
        QTimer::singleShot(0, this, [this] {
            if (ended_) return;
            posted_ = false;
            sendPending();
            showControls();
        });
    }

    void sendPending() {
        if (!sensor_ || !window_->sensitivitySlider) {
            qDebug().noquote() << QStringLiteral("[SENSOR] sendPendingSensitivity skipped controller=%1 slider=%2")
                                      .arg(sensor_ ? "ok" : "null", window_->sensitivitySlider ? "ok" : "null");
            return;
        }
        if (inFlight_ || !queued_) {
            qDebug().noquote() << QStringLiteral("[SENSOR] sendPendingSensitivity skipped inFlight=%1 queued=%2")
                                      .arg(int(inFlight_))
                                      .arg(int(queued_));
            return;
        }
        if (next_ == confirmed_ && reported_) {
            qDebug().noquote() << QStringLiteral("[SENSOR] sendPendingSensitivity skipped next=%1 confirmed=%2")
                                      .arg(next_)
                                      .arg(confirmed_);
            queued_ = false;
            showConfirmed();
            return;
        }
        qDebug().noquote() << QStringLiteral(
                                  "[SENSOR] sendPendingSensitivity send element=%1 appKey=%2 sensorProperty=%3 "
                                  "settingProperty=%4 next=%5 confirmed=%6")
                                  .arg(formatHex16Text(target_.element))
                                  .arg(target_.appKeyIndex)
                                  .arg(formatHex16Text(target_.sensorPropertyId), formatHex16Text(kSensorGain))
                                  .arg(next_)
                                  .arg(confirmed_);
        queued_ = false;
        inFlight_ = true;
        showControls();
        if (!sensor_->setSetting(target_.element, target_.appKeyIndex, target_.sensorPropertyId, kSensorGain,
                                 rawBytes(sensitivityLevelToRaw(next_)))) {
            qDebug().noquote() << QStringLiteral("[SENSOR] sendPendingSensitivity setSetting returned false");
            queued_ = true;
            inFlight_ = false;
            window_->setSensitivityStatus(QStringLiteral("Setting the sensitivity failed: the mesh connection is not open"));
            showConfirmed();
            showControls();
        }
    }

    // The level the sensor reported, or "unknown" when it never did.
    void showConfirmed() {
        pending_ = confirmed_;
        window_->setSensitivityValue(confirmed_);
        window_->setSensitivityKnown(reported_);
    }

    // The slider waits for the level, or for a read that could not bring it
    // (then a level the user picks is sent as it is).
    void showControls() {
        const bool canSet = canSend();
        window_->setSensitivityEnabled(!ended_ && canSet && !notWritable_ && (reported_ || readFailed_));
        window_->setSensitivityToolTip(notWritable_ ? QStringLiteral("This sensor setting is not writable.")
                                       : canSet     ? QString()
                                                    : QLatin1String(kNoAppKeyTip));
        window_->setSensitivityBusy(inFlight_ || reading_ || posted_);
    }

    SensorPanelWindow* window_;
    UISensorController* sensor_;
    MotionSensitivityTarget target_;
    int confirmed_ = kDefaultLevel;
    bool reported_ = false;
    int pending_ = kDefaultLevel;
    int next_ = kDefaultLevel;
    bool inFlight_ = false;  // a Set of this window
    bool reading_ = false;   // a Get of this window
    bool queued_ = false;    // a level waits to be sent
    bool posted_ = false;    // its send is posted
    bool readOwed_ = false;    // a read waits for the connection
    bool readPosted_ = false;  // its shot is posted
    bool readFailed_ = false;  // a Get ended without the level
    bool writable_ = false;    // the target takes the setting once the connection is open
    bool notWritable_ = false;  // the sensor said so
    bool ended_ = false;        // the area's operations were cancelled
};

}  // namespace

void showMotionSensitivity(SensorPanelWindow* window, UISensorController* sensor,
                           const MotionSensitivityTarget& target, bool writable, bool read) {
    auto* exchange = dynamic_cast<MotionSensitivity*>(
        window->findChild<QObject*>(QLatin1String(kExchangeName), Qt::FindDirectChildrenOnly));
    if (exchange && (target.element == 0 || !exchange->serves(sensor, target))) {
        delete exchange;
        exchange = nullptr;
    }
    window->setSensitivityVisible(target.element != 0);
    if (target.element == 0) return;
    if (!exchange) {
        exchange = new MotionSensitivity(window, sensor, target);
        read = true;
    }
    exchange->setWritable(writable);
    if (read) exchange->read();
}

void openAirQualityWindow(const UICommandTarget& t, const Controllers& c, QWidget* parent, QWidget* anchor) {
    auto* window = new SensorPanelWindow({t.macText}, parent);
    window->setWindowTitle(t.nodeLabel.isEmpty() ? QStringLiteral("Air Quality Sensor")
                                                 : QStringLiteral("%1 Air Quality Sensor").arg(t.nodeLabel));
    window->setStatusText(QLatin1String(kListening));
    connectSensorStatus(window, t, c, normalizeMacKey(t.macText));
    showWindow(window, c, anchor);
}

void openMotionWindow(const UICommandTarget& t, const Controllers& c, QWidget* parent, QWidget* anchor) {
    const quint16 motionProperty = pickMotionPropertyId(t.sensorPropertyIds);
    // The connection may open later: the exchange follows it.
    const bool canSet = c.sensor && t.sensorElement != 0 && t.sensorAppKeyIndex >= 0 && motionProperty != 0;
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
    connectSensorStatus(window, t, c, key);
    showMotionSensitivity(window, c.sensor, {t.sensorElement, t.sensorAppKeyIndex, motionProperty}, canSet, true);
    showWindow(window, c, anchor);
}

}  // namespace controlwiring

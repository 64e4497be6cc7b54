#pragma once
// The electrical readings of one command dialog: the voltage of the target's
// first Sensor Server, the current of each Sensor Server (the target's and
// the next element's) as a channel, their total and the power. Readings come
// from the sensor controller's answers and from observed Sensor Status
// messages. Each handler says whether the shown texts should be refreshed.
#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include "ui/control/ControlTargetSupport.h"
#include "ui/control/SniffResp.h"
#include "ui/control/UICommandTarget.h"
#include "ui/control/UISensorSupport.h"

class ElectricalTelemetry {
public:
    // `startTimer` re-arms the step timer (milliseconds).
    ElectricalTelemetry(const UICommandTarget& target, std::function<void(int ms)> startTimer);

    // Each returns true when the labels are to be refreshed.
    bool onDescriptorFinished(quint16 element, bool ok, int status);
    bool onVoltageUpdated(quint16 element, const SensorUiEvent& ev);
    bool onVoltageFinished(quint16 element, bool ok, int status);
    bool onCurrentUpdated(quint16 element, const SensorUiEvent& ev);
    bool onCurrentFinished(quint16 element, bool ok, int status);
    // The receive time to show when the status brought a voltage or a current.
    std::optional<qint64> onObservedStatus(const SniffResp& resp);

    // What to ask for when the step timer fires: the first Sensor Server's
    // voltage, then each one's current; a finished round starts over.
    enum class Request { None, Voltage, Current };
    Request nextRequest();
    bool roundFinished() const { return sequence.stage == 3; }

    QString currentText() const { return UISensorSupport::currentSummaryText(values); }
    QString voltageText() const { return values.voltageText; }
    QString powerText() const { return UISensorSupport::powerText(values); }

    QList<UISensorSupport::SensorTarget> targets;
    UISensorSupport::ElectricalTelemetryValues values;
    UISensorSupport::SensorFetchState sequence;
    quint16 currentElement = 0;
    int currentAppKeyIndex = -1;

private:
    quint16 matchElement() const { return currentElement != 0 ? currentElement : elementAddress_; }
    void takeChannelCurrent(int channel, const SensorUiEvent& ev);

    QString mac_;
    quint16 sensorElement_ = 0;
    quint16 nextSensorElement_ = 0;
    quint16 elementAddress_ = 0;
    std::function<void(int)> startTimer_;
};

// "HH:mm:ss" of a receive time in milliseconds since the epoch; now for 0.
QString electricalUpdateTimeText(qint64 msSinceEpoch);

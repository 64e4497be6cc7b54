#include "ui/control/ElectricalTelemetry.h"

#include <QDateTime>

#include "access/StatusDecoders.h"
#include "mesh/Formatting.h"
#include "ui/control/SniffValue.h"

namespace {
constexpr int kStatusTimeout = 3;  // a request that timed out is tried again
constexpr int kRetryMs = 150;
constexpr quint16 kVoltageProperty = 0x005D;
constexpr quint16 kCurrentProperty = 0x005C;

void decrement(int& counter) {
    if (counter > 0) --counter;
}
}  // namespace

ElectricalTelemetry::ElectricalTelemetry(const UICommandTarget& t, std::function<void(int ms)> startTimer)
    : currentElement(t.sensorElement),
      currentAppKeyIndex(t.sensorAppKeyIndex),
      mac_(t.macText),
      sensorElement_(t.sensorElement),
      nextSensorElement_(t.nextSensorElement),
      elementAddress_(t.elementAddress),
      startTimer_(std::move(startTimer)) {
    if (t.sensorElement != 0) targets.append({t.sensorElement, t.sensorAppKeyIndex});
    if (t.nextSensorElement != 0 && t.nextSensorElement != t.sensorElement)
        targets.append({t.nextSensorElement, t.nextSensorAppKeyIndex});
    values.voltageText = QStringLiteral("--");
    values.totalCurrentText = QStringLiteral("--");
    // One channel per Sensor Server from the start, so that the answers to
    // the dialog's own requests have a place before any status is published.
    const int n = int(targets.size());
    values.channelCount = n;
    values.channelCurrentTexts = QList<QString>(n, QStringLiteral("--"));
    values.channelCurrentReceived = QList<bool>(n, false);
    values.channelCurrentRaw = QList<quint64>(n, 0);
    values.channelCurrentHasValue = QList<bool>(n, false);
}

ElectricalTelemetry::Request ElectricalTelemetry::nextRequest() {
    if (targets.isEmpty()) return Request::None;
    if (sequence.stage == 3) {
        // A round is over: the next starts again with the first Sensor Server.
        sequence.targetIndex = 0;
        currentElement = targets[0].elementAddress;
        currentAppKeyIndex = targets[0].appKeyIndex;
        sequence.stage = 0;
    }
    if (sequence.stage == 0) sequence.stage = sequence.targetIndex == 0 ? 1 : 2;
    if (currentElement == 0 || currentAppKeyIndex < 0) return Request::None;
    return sequence.stage == 1 ? Request::Voltage : Request::Current;
}

bool ElectricalTelemetry::onDescriptorFinished(quint16 element, bool ok, int status) {
    if (element != matchElement()) return false;
    if (ok || status != kStatusTimeout) {
        sequence.stage = 1;
        startTimer_(0);
    } else {
        sequence.stage = 0;
    }
    return false;
}

bool ElectricalTelemetry::onVoltageUpdated(quint16 element, const SensorUiEvent& ev) {
    if (element != matchElement()) return false;
    // Only the first sensor element's voltage is shown.
    if (sequence.targetIndex == 0) {
        decrement(values.pendingVoltageReads);
        values.voltageText = UISensorSupport::voltageText(ev);
        values.hasVoltage = ev.hasScalar;
        values.voltageRaw = ev.hasScalar ? ev.scalar : 0;
    }
    return true;
}

bool ElectricalTelemetry::onVoltageFinished(quint16 element, bool ok, int status) {
    if (element != matchElement()) return false;
    if (!ok && status == kStatusTimeout) {
        sequence.stage = 1;
        startTimer_(kRetryMs);
        return true;
    }
    if (!ok && sequence.targetIndex == 0) decrement(values.pendingVoltageReads);
    if (sequence.stage == 1 && currentElement != 0 && currentAppKeyIndex >= 0) {
        sequence.stage = 2;
        startTimer_(0);
    }
    return true;
}

void ElectricalTelemetry::takeChannelCurrent(int channel, const SensorUiEvent& ev) {
    if (!values.channelCurrentReceived[channel]) {
        decrement(values.pendingCurrentReads);
        values.channelCurrentReceived[channel] = true;
    }
    if (channel < values.channelCurrentRaw.size()) {
        values.channelCurrentRaw[channel] = ev.hasScalar ? ev.scalar : 0;
        values.channelCurrentHasValue[channel] = ev.hasScalar;
    }
    values.channelCurrentTexts[channel] = UISensorSupport::currentText(ev);
}

bool ElectricalTelemetry::onCurrentUpdated(quint16 element, const SensorUiEvent& ev) {
    if (element != matchElement()) return false;
    const int channel = sequence.targetIndex;
    if (channel >= 0 && channel < values.channelCurrentTexts.size() && channel < values.channelCurrentReceived.size())
        takeChannelCurrent(channel, ev);
    UISensorSupport::updateTotalCurrentText(values);
    return true;
}

bool ElectricalTelemetry::onCurrentFinished(quint16 element, bool ok, int status) {
    if (element != matchElement()) return false;
    if (!ok && status == kStatusTimeout) {
        sequence.stage = 2;
        startTimer_(kRetryMs);
        return true;
    }
    const int index = sequence.targetIndex;
    if (!ok && values.pendingCurrentReads > 0 && index >= 0 && index < values.channelCurrentReceived.size() &&
        !values.channelCurrentReceived[index]) {
        --values.pendingCurrentReads;
        values.channelCurrentReceived[index] = true;
    }
    if (index + 1 < targets.size()) {
        sequence.targetIndex = index + 1;
        currentElement = targets[index + 1].elementAddress;
        currentAppKeyIndex = targets[index + 1].appKeyIndex;
        sequence.stage = 0;
        startTimer_(0);
    } else {
        sequence.stage = 3;
    }
    UISensorSupport::updateTotalCurrentText(values);
    return true;
}

std::optional<qint64> ElectricalTelemetry::onObservedStatus(const SniffResp& resp) {
    const bool macMatches = !mac_.isEmpty() && mac_.compare(resp.macText, Qt::CaseInsensitive) == 0;
    if (!macMatches && resp.srcAddr != sensorElement_ && resp.srcAddr != nextSensorElement_) return std::nullopt;
    const std::vector<uint8_t> bytes = hexTextToBytes(resp.valueHex);
    if (bytes.empty()) return std::nullopt;
    SensorStatus status;
    if (!parseSensorStatus(bytes.data(), bytes.size(), status)) return std::nullopt;

    const int n = int(targets.size());
    if (n > 0) {
        values.channelCount = std::max(values.channelCount, n);
        values.channelCurrentTexts.resize(n);
        values.channelCurrentReceived.resize(n, false);
        values.channelCurrentRaw.resize(n, 0);
        values.channelCurrentHasValue.resize(n, false);
        for (QString& text : values.channelCurrentTexts) {
            if (text.isEmpty()) text = QStringLiteral("--");
        }
    }
    int channel = -1;
    for (int i = 0; i < n; ++i) {
        if (targets[i].elementAddress == resp.srcAddr) {
            channel = i;
            break;
        }
    }
    bool taken = false;
    for (const SensorValue& entry : status.values) {
        if (entry.propertyId == kVoltageProperty) {
            decrement(values.pendingVoltageReads);
            if (!entry.raw.empty() && entry.raw.size() <= 4) {
                quint64 number = 0;
                for (std::size_t i = 0; i < entry.raw.size(); ++i) number |= quint64(entry.raw[i]) << (8 * i);
                values.voltageText = QStringLiteral("%1 V").arg(formatScaledValue(number, 64));
                values.hasVoltage = true;
                values.voltageRaw = number;
            } else {
                values.voltageText = entry.raw.empty() ? QStringLiteral("--") : bytesToHex(entry.raw, ' ');
                values.hasVoltage = false;
                values.voltageRaw = 0;
            }
            taken = true;
        } else if (entry.propertyId == kCurrentProperty && channel >= 0 && channel < values.channelCurrentTexts.size()) {
            takeChannelCurrent(channel,
                               sensorEventFromStatusEntry(resp.srcAddr, entry, SensorUiEvent::PresentOutputCurrentGet));
            UISensorSupport::updateTotalCurrentText(values);
            taken = true;
        }
    }
    if (!taken) return std::nullopt;
    return resp.rxTimeMs;
}

QString electricalUpdateTimeText(qint64 msSinceEpoch) {
    const QDateTime time =
        msSinceEpoch == 0 ? QDateTime::currentDateTime() : QDateTime::fromMSecsSinceEpoch(msSinceEpoch);
    return time.toString(QStringLiteral("HH:mm:ss"));
}

/*
 * Turns calls for sensor descriptors, values and settings into reliable mesh requests and reports
 * the outcome as events. A public call fills a SensorQueuedRequest, request() checks it and either
 * queues it or passes it to start(), which records it in inFlight_ before sending. A decoded
 * status merely fills inFlight_.event; Done or Fail goes out when onReliableEvent() hears that the
 * exchange has ended. The status therefore has to be applied before Completed is handled, or Done
 * carries no value. A request refused by a check is reported by emitFail() without touching
 * inFlight_.
 */
#include "access/SensorController.h"

#include <QDebug>
#include <QString>
#include <QStringList>

#include <utility>

#include "mesh/Formatting.h"
#include "mesh/Transport.h"
#include "storage/ProjectDatabase.h"

namespace {

// Status opcodes that start() names as the answer to its requests; Setting Get and Setting Set
// share 0x5B. All three are also in the list ensureClient() passes on.
constexpr uint32_t kDescriptorStatus = 0x51;
constexpr uint32_t kSensorStatus = 0x52;
constexpr uint32_t kSettingStatus = 0x5B;
// Printed in the SENSOR_SET_TX trace and used nowhere else here, so changing it changes the log,
// not the message.
constexpr uint8_t kSettingSetOpcode = 0x59;

// noquote() keeps QDebug from wrapping the string in quotes and escaping characters in it.
void trace(const QString& line) { qDebug().noquote() << line; }

// Pads to at least four lower-case digits and never cuts: 0x5D gives 005d, 0x12345 gives 12345.
QString hex4(uint32_t value) { return QString("%1").arg(value, 4, 16, QChar('0')); }

QString opName(uint8_t op) {
    switch (op) {
    case SensorUiEvent::DescriptorGet: return QStringLiteral("DescriptorGet");
    case SensorUiEvent::PresentOutputVoltageGet: return QStringLiteral("PresentOutputVoltageGet");
    case SensorUiEvent::PresentOutputCurrentGet: return QStringLiteral("PresentOutputCurrentGet");
    case SensorUiEvent::PropertyGet: return QStringLiteral("PropertyGet");
    case SensorUiEvent::SettingGet: return QStringLiteral("SettingGet");
    case SensorUiEvent::SettingSet: return QStringLiteral("SettingSet");
    default: return QStringLiteral("Unknown");
    }
}

// For the log alone: a value above 3 prints as Unknown but still reaches the event unchanged.
QString accessName(uint8_t access) {
    switch (access) {
    case 0: return QStringLiteral("Prohibited");
    case 1: return QStringLiteral("Read");
    case 2: return QStringLiteral("Write");
    case 3: return QStringLiteral("ReadWrite");
    default: return QStringLiteral("Unknown");
    }
}

// "0X004D 0X0042"
QString propertyList(const std::vector<uint16_t>& ids) {
    QStringList parts;
    for (uint16_t id : ids) parts << QStringLiteral("0x%1").arg(hex4(id)).toUpper();
    return parts.join(' ');
}

bool isSettingOp(uint8_t op) { return op == SensorUiEvent::SettingGet || op == SensorUiEvent::SettingSet; }

// Sets hasScalar and scalar from raw: a little-endian number of 1 to 4 bytes.
void readScalar(SensorUiEvent& e) {
    e.hasScalar = !e.raw.empty() && e.raw.size() <= 4;
    e.scalar = 0;
    if (!e.hasScalar) return;
    // Bytes 34 12 give 0x34 | 0x12 << 8 = 0x1234, or 4660. The cast comes before the shift because
    // a uint8_t is promoted to signed int, where a fourth byte of 0x80 or more would land in the
    // sign bit.
    for (size_t i = 0; i < e.raw.size(); ++i) e.scalar |= static_cast<uint32_t>(e.raw[i]) << (8 * i);
}

// The request's own fields; everything else empty.
SensorUiEvent eventFor(const SensorQueuedRequest& r, uint8_t phase) {
    // The value of a Setting Set is not carried over, so raw in its event is what the node's
    // status reported, not what was sent.
    SensorUiEvent e;
    e.op = r.op;
    e.phase = phase;
    e.dst = r.dst;
    e.appKeyIndex = r.appKeyIndex;
    e.propertyId = r.propertyId;
    e.sensorPropertyId = r.sensorPropertyId;
    return e;
}

}  // namespace

// The ids and the destination overwrite those of the request without being compared with them; op,
// phase, appKeyIndex and status stay as they were.
void takeSensorSettingStatus(SensorUiEvent& e, uint16_t src, uint16_t dst, const SensorSettingStatus& status) {
    e.src = src;
    e.dst = dst;
    e.sensorPropertyId = status.sensorPropertyId;
    e.propertyId = status.settingPropertyId;
    e.access = status.access;
    // A status may carry no value. raw and the scalar are overwritten in that case too, so nothing
    // from an earlier status is left behind.
    e.hasValue = !status.raw.empty();
    e.raw = status.raw;
    readScalar(e);
}

SensorController::SensorController(ProjectDatabase& db, AccessDispatcher& dispatcher, TimerManager& timers)
    : SingleFlightModelController(db, dispatcher, timers) {}

SensorController::SensorController(ProjectDatabase& db, Transport& transport)
    : SensorController(db, transport.dispatcher(), transport.timerManager()) {}

// While this body runs, virtual calls still reach this class's overrides, such as failDropped();
// from the base destructor they no longer would.
SensorController::~SensorController() { reset(); }

// Has to return true before start() runs, since start() dereferences client_ unchecked. request()
// turns false into a kModelStatusNoClient failure.
bool SensorController::ensureClient() {
    const bool exists = ensureModelClient({0x51, 0x52, 0x53, 0x54, 0x57, 0x58, 0x5B}, [this](ModelClient& client) {
        trace(QStringLiteral("[SENSOR_CTRL] ensureClient: created client local=0x%1").arg(hex4(client.localAddress())));
        forwardEvents(client, this, &SensorController::onReliableEvent);
    });
    if (!exists) trace(QStringLiteral("[SENSOR_CTRL] ensureClient: local primary address is 0"));
    return exists;
}

// Goes straight to report() rather than finish(), because the request it concerns is not the one
// in flight: it was refused by a check or dropped from the FIFO.
void SensorController::emitFail(const SensorQueuedRequest& r, int32_t status) {
    // The arg() overload with several values takes strings only, so the integer status needs a
    // call of its own.
    trace(QStringLiteral("[SENSOR_CTRL] fail op=%1 dst=0x%2 appKey=0x%3 prop=0x%4 status=%5")
              .arg(opName(r.op), hex4(r.dst), hex4(r.appKeyIndex), hex4(r.propertyId))
              .arg(status));
    SensorUiEvent e = eventFor(r, SensorUiEvent::Fail);
    e.status = status;
    report(e);
}

// Logged, checked, then queued behind the FIFO or started. Entries taken from
// the FIFO come back with `fromQueue`, and are logged and checked again.
void SensorController::request(const SensorQueuedRequest& r, bool fromQueue) {
    const QString op = opName(r.op);
    if (r.op == SensorUiEvent::DescriptorGet) {
        trace(QStringLiteral("[SENSOR_CTRL] request op=%1 dst=0x%2 appKey=0x%3")
                  .arg(op, hex4(r.dst), hex4(r.appKeyIndex)));
    } else if (isSettingOp(r.op)) {
        trace(QStringLiteral("[SENSOR_CTRL] request op=%1 dst=0x%2 appKey=0x%3 sensorProp=0x%4 settingProp=0x%5")
                  .arg(op, hex4(r.dst), hex4(r.appKeyIndex), hex4(r.sensorPropertyId), hex4(r.propertyId)));
    } else {
        trace(QStringLiteral("[SENSOR_CTRL] request op=%1 dst=0x%2 appKey=0x%3 prop=0x%4")
                  .arg(op, hex4(r.dst), hex4(r.appKeyIndex), hex4(r.propertyId)));
    }

    // Setting requests need both ids. The rule cannot cover every op, as descriptorGet() passes
    // property 0.
    const bool propertiesOk = !isSettingOp(r.op) || (r.sensorPropertyId != 0 && r.propertyId != 0);
    // The first check that fails decides the reported status: a group address such as 0xC000 with
    // an unknown key gives NotAllowed, not NoAppKey.
    if (!isUnicastAddress(r.dst) || !propertiesOk) return emitFail(r, kModelStatusNotAllowed);
    // Asking the database again for an entry from the FIFO catches a key that was removed while
    // the request waited.
    if (!modelHasAppKey(db_, r.appKeyIndex)) return emitFail(r, kModelStatusNoAppKey);
    if (!ensureClient()) return emitFail(r, kModelStatusNoClient);

    // Comes after the checks, so a refused request never takes a place in the FIFO.
    if (mustWait(fromQueue)) {
        if (r.op == SensorUiEvent::DescriptorGet) {
            trace(QStringLiteral("[SENSOR_CTRL] queue op=%1 dst=0x%2").arg(op, hex4(r.dst)));
        } else if (isSettingOp(r.op)) {
            trace(QStringLiteral("[SENSOR_CTRL] queue op=%1 dst=0x%2 sensorProp=0x%3 settingProp=0x%4")
                      .arg(op, hex4(r.dst), hex4(r.sensorPropertyId), hex4(r.propertyId)));
        } else {
            trace(QStringLiteral("[SENSOR_CTRL] queue op=%1 dst=0x%2 prop=0x%3")
                      .arg(op, hex4(r.dst), hex4(r.propertyId)));
        }
        return enqueue(r);
    }
    start(r);
}

template <typename Status>
std::function<void(uint16_t, uint16_t, const Status&)> SensorController::statusCallback(
    void (SensorController::*apply)(uint16_t, uint16_t, const Status&)) {
    // The callback holds a bare this, so it takes a lifetime mark when it is built and hands it to
    // postWhileAlive() with the job. The inner lambda captures status by value, because the
    // reference may no longer be valid when the posted job runs.
    return [this, mark = lifetime_.mark(), apply](uint16_t src, uint16_t dst, const Status& status) {
        postWhileAlive(post_, mark, [this, apply, src, dst, status] { (this->*apply)(src, dst, status); });
    };
}

void SensorController::start(const SensorQueuedRequest& r) {
    // Set before sending: the apply methods and onReliableEvent() ignore whatever arrives while
    // active is false. Replacing the whole event also clears the value and descriptors of the
    // previous request.
    inFlight_.active = true;
    inFlight_.event = eventFor(r, SensorUiEvent::Start);

    const QString op = opName(r.op);
    ModelClient& c = *client_;
    switch (r.op) {
    case SensorUiEvent::DescriptorGet:
        trace(QStringLiteral("[SENSOR_CTRL] send op=%1 dst=0x%2 appKey=0x%3")
                  .arg(op, hex4(r.dst), hex4(r.appKeyIndex)));
        // The record type, the status opcode and the apply method must all name the same status.
        // The SensorRequest value is what onReliableEvent() later checks as requestType.
        sendReliableParsed<SensorDescriptorStatus>(c, SensorRequest::DescriptorGet, r.dst,
                                                   SensorDescriptorGetMessage(r.appKeyIndex), kDescriptorStatus,
                                                   statusCallback(&SensorController::applyDescriptorStatus));
        break;
    case SensorUiEvent::SettingGet: {
        const SensorSettingGetMessage message(r.appKeyIndex, r.sensorPropertyId, r.propertyId);
        sendReliableParsed<SensorSettingStatus>(c, SensorRequest::SettingGet, r.dst, message, kSettingStatus,
                                                statusCallback(&SensorController::applySettingStatus));
        break;
    }
    case SensorUiEvent::SettingSet: {
        // Both ids go out low byte first, the sensor's before the setting's. Sensor 0x004D,
        // setting 0x0102 and value 05 give 4D 00 02 01 05; an empty value leaves just the four id
        // bytes.
        ByteVector params{static_cast<uint8_t>(r.sensorPropertyId & 0xFF),
                          static_cast<uint8_t>(r.sensorPropertyId >> 8), static_cast<uint8_t>(r.propertyId & 0xFF),
                          static_cast<uint8_t>(r.propertyId >> 8)};
        params.insert(params.end(), r.value.begin(), r.value.end());
        // Traced before the send, because params is moved into the message there.
        trace(QStringLiteral("[SENSOR_SET_TX] opcode=0x%1 dst=0x%2 appKey=0x%3 params=[%4]")
                  .arg(formatHexByte(kSettingSetOpcode), hex4(r.dst), hex4(r.appKeyIndex), bytesToHex(params)));
        sendReliableParsed<SensorSettingStatus>(c, SensorRequest::SettingSet, r.dst,
                                                SensorSettingSetMessage(r.appKeyIndex, std::move(params)),
                                                kSettingStatus, statusCallback(&SensorController::applySettingStatus));
        break;
    }
    // The voltage, current and free property reads are the same Sensor Get on the air; what tells
    // them apart afterwards is the op kept in inFlight_.event.
    default:
        trace(QStringLiteral("[SENSOR_CTRL] send op=%1 dst=0x%2 appKey=0x%3 prop=0x%4")
                  .arg(op, hex4(r.dst), hex4(r.appKeyIndex), hex4(r.propertyId)));
        sendReliableParsed<SensorStatus>(c, SensorRequest::Get, r.dst, SensorGetMessage(r.appKeyIndex, r.propertyId),
                                         kSensorStatus, statusCallback(&SensorController::applySensorStatus));
        break;
    }
}

// Keeps just the property ids; tolerances, sampling function and intervals are not passed on to
// the event.
void SensorController::applyDescriptorStatus(uint16_t src, uint16_t dst, const SensorDescriptorStatus& status) {
    // Statuses are posted, so one can run after its request has ended; it must not write into the
    // finished event.
    if (!inFlight_.active) {
        trace(QStringLiteral("[SENSOR_CTRL] applyDescriptorStatus ignored: no pending request src=0x%1 dst=0x%2")
                  .arg(hex4(src), hex4(dst)));
        return;
    }
    SensorUiEvent& e = inFlight_.event;
    e.src = src;
    e.dst = dst;
    // A repeated status replaces the list instead of adding to it.
    e.descriptors.clear();
    for (const SensorDescriptor& d : status.descriptors) e.descriptors.push_back(d.propertyId);
    trace(QStringLiteral("[SENSOR_CTRL] descriptor src=0x%1 dst=0x%2 count=%3 props=[%4]")
              .arg(hex4(src), hex4(dst))
              .arg(e.descriptors.size())
              .arg(propertyList(e.descriptors)));
}

// Takes the first item whose property id equals the requested one and ignores those after it.
// Source and destination are stored even when nothing matches.
void SensorController::applySensorStatus(uint16_t src, uint16_t dst, const SensorStatus& status) {
    if (!inFlight_.active) {
        trace(QStringLiteral("[SENSOR_CTRL] applySensorStatus ignored: no pending request src=0x%1 dst=0x%2")
                  .arg(hex4(src), hex4(dst)));
        return;
    }
    SensorUiEvent& e = inFlight_.event;
    trace(QStringLiteral("[SENSOR_CTRL] status src=0x%1 dst=0x%2 items=%3 expectedProp=0x%4")
              .arg(hex4(src), hex4(dst))
              .arg(status.values.size())
              .arg(hex4(e.propertyId)));
    e.src = src;
    e.dst = dst;
    for (const SensorValue& item : status.values) {
        trace(QStringLiteral("[SENSOR_CTRL] item prop=0x%1 len=%2 raw=[%3]")
                  .arg(hex4(item.propertyId))
                  .arg(item.raw.size())
                  .arg(bytesToHex(item.raw)));
        if (item.propertyId != e.propertyId) continue;
        // Set even when the item has no bytes, which is how a sensor answers for a property it
        // lacks. hasValue with an empty raw thus differs from no matching item at all.
        e.hasValue = true;
        e.raw = item.raw;
        readScalar(e);
        if (e.hasScalar) {
            trace(QStringLiteral("[SENSOR_CTRL] matched prop=0x%1 scalar=%2").arg(hex4(item.propertyId)).arg(e.scalar));
        } else {
            trace(QStringLiteral("[SENSOR_CTRL] matched prop=0x%1 raw-only=[%2]")
                      .arg(hex4(item.propertyId), bytesToHex(item.raw)));
        }
        return;
    }
    // Not a failure by itself: when the exchange completes, Done is still reported, with hasValue
    // false unless an earlier status matched.
    trace(QStringLiteral("[SENSOR_CTRL] no matching property in status for expected prop=0x%1")
              .arg(hex4(e.propertyId)));
}

void SensorController::applySettingStatus(uint16_t src, uint16_t dst, const SensorSettingStatus& status) {
    if (!inFlight_.active) {
        trace(QStringLiteral("[SENSOR_CTRL] applySettingStatus ignored: no pending request src=0x%1 dst=0x%2")
                  .arg(hex4(src), hex4(dst)));
        return;
    }
    trace(QStringLiteral("[SENSOR_CTRL] setting src=0x%1 dst=0x%2 sensorProp=0x%3 settingProp=0x%4 access=%5 len=%6")
              .arg(hex4(src), hex4(dst), hex4(status.sensorPropertyId), hex4(status.settingPropertyId),
                   accessName(status.access))
              .arg(status.raw.size()));
    takeSensorSettingStatus(inFlight_.event, src, dst, status);
}

// Started is reported and leaves the request in flight, while Completed and Failed end it through
// finish().
void SensorController::onReliableEvent(uint32_t requestType, ReliableEventType type) {
    const unsigned ev = static_cast<unsigned>(type);
    if (!inFlight_.active) {
        trace(QStringLiteral("[SENSOR_CTRL] model event ignored: no pending request reqType=%1 ev=%2")
                  .arg(requestType)
                  .arg(ev));
        return;
    }
    switch (static_cast<SensorRequest>(requestType)) {
    case SensorRequest::DescriptorGet:
    case SensorRequest::Get:
    case SensorRequest::SettingGet:
    case SensorRequest::SettingSet:
        break;
    default:
        trace(QStringLiteral("[SENSOR_CTRL] model event ignored: reqType=%1 ev=%2").arg(requestType).arg(ev));
        return;
    }
    // Phase and status are set on a copy, so reporting Start leaves the stored event free to
    // collect the status that follows.
    SensorUiEvent e = inFlight_.event;
    const QString op = opName(e.op);
    switch (type) {
    case ReliableEventType::Started:
        trace(QStringLiteral("[SENSOR_CTRL] event START op=%1 dst=0x%2 prop=0x%3")
                  .arg(op, hex4(e.dst), hex4(e.propertyId)));
        e.phase = SensorUiEvent::Start;
        e.status = kModelStatusSuccess;
        report(e);
        // Returns rather than breaks, because finish() below would end a request that has only
        // begun.
        return;
    case ReliableEventType::Completed:
        if (e.op == SensorUiEvent::DescriptorGet) {
            trace(QStringLiteral("[SENSOR_CTRL] event DONE op=%1 dst=0x%2 descriptors=[%3]")
                      .arg(op, hex4(e.dst), propertyList(e.descriptors)));
        } else {
            trace(QStringLiteral("[SENSOR_CTRL] event DONE op=%1 dst=0x%2 prop=0x%3 hasValue=%4 hasScalar=%5")
                      .arg(op, hex4(e.dst), hex4(e.propertyId))
                      .arg(e.hasValue ? 1 : 0)
                      .arg(e.hasScalar ? 1 : 0));
        }
        // Success means the exchange completed; whether a value came with it is told by hasValue.
        e.phase = SensorUiEvent::Done;
        e.status = kModelStatusSuccess;
        break;
    case ReliableEventType::Failed:
        trace(QStringLiteral("[SENSOR_CTRL] event FAIL op=%1 dst=0x%2 prop=0x%3 timeout")
                  .arg(op, hex4(e.dst), hex4(e.propertyId)));
        e.phase = SensorUiEvent::Fail;
        // The event type carries no reason, so each Failed is reported as a timeout.
        e.status = kModelStatusTimeout;
        break;
    default:
        return;
    }
    finish(e);
}

// ---- public requests ----

void SensorController::sensorGet(uint8_t op, uint16_t dst, uint16_t appKeyIndex, uint16_t propertyId) {
    SensorQueuedRequest r;
    r.op = op;
    r.dst = dst;
    r.appKeyIndex = appKeyIndex;
    r.propertyId = propertyId;
    request(r, false);
}

void SensorController::sensorSettingRequest(uint8_t op, uint16_t dst, uint16_t appKeyIndex, uint16_t sensorPropertyId,
                                            uint16_t settingPropertyId, const std::vector<uint8_t>& value) {
    SensorQueuedRequest r;
    r.op = op;
    r.dst = dst;
    r.appKeyIndex = appKeyIndex;
    // The setting's id takes the propertyId slot, which holds the sensor's id in a Sensor Get;
    // start() and the traces rely on this placement.
    r.propertyId = settingPropertyId;
    r.sensorPropertyId = sensorPropertyId;
    // Copied, since the request may wait in the FIFO after the caller's vector is gone.
    r.value = value;
    request(r, false);
}

// The 0 is never sent: the descriptor message is built from the application key index alone.
void SensorController::descriptorGet(uint16_t dst, uint16_t appKeyIndex) {
    sensorGet(SensorUiEvent::DescriptorGet, dst, appKeyIndex, 0);
}

// Sends what propertyGet() with 0x005D would; the separate op lets the receiver of the event
// recognise the reading.
void SensorController::presentOutputVoltageGet(uint16_t dst, uint16_t appKeyIndex) {
    sensorGet(SensorUiEvent::PresentOutputVoltageGet, dst, appKeyIndex, kPresentOutputVoltageProperty);
}

void SensorController::presentOutputCurrentGet(uint16_t dst, uint16_t appKeyIndex) {
    sensorGet(SensorUiEvent::PresentOutputCurrentGet, dst, appKeyIndex, kPresentOutputCurrentProperty);
}

void SensorController::propertyGet(uint16_t dst, uint16_t appKeyIndex, uint16_t propertyId) {
    sensorGet(SensorUiEvent::PropertyGet, dst, appKeyIndex, propertyId);
}

void SensorController::settingGet(uint16_t dst, uint16_t appKeyIndex, uint16_t sensorPropertyId,
                                  uint16_t settingPropertyId) {
    sensorSettingRequest(SensorUiEvent::SettingGet, dst, appKeyIndex, sensorPropertyId, settingPropertyId, {});
}

// The value goes out byte for byte behind the two ids, so the caller supplies it already encoded.
void SensorController::settingSet(uint16_t dst, uint16_t appKeyIndex, uint16_t sensorPropertyId,
                                  uint16_t settingPropertyId, const std::vector<uint8_t>& value) {
    sensorSettingRequest(SensorUiEvent::SettingSet, dst, appKeyIndex, sensorPropertyId, settingPropertyId, value);
}

#include "access/LightingController.h"

#include <utility>

#include "mesh/Transport.h"
#include "storage/ProjectDatabase.h"

namespace {

constexpr uint32_t kLightnessStatus = 0x824E;
constexpr uint32_t kLightnessRangeStatus = 0x8258;
constexpr uint32_t kCtlTemperatureStatus = 0x8266;
constexpr uint32_t kCtlTemperatureRangeStatus = 0x8263;
constexpr uint32_t kCtlStatus = 0x8260;
constexpr uint32_t kHslStatus = 0x8278;
constexpr uint32_t kLcPropertyStatus = 0x64;

bool carriesTid(uint8_t op) {
    return op == LightingUiEvent::LightnessSet || op == LightingUiEvent::CtlTemperatureSet ||
           op == LightingUiEvent::CtlSet || op == LightingUiEvent::HslSet;
}

bool isRangeSet(uint8_t op) {
    return op == LightingUiEvent::LightnessRangeSet || op == LightingUiEvent::CtlTemperatureRangeSet;
}

// The op of a request type; None for the Light LC types and unknown ones.
uint8_t opOfRequestType(uint32_t requestType) {
    switch (static_cast<LightingRequest>(requestType)) {
    case LightingRequest::LightnessGet: return LightingUiEvent::LightnessGet;
    case LightingRequest::LightnessSet: return LightingUiEvent::LightnessSet;
    case LightingRequest::LightnessRangeGet: return LightingUiEvent::LightnessRangeGet;
    case LightingRequest::LightnessRangeSet: return LightingUiEvent::LightnessRangeSet;
    case LightingRequest::CtlTemperatureGet: return LightingUiEvent::CtlTemperatureGet;
    case LightingRequest::CtlTemperatureSet: return LightingUiEvent::CtlTemperatureSet;
    case LightingRequest::CtlTemperatureRangeGet: return LightingUiEvent::CtlTemperatureRangeGet;
    case LightingRequest::CtlTemperatureRangeSet: return LightingUiEvent::CtlTemperatureRangeSet;
    case LightingRequest::CtlGet: return LightingUiEvent::CtlGet;
    case LightingRequest::CtlSet: return LightingUiEvent::CtlSet;
    case LightingRequest::HslGet: return LightingUiEvent::HslGet;
    case LightingRequest::HslSet: return LightingUiEvent::HslSet;
    default: return LightingUiEvent::None;
    }
}

bool isLcRequestType(uint32_t requestType) {
    return requestType == static_cast<uint32_t>(LightingRequest::LcPropertyGet) ||
           requestType == static_cast<uint32_t>(LightingRequest::LcPropertySet);
}

template <typename Status>
void applyRemainingTime(LightingUiEvent& e, const Status& s) {
    e.hasRemainingTime = s.hasRemainingTime;
    e.remainingTime = s.remainingTime;
}

// The lightness part of a Light Lightness or Light CTL status.
template <typename Status>
void applyLightness(LightingUiEvent& e, const Status& s) {
    e.hasPresentLightness = true;
    e.presentLightness = s.presentLightness;
    e.hasTarget = s.hasTarget;
    e.targetLightness = s.targetLightness;
    applyRemainingTime(e, s);
}

// The temperature part of a Light CTL Temperature or Light CTL status.
template <typename Status>
void applyTemperature(LightingUiEvent& e, const Status& s) {
    e.hasPresentTemperature = true;
    e.presentTemperature = s.presentTemperature;
    e.hasPresentDeltaUv = true;
    e.presentDeltaUv = s.presentDeltaUv;
    e.hasTarget = s.hasTarget;
    e.targetTemperature = s.targetTemperature;
    e.targetDeltaUv = s.targetDeltaUv;
    applyRemainingTime(e, s);
}

void applyLightnessStatus(LightingUiEvent& e, const LightLightnessStatus& s) { applyLightness(e, s); }

void applyCtlTemperature(LightingUiEvent& e, const LightCtlTemperatureStatus& s) { applyTemperature(e, s); }

void applyCtl(LightingUiEvent& e, const LightCtlStatus& s) {
    applyLightness(e, s);
    applyTemperature(e, s);
    e.hasPresentDeltaUv = s.hasPresentDeltaUv;
}

void applyRange(LightingUiEvent& e, const LightRangeStatus& s) {
    e.hasRange = true;
    e.rangeMin = s.rangeMin;
    e.rangeMax = s.rangeMax;
    e.hasRangeStatus = true;
    e.rangeStatus = s.statusCode;
}

void applyHsl(LightingUiEvent& e, const LightHslStatus& s) {
    e.hasPresentLightness = true;
    e.presentLightness = s.lightness;
    e.hasPresentHue = true;
    e.presentHue = s.hue;
    e.hasPresentSaturation = true;
    e.presentSaturation = s.saturation;
    applyRemainingTime(e, s);
}

// The request values an event carries; the queued record holds 0 for the ones
// an operation does not take.
LightingUiEvent eventFor(const LightingQueuedRequest& r) {
    LightingUiEvent e;
    e.op = r.op;
    e.dst = r.dst;
    e.appKeyIndex = r.appKeyIndex;
    e.lightness = r.lightness;
    e.hue = r.hue;
    e.saturation = r.saturation;
    e.temperature = r.temperature;
    e.deltaUv = r.deltaUv;
    return e;
}

}  // namespace

LightingController::LightingController(ProjectDatabase& db, AccessDispatcher& dispatcher, TimerManager& timers)
    : SingleFlightModelController(db, dispatcher, timers) {}

LightingController::LightingController(ProjectDatabase& db, Transport& transport)
    : LightingController(db, transport.dispatcher(), transport.timerManager()) {}

LightingController::~LightingController() { reset(); }

bool LightingController::ensureClient() {
    return ensureModelClient({0x824E, 0x8258, 0x8252, 0x8254, 0x8256, 0x8266, 0x8263, 0x8260, 0x8268, 0x8278, 0x827C,
                              0x827E, 0x827A, 0x8271, 0x8275, 0x8294, 0x8298, 0x829C, 0x64},
                             [this](ModelClient& client) {
                                 forwardEvents(client, this, &LightingController::onReliableEvent);
                             });
}

int32_t LightingController::checkRequest(uint16_t dst, uint16_t appKeyIndex) {
    if (!isUnicastAddress(dst)) return kModelStatusNotAllowed;
    if (!modelHasAppKey(db_, appKeyIndex)) return kModelStatusNoAppKey;
    if (!ensureClient()) return kModelStatusNoClient;
    return kModelStatusSuccess;
}

void LightingController::emitFail(const LightingQueuedRequest& r, int32_t status) {
    LightingUiEvent e = eventFor(r);
    e.phase = LightingUiEvent::Fail;
    e.status = status;
    report(e);
}

// Queued behind the FIFO, or checked and started. Entries taken from the FIFO
// come back with `fromQueue`. The checks wait with the request, so that the
// requests end in the order they were made, even one that fails its checks.
void LightingController::request(const LightingQueuedRequest& r, bool fromQueue) {
    if (mustWait(fromQueue)) return enqueue(r);
    if (const int32_t status = checkRequest(r.dst, r.appKeyIndex); status != kModelStatusSuccess) {
        return emitFail(r, status);
    }
    start(r);
}

template <typename Status>
std::function<void(uint16_t, uint16_t, const Status&)> LightingController::statusCallback(
    void (*apply)(LightingUiEvent&, const Status&)) {
    return [this, mark = lifetime_.mark(), apply](uint16_t src, uint16_t dst, const Status& status) {
        postWhileAlive(post_, mark, [this, apply, src, dst, status] {
            if (!inFlight_.active) return;
            inFlight_.event.src = src;
            inFlight_.event.dst = dst;
            apply(inFlight_.event, status);
        });
    };
}

template <typename Status, typename Message>
void LightingController::send(LightingRequest type, uint16_t dst, const Message& message, uint32_t statusOpcode,
                              void (*apply)(LightingUiEvent&, const Status&)) {
    sendReliableParsed<Status>(*client_, type, dst, message, statusOpcode, statusCallback(apply));
}

void LightingController::start(const LightingQueuedRequest& r) {
    LightingUiEvent e = eventFor(r);
    e.phase = LightingUiEvent::Start;
    if (isRangeSet(r.op)) {
        e.hasRange = true;
        e.rangeMin = r.rangeMin;
        e.rangeMax = r.rangeMax;
    }
    if (carriesTid(r.op)) e.tid = tidCounter_++;
    inFlight_.active = true;
    inFlight_.event = e;

    const uint16_t k = r.appKeyIndex;
    using R = LightingRequest;
    switch (r.op) {
    case LightingUiEvent::LightnessGet:
        send(R::LightnessGet, r.dst, LightLightnessGetMessage(k), kLightnessStatus, &applyLightnessStatus);
        break;
    case LightingUiEvent::LightnessSet:
        send(R::LightnessSet, r.dst, LightLightnessSetMessage(k, r.lightness, e.tid), kLightnessStatus,
             &applyLightnessStatus);
        break;
    case LightingUiEvent::LightnessRangeGet:
        send(R::LightnessRangeGet, r.dst, LightLightnessRangeGetMessage(k), kLightnessRangeStatus, &applyRange);
        break;
    case LightingUiEvent::LightnessRangeSet:
        send(R::LightnessRangeSet, r.dst, LightLightnessRangeSetMessage(k, r.rangeMin, r.rangeMax),
             kLightnessRangeStatus, &applyRange);
        break;
    case LightingUiEvent::CtlTemperatureGet:
        send(R::CtlTemperatureGet, r.dst, LightCtlTemperatureGetMessage(k), kCtlTemperatureStatus,
             &applyCtlTemperature);
        break;
    case LightingUiEvent::CtlTemperatureSet:
        send(R::CtlTemperatureSet, r.dst, LightCtlTemperatureSetMessage(k, r.temperature, r.deltaUv, e.tid),
             kCtlTemperatureStatus, &applyCtlTemperature);
        break;
    case LightingUiEvent::CtlTemperatureRangeGet:
        send(R::CtlTemperatureRangeGet, r.dst, LightCtlTemperatureRangeGetMessage(k), kCtlTemperatureRangeStatus,
             &applyRange);
        break;
    case LightingUiEvent::CtlTemperatureRangeSet:
        send(R::CtlTemperatureRangeSet, r.dst, LightCtlTemperatureRangeSetMessage(k, r.rangeMin, r.rangeMax),
             kCtlTemperatureRangeStatus, &applyRange);
        break;
    case LightingUiEvent::CtlGet:
        send(R::CtlGet, r.dst, LightCtlGetMessage(k), kCtlStatus, &applyCtl);
        break;
    case LightingUiEvent::CtlSet:
        send(R::CtlSet, r.dst, LightCtlSetMessage(k, r.lightness, r.temperature, r.deltaUv, e.tid), kCtlStatus,
             &applyCtl);
        break;
    case LightingUiEvent::HslGet:
        send(R::HslGet, r.dst, LightHslGetMessage(k), kHslStatus, &applyHsl);
        break;
    case LightingUiEvent::HslSet:
        send(R::HslSet, r.dst, LightHslSetMessage(k, r.lightness, r.hue, r.saturation, e.tid), kHslStatus, &applyHsl);
        break;
    default:
        inFlight_ = InFlight{};
        break;
    }
}

void LightingController::onReliableEvent(uint32_t requestType, ReliableEventType type) {
    const bool ends = type == ReliableEventType::Completed || type == ReliableEventType::Failed;
    if (isLcRequestType(requestType)) {
        // A Light LC request held the client; what waited behind it may go now.
        if (ends && !inFlight_.active) serveQueue();
        return;
    }
    if (!inFlight_.active) return;
    const uint8_t op = opOfRequestType(requestType);
    if (op == LightingUiEvent::None || op != inFlight_.event.op) return;
    LightingUiEvent e = inFlight_.event;
    switch (type) {
    case ReliableEventType::Started:
        e.phase = LightingUiEvent::Start;
        e.status = kModelStatusSuccess;
        report(e);
        return;
    case ReliableEventType::Completed:
        e.phase = LightingUiEvent::Done;
        e.status = kModelStatusSuccess;
        break;
    case ReliableEventType::Failed:
        e.phase = LightingUiEvent::Fail;
        e.status = kModelStatusTimeout;
        break;
    default:
        return;
    }
    finish(e);
}

void LightingController::lcProperty(uint8_t op, uint16_t dst, uint16_t appKeyIndex, uint16_t propertyId,
                                    const ByteVector* value) {
    // Refusals by address, key or client end silently, as they always have.
    if (checkRequest(dst, appKeyIndex) != kModelStatusSuccess) return;
    if (isBusy()) {
        // Not sent: say so rather than lose the request without a trace.
        LightingUiEvent e;
        e.op = op;
        e.phase = LightingUiEvent::Fail;
        e.dst = dst;
        e.appKeyIndex = appKeyIndex;
        e.status = kModelStatusBusy;
        report(e);
        return;
    }
    if (value) {
        sendReliableParsed<LightLcPropertyStatus>(*client_, LightingRequest::LcPropertySet, dst,
                                                  LightLcPropertySetMessage(appKeyIndex, propertyId, *value),
                                                  kLcPropertyStatus, nullptr);
    } else {
        sendReliableParsed<LightLcPropertyStatus>(*client_, LightingRequest::LcPropertyGet, dst,
                                                  LightLcPropertyGetMessage(appKeyIndex, propertyId),
                                                  kLcPropertyStatus, nullptr);
    }
}

void LightingController::lcPropertyGet(uint16_t dst, uint16_t appKeyIndex, uint16_t propertyId) {
    lcProperty(LightingUiEvent::LcPropertyGet, dst, appKeyIndex, propertyId, nullptr);
}

void LightingController::lcPropertySet(uint16_t dst, uint16_t appKeyIndex, uint16_t propertyId,
                                       const ByteVector& value) {
    lcProperty(LightingUiEvent::LcPropertySet, dst, appKeyIndex, propertyId, &value);
}

// ---- public requests ----

void LightingController::lightnessGet(uint16_t dst, uint16_t appKeyIndex) {
    request({.op = LightingUiEvent::LightnessGet, .dst = dst, .appKeyIndex = appKeyIndex}, false);
}

void LightingController::lightnessSet(uint16_t dst, uint16_t appKeyIndex, uint16_t lightness) {
    request({.op = LightingUiEvent::LightnessSet, .dst = dst, .appKeyIndex = appKeyIndex, .lightness = lightness},
            false);
}

void LightingController::lightnessRangeGet(uint16_t dst, uint16_t appKeyIndex) {
    request({.op = LightingUiEvent::LightnessRangeGet, .dst = dst, .appKeyIndex = appKeyIndex}, false);
}

void LightingController::lightnessRangeSet(uint16_t dst, uint16_t appKeyIndex, uint16_t rangeMin, uint16_t rangeMax) {
    request({.op = LightingUiEvent::LightnessRangeSet, .dst = dst, .appKeyIndex = appKeyIndex, .rangeMin = rangeMin,
             .rangeMax = rangeMax},
            false);
}

void LightingController::ctlTemperatureGet(uint16_t dst, uint16_t appKeyIndex) {
    request({.op = LightingUiEvent::CtlTemperatureGet, .dst = dst, .appKeyIndex = appKeyIndex}, false);
}

void LightingController::ctlTemperatureSet(uint16_t dst, uint16_t appKeyIndex, uint16_t temperature,
                                           int16_t deltaUv) {
    request({.op = LightingUiEvent::CtlTemperatureSet, .dst = dst, .appKeyIndex = appKeyIndex,
             .temperature = temperature, .deltaUv = deltaUv},
            false);
}

void LightingController::ctlTemperatureRangeGet(uint16_t dst, uint16_t appKeyIndex) {
    request({.op = LightingUiEvent::CtlTemperatureRangeGet, .dst = dst, .appKeyIndex = appKeyIndex}, false);
}

void LightingController::ctlTemperatureRangeSet(uint16_t dst, uint16_t appKeyIndex, uint16_t rangeMin,
                                                uint16_t rangeMax) {
    request({.op = LightingUiEvent::CtlTemperatureRangeSet, .dst = dst, .appKeyIndex = appKeyIndex,
             .rangeMin = rangeMin, .rangeMax = rangeMax},
            false);
}

void LightingController::ctlGet(uint16_t dst, uint16_t appKeyIndex) {
    request({.op = LightingUiEvent::CtlGet, .dst = dst, .appKeyIndex = appKeyIndex}, false);
}

void LightingController::ctlSet(uint16_t dst, uint16_t appKeyIndex, uint16_t lightness, uint16_t temperature,
                                int16_t deltaUv) {
    request({.op = LightingUiEvent::CtlSet, .dst = dst, .appKeyIndex = appKeyIndex, .lightness = lightness,
             .temperature = temperature, .deltaUv = deltaUv},
            false);
}

void LightingController::hslGet(uint16_t dst, uint16_t appKeyIndex) {
    request({.op = LightingUiEvent::HslGet, .dst = dst, .appKeyIndex = appKeyIndex}, false);
}

void LightingController::hslSet(uint16_t dst, uint16_t appKeyIndex, uint16_t lightness, uint16_t hue,
                                uint16_t saturation) {
    request({.op = LightingUiEvent::HslSet, .dst = dst, .appKeyIndex = appKeyIndex, .lightness = lightness, .hue = hue,
             .saturation = saturation},
            false);
}

/*
 * Sends lighting requests for an element and keeps the last values each element reported. Requests
 * pass through send(), which numbers them per element, except the Light LC property requests,
 * which are tracked by element and property with a timer of their own. Reports come back by three
 * paths: the end of a request, a status sent to the local node, and observed group traffic. They
 * meet in the take functions and onLcPropertyStatus, which fill the cache first and emit
 * afterwards. A Set does not touch the cache; its value is only remembered as asked until its
 * request ends.
 */
#include "ui/control/UILightingController.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>
#include <optional>

#include "access/StatusDecoders.h"
#include "host/MeshHostWrapperText.h"
#include "mesh/Formatting.h"
#include "ui/control/ControlReadiness.h"
#include "ui/control/RequestOutcome.h"
#include "ui/control/SniffManager.h"
#include "ui/control/SniffValue.h"
#include "ui/control/StateReports.h"

namespace {

constexpr quint32 kLightLightnessStatus = 0x824E;
constexpr quint32 kLightCtlStatus = 0x8260;
constexpr quint32 kLightCtlTemperatureStatus = 0x8266;
constexpr quint32 kLightHslStatus = 0x8278;
constexpr quint32 kLightLcPropertyStatus = 0x64;
// The largest value the three octets written by setLcProperty can hold: 16,777,215 ms, a little
// over 4 hours 39 minutes.
constexpr int kMaxLcMilliseconds = 0xFFFFFF;

// Element in the upper 16 bits, property in the lower, so no two pairs share a key: element 0x0005
// with property 0x003A gives 0x0005003A.
quint32 lcKey(ushort element, ushort propertyId) { return (quint32(element) << 16) | propertyId; }

// Decides only whether a received property is logged; other properties are cached and reported
// just the same.
bool isLcTimingProperty(ushort id) {
    return id == 0x0036 || id == 0x0037 || id == 0x0038 || id == 0x003A || id == 0x003B || id == 0x003C;
}

// A Light CTL Status in the standard form carries no delta UV; one that has
// none must not overwrite the cached value with whatever the octets after the
// temperature hold.
std::optional<int> presentDeltaUv(const LightCtlStatus& s) {
    if (!s.hasPresentDeltaUv) return std::nullopt;
    return s.presentDeltaUv;
}

}  // namespace

UILightingController::UILightingController(MeshHostWrapper* wrapper, ComPortController* connection,
                                           SniffManager* sniffer, QObject* parent)
    : QObject(parent), wrapper_(wrapper), connection_(connection), sniffer_(sniffer) {
    // With this as the context object, a timer still running when the controller is destroyed does
    // not fire into it.
    startTimeout_ = [this](int ms, std::function<void()> fire) { QTimer::singleShot(ms, this, std::move(fire)); };
    if (wrapper_) {
        connect(wrapper_, &MeshHostWrapper::lightingUiEventReceived, this, &UILightingController::onLightingUiEvent);
        // Answers and late answers are addressed to the local node, which the
        // observed group traffic never carries.
        connect(wrapper_, &MeshHostWrapper::accessRxEventReceived, this, &UILightingController::onAccessRx);
        // The host dropped every request of the area, and their ends with them.
        connect(wrapper_, &MeshHostWrapper::areaOperationsCancelled, this, [this] { requests_.endAll(); });
    }
    if (sniffer_) connect(sniffer_, &SniffManager::sniffRespReceived, this, &UILightingController::onSniffResp);
}

bool UILightingController::canQuery() const { return controlReady(wrapper_, connection_); }

// Element 0 means the model is absent and a negative index that no key is bound, the same
// convention as in UICommandTarget, so a target's fields can be passed in unchecked.
bool UILightingController::canSend(ushort elementAddr, int appKeyIndex) const {
    return canQuery() && elementAddr != 0 && appKeyIndex >= 0;
}

bool UILightingController::hasCachedLcProperty(ushort elementAddr, ushort propertyId) const {
    return lcValues_.contains(lcKey(elementAddr, propertyId));
}

// An unknown property reads as 0, which is also a valid time; hasCachedLcProperty tells the two
// apart.
int UILightingController::cachedLcProperty(ushort elementAddr, ushort propertyId) const {
    return lcValues_.value(lcKey(elementAddr, propertyId), 0);
}

// Emits nothing. With lcPending_ emptied, an LC timer still running finds no entry and ends
// silently, so its request gets no finished signal. The request numbers in requests_ stay, because
// requests already sent can still end.
void UILightingController::clearCaches() {
    for (QHash<ushort, int>* cache : {&lightness_, &lightnessMin_, &lightnessMax_, &temperature_, &temperatureMin_,
                                      &temperatureMax_, &deltaUv_, &hslLightness_, &hue_, &saturation_})
        cache->clear();
    lcValues_.clear();
    lcPending_.clear();
    temperatureOwner_.clear();
    askedLightness_.clear();
    askedTemperature_.clear();
}

// The number is taken before the request goes out, so an end reported from within the call would
// already find it. The callback runs before this returns, which is why callers may capture their
// locals by reference.
quint64 UILightingController::send(ushort element, const std::function<void()>& request) {
    const quint64 number = requests_.send(element);
    request();
    return number;
}

// Entries are not removed when their request ends; they just stop counting here. From then on the
// cached value, which comes from the device's reports, is used instead.
std::optional<int> UILightingController::stillAsked(const QHash<ushort, Asked>& asked, ushort element) const {
    const auto it = asked.constFind(element);
    if (it == asked.cend() || requests_.ended(element, it->request)) return std::nullopt;
    return it->value;
}

bool UILightingController::requestBrightnessRange(ushort elementAddr, int appKeyIndex) {
    return sendWhen(canSend(elementAddr, appKeyIndex),
                    [&] { send(elementAddr, [&] { wrapper_->lightLightnessRangeGet(elementAddr, appKeyIndex); }); });
}

// Reads the CTL state, which brings lightness and temperature together. requestLightnessState is
// the counterpart for an element that has only a Lightness Server.
bool UILightingController::requestBrightnessState(ushort elementAddr, int appKeyIndex) {
    return sendWhen(canSend(elementAddr, appKeyIndex),
                    [&] { send(elementAddr, [&] { wrapper_->lightCtlGet(elementAddr, appKeyIndex); }); });
}

bool UILightingController::requestLightnessState(ushort elementAddr, int appKeyIndex) {
    return sendWhen(canSend(elementAddr, appKeyIndex),
                    [&] { send(elementAddr, [&] { wrapper_->lightLightnessGet(elementAddr, appKeyIndex); }); });
}

bool UILightingController::requestTemperatureRange(ushort elementAddr, int appKeyIndex) {
    return sendWhen(canSend(elementAddr, appKeyIndex), [&] {
        send(elementAddr, [&] { wrapper_->lightCtlTemperatureRangeGet(elementAddr, appKeyIndex); });
    });
}

bool UILightingController::requestTemperatureState(ushort elementAddr, int appKeyIndex) {
    return requestBrightnessState(elementAddr, appKeyIndex);
}

// A Light CTL Set sets both values, so a temperature asked by a Set still on
// its way must go with a later brightness, or the later Set would undo it;
// the same holds the other way round. The narrower Sets leave the other value alone.
void UILightingController::sendCtlSet(ushort elementAddr, int appKeyIndex, bool setsLightness, int value) {
    QHash<ushort, Asked>& asking = setsLightness ? askedLightness_ : askedTemperature_;
    QHash<ushort, Asked>& other = setsLightness ? askedTemperature_ : askedLightness_;
    // Example: the cached temperature is 4000 and a Set asking for 2700 is still on its way. A new
    // brightness of 30000 then goes out as (30000, 2700), not (30000, 4000).
    const std::optional<int> otherAsked = stillAsked(other, elementAddr);
    const int otherValue =
        otherAsked.value_or(setsLightness ? cachedTemperature(elementAddr) : cachedLightness(elementAddr));
    const int lightness = setsLightness ? value : otherValue;
    const int temperature = setsLightness ? otherValue : value;
    const quint64 n = send(elementAddr, [&] {
        wrapper_->lightCtlSet(elementAddr, appKeyIndex, lightness, temperature, cachedDeltaUv(elementAddr));
    });
    // Only the newest asked value is kept per element. The other value, if still asked, moves to
    // this request's number below, so it keeps counting after the earlier Set has ended and until
    // this one does.
    asking[elementAddr] = {value, n};
    // This Set carries the other value now too.
    if (otherAsked) other[elementAddr].request = n;
}

bool UILightingController::setBrightness(ushort elementAddr, int appKeyIndex, int brightness) {
    if (!canSend(elementAddr, appKeyIndex)) return false;
    // A CTL Set would have to carry a temperature, and none is known yet. The Lightness Set
    // changes brightness without inventing one.
    if (!hasCachedTemperature(elementAddr)) return setLightness(elementAddr, appKeyIndex, brightness);
    sendCtlSet(elementAddr, appKeyIndex, true, brightness);
    return true;
}

bool UILightingController::setLightness(ushort elementAddr, int appKeyIndex, int brightness) {
    if (!canSend(elementAddr, appKeyIndex)) return false;
    const quint64 n = send(elementAddr, [&] { wrapper_->lightLightnessSet(elementAddr, appKeyIndex, brightness); });
    // Remembered although this is no CTL Set, so that a temperature change following at once
    // carries the new brightness and not the older cached one.
    askedLightness_[elementAddr] = {brightness, n};
    return true;
}

// Prefers a CTL Set to the CTL element, which needs a known lightness to send along. Without one
// it falls back to the CTL Temperature element, and returns false when that element or its key is
// missing.
bool UILightingController::setTemperature(ushort elementAddr, int appKeyIndex, int temperature,
                                          ushort temperatureElement, int temperatureAppKeyIndex) {
    if (!canSend(elementAddr, appKeyIndex)) return false;
    if (hasCachedLightness(elementAddr)) {
        sendCtlSet(elementAddr, appKeyIndex, false, temperature);
        return true;
    }
    if (temperatureElement == 0 || temperatureAppKeyIndex < 0) return false;
    // Set before sending, because the answer comes from the temperature element. With CTL element
    // 0x0010 and temperature element 0x0011, a status from 0x0011 is then cached and reported
    // under 0x0010, where the request is numbered too.
    temperatureOwner_[temperatureElement] = elementAddr;
    const quint64 n = send(elementAddr, [&] {
        wrapper_->lightCtlTemperatureSet(temperatureElement, temperatureAppKeyIndex, temperature,
                                         cachedDeltaUv(elementAddr));
    });
    askedTemperature_[elementAddr] = {temperature, n};
    return true;
}

bool UILightingController::requestHslState(ushort elementAddr, int appKeyIndex) {
    return sendWhen(canSend(elementAddr, appKeyIndex),
                    [&] { send(elementAddr, [&] { wrapper_->lightHslGet(elementAddr, appKeyIndex); }); });
}

bool UILightingController::setHsl(ushort elementAddr, int appKeyIndex, int lightness, int hue, int saturation) {
    if (!canSend(elementAddr, appKeyIndex)) return false;
    // Each value must fit 16 bits: 70000 goes out as 65535 and -5 as 0, where a plain narrowing
    // would wrap around.
    const auto clamp16 = [](int v) { return std::clamp(v, 0, 0xFFFF); };
    send(elementAddr, [&] {
        wrapper_->lightHslSet(elementAddr, appKeyIndex, clamp16(lightness), clamp16(hue), clamp16(saturation));
    });
    return true;
}

bool UILightingController::requestLcProperty(ushort elementAddr, int appKeyIndex, ushort propertyId) {
    if (!canSend(elementAddr, appKeyIndex) || propertyId == 0) return false;
    // Armed before the request is sent, so that the answer finds its key pending. This request has
    // no number in requests_; it ends by a property status or by the timeout.
    armLcTimeout(elementAddr, propertyId);
    wrapper_->lightLcPropertyGet(elementAddr, appKeyIndex, propertyId);
    return true;
}

bool UILightingController::setLcProperty(ushort elementAddr, int appKeyIndex, ushort propertyId, int milliseconds) {
    if (!canSend(elementAddr, appKeyIndex) || propertyId == 0) return false;
    const int value = std::clamp(milliseconds, 0, kMaxLcMilliseconds);
    armLcTimeout(elementAddr, propertyId);
    // Lowest octet first, as onLcPropertyStatus reads it back: 5000 ms is 0x001388 and goes out as
    // 88 13 00.
    const QList<quint8> raw{quint8(value & 0xFF), quint8((value >> 8) & 0xFF), quint8((value >> 16) & 0xFF)};
    wrapper_->lightLcPropertySet(elementAddr, appKeyIndex, propertyId, raw);
    return true;
}

// Marks the key pending for this request; its timer fails only this request,
// so a late timer of an earlier one never ends a newer request early.
void UILightingController::armLcTimeout(ushort elementAddr, ushort propertyId) {
    const quint32 key = lcKey(elementAddr, propertyId);
    const quint64 request = ++lcRequestCounter_;
    // A second request for the same key replaces the first, and the two share one finished signal.
    // If 7 is pending and 8 follows, the timer of 7 finds 8 and does nothing.
    lcPending_[key] = request;
    startTimeout_(kLcRequestTimeoutMs, [this, key, request, elementAddr, propertyId] {
        const auto it = lcPending_.constFind(key);
        if (it == lcPending_.cend() || it.value() != request) return;
        // Erased before the signal, so a slot that asks again at once gets a fresh entry that this
        // timer does not remove.
        lcPending_.erase(it);
        emit lcPropertyRequestFinished(elementAddr, propertyId, false);
    });
}

void UILightingController::takeLightness(ushort element, int lightness) {
    lightness_[element] = lightness;
    emit brightnessStateUpdated(element, lightness);
}

// Both values are stored before the signal, so a slot reading the cache sees a matching pair.
void UILightingController::takeTemperature(ushort element, int temperature, int deltaUv) {
    temperature_[element] = temperature;
    deltaUv_[element] = deltaUv;
    emit temperatureStateUpdated(element, temperature, deltaUv);
}

// The HSL lightness has a cache of its own; an HSL status neither changes the cached brightness
// nor emits brightnessStateUpdated.
void UILightingController::takeHsl(ushort element, int lightness, int hue, int saturation) {
    hslLightness_[element] = lightness;
    hue_[element] = hue;
    saturation_[element] = saturation;
    emit hslStateUpdated(element, lightness, hue, saturation);
}

// Emits two signals, lightness first. While the first is delivered, the cached temperature is
// still the previous one. A status without delta UV keeps the cached delta UV.
void UILightingController::takeCtl(ushort element, const LightCtlStatus& status) {
    takeLightness(element, status.presentLightness);
    takeTemperature(element, status.presentTemperature, presentDeltaUv(status).value_or(cachedDeltaUv(element)));
}

void UILightingController::onLightingUiEvent(const LightingUiEvent& ev) {
    const ushort element = ev.src != 0 ? ev.src : ev.dst;
    if (element == 0 || ev.phase == LightingUiEvent::Start) return;
    // The Light LC refusals stand for no request of the host's queue.
    if (ev.op >= LightingUiEvent::None) return;
    const bool done = ev.phase == LightingUiEvent::Done;
    // Called after the values are taken and before the finished signal, so a listener knows the
    // reason by the time it hears that the request failed.
    const auto failed = [&](ushort reported) {
        if (!done) emit requestFailed(reported, ev.op, requestFailureText(ev.status));
    };
    // A temperature sent to a CTL Temperature element is reported, and was numbered, under its CTL element.
    const bool temperatureOnly =
        ev.op == LightingUiEvent::CtlTemperatureGet || ev.op == LightingUiEvent::CtlTemperatureSet;
    // An element without a recorded owner stands for itself.
    const ushort owner = temperatureOnly ? temperatureOwner_.value(element, element) : element;
    requests_.countEnd(owner);  // before anyone hears of it
    switch (ev.op) {
    case LightingUiEvent::LightnessGet:
    case LightingUiEvent::LightnessSet:
        // A Done without a lightness updates nothing but still finishes as a success; the other
        // cases treat missing values the same way.
        if (done && ev.hasPresentLightness) takeLightness(element, ev.presentLightness);
        failed(element);
        emit brightnessRequestFinished(element, done);
        break;
    case LightingUiEvent::CtlTemperatureGet:
    case LightingUiEvent::CtlTemperatureSet: {
        if (done && ev.hasPresentTemperature) {
            const int deltaUv = ev.hasPresentDeltaUv ? ev.presentDeltaUv : cachedDeltaUv(owner);
            takeTemperature(owner, ev.presentTemperature, deltaUv);
        }
        failed(owner);
        emit temperatureRequestFinished(owner, done);
        break;
    }
    case LightingUiEvent::CtlGet:
    case LightingUiEvent::CtlSet:
        if (done && ev.hasPresentLightness) takeLightness(element, ev.presentLightness);
        if (done && ev.hasPresentTemperature) {
            const int deltaUv = ev.hasPresentDeltaUv ? ev.presentDeltaUv : cachedDeltaUv(element);
            takeTemperature(element, ev.presentTemperature, deltaUv);
        }
        failed(element);
        // One CTL request serves brightness and temperature alike, whichever of the two asked for
        // it, so both are told that it ended.
        emit brightnessRequestFinished(element, done);
        emit temperatureRequestFinished(element, done);
        break;
    case LightingUiEvent::HslGet:
    case LightingUiEvent::HslSet:
        // Taken only when all three are present; a partial colour would mix new values with old
        // ones.
        if (done && ev.hasPresentLightness && ev.hasPresentHue && ev.hasPresentSaturation) {
            takeHsl(element, ev.presentLightness, ev.presentHue, ev.presentSaturation);
        }
        failed(element);
        emit hslRequestFinished(element, done);
        break;
    // Any other operation has ended with the count above and emits no finished signal here.
    default:
        break;
    }
}

void UILightingController::onSniffResp(const SniffResp& resp) {
    if (resp.srcAddr == 0) return;
    const std::vector<uint8_t> bytes = hexTextToBytes(resp.valueHex);
    if (bytes.empty()) return;
    switch (resp.opcode) {
    case kLightCtlStatus: {
        LightCtlStatus s;
        if (parseLightCtlStatus(bytes.data(), bytes.size(), s)) takeCtl(resp.srcAddr, s);
        break;
    }
    case kLightLightnessStatus:
        // The present lightness is the first two octets, low one first: 34 12 reads as 0x1234, or
        // 4660. Whatever follows is ignored.
        if (bytes.size() >= 2) takeLightness(resp.srcAddr, bytes[0] | (bytes[1] << 8));
        break;
    case kLightLcPropertyStatus:
        onLcPropertyStatus(resp.srcAddr, bytes);
        break;
    default:
        break;
    }
}

// Group statuses arrive through the observed traffic. A Light LC property
// status to the local node answers a pending request, or tells the value of
// an element of the network whose request already failed.
void UILightingController::onAccessRx(const AccessRxEvent& ev) {
    if (ev.opcode != kLightLcPropertyStatus) return onStateReport(ev);
    // Addresses from 0x8000 up are virtual or group addresses. The two octets required are the
    // property id read next.
    if (ev.src == 0 || ev.dst >= 0x8000 || ev.params.size() < 2) return;
    const ushort propertyId = ushort(ev.params[0] | (ev.params[1] << 8));
    // A pending key is enough by itself; the check for a report to the local node applies only
    // when nothing is waiting for this property.
    if (!lcPending_.contains(lcKey(ev.src, propertyId)) && !isStateReportToLocalNode(wrapper_, ev)) return;
    onLcPropertyStatus(ev.src, ev.params);
}

// Every lightness, colour temperature or colour status sent to the local
// node, answer or not: one that answers a request comes again in that
// request's DONE, right after and with the same values (both pass the host
// worker in the order they arrived), so the last values reported are always
// the newest.
void UILightingController::onStateReport(const AccessRxEvent& ev) {
    if (ev.opcode != kLightLightnessStatus && ev.opcode != kLightCtlStatus &&
        ev.opcode != kLightCtlTemperatureStatus && ev.opcode != kLightHslStatus)
        return;
    if (!isStateReportToLocalNode(wrapper_, ev)) return;
    const uint8_t* p = ev.params.data();
    const uint64_t n = ev.params.size();
    switch (ev.opcode) {
    case kLightLightnessStatus: {
        LightLightnessStatus s;
        if (parseLightLightnessStatus(p, n, s)) takeLightness(ev.src, s.presentLightness);
        break;
    }
    case kLightCtlStatus: {
        LightCtlStatus s;
        if (parseLightCtlStatus(p, n, s)) takeCtl(ev.src, s);
        break;
    }
    case kLightCtlTemperatureStatus: {
        // Reported under the CTL element a temperature set went out for, as its DONE is.
        LightCtlTemperatureStatus s;
        if (parseLightCtlTemperatureStatus(p, n, s))
            takeTemperature(temperatureOwner_.value(ev.src, ev.src), s.presentTemperature, s.presentDeltaUv);
        break;
    }
    // Stands for the HSL status alone, since the filter at the top lets just four opcodes through.
    // An opcode added there needs a case of its own here.
    default: {
        LightHslStatus s;
        if (parseLightHslStatus(p, n, s)) takeHsl(ev.src, s.lightness, s.hue, s.saturation);
        break;
    }
    }
}

// Reached from observed traffic and from statuses to the local node, so either path can end a
// pending request.
void UILightingController::onLcPropertyStatus(ushort source, const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 2) {
        qDebug().noquote() << QStringLiteral("[LC_TIMING_RX] status=parse-failed src=%1 bytes=[%2]")
                                  .arg(formatHex16Text(source), bytesToHex(bytes, ' '));
        return;
    }
    const ushort propertyId = ushort(bytes[0] | (bytes[1] << 8));
    const std::span<const uint8_t> value = std::span<const uint8_t>(bytes).subspan(2);
    quint32 milliseconds = 0;
    // Lowest octet first, four at most: 88 13 00 gives 5000. A status with only the property id
    // leaves 0.
    for (std::size_t i = 0; i < value.size() && i < 4; ++i) milliseconds |= quint32(value[i]) << (8 * i);
    const int ms = int(milliseconds);
    if (isLcTimingProperty(propertyId)) {
        qDebug().noquote() << QStringLiteral("[LC_TIMING_RX] src=%1 prop=%2 (%3) bytes=[%4] value=[%5] ms=%6")
                                  .arg(formatHex16Text(source), formatHex16Text(propertyId),
                                       lcTimingPropertyName(propertyId), bytesToHex(bytes, ' '),
                                       bytesToHex(value, ' '))
                                  .arg(ms);
    }
    const quint32 key = lcKey(source, propertyId);
    lcValues_[key] = ms;
    emit lcPropertyUpdated(source, propertyId, ms);
    // The value is cached and reported first, so it is there when the request finishes. The entry
    // goes by key, whichever request set it, and its timer then finds nothing; with no request
    // pending, only the update is emitted.
    if (lcPending_.remove(key) > 0) emit lcPropertyRequestFinished(source, propertyId, true);
}

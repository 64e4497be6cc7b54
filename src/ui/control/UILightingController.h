#pragma once
// The user-interface side of the Light Lightness, CTL, HSL and LC clients:
// checks that a request can go out, hands it to the wrapper, and reports what
// the wrapper's events, the observed traffic and the statuses sent to the
// local node say per element. It caches the
// values every element last reported (never the requested ones). A Light CTL
// Set carries, for the value the user did not change, what the user last
// asked for it while a request that asks it is still pending, else what the
// light reported; when the light never reported it, the narrower Set goes
// instead of an invented value.
#include <QHash>
#include <QObject>

#include <functional>
#include <optional>
#include <vector>

#include "host/MeshHostWrapper.h"
#include "ui/control/RequestNumbers.h"
#include "ui/control/SniffResp.h"

struct LightCtlStatus;

class ComPortController;
class SniffManager;

class UILightingController : public QObject {
    Q_OBJECT
public:
    // Starts a single-shot timer of `ms` that calls `fire` unless the
    // controller is gone by then.
    using TimeoutStarter = std::function<void(int ms, std::function<void()> fire)>;
    static constexpr int kLcRequestTimeoutMs = 4000;

    UILightingController(MeshHostWrapper* wrapper, ComPortController* connection, SniffManager* sniffer,
                         QObject* parent = nullptr);

    bool canQuery() const;
    bool hasCachedLightness(ushort elementAddr) const { return lightness_.contains(elementAddr); }
    bool hasCachedTemperature(ushort elementAddr) const { return temperature_.contains(elementAddr); }
    bool hasCachedHsl(ushort elementAddr) const { return hue_.contains(elementAddr); }
    int cachedLightness(ushort elementAddr) const { return lightness_.value(elementAddr, 0x8000); }
    int cachedLightnessRangeMin(ushort elementAddr) const { return lightnessMin_.value(elementAddr, 0); }
    int cachedLightnessRangeMax(ushort elementAddr) const { return lightnessMax_.value(elementAddr, 0xFFFF); }
    int cachedTemperature(ushort elementAddr) const { return temperature_.value(elementAddr, 800); }
    int cachedTemperatureRangeMin(ushort elementAddr) const { return temperatureMin_.value(elementAddr, 800); }
    int cachedTemperatureRangeMax(ushort elementAddr) const { return temperatureMax_.value(elementAddr, 20000); }
    int cachedHslLightness(ushort elementAddr) const { return hslLightness_.value(elementAddr, 0x8000); }
    int cachedHue(ushort elementAddr) const { return hue_.value(elementAddr, 0); }
    int cachedSaturation(ushort elementAddr) const { return saturation_.value(elementAddr, 0); }
    // The lighting requests of an element sent through here are numbered
    // (see RequestNumbers): a temperature sent to a CTL Temperature element
    // counts under its CTL element, where it is reported.
    quint64 lastLightingRequest(ushort elementAddr) const { return requests_.last(elementAddr); }
    bool lightingRequestEnded(ushort elementAddr, quint64 request) const
    {
        return requests_.ended(elementAddr, request);
    }
    bool hasCachedLcProperty(ushort elementAddr, ushort propertyId) const;
    int cachedLcProperty(ushort elementAddr, ushort propertyId) const;
    // Empties every per-element cache and pending-request mark; no signal.
    void clearCaches();

    // Tests: run the LC request time-outs on their own clock.
    void setTimeoutStarterForTesting(TimeoutStarter starter) { startTimeout_ = std::move(starter); }

public slots:
    // Each returns true when the request was handed to the wrapper.
    bool requestBrightnessRange(ushort elementAddr, int appKeyIndex);
    bool requestBrightnessState(ushort elementAddr, int appKeyIndex);
    bool requestLightnessState(ushort elementAddr, int appKeyIndex);
    bool requestTemperatureRange(ushort elementAddr, int appKeyIndex);
    bool requestTemperatureState(ushort elementAddr, int appKeyIndex);
    // Light CTL Set with the temperature asked (see above) or reported and the
    // reported delta UV; Light Lightness Set while the element has reported no temperature.
    bool setBrightness(ushort elementAddr, int appKeyIndex, int brightness);
    // Light Lightness Set.
    bool setLightness(ushort elementAddr, int appKeyIndex, int brightness);
    // Light CTL Set with the lightness asked or reported and the reported
    // delta UV. While the element has reported no lightness: Light CTL
    // Temperature Set to its temperature element, refused without one.
    // Reports come under `elementAddr`.
    bool setTemperature(ushort elementAddr, int appKeyIndex, int temperature, ushort temperatureElement = 0,
                        int temperatureAppKeyIndex = -1);
    bool requestHslState(ushort elementAddr, int appKeyIndex);
    bool setHsl(ushort elementAddr, int appKeyIndex, int lightness, int hue, int saturation);
    bool requestLcProperty(ushort elementAddr, int appKeyIndex, ushort propertyId);
    // The value goes out as 3 bytes, clamped to 0..0xFFFFFF.
    bool setLcProperty(ushort elementAddr, int appKeyIndex, ushort propertyId, int milliseconds);

signals:
    void brightnessStateUpdated(ushort elementAddr, int brightness);
    void brightnessRequestFinished(ushort elementAddr, bool success);
    // Declared for the range answers, which nothing reports yet.
    void brightnessRangeUpdated(ushort elementAddr, int minBrightness, int maxBrightness);
    void brightnessRangeRequestFinished(ushort elementAddr, bool success);
    void temperatureStateUpdated(ushort elementAddr, int temperature, int deltaUv);
    void temperatureRequestFinished(ushort elementAddr, bool success);
    void hslStateUpdated(ushort elementAddr, int lightness, int hue, int saturation);
    void hslRequestFinished(ushort elementAddr, bool success);
    void temperatureRangeUpdated(ushort elementAddr, int minTemperature, int maxTemperature);
    void temperatureRangeRequestFinished(ushort elementAddr, bool success);
    void lcPropertyUpdated(ushort elementAddr, ushort propertyId, int milliseconds);
    void lcPropertyRequestFinished(ushort elementAddr, ushort propertyId, bool success);
    // Before the matching ...RequestFinished(false): which request (a
    // LightingUiEvent operation) failed and why.
    void requestFailed(ushort elementAddr, int op, const QString& reason);

private:
    // A value the user asked and the number of the last request that carries it.
    struct Asked {
        int value = 0;
        quint64 request = 0;
    };

    bool canSend(ushort elementAddr, int appKeyIndex) const;
    // Numbers a request counted under `element`, then hands it to the wrapper; its number.
    quint64 send(ushort element, const std::function<void()>& request);
    // What the user asked for a value of the element while a request that carries it is pending.
    std::optional<int> stillAsked(const QHash<ushort, Asked>& asked, ushort element) const;
    // Light CTL Set of `value` for the lightness or the temperature; the other
    // value goes as still asked, else as reported.
    void sendCtlSet(ushort elementAddr, int appKeyIndex, bool setsLightness, int value);
    int cachedDeltaUv(ushort elementAddr) const { return deltaUv_.value(elementAddr, 0); }
    void armLcTimeout(ushort elementAddr, ushort propertyId);
    void onLightingUiEvent(const LightingUiEvent& ev);
    void onSniffResp(const SniffResp& resp);
    void onAccessRx(const AccessRxEvent& ev);
    void takeLightness(ushort element, int lightness);
    void takeTemperature(ushort element, int temperature, int deltaUv);
    void takeHsl(ushort element, int lightness, int hue, int saturation);
    // Lightness and temperature of a CTL status; a status without Delta UV keeps the cached one.
    void takeCtl(ushort element, const LightCtlStatus& status);
    void onStateReport(const AccessRxEvent& ev);
    void onLcPropertyStatus(ushort source, const std::vector<uint8_t>& bytes);

    MeshHostWrapper* wrapper_;
    ComPortController* connection_;
    SniffManager* sniffer_;
    QHash<ushort, int> lightness_;
    QHash<ushort, int> lightnessMin_;
    QHash<ushort, int> lightnessMax_;
    QHash<ushort, int> temperature_;
    QHash<ushort, int> temperatureMin_;
    QHash<ushort, int> temperatureMax_;
    QHash<ushort, int> deltaUv_;
    QHash<ushort, int> hslLightness_;
    QHash<ushort, int> hue_;
    QHash<ushort, int> saturation_;
    QHash<ushort, ushort> temperatureOwner_;  // CTL Temperature element -> its CTL element
    QHash<ushort, Asked> askedLightness_, askedTemperature_;  // by CTL element
    RequestNumbers requests_;
    QHash<quint32, int> lcValues_;   // (element << 16) | property id -> milliseconds
    QHash<quint32, quint64> lcPending_;  // the same key -> the request its timer belongs to
    quint64 lcRequestCounter_ = 0;
    TimeoutStarter startTimeout_;
};

#pragma once
// Client side of the Light Lightness, Light CTL, Light HSL and Light LC
// models. One request is in flight for the whole controller; the others wait
// in one FIFO. Lightness, CTL and HSL requests report Start, then Done or Fail,
// as LightingUiEvent records.
#include <cstdint>
#include <functional>
#include <memory>

#include "access/ModelClient.h"
#include "access/ModelControllerSupport.h"

class ProjectDatabase;
class Transport;
class TimerManager;

struct LightingUiEvent {
    enum Op : uint8_t {
        LightnessGet = 0,
        LightnessSet = 1,
        LightnessRangeGet = 2,
        LightnessRangeSet = 3,
        CtlTemperatureGet = 4,
        CtlTemperatureSet = 5,
        CtlTemperatureRangeGet = 6,
        CtlTemperatureRangeSet = 7,
        CtlGet = 8,
        CtlSet = 9,
        HslGet = 10,
        HslSet = 11,
        None = 12,
        // Only in a Fail with status kModelStatusBusy: a Light LC property
        // request that met another request in flight and was not sent.
        LcPropertyGet = 13,
        LcPropertySet = 14,
    };
    enum Phase : uint8_t { Start = 0, Done = 1, Fail = 2 };

    uint8_t op = None;
    uint8_t phase = Start;
    uint16_t src = 0;
    uint16_t dst = 0;  // once a status arrived: the local address it was sent to
    uint16_t appKeyIndex = 0;
    uint8_t tid = 0;
    uint16_t lightness = 0;
    uint16_t hue = 0;
    uint16_t saturation = 0;
    uint16_t temperature = 0;
    int16_t deltaUv = 0;
    bool hasRange = false;
    uint16_t rangeMin = 0;
    uint16_t rangeMax = 0;
    bool hasRangeStatus = false;
    uint8_t rangeStatus = 0;
    bool hasPresentLightness = false;
    uint16_t presentLightness = 0;
    bool hasPresentHue = false;
    uint16_t presentHue = 0;
    bool hasPresentSaturation = false;
    uint16_t presentSaturation = 0;
    bool hasPresentTemperature = false;
    uint16_t presentTemperature = 0;
    bool hasPresentDeltaUv = false;
    int16_t presentDeltaUv = 0;
    bool hasTarget = false;
    uint16_t targetLightness = 0;
    uint16_t targetTemperature = 0;
    int16_t targetDeltaUv = 0;
    bool hasRemainingTime = false;
    uint8_t remainingTime = 0;
    int32_t status = kModelStatusSuccess;
};

// Request types handed to the reliable client.
enum class LightingRequest : uint32_t {
    LightnessGet = 1,
    LightnessSet = 2,
    LightnessRangeGet = 10,
    LightnessRangeSet = 11,
    CtlGet = 12,
    CtlSet = 13,
    CtlTemperatureGet = 17,
    CtlTemperatureSet = 18,
    CtlTemperatureRangeGet = 20,
    CtlTemperatureRangeSet = 21,
    HslGet = 22,
    HslSet = 23,
    LcPropertyGet = 50,
    LcPropertySet = 51,
};

struct LightingQueuedRequest {
    uint8_t op = LightingUiEvent::None;
    uint16_t dst = 0;
    uint16_t appKeyIndex = 0;
    uint16_t lightness = 0;
    uint16_t hue = 0;
    uint16_t saturation = 0;
    uint16_t temperature = 0;
    int16_t deltaUv = 0;
    uint16_t rangeMin = 0;
    uint16_t rangeMax = 0;
};

class LightingController : public SingleFlightModelController<LightingUiEvent, LightingQueuedRequest> {
public:
    // On the Transport's dispatcher and timer service.
    LightingController(ProjectDatabase& db, Transport& transport);
    // The same parts given one by one: tests put a fake sender behind the dispatcher.
    LightingController(ProjectDatabase& db, AccessDispatcher& dispatcher, TimerManager& timers);
    ~LightingController();

    void lightnessGet(uint16_t dst, uint16_t appKeyIndex);
    void lightnessSet(uint16_t dst, uint16_t appKeyIndex, uint16_t lightness);
    void lightnessRangeGet(uint16_t dst, uint16_t appKeyIndex);
    void lightnessRangeSet(uint16_t dst, uint16_t appKeyIndex, uint16_t rangeMin, uint16_t rangeMax);
    void ctlTemperatureGet(uint16_t dst, uint16_t appKeyIndex);
    void ctlTemperatureSet(uint16_t dst, uint16_t appKeyIndex, uint16_t temperature, int16_t deltaUv);
    void ctlTemperatureRangeGet(uint16_t dst, uint16_t appKeyIndex);
    void ctlTemperatureRangeSet(uint16_t dst, uint16_t appKeyIndex, uint16_t rangeMin, uint16_t rangeMax);
    void ctlGet(uint16_t dst, uint16_t appKeyIndex);
    void ctlSet(uint16_t dst, uint16_t appKeyIndex, uint16_t lightness, uint16_t temperature, int16_t deltaUv);
    void hslGet(uint16_t dst, uint16_t appKeyIndex);
    void hslSet(uint16_t dst, uint16_t appKeyIndex, uint16_t lightness, uint16_t hue, uint16_t saturation);
    // Sent only when nothing else is in flight; their answers are not reported.
    void lcPropertyGet(uint16_t dst, uint16_t appKeyIndex, uint16_t propertyId);
    void lcPropertySet(uint16_t dst, uint16_t appKeyIndex, uint16_t propertyId, const ByteVector& value);

private:
    bool ensureClient();
    int32_t checkRequest(uint16_t dst, uint16_t appKeyIndex);
    void request(const LightingQueuedRequest& request, bool fromQueue);
    void reissue(const LightingQueuedRequest& request) override { this->request(request, true); }
    void failDropped(const LightingQueuedRequest& request) override { emitFail(request, kModelStatusCancelled); }
    void start(const LightingQueuedRequest& request);
    void emitFail(const LightingQueuedRequest& request, int32_t status);
    void lcProperty(uint8_t op, uint16_t dst, uint16_t appKeyIndex, uint16_t propertyId, const ByteVector* value);
    void onReliableEvent(uint32_t requestType, ReliableEventType type);

    // Wraps a decoded-status handler: it runs on the worker, only for the
    // request in flight, after the status's addresses were taken.
    template <typename Status>
    std::function<void(uint16_t, uint16_t, const Status&)> statusCallback(void (*apply)(LightingUiEvent&,
                                                                                        const Status&));
    // Sends the request in flight; `apply` fills its event from the answer.
    template <typename Status, typename Message>
    void send(LightingRequest type, uint16_t dst, const Message& message, uint32_t statusOpcode,
              void (*apply)(LightingUiEvent&, const Status&));

    uint8_t tidCounter_ = 0;  // keeps its value across reset()
};

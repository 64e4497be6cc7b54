#pragma once
// Client side of the Sensor model: descriptors, single sensor values and
// sensor settings. One request is in flight for the whole controller and the
// others wait in one FIFO; every step is traced with "[SENSOR_CTRL]" lines on
// the debug log, and each request reports Start, then Done or Fail, as
// SensorUiEvent records.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "access/ModelClient.h"
#include "access/ModelControllerSupport.h"

class ProjectDatabase;
class Transport;
class TimerManager;

struct SensorUiEvent {
    enum Op : uint8_t {
        DescriptorGet = 0,
        PresentOutputVoltageGet = 1,
        PresentOutputCurrentGet = 2,
        PropertyGet = 3,
        SettingGet = 4,
        SettingSet = 5,
        None = 6,
    };
    enum Phase : uint8_t { Start = 0, Done = 1, Fail = 2 };

    uint8_t op = None;
    uint8_t phase = Start;
    uint16_t src = 0;
    uint16_t dst = 0;  // once a status arrived: that status's destination
    uint16_t appKeyIndex = 0;
    uint16_t propertyId = 0;        // Sensor Get: the sensor property; settings: the setting property
    uint16_t sensorPropertyId = 0;  // settings only
    bool hasValue = false;
    std::vector<uint8_t> raw;
    bool hasScalar = false;  // raw had 1 to 4 bytes
    uint32_t scalar = 0;     // raw as an unsigned little-endian number
    uint8_t access = 0;      // Sensor Setting Access of a setting status
    std::vector<uint16_t> descriptors;
    int32_t status = kModelStatusSuccess;
};

// Request types handed to the reliable client.
enum class SensorRequest : uint32_t { DescriptorGet = 1, Get = 2, SettingGet = 8, SettingSet = 9 };

struct SensorQueuedRequest {
    uint8_t op = SensorUiEvent::None;
    uint16_t dst = 0;
    uint16_t appKeyIndex = 0;
    uint16_t propertyId = 0;        // Sensor Get: the property; settings: the setting property
    uint16_t sensorPropertyId = 0;  // settings
    std::vector<uint8_t> value;     // Setting Set
};

struct SensorSettingStatus;
// Fills `e` with what a Sensor Setting Status from `src` to `dst` says: the
// property ids, the access, the raw value and its scalar.
void takeSensorSettingStatus(SensorUiEvent& e, uint16_t src, uint16_t dst, const SensorSettingStatus& status);

// Property ids of a driver's output readings.
inline constexpr uint16_t kPresentOutputVoltageProperty = 0x005D;
inline constexpr uint16_t kPresentOutputCurrentProperty = 0x005C;

class SensorController : public SingleFlightModelController<SensorUiEvent, SensorQueuedRequest> {
public:
    // On the Transport's dispatcher and timer service.
    SensorController(ProjectDatabase& db, Transport& transport);
    // The same parts given one by one: tests put a fake sender behind the dispatcher.
    SensorController(ProjectDatabase& db, AccessDispatcher& dispatcher, TimerManager& timers);
    ~SensorController();

    void descriptorGet(uint16_t dst, uint16_t appKeyIndex);
    void presentOutputVoltageGet(uint16_t dst, uint16_t appKeyIndex);
    void presentOutputCurrentGet(uint16_t dst, uint16_t appKeyIndex);
    void propertyGet(uint16_t dst, uint16_t appKeyIndex, uint16_t propertyId);
    void settingGet(uint16_t dst, uint16_t appKeyIndex, uint16_t sensorPropertyId, uint16_t settingPropertyId);
    void settingSet(uint16_t dst, uint16_t appKeyIndex, uint16_t sensorPropertyId, uint16_t settingPropertyId,
                    const std::vector<uint8_t>& value);

private:
    bool ensureClient();
    void sensorGet(uint8_t op, uint16_t dst, uint16_t appKeyIndex, uint16_t propertyId);
    void sensorSettingRequest(uint8_t op, uint16_t dst, uint16_t appKeyIndex, uint16_t sensorPropertyId,
                              uint16_t settingPropertyId, const std::vector<uint8_t>& value);
    void request(const SensorQueuedRequest& request, bool fromQueue);
    void reissue(const SensorQueuedRequest& request) override { this->request(request, true); }
    void failDropped(const SensorQueuedRequest& request) override { emitFail(request, kModelStatusCancelled); }
    void start(const SensorQueuedRequest& request);
    void emitFail(const SensorQueuedRequest& request, int32_t status);
    void applyDescriptorStatus(uint16_t src, uint16_t dst, const SensorDescriptorStatus& status);
    void applySensorStatus(uint16_t src, uint16_t dst, const SensorStatus& status);
    void applySettingStatus(uint16_t src, uint16_t dst, const SensorSettingStatus& status);
    void onReliableEvent(uint32_t requestType, ReliableEventType type);

    // A decoded-status handler that runs `apply` on the worker.
    template <typename Status>
    std::function<void(uint16_t, uint16_t, const Status&)> statusCallback(
        void (SensorController::*apply)(uint16_t, uint16_t, const Status&));

};

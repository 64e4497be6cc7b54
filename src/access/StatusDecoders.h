/*
 * Couples each status record with its parser through decodeStatus(), so that generic code finds
 * the decoder from the record type at compile time. Numbers are read low octet first and kept in
 * wire units. Optional fields have a has flag that must be checked first, because an absent field
 * reads as 0. Variable parts are copied into vectors, so a record outlives the octets it came
 * from.
 */
#pragma once
// Decoders of the status messages the access layer waits for. Each takes the
// parameter octets after the opcode and fills a record; false means the
// octets were refused and the record must not be used. The octets come from
// the air: no decoder reads past the length it is given.
#include <cstdint>
#include <vector>

// ---- model statuses ----

struct GenericOnOffStatus {
    // Bit 0 alone counts: 0x03 reads as on, 0x02 as off.
    bool presentOnOff = false;
    // Set from two octets on, while the remaining time needs a third, so a target can come without
    // a time.
    bool hasTargetOnOff = false;
    bool targetOnOff = false;
    bool hasRemainingTime = false;
    uint8_t remainingTime = 0;
};

struct GenericOnPowerUpStatus {
    uint8_t onPowerUp = 0;  // 0 off, 1 default, 2 restore
};

struct LightLightnessStatus {
    uint16_t presentLightness = 0;
    // Set together with hasRemainingTime, from 5 octets on; with 3 or 4 the extra octets are
    // ignored.
    bool hasTarget = false;
    uint16_t targetLightness = 0;
    bool hasRemainingTime = false;
    uint8_t remainingTime = 0;
};

struct LightRangeStatus {
    // The parser accepts any code, so a true result does not say that the node agreed to the
    // range.
    uint8_t statusCode = 0;
    uint16_t rangeMin = 0;
    uint16_t rangeMax = 0;
};
using LightLightnessRangeStatus = LightRangeStatus;
using LightCtlTemperatureRangeStatus = LightRangeStatus;

struct LightCtlTemperatureStatus {
    uint16_t presentTemperature = 0;
    // Signed: octets FF FF are -1, not 65535.
    int16_t presentDeltaUv = 0;
    bool hasTarget = false;
    uint16_t targetTemperature = 0;
    int16_t targetDeltaUv = 0;
    bool hasRemainingTime = false;
    uint8_t remainingTime = 0;
};

struct LightCtlStatus {
    uint16_t presentLightness = 0;
    uint16_t presentTemperature = 0;
    bool hasPresentDeltaUv = false;  // false for the standard 9-octet form, which has none
    int16_t presentDeltaUv = 0;
    // Set for exactly 9 octets and from 13 on. In the 9-octet form targetDeltaUv stays 0 because
    // none was sent, which hasPresentDeltaUv being false reveals.
    bool hasTarget = false;
    uint16_t targetLightness = 0;
    uint16_t targetTemperature = 0;
    int16_t targetDeltaUv = 0;
    bool hasRemainingTime = false;
    uint8_t remainingTime = 0;
};

struct LightHslStatus {
    uint16_t lightness = 0;
    uint16_t hue = 0;
    uint16_t saturation = 0;
    bool hasRemainingTime = false;
    uint8_t remainingTime = 0;
};

struct LightLcPropertyStatus {
    uint16_t propertyId = 0;
    std::vector<uint8_t> value;
};

struct SensorValue {
    uint16_t propertyId = 0;
    // Empty when a format B length field is 0x7F or 0. Format A stores its length minus one and so
    // has at least one octet.
    std::vector<uint8_t> raw;
};

struct SensorStatus {
    // In message order, with repeated ids kept; an empty message gives an empty list and true.
    std::vector<SensorValue> values;
};

struct SensorDescriptor {
    uint16_t propertyId = 0;
    // The two tolerances share octets 2 to 4: 23 61 45 is 0x456123, giving 0x123 here and 0x456
    // for the negative one.
    uint16_t positiveTolerance = 0;  // 12 bits
    uint16_t negativeTolerance = 0;  // 12 bits
    uint8_t samplingFunction = 0;
    uint8_t measurementPeriod = 0;
    uint8_t updateInterval = 0;
};

struct SensorDescriptorStatus {
    std::vector<SensorDescriptor> descriptors;
};

struct SensorSettingStatus {
    uint16_t sensorPropertyId = 0;
    uint16_t settingPropertyId = 0;
    uint8_t access = 0;
    std::vector<uint8_t> raw;
};

// ---- configuration statuses ----

struct ModelAppStatus {
    uint8_t status = 0;
    uint16_t elementAddress = 0;
    // 12 bits: octets 34 12 give 0x234, as the upper half of the second octet is masked off.
    uint16_t appKeyIndex = 0;
    // A vendor id with our own company id has it in the upper 16 bits, whichever half of the wire
    // field carried it.
    uint32_t modelId = 0;
    bool isVendor = false;
};

struct ModelSubscriptionStatus {
    uint8_t status = 0;
    uint16_t elementAddress = 0;
    uint16_t address = 0;
    uint32_t modelId = 0;
};

struct CompositionElement {
    uint16_t location = 0;
    std::vector<uint32_t> models;  // SIG models first, then vendor models
};

struct CompositionPage0 {
    uint16_t companyId = 0;
    uint16_t productId = 0;
    // On the wire crpl comes before features; octets 5 and 6 are skipped.
    uint16_t features = 0;
    uint16_t crpl = 0;
    std::vector<CompositionElement> elements;
};

bool parseGenericOnOffStatus(const uint8_t* params, uint64_t length, GenericOnOffStatus& out);
bool parseGenericOnPowerUpStatus(const uint8_t* params, uint64_t length, GenericOnPowerUpStatus& out);
bool parseLightLightnessStatus(const uint8_t* params, uint64_t length, LightLightnessStatus& out);
// Light Lightness Range Status and Light CTL Temperature Range Status.
bool parseLightRangeStatus(const uint8_t* params, uint64_t length, LightRangeStatus& out);
bool parseLightCtlTemperatureStatus(const uint8_t* params, uint64_t length, LightCtlTemperatureStatus& out);
bool parseLightCtlStatus(const uint8_t* params, uint64_t length, LightCtlStatus& out);
bool parseLightHslStatus(const uint8_t* params, uint64_t length, LightHslStatus& out);
bool parseLightLcPropertyStatus(const uint8_t* params, uint64_t length, LightLcPropertyStatus& out);
// Octets A2 0B F0 00 are one format A item: 0x0BA2 >> 5 is property 0x005D, the length bits hold 1
// for two octets, and the value is F0 00. An item cut short refuses the whole message.
bool parseSensorStatus(const uint8_t* params, uint64_t length, SensorStatus& out);
bool parseSensorDescriptorStatus(const uint8_t* params, uint64_t length, SensorDescriptorStatus& out);
bool parseSensorSettingStatus(const uint8_t* params, uint64_t length, SensorSettingStatus& out);

// The length picks the form: 7 octets for a SIG model, 9 for a vendor model, anything else is
// refused.
bool parseModelAppStatus(const uint8_t* params, uint64_t length, ModelAppStatus& out);
bool parseModelSubscriptionStatus(const uint8_t* params, uint64_t length, ModelSubscriptionStatus& out);
// An element takes 4 octets plus 2 per SIG and 4 per vendor model, so two SIG models and one
// vendor model take 12.
bool parseCompositionDataPage0(const uint8_t* params, uint64_t length, CompositionPage0& out);

// Overloads by record type, so that a request can be coupled with the decoder
// of its status generically.
inline bool decodeStatus(const uint8_t* p, uint64_t n, GenericOnOffStatus& s) { return parseGenericOnOffStatus(p, n, s); }
inline bool decodeStatus(const uint8_t* p, uint64_t n, GenericOnPowerUpStatus& s) { return parseGenericOnPowerUpStatus(p, n, s); }
inline bool decodeStatus(const uint8_t* p, uint64_t n, LightLightnessStatus& s) { return parseLightLightnessStatus(p, n, s); }
// Serves both range statuses, since their names are aliases of one type; a second overload would
// be a redefinition.
inline bool decodeStatus(const uint8_t* p, uint64_t n, LightRangeStatus& s) { return parseLightRangeStatus(p, n, s); }
inline bool decodeStatus(const uint8_t* p, uint64_t n, LightCtlTemperatureStatus& s) { return parseLightCtlTemperatureStatus(p, n, s); }
inline bool decodeStatus(const uint8_t* p, uint64_t n, LightCtlStatus& s) { return parseLightCtlStatus(p, n, s); }
inline bool decodeStatus(const uint8_t* p, uint64_t n, LightHslStatus& s) { return parseLightHslStatus(p, n, s); }
inline bool decodeStatus(const uint8_t* p, uint64_t n, LightLcPropertyStatus& s) { return parseLightLcPropertyStatus(p, n, s); }
inline bool decodeStatus(const uint8_t* p, uint64_t n, SensorStatus& s) { return parseSensorStatus(p, n, s); }
inline bool decodeStatus(const uint8_t* p, uint64_t n, SensorDescriptorStatus& s) { return parseSensorDescriptorStatus(p, n, s); }
inline bool decodeStatus(const uint8_t* p, uint64_t n, SensorSettingStatus& s) { return parseSensorSettingStatus(p, n, s); }
inline bool decodeStatus(const uint8_t* p, uint64_t n, ModelAppStatus& s) { return parseModelAppStatus(p, n, s); }
inline bool decodeStatus(const uint8_t* p, uint64_t n, ModelSubscriptionStatus& s) { return parseModelSubscriptionStatus(p, n, s); }
inline bool decodeStatus(const uint8_t* p, uint64_t n, CompositionPage0& s) { return parseCompositionDataPage0(p, n, s); }

/*
 * Turns message fields into the parameter octets that follow an opcode. Each paramBytes starts an
 * empty vector and appends its fields in sending order, so the order of the put calls is the
 * message layout. Model ids come last and go through encodeModelId, which puts the company half
 * first, while key indexes go through 12-bit packing. Nothing here reports an error: a field too
 * wide for its bits is masked, and other values go out as given.
 */
#include "access/AccessMessages.h"

#include <cstddef>

namespace {

// Low octet first whatever the host's byte order: 0xC100 is appended as 00 C1.
void putU16(ByteVector& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void putBytes(ByteVector& out, const uint8_t* data, std::size_t size) { out.insert(out.end(), data, data + size); }

void putBytes(ByteVector& out, const ByteVector& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void putModelId(ByteVector& out, uint32_t modelId) { putBytes(out, encodeModelId(modelId)); }

// Appends both octets or neither. With the flag clear, a non-zero time or delay is silently left
// out.
void putTransition(ByteVector& out, bool hasTransition, uint8_t transitionTime, uint8_t delay) {
    if (!hasTransition) return;
    out.push_back(transitionTime);
    out.push_back(delay);
}

// 0x00010166 becomes 0x01660001; a second swap restores the input.
uint32_t swapHalves(uint32_t v) { return (v << 16) | (v >> 16); }

}  // namespace

// The upper half is tested before the lower, so an id already in order is not swapped even when
// both halves match. A hint that matches neither half falls through to the own-company test.
// Without a hint, 0x12340166 becomes 0x01661234, because its model number looks like our company
// id; the hint 0x1234 keeps it as it is.
uint32_t canonicalModelId(uint32_t modelId, uint16_t hintCompanyId) {
    if (modelId <= 0xFFFF) return modelId;
    const uint16_t hi = static_cast<uint16_t>(modelId >> 16);
    const uint16_t lo = static_cast<uint16_t>(modelId & 0xFFFF);
    if (hintCompanyId != 0) {
        if (hi == hintCompanyId) return modelId;
        if (lo == hintCompanyId) return swapHalves(modelId);
    }
    if (hi == kOwnCompanyId) return modelId;
    if (lo == kOwnCompanyId) return swapHalves(modelId);
    return modelId;
}

// Passes no hint, so only our own company id can cause a swap; an id of another company must
// arrive with the company in its upper half. 0x00010166 is encoded as 66 01 01 00.
ByteVector encodeModelId(uint32_t modelId) {
    ByteVector out;
    if (modelId <= 0xFFFF) {
        putU16(out, static_cast<uint16_t>(modelId));
        return out;
    }
    const uint32_t canonical = canonicalModelId(modelId);
    putU16(out, static_cast<uint16_t>(canonical >> 16));     // company id
    putU16(out, static_cast<uint16_t>(canonical & 0xFFFF));  // model number
    return out;
}

// The middle octet is shared: its low four bits are the top of the NetKey index, its high four
// bits the bottom of the AppKey index. 0x123 and 0x456 give 23 61 45.
ByteVector packKeyIndexPair(uint16_t netKeyIndex, uint16_t appKeyIndex) {
    const uint16_t net = netKeyIndex & 0x0FFF;
    const uint16_t app = appKeyIndex & 0x0FFF;
    return {static_cast<uint8_t>(net & 0xFF), static_cast<uint8_t>((net >> 8) | ((app & 0x0F) << 4)),
            static_cast<uint8_t>(app >> 4)};
}

// The top four bits of the second octet stay zero: 0x1234 is cut to 0x234 and gives 34 02.
ByteVector packKeyIndex(uint16_t keyIndex) {
    const uint16_t idx = keyIndex & 0x0FFF;
    return {static_cast<uint8_t>(idx & 0xFF), static_cast<uint8_t>(idx >> 8)};
}

// ---- configuration messages ----

ByteVector CompositionDataGetMessage::paramBytes() const { return {page}; }

// Three octets of packed indexes and the 16 key octets, 19 in total.
ByteVector AppKeyAddMessage::paramBytes() const {
    ByteVector out = packKeyIndexPair(netKeyIndex, appKeyIndex);
    putBytes(out, appKey.data(), appKey.size());
    return out;
}

ByteVector ConfigAppKeyDeleteMessage::paramBytes() const { return packKeyIndexPair(netKeyIndex, appKeyIndex); }

ByteVector ConfigAppKeyGetMessage::paramBytes() const { return packKeyIndex(netKeyIndex); }

namespace access_detail {

// Gives 6 octets for a SIG model and 8 for a vendor model.
ByteVector modelAppParams(uint16_t elementAddress, uint16_t appKeyIndex, uint32_t modelId) {
    ByteVector out;
    putU16(out, elementAddress);
    putBytes(out, packKeyIndex(appKeyIndex));
    putModelId(out, modelId);
    return out;
}

ByteVector modelSubscriptionParams(uint16_t elementAddress, uint16_t address, uint32_t modelId) {
    ByteVector out;
    putU16(out, elementAddress);
    putU16(out, address);
    putModelId(out, modelId);
    return out;
}

// The order of the two bounds is not checked here.
ByteVector rangeParams(uint16_t rangeMin, uint16_t rangeMax) {
    ByteVector out;
    putU16(out, rangeMin);
    putU16(out, rangeMax);
    return out;
}

}  // namespace access_detail

// Gives 11 octets for a SIG model, 13 for a vendor model.
ByteVector ConfigModelPublicationSetMessage::paramBytes() const {
    ByteVector out;
    putU16(out, elementAddress);
    putU16(out, publishAddress);
    putBytes(out, packKeyIndex(appKeyIndex));  // credential flag 0
    out.push_back(publishTtl);
    out.push_back(publishPeriod);
    out.push_back(publishRetransmit);
    putModelId(out, modelId);
    return out;
}

// The 16-octet label stands where the plain form has a 2-octet address, which makes 25 octets, or
// 27 for a vendor model.
ByteVector PublicationVirtualAddressSetMessage::paramBytes() const {
    ByteVector out;
    putU16(out, elementAddress);
    putBytes(out, labelUuid.data(), labelUuid.size());
    const uint16_t idx = appKeyIndex & 0x0FFF;
    out.push_back(static_cast<uint8_t>(idx & 0xFF));
    // The credential flag lands in bit 12, just above the key index: index 0x123 with flag 1 gives
    // 23 11.
    out.push_back(static_cast<uint8_t>((idx >> 8) | ((credentialFlag & 1) << 4)));
    out.push_back(publishTtl);
    out.push_back(publishPeriod);
    // Count in the low three bits, interval steps in the high five: count 2 and 3 steps give 0x1A.
    // A count of 8 wraps to 0.
    out.push_back(static_cast<uint8_t>((retransmitCount & 0x07) | ((retransmitIntervalSteps & 0x1F) << 3)));
    putModelId(out, modelId);
    return out;
}

// ---- model messages ----

ByteVector GenericOnOffSetMessage::paramBytes() const {
    ByteVector out{onOff, tid};
    putTransition(out, hasTransition, transitionTime, delay);
    return out;
}

ByteVector LightLightnessSetMessage::paramBytes() const {
    ByteVector out;
    putU16(out, lightness);
    out.push_back(tid);
    putTransition(out, hasTransition, transitionTime, delay);
    return out;
}

ByteVector LightCtlTemperatureSetMessage::paramBytes() const {
    ByteVector out;
    putU16(out, temperature);
    // The cast keeps the two's complement bits, so -1 goes out as FF FF.
    putU16(out, static_cast<uint16_t>(deltaUv));
    out.push_back(tid);
    putTransition(out, hasTransition, transitionTime, delay);
    return out;
}

ByteVector LightCtlSetMessage::paramBytes() const {
    ByteVector out;
    putU16(out, lightness);
    putU16(out, temperature);
    putU16(out, static_cast<uint16_t>(deltaUv));
    out.push_back(tid);
    putTransition(out, hasTransition, transitionTime, delay);
    return out;
}

ByteVector LightHslSetMessage::paramBytes() const {
    ByteVector out;
    putU16(out, lightness);
    putU16(out, hue);
    putU16(out, saturation);
    out.push_back(tid);
    putTransition(out, hasTransition, transitionTime, delay);
    return out;
}

ByteVector LightLcPropertyGetMessage::paramBytes() const {
    ByteVector out;
    putU16(out, propertyId);
    return out;
}

ByteVector LightLcPropertySetMessage::paramBytes() const {
    ByteVector out;
    putU16(out, propertyId);
    // No length is written; the value simply runs to the end of the message, in the octet order
    // the caller gave.
    putBytes(out, value);
    return out;
}

ByteVector SensorGetMessage::paramBytes() const {
    ByteVector out;
    putU16(out, propertyId);
    return out;
}

ByteVector SensorSettingGetMessage::paramBytes() const {
    ByteVector out;
    putU16(out, sensorPropertyId);
    putU16(out, settingPropertyId);
    return out;
}

// Two top bits set mark the 3-octet form that parseAccessOpcode reads back. Opcode 0x05 with
// company 0x0166 gives C5 66 01.
ByteVector VendorSetMessage::opcodeBytes() const {
    return {static_cast<uint8_t>(0xC0 | (opcode & 0x3F)), static_cast<uint8_t>(companyId & 0xFF),
            static_cast<uint8_t>(companyId >> 8)};
}

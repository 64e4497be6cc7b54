#include "access/StatusDecoders.h"

#include <utility>

#include "access/AccessMessages.h"

namespace {

uint16_t u16At(const uint8_t* p, uint64_t offset) {
    return static_cast<uint16_t>(p[offset] | (p[offset + 1] << 8));
}

int16_t i16At(const uint8_t* p, uint64_t offset) { return static_cast<int16_t>(u16At(p, offset)); }

// A null pointer is only acceptable together with an empty parameter block.
bool validInput(const uint8_t* p, uint64_t n) { return p != nullptr || n == 0; }

// Vendor model ids in Model App Status and composition data: c sits where the
// company id belongs, m where the model number does. Nodes are not consistent
// about that, so our own company id decides which half is which.
uint32_t vendorModelIdFromWire(uint16_t c, uint16_t m) {
    // Model number 0 of company c; c alone would read as a SIG model id.
    if (m == 0) return static_cast<uint32_t>(c) << 16;
    if (c == kOwnCompanyId) return (static_cast<uint32_t>(kOwnCompanyId) << 16) | m;
    if (m == kOwnCompanyId) return (static_cast<uint32_t>(kOwnCompanyId) << 16) | c;
    return (static_cast<uint32_t>(m) << 16) | c;
}

}  // namespace

bool parseGenericOnOffStatus(const uint8_t* p, uint64_t n, GenericOnOffStatus& out) {
    if (!validInput(p, n) || n < 1 || n > 3) return false;
    out = {};
    out.presentOnOff = (p[0] & 1) != 0;
    if (n >= 2) {
        out.hasTargetOnOff = true;
        out.targetOnOff = (p[1] & 1) != 0;
    }
    if (n == 3) {
        out.hasRemainingTime = true;
        out.remainingTime = p[2];
    }
    return true;
}

bool parseGenericOnPowerUpStatus(const uint8_t* p, uint64_t n, GenericOnPowerUpStatus& out) {
    if (!validInput(p, n) || n < 1 || p[0] > 2) return false;
    out.onPowerUp = p[0];
    return true;
}

bool parseLightLightnessStatus(const uint8_t* p, uint64_t n, LightLightnessStatus& out) {
    if (!validInput(p, n) || n < 2) return false;
    out = {};
    out.presentLightness = u16At(p, 0);
    if (n >= 5) {
        out.hasTarget = true;
        out.targetLightness = u16At(p, 2);
        out.hasRemainingTime = true;
        out.remainingTime = p[4];
    }
    return true;
}

bool parseLightRangeStatus(const uint8_t* p, uint64_t n, LightRangeStatus& out) {
    if (!validInput(p, n) || n < 5) return false;
    out.statusCode = p[0];
    out.rangeMin = u16At(p, 1);
    out.rangeMax = u16At(p, 3);
    return true;
}

bool parseLightCtlTemperatureStatus(const uint8_t* p, uint64_t n, LightCtlTemperatureStatus& out) {
    if (!validInput(p, n) || n < 4) return false;
    out = {};
    out.presentTemperature = u16At(p, 0);
    out.presentDeltaUv = i16At(p, 2);
    if (n >= 9) {
        out.hasTarget = true;
        out.targetTemperature = u16At(p, 4);
        out.targetDeltaUv = i16At(p, 6);
        out.hasRemainingTime = true;
        out.remainingTime = p[8];
    }
    return true;
}

// Our nodes' Light CTL Status carries Delta UV: 4, 6 or 13 octets. Other
// devices send the standard 9 octets (present and target lightness and
// temperature, remaining time), which none of ours uses, so 9 octets are read
// that way; reading them as ours would take the target lightness for a Delta UV.
bool parseLightCtlStatus(const uint8_t* p, uint64_t n, LightCtlStatus& out) {
    if (!validInput(p, n) || n < 4) return false;
    out = {};
    out.presentLightness = u16At(p, 0);
    out.presentTemperature = u16At(p, 2);
    if (n == 9) {
        out.hasTarget = true;
        out.targetLightness = u16At(p, 4);
        out.targetTemperature = u16At(p, 6);
        out.hasRemainingTime = true;
        out.remainingTime = p[8];
        return true;
    }
    // The 4-octet form stands for Delta UV 0.
    out.hasPresentDeltaUv = true;
    if (n < 6) return true;
    out.presentDeltaUv = i16At(p, 4);
    if (n < 13) return true;
    out.hasTarget = true;
    out.targetLightness = u16At(p, 6);
    out.targetTemperature = u16At(p, 8);
    out.targetDeltaUv = i16At(p, 10);
    out.hasRemainingTime = true;
    out.remainingTime = p[12];
    return true;
}

bool parseLightHslStatus(const uint8_t* p, uint64_t n, LightHslStatus& out) {
    if (!validInput(p, n) || n < 6) return false;
    out = {};
    out.lightness = u16At(p, 0);
    out.hue = u16At(p, 2);
    out.saturation = u16At(p, 4);
    if (n >= 7) {
        out.hasRemainingTime = true;
        out.remainingTime = p[6];
    }
    return true;
}

bool parseLightLcPropertyStatus(const uint8_t* p, uint64_t n, LightLcPropertyStatus& out) {
    if (!validInput(p, n) || n < 2) return false;
    out.propertyId = u16At(p, 0);
    out.value.assign(p + 2, p + n);
    return true;
}

bool parseSensorStatus(const uint8_t* p, uint64_t n, SensorStatus& out) {
    out.values.clear();
    if (!validInput(p, n)) return false;
    uint64_t o = 0;
    while (o < n) {
        const uint8_t h = p[o];
        uint64_t headerLength = 0;
        uint64_t valueLength = 0;
        uint16_t propertyId = 0;
        if ((h & 1) == 0) {
            // Format A: 4-bit length (stored minus one), 11-bit property id.
            headerLength = 2;
            if (n - o < headerLength) return false;
            const uint16_t v = u16At(p, o);
            valueLength = ((v >> 1) & 0x0F) + 1u;
            propertyId = static_cast<uint16_t>(v >> 5);
        } else {
            // Format B: the 7-bit field is the length itself, then a 16-bit property id.
            // 0x7F is what a standard sensor sends for a property it does not have:
            // the property with no value.
            headerLength = 3;
            if (n - o < headerLength) return false;
            valueLength = (h >> 1) == 0x7F ? 0 : h >> 1;
            propertyId = u16At(p, o + 1);
        }
        if (n - o - headerLength < valueLength) return false;
        const uint8_t* value = p + o + headerLength;
        out.values.push_back({propertyId, std::vector<uint8_t>(value, value + valueLength)});
        o += headerLength + valueLength;
    }
    return true;
}

bool parseSensorDescriptorStatus(const uint8_t* p, uint64_t n, SensorDescriptorStatus& out) {
    out.descriptors.clear();
    if (!validInput(p, n) || n % 8 != 0) return false;
    for (uint64_t o = 0; o < n; o += 8) {
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[o + i];
        SensorDescriptor d;
        d.propertyId = static_cast<uint16_t>(bits & 0xFFFF);
        d.positiveTolerance = static_cast<uint16_t>((bits >> 16) & 0x0FFF);
        d.negativeTolerance = static_cast<uint16_t>((bits >> 28) & 0x0FFF);
        d.samplingFunction = p[o + 5];
        d.measurementPeriod = p[o + 6];
        d.updateInterval = p[o + 7];
        out.descriptors.push_back(d);
    }
    return true;
}

bool parseSensorSettingStatus(const uint8_t* p, uint64_t n, SensorSettingStatus& out) {
    if (!validInput(p, n) || n < 5) return false;
    out.sensorPropertyId = u16At(p, 0);
    out.settingPropertyId = u16At(p, 2);
    out.access = p[4];
    out.raw.assign(p + 5, p + n);
    return true;
}

bool parseModelAppStatus(const uint8_t* p, uint64_t n, ModelAppStatus& out) {
    if (!validInput(p, n) || (n != 7 && n != 9)) return false;
    out.status = p[0];
    out.elementAddress = u16At(p, 1);
    out.appKeyIndex = static_cast<uint16_t>(p[3] | ((p[4] & 0x0F) << 8));
    if (n == 7) {
        out.modelId = u16At(p, 5);
        out.isVendor = false;
    } else {
        out.modelId = vendorModelIdFromWire(u16At(p, 5), u16At(p, 7));
        out.isVendor = true;
    }
    return true;
}

bool parseModelSubscriptionStatus(const uint8_t* p, uint64_t n, ModelSubscriptionStatus& out) {
    if (!validInput(p, n) || (n != 7 && n != 9)) return false;
    out.status = p[0];
    out.elementAddress = u16At(p, 1);
    out.address = u16At(p, 3);
    out.modelId = n == 7 ? u16At(p, 5) : (static_cast<uint32_t>(u16At(p, 7)) << 16) | u16At(p, 5);
    return true;
}

bool parseCompositionDataPage0(const uint8_t* p, uint64_t n, CompositionPage0& out) {
    if (!validInput(p, n) || n < 11 || p[0] != 0) return false;
    out.companyId = u16At(p, 1);
    out.productId = u16At(p, 3);
    out.crpl = u16At(p, 7);
    out.features = u16At(p, 9);
    out.elements.clear();
    uint64_t o = 11;
    while (n - o >= 4) {
        CompositionElement element;
        element.location = u16At(p, o);
        const uint8_t sigCount = p[o + 2];
        const uint8_t vendorCount = p[o + 3];
        o += 4;
        if (n - o < uint64_t{sigCount} * 2 + uint64_t{vendorCount} * 4) return false;
        for (uint8_t i = 0; i < sigCount; ++i, o += 2) element.models.push_back(u16At(p, o));
        for (uint8_t i = 0; i < vendorCount; ++i, o += 4)
            element.models.push_back(vendorModelIdFromWire(u16At(p, o), u16At(p, o + 2)));
        out.elements.push_back(std::move(element));
    }
    return true;  // 1 to 3 trailing octets are ignored
}

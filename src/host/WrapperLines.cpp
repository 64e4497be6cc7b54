#include "host/WrapperLines.h"

#include <algorithm>

#include "mesh/Formatting.h"

namespace wrapperlines {

namespace {

QString hex16(uint16_t value) { return formatHex16Text(value); }

QString dec(int64_t value) { return QString::number(value); }
QString udec(uint64_t value) { return QString::number(value); }

// "0x" and four upper-case digits: the configuration runners look for "uni=0x".
QString lowerPrefixHex16(uint16_t value) {
    return QStringLiteral("0x") + QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

QString modelPhaseName(uint8_t phase) {
    switch (phase) {
    case 0: return QStringLiteral("START");
    case 1: return QStringLiteral("DONE");
    case 2: return QStringLiteral("FAIL");
    default: return QStringLiteral("?");
    }
}

QString cfgPhaseName(uint8_t phase) {
    switch (phase) {
    case 0: return QStringLiteral("START");
    case 1: return QStringLiteral("PROG");
    case 2: return QStringLiteral("DONE");
    case 3: return QStringLiteral("FAIL");
    default: return QStringLiteral("?");
    }
}

QString provDoneText(uint8_t flags) {
    QString text = QStringLiteral("ProvDone");
    if (flags & ProvFlagWait) text += QStringLiteral(" WAIT");
    if (flags & ProvFlagOk) text += QStringLiteral(" OK");
    if (flags & ProvFlagTimeout) text += QStringLiteral(" TIMEOUT");
    if (flags & ProvFlagError) text += QStringLiteral(" ERROR");
    return text;
}

QString foundDeviceMacText(const std::array<uint8_t, 6>& mac) {
    std::array<uint8_t, 6> reversed{};
    std::reverse_copy(mac.begin(), mac.end(), reversed.begin());
    return macToString(reversed);
}

QString cfgEventLine(const CfgUiEvent& event, const QString& detail) {
    return QStringLiteral("[CFG] ") + cfgPhaseName(event.phase) + QStringLiteral(" op=") + udec(event.op) +
           QStringLiteral(" uni=") + lowerPrefixHex16(event.unicast) + QStringLiteral(" st=0x") +
           formatHexByte(event.status) + QLatin1Char(' ') + detail;
}

QString batchTtlFinishedLine(int total, int successful, int failed) {
    return QStringLiteral("[CFG] Batch Set TTL finished total=%1 success=%2 failed=%3")
        .arg(total)
        .arg(successful)
        .arg(failed);
}

QString sensorEventLine(const SensorUiEvent& event) {
    static const char* const kOps[] = {"DescriptorGet", "PresentOutputVoltageGet", "PresentOutputCurrentGet",
                                       "PropertyGet",   "SettingGet",              "SettingSet"};
    const QString op = event.op < std::size(kOps) ? QString::fromLatin1(kOps[event.op]) : QStringLiteral("Unknown");
    QString line = QStringLiteral("[SENSOR] ") + modelPhaseName(event.phase) + QStringLiteral(" op=") + op +
                   QStringLiteral(" dst=") + hex16(event.dst) + QStringLiteral(" appKey=") + hex16(event.appKeyIndex) +
                   QStringLiteral(" prop=") + hex16(event.propertyId);
    if (event.src != 0) line += QStringLiteral(" src=") + hex16(event.src);
    if (event.hasValue) line += QStringLiteral(" raw=[") + bytesToHex(event.raw, ' ') + QLatin1Char(']');
    if (event.hasScalar) line += QStringLiteral(" scalar=") + udec(event.scalar);
    if (event.phase == SensorUiEvent::Fail) line += QStringLiteral(" err=") + dec(event.status);
    return line;
}

QString lightingEventLine(const LightingUiEvent& e) {
    QString line = QStringLiteral("[LIGHT] ") + modelPhaseName(e.phase) + QStringLiteral(" dst=") + hex16(e.dst) +
                   QStringLiteral(" appKey=") + hex16(e.appKeyIndex) + QStringLiteral(" tid=") + udec(e.tid);
    switch (e.op) {
    case LightingUiEvent::LightnessSet:
        line += QStringLiteral(" lightness=") + udec(e.lightness);
        break;
    case LightingUiEvent::LightnessRangeGet:
    case LightingUiEvent::LightnessRangeSet:
    case LightingUiEvent::CtlTemperatureRangeGet:
    case LightingUiEvent::CtlTemperatureRangeSet:
        if (e.hasRange) line += QStringLiteral(" rangeMin=") + udec(e.rangeMin) + QStringLiteral(" rangeMax=") + udec(e.rangeMax);
        break;
    case LightingUiEvent::CtlTemperatureSet:
        line += QStringLiteral(" temperature=") + udec(e.temperature) + QStringLiteral(" deltaUv=") + dec(e.deltaUv);
        break;
    case LightingUiEvent::CtlSet:
        line += QStringLiteral(" lightness=") + udec(e.lightness) + QStringLiteral(" temperature=") +
                udec(e.temperature) + QStringLiteral(" deltaUv=") + dec(e.deltaUv);
        break;
    case LightingUiEvent::HslSet:
        line += QStringLiteral(" lightness=") + udec(e.lightness) + QStringLiteral(" hue=") + udec(e.hue) +
                QStringLiteral(" saturation=") + udec(e.saturation);
        break;
    default:
        break;
    }
    if (e.src != 0) line += QStringLiteral(" src=") + hex16(e.src);
    if (e.hasPresentLightness) line += QStringLiteral(" presentLightness=") + udec(e.presentLightness);
    if (e.hasPresentHue) line += QStringLiteral(" presentHue=") + udec(e.presentHue);
    if (e.hasPresentSaturation) line += QStringLiteral(" presentSaturation=") + udec(e.presentSaturation);
    if (e.hasPresentTemperature) line += QStringLiteral(" presentTemperature=") + udec(e.presentTemperature);
    if (e.hasPresentDeltaUv) line += QStringLiteral(" presentDeltaUv=") + dec(e.presentDeltaUv);
    if (e.hasTarget) {
        line += QStringLiteral(" targetLightness=") + udec(e.targetLightness) + QStringLiteral(" targetTemperature=") +
                udec(e.targetTemperature) + QStringLiteral(" targetDeltaUv=") + dec(e.targetDeltaUv);
    }
    if (e.hasRemainingTime) line += QStringLiteral(" rem=0x") + formatHexByte(e.remainingTime);
    if (e.phase == LightingUiEvent::Fail) line += QStringLiteral(" err=") + dec(e.status);
    if (e.hasRangeStatus) line += QStringLiteral(" status=") + udec(e.rangeStatus);
    return line;
}

bool vendorAddressArgumentsValid(int dstAddr, int appKeyIndex, int vendorCompanyId) {
    return dstAddr >= 1 && dstAddr <= 0x7FFF && appKeyIndex >= 0 && appKeyIndex <= 0xFFFF && vendorCompanyId >= 0 &&
           vendorCompanyId <= 0xFFFF;
}

QString firmwareUpdateRequestLine(uint16_t dst, uint16_t appKeyIndex, uint16_t companyId, uint8_t eraseBlocks,
                                  uint8_t startBlock) {
    const QString erase = formatHexByte(eraseBlocks);
    const QString start = formatHexByte(startBlock);
    return QStringLiteral("[VENDOR] OTA bootloader request dst=") + hex16(dst) + QStringLiteral(" appKey=") +
           hex16(appKeyIndex) + QStringLiteral(" company=") + hex16(companyId) + QStringLiteral(" eraseBlocks=") +
           erase + QStringLiteral(" startBlock=") + start + QStringLiteral(" payload=CF") +
           formatHexByte(uint8_t(companyId & 0xFF)) + formatHexByte(uint8_t(companyId >> 8)) + QStringLiteral("FF") +
           erase + start + formatHexByte(1);
}

bool isLcTimingProperty(uint16_t propertyId) {
    return propertyId >= 0x0036 && propertyId <= 0x003C && propertyId != 0x0039;
}

std::vector<uint8_t> lcPropertyParameters(uint16_t propertyId, const std::vector<uint8_t>& value) {
    std::vector<uint8_t> bytes{uint8_t(propertyId & 0xFF), uint8_t(propertyId >> 8)};
    bytes.insert(bytes.end(), value.begin(), value.end());
    return bytes;
}

QString nextGroupAddressText(const std::vector<GroupRecord>& groups) {
    constexpr uint16_t kFirst = 0xC000;
    constexpr uint16_t kLast = 0xFEFF;
    std::optional<uint16_t> highest;
    for (const GroupRecord& g : groups) {
        if (g.address >= kFirst && g.address <= kLast && (!highest || g.address > *highest)) highest = g.address;
    }
    if (highest && *highest == kLast) return {};
    const uint16_t next = highest ? uint16_t(*highest + 1) : kFirst;
    return QStringLiteral("%1").arg(next, 4, 16, QLatin1Char('0')).toUpper();
}

std::optional<FoundDevice> foundDeviceFromTexts(const QString& uuid, const QString& mac, const QString& name, int rssi,
                                                qlonglong rxTime, int index) {
    FoundDevice device;
    std::array<uint8_t, 6> macInTextOrder{};
    if (!hexToBytes(uuid, device.uuid) || !parseMac(mac, macInTextOrder)) return std::nullopt;
    std::reverse_copy(macInTextOrder.begin(), macInTextOrder.end(), device.mac.begin());
    device.rssi = static_cast<int8_t>(rssi & 0xFF);
    device.rxTime = static_cast<uint32_t>(rxTime & 0xFFFFFFFF);
    device.index = index;
    device.name = name.toStdString();
    return device;
}

}  // namespace wrapperlines

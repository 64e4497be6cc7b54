/*
 * Builds log lines by joining a bracketed tag, the fixed fields and then the optional ones whose
 * flag or value says they are there, so the order of the key=value pairs stays stable. The event
 * lines share the number helpers and phase names; the vendor lines take some texts from a ready
 * JSON form. The remaining functions check or convert values between the user interface and the
 * stack, where byte order matters most. No state is kept between calls, so they need no particular
 * order.
 */
#include "host/WrapperLines.h"

#include <QStringList>

#include <algorithm>

#include "host/MeshHost.h"
#include "mesh/Formatting.h"

namespace wrapperlines {

namespace {

QString hex16(uint16_t value) { return formatHex16Text(value); }

// Signed values must go through dec(): an RSSI of -1 handed to udec() would widen to
// 18446744073709551615.
QString dec(int64_t value) { return QString::number(value); }
QString udec(uint64_t value) { return QString::number(value); }

// "0x" and four upper-case digits: the configuration runners look for "uni=0x".
QString lowerPrefixHex16(uint16_t value) {
    // Only the digits are upper-cased, before the prefix is joined on: 26 gives "0x001A".
    // Upper-casing the whole text would turn the prefix into "0X" and break the search for
    // "uni=0x".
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

// Not interchangeable with modelPhaseName(): configuration events have a progress phase at 1, so 2
// means DONE here and FAIL there.
QString cfgPhaseName(uint8_t phase) {
    switch (phase) {
    case 0: return QStringLiteral("START");
    case 1: return QStringLiteral("PROG");
    case 2: return QStringLiteral("DONE");
    case 3: return QStringLiteral("FAIL");
    default: return QStringLiteral("?");
    }
}

// The flags are tested one by one, not as alternatives: wait and error together give "ProvDone
// WAIT ERROR", and no flag gives the bare "ProvDone".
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
    // The formatter writes the bytes in array order, so they are turned round first: 01 02 03 04
    // 05 06 in the record reads "06:05:04:03:02:01".
    std::reverse_copy(mac.begin(), mac.end(), reversed.begin());
    return macToString(reversed);
}

// Joined with + rather than arg(), so a percent sign in the detail text stays as it is. An empty
// detail leaves the line with a trailing space.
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

QString genericEventLine(const GenericUiEvent& e) {
    // The position in the table is the operation's numeric value, so a new operation must be added
    // in the order of its enumeration. Values past the end print "Unknown" instead of reading
    // outside the array.
    static const char* const kOps[] = {"OnOffGet", "OnOffSet", "OnOffSetUnack", "OnPowerUpGet", "OnPowerUpSet"};
    const QString op = e.op < std::size(kOps) ? QString::fromLatin1(kOps[e.op]) : QStringLiteral("Unknown");
    QString line = QStringLiteral("[GEN] ") + modelPhaseName(e.phase) + QStringLiteral(" op=") + op +
                   QStringLiteral(" dst=") + hex16(e.dst) + QStringLiteral(" appKey=") + hex16(e.appKeyIndex) +
                   QStringLiteral(" on=") + (e.on ? QLatin1Char('1') : QLatin1Char('0')) + QStringLiteral(" tid=") +
                   udec(e.tid);
    // 0 is the unassigned mesh address, which cannot be a sender, so it serves as "no source
    // known". The fields below have flags of their own because 0 is a valid value for them, such
    // as present=0 for a light that is off.
    if (e.src != 0) line += QStringLiteral(" src=") + hex16(e.src);
    if (e.hasOnOff) line += QStringLiteral(" present=") + udec(e.presentOnOff);
    if (e.hasTargetOnOff) line += QStringLiteral(" target=") + udec(e.targetOnOff);
    if (e.hasRemainingTime) line += QStringLiteral(" rem=0x") + formatHexByte(e.remainingTime);
    if (e.hasOnPowerUp) line += QStringLiteral(" on_power_up=") + udec(e.onPowerUp);
    if (e.phase == GenericUiEvent::Fail) line += QStringLiteral(" err=") + dec(e.status);
    return line;
}

QString sensorEventLine(const SensorUiEvent& event) {
    // Indexed by the numeric operation value, as in genericEventLine(); the order of the names
    // must follow the enumeration.
    static const char* const kOps[] = {"DescriptorGet", "PresentOutputVoltageGet", "PresentOutputCurrentGet",
                                       "PropertyGet",   "SettingGet",              "SettingSet"};
    const QString op = event.op < std::size(kOps) ? QString::fromLatin1(kOps[event.op]) : QStringLiteral("Unknown");
    QString line = QStringLiteral("[SENSOR] ") + modelPhaseName(event.phase) + QStringLiteral(" op=") + op +
                   QStringLiteral(" dst=") + hex16(event.dst) + QStringLiteral(" appKey=") + hex16(event.appKeyIndex) +
                   QStringLiteral(" prop=") + hex16(event.propertyId);
    if (event.src != 0) line += QStringLiteral(" src=") + hex16(event.src);
    // The raw bytes and the scalar depend on separate flags, so a line can show the bytes without
    // a decoded number.
    if (event.hasValue) line += QStringLiteral(" raw=[") + bytesToHex(event.raw, ' ') + QLatin1Char(']');
    if (event.hasScalar) line += QStringLiteral(" scalar=") + udec(event.scalar);
    if (event.phase == SensorUiEvent::Fail) line += QStringLiteral(" err=") + dec(event.status);
    return line;
}

QString lightingEventLine(const LightingUiEvent& e) {
    QString line = QStringLiteral("[LIGHT] ") + modelPhaseName(e.phase) + QStringLiteral(" dst=") + hex16(e.dst) +
                   QStringLiteral(" appKey=") + hex16(e.appKeyIndex) + QStringLiteral(" tid=") + udec(e.tid);
    // Adds only the request values that belong to the operation. The reported values further down
    // depend on their flags alone, so they appear for operations that end in the default branch
    // too.
    switch (e.op) {
    case LightingUiEvent::LightnessSet:
        line += QStringLiteral(" lightness=") + udec(e.lightness);
        break;
    case LightingUiEvent::LightnessRangeGet:
    case LightingUiEvent::LightnessRangeSet:
    case LightingUiEvent::CtlTemperatureRangeGet:
    case LightingUiEvent::CtlTemperatureRangeSet:
        // Shared by Get and Set; without hasRange the limits are left out rather than printed as
        // zeros.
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
    // One flag covers the three target values, so they are printed together or not at all.
    if (e.hasTarget) {
        line += QStringLiteral(" targetLightness=") + udec(e.targetLightness) + QStringLiteral(" targetTemperature=") +
                udec(e.targetTemperature) + QStringLiteral(" targetDeltaUv=") + dec(e.targetDeltaUv);
    }
    if (e.hasRemainingTime) line += QStringLiteral(" rem=0x") + formatHexByte(e.remainingTime);
    if (e.phase == LightingUiEvent::Fail) line += QStringLiteral(" err=") + dec(e.status);
    // Independent of the phase: a range status can follow "err=" on a failed event or stand on a
    // completed one.
    if (e.hasRangeStatus) line += QStringLiteral(" status=") + udec(e.rangeStatus);
    return line;
}

QString vendorStatisticsLine(const VendorController::StatisticsDataResult& r, const QJsonObject& json) {
    QString line = QStringLiteral("[VENDOR] statistics status=") + json.value(QStringLiteral("status_text")).toString() +
                   QStringLiteral(" dst=") + hex16(r.dst) + QStringLiteral(" mac=") +
                   json.value(QStringLiteral("mac")).toString();
    // The counters are printed for status 0 only; with another status the line ends after the MAC.
    // The RSSI values go through dec() because they are negative as a rule.
    if (r.status == 0) {
        line += QStringLiteral(" src=") + hex16(r.src) + QStringLiteral(" rssiAvg=") + dec(r.rssiAvg) +
                QStringLiteral(" rssiMin=") + dec(r.rssiMin) + QStringLiteral(" rssiMax=") + dec(r.rssiMax) +
                QStringLiteral(" seconds=") + udec(r.secondsSinceLastTx) + QStringLiteral(" count=") +
                udec(r.deviceCount);
    }
    return line;
}

QString vendorClearStatisticsLine(const VendorController::ClearStatisticsDataResult& r, const QJsonObject& json) {
    QString line = QStringLiteral("[VENDOR] clear statistics status=") +
                   json.value(QStringLiteral("status_text")).toString() + QStringLiteral(" dst=") + hex16(r.dst);
    // A request to clear everything has no single device to name, so "clearAll=1" takes the place
    // of the MAC.
    line += r.clearAll ? QStringLiteral(" clearAll=1")
                       : QStringLiteral(" mac=") + json.value(QStringLiteral("mac")).toString();
    return line + QStringLiteral(" deviceStatus=") + udec(r.deviceStatus);
}

// Takes plain ints so that the check comes before any narrowing: 0x10001 cast to 16 bits would
// pass as address 1. The destination must be a unicast address, 0x0001 to 0x7FFF, so a group such
// as 0xC000 is refused.
bool vendorAddressArgumentsValid(int dstAddr, int appKeyIndex, int vendorCompanyId) {
    return dstAddr >= 1 && dstAddr <= 0x7FFF && appKeyIndex >= 0 && appKeyIndex <= 0xFFFF && vendorCompanyId >= 0 &&
           vendorCompanyId <= 0xFFFF;
}

// Only builds the text. The payload part repeats the arguments as bytes, company id low byte
// first: company 0x1234, eraseBlocks 0x10 and startBlock 0x20 give "CF3412FF102001". It has to be
// kept in step with the request that is really sent.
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

// Property 0x0037 with value 10 27 gives 37 00 10 27. The value is appended unchanged, so the
// caller must already have it in air order; an empty value, as for a Get, leaves just the two id
// bytes.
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
        // Addresses outside the range, such as virtual ones from 0x8000 to 0xBFFF, do not affect
        // the result. With 0xC000 and 0xC005 in use the answer is "C006".
        if (g.address >= kFirst && g.address <= kLast && (!highest || g.address > *highest)) highest = g.address;
    }
    // Has to come before the increment, which would otherwise step to 0xFF00, outside the range.
    if (highest && *highest == kLast) return {};
    const uint16_t next = highest ? uint16_t(*highest + 1) : kFirst;
    return QStringLiteral("%1").arg(next, 4, 16, QLatin1Char('0')).toUpper();
}

GattProxyDevices gattProxyDeviceList(const std::vector<GattProxyDeviceInfo>& scanned,
                                     const QList<UiNodeDetails>& nodes) {
    GattProxyDevices out;
    for (const GattProxyDeviceInfo& info : scanned) {
        // Skipped before either container is filled, so an excluded proxy is in neither the list
        // nor the map.
        if (isExcludedGattProxy(info.address)) continue;
        UiGattProxyDevice d;
        d.address = info.address;
        d.name = info.name.trimmed();
        d.rssi = info.rssi;
        d.addressText = info.mac.trimmed().toUpper();
        if (d.addressText.isEmpty()) {
            std::array<uint8_t, 6> bytes{};
            // Takes the most significant of the six bytes first: for 0x0A0B0C0D0E0F, i = 0 shifts
            // by 40 and gives 0x0A, i = 5 shifts by 0 and gives 0x0F.
            for (int i = 0; i < 6; ++i) bytes[i] = uint8_t(info.address >> (8 * (5 - i)));
            d.addressText = macToString(bytes);
        }
        for (const UiNodeDetails& node : nodes) {
            // Both sides are trimmed and upper-cased, so the spelling does not matter. The address
            // text has been filled in by now, so a node without a stored MAC does not match. The
            // first node with the MAC wins.
            if (node.mac.trimmed().toUpper() == d.addressText) {
                d.unicast = node.unicast;
                d.nodeName = node.name.trimmed();
                break;
            }
        }
        out.list.append(d);
        out.byAddress.insert(d.address, d);
    }
    // Sorts the list only. Entries equal in all three criteria, such as one advertiser scanned
    // twice, keep their scan order because the sort is stable.
    std::stable_sort(out.list.begin(), out.list.end(), [](const UiGattProxyDevice& a, const UiGattProxyDevice& b) {
        if (a.rssi != b.rssi) return a.rssi > b.rssi;
        // Compares whether there is a node, not the unicast values: two devices that both have one
        // go on to the address text.
        if ((a.unicast != 0) != (b.unicast != 0)) return a.unicast != 0;
        return a.addressText < b.addressText;
    });
    return out;
}

QString gattProxyCandidateLine(int position, const UiGattProxyDevice& d) {
    // Collected in a list and joined at the end, so a missing name or node leaves no gap of double
    // spaces.
    QStringList parts{QStringLiteral("#") + dec(position), QStringLiteral("mac=") + d.addressText,
                      QStringLiteral("rssi=") + dec(d.rssi)};
    if (!d.name.isEmpty()) parts << QStringLiteral("name=\"") + d.name + QLatin1Char('"');
    if (d.unicast != 0) parts << QStringLiteral("node=") + hex16(d.unicast);
    return QStringLiteral("[GATT] scan candidate ") + parts.join(QLatin1Char(' '));
}

std::optional<FoundDevice> foundDeviceFromTexts(const QString& uuid, const QString& mac, const QString& name, int rssi,
                                                qlonglong rxTime, int index) {
    FoundDevice device;
    std::array<uint8_t, 6> macInTextOrder{};
    // Both texts must parse; on failure the partly filled record is dropped, so the caller never
    // gets a device with only one of them set.
    if (!hexToBytes(uuid, device.uuid) || !parseMac(mac, macInTextOrder)) return std::nullopt;
    // The inverse of foundDeviceMacText(), so a MAC shown in the list and handed back ends in the
    // same byte order as the record it came from.
    std::reverse_copy(macInTextOrder.begin(), macInTextOrder.end(), device.mac.begin());
    // Keeps the low byte as a signed value: -60 masks to 196 and becomes -60 again. Values outside
    // -128 to 127 wrap, so 200 turns into -56.
    device.rssi = static_cast<int8_t>(rssi & 0xFF);
    // The record holds 32 bits; higher bits of the time are cut off, so 4294967301 becomes 5.
    device.rxTime = static_cast<uint32_t>(rxTime & 0xFFFFFFFF);
    device.index = index;
    device.name = name.toStdString();
    return device;
}

}  // namespace wrapperlines

/*
 * Reads little-endian message parameters into JSON for display. decodeSniffValue picks a decoder
 * by opcode, and lengths are checked before bytes are read by offset; parameters that are too
 * short come back as the hex pairs of hexValue. Longer forms add target fields, which appear only
 * when the whole target part is there. The text helpers at the end work on the results:
 * jsonValueText prints a decoded value, and hexTextToBytes restores bytes from hex pairs.
 */
#include "ui/control/SniffValue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include "access/StatusDecoders.h"
#include "mesh/Formatting.h"
#include "ui/control/AccessNames.h"

namespace {

// Low byte first: 34 12 gives 0x1234. There is no bounds check, so the caller must make sure that
// at + 1 lies inside the span.
int u16(std::span<const uint8_t> p, std::size_t at) { return p[at] | (p[at + 1] << 8); }
// Narrowing to 16 bits brings the sign back: FF FF is 65535 as u16 and -1 here.
int s16(std::span<const uint8_t> p, std::size_t at) { return int16_t(uint16_t(u16(p, at))); }
QString percent(int level) { return formatLevelPercent(uint16_t(level)); }
QString onOffText(bool on) { return on ? QStringLiteral("ON") : QStringLiteral("OFF"); }

QJsonValue hexValue(std::span<const uint8_t> p) { return bytesToHex(p, ' '); }

QJsonValue genericOnOffStatus(std::span<const uint8_t> p) {
    // More than three bytes are refused here, while the lightness and level decoders ignore
    // surplus bytes.
    if (p.empty() || p.size() > 3) return hexValue(p);
    // Only bit 0 counts, so 0x03 reads as ON and 0x02 as OFF.
    QJsonObject o{{"presentOnOff", onOffText(p[0] & 1)}};
    if (p.size() >= 2) o["targetOnOff"] = onOffText(p[1] & 1);
    if (p.size() == 3) o["remainingTime"] = p[2];
    return o;
}

QJsonValue lightnessStatus(std::span<const uint8_t> p) {
    if (p.size() < 2) return hexValue(p);
    QJsonObject o{{"presentLightness", u16(p, 0)}, {"presentIntensityPercent", percent(u16(p, 0))}};
    // Two bytes present, two bytes target and one byte of time make five. With three or four bytes
    // only the present value is shown.
    if (p.size() >= 5) {
        o["targetLightness"] = u16(p, 2);
        o["targetIntensityPercent"] = percent(u16(p, 2));
        o["remainingTime"] = p[4];
    }
    return o;
}

QJsonValue genericLevelStatus(std::span<const uint8_t> p) {
    if (p.size() < 2) return hexValue(p);
    QJsonObject o{{"presentLevel", s16(p, 0)}};
    if (p.size() >= 5) {
        o["targetLevel"] = s16(p, 2);
        o["remainingTime"] = p[4];
    }
    return o;
}

QJsonValue lcLightOnOffStatus(std::span<const uint8_t> p) {
    if (p.empty()) return hexValue(p);
    // Any nonzero byte is ON, unlike the bit test in genericOnOffStatus.
    return QJsonObject{{"presentOnOff", onOffText(p[0] != 0)}};
}

QJsonValue lightCtlStatus(std::span<const uint8_t> p) {
    LightCtlStatus s;
    if (!parseLightCtlStatus(p.data(), p.size(), s)) return hexValue(p);
    QJsonObject o{{"presentKelvin", s.presentTemperature},
                  {"presentIntensityPercent", percent(s.presentLightness)},
                  {"presentDeltaUv", s.presentDeltaUv}};
    if (s.hasTarget) {
        o["targetKelvin"] = s.targetTemperature;
        o["targetIntensityPercent"] = percent(s.targetLightness);
        o["targetDeltaUv"] = s.targetDeltaUv;
        o["remainingTime"] = s.remainingTime;
    }
    return o;
}

QJsonValue ctlTemperatureStatus(std::span<const uint8_t> p) {
    if (p.size() < 4) return hexValue(p);
    QJsonObject o{{"presentKelvin", u16(p, 0)}, {"presentDeltaUv", s16(p, 2)}};
    // Four present bytes, four target bytes and the time make nine; lengths of five to eight show
    // the present part alone.
    if (p.size() >= 9) {
        o["targetKelvin"] = u16(p, 4);
        o["targetDeltaUv"] = s16(p, 6);
        o["remainingTime"] = p[8];
    }
    return o;
}

QJsonValue ctlSet(std::span<const uint8_t> p) {
    // Checked here as well because decodeCtlSetValue answers a short input with an empty object,
    // which would hide the bytes.
    if (p.size() < 7) return hexValue(p);
    return decodeCtlSetValue(p);
}

QJsonObject sensorEntry(const SensorValue& v) {
    const std::span<const uint8_t> raw(v.raw);
    QString propVal;
    // Values over four bytes become decimal text without decodeSensorValue. Shorter ones go
    // through it, and if it reports them invalid propVal stays empty while propValHex still shows
    // the bytes.
    if (raw.size() > 4) {
        propVal = bytesToDecimalText(raw);
    } else if (!raw.empty()) {
        const DecodedSensorValue d = decodeSensorValue(v.propertyId, raw);
        if (d.valid) propVal = QString::number(d.raw);
    }
    const SensorPropertyScale scale = sensorPropertyScale(v.propertyId);
    return QJsonObject{{"propId", formatHex16Text(v.propertyId)},
                       {"propName", devicePropertyName(v.propertyId).value_or(QStringLiteral("unknown"))},
                       {"propVal", propVal},
                       {"propValHex", bytesToHex(raw, ' ')},
                       {"propResolution", scale.scale},
                       {"propUnit", QString::fromStdString(scale.unit)}};
}

QJsonValue sensorStatus(std::span<const uint8_t> p) {
    SensorStatus s;
    if (!parseSensorStatus(p.data(), p.size(), s)) return hexValue(p);
    QJsonArray entries;
    // A status that parses but holds no values gives an empty array, not hex text.
    for (const SensorValue& v : s.values) entries.append(sensorEntry(v));
    return entries;
}

}  // namespace

QJsonValue decodeSniffValue(quint32 opcode, std::span<const uint8_t> params) {
    switch (opcode) {
    case 0x8204: return genericOnOffStatus(params);
    case 0x824E:
    case 0x8252: return lightnessStatus(params);
    case 0x8208: return genericLevelStatus(params);
    case 0x829C: return lcLightOnOffStatus(params);
    case 0x8260: return lightCtlStatus(params);
    case 0x8266: return ctlTemperatureStatus(params);
    case 0x825E:
    case 0x825F: return ctlSet(params);
    case 0x52: return sensorStatus(params);
    default: return hexValue(params);
    }
}

QJsonObject decodeCtlSetValue(std::span<const uint8_t> p) {
    if (p.size() < 7) return {};
    // Lightness comes first in the bytes and temperature second, hence offset 2 for the Kelvin
    // value.
    QJsonObject o{{"targetKelvin", u16(p, 2)},
                  {"targetIntensityPercent", percent(u16(p, 0))},
                  {"targetDeltaUv", s16(p, 4)},
                  {"tid", p[6]}};
    // Transition time and delay are taken only as a pair; an eighth byte alone is ignored.
    if (p.size() >= 9) {
        o["transitionTime"] = p[7];
        o["delay"] = p[8];
    }
    return o;
}

QString jsonValueText(const QJsonValue& value) {
    if (value.isUndefined() || value.isNull()) return QStringLiteral("null");
    if (value.isString()) return value.toString();
    if (value.isArray()) return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (value.isObject()) return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    // QJsonDocument holds only an array or an object, so a bare number or boolean needs the
    // wrapping array.
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

std::vector<uint8_t> hexTextToBytes(const QString& text) {
    std::vector<uint8_t> bytes;
    for (const QString& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int value = part.toInt(&ok, 16);
        // "1FF" parses as 511 and voids the whole text, even after good parts. The result then
        // equals that of an empty text, so callers can't tell the two apart.
        if (!ok || value < 0 || value > 255) return {};
        bytes.push_back(uint8_t(value));
    }
    return bytes;
}

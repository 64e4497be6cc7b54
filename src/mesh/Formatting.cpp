#include "mesh/Formatting.h"

#include <QRandomGenerator>
#include <QStringList>

#include <mutex>
#include <utility>

namespace {

// QString::number and QString::arg without %L ignore the locale, so these texts
// read the same under every numeric locale.
QString fixedHex(uint32_t value, int digits) {
    return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

QString trimmedDecimals(double value, int decimals) {
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    return text;
}

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

uint64_t readLittleEndian(std::span<const uint8_t> bytes) {
    uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

QString macText(const std::array<uint8_t, 6>& mac, bool reversed) {
    QStringList parts;
    for (std::size_t i = 0; i < mac.size(); ++i) parts << formatHexByte(mac[reversed ? mac.size() - 1 - i : i], true);
    return parts.join(QLatin1Char(':'));
}

}  // namespace

QString formatHexByte(uint8_t value, bool upperCase) {
    const QString text = QStringLiteral("%1").arg(static_cast<uint>(value), 2, 16, QLatin1Char('0'));
    return upperCase ? text.toUpper() : text;
}

QString bytesToHex(std::span<const uint8_t> bytes, char separator) {
    QString text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) text += QLatin1Char(separator);
        text += formatHexByte(bytes[i], true);
    }
    return text;
}

QString formatHex16Text(uint16_t value) {
    return fixedHex(value, 4);
}

QString formatHex(uint32_t value) {
    return QStringLiteral("0x") + QString::number(value, 16).toUpper();
}

QString formatHexAuto(uint32_t value) {
    return fixedHex(value, value < 0x100 ? 2 : value < 0x10000 ? 4 : 8);
}

QString formatScaledValue(uint64_t value, double divisor) {
    return trimmedDecimals(static_cast<double>(value) / divisor, 3);
}

QString bytesToDecimalText(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return {};
    if (bytes.size() <= 8) return QString::number(readLittleEndian(bytes));
    QStringList parts;
    for (uint8_t b : bytes) parts << QString::number(b);
    return parts.join(QLatin1Char(' '));
}

QString formatLevelPercent(uint16_t level) {
    return trimmedDecimals(level * 100.0 / 65535.0, 1);
}

QString macToString(const std::array<uint8_t, 6>& mac) {
    return macText(mac, false);
}

QString macToStringReversed(const std::array<uint8_t, 6>& mac) {
    if (mac == std::array<uint8_t, 6>{}) return {};
    return macText(mac, true);
}

bool parseMac(const QString& text, std::array<uint8_t, 6>& out) {
    QString digits;
    for (QChar c : text.trimmed()) {
        if (c.isSpace() || c == QLatin1Char(':') || c == QLatin1Char('-')) continue;
        if (hexValue(c) < 0) return false;
        digits += c;
    }
    if (digits.size() != 12) return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const qsizetype at = static_cast<qsizetype>(2 * i);
        out[i] = static_cast<uint8_t>(hexValue(digits[at]) * 16 + hexValue(digits[at + 1]));
    }
    return true;
}

bool hexToBytes(const QString& text, std::array<uint8_t, 16>& out) {
    std::array<int, 32> digits{};
    std::size_t n = 0;
    for (QChar c : text) {
        const int v = hexValue(c);
        if (v < 0) continue;
        if (n == digits.size()) return false;
        digits[n++] = v;
    }
    if (n != digits.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(digits[2 * i] * 16 + digits[2 * i + 1]);
    return true;
}

namespace {
std::mutex randomKeySourceMutex;
std::function<QString()> randomKeySource;
}  // namespace

void setRandomKeyHexForTesting(std::function<QString()> source) {
    std::lock_guard lock(randomKeySourceMutex);
    randomKeySource = std::move(source);
}

QString randomKeyHex() {
    {
        std::lock_guard lock(randomKeySourceMutex);
        if (randomKeySource) return randomKeySource();
    }
    std::array<uint8_t, 16> key{};
    for (uint8_t& b : key) b = static_cast<uint8_t>(QRandomGenerator::system()->generate() >> 24);
    return bytesToHex(key, ' ').remove(QLatin1Char(' '));
}

SensorPropertyScale sensorPropertyScale(uint16_t propertyId) {
    switch (propertyId) {
    case 0x0042: return {0.5, "%", false};
    case 0x004C: return {1.0, "people", false};
    case 0x004E: return {0.01, "lux", false};
    case 0x004F:
    case 0x0056:
    case 0x005B: return {0.5, "°C", true};
    case 0x005C: return {0.01, "ampere", false};
    case 0x005D: return {1.0 / 64.0, "volt", false};
    case 0x0068:
    case 0x0069: return {1.0, "s", false};
    case 0x0076:
    case 0x00A7:
    case 0x00A8: return {0.01, "%", false};
    case 0x0077: return {1.0, "ppm", false};
    case 0x0100:
    case 0x0101:
    case 0x0102:
    case 0x0103: return {1.0, "μg/m³", false};
    default: return {1.0, "", false};
    }
}

DecodedSensorValue decodeSensorValue(uint16_t propertyId, std::span<const uint8_t> raw) {
    if (raw.empty() || raw.size() > 8) return {};
    const uint64_t value = readLittleEndian(raw);
    const SensorPropertyScale scale = sensorPropertyScale(propertyId);
    const unsigned width = static_cast<unsigned>(8 * raw.size());
    const bool topBit = (value >> (width - 1)) & 1;
    int64_t number;
    if (scale.isSigned) {
        if (width < 64 && topBit) {
            number = static_cast<int64_t>(value) - (int64_t{1} << width);
        } else {
            number = static_cast<int64_t>(value);  // two's complement at 64 bits
        }
    } else {
        if (width == 64 && topBit) return {};
        number = static_cast<int64_t>(value);
    }
    return {true, number, static_cast<double>(number) * scale.scale};
}

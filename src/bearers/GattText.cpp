#include "bearers/GattText.h"

#include <QDebug>

QString formatErrorCode(uint32_t code) {
    return QStringLiteral("%1").arg(code, 8, 16, QLatin1Char('0')).toUpper();
}

QString formatWinrtError(const platform::ble::BleError& error, const QString& fallback) {
    if (!error.message().empty()) return QString::fromStdString(error.message());
    return QStringLiteral("%1 (0x%2)").arg(fallback, formatErrorCode(error.code())).toUpper();
}

QString formatAddressHex(uint64_t address) {
    return QStringLiteral("0x%1").arg(address & 0xFFFFFFFFFFFFull, 12, 16, QLatin1Char('0')).toUpper();
}

QString formatAddressMac(uint64_t address) {
    QString out;
    for (int shift = 40; shift >= 0; shift -= 8) {
        if (!out.isEmpty()) out += QLatin1Char(':');
        out += QStringLiteral("%1").arg((address >> shift) & 0xFF, 2, 16, QLatin1Char('0'));
    }
    return out.toUpper();
}

QString formatGattProxyState(uint8_t state) {
    switch (state) {
    case 0x00: return QStringLiteral("0x00:disabled");
    case 0x01: return QStringLiteral("0x01:supported");
    case 0x02: return QStringLiteral("0x02:not-supported");
    case 0xFF: return QStringLiteral("0xFF:unknown");
    default: return QStringLiteral("0x%1:reserved").arg(state, 2, 16, QLatin1Char('0')).toUpper();
    }
}

uint64_t addressFromMac(const uint8_t mac[6]) {
    uint64_t address = 0;
    for (int i = 5; i >= 0; --i) address = (address << 8) | mac[i];
    return address;
}

QString trimmedText(const std::string& utf8) {
    return QString::fromStdString(utf8).trimmed();
}

void gattLog(const QString& line) {
    qDebug().noquote() << line;
}

#include "ui/groups/GroupAddresses.h"

#include "mesh/MeshCrypto.h"

QString groupAddressText(quint16 address) {
    if (address == 0) return {};
    return QStringLiteral("0x%1").arg(address, 4, 16, QLatin1Char('0')).toUpper();
}

quint16 virtualAddressOf(const Key128& labelUuid) {
    MeshCryptoContext ctx;
    ctx.init();
    const quint16 address = ctx.virtualAddress(labelUuid.data());
    ctx.clear();
    return address;
}

bool parseLabelUuidText(const QString& text, Key128& out) {
    QString digits;
    for (const QChar c : text.trimmed()) {
        if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')) digits.append(c);
    }
    if (digits.size() != 32) return false;
    Key128 bytes{};
    bool any = false;
    for (int i = 0; i < 16; ++i) {
        bytes[size_t(i)] = static_cast<uint8_t>(digits.mid(2 * i, 2).toUInt(nullptr, 16));
        any = any || bytes[size_t(i)] != 0;
    }
    // An all-zero Label UUID names no virtual address that the mesh accepts.
    if (!any) return false;
    out = bytes;
    return true;
}

QString labelUuidDigits(const Key128& labelUuid) {
    QString out;
    for (uint8_t b : labelUuid) out += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
    return out.toUpper();
}

QString labelUuidDisplayText(const Key128& labelUuid) {
    QString out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += QLatin1Char('-');
        out += QStringLiteral("%1").arg(labelUuid[size_t(i)], 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

#include "ui/commissioning/ModelConfigTexts.h"

QString configHex4(int value) { return QStringLiteral("%1").arg(value & 0xFFFF, 4, 16, QLatin1Char('0')); }

QString appKeyItemText(int netKeyIndex, int appKeyIndex) {
    return QStringLiteral("AppKeyIndex 0x%1 (NetKeyIndex 0x%2)").arg(configHex4(appKeyIndex), configHex4(netKeyIndex));
}

QString appKeyDeleteQuestion(const ConfigMenuTarget& t) {
    const QString node = t.nodeName.trimmed().isEmpty()
                             ? QStringLiteral("node 0x%1").arg(configHex4(t.nodeUnicast))
                             : QStringLiteral("%1 (0x%2)").arg(t.nodeName, configHex4(t.nodeUnicast));
    return QStringLiteral("Delete AppKeyIndex 0x%1 (NetKeyIndex 0x%2) from %3?\n\nThis removes the AppKey and its "
                          "model bindings from the node. The project-wide AppKey will not be deleted.")
        .arg(configHex4(t.appKeyIndex), configHex4(t.netKeyIndex), node);
}

QString bootloaderQuestion(const QString& macText) {
    return QStringLiteral("You are going to set this device (%1) to go to Bootloader mode for OTA firmware update "
                          "purpose. Are you sure?")
        .arg(macText.isEmpty() ? QStringLiteral("(unknown)") : macText);
}

QString groupItemText(const QString& name, quint16 address) {
    return QStringLiteral("%1 (0x%2)").arg(name.isEmpty() ? QStringLiteral("Group") : name, configHex4(address));
}

#include "ui/commissioning/ProvisioningTexts.h"

#include <QStringList>

namespace provtext {

QString deviceLabel(const UiUnprovDevice* device, int idx)
{
    if (device) {
        for (const QString& candidate : {device->name, device->mac, device->uuid}) {
            const QString trimmed = candidate.trimmed();
            if (!trimmed.isEmpty()) return trimmed;
        }
    }
    return QStringLiteral("Device %1").arg(idx);
}

QString blockedRowText(const QString& reason, const QString& ownerAreaName)
{
    if (reason == QLatin1String("device_owned_by_other_area"))
        return QStringLiteral("Already in \u201C%1\u201D").arg(ownerAreaName);
    return QStringLiteral("Ownership check failed");
}

QString blockedReasonText(const QString& message)
{
    const QString trimmed = message.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Provisioning was blocked before it started.") : trimmed;
}

QString blockedBoxText(const QHash<int, QString>& messages)
{
    if (messages.size() == 1) return messages.cbegin().value();
    QStringList lines;
    for (const QString& entry : messages) lines.append(QStringLiteral("\u2022 %1").arg(entry));
    return QStringLiteral("Some devices could not be provisioned:\n\n%1").arg(lines.join(QLatin1Char('\n')));
}

}  // namespace provtext

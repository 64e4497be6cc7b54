#include "ui/commissioning/ProvisioningTexts.h"

#include <QStringList>

#include "access/ModelTables.h"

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

QString requestFailureText(const QString& request, const QString& answer, int status)
{
    if (status < 0) return QStringLiteral("%1: the host reported no outcome in time.").arg(request);
    if (status == 0xFF) return QStringLiteral("%1: no %2 from the node (timed out).").arg(request, answer);
    return QStringLiteral("%1 refused by the node: %2 (0x%3).")
        .arg(request, QString::fromStdString(configStatusText(quint8(status))),
             QString::number(status, 16).rightJustified(2, u'0').toUpper());
}

QString provisioningFailureText(bool timedOut)
{
    return timedOut ? QStringLiteral("Provisioning timed out: the device stopped answering.")
                    : QStringLiteral("Provisioning failed.");
}

QString failedTasksText(int failed, const QStringList& tasks)
{
    constexpr int kShown = 3;
    QString text = QStringLiteral("%1 configuration task(s) failed.").arg(failed);
    if (tasks.isEmpty()) return text;
    text += QLatin1Char(' ') + tasks.mid(0, kShown).join(QStringLiteral("; "));
    if (tasks.size() > kShown) text += QStringLiteral("; ...");
    return text;
}

QString failureLine(const QString& device, const QString& stage, const QString& reason)
{
    return QStringLiteral("%1: %2 failed: %3").arg(device, stage, reason);
}

}  // namespace provtext

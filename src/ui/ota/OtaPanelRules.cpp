#include "ui/ota/OtaPanelRules.h"

#include <QFile>
#include <QFileInfo>

bool otaPerformNowEnabled(const QString& firmwarePath, int tickedRows, bool dfuRunning, bool scanRunning)
{
    return !firmwarePath.trimmed().isEmpty() && tickedRows > 0 && !dfuRunning && !scanRunning;
}

QString otaFirmwareFileRefusal(const QString& path)
{
    const QFileInfo file(path);
    if (path.trimmed().isEmpty() || !file.exists() || !file.isFile())
        return QStringLiteral("Select a valid firmware file before starting OTA DFU.");
    if (file.size() == 0)
        return QStringLiteral("The firmware file %1 is empty. Choose another firmware file.").arg(file.fileName());
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        return QStringLiteral("The firmware file %1 cannot be read. Check its permissions or choose another firmware file.")
            .arg(file.fileName());
    return {};
}

QString otaFirmwareLabel(const QString& firmwarePath)
{
    if (firmwarePath.isEmpty()) return QStringLiteral("(not uploaded)");
    return QFileInfo(firmwarePath).fileName();
}

QString otaPercentText(const QString& status, int progress)
{
    if (status != QLatin1String("Sending")) return {};
    return QStringLiteral("%1%").arg(progress);
}

std::array<int, 3> otaColumnWidths(int w)
{
    if (w <= 0) return {0, 0, 0};
    const int select = w / 10;
    const int device = 4 * w / 10;
    return {select, device, w - select - device};
}

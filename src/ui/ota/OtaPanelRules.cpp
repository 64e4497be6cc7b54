#include "ui/ota/OtaPanelRules.h"

#include <QFileInfo>

bool otaPerformNowEnabled(const QString& firmwarePath, int tickedRows, bool dfuRunning, bool scanRunning)
{
    return !firmwarePath.trimmed().isEmpty() && tickedRows > 0 && !dfuRunning && !scanRunning;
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

#include "ui/main/NetworkLabel.h"

QString networkMenuLabel(int areaId, const QString& name)
{
    const QString base = QStringLiteral("Network %1").arg(areaId);
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed.compare(base, Qt::CaseInsensitive) == 0) return base;
    return base + QStringLiteral(" - ") + trimmed;
}

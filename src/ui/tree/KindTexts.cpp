#include "ui/tree/KindTexts.h"

#include <algorithm>

#include "storage/NetworkModelRecords.h"

namespace tree {

QString modelKindLabel(const UiNodeDetails& node)
{
    bool light = false, sensor = false, onOff = false;
    for (const UiElementDetails& e : node.elements)
        for (const UiModelDetails& m : e.models) {
            const QString name = QString::fromStdString(modelDisplayName(m.modelId));
            light = light || name.contains(QLatin1String("Light"), Qt::CaseInsensitive);
            sensor = sensor || name.contains(QLatin1String("Sensor"), Qt::CaseInsensitive);
            onOff = onOff || name.contains(QLatin1String("OnOff"), Qt::CaseInsensitive);
        }
    const bool server = node.side.compare(QLatin1String("server"), Qt::CaseInsensitive) == 0;
    const bool client = node.side.compare(QLatin1String("client"), Qt::CaseInsensitive) == 0;
    if (light) return server ? QStringLiteral("LED") : client ? QStringLiteral("DIMMER") : QString();
    if (sensor) return QStringLiteral("SENSOR");
    if (onOff) return server ? QStringLiteral("OnOff Srv") : client ? QStringLiteral("SWITCH") : QStringLiteral("OnOff");
    return {};
}

QString normalizedKindText(const QString& text)
{
    QString out = text.toLower();
    out.remove(QLatin1Char(' '));
    out.remove(QLatin1Char('_'));
    out.remove(QLatin1Char('-'));
    return out;
}

QSet<QString> normalizedCapabilitySet(const QStringList& entries)
{
    QSet<QString> set;
    for (const QString& e : entries) set.insert(normalizedKindText(e));
    return set;
}

QString lightingCapabilityText(const QSet<QString>& set)
{
    for (const char* strongest : {"hsl", "ctl", "lightness", "onoff"})
        if (set.contains(QLatin1String(strongest))) return QLatin1String(strongest);
    QStringList entries(set.begin(), set.end());
    std::sort(entries.begin(), entries.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return entries.join(QLatin1Char('+'));
}

bool capabilitiesCompatible(const QString& kind, const QSet<QString>& mesh, const QSet<QString>& map)
{
    if (mesh == map) return true;
    if (kind == normalizedKindText(QStringLiteral("Sensor"))) return mesh.isEmpty() || map.isEmpty();
    if (kind == normalizedKindText(QStringLiteral("LightServer")) ||
        kind == normalizedKindText(QStringLiteral("LightEncoder"))) {
        const QString onOff = QStringLiteral("onoff");
        return mesh.contains(onOff) && map.contains(onOff) &&
               lightingCapabilityText(mesh) == lightingCapabilityText(map);
    }
    return false;
}

QString mapDeviceRoleLabel(const MapNodeInfo& device)
{
    QString profile = device.displayProfile;
    if (profile.isEmpty()) {
        if (device.type == QLatin1String("LightServer")) profile = QStringLiteral("Led");
        else if (device.type == QLatin1String("LightEncoder"))
            profile = device.lightModels.contains(QLatin1String("CTL"), Qt::CaseInsensitive) ? QStringLiteral("Dimmer")
                                                                                             : QStringLiteral("Switch");
        else profile = QStringLiteral("Sensor");
    }
    if (profile == QLatin1String("Led")) return QStringLiteral("LED");
    if (profile == QLatin1String("Dimmer")) return QStringLiteral("DIMMER");
    if (profile == QLatin1String("Switch")) return QStringLiteral("SWITCH");
    if (profile == QLatin1String("SensorAirQuality")) return QStringLiteral("SENSOR, Air Quality");
    if (profile == QLatin1String("SensorMotion")) return QStringLiteral("SENSOR, Motion");
    return QStringLiteral("SENSOR");
}

}  // namespace tree

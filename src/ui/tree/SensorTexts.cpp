#include "ui/tree/SensorTexts.h"

#include <QStringList>

#include <algorithm>
#include <optional>

#include "ui/control/AccessNames.h"

namespace tree {

namespace {

QString jsonText(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

std::optional<quint16> parseHexId(QString text)
{
    text = text.trimmed();
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) text = text.mid(2);
    bool ok = false;
    const uint id = text.toUInt(&ok, 16);
    if (!ok || id > 0xFFFF) return std::nullopt;
    return quint16(id);
}

}  // namespace

QString devicePropertyNameText(quint16 id)
{
    return devicePropertyName(id).value_or(QString());
}

QString prettifyPropertyName(const QString& name)
{
    if (name.isEmpty()) return QStringLiteral("Unknown");
    QStringList parts = name.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    for (QString& part : parts) {
        const QString lower = part.toLower();
        if (lower == QLatin1String("pm1")) part = QStringLiteral("PM1.0");
        else if (lower == QLatin1String("pm2")) part = QStringLiteral("PM2");
        else if (lower == QLatin1String("pm2.5")) part = QStringLiteral("PM2.5");
        else if (lower == QLatin1String("pm4")) part = QStringLiteral("PM4.0");
        else if (lower == QLatin1String("pm10")) part = QStringLiteral("PM10");
        else if (lower == QLatin1String("nox") || lower == QLatin1String("voc")) part = part.toUpper();
        else part[0] = part[0].toUpper();
    }
    return parts.join(QLatin1Char(' '));
}

QString sensorPropertyDisplayName(quint16 id, const QString& name)
{
    QString n = name.trimmed();
    if (n.isEmpty()) n = devicePropertyNameText(id);
    static const std::pair<const char*, const char*> fixed[] = {
        {"present_ambient_temperature", "Temperature"},
        {"present_ambient_relative_humidity", "Relative Humidity"},
        {"present_ambient_carbon_dioxide_concentration", "Carbon Dioxide Concentration"},
        {"present_ambient_volatile_organic_compounds_concentration", "Volatile Organic Compounds Concentration"},
        {"motion_sensed", "Motion Sensed"},
        {"presence_detected", "Presence Detected"},
    };
    for (const auto& [key, title] : fixed)
        if (n == QLatin1String(key)) return QLatin1String(title);
    if (!n.isEmpty()) return prettifyPropertyName(n);
    return QStringLiteral("Property %1").arg(id, 4, 16, QLatin1Char('0')).toUpper();
}

bool hasMotionProperty(const QList<quint16>& ids)
{
    static const quint16 motion[] = {0x0042, 0x0043, 0x004D, 0x0068, 0x0069, 0x00B8};
    return std::any_of(ids.begin(), ids.end(),
                       [](quint16 id) { return std::find(std::begin(motion), std::end(motion), id) != std::end(motion); });
}

quint16 sensorPropertyIdFromJson(const QJsonObject& value)
{
    return parseHexId(jsonText(value, "propId")).value_or(0);
}

QString sensorPropertyNameFromJson(const QJsonObject& value)
{
    const QString name = jsonText(value, "propName").trimmed();
    if (!name.isEmpty()) return name;
    const quint16 id = sensorPropertyIdFromJson(value);
    return id == 0 ? QString() : devicePropertyNameText(id);
}

QString sensorValueText(const QJsonObject& value)
{
    const QString v = jsonText(value, "propVal").trimmed();
    if (v.isEmpty()) return QStringLiteral("--");
    QString n = jsonText(value, "propName").trimmed();
    if (n.isEmpty()) {
        if (const auto id = parseHexId(jsonText(value, "propId"))) n = devicePropertyNameText(*id);
    }
    const QString b = sensorBooleanText(n, v);
    if (!b.isEmpty()) return b;
    bool isNumber = false;
    const double x = v.toDouble(&isNumber);
    if (!isNumber) return v;
    const QJsonValue res = value.value(QLatin1String("propResolution"));
    const double r = res.isDouble() ? res.toDouble() : 1.0;
    const QString t = formatSensorNumber(x * r);
    const QString u = jsonText(value, "propUnit").trimmed();
    if (u.isEmpty() || u.compare(QLatin1String("undefined"), Qt::CaseInsensitive) == 0) return t;
    return QStringLiteral("%1 %2").arg(t, u);
}

}  // namespace tree

#include "ui/map/MapEntries.h"

#include <QJsonObject>

#include "ui/map/GroupKeys.h"

namespace {

const QString kGroupPrefix = QStringLiteral("group_");

// A group key member of a "pub" object: a string normalised, a number by index.
QString memberGroupKey(const QJsonValue& value) {
    if (value.isString()) return normaliseGroupKey(value.toString());
    if (value.isDouble()) return groupKeyForIndex(value.toInt());
    return {};
}

}  // namespace

QString subsEntryKey(const QJsonValue& entry) {
    if (entry.isString()) return normaliseGroupKey(entry.toString());
    if (entry.isDouble()) return groupKeyForIndex(entry.toInt(0));
    return {};
}

QString entryGroupKey(const QJsonValue& pub) {
    if (pub.isString()) {
        const QString text = pub.toString();
        return text.startsWith(kGroupPrefix) ? normaliseGroupKey(text) : QString();
    }
    if (pub.isDouble()) return groupKeyForIndex(pub.toInt());
    if (pub.isObject()) {
        const QJsonObject obj = pub.toObject();
        const QString key = memberGroupKey(obj.value(QLatin1String("group_id")));
        return key.isEmpty() ? memberGroupKey(obj.value(QLatin1String("id"))) : key;
    }
    return {};
}

QString entryChannelTarget(const QJsonValue& pub) {
    if (pub.isString()) {
        const QString text = pub.toString();
        return text.startsWith(kGroupPrefix) ? QString() : text;
    }
    if (pub.isObject()) return pub.toObject().value(QLatin1String("map_channel_id")).toString();
    return {};
}

QRectF entryTargetRect(const QJsonValue& pub) {
    if (!pub.isObject()) return {};
    const QJsonValue target = pub.toObject().value(QLatin1String("target_rect"));
    if (!target.isObject()) return {};
    const QJsonObject r = target.toObject();
    const QRectF rect = QRectF(r.value(QLatin1String("x")).toDouble(0), r.value(QLatin1String("y")).toDouble(0),
                               r.value(QLatin1String("w")).toDouble(0), r.value(QLatin1String("h")).toDouble(0))
                            .normalized();
    return hasArea(rect) ? rect : QRectF();
}

QJsonValue makePublicationEntry(const QString& groupKey, const QRectF& rectIn) {
    const QString key = normaliseGroupKey(groupKey);
    if (key.isEmpty()) return QJsonValue::Null;
    if (rectIn.width() <= 0 || rectIn.height() <= 0) return key;
    const QRectF rect = rectIn.normalized();
    QJsonObject target;
    target.insert(QLatin1String("x"), rect.left());
    target.insert(QLatin1String("y"), rect.top());
    target.insert(QLatin1String("w"), rect.width());
    target.insert(QLatin1String("h"), rect.height());
    QJsonObject pub;
    pub.insert(QLatin1String("group_id"), key);
    pub.insert(QLatin1String("target_rect"), target);
    return pub;
}

QString normaliseOrientation(const QString& orientation) {
    return orientation.compare(QLatin1String("horizontal"), Qt::CaseInsensitive) == 0 ? QStringLiteral("horizontal")
                                                                                         : QStringLiteral("vertical");
}

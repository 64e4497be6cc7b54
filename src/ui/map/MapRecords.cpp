#include "ui/map/MapRecords.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <climits>
#include <cmath>

#include "ui/map/GroupKeys.h"
#include "ui/map/MapEntries.h"

namespace {

// An int member: 0 (or the fallback) when missing or not a whole number.
int wholeNumber(const QJsonValue& value, int fallback) {
    if (!value.isDouble()) return fallback;
    const double d = value.toDouble();
    if (d != std::trunc(d) || d < INT_MIN || d > INT_MAX) return fallback;
    return static_cast<int>(d);
}

// The stream of a path is its element count, then per element a type (0..3)
// and two doubles. A count beyond the bytes or an unknown type would make
// the reader loop or store elements the painter cannot handle, so such a
// stream is refused before it is read.
bool plausiblePathStream(const QByteArray& bytes) {
    constexpr qsizetype kElementSize = 4 + 8 + 8;
    QDataStream in(bytes);
    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok || count < 0 || count > (bytes.size() - 4) / kElementSize) return false;
    for (qint32 i = 0; i < count; ++i) {
        qint32 type = 0;
        double x = 0, y = 0;
        in >> type >> x >> y;
        if (type < 0 || type > 3) return false;
    }
    return in.status() == QDataStream::Ok;
}

}  // namespace

int roundHalfAwayFromZero(double value) {
    const double r = std::round(value);  // std::round rounds halves away from zero
    if (!(r >= INT_MIN)) return INT_MIN;
    if (r > INT_MAX) return INT_MAX;
    return static_cast<int>(r);
}

QJsonObject MapChannel::toJson() const {
    QJsonObject obj;
    obj.insert(QLatin1String("map_channel_id"), mapChannelId);
    obj.insert(QLatin1String("pub"), pub);
    obj.insert(QLatin1String("subs"), subs);
    obj.insert(QLatin1String("on"), on);
    obj.insert(QLatin1String("x"), x);
    obj.insert(QLatin1String("y"), y);
    obj.insert(QLatin1String("z"), z);
    return obj;
}

MapChannel MapChannel::fromJson(const QJsonObject& obj) {
    MapChannel ch;
    ch.mapChannelId = obj.value(QLatin1String("map_channel_id")).toString();
    ch.pub = obj.contains(QLatin1String("pub")) ? obj.value(QLatin1String("pub")) : QJsonValue(QJsonValue::Null);
    ch.subs = obj.value(QLatin1String("subs")).toArray();
    ch.on = obj.value(QLatin1String("on")).toBool(false);
    ch.hasPosition = obj.contains(QLatin1String("x")) || obj.contains(QLatin1String("y")) ||
                     obj.contains(QLatin1String("z"));
    ch.x = wholeNumber(obj.value(QLatin1String("x")), 0);
    ch.y = wholeNumber(obj.value(QLatin1String("y")), 0);
    ch.z = wholeNumber(obj.value(QLatin1String("z")), 0);
    return ch;
}

bool MapChannel::subsHas(const QString& groupKey) const {
    for (const QJsonValue& entry : subs) {
        if (subsEntryKey(entry) == groupKey) return true;
    }
    return false;
}

void MapChannel::removeGroupFromSubs(const QString& groupKey) {
    if (groupKey.isEmpty()) return;
    QJsonArray kept;
    for (const QJsonValue& entry : subs) {
        if (subsEntryKey(entry) != groupKey) kept.append(entry);
    }
    subs = kept;
}

void MapChannel::setPublicationGroup(const QString& groupKey, const QRectF& targetRect) {
    const QString key = normaliseGroupKey(groupKey);
    if (key.isEmpty()) return;
    const QString previous = entryGroupKey(pub);
    if (!previous.isEmpty() && previous != key) removeGroupFromSubs(previous);
    if (!subsHas(key)) subs.append(key);
    pub = makePublicationEntry(key, targetRect);
}

QJsonObject MapNode::toJson() const {
    QJsonObject obj;
    obj.insert(QLatin1String("type"), type);
    obj.insert(QLatin1String("map_node_id"), mapNodeId);
    if (!displayProfile.isEmpty()) obj.insert(QLatin1String("displayProfile"), displayProfile);
    obj.insert(QLatin1String("orientation"), normaliseOrientation(orientation));
    if (rotation != 0) obj.insert(QLatin1String("rotation"), rotation);
    obj.insert(QLatin1String("lightModels"), QJsonArray::fromStringList(lightModels));
    obj.insert(QLatin1String("numberOfChannels"), numberOfChannels);
    QJsonArray chans;
    for (const MapChannel& ch : channels) chans.append(ch.toJson());
    obj.insert(QLatin1String("channels"), chans);
    return obj;
}

MapNode MapNode::fromJson(const QJsonObject& obj) {
    MapNode node;
    node.type = obj.value(QLatin1String("type")).toString();
    node.mapNodeId = obj.value(QLatin1String("map_node_id")).toString();
    node.displayProfile = obj.value(QLatin1String("displayProfile")).toString();
    node.orientation = normaliseOrientation(obj.value(QLatin1String("orientation")).toString());
    // A whole turn is reduced into 0..359, so -90 reads as 270.
    const int v = obj.value(QLatin1String("rotation")).toInt(0);
    node.rotation = ((v % 360) + 360) % 360;
    for (const QJsonValue& model : obj.value(QLatin1String("lightModels")).toArray()) {
        node.lightModels.append(model.toString());
    }
    node.numberOfChannels = wholeNumber(obj.value(QLatin1String("numberOfChannels")), 1);
    for (const QJsonValue& ch : obj.value(QLatin1String("channels")).toArray()) {
        if (ch.isObject()) node.channels.append(MapChannel::fromJson(ch.toObject()));
    }
    node.recomputePosition();
    return node;
}

void MapNode::recomputePosition() {
    double sx = 0, sy = 0, sz = 0;
    int count = 0;
    for (const MapChannel& ch : channels) {
        if (!ch.hasPosition) continue;
        sx += ch.x;
        sy += ch.y;
        sz += ch.z;
        ++count;
    }
    if (count == 0) return;
    x = roundHalfAwayFromZero(sx / count);
    y = roundHalfAwayFromZero(sy / count);
    z = roundHalfAwayFromZero(sz / count);
}

QJsonObject MapGroupShape::toJson() const {
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << path;
    }
    QJsonObject obj;
    obj.insert(QLatin1String("id"), groupKey);
    obj.insert(QLatin1String("path"), QString::fromLatin1(bytes.toBase64()));
    return obj;
}

MapGroupShape MapGroupShape::fromJson(const QJsonValue& value) {
    const QJsonObject obj = value.toObject();
    MapGroupShape shape;
    const QJsonValue id = obj.value(QLatin1String("id"));
    if (id.isString()) shape.groupKey = normaliseGroupKey(id.toString());
    else if (id.isDouble()) shape.groupKey = groupKeyForIndex(id.toInt());
    const QByteArray bytes = QByteArray::fromBase64(obj.value(QLatin1String("path")).toString().toUtf8());
    if (!bytes.isEmpty() && plausiblePathStream(bytes)) {
        QDataStream in(bytes);
        in >> shape.path;
        // A cut or garbled stream must not leave a half-read path behind.
        if (in.status() != QDataStream::Ok) shape.path = QPainterPath();
    }
    return shape;
}

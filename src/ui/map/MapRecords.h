#pragma once
// The floor map's records: devices (MapNode) with their channels
// (MapChannel), and the drawn areas of groups (MapGroupShape), with their
// JSON form as the area record stores it.
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStringList>

struct MapChannel {
    QString mapChannelId;
    QJsonValue pub = QJsonValue::Null;  // publication target, see MapEntries.h
    QJsonArray subs;                    // group keys, in the order they were added
    bool on = false;
    // Last known live values of the linked element; -1 while unknown, never stored.
    int lightness = -1;
    int temperature = -1;
    int hue = -1;
    int saturation = -1;
    int x = 0;
    int y = 0;
    int z = 0;
    bool hasPosition = false;

    QJsonObject toJson() const;
    static MapChannel fromJson(const QJsonObject& obj);

    void removeGroupFromSubs(const QString& groupKey);
    void setPublicationGroup(const QString& groupKey, const QRectF& targetRect);
    bool subsHas(const QString& groupKey) const;
};

struct MapNode {
    QString type;
    QString mapNodeId;
    QStringList lightModels;
    QString displayProfile;
    QString orientation = QStringLiteral("vertical");
    int numberOfChannels = 1;
    int rotation = 0;
    QList<MapChannel> channels;
    // Derived from the channels; never stored.
    int x = 0;
    int y = 0;
    int z = 0;

    QJsonObject toJson() const;
    static MapNode fromJson(const QJsonObject& obj);

    void recomputePosition();
};

struct MapGroupShape {
    QString groupKey;
    QPainterPath path;

    // {"id": key, "path": Base64 of the path's QDataStream bytes}.
    QJsonObject toJson() const;
    static MapGroupShape fromJson(const QJsonValue& value);
};

// Rounds half away from zero, saturating at the int range.
int roundHalfAwayFromZero(double value);

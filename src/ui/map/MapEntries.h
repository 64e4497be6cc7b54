#pragma once
// Readers and writers of the JSON entries that tie a map channel to groups
// ("subs") and to its publication target ("pub"). Pure functions.
#include <QJsonValue>
#include <QRectF>
#include <QString>

// Key of one "subs" entry: a string normalised, a number n as "group_<n>".
QString subsEntryKey(const QJsonValue& entry);

// Group named by a "pub" value; empty when it names none.
QString entryGroupKey(const QJsonValue& pub);
// Channel id named by a "pub" value; empty when it names none.
QString entryChannelTarget(const QJsonValue& pub);
// The "target_rect" of a "pub" object, normalised; the null rectangle unless
// both its width and height are above 0.
QRectF entryTargetRect(const QJsonValue& pub);
// null, the key as a string, or {"group_id", "target_rect"} when the
// rectangle has an area.
QJsonValue makePublicationEntry(const QString& groupKey, const QRectF& rect);

// "horizontal" (any case) or "vertical".
QString normaliseOrientation(const QString& orientation);

// Whether a rectangle has a width and a height above 0.
inline bool hasArea(const QRectF& r) { return r.width() > 0 && r.height() > 0; }

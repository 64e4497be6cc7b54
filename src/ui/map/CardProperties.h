#pragma once
// The dynamic properties through which the canvas and the cards talk.
#include <QStringList>
#include <QVariant>
#include <QWidget>

// The card's "map_channel_ids", then its "map_channel_id" when not among them.
inline QStringList cardChannelIds(const QWidget* widget) {
    if (!widget) return {};
    QStringList ids = widget->property("map_channel_ids").toStringList();
    const QString first = widget->property("map_channel_id").toString();
    if (!first.isEmpty() && !ids.contains(first)) ids.append(first);
    return ids;
}

#pragma once
// The widget that stands for one map device: its channels' places on the
// card and a plain drawing of the device and its live state.
#include <QList>
#include <QRectF>
#include <QWidget>

#include "ui/map/DeviceCardData.h"

class Canvas;

class DeviceChannelCard : public QWidget {
    Q_OBJECT
public:
    explicit DeviceChannelCard(const DeviceCardData& data, QWidget* parent = nullptr);

    Canvas* canvas = nullptr;

    const DeviceCardData& cardData() const { return data_; }
    void setCardData(const DeviceCardData& data);

    // Channel rectangles in the card's 66 x 66 design space.
    QList<QRectF> channelRects() const;
    // The channel's rectangle in card coordinates; null when not on this card.
    QRectF channelRect(const QString& mapChannelId) const;
    // What is drawn of the channel, in card coordinates, for link line ends.
    QRectF channelVisualRect(const QString& mapChannelId) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF fromDesign(const QRectF& r) const;
    QString typeName() const;

    DeviceCardData data_;
};

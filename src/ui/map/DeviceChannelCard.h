#pragma once
// The widget that stands for one map device: its picture, the glow of its
// live light, link-target and hover marks, and the gestures that move it,
// click its channels and link it. It reports through its canvas's signals.
#include <QColor>
#include <QList>
#include <QPixmap>
#include <QRectF>
#include <QWidget>

#include "ui/map/DeviceCardData.h"

class Canvas;

class DeviceChannelCard : public QWidget {
    Q_OBJECT
public:
    explicit DeviceChannelCard(const DeviceCardData& data, QWidget* parent = nullptr);
    ~DeviceChannelCard() override;

    Canvas* canvas = nullptr;

    const DeviceCardData& cardData() const { return data_; }
    void setCardData(const DeviceCardData& data);
    void applyCardSize();

    // What the card shows for a record.
    static QString deviceTypeName(const DeviceCardData& data);
    static QString devicePictureFile(const DeviceCardData& data);  // empty: no picture
    static QPixmap devicePicture(const DeviceCardData& data);
    static QColor stateColor(const DeviceCardData& data);  // invalid: no glow

    // Channel rectangles in the card's 66 x 66 design space.
    QList<QRectF> channelRects() const;
    // The channel id under a point in card coordinates, or empty.
    QString channelAt(const QPointF& pos) const;
    // The channel's rectangle in card coordinates; null when not on this card.
    QRectF channelRect(const QString& mapChannelId) const;
    // What is drawn of the channel, in card coordinates, for link line ends.
    QRectF channelVisualRect(const QString& mapChannelId) const;

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QRectF fromDesign(const QRectF& r) const;
    QRectF toDesign(const QRectF& r) const;
    QString nodeId() const;
    QStringList channelIds() const;
    void updateHoverCursor();
    void paintCornerMarks(QPainter& p, const QStringList& ids) const;
    bool canvasOffersLinkTargets() const;
    void askDelete();
    // The tool tip's look, given by a style sheet that the tip inherits.
    void applyToolTipStyle();

    DeviceCardData data_;
    QPoint pressPos;
    bool moved = false;
    bool clickPending = false;
    quint64 clickSerial = 0;
    QString hoveredChannelId;
};

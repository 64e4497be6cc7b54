#pragma once
// Puts devices on the map: a translucent preview follows the pointer, R turns
// it by 45 degrees, a left click places (Shift: go on placing), Escape or a
// right click give up. Also takes drops of devices in the device format.
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSize>

#include "ui/map/DeviceCardData.h"

class QDropEvent;
class QGraphicsProxyWidget;
class QGraphicsView;
class QWidget;
class DevicesManager;
class ZoomableView;

struct PlacementItem {
    DeviceCardData data;
    QSize size;
    QPointF offset;  // from the placement point to the card's centre
};

struct PlacementLayout {
    QList<PlacementItem> items;
    QRectF bounds;
};

PlacementLayout buildPlacementLayout(const DeviceCardData& data);
// Null when the layout has no item or no area.
QWidget* buildPreviewWidget(const PlacementLayout& layout);

class DeviceChannelsManager : public QObject {
    Q_OBJECT
public:
    DeviceChannelsManager(DevicesManager* owner, ZoomableView* view);
    ~DeviceChannelsManager() override;

    void startPlacement(const DeviceCardData& data);
    void cancelPlacement();

    bool isPlacing() const { return placing; }
    int currentRotation() const { return rotation; }
    QGraphicsProxyWidget* previewItem() const { return preview; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updatePreview(const QPoint& viewportPos);
    void placeAt(const DeviceCardData& data, const QPointF& scenePos);
    void handleDrop(QDropEvent* event, QObject* watched);

    DevicesManager* owner = nullptr;
    ZoomableView* view = nullptr;
    bool placing = false;
    bool keepPlacing = false;
    DeviceCardData placementData;
    int rotation = 0;
    QGraphicsProxyWidget* preview = nullptr;
};

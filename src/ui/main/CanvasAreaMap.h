#pragma once
// The area manager's map on the real floor map: the map view with its Canvas,
// through the floor map's own AreaMap functions.
#include <functional>

#include "app/AreaMapSurface.h"
#include "ui/map/ZoomableView.h"

class CanvasAreaMap : public AreaMapSurface {
public:
    explicit CanvasAreaMap(ZoomableView& view) : view_(view) {}
    // Loads the opening area's groups: the map's memberships need their
    // applications before the first card is placed.
    void setGroupsLoader(std::function<void()> load) { loadGroups_ = std::move(load); }

    void showRecord(const QJsonObject& record) override;
    void showSnapshot(const QJsonArray& groups, const QJsonArray& devices) override;
    QPixmap floorPlan() const override;
    QJsonArray groupShapes() const override;
    QJsonArray devices() const override;

private:
    ZoomableView& view_;
    std::function<void()> loadGroups_;
};

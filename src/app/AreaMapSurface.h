#pragma once
// The floor map as the area manager sees it. The main window implements it on
// the map view and its Canvas (the floor map's AreaMap functions do the work),
// so that this library needs no widgets.
#include <QJsonArray>
#include <QJsonObject>
#include <QPixmap>

class AreaMapSurface {
public:
    virtual ~AreaMapSurface() = default;

    // Clears the map and shows the record's "floorplan", "groups" and
    // "devices"; an empty record leaves an empty map without a floor plan.
    // The Canvas announces the change (mapContentChanged) as it loads.
    virtual void showRecord(const QJsonObject& record) = 0;
    // Clears the map's devices and group shapes and shows these, keeping the
    // floor plan.
    virtual void showSnapshot(const QJsonArray& groups, const QJsonArray& devices) = 0;

    virtual QPixmap floorPlan() const = 0;
    virtual QJsonArray groupShapes() const = 0;  // Canvas::groupShapesToJson
    virtual QJsonArray devices() const = 0;      // Canvas::nodesToJson
};

#include "ui/main/CanvasAreaMap.h"

#include "ui/map/AreaMap.h"
#include "ui/map/Canvas.h"

void CanvasAreaMap::showRecord(const QJsonObject& record)
{
    if (loadGroups_) loadGroups_();
    loadAreaMap(view_, record);
    // An area opens with its whole floor plan in sight.
    view_.fitFloorPlan();
}

void CanvasAreaMap::showSnapshot(const QJsonArray& groups, const QJsonArray& devices) {
    Canvas& canvas = *view_.canvas;
    // The cards come back as they were placed, showing what their lights report now.
    const ChannelLiveStates live = canvas.liveStates();
    canvas.clearNodes();
    view_.clearMap();
    view_.removeNodeItems();
    canvas.loadGroupShapes(groups);
    canvas.loadNodes(devices, live);
}

QPixmap CanvasAreaMap::floorPlan() const { return view_.canvas->floorPlan; }
QJsonArray CanvasAreaMap::groupShapes() const { return view_.canvas->groupShapesToJson(); }
QJsonArray CanvasAreaMap::devices() const { return view_.canvas->nodesToJson(); }

#pragma once
// One entry of the area list, and one step of the map's undo history.
#include <QJsonArray>
#include <QString>

struct AreaRecord {
    int id = -1;
    QString name;
    int projectId = 0;
};

// What undo and redo step through: the floor plan is not part of it.
struct AreaSnapshot {
    QJsonArray groups;   // the map's group shapes
    QJsonArray devices;  // the map's devices

    bool operator==(const AreaSnapshot&) const = default;
};

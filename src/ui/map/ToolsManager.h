#pragma once
// The map's editing modes for group areas, and the palette's way to the map.
#include <QObject>

class Canvas;

class ToolsManager : public QObject {
    Q_OBJECT
public:
    explicit ToolsManager(QObject* parent = nullptr) : QObject(parent) {}

    Canvas* canvas = nullptr;
};

#pragma once
// The map's editing modes for group areas: draw mode follows the selection of
// a group row, erase mode the "Erase Mode" check box; they exclude each other.
// Also the palette's way to the map.
#include <QList>
#include <QObject>
#include <functional>

class QAbstractButton;
class QButtonGroup;
class Canvas;

class ToolsManager : public QObject {
    Q_OBJECT
public:
    explicit ToolsManager(QObject* parent = nullptr);
    ~ToolsManager() override;

    Canvas* canvas = nullptr;
    // The groups panel: its enableLassoSelectTool() and disableLassoSelectTool()
    // signals switch draw mode; clearGroupSelection deselects its rows silently.
    QObject* groupsManager = nullptr;
    std::function<void()> clearGroupSelection;
    QObject* currentTool = nullptr;
    QButtonGroup* toolGroup = nullptr;
    QAbstractButton* eraseModeButton = nullptr;

    void setToolButtons(const QList<QAbstractButton*>& buttons);
    void onToolButtonToggled(QObject* button, bool checked);

public slots:
    // Slots so that the groups panel, a layer above the map, connects by name.
    void onEnableLassoSelectTool();
    void onDisableLassoSelectTool();
    void onEraseModeToggled(bool checked);

private:
    bool ready() const { return canvas && groupsManager; }
    void uncheckEraseMode();
};

// The main window's area manager: its map, messages, guard, label and
// connections.
#include <QLabel>
#include <QObject>

#include <memory>

#include "app/AreasManager.h"
#include "app/ProjectsManager.h"
#include "ui/main/ApplicationStatusBar.h"
#include "ui/common/MeshToMapDocument.h"
#include "ui/groups/GroupsManager.h"
#include "ui/main/CanvasAreaMap.h"
#include "ui/main/KeysDialog.h"
#include "ui/main/MainAreaPrompts.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/map/Canvas.h"

namespace {

// Keeps the manager's map and messages alive as long as the window.
class AreaBindings : public QObject {
public:
    AreaBindings(ZoomableView& view, QObject* parent) : QObject(parent), map(view) {}
    CanvasAreaMap map;
    MainAreaPrompts prompts;
};

KeysAreaContext keysContextOf(QWidget* window)
{
    KeysAreaContext context;
    auto* main = qobject_cast<DORNAX*>(window ? window->window() : nullptr);
    AreasManager* areas = main ? main->managers().areas : nullptr;
    if (!areas) return context;
    const AreaRecord current = areas->currentArea();
    context.currentId = current.id;
    context.currentName = current.name;
    for (const AreaRecord& area : areas->projectAreas()) context.areas.append({area.id, area.name});
    return context;
}

}  // namespace

void DORNAX::createAreasManager()
{
    auto* areas = new AreasManager(this);
    managers_.areas = areas;
    auto* bindings = new AreaBindings(*ui.graphicsView, this);
    MainProvWindow* side = ui.mainProvWindow;
    areas->setAreaSwitchGuard([side](bool isDeletion) { return side->prepareAreaTransition(isDeletion); });
    // An opening area: its links are read anew once, and its groups come
    // before its map.
    bindings->map.setGroupsLoader([this] {
        MeshToMapDocument::shared().invalidate();
        if (managers_.groups) managers_.groups->reloadGroups(false);
    });
    areas->setCanvas(&bindings->map);
    areas->setPrompts(&bindings->prompts);
    areas->setAreaLabel(ui.selectedAreaLabel);
    ui.selectedAreaLabel->setMinimumHeight(32);
    KeysDialog::setAreaContextProvider(&keysContextOf);

    connect(areas, &AreasManager::autosaveFailureVisibilityChanged, statusBarWidget,
            &ApplicationStatusBar::setAutosaveFailureVisible);
    connect(areas, &AreasManager::areaSaved, statusBarWidget, [bar = statusBarWidget](const QString& name) {
        bar->setOperationStatus(QStringLiteral("Saved \u201C%1\u201D.").arg(name), false, false);
    });
    connect(ui.graphicsView->canvas, &Canvas::mapContentChanged, areas, &AreasManager::onMapContentChanged);
    connect(areas, &AreasManager::meshProjectSnapshotRequested, side, &MainProvWindow::openMeshProject);
    // One area change runs these in this order.
    connect(areas, &AreasManager::currentAreaChanged, side, &MainProvWindow::onCurrentAreaChanged);
    connect(areas, &AreasManager::currentAreaChanged, this, &DORNAX::resetOperationDisplay);
    connect(areas, &AreasManager::currentAreaChanged, this, &DORNAX::reloadGroupsForArea);
    connect(managers_.projects, &ProjectsManager::projectOpened, this, &DORNAX::reopenLastArea);
    connect(managers_.projects, &ProjectsManager::projectClosed, this, &DORNAX::onProjectClosed);
    connect(areas, &AreasManager::currentAreaChanged, this, &DORNAX::rememberLastArea);
    connect(areas, &AreasManager::areaRemoved, this, &DORNAX::forgetRemovedArea);
}

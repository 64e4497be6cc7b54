// The main window's area manager: its map, messages, guard, label and
// connections, and the window's calls into it.
#include <QObject>

#include <memory>

#include "app/AreasManager.h"
#include "ui/main/ApplicationStatusBar.h"
#include "ui/main/CanvasAreaMap.h"
#include "ui/main/KeysDialog.h"
#include "ui/main/MainAreaPrompts.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MainWindowForm.h"
#include "ui/main/PendingPieces.h"
#include "ui/map/Canvas.h"

namespace {

// Keeps the manager's map and messages alive as long as the window.
class AreaBindings : public QObject {
public:
    AreaBindings(ZoomableView& view, QObject* parent) : QObject(parent), map(view) {}
    CanvasAreaMap map;
    MainAreaPrompts prompts;
};

AreasManager* areasOf(const pending::MainWindowManagers& managers)
{
    return qobject_cast<AreasManager*>(managers.areas);
}

KeysAreaContext keysContextOf(QWidget* window)
{
    KeysAreaContext context;
    auto* main = qobject_cast<DORNAX*>(window ? window->window() : nullptr);
    AreasManager* areas = main ? areasOf(main->managers()) : nullptr;
    if (!areas) return context;
    const AreaRecord current = areas->currentArea();
    context.currentId = current.id;
    context.currentName = current.name;
    for (const AreaRecord& area : areas->projectAreas()) context.areas.append({area.id, area.name});
    return context;
}

}  // namespace

namespace pending {

void createAreasManager(DORNAX* window, DORNAXClass& form, MainWindowManagers& managers)
{
    auto* areas = new AreasManager(window);
    managers.areas = areas;
    auto* bindings = new AreaBindings(*form.graphicsView, window);
    MainProvWindow* side = form.mainProvWindow;
    areas->setAreaSwitchGuard([side](bool isDeletion) { return side->prepareAreaTransition(isDeletion); });
    areas->setCanvas(&bindings->map);
    areas->setPrompts(&bindings->prompts);
    areas->setAreaLabel(form.selectedAreaLabel);
    KeysDialog::setAreaContextProvider(&keysContextOf);

    ApplicationStatusBar* status = window->applicationStatusBar();
    QObject::connect(areas, &AreasManager::autosaveFailureVisibilityChanged, status,
                     &ApplicationStatusBar::setAutosaveFailureVisible);
    QObject::connect(form.graphicsView->canvas, &Canvas::mapContentChanged, areas, &AreasManager::onMapContentChanged);
    QObject::connect(areas, &AreasManager::meshProjectSnapshotRequested, side, &MainProvWindow::openMeshProject);
    // One area change runs these in this order.
    QObject::connect(areas, &AreasManager::currentAreaChanged, side, &MainProvWindow::onCurrentAreaChanged);
    QObject::connect(areas, &AreasManager::currentAreaChanged, window, &DORNAX::resetOperationDisplay);
    QObject::connect(areas, &AreasManager::currentAreaChanged, window, &DORNAX::reloadGroupsForArea);
    QObject::connect(areas, &AreasManager::currentAreaChanged, window, &DORNAX::rememberLastArea);
    QObject::connect(areas, &AreasManager::areaRemoved, window, &DORNAX::forgetRemovedArea);
}

void createAreaSaveButtons(DORNAXClass& form, const MainWindowManagers& managers)
{
    if (AreasManager* areas = areasOf(managers)) areas->setSaveButtons(form.saveButton, form.saveAsButton, form.cancelButton);
}

int openNetworkId(const MainWindowManagers& managers)
{
    AreasManager* areas = areasOf(managers);
    return areas ? areas->currentArea().id : -1;
}

bool saveBeforeLeaving(const MainWindowManagers& managers, QWidget* parent)
{
    AreasManager* areas = areasOf(managers);
    return !areas || areas->saveBeforeLeaving(parent);
}

void setAreasProject(const MainWindowManagers& managers, int projectId)
{
    if (AreasManager* areas = areasOf(managers)) areas->setProjectId(projectId);
}

void closeNetworkOfOtherProject(const MainWindowManagers& managers, int projectId)
{
    AreasManager* areas = areasOf(managers);
    if (areas && areas->currentArea().id >= 0 && areas->currentArea().projectId != projectId) areas->closeArea();
}

void closeNetwork(const MainWindowManagers& managers)
{
    if (AreasManager* areas = areasOf(managers)) areas->closeArea();
}

bool loadNetworkList(const MainWindowManagers& managers)
{
    AreasManager* areas = areasOf(managers);
    if (!areas) return false;
    areas->loadDataFromJson();
    return true;
}

bool openNetwork(const MainWindowManagers& managers, int areaId)
{
    AreasManager* areas = areasOf(managers);
    if (!areas) return false;
    for (const AreaRecord& area : areas->projectAreas()) {
        if (area.id != areaId) continue;
        areas->setCurrentArea(area.name, area.id, true);
        return true;
    }
    return false;
}

}  // namespace pending

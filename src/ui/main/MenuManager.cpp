#include "ui/main/MenuManager.h"

#include <QAction>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/AreasManager.h"
#include "app/ProjectsManager.h"
#include "storage/ProjectDatabasesClosed.h"
#include "ui/common/Dialogs.h"
#include "ui/common/ToolTextButton.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/MenuIcons.h"
#include "ui/map/Canvas.h"
#include "ui/map/ZoomableView.h"

namespace {

const char* const kMenuBarStyle =
    "QMenu { background-color: #ffffff; border: 1px solid #CBD5E1; padding: 5px 10px; }"
    "QMenu::item { padding: 5px; background-color: transparent; color: #1E293B; }"
    "QMenu::item:disabled { color: #8A909C; }"
    "QMenu::item:selected { background-color: #F1F5F9; color: #0F172A; }"
    "QMenu::separator { height: 1px; background: #E2E8F0; margin: 6px 0px; }";

QWidget* spacer(QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setFixedSize(8, 8);
    return widget;
}

}  // namespace

MenuManager::MenuManager(QMainWindow* window, AreasManager* areas, ProjectsManager* projects, ZoomableView* mapView,
                         QMenuBar* menuBar, QToolBar* toolBar)
    : QObject(window),
      window_(window),
      areas_(areas),
      projects_(projects),
      mapView_(mapView),
      menuBar_(menuBar),
      toolBar_(toolBar)
{
}

MenuManager::~MenuManager()
{
    // Only a backup of this window closes them, and its reopening will not come now.
    storage::setProjectDatabasesClosed(false);
}

QMenu* MenuManager::addMenu(const QString& title, int minimumWidth)
{
    QMenu* menu = menuBar_->addMenu(title);
    menu->setCursor(Qt::PointingHandCursor);
    menu->setMinimumWidth(minimumWidth);
    return menu;
}

QAction* MenuManager::addAction(QMenu* menu, const QString& text, const QString& objectName, const QString& icon,
                                bool enabled)
{
    QAction* action = menu->addAction(menuIcon(icon), text);
    if (!objectName.isEmpty()) action->setObjectName(objectName);
    action->setEnabled(enabled);
    return action;
}

void MenuManager::setupMenus()
{
    if (!menuBar_) return;
    menuBar_->setStyleSheet(QString::fromLatin1(kMenuBarStyle));
    QMenu* project = addMenu(QStringLiteral("&Project"), 250);
    QMenu* file = addMenu(QStringLiteral("&File"), 250);
    editMenu_ = addMenu(QStringLiteral("&Edit"), 200);
    QMenu* tools = addMenu(QStringLiteral("&Tools"), 200);
    QMenu* admin = addMenu(QStringLiteral("&Admin"), 200);
    QMenu* help = addMenu(QStringLiteral("&Help"), 200);

    if (window_)
        if (auto* side = window_->findChild<MainProvWindow*>()) side->buildAdminMenu(admin);
    fillProjectMenu(project);
    fillFileMenu(file);
    fillEditMenu(editMenu_);
    fillToolsMenu(tools);
    fillHelpMenu(help);
}

void MenuManager::fillProjectMenu(QMenu* menu)
{
    QAction* create = addAction(menu, QStringLiteral("&New Project..."), QStringLiteral("newProjectAction"),
                                QStringLiteral("/file-plus.svg"), true);
    connect(create, &QAction::triggered, this, &MenuManager::showNewProjectDialog);
    openProjectMenu_ = menu->addMenu(menuIcon(QStringLiteral("/folder-open.svg")), QStringLiteral("Open &Project"));
    openProjectMenu_->setMinimumWidth(200);
    connect(openProjectMenu_, &QMenu::aboutToShow, this, &MenuManager::fillOpenProjectMenu);
    menu->addSeparator();
    QAction* rename = addAction(menu, QStringLiteral("&Rename Project..."), QStringLiteral("renameProjectAction"),
                                QStringLiteral("/pencil.svg"), false);
    connect(rename, &QAction::triggered, this, &MenuManager::showRenameProjectDialog);
    menu->addSeparator();
    QAction* exportData = addAction(menu, QStringLiteral("&Export Project"), QStringLiteral("exportDataAction"),
                                    QStringLiteral("/cloud-upload.svg"), true);
    connect(exportData, &QAction::triggered, this, &MenuManager::showExportDialog);
    QAction* importData = addAction(menu, QStringLiteral("&Import Project"), QStringLiteral("importDataAction"),
                                    QStringLiteral("/cloud-download.svg"), true);
    connect(importData, &QAction::triggered, this, &MenuManager::showImportDialog);
    menu->addSeparator();
    QAction* close =
        addAction(menu, QStringLiteral("&Close Project"), QStringLiteral("closeProjectAction"), QStringLiteral("/x.svg"), false);
    connect(close, &QAction::triggered, this, &MenuManager::closeProject);
    menu->addSeparator();
    QAction* remove = addAction(menu, QStringLiteral("&Remove Project"), QStringLiteral("deleteProjectAction"),
                                QStringLiteral("/sticky-note-minus.svg"), false);
    connect(remove, &QAction::triggered, this, &MenuManager::showRemoveProjectDialog);
    menu->addSeparator();
    QAction* exit = addAction(menu, QStringLiteral("&Exit"), QString(), QStringLiteral("/log-out.svg"), true);
    exit->setShortcut(QKeySequence(QStringLiteral("Alt+F4")));
    connect(exit, &QAction::triggered, this, [this] {
        if (window_) window_->close();
    });
}

void MenuManager::fillFileMenu(QMenu* menu)
{
    QMenu* open = menu->addMenu(menuIcon(QStringLiteral("/folder-open.svg")), QStringLiteral("&Open Network"));
    open->menuAction()->setObjectName(QStringLiteral("openAreaSubMenu"));
    open->setMinimumWidth(200);
    recentMenu_ = menu->addMenu(menuIcon(QStringLiteral("/rotate-cw-fading-clock.svg")),
                                QStringLiteral("Open &Recent Network"));
    recentMenu_->setMinimumWidth(200);
    connect(recentMenu_, &QMenu::aboutToShow, this, &MenuManager::fillRecentMenu);
    connect(open, &QMenu::aboutToShow, this, [this, open] { fillOpenNetworkMenu(open); });
    menu->addSeparator();
    QAction* create =
        addAction(menu, QStringLiteral("&New Network"), QStringLiteral("newAreaAction"), QStringLiteral("/file-plus.svg"), false);
    connect(create, &QAction::triggered, this, &MenuManager::showNewAreaDialog);
    QAction* duplicate = addAction(menu, QStringLiteral("&Duplicate Network"), QStringLiteral("duplicateAreaAction"),
                                   QStringLiteral("/files.svg"), false);
    duplicate->setShortcut(QKeySequence(QStringLiteral("Ctrl+D")));
    connect(duplicate, &QAction::triggered, this, [this] {
        if (!areas_ || areas_->currentArea().id < 0) return;
        for (const AreaRecord& area : areas_->areas())
            if (area.id == areas_->currentArea().id) areas_->duplicateArea(area.id, area.name + QStringLiteral(" Copy"));
    });
    QAction* rename = addAction(menu, QStringLiteral("&Rename Network..."), QStringLiteral("renameAreaAction"),
                                QStringLiteral("/pencil.svg"), false);
    connect(rename, &QAction::triggered, this, &MenuManager::showRenameAreaDialog);
    menu->addSeparator();
    QAction* save =
        addAction(menu, QStringLiteral("&Save"), QStringLiteral("saveAreaAction"), QStringLiteral("/save.svg"), false);
    save->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    connect(save, &QAction::triggered, this, [this] {
        if (areas_) areas_->saveArea(true, true);
    });
    menu->addSeparator();
    QAction* close =
        addAction(menu, QStringLiteral("&Close Network"), QStringLiteral("closeAreaAction"), QStringLiteral("/x.svg"), false);
    close->setShortcut(QKeySequence(QStringLiteral("Ctrl+F4")));
    connect(close, &QAction::triggered, this, &MenuManager::closeNetwork);
    menu->addSeparator();
    QAction* remove = addAction(menu, QStringLiteral("&Delete Network"), QStringLiteral("deleteAreaAction"),
                                QStringLiteral("/trash-large.svg"), false);
    connect(remove, &QAction::triggered, this, &MenuManager::showDeleteNetworkDialog);
}

void MenuManager::fillEditMenu(QMenu* menu)
{
    undoAction_ = addAction(menu, QStringLiteral("&Undo"), QString(), QStringLiteral("/undo.svg"), false);
    undoAction_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
    redoAction_ = addAction(menu, QStringLiteral("&Redo"), QString(), QStringLiteral("/redo.svg"), false);
    redoAction_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    connect(undoAction_, &QAction::triggered, this, [this] {
        if (areas_) areas_->undo();
    });
    connect(redoAction_, &QAction::triggered, this, [this] {
        if (areas_) areas_->redo();
    });
    menu->addSeparator();
    QAction* floorPlan = addAction(menu, QStringLiteral("Update &Floorplan"), QStringLiteral("replaceFloorplanAction"),
                                   QStringLiteral("/folder-open.svg"), false);
    connect(floorPlan, &QAction::triggered, this, &MenuManager::replaceFloorPlan);
    menu->addSeparator();
    QMenu* clearAll = menu->addMenu(menuIcon(QStringLiteral("/broom.svg")), QStringLiteral("&Clear all..."));
    clearAll->setMinimumWidth(200);
    QAction* devices = addAction(clearAll, QStringLiteral("&Devices"), QStringLiteral("clearDevicesAction"),
                                 QStringLiteral("/shapes.svg"), false);
    QAction* groups = addAction(clearAll, QStringLiteral("&Groups"), QStringLiteral("clearGroupsAction"),
                                QStringLiteral("/layers-2.svg"), false);
    QAction* canvas = addAction(menu, QStringLiteral("Clear &Canvas"), QStringLiteral("clearCanvasAction"),
                                QStringLiteral("/broom-sparkles.svg"), false);
    connect(devices, &QAction::triggered, this, [this] { showClearDialog(1); });
    connect(groups, &QAction::triggered, this, [this] { showClearDialog(2); });
    connect(canvas, &QAction::triggered, this, [this] { showClearDialog(0); });
}

void MenuManager::fillToolsMenu(QMenu* menu)
{
    // A plan that cannot be shown is kept as it was stored: a flip or a
    // rotation would move the devices and areas off it, so none is made.
    auto mapAction = [this, menu](const QString& text, const QString& name, const QString& icon, const QString& done,
                                  auto run) {
        QAction* action = addAction(menu, text, name, icon, false);
        connect(action, &QAction::triggered, this, [this, run, done] {
            if (!mapView_ || !mapView_->canvas) return;
            if (areas_ && areas_->keepsUnshownFloorPlan()) {
                const QString why = QStringLiteral("The map cannot be %1 while its floor plan cannot be shown: the "
                                                   "stored plan would no longer match the devices.")
                                        .arg(done);
                // The box opens once the menu's slot has returned.
                QTimer::singleShot(0, this, [this, why] { ui::warning(window_, QStringLiteral("Floor plan"), why); });
                return;
            }
            run(mapView_->canvas);
        });
    };
    const QString flipped = QStringLiteral("flipped");
    const QString rotated = QStringLiteral("rotated");
    mapAction(QStringLiteral("Flip &Vertically"), QStringLiteral("flipVertAction"), QStringLiteral("/flip-vertical.svg"),
              flipped, [](Canvas* c) { c->flipMap(true); });
    mapAction(QStringLiteral("Flip &Horizontally"), QStringLiteral("flipHorizAction"),
              QStringLiteral("/flip-horizontal.svg"), flipped, [](Canvas* c) { c->flipMap(false); });
    menu->addSeparator();
    mapAction(QStringLiteral("Rotate &Left"), QStringLiteral("rotateLeftAction"), QStringLiteral("/rotate-ccw.svg"),
              rotated, [](Canvas* c) { c->rotateMap(false); });
    mapAction(QStringLiteral("Rotate &Right"), QStringLiteral("rotateRightAction"), QStringLiteral("/rotate-cw.svg"),
              rotated, [](Canvas* c) { c->rotateMap(true); });
}

void MenuManager::fillHelpMenu(QMenu* menu)
{
    QAction* guide =
        addAction(menu, QStringLiteral("&User Guide"), QStringLiteral("userGuideAction"), QStringLiteral("/files.svg"), true);
    connect(guide, &QAction::triggered, this,
            [this] { showDocument(QStringLiteral("User Guide"), QStringLiteral("USER_GUIDE.md")); });
    QAction* notes = addAction(menu, QStringLiteral("&Release Notes"), QStringLiteral("releaseNotesAction"),
                               QStringLiteral("/file-clock.svg"), true);
    connect(notes, &QAction::triggered, this,
            [this] { showDocument(QStringLiteral("Release Notes"), QStringLiteral("RELEASE_NOTES.md")); });
    menu->addSeparator();
    QAction* about = addAction(menu, QStringLiteral("&About Tavrix"), QStringLiteral("aboutTavrixAction"),
                               QStringLiteral("/info.svg"), true);
    connect(about, &QAction::triggered, this, &MenuManager::showAboutDialog);
}

void MenuManager::addToolButton(const QString& objectName, const QString& icon, const QString& toolTip, bool enabled,
                                void (MenuManager::*onClick)())
{
    auto* button = new ToolTextButton(toolBar_);
    button->setObjectName(objectName);
    button->setIcon(QIcon(QStringLiteral(":/DORNAX/assets") + icon));
    button->setToolTip(toolTip);
    button->setEnabled(enabled);
    if (onClick) connect(button, &QToolButton::clicked, this, onClick);
    toolBar_->addWidget(button);
}

void MenuManager::setupToolbar()
{
    if (!toolBar_) return;
    toolBar_->setContentsMargins(5, 5, 5, 5);
    toolBar_->setIconSize(QSize(16, 16));
    toolBar_->addWidget(spacer(toolBar_));

    auto* box = new QWidget(toolBar_);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(2);
    layout->setContentsMargins(0, 0, 0, 0);
    projectLabel_ = new QLabel(box);
    projectLabel_->setObjectName(QStringLiteral("currentProjectLabel"));
    projectLabel_->setStyleSheet(
        QStringLiteral("QLabel { margin-right: 8px; color: #0F172A; font-size: 10px; font-weight: bold; }"));
    projectLabel_->setToolTip(QStringLiteral("Current project"));
    networkBox_ = new QComboBox(box);
    networkBox_->setObjectName(QStringLiteral("areaComboBox"));
    networkBox_->setMinimumWidth(140);
    networkBox_->setPlaceholderText(QStringLiteral("Select network"));
    networkBox_->setToolTip(QStringLiteral("Current network"));
    networkBox_->setEnabled(false);
    layout->addWidget(projectLabel_);
    layout->addWidget(networkBox_);
    toolBar_->addWidget(box);
    refreshNetworkBox();

    auto separated = [this] {
        toolBar_->addWidget(spacer(toolBar_));
        toolBar_->addSeparator();
        toolBar_->addWidget(spacer(toolBar_));
    };
    separated();
    addToolButton(QStringLiteral("newAreaToolbarAction"), QStringLiteral("/file-plus.svg"),
                  QStringLiteral("Create new network"), projects_ && projects_->currentProjectId() >= 0,
                  &MenuManager::showNewAreaDialog);
    addToolButton(QStringLiteral("openLatestAction"), QStringLiteral("/rotate-cw-fading-clock.svg"),
                  QStringLiteral("Open last network"), false, &MenuManager::openLatestArea);
    separated();
    addToolButton(QStringLiteral("uploadAction"), QStringLiteral("/folder-open.svg"), QStringLiteral("Replace floorplan"),
                  false, &MenuManager::replaceFloorPlan);
    separated();
    addToolButton(QStringLiteral("undoAction"), QStringLiteral("/undo.svg"), QStringLiteral("Undo"), false, nullptr);
    addToolButton(QStringLiteral("redoAction"), QStringLiteral("/redo.svg"), QStringLiteral("Redo"), false, nullptr);
    toolBar_->addWidget(spacer(toolBar_));
    if (auto* undo = toolBar_->findChild<QToolButton*>(QStringLiteral("undoAction")))
        connect(undo, &QToolButton::clicked, this, [this] {
            if (areas_) areas_->undo();
        });
    if (auto* redo = toolBar_->findChild<QToolButton*>(QStringLiteral("redoAction")))
        connect(redo, &QToolButton::clicked, this, [this] {
            if (areas_) areas_->redo();
        });
    connect(networkBox_, &QComboBox::currentIndexChanged, this, &MenuManager::onNetworkBoxIndexChanged);
}

void MenuManager::setupConnections()
{
    if (projects_) {
        connect(projects_, &ProjectsManager::projectOpened, this, [this](int projectId) {
            if (areas_) {
                areas_->setProjectId(projectId);
                if (areas_->currentArea().id >= 0)
                    for (const AreaRecord& area : areas_->areas())
                        if (area.id == areas_->currentArea().id && area.projectId != projectId) areas_->closeArea();
            }
            updateProjectActions(projectId);
        });
        connect(projects_, &ProjectsManager::projectClosed, this, [this] {
            if (areas_) {
                areas_->closeArea();
                areas_->setProjectId(-1);
            }
            updateProjectActions(-1);
        });
        connect(projects_, &ProjectsManager::projectListChanged, this, &MenuManager::refreshNetworkBox);
    }
    if (areas_) {
        connect(areas_, &AreasManager::areaListChanged, this, &MenuManager::refreshNetworkBox);
        connect(areas_, &AreasManager::updateMenuButtonsState, this, &MenuManager::updateNetworkActions);
        connect(areas_, &AreasManager::undoStateChanged, this, &MenuManager::updateUndoRedo);
        updateUndoRedo();
    }
}

// The Edit menu's actions (with their shortcuts) and the toolbar's buttons follow the area's
// history as it changes, so Ctrl+Z works without the menu having been opened.
void MenuManager::updateUndoRedo()
{
    const bool canUndo = areas_ && areas_->canUndo();
    const bool canRedo = areas_ && areas_->canRedo();
    if (undoAction_) undoAction_->setEnabled(canUndo);
    if (redoAction_) redoAction_->setEnabled(canRedo);
    if (!toolBar_) return;
    if (auto* undo = toolBar_->findChild<QToolButton*>(QStringLiteral("undoAction"))) undo->setEnabled(canUndo);
    if (auto* redo = toolBar_->findChild<QToolButton*>(QStringLiteral("redoAction"))) redo->setEnabled(canRedo);
}

void MenuManager::setEntryEnabled(const QString& objectName, bool enabled)
{
    if (!window_) return;
    if (auto* action = window_->findChild<QAction*>(objectName)) {
        action->setEnabled(enabled);
        return;
    }
    if (auto* button = window_->findChild<ToolTextButton*>(objectName)) button->setEnabled(enabled);
}

void MenuManager::updateProjectActions(int projectId)
{
    if (window_) {
        for (const char* name : {"closeProjectAction", "renameProjectAction", "deleteProjectAction", "newAreaAction",
                                 "newAreaToolbarAction"})
            setEntryEnabled(QString::fromLatin1(name), projectId >= 0);
        updateOpenLatestButton();
    }
    refreshNetworkBox();
}

void MenuManager::updateNetworkActions(bool open)
{
    if (window_)
        for (const char* name :
             {"uploadAction", "duplicateAreaAction", "renameAreaAction", "saveAreaAction", "closeAreaAction",
              "deleteAreaAction", "clearCanvasAction", "replaceFloorplanAction", "flipVertAction", "flipHorizAction",
              "rotateLeftAction", "rotateRightAction", "clearDevicesAction", "clearGroupsAction"})
            setEntryEnabled(QString::fromLatin1(name), open);
    refreshNetworkBox();
}

void MenuManager::refreshNetworkBox()
{
    const bool projectOpen = projects_ && projects_->currentProjectId() >= 0;
    if (projectLabel_)
        projectLabel_->setText(projectOpen ? projects_->currentProject().name : QStringLiteral("None"));
    if (!networkBox_) return;
    const QSignalBlocker blocker(networkBox_);
    networkBox_->clear();
    networkBox_->setEnabled(projectOpen);
    int selected = -1;
    if (projectOpen && areas_) {
        for (const AreaRecord& area : areas_->projectAreas()) {
            networkBox_->addItem(area.name, area.id);
            if (area.id == areas_->currentArea().id) selected = networkBox_->count() - 1;
        }
    }
    networkBox_->setCurrentIndex(selected);
}

void MenuManager::onNetworkBoxIndexChanged(int index)
{
    if (index < 0 || !areas_) return;
    const int areaId = networkBox_->itemData(index).toInt();
    if (areaId == areas_->currentArea().id) return;
    openArea(AreaRecord{areaId, networkBox_->itemText(index), 0});
    refreshNetworkBox();
}

QString MenuManager::chooseFloorPlanFile()
{
    return ui::openFileName(mapView_, QStringLiteral("Select floor map"), QString(),
                            QStringLiteral("Images (*.png *.jpg *jpeg)"));
}

void MenuManager::replaceFloorPlan()
{
    const QString path = chooseFloorPlanFile();
    if (mapView_ && mapView_->canvas) mapView_->canvas->setFloorPlan(path);
}

#pragma once
// Fills the main window's menu bar and tool bar, keeps each entry's enabled
// state in step with the open project and network, and turns entries into
// calls on the project and area managers, the floor map and the dialogs.
// It owns no data: every widget belongs to its Qt parent.
#include <QObject>
#include <QString>
#include <functional>

#include "app/AreaRecord.h"
#include "ui/main/Confirmations.h"

class AreasManager;
class BackupRunner;
class ProjectsManager;
class QAction;
class QDialog;
class QComboBox;
class QLabel;
class QMainWindow;
class QMenu;
class QMenuBar;
class QToolBar;
class QWidget;
class ZoomableView;
struct BackupResult;

class MenuManager : public QObject {
    Q_OBJECT
public:
    MenuManager(QMainWindow* window, AreasManager* areas, ProjectsManager* projects, ZoomableView* mapView,
                QMenuBar* menuBar, QToolBar* toolBar);
    // A window that goes away mid-backup opens the project's databases again.
    ~MenuManager() override;

    void setupMenus();
    void setupToolbar();
    void setupConnections();

    void refreshNetworkBox();
    void updateProjectActions(int projectId);
    void updateNetworkActions(bool open);
    // The tool-bar "Open last network" button follows the recent list.
    void updateOpenLatestButton();

    // Enables the first action or tool-bar button of that name under the window.
    void setEntryEnabled(const QString& objectName, bool enabled);

    // Replaces the floor plan of the open network with a chosen picture.
    void replaceFloorPlan();
    QString chooseFloorPlanFile();

    // 0 the whole canvas, 1 its devices, 2 its groups.
    void showClearDialog(int mode);
    void clearMapContent(ClearMode what);
    void showDeleteNetworkDialog();
    void showDocument(const QString& title, const QString& fileName);
    void showAboutDialog();

    // The networks of the current project.
    void openArea(const AreaRecord& area);
    void showNewAreaDialog();
    void showRenameAreaDialog();
    void closeNetwork();
    // Brings back the open network's mesh state once the current event is done.
    void reopenMeshProjectLater();

    // The backups; the unlock dialog comes again with its error line until
    // the restore succeeds or the user presses Escape.
    void showExportDialog();
    void showImportDialog();
    void showUnlockDialog(bool showError);

    void showNewProjectDialog();
    void showRenameProjectDialog();
    void showRemoveProjectDialog();
    void fillOpenProjectMenu();
    void openProject(int projectId);
    void closeProject();
    // The catalogue again after an import installed project folders.
    void reloadProjects();

    // The recent networks, newest first, kept in the settings store.
    void addRecentArea(int areaId, const QString& name);
    void removeRecentArea(int areaId);
    void clearRecentAreas();
    // The newest recent network of the current project; id -1 when none.
    AreaRecord latestRecentArea() const;
    void openLatestArea();
    void fillRecentMenu();
    void fillOpenNetworkMenu(QMenu* menu);

    // Tests: runs the menus' modal dialogs in place of exec().
    using DialogRunner = std::function<int(QDialog*)>;
    static void setDialogRunnerForTesting(DialogRunner runner);

    QMenu* editMenu() const { return editMenu_; }

private:
    void stopMeshBackend();
    // Saves the open network and stops the mesh backend with its model saved
    // before a backup copies or replaces the databases; false, with the
    // failure shown, when either could not be saved.
    // When the dongle's port or a GATT proxy link is open, the user is told first
    // that the operation (`doing`: "Exporting") closes it and opens it again
    // afterwards, and may stop there.
    // When it returns true the project's databases are closed to the
    // window's writers until the network is reopened (reopenMeshProjectLater,
    // or reopenAfterImport after a successful import).
    bool settleForBackup(const QString& title, const QString& doing);
    // Runs the settled operation behind its progress window.
    BackupResult runSettledBackup(const QString& title, const QString& text,
                                  const std::function<bool(BackupRunner&)>& start);
    // Opens the databases again and the imported project's network.
    void reopenAfterImport();
    // Saves the open network first; false when the user refused.
    bool leaveOpenNetwork();
    static int runMenuDialog(QDialog* dialog);
    QWidget* dialogParent() const;
    QMenu* addMenu(const QString& title, int minimumWidth);
    QAction* addAction(QMenu* menu, const QString& text, const QString& objectName, const QString& icon,
                       bool enabled);
    void fillProjectMenu(QMenu* menu);
    void fillFileMenu(QMenu* menu);
    void fillEditMenu(QMenu* menu);
    void updateUndoRedo();
    void fillToolsMenu(QMenu* menu);
    void fillHelpMenu(QMenu* menu);
    void onNetworkBoxIndexChanged(int index);
    void addToolButton(const QString& objectName, const QString& icon, const QString& toolTip, bool enabled,
                       void (MenuManager::*onClick)());

    QMainWindow* window_;
    AreasManager* areas_;
    ProjectsManager* projects_;
    ZoomableView* mapView_;
    QMenuBar* menuBar_;
    QToolBar* toolBar_;
    QMenu* recentMenu_ = nullptr;
    QMenu* openProjectMenu_ = nullptr;
    QLabel* projectLabel_ = nullptr;
    QComboBox* networkBox_ = nullptr;
    QMenu* editMenu_ = nullptr;
    QAction* undoAction_ = nullptr;
    QAction* redoAction_ = nullptr;
    // While a backup's operation runs; a reopen posted before it was started
    // is left to the reopen that follows the operation.
    bool backupRunning_ = false;
};

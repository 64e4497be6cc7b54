#pragma once
// The application's one main window. It builds its form, creates the
// managers of the floor map, the projects and networks and the menus in a
// fixed order and connects them with each other, the side panel and the
// status bar; beyond that it owns the close confirmation, its geometry and
// the two-stage start-up that runs once the window is visible.
#include <QJsonObject>
#include <QMainWindow>

#include "ui/main/MainWindowForm.h"

class ApplicationStatusBar;
class ApplicationsManager;
class AreasManager;
class DevicesManager;
class GroupsManager;
class MenuManager;
class ProjectsManager;
class QCloseEvent;
class ToolsManager;

// The managers of the main window, each a child of it; null until the
// construction step that creates it has run.
struct MainWindowManagers {
    GroupsManager* groups = nullptr;
    ToolsManager* tools = nullptr;
    DevicesManager* devices = nullptr;
    ApplicationsManager* applications = nullptr;
    ProjectsManager* projects = nullptr;
    AreasManager* areas = nullptr;
    MenuManager* menus = nullptr;
};

class DORNAX : public QMainWindow {
    Q_OBJECT
public:
    explicit DORNAX(QWidget* parent = nullptr);
    ~DORNAX() override;

    DORNAXClass& form() { return ui; }
    MainProvWindow* sidePanel() const { return ui.mainProvWindow; }
    ApplicationStatusBar* applicationStatusBar() const { return statusBarWidget; }
    const MainWindowManagers& managers() const { return managers_; }
    QObject* projectsManager() const;

    // Handler of the project manager's projectOpened: the project's network
    // list, then its last network.
    void reopenLastArea(int projectId);
    void onProjectClosed();
    void refreshTreeMapNodes();

    // Handlers of the area manager's currentAreaChanged, in connection order
    // after the side panel's, and of its areaRemoved.
    void resetOperationDisplay(int areaId);
    void reloadGroupsForArea(int areaId);
    void rememberLastArea(int areaId);
    void forgetRemovedArea(int areaId);

    // The deferred start-up; the first stage is posted by the constructor.
    void startupStage1();
    void startupStage2();
    bool startupFinished() const { return startupDone; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Construction steps 4 to 9 (MainWindowMap.cpp) and 11 (MainWindowAreas.cpp).
    void createGroupsManager();
    void createToolsManager();
    void connectMapAndTree();
    void createDevicesManager();
    void createApplicationsManager();
    void createAreasManager();
    void reloadGroupsOfCurrentApplication();
    void releaseMapManagers();
    // The areas manager's project; a network of another project is closed.
    void makeCurrentProject(int projectId);

    DORNAXClass ui;
    MainWindowManagers managers_;
    ApplicationStatusBar* statusBarWidget = nullptr;
    bool startupDone = false;
};

// The network id stored for a project under "lastAreaIdByProject"; -1 when
// there is none or it is not a representable number.
int storedLastAreaId(const QJsonObject& appSettings, int projectId);

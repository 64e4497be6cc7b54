#include "ui/main/PendingPieces.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

#include "storage/DataFolders.h"
#include "ui/main/MainWindowForm.h"

#include "ui/main/MainWindow.h"

#if __has_include("app/ProjectsManager.h")
#include "app/ProjectsManager.h"
#define TAVRIX_HAS_PROJECTS 1
#endif

#if __has_include("ui/main/ComPanel.h")
#include "ui/main/ComPanel.h"
#define TAVRIX_HAS_COM_PANEL 1
#endif

namespace pending {

#ifdef TAVRIX_HAS_COM_PANEL
ComPanel* createConnectionCard(ComPortController* com, QWidget* parent) { return new ComPanel(com, parent); }
QWidget* asWidget(ComPanel* card) { return card; }
void setConnectionCardNodeCount(ComPanel* card, int count)
{
    if (card) card->setMeshNodeCount(count);
}
void updateConnectButton(ComPanel* card)
{
    if (card) card->updateConnectButton();
}
#else
ComPanel* createConnectionCard(ComPortController*, QWidget*) { return nullptr; }
QWidget* asWidget(ComPanel*) { return nullptr; }
void setConnectionCardNodeCount(ComPanel*, int) {}
void updateConnectButton(ComPanel*) {}
#endif

ProvPanel* createTreePanel(MeshHostWrapper*, ComPortController*, ProvisionRecoveryController*, QWidget*)
{
    return nullptr;
}

QWidget* asWidget(ProvPanel*) { return nullptr; }
void connectTreePanel(MainProvWindow*, ProvPanel*) {}
QObject* treeSniffManager(ProvPanel*) { return nullptr; }
bool treePanelBusy(ProvPanel*) { return false; }
void refreshTreeForOpenedArea(ProvPanel*) {}
void clearTreeConfigInputMap(ProvPanel*) {}
void highlightLinkedMeshItem(ProvPanel*, const QString&, const QString&) {}
void activateMapNode(ProvPanel*, const QString&, const QString&) {}
void populateMapMeshLinkMenu(ProvPanel*, const QString&, const QString&, QMenu*) {}
void unlinkMapNode(ProvPanel*, const QString&, const QString&) {}

bool enginesBusy(QObject*, ProvisionRecoveryController*) { return false; }
void shutdownFirmwareUpdates(QObject*) {}

// Until the devices manager lands the palette shows the sections of the
// Lighting application, the one selected at start.
void createMapManagers(DORNAX*, DORNAXClass& form, MainWindowManagers&)
{
    for (QGroupBox* box : {form.led_groupBox, form.dimmer_groupBox, form.switch_groupBox, form.motionsensor_groupBox})
        box->setVisible(true);
    for (QGroupBox* box : {form.environmentsensor_groupBox, form.nfc_groupBox}) box->setVisible(false);
}

void createAreasManager(DORNAX*, DORNAXClass&, MainWindowManagers&) {}
void createMenus(DORNAX*, DORNAXClass&, MainWindowManagers&) {}
void refreshTreeMapNodes(DORNAXClass&) {}
void reloadGroups(const MainWindowManagers&) {}
void persistAllGroups(const MainWindowManagers&) {}

// Without the area manager the storage's notion of the open area stands in.
int openNetworkId(const MainWindowManagers&) { return currentAreaId.load(); }
bool saveBeforeLeaving(const MainWindowManagers&, QWidget*) { return true; }
void setAreasProject(const MainWindowManagers&, int) {}
void closeNetworkOfOtherProject(const MainWindowManagers&, int) {}
void closeNetwork(const MainWindowManagers&) {}
bool loadNetworkList(const MainWindowManagers&) { return false; }
bool openNetwork(const MainWindowManagers&, int) { return false; }

#ifdef TAVRIX_HAS_PROJECTS
QObject* createProjectsManager(DORNAX* window)
{
    auto* projects = new ProjectsManager(window);
    QObject::connect(projects, &ProjectsManager::projectOpened, window, &DORNAX::reopenLastArea);
    QObject::connect(projects, &ProjectsManager::projectClosed, window, &DORNAX::onProjectClosed);
    return projects;
}
void initializeProjects(QObject* projects)
{
    if (auto* p = qobject_cast<ProjectsManager*>(projects)) p->initialize();
}
int currentProjectId(QObject* projects)
{
    auto* p = qobject_cast<ProjectsManager*>(projects);
    return p ? p->currentProjectId() : -1;
}
QJsonObject readAppSettings(QObject* projects, bool& ok)
{
    ok = false;
    auto* p = qobject_cast<ProjectsManager*>(projects);
    return p ? p->readAppSettings(ok) : QJsonObject();
}
void setLastAreaId(QObject* projects, int projectId, int areaId)
{
    if (auto* p = qobject_cast<ProjectsManager*>(projects)) p->setLastAreaId(projectId, areaId);
}
void clearLastAreaId(QObject* projects, int projectId, int areaId)
{
    if (auto* p = qobject_cast<ProjectsManager*>(projects)) p->clearLastAreaId(projectId, areaId);
}
#else
QObject* createProjectsManager(DORNAX*) { return nullptr; }
void initializeProjects(QObject*) {}
int currentProjectId(QObject*) { return -1; }
QJsonObject readAppSettings(QObject*, bool& ok)
{
    ok = false;
    return {};
}
void setLastAreaId(QObject*, int, int) {}
void clearLastAreaId(QObject*, int, int) {}
#endif

bool hasProtectedData()
{
    const QDir data(QDir::cleanPath(dataDirectoryPath()));
    const auto folders = data.entryInfoList({QStringLiteral("Project*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& folder : folders)
        if (QFileInfo::exists(QDir(folder.filePath()).filePath(QStringLiteral("backup.zip.enc")))) return true;
    return false;
}

void showUnlockDialog(const MainWindowManagers&) {}

// The map view's own overlay replaces this label once it lands.
void setLoadingOverlayVisible(MapViewWidget* view, bool visible, const QString& text)
{
    if (!view) return;
    QWidget* viewport = view->viewport();
    auto* overlay = viewport->findChild<QLabel*>(QStringLiteral("loadingOverlay"), Qt::FindDirectChildrenOnly);
    if (!overlay) {
        if (!visible) return;
        overlay = new QLabel(viewport);
        overlay->setObjectName(QStringLiteral("loadingOverlay"));
        overlay->setAlignment(Qt::AlignCenter);
        overlay->setStyleSheet(QStringLiteral(
            "QLabel#loadingOverlay { background: rgba(248, 250, 252, 220); color: #334155; font-size: 14px;"
            " font-weight: 600; }"));
    }
    overlay->setText(text);
    overlay->setGeometry(viewport->rect());
    overlay->setVisible(visible);
    if (visible) overlay->raise();
}

}  // namespace pending

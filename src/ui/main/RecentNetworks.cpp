// The recent networks of the File menu and the "Open last network" button.
// The list lives in the settings store only and is read on every use.
#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QSettings>
#include <QStringList>

#include "app/AreasManager.h"
#include "app/ProjectsManager.h"
#include "ui/common/ToolTextButton.h"
#include "ui/main/MenuManager.h"
#include "ui/main/NetworkLabel.h"

namespace {

constexpr int kMaxRecent = 5;
// The two keys hold parallel lists: the name at an index belongs to the id at the same index, so
// both are written and removed together.
const char* const kIdsKey = "RecentAreas/Ids";
const char* const kNamesKey = "RecentAreas/Names";

// QSettings cannot be copied; returning the temporary directly constructs it in the caller's
// variable.
QSettings store() { return QSettings(QStringLiteral("DORNAX"), QStringLiteral("App")); }

struct RecentList {
    QStringList ids;
    QStringList names;
};

// A key that was never written reads as an empty list, so a first run needs no special case.
RecentList readRecent()
{
    QSettings settings = store();
    return {settings.value(QLatin1String(kIdsKey)).toStringList(), settings.value(QLatin1String(kNamesKey)).toStringList()};
}

void writeRecent(const RecentList& list)
{
    QSettings settings = store();
    settings.setValue(QLatin1String(kIdsKey), list.ids);
    settings.setValue(QLatin1String(kNamesKey), list.names);
}

// position must be a valid index of ids. names is checked separately because the stored lists may
// differ in length.
void removeAt(RecentList& list, int position)
{
    list.ids.removeAt(position);
    if (position < list.names.size()) list.names.removeAt(position);
}

// The result points into areas, so the caller must keep that list alive while using it. Null means
// no network has the id.
const AreaRecord* findArea(const QList<AreaRecord>& areas, int id)
{
    for (const AreaRecord& area : areas)
        if (area.id == id) return &area;
    return nullptr;
}

}  // namespace

// Moves the network to the front under its newest name, without duplicates: with ids 3, 7, 9,
// adding 7 stores 7, 3, 9. A sixth id pushes out the last one.
void MenuManager::addRecentArea(int areaId, const QString& name)
{
    RecentList list = readRecent();
    const int position = static_cast<int>(list.ids.indexOf(QString::number(areaId)));
    if (position >= 0) removeAt(list, position);
    list.ids.prepend(QString::number(areaId));
    list.names.prepend(name);
    while (list.ids.size() > kMaxRecent) {
        list.ids.removeLast();
        if (!list.names.isEmpty()) list.names.removeLast();
    }
    writeRecent(list);
    updateOpenLatestButton();
}

void MenuManager::removeRecentArea(int areaId)
{
    RecentList list = readRecent();
    const int position = static_cast<int>(list.ids.indexOf(QString::number(areaId)));
    if (position >= 0) {
        removeAt(list, position);
        writeRecent(list);
    }
    updateOpenLatestButton();
}

void MenuManager::clearRecentAreas()
{
    if (recentMenu_) recentMenu_->clear();
    QSettings settings = store();
    settings.remove(QLatin1String(kIdsKey));
    settings.remove(QLatin1String(kNamesKey));
    updateOpenLatestButton();
}

// Walks from newest to oldest and takes the first entry that is a network of the current project,
// under its stored name. With recent ids 9, 4 and project networks 4, 5 it returns 4. If none
// fits, callers recognise the default record by its negative id.
AreaRecord MenuManager::latestRecentArea() const
{
    if (!areas_ || areas_->projectId() < 0) return {};
    const RecentList list = readRecent();
    const QList<AreaRecord> networks = areas_->projectAreas();
    for (int i = 0; i < list.ids.size() && i < list.names.size(); ++i)
        if (const AreaRecord* area = findArea(networks, list.ids[i].toInt())) return {area->id, list.names[i], area->projectId};
    return {};
}

void MenuManager::updateOpenLatestButton()
{
    if (!window_) return;
    if (auto* button = window_->findChild<ToolTextButton*>(QStringLiteral("openLatestAction")))
        button->setEnabled(latestRecentArea().id >= 0);
}

void MenuManager::openLatestArea()
{
    const AreaRecord latest = latestRecentArea();
    if (latest.id >= 0) openArea(latest);
}

void MenuManager::fillRecentMenu()
{
    QMenu* menu = recentMenu_;
    menu->clear();
    if (projects_ && projects_->currentProjectId() < 0) {
        menu->addAction(QStringLiteral("No project open"))->setEnabled(false);
        return;
    }
    const RecentList list = readRecent();
    if (list.ids.isEmpty()) {
        menu->addAction(QStringLiteral("No recent network"))->setEnabled(false);
        return;
    }
    // Without areas_ this list is empty, so no entry matches and the message for an unmatched list
    // appears.
    const QList<AreaRecord> networks = areas_ ? areas_->projectAreas() : QList<AreaRecord>();
    bool added = false;
    for (int i = 0; i < list.ids.size() && i < list.names.size(); ++i) {
        const AreaRecord* area = findArea(networks, list.ids[i].toInt());
        if (!area) continue;
        // The network's present name wins; the stored one is used only when that is blank.
        const QString name = area->name.trimmed().isEmpty() ? list.names[i] : area->name;
        const int id = area->id;
        connect(menu->addAction(networkMenuLabel(id, name)), &QAction::triggered, this,
                [this, id, name] { openArea(AreaRecord{id, name, 0}); });
        added = true;
    }
    // The recent list may hold only networks from elsewhere; the clear entry is then left out.
    if (!added) {
        menu->addAction(QStringLiteral("No recent network in this project"))->setEnabled(false);
        return;
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Clear recent list")), &QAction::triggered, this, &MenuManager::clearRecentAreas);
}

void MenuManager::fillOpenNetworkMenu(QMenu* menu)
{
    menu->clear();
    if (projects_ && projects_->currentProjectId() < 0) {
        menu->addAction(QStringLiteral("No project open"))->setEnabled(false);
        return;
    }
    // Each action captures its own copy of the record, which it needs when clicked later.
    if (areas_)
        for (const AreaRecord& area : areas_->projectAreas())
            connect(menu->addAction(networkMenuLabel(area.id, area.name)), &QAction::triggered, this,
                    [this, area] { openArea(area); });
    // Covers both a null areas_ and a project without networks.
    if (menu->isEmpty()) menu->addAction(QStringLiteral("No network in this project"))->setEnabled(false);
}

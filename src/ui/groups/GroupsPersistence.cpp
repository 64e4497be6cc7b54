// Reload of the open area's groups, the one-time migration of legacy
// appearance data, and the write-back to the mesh database and the store.
#include <QHash>
#include <QListWidget>
#include <QtDebug>

#include "host/MeshHostWrapper.h"
#include "storage/GroupUuid.h"
#include "storage/ProjectDatabase.h"
#include "storage/ProjectDatabasesClosed.h"
#include "ui/groups/GroupRoles.h"
#include "ui/groups/GroupsManager.h"
#include "ui/common/HelperFunc.h"
#include "ui/map/GroupKeys.h"

namespace {

QString groupNameFromAddress(quint16 address) {
    return QStringLiteral("Group %1").arg(QStringLiteral("0x%1").arg(address, 4, 16, QLatin1Char('0')).toUpper());
}

}  // namespace

void GroupsManager::reloadGroups(bool migrateLegacy) {
    if (!listWidget) return;
    // Draw mode follows its group into the rebuilt rows, or ends.
    const QString drawingKey = selectedKey();
    const QString drawingName = selectedItem ? selectedItem->data(GroupNameRole).toString() : QString();
    loadRows(migrateLegacy);
    if (!drawingKey.isEmpty()) reselectOrStopDrawing(drawingKey, drawingName, QStringLiteral("is no longer in the list"));
}

void GroupsManager::loadRows(bool migrateLegacy) {
    clearRows();
    if (!meshHostWrapper) return;
    if (migrateLegacy) migrateLegacyGroupUiData();
    const UsedGroupIds used = collectUsedGroupIds();
    const GroupUiLoad load = loadGroupUiRecordsState(groupUiRecords);
    recordsLoaded_ = load != GroupUiLoad::Failed;
    removedAddresses_.clear();
    nextGroupNumber = used.nextNumber;
    if (load == GroupUiLoad::Loaded && !groupUiRecords.empty()) {
        bool coloured = false;
        for (size_t i = 0; i < groupUiRecords.size(); ++i) {
            GroupUiRecord& r = groupUiRecords[i];
            if (r.application < 1 || r.application > 3) r.application = 1;
            if (needsDefaultGroupColor(r.color)) {
                r.color = groupColorPalette().at(int(i % size_t(groupColorPalette().size())));
                coloured = true;
            }
        }
        if (coloured) saveGroupUiRecords(groupUiRecords);
        rebuildRows();
    }
    emit groupsListChanged();
}

void GroupsManager::migrateLegacyGroupUiData() {
    if (!meshHostWrapper) return;
    std::vector<GroupUiRecord> existing;
    if (loadGroupUiRecords(existing) && !existing.empty()) return;
    ProjectDatabase* db = projectDatabase ? projectDatabase() : nullptr;
    if (!db) return;
    const std::vector<GroupAppearanceRecord> legacy = db->groupAppearances();
    if (legacy.empty()) return;
    const std::vector<GroupRecord> meshGroups = db->listGroups();
    QHash<quint16, const GroupRecord*> byAddress;
    for (const GroupRecord& g : meshGroups) byAddress.insert(g.address, &g);

    std::vector<GroupUiRecord> migrated;
    QSet<QString> taken;
    int i = 0;
    for (const GroupAppearanceRecord& a : legacy) {
        const GroupRecord* group = byAddress.value(a.address);
        if (a.address == 0 || !group) continue;
        QString key = normaliseGroupKey(QString::fromStdString(a.id));
        if (key.isEmpty() || taken.contains(key)) {
            do {
                key = groupKeyForIndex(i++);
            } while (taken.contains(key));
        }
        migrated.push_back({key, QString::fromStdString(group->name), QString::fromStdString(a.color),
                            QString::fromStdString(a.icon), a.address, 1});
        taken.insert(key);
        const int n = groupKeyNumber(key);
        if (n >= 0) i = std::max(i, n + 1);
    }
    if (migrated.empty()) return;
    if (!saveGroupUiRecords(migrated)) {
        qWarning() << "Failed to migrate legacy group UI data into group_data.";
        return;
    }
    if (!meshHostWrapper->replaceGroups(db->listGroups())) {
        qWarning() << "Failed to rewrite mesh groups after migrating legacy UI data.";
    }
}

void GroupsManager::rebuildRows() {
    clearRows();
    if (!meshHostWrapper) return;
    QHash<quint16, GroupRecord> snapshot;
    if (const UiStore* store = meshHostWrapper->uiStore()) {
        for (const UiGroupEntry& e : store->groupEntries()) {
            snapshot.insert(e.addr, GroupRecord{e.name.toStdString(), e.isVirtual, e.addr, e.labelUuid});
        }
    }
    // Rows are added as we go, so walk a copy of the records.
    const std::vector<GroupUiRecord> records = groupUiRecords;
    for (const GroupUiRecord& r : records) {
        if (r.key.isEmpty() || r.color.isEmpty()) continue;
        GroupRecord group;
        const auto it = snapshot.constFind(r.addrRef);
        if (it != snapshot.cend()) {
            group = *it;
            if (!r.name.trimmed().isEmpty()) group.name = r.name.trimmed().toStdString();
        } else {
            const QString name = r.name.trimmed();
            group.name = (name.isEmpty() ? groupNameFromAddress(r.addrRef) : name).toStdString();
            group.address = r.addrRef;
        }
        addRowForRecord(group, r);
    }
    applyApplicationFilter();
}

void GroupsManager::addRowForRecord(const GroupRecord& group, const GroupUiRecord& record) {
    addGroup(QString::fromStdString(group.name), HelperFunc::pixmapFromBase64(record.icon), QColor(record.color),
             normaliseGroupKey(record.key), group.isVirtual, group.address, group.labelUuid, false, false);
    if (!listWidget || listWidget->count() == 0) return;
    QListWidgetItem* row = listWidget->item(listWidget->count() - 1);
    const int app = std::max(record.application, 1);
    row->setData(GroupApplicationRole, app);
    row->setHidden(app != currentApplication);
}

std::vector<GroupRecord> GroupsManager::groupRecordsFromRows() const {
    std::vector<GroupRecord> out;
    if (!listWidget) return out;
    for (int i = 0; i < listWidget->count(); ++i) {
        const QListWidgetItem* row = listWidget->item(i);
        GroupRecord g;
        g.name = row->data(GroupNameRole).toString().toStdString();
        g.isVirtual = row->data(GroupVirtualRole).toBool();
        g.address = static_cast<quint16>(row->data(GroupAddressRole).toInt());
        g.labelUuid = row->data(GroupUuidRole).value<GroupUuid>().bytes;
        out.push_back(g);
    }
    return out;
}

void GroupsManager::persistAllGroups() {
    // A backup has the databases; the reopened network's snapshot reloads the rows.
    if (!meshHostWrapper || storage::projectDatabasesClosed()) return;
    if (!recordsLoaded_) {
        qWarning() << "Group records did not load; the area's groups are not written back.";
        return;
    }
    std::vector<GroupRecord> groups = groupRecordsFromRows();
    // Mesh groups that have no row (made elsewhere) stay unless the user removed them.
    QSet<quint16> listed;
    for (const GroupRecord& g : groups) listed.insert(g.address);
    if (ProjectDatabase* db = projectDatabase ? projectDatabase() : nullptr) {
        for (const GroupRecord& g : db->listGroups()) {
            if (!listed.contains(g.address) && !removedAddresses_.contains(g.address)) groups.push_back(g);
        }
    }
    suppressNextReload = true;
    if (!meshHostWrapper->replaceGroups(groups)) {
        suppressNextReload = false;
        qWarning() << "Failed to persist all groups to mesh database.";
    }
    syncRecordsFromRows();
    if (!saveGroupUiRecords(groupUiRecords)) qWarning() << "Failed to persist all groups to UI group_data storage.";
}

void GroupsManager::syncRecordsFromRows() {
    if (!listWidget) return;
    for (int i = 0; i < listWidget->count(); ++i) {
        const QListWidgetItem* row = listWidget->item(i);
        const QString key = normaliseGroupKey(row->data(GroupKeyRole).toString());
        if (key.isEmpty()) continue;
        int app = row->data(GroupApplicationRole).toInt();
        if (app < 1 || app > 3) app = currentApplication;
        const QColor colour = row->data(GroupColorRole).value<QColor>();
        GroupUiRecord* record = nullptr;
        for (GroupUiRecord& r : groupUiRecords) {
            if (r.key == key) record = &r;
            if (record) break;
        }
        if (!record) {
            groupUiRecords.push_back({key, {}, colour.isValid() ? colour.name() : QString(), {}, 0, app});
            record = &groupUiRecords.back();
        } else if (colour.isValid()) {
            record->color = colour.name();
        }
        record->name = row->data(GroupNameRole).toString();
        record->icon = HelperFunc::pixmapToBase64(row->data(GroupIconRole).value<QPixmap>());
        record->addrRef = static_cast<quint16>(row->data(GroupAddressRole).toInt());
        record->application = app;
    }
}

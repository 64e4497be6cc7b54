// What the user does with the groups: create, view, edit, rename, delete
// and merge.
#include <QLineEdit>
#include <QListWidget>

#include "storage/GroupUuid.h"
#include "ui/common/Dialogs.h"
#include "ui/groups/CreateGroupDialog.h"
#include "ui/map/SharedWidgets.h"
#include "ui/groups/GroupRoles.h"
#include "ui/groups/GroupsManager.h"
#include "ui/groups/ViewGroupDialog.h"
#include "ui/map/GroupKeys.h"

namespace {

Key128 rowUuid(const QListWidgetItem* item) { return item->data(GroupUuidRole).value<GroupUuid>().bytes; }

QString rowKey(const QListWidgetItem* item) { return normaliseGroupKey(item->data(GroupKeyRole).toString()); }

}  // namespace

void GroupsManager::runCreateFlow() {
    CreateGroupDialog::nextGroupNumberForDialog = nextGroupNumber;
    CreateGroupDialog dialog(dialogOwner(), meshHostWrapper, 0);
    if (runDialog(dialog) != QDialog::Accepted) return;
    const QString name = dialog.lineEdit->text();
    if (name.isEmpty()) return;
    addGroup(name, dialog.groupIcon, dialog.groupColor, QString(), dialog.isVirtual, dialog.address,
             dialog.labelUuid, true, true);
    ++CreateGroupDialog::colorSelectionCounter;
}

void GroupsManager::onViewGroupClicked(QListWidgetItem* item) {
    if (!item) return;
    ViewGroupDialog dialog(dialogOwner(), item->data(GroupNameRole).toString(), rowKey(item),
                           static_cast<quint16>(item->data(GroupAddressRole).toInt()),
                           item->data(GroupVirtualRole).toBool(), rowUuid(item),
                           item->data(GroupColorRole).value<QColor>(), item->data(GroupIconRole).value<QPixmap>());
    runDialog(dialog);
}

void GroupsManager::onEditGroupClicked(QListWidgetItem* item) {
    if (!item) return;
    CreateGroupDialog dialog(dialogOwner(), meshHostWrapper, 1);
    dialog.setGroup(item->data(GroupNameRole).toString(), item->data(GroupColorRole).value<QColor>(),
                    item->data(GroupIconRole).value<QPixmap>(), item->data(GroupVirtualRole).toBool(),
                    static_cast<quint16>(item->data(GroupAddressRole).toInt()), rowUuid(item));
    // A snapshot that arrives while the dialog runs rebuilds the rows: the
    // edit goes to the group found again by its key.
    const QString key = rowKey(item);
    item = nullptr;
    if (runDialog(dialog) != QDialog::Accepted) return;
    const QString name = dialog.lineEdit->text().trimmed();
    if (name.isEmpty()) return;
    item = findGroupItem(key);
    if (!item) {
        ui::warning(dialogOwner(), QStringLiteral("Edit Group"),
                    QStringLiteral("The group was removed while it was being edited. Nothing was changed."));
        return;
    }
    applyGroupEdit(item, name, dialog.groupIcon, dialog.groupColor, dialog.isVirtual, dialog.address,
                   dialog.labelUuid);
}

void GroupsManager::onNameEditingStarted(EditableLabel* label) {
    if (!listWidget) return;
    for (int i = 0; i < listWidget->count(); ++i) {
        QWidget* row = listWidget->itemWidget(listWidget->item(i));
        auto* other = row ? row->findChild<EditableLabel*>() : nullptr;
        if (other && other != label && other->field()->isVisible()) other->finishEditing();
    }
}

void GroupsManager::onNameEditingDone(EditableLabel* label) {
    QListWidgetItem* item = rowForWidget(label);
    if (!item) return;
    item->setData(GroupNameRole, label->text());
    persistAllGroups();
}

void GroupsManager::onDeleteGroups() {
    const int n = checkedRowCount();
    if (n == 0) return;
    const auto answer = ui::question(
        listWidget->window(), QStringLiteral("Delete Group(s)"),
        QStringLiteral("Are you sure you want to delete %1 selected group(s)?\nThis action cannot be undone.").arg(n),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    QStringList deleted;
    QString drawingKey, drawingName;
    for (int i = listWidget->count() - 1; i >= 0; --i) {
        QListWidgetItem* item = listWidget->item(i);
        if (item->isHidden() || !listWidget->itemWidget(item)) continue;
        if (!isChecked(item)) continue;
        if (item == selectedItem) {
            // Draw mode ends with the group it draws into.
            drawingKey = rowKey(item);
            drawingName = item->data(GroupNameRole).toString();
            item->setSelected(false);
            selectedItem = nullptr;
        }
        deleted.append(rowKey(item));
        removeRow(item);
    }
    if (!drawingKey.isEmpty()) reselectOrStopDrawing(drawingKey, drawingName, QStringLiteral("was deleted"));
    std::erase_if(groupUiRecords, [&](const GroupUiRecord& r) { return deleted.contains(normaliseGroupKey(r.key)); });
    emit deleteGroups(deleted);
    if (!deleted.isEmpty()) persistAllGroups();
}

void GroupsManager::onMergeGroups() {
    const int n = checkedRowCount();
    if (n < 2) return;
    const auto answer = ui::question(
        listWidget->window(), QStringLiteral("Merge Groups"),
        QStringLiteral("Are you sure you want to merge %1 selected groups into one?\nThis action cannot be undone.")
            .arg(n),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    QStringList keys;
    QList<int> toMergeIndex;
    for (int i = listWidget->count() - 1; i >= 0; --i) {
        QListWidgetItem* item = listWidget->item(i);
        if (!isChecked(item)) continue;
        if (!keys.isEmpty()) toMergeIndex.append(i);
        keys.append(rowKey(item));
    }
    emit mergeGroups(keys, toMergeIndex);
}

void GroupsManager::doneMergeGroups(const QList<int>& toMergeIndex) {
    if (!listWidget) return;
    QStringList removed;
    for (int index : std::as_const(toMergeIndex)) {
        QListWidgetItem* item = listWidget->item(index);
        if (!item) continue;
        removed.append(rowKey(item));
        if (item == selectedItem) onClickGroupWidgetItem(item);
        removeRow(item);
    }
    std::erase_if(groupUiRecords, [&](const GroupUiRecord& r) { return removed.contains(normaliseGroupKey(r.key)); });
    if (!toMergeIndex.isEmpty()) persistAllGroups();
}

#include "ui/groups/GroupsManager.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "host/MeshHostWrapper.h"
#include "storage/ProjectDatabasesClosed.h"
#include "ui/common/WrapperCall.h"
#include "ui/groups/ColoredDelegate.h"
#include "ui/groups/GroupRoles.h"
#include "ui/groups/GroupToolButtons.h"
#include "ui/groups/GroupsListStyle.h"
#include "ui/map/GroupKeys.h"

GroupsManager::GroupsManager(QObject* parent) : QObject(parent) {
    runDialog = [](QDialog& dialog) { return dialog.exec(); };
    projectDatabase = [this]() -> ProjectDatabase* {
        MeshHost* host = meshHostWrapper ? meshHostWrapper->meshHost() : nullptr;
        return host ? host->projectDb() : nullptr;
    };
}

GroupsManager::~GroupsManager() = default;

void GroupsManager::setupPanel(MeshHostWrapper* wrapper, QListWidget* list, QPushButton* createButton,
                               GroupsToolButton* groupsMenu, QWidget* owner) {
    meshHostWrapper = wrapper;
    if (wrapper) {
        connect(wrapper, &MeshHostWrapper::groupsChanged, this, &GroupsManager::onGroupsChanged);
        if (wrapper->meshHost()) ui::invokeWrapper(wrapper, "requestGroups");
    }
    listWidget = list;
    dialogParent = owner;
    if (createButton) {
        createButton->setToolTip(QStringLiteral("Create new group"));
        connect(createButton, &QPushButton::clicked, this, &GroupsManager::runCreateFlow);
    }
    if (list) {
        list->setStyleSheet(groupsListStyleSheet());
        list->setItemDelegate(new ColoredDelegate(6.0, list));
        list->viewport()->installEventFilter(this);
        connect(list, &QListWidget::itemClicked, this, &GroupsManager::onClickGroupWidgetItem);
    }
    if (groupsMenu) {
        connect(groupsMenu->mergeAction, &QAction::triggered, this, &GroupsManager::onMergeGroups);
        connect(groupsMenu->deleteAction, &QAction::triggered, this, &GroupsManager::onDeleteGroups);
    }
}

void GroupsManager::onGroupsChanged() {
    // The snapshot that answers our own write-back changes nothing here. While
    // a backup has the databases, the records cannot be read (nor their
    // defaults written); the reopened network sends a snapshot of its own.
    if (suppressNextReload || storage::projectDatabasesClosed()) {
        suppressNextReload = false;
        return;
    }
    reloadGroups();
}

QWidget* GroupsManager::dialogOwner() const {
    if (dialogParent) return dialogParent;
    return listWidget ? listWidget->window() : nullptr;
}

void GroupsManager::setMarker(QListWidgetItem* item, bool selected) const {
    if (!item || !listWidget) return;
    QWidget* row = listWidget->itemWidget(item);
    if (auto* marker = row ? row->findChild<QLabel*>(QStringLiteral("selectedLabel")) : nullptr) {
        marker->setStyleSheet(selected ? QStringLiteral("color: black;") : QStringLiteral("color: transparent;"));
    }
}

void GroupsManager::onClickGroupWidgetItem(QListWidgetItem* item) {
    if (item == selectedItem) {
        if (item) item->setSelected(false);
        setMarker(item, false);
        selectedItem = nullptr;
        emit disableLassoSelectTool();
        return;
    }
    emit enableLassoSelectTool();
    if (selectedItem) {
        selectedItem->setSelected(false);
        setMarker(selectedItem, false);
    }
    selectedItem = nullptr;
    if (item && listWidget) {
        item->setSelected(true);
        selectedItem = item;
        setMarker(item, true);
    }
}

void GroupsManager::clearSelection() {
    if (listWidget) {
        for (int i = 0; i < listWidget->count(); ++i) {
            listWidget->item(i)->setSelected(false);
            setMarker(listWidget->item(i), false);
        }
    }
    if (selectedItem) selectedItem->setSelected(false);
    selectedItem = nullptr;
}

void GroupsManager::setHoveredGroup(QListWidgetItem* item) {
    const QString key = item ? normaliseGroupKey(item->data(GroupKeyRole).toString()) : QString();
    if (key == hoveredKey) return;
    if (!hoveredKey.isEmpty()) emit groupHoverChanged(hoveredKey, QString(), false);
    hoveredKey = key;
    if (!key.isEmpty()) emit groupHoverChanged(key, item->data(GroupColorRole).value<QColor>().name(), true);
}

QListWidgetItem* GroupsManager::rowForWidget(QWidget* widget) const {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        const QString key = w->property("groupId").toString();
        if (!key.isEmpty()) return findGroupItem(key);
    }
    return nullptr;
}

bool GroupsManager::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool viewport = listWidget && watched == listWidget->viewport();
    if (widget && event->type() == QEvent::Enter) {
        if (QListWidgetItem* row = rowForWidget(widget)) setHoveredGroup(row);
    } else if (widget && event->type() == QEvent::Leave && !viewport) {
        setHoveredGroup(rowForWidget(QApplication::widgetAt(QCursor::pos())));
    } else if (viewport && (event->type() == QEvent::Leave || event->type() == QEvent::Hide)) {
        setHoveredGroup(nullptr);
    }
    return QObject::eventFilter(watched, event);
}

void GroupsManager::setApplication(int app) {
    const int v = app >= 1 && app <= 3 ? app : 1;
    if (v == currentApplication) return;
    syncRecordsFromRows();
    currentApplication = v;
    const QString key = selectedKey();
    const QString name = selectedItem ? selectedItem->data(GroupNameRole).toString() : QString();
    clearSelection();
    applyApplicationFilter();
    if (!key.isEmpty()) reselectOrStopDrawing(key, name, QStringLiteral("belongs to another application"));
    emit groupsListChanged();
}

QString GroupsManager::selectedKey() const {
    return selectedItem ? normaliseGroupKey(selectedItem->data(GroupKeyRole).toString()) : QString();
}

void GroupsManager::reselectOrStopDrawing(const QString& key, const QString& name, const QString& reason) {
    QListWidgetItem* row = findGroupItem(key);
    if (row && !row->isHidden()) {
        // The same group, so draw mode goes on into it.
        row->setSelected(true);
        selectedItem = row;
        setMarker(row, true);
        return;
    }
    selectedItem = nullptr;
    emit disableLassoSelectTool();
    const QString shown = name.isEmpty() ? key : name;
    emit drawingStopped(QStringLiteral("Draw mode ended: the group \"%1\" %2.").arg(shown, reason));
}

void GroupsManager::applyApplicationFilter() {
    if (!listWidget) return;
    setHoveredGroup(nullptr);
    for (int i = 0; i < listWidget->count(); ++i) {
        QListWidgetItem* row = listWidget->item(i);
        row->setHidden(row->data(GroupApplicationRole).toInt() != currentApplication);
    }
}

QListWidgetItem* GroupsManager::findGroupItem(const QString& key) const {
    const QString k = normaliseGroupKey(key);
    if (k.isEmpty() || !listWidget) return nullptr;
    for (int i = 0; i < listWidget->count(); ++i) {
        QListWidgetItem* row = listWidget->item(i);
        if (normaliseGroupKey(row->data(GroupKeyRole).toString()) == k) return row;
    }
    return nullptr;
}

const GroupUiRecord* GroupsManager::recordForKey(const QString& key) const {
    const QString k = normaliseGroupKey(key);
    for (const GroupUiRecord& r : groupUiRecords) {
        if (normaliseGroupKey(r.key) == k) return &r;
    }
    return nullptr;
}

int GroupsManager::groupApplication(const QString& groupKey) const {
    if (QListWidgetItem* row = findGroupItem(groupKey)) {
        const int app = row->data(GroupApplicationRole).toInt();
        if (app > 0) return app;
    }
    const GroupUiRecord* r = recordForKey(groupKey);
    return r && r->application > 0 ? r->application : 1;
}

bool GroupsManager::hasGroup(const QString& groupKey) const {
    return findGroupItem(groupKey) || recordForKey(groupKey);
}

quint16 GroupsManager::groupRowAddress(const QString& groupKey) const {
    QListWidgetItem* row = findGroupItem(groupKey);
    return row ? static_cast<quint16>(row->data(GroupAddressRole).toInt()) : 0;
}

quint16 GroupsManager::groupRecordAddress(const QString& groupKey) const {
    const GroupUiRecord* r = recordForKey(groupKey);
    return r ? r->addrRef : 0;
}

QColor GroupsManager::groupColor(const QString& groupKey) const {
    if (QListWidgetItem* row = findGroupItem(groupKey)) {
        const QColor background = row->background().color();
        if (row->background().style() != Qt::NoBrush && background.isValid()) return background;
        const QColor held = row->data(GroupColorRole).value<QColor>();
        if (held.isValid()) return held;
    }
    const GroupUiRecord* r = recordForKey(groupKey);
    return r && !r->color.isEmpty() ? QColor(r->color) : QColor();
}

QString GroupsManager::groupCaption(const QString& groupKey) const {
    QListWidgetItem* row = findGroupItem(groupKey);
    const QString name = row ? row->data(GroupNameRole).toString() : QString();
    if (!name.isEmpty()) return name;
    const GroupUiRecord* r = recordForKey(groupKey);
    return r ? r->name : QString();
}

bool GroupsManager::selectedGroup(QString& key, QString& colour) const {
    if (!selectedItem) return false;
    key = normaliseGroupKey(selectedItem->data(GroupKeyRole).toString());
    colour = selectedItem->data(GroupColorRole).value<QColor>().name();
    return !key.isEmpty();
}

// The rows of the groups list: a group's data in item roles and its row
// widget (check box, editable name, icon, menu, selection marker).
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>

#include "storage/GroupUuid.h"
#include "ui/common/Dialogs.h"
#include "ui/common/HelperFunc.h"
#include "ui/map/SharedWidgets.h"
#include "ui/groups/GroupAddresses.h"
#include "ui/groups/GroupRoles.h"
#include "ui/groups/GroupToolButtons.h"
#include "ui/groups/GroupsManager.h"
#include "ui/common/HelperFunc.h"
#include "ui/map/GroupKeys.h"

namespace {

QFont markerFont() {
    QFont f(QStringLiteral("Arial"), 18);
    f.setBold(true);
    return f;
}

QColor rowBackground(const QColor& color) {
    QColor c(color.red(), color.green(), color.blue());
    c.setAlpha(75);
    return c;
}

QPixmap rowIcon(const QPixmap& icon) {
    return HelperFunc::tintPixmap(icon.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation), Qt::black);
}

void watchAll(QWidget* root, QObject* filter) {
    root->installEventFilter(filter);
    for (QWidget* child : root->findChildren<QWidget*>()) child->installEventFilter(filter);
}

}  // namespace

void GroupsManager::addGroup(const QString& name, const QPixmap& icon, const QColor& color, const QString& keyText,
                             bool isVirtual, quint16 address, const Key128& labelUuid, bool newGroup, bool select) {
    QString key;
    if (newGroup) {
        const UsedGroupIds used = collectUsedGroupIds();
        key = normaliseGroupKey(keyText);
        if (key.isEmpty() || used.keys.contains(key)) key = firstFreeGroupKey(used, nextGroupNumber);
        if (!isVirtual) {
            if (!isStandardGroupAddress(address) || used.addresses.contains(address)) {
                address = 0;
                for (quint32 a = kFirstGroupAddress; a <= kLastGroupAddress; ++a) {
                    if (!used.addresses.contains(quint16(a))) {
                        address = quint16(a);
                        break;
                    }
                }
            }
        } else if (used.addresses.contains(address)) {
            ui::warning(listWidget ? listWidget->window() : nullptr, QStringLiteral("Create Group"),
                        QStringLiteral("Virtual group address already exists in another area. Use a different UUID."));
            return;
        }
        if (key.isEmpty() || address == 0) {
            ui::warning(listWidget ? listWidget->window() : nullptr, QStringLiteral("Create Group"),
                        QStringLiteral("Unable to allocate a unique group id and address."));
            return;
        }
    } else {
        key = normaliseGroupKey(keyText);
        if (keyText.isEmpty()) key = groupKeyForIndex(nextGroupNumber++);
    }
    if (!listWidget) return;

    auto* item = new QListWidgetItem;
    item->setData(GroupKeyRole, key);
    item->setData(GroupNameRole, name);
    if (color.isValid()) {
        item->setData(GroupColorRole, color);
        item->setBackground(rowBackground(color));
    }
    if (!icon.isNull()) item->setData(GroupIconRole, icon);
    item->setData(GroupVirtualRole, isVirtual);
    item->setData(GroupAddressRole, int(address));
    item->setData(GroupUuidRole, QVariant::fromValue(GroupUuid{labelUuid}));
    item->setData(GroupApplicationRole, currentApplication);
    item->setForeground(QBrush(Qt::transparent, Qt::SolidPattern));
    item->setFont(markerFont());
    const int n = groupKeyNumber(key);
    if (n >= 0) nextGroupNumber = std::max(nextGroupNumber, n + 1);

    listWidget->addItem(item);
    QWidget* row = makeRowWidget(key, name, icon);
    item->setSizeHint(row->sizeHint());
    listWidget->setItemWidget(item, row);
    int app = item->data(GroupApplicationRole).toInt();
    if (app < 1 || app > 3) app = currentApplication;
    item->setHidden(app != currentApplication);

    if (select) onClickGroupWidgetItem(item);
    if (newGroup) {
        const GroupUiRecord record{key,    name, color.isValid() ? color.name() : QString(), HelperFunc::pixmapToBase64(icon),
                                   address, currentApplication};
        bool replaced = false;
        for (GroupUiRecord& r : groupUiRecords) {
            if (r.key == key && !replaced) {
                r = record;
                replaced = true;
            }
        }
        if (!replaced) groupUiRecords.push_back(record);
        persistAllGroups();
    }
}

QWidget* GroupsManager::makeRowWidget(const QString& key, const QString& name,
                                      const QPixmap& icon) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 1, 6, 1);
    row->setContentsMargins(0, 0, 0, 0);

    auto* check = new QCheckBox(row);
    check->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    check->setStyleSheet(QStringLiteral("QCheckBox::indicator { background-color: #FFFFFF; border-radius: 4px; border: "
                                        "none; } QCheckBox::indicator:checked { border-image: url(%1/check.svg) 0 0 0 "
                                        "0 stretch stretch; }")
                             .arg(QStringLiteral(":/DORNAX/assets")));
    layout->addWidget(check);

    auto* label = new EditableLabel(row);
    label->setText(name);
    connect(label, &EditableLabel::editingStarted, this, &GroupsManager::onNameEditingStarted);
    connect(label, &EditableLabel::editingDone, this, &GroupsManager::onNameEditingDone);
    layout->addWidget(label, 1);

    if (!icon.isNull()) {
        auto* iconLabel = new QLabel(row);
        iconLabel->setObjectName(QStringLiteral("iconLabel"));
        iconLabel->setFixedSize(16, 16);
        iconLabel->setPixmap(rowIcon(icon));
        layout->addWidget(iconLabel);
    }

    auto* menu = new GroupToolButton(row);
    menu->groupKey = key;
    connect(menu->viewAction, &QAction::triggered, this, [this, key] { onViewGroupClicked(findGroupItem(key)); });
    connect(menu->editAction, &QAction::triggered, this, [this, key] { onEditGroupClicked(findGroupItem(key)); });
    layout->addWidget(menu);

    auto* marker = new QLabel(QStringLiteral("\u25C2"), row);
    marker->setObjectName(QStringLiteral("selectedLabel"));
    marker->setFont(markerFont());
    marker->setStyleSheet(QStringLiteral("color: transparent;"));
    layout->addWidget(marker);

    row->setProperty("groupId", key);
    row->setCursor(Qt::PointingHandCursor);
    watchAll(row, this);
    return row;
}

void GroupsManager::setRowIcon(QListWidgetItem* item, const QPixmap& icon) {
    QWidget* row = listWidget ? listWidget->itemWidget(item) : nullptr;
    if (!row) return;
    auto* iconLabel = row->findChild<QLabel*>(QStringLiteral("iconLabel"));
    if (icon.isNull()) {
        if (iconLabel) iconLabel->hide();
        return;
    }
    if (!iconLabel) {
        iconLabel = new QLabel(row);
        iconLabel->setObjectName(QStringLiteral("iconLabel"));
        iconLabel->setFixedSize(16, 16);
        iconLabel->installEventFilter(this);
        auto* layout = static_cast<QHBoxLayout*>(row->layout());
        layout->insertWidget(layout->count() - 1, iconLabel);
    }
    iconLabel->setPixmap(rowIcon(icon));
    iconLabel->show();
}

void GroupsManager::applyGroupEdit(QListWidgetItem* item, const QString& name, const QPixmap& icon,
                                   const QColor& color, bool isVirtual, quint16 address, const Key128& labelUuid) {
    if (!item) return;
    // The mesh group under the old address goes with the edit.
    const auto oldAddress = static_cast<quint16>(item->data(GroupAddressRole).toInt());
    if (oldAddress != 0 && oldAddress != address) removedAddresses_.insert(oldAddress);
    item->setData(GroupNameRole, name);
    item->setData(GroupVirtualRole, isVirtual);
    item->setData(GroupAddressRole, int(address));
    item->setData(GroupUuidRole, QVariant::fromValue(GroupUuid{labelUuid}));
    if (color.isValid()) {
        item->setData(GroupColorRole, color);
        item->setBackground(rowBackground(color));
    }
    if (!icon.isNull()) item->setData(GroupIconRole, icon);

    const QString key = normaliseGroupKey(item->data(GroupKeyRole).toString());
    for (GroupUiRecord& r : groupUiRecords) {
        if (normaliseGroupKey(r.key) != key) continue;
        r.name = name;
        if (color.isValid()) r.color = color.name();
        if (!icon.isNull()) r.icon = HelperFunc::pixmapToBase64(icon);
        r.addrRef = address;
        break;
    }
    if (QWidget* row = listWidget ? listWidget->itemWidget(item) : nullptr) {
        if (auto* label = row->findChild<EditableLabel*>()) label->setText(name);
    }
    setRowIcon(item, icon);
    persistAllGroups();
    emit groupUpdated(key);
}

void GroupsManager::dropRowWidget(QListWidgetItem* item) {
    // The view deletes the widget later; until then it must not show.
    if (QWidget* row = listWidget->itemWidget(item)) {
        row->hide();
        listWidget->removeItemWidget(item);
    }
}

void GroupsManager::removeRow(QListWidgetItem* item) {
    dropRowWidget(item);
    const int address = item->data(GroupAddressRole).toInt();
    if (address != 0) removedAddresses_.insert(quint16(address));
    delete listWidget->takeItem(listWidget->row(item));
}

void GroupsManager::clearRows() {
    setHoveredGroup(nullptr);
    if (!listWidget || listWidget->count() == 0) return;
    if (selectedItem) selectedItem->setSelected(false);
    selectedItem = nullptr;
    for (int i = listWidget->count() - 1; i >= 0; --i) {
        dropRowWidget(listWidget->item(i));
        delete listWidget->takeItem(i);
    }
}

bool GroupsManager::isChecked(QListWidgetItem* item) const {
    if (!item || item->isHidden()) return false;
    QWidget* row = listWidget->itemWidget(item);
    const QCheckBox* check = row ? row->findChild<QCheckBox*>() : nullptr;
    return check && check->isChecked();
}

int GroupsManager::checkedRowCount() const {
    int n = 0;
    for (int i = 0; listWidget && i < listWidget->count(); ++i) n += isChecked(listWidget->item(i)) ? 1 : 0;
    return n;
}

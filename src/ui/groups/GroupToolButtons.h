#pragma once
// The "More actions" menus of the groups card and of each group row. They
// only offer the actions; the groups panel connects them.
#include "ui/common/EllipsisToolButton.h"

#include <QString>

class QAction;

class GroupsToolButton : public EllipsisToolButton {
public:
    explicit GroupsToolButton(QWidget* parent = nullptr);

    QAction* mergeAction = nullptr;
    QAction* deleteAction = nullptr;
};

class GroupToolButton : public EllipsisToolButton {
public:
    explicit GroupToolButton(QWidget* parent = nullptr);

    // The row's group. The row itself is looked up when an action fires: a
    // snapshot can rebuild the rows while the menu is open.
    QString groupKey;
    QAction* viewAction = nullptr;
    QAction* editAction = nullptr;
};

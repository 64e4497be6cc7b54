#pragma once
// The "More actions" menus of the groups card and of each group row. They
// only offer the actions; the groups panel connects them.
#include "ui/common/EllipsisToolButton.h"

class QAction;
class QListWidgetItem;

class GroupsToolButton : public EllipsisToolButton {
public:
    explicit GroupsToolButton(QWidget* parent = nullptr);

    QAction* mergeAction = nullptr;
    QAction* deleteAction = nullptr;
};

class GroupToolButton : public EllipsisToolButton {
public:
    explicit GroupToolButton(QWidget* parent = nullptr);

    QListWidgetItem* item = nullptr;  // the row; not owned
    QAction* viewAction = nullptr;
    QAction* editAction = nullptr;
};

#pragma once
// The "More actions" button: a vertical ellipsis whose menu opens on press.
// Users add their actions to menu().
#include <QToolButton>

class QMenu;

class EllipsisToolButton : public QToolButton {
    Q_OBJECT
public:
    explicit EllipsisToolButton(QWidget* parent = nullptr);
};

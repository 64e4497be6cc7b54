#pragma once
// The square icon-only tool-bar button of the dark flat look.
#include <QToolButton>

class ToolTextButton : public QToolButton {
    Q_OBJECT
public:
    explicit ToolTextButton(QWidget* parent = nullptr);
};

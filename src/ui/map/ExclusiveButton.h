#pragma once
// A checkable text button that switches off when clicked while checked,
// even inside an exclusive button group.
#include <QButtonGroup>

#include "ui/common/CheckableTextButton.h"

class ExclusiveButton : public CheckableTextButton {
    Q_OBJECT
public:
    explicit ExclusiveButton(QWidget* parent = nullptr);

    QButtonGroup* group = nullptr;  // not owned

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

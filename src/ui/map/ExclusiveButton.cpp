#include "ui/map/ExclusiveButton.h"

ExclusiveButton::ExclusiveButton(QWidget* parent) : CheckableTextButton(parent) {
    setCheckable(true);
    setAutoExclusive(false);
    setChecked(false);
}

void ExclusiveButton::mouseReleaseEvent(QMouseEvent* event) {
    if (isChecked() && group) {
        // An exclusive group never lets its checked button go: step out of it for a moment.
        group->setExclusive(false);
        setChecked(false);
        group->setExclusive(true);
        return;
    }
    if (isChecked()) setChecked(false);
    CheckableTextButton::mouseReleaseEvent(event);
}

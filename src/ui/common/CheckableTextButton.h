#pragma once
// The checkable form of the flat text button: a pressed-in look while
// checked. A subclass that draws its own look passes ownStyle true.
#include "ui/common/TextButton.h"

class CheckableTextButton : public TextButton {
    Q_OBJECT
public:
    explicit CheckableTextButton(QWidget* parent = nullptr, bool ownStyle = false);

    // The style sheet for the checked or the unchecked state.
    static QString styleFor(bool checked);
};

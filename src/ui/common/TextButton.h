#pragma once
// The shared flat push button of panels and dialogs. Outside a dialog it
// carries the dark grey look of its own; inside one the dialog's style sheet
// decides. A disabled button is drawn faded.
#include <QPushButton>

class TextButton : public QPushButton {
    Q_OBJECT
public:
    explicit TextButton(QWidget* parent = nullptr, bool small = false);

protected:
    void changeEvent(QEvent* event) override;
};

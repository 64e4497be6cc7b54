#pragma once
// A check box that toggles on a click anywhere in its styled box, not only
// on the indicator and the text.
#include <QCheckBox>

class FullWidthCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit FullWidthCheckBox(QWidget* parent = nullptr) : QCheckBox(parent) {}

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

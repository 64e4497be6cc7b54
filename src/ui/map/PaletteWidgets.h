#pragma once
// The rows of the device palette: a picture that clicks its button, and the
// checkable button with the count badge of its type.
#include <QLabel>
#include <QPixmap>

#include "ui/common/CheckableTextButton.h"

class CounterLabel;

class VirtualDeviceButton : public CheckableTextButton {
    Q_OBJECT
public:
    explicit VirtualDeviceButton(QWidget* parent = nullptr);

    CounterLabel* badge = nullptr;

    void applyCheckedStyle(bool checked);

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class VirtualDeviceIcon : public QLabel {
    Q_OBJECT
public:
    explicit VirtualDeviceIcon(QWidget* parent = nullptr);

    void polishPicture();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The picture cut to its visible pixels, centred on a transparent square with
// a margin of 4; unchanged when nothing is visible.
QPixmap trimToOpaqueSquare(const QPixmap& picture);

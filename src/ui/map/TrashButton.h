#pragma once
// A square drop target with a bin icon: it takes drags that carry text and
// reports a left press.
#include <QPushButton>

class TrashButton : public QPushButton {
    Q_OBJECT
public:
    explicit TrashButton(QWidget* parent = nullptr);

signals:
    void buttonPressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

#pragma once
// The header strip of a frameless popup: white, rounded at the top, and a
// handle by which the left mouse button drags the whole window. Callers put
// their own layout (title, close button) on it.
#include <QPoint>
#include <QWidget>

class PopupWindowHeader : public QWidget {
    Q_OBJECT
public:
    explicit PopupWindowHeader(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPoint dragOffset_;
    bool dragging_ = false;
};

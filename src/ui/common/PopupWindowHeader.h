#pragma once
// The top strip of a frameless popup window: white with rounded top corners,
// and dragging it with the left button moves the window.
#include <QPoint>
#include <QWidget>

class PopupWindowHeader : public QWidget {
    Q_OBJECT
public:
    explicit PopupWindowHeader(QWidget* parent = nullptr);

    bool isDragging() const { return dragging; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPoint dragOffset;
    bool dragging = false;
};

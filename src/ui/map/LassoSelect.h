#pragma once
// The widget under the map's drawing tools: a left-button drag shows a
// rubber band, and its rectangle is handed on when the button is released.
#include <QColor>
#include <QPoint>
#include <QRect>
#include <QWidget>

class RubberBand;

class LassoSelect : public QWidget {
    Q_OBJECT
public:
    explicit LassoSelect(QWidget* parent = nullptr) : QWidget(parent) {}

    RubberBand* rubberBand = nullptr;  // child widget, made on the first press
    QPoint pressOrigin;
    bool bandDragged = false;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

    // The band steps, shared with the canvas's own pointer handling.
    void startBand(const QPoint& pos);
    void dragBand(const QPoint& pos);
    void finishBand();
    virtual QColor bandColour() const;
    // The released rectangle; true when it was used, which ends the band.
    virtual bool applyBand(const QRect&) { return false; }
};

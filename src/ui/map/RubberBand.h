#pragma once
// The rectangle dragged with a map drawing tool, in the colour of the group
// that receives it.
#include <QColor>
#include <QRubberBand>

class RubberBand : public QRubberBand {
    Q_OBJECT
public:
    explicit RubberBand(QWidget* parent) : QRubberBand(QRubberBand::Rectangle, parent) {}

    QColor color;

protected:
    void paintEvent(QPaintEvent* event) override;
};

#pragma once
// Paints a list row in its background colour (brighter under the mouse),
// with rounded corners when `radius` is above 0.
#include <QStyledItemDelegate>

class ColoredDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ColoredDelegate(double radius, QObject* parent = nullptr) : QStyledItemDelegate(parent), radius(radius) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    double radius = 0;
};

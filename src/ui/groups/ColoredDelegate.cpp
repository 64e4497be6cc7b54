#include "ui/groups/ColoredDelegate.h"

#include <QBrush>
#include <QPainter>

void ColoredDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    const QVariant background = index.data(Qt::BackgroundRole);
    QColor colour = background.canConvert<QBrush>() ? background.value<QBrush>().color() : QColor();
    if (background.typeId() == QMetaType::QColor) colour = background.value<QColor>();
    if (!background.isValid()) colour = QColor();
    QColor hover = colour;
    if (hover.isValid()) hover.setAlpha(100);
    painter->setBrush(option.state.testFlag(QStyle::State_MouseOver) ? hover : colour);
    painter->setPen(Qt::NoPen);
    if (radius > 0) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->drawRoundedRect(option.rect, radius, radius);
    } else {
        painter->drawRect(option.rect);
    }
    painter->setPen(Qt::black);
    painter->drawText(option.rect.adjusted(12, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
}

#include "ui/tree/TopologyTreeItemDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QRegularExpression>

#include "storage/NetworkModelRecords.h"
#include "ui/tree/DeviceTreeRoles.h"

namespace tree {

namespace {

bool isModelRow(const QModelIndex& index)
{
    return index.column() == 0 && index.data(RowKindRole).toInt() == ModelRow;
}

QStyle* styleOf(const QStyleOptionViewItem& option)
{
    return option.widget ? option.widget->style() : QApplication::style();
}

int availableTextWidth(const QStyleOptionViewItem& option)
{
    const QRect text = styleOf(option)->subElementRect(QStyle::SE_ItemViewItemText, &option, option.widget);
    return std::max(text.width(), option.rect.width() - 8);
}

}  // namespace

QString abbreviateModelWord(const QString& word)
{
    static const std::pair<const char*, const char*> table[] = {
        {"Generic", "Gen"},     {"Server", "Srv"},         {"Client", "Cli"},     {"Temperature", "Temp"},
        {"Control", "Ctrl"},    {"Configuration", "Cfg"},  {"Scheduler", "Sched"}, {"Property", "Prop"},
    };
    for (const auto& [full, shortForm] : table)
        if (word.compare(QLatin1String(full), Qt::CaseInsensitive) == 0) return QLatin1String(shortForm);
    return word;
}

QString modelRowLines(const QString& displayText, quint64 modelId, qint64 boundKeys, const QFontMetrics& metrics,
                      int width)
{
    QStringList words = displayText.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (QString& w : words) w = abbreviateModelWord(w);
    const std::string id =
        modelId <= 0xFFFF ? formatHex16(uint16_t(modelId)) : formatHex32(uint32_t(modelId));
    const QString second = QStringLiteral("     [%1] Binds:%2").arg(QString::fromStdString(id)).arg(boundKeys);
    return metrics.elidedText(words.join(QLatin1Char(' ')), Qt::ElideRight, width) + QLatin1Char('\n') +
           metrics.elidedText(second, Qt::ElideRight, width);
}

std::optional<RowOutline> rowOutlineFor(const QModelIndex& index)
{
    for (const auto& [role, dotted] : {std::pair{int(MarkerOutlineRole), true}, std::pair{int(HoverOutlineRole), true},
                                       std::pair{int(LinkTargetOutlineRole), false}}) {
        const QVariant value = index.data(role);
        if (!value.isValid()) continue;
        const QColor color = value.value<QColor>();
        if (!color.isValid()) return std::nullopt;
        return RowOutline{color, dotted};
    }
    return std::nullopt;
}

TopologyTreeItemDelegate::~TopologyTreeItemDelegate() = default;

void TopologyTreeItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    if (isModelRow(index)) {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QString lines =
            modelRowLines(opt.text, index.data(ModelIdRole).toULongLong(), index.data(BoundKeyCountRole).toLongLong(),
                          opt.fontMetrics, availableTextWidth(opt));
        opt.text.clear();
        QStyle* style = styleOf(opt);
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        const QRect textRect =
            style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget).adjusted(0, 1, 0, -1);
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(QPalette::Text));
        painter->drawText(textRect, int(opt.displayAlignment), lines);
        painter->restore();
    } else {
        QStyledItemDelegate::paint(painter, option, index);
    }
    if (const auto outline = rowOutlineFor(index)) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        QPen pen(outline->color, 2, outline->dotted ? Qt::DotLine : Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option.rect.adjusted(1, 1, -1, -1)), 4, 4);
        painter->restore();
    }
}

QSize TopologyTreeItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (isModelRow(index)) {
        const int twoLines = option.fontMetrics.lineSpacing() * 2 + 6;
        if (size.height() < twoLines) size.setHeight(twoLines);
    }
    return size;
}

}  // namespace tree

#include "ui/tree/TopologyTreeItemDelegate.h"

#include <QApplication>
#include <QPainter>

#include <memory>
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

namespace {

void appendBytes(QByteArray& key, const void* data, qsizetype size)
{
    key.append(static_cast<const char*>(data), size);
}

void appendString(QByteArray& key, const QString& text)
{
    const qsizetype size = text.size();
    appendBytes(key, &size, sizeof size);
    appendBytes(key, text.utf16(), size * qsizetype(sizeof(char16_t)));
}

void appendNumber(QByteArray& key, qint64 value)
{
    appendBytes(key, &value, sizeof value);
}

void appendBrush(QByteArray& key, const QBrush& brush)
{
    appendNumber(key, brush.style());
    appendNumber(key, qint64(brush.color().rgba64()));
}

// Everything a cell's look is made of, as the style and paintCell read it.
QByteArray cellKey(const QStyleOptionViewItem& o, const QModelIndex& index, const QPainter* painter)
{
    QByteArray key;
    key.reserve(256);
    appendString(key, o.text);
    // Font keys as hashes of what was asked for: QFont::key() writes out a string.
    for (const QFont& font : {o.font, painter->font()}) {
        appendNumber(key, qint64(qHash(font)));
        appendNumber(key, qint64(font.pointSizeF() * 100));
        appendNumber(key, qint64(font.pixelSize()));
        appendString(key, font.family());
    }
    for (qint64 v : {qint64(index.column()), qint64(index.data(RowKindRole).toInt()),
                     qint64(index.data(ModelIdRole).toULongLong()), qint64(index.data(BoundKeyCountRole).toLongLong()),
                     qint64(o.rect.width()), qint64(o.rect.height()), qint64(o.state.toInt()),
                     qint64(o.features.toInt()), qint64(o.displayAlignment.toInt()),
                     qint64(o.decorationAlignment.toInt()), qint64(o.viewItemPosition), qint64(o.checkState),
                     qint64(o.textElideMode), qint64(o.direction), qint64(o.icon.cacheKey()),
                     qint64(o.decorationSize.width()), qint64(o.decorationSize.height()),
                     qint64(o.palette.cacheKey()), qint64(painter->device()->devicePixelRatioF() * 100),
                     qint64(painter->pen().color().rgba64()), qint64(painter->renderHints().toInt())})
        appendNumber(key, v);
    appendBrush(key, o.backgroundBrush);
    appendBrush(key, index.data(Qt::ForegroundRole).value<QBrush>());
    if (const auto outline = rowOutlineFor(index)) {
        appendNumber(key, qint64(outline->color.rgba64()));
        appendNumber(key, outline->dotted);
    } else {
        appendNumber(key, -1);
    }
    appendNumber(key, qint64(quintptr(o.widget)));
    appendNumber(key, qint64(quintptr(o.widget ? o.widget->style() : nullptr)));
    return key;
}

}  // namespace

void TopologyTreeItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    QStyleOptionViewItem keyed(option);
    initStyleOption(&keyed, index);
    if (option.rect.isEmpty() || !painter->device()) {
        paintCell(painter, option, index);
        return;
    }
    const QByteArray key = cellKey(keyed, index, painter);
    QPixmap* cell = cells_.object(key);
    if (!cell) {
        const qreal ratio = painter->device()->devicePixelRatioF();
        auto made = std::make_unique<QPixmap>(option.rect.size() * ratio);
        made->setDevicePixelRatio(ratio);
        made->fill(Qt::transparent);
        {
            QPainter p(made.get());
            p.setFont(painter->font());
            p.setPen(painter->pen());
            p.setBrush(painter->brush());
            p.setRenderHints(painter->renderHints());
            p.setLayoutDirection(painter->layoutDirection());
            p.translate(-option.rect.topLeft());
            paintCell(&p, option, index);
        }
        cell = made.get();
        const int cost = int(std::min<qint64>(qint64(made->width()) * made->height() * 4, 1 << 30));
        if (!cells_.insert(key, made.release(), cost)) {
            paintCell(painter, option, index);
            return;
        }
    }
    painter->drawPixmap(option.rect.topLeft(), *cell);
}

void TopologyTreeItemDelegate::paintCell(QPainter* painter, const QStyleOptionViewItem& option,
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

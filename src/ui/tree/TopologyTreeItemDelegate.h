#pragma once
// The tree's item delegate: model rows show their abbreviated name over
// "[0x1306] Binds:2", and any row can carry a coloured outline (live-state
// marker, map hover, link source).
#include <QByteArray>
#include <QCache>
#include <QPixmap>
#include <QStyledItemDelegate>

namespace tree {

// "Generic" -> "Gen", "Server" -> "Srv", ...; other words unchanged.
QString abbreviateModelWord(const QString& word);
// The two lines of a model row, each elided to `width`.
QString modelRowLines(const QString& displayText, quint64 modelId, qint64 boundKeys, const QFontMetrics& metrics,
                      int width);

class TopologyTreeItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    ~TopologyTreeItemDelegate() override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void paintCell(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // Cells painted once per look (text, size, state, colours): a scroll
    // paints every row in view at each step, and text layout is dear.
    mutable QCache<QByteArray, QPixmap> cells_{16 * 1024 * 1024};
};

// The outline a row carries: its colour and whether it is dotted; none when
// the first role holding a value holds an invalid colour or no role has one.
struct RowOutline {
    QColor color;
    bool dotted = false;
};
std::optional<RowOutline> rowOutlineFor(const QModelIndex& index);

}  // namespace tree

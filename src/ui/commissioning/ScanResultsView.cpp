/*
 * Draws the check boxes, workflow states and Retry buttons of the scan table and handles the
 * clicks on them. The header view keeps one checked flag, which a press on its first section flips
 * and hands to a callback. The delegate paints its Retry buttons itself: their state lies in a map
 * keyed by cell, which painting and mouse handling both consult, so an entry there takes
 * precedence over the workflow state in the model. A timer advances one phase shared by all
 * spinners and repaints the view.
 */
#include "ui/commissioning/ScanResultsView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <algorithm>

#include "ui/commissioning/UnprovDevicesModel.h"

namespace {

// Twelve steps of 90 ms make one turn in 1080 ms. paintSpinner turns by 30 degrees a step, so the
// number of positions and that angle must keep giving 360 together.
constexpr int kSpinnerStepMs = 90;
constexpr int kSpinnerPositions = 12;

// Relies on the workflow columns standing side by side in the enum, from provisioning to settings.
bool isWorkflowColumn(int column)
{
    return column >= UnprovDevicesModel::ProvisioningColumn && column <= UnprovDevicesModel::SettingsColumn;
}

// Used for both drawing and hit testing, so the clickable area is the visible button. A cell of
// 100 by 42 gives a button of 92 by 28.
QRect retryButtonRect(const QRect& cell) { return cell.adjusted(4, 7, -4, -7); }

// The check state lives in column 0, so any cell of the row looks it up there.
bool isRowChecked(const QModelIndex& index)
{
    const QModelIndex first = index.sibling(index.row(), 0);
    return first.data(Qt::CheckStateRole).toInt() == int(Qt::Checked);
}

}  // namespace

// ---- painting helpers ----

void paintHeaderCheckBox(QPainter* painter, const QRect& rect, bool checked, bool enabled)
{
    // The painter belongs to the caller, who goes on drawing with it, so its pen, brush and hints
    // are restored at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPoint centre = rect.center();
    const QRectF box(centre.x() - 9.0, centre.y() - 9.0, 18.0, 18.0);
    if (checked) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0xe6, 0xef, 0xff));
        // A pale square of 26 behind the box of 18 leaves a border of 4 pixels on each side. It is
        // drawn first so that the box covers its middle.
        painter->drawRoundedRect(QRectF(centre.x() - 13.0, centre.y() - 13.0, 26.0, 26.0), 7, 7);
        painter->setBrush(QColor(0x17, 0x69, 0xe8));
        painter->drawRoundedRect(box, 4, 4);
        QPen tick(Qt::white, 2);
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        painter->setPen(tick);
        painter->setBrush(Qt::NoBrush);
        // The point where both strokes of the tick meet. Measured from the box's top left corner,
        // the tick runs from (4.2, 9) down to (7.6, 13.8) and up to (14.4, 4.3).
        const QPointF corner(box.left() + 7.6, box.bottom() - 4.2);
        painter->drawLine(QPointF(box.left() + 4.2, centre.y()), corner);
        painter->drawLine(corner, QPointF(box.right() - 3.6, box.top() + 4.3));
    } else {
        // Only the unchecked box shows whether it is enabled; a checked one looks the same either
        // way.
        QPen outline(enabled ? QColor(0xb9, 0xc4, 0xd3) : QColor(0xd5, 0xdb, 0xe3), 1.2);
        outline.setCapStyle(Qt::SquareCap);
        outline.setJoinStyle(Qt::BevelJoin);
        painter->setPen(outline);
        painter->setBrush(enabled ? QColor(Qt::white) : QColor(0xe9, 0xec, 0xf1));
        painter->drawRoundedRect(box, 4, 4);
    }
    painter->restore();
}

// Draws a white tick on green or a white cross on red, on a transparent ground so that the row's
// colour shows around the circle.
QPixmap workflowStatusPixmap(bool ok)
{
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ok ? QColor(0x55, 0xb9, 0x6a) : QColor(0xe2, 0x55, 0x55));
    painter.drawEllipse(QRectF(1, 1, 18, 18));
    QPen pen(Qt::white, 2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    if (ok) {
        painter.drawLine(QPointF(5.4, 10.1), QPointF(8.7, 13.2));
        painter.drawLine(QPointF(8.7, 13.2), QPointF(14.8, 6.8));
    } else {
        painter.drawLine(QPointF(6.7, 6.7), QPointF(13.3, 13.3));
        painter.drawLine(QPointF(13.3, 6.7), QPointF(6.7, 13.3));
    }
    return pixmap;
}

QPixmap retryIconPixmap()
{
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x17, 0x69, 0xe8));
    painter.drawEllipse(QRectF(1, 1, 18, 18));
    QPen pen(Qt::white, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // arc runs from 35 to 320 degrees and leaves 75 open; the two lines after it form the arrow
    // head.
    painter.drawArc(QRectF(5, 5, 10, 10), 35 * 16, 285 * 16);
    painter.drawLine(QPointF(5, 7), QPointF(5, 11));
    painter.drawLine(QPointF(5, 7), QPointF(8.8, 7));
    return pixmap;
}

// Styles a real QPushButton with the same blue, hover and disabled colours that paintRetry uses
// for its painted button. Change them in both places to keep the two alike.
void styleRetryButton(QPushButton* button)
{
    button->setText(QStringLiteral("Retry"));
    button->setIcon(QIcon(retryIconPixmap()));
    button->setIconSize(QSize(16, 16));
    button->setFixedHeight(28);
    button->setMinimumWidth(76);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #1769E8; color: #FFFFFF; border: 1px solid #1769E8;"
        " border-radius: 7px; padding: 4px 12px 4px 9px; font-weight: 600; }"
        "QPushButton:hover { background-color: #0F5BD3; border-color: #0F5BD3; }"
        "QPushButton:pressed { background-color: #0B4EB8; border-color: #0B4EB8; }"
        "QPushButton:disabled { background-color: #CBD5E1; color: #64748B; border-color: #CBD5E1; }"));
}

// ---- header ----

ScanHeaderView::ScanHeaderView(Qt::Orientation orientation, QWidget* parent) : QHeaderView(orientation, parent) {}

ScanHeaderView::~ScanHeaderView() = default;

// Sets the header's mark without calling toggle_, so a change made from code does not come back as
// a click.
void ScanHeaderView::setChecked(bool checked)
{
    if (checked == checked_) return;
    checked_ = checked;
    viewport()->update();
}

void ScanHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    // The base class may leave the painter changed, so its drawing is enclosed in save and restore
    // before the check box goes on top.
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (logicalIndex == 0) paintHeaderCheckBox(painter, rect, checked_);
}

void ScanHeaderView::mousePressEvent(QMouseEvent* event)
{
    // Presses on other sections go to the base class, which keeps its usual handling such as
    // sorting and resizing.
    if (logicalIndexAt(event->position().toPoint()) != 0) {
        QHeaderView::mousePressEvent(event);
        return;
    }
    // The new state is stored before the callback runs, so code called from it already finds the
    // header up to date.
    checked_ = !checked_;
    viewport()->update();
    if (toggle_) toggle_(checked_);
    event->accept();  // no section press, no sorting
}

// ---- delegate ----

WorkflowStatusDelegate::WorkflowStatusDelegate(QAbstractItemView* view) : QStyledItemDelegate(view), view_(view)
{
    spinnerTimer_.setInterval(kSpinnerStepMs);
    connect(&spinnerTimer_, &QTimer::timeout, this, [this] {
        // Runs from 0 to 11 and starts over.
        phase_ = (phase_ + 1) % kSpinnerPositions;
        if (view_ && view_->viewport()) view_->viewport()->update();
    });
    spinnerTimer_.start();
}

WorkflowStatusDelegate::~WorkflowStatusDelegate() = default;

// A change in retry_ sends no model signal, so the cell has to be repainted explicitly.
void WorkflowStatusDelegate::repaintCell(const QModelIndex& index) const
{
    if (view_ && view_->viewport()) view_->viewport()->update(view_->visualRect(index));
}

// Puts a Retry button in the cell, replacing any entry already there, a busy one included. The
// persistent index keeps the entry with its row when the model inserts or moves rows.
void WorkflowStatusDelegate::setRetryAction(const QModelIndex& index, int enabled, std::function<void()> callback)
{
    if (!index.isValid()) return;
    retry_.insert(QPersistentModelIndex(index), RetryCell{enabled, std::move(callback), false});
    repaintCell(index);
}

// Replaces the button with a spinner. The entry holds no callback and is marked busy, so clicks
// have no effect until setRetryAction is called for the cell again.
void WorkflowStatusDelegate::setRetryBusy(const QModelIndex& index)
{
    if (!index.isValid()) return;
    retry_.insert(QPersistentModelIndex(index), RetryCell{0, {}, true});
    repaintCell(index);
}

void WorkflowStatusDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->displayAlignment = Qt::AlignCenter;
    // UUIDs of one maker differ at their end: elided in the middle, the part that tells them apart stays.
    if (index.column() == UnprovDevicesModel::UuidColumn) option->textElideMode = Qt::ElideMiddle;
    // Checked rows are tinted across all columns, since each cell asks for the state in column 0.
    if (isRowChecked(index)) option->backgroundBrush = QColor(0xed, 0xf5, 0xff);
}

void WorkflowStatusDelegate::paintBackground(QPainter* painter, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const
{
    // Works on a copy with text, icon and check indicator removed, so the style draws only the
    // cell's ground, with selection and hover. With the indicator left in, column 0 would show the
    // style's own check box under the painted one.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    background.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    const QWidget* widget = option.widget;
    // An option without a widget falls back to the application's style.
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
}

void WorkflowStatusDelegate::paintSpinner(QPainter* painter, const QRectF& square) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0x17, 0x72, 0xe8), 2);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // Three quarters of a circle, turned by 30 degrees a step: phase 3 starts at 90 degrees.
    // Angles grow counter-clockwise, so the spinner turns that way.
    painter->drawArc(square.adjusted(2, 2, -2, -2), phase_ * 30 * 16, 270 * 16);
    painter->restore();
}

void WorkflowStatusDelegate::paintRetry(QPainter* painter, const QStyleOptionViewItem& option,
                                        const RetryCell& cell) const
{
    const QRect rect = option.rect;
    if (cell.busy) {
        // At most 16 pixels, with 4 left free above and below: a row 20 high gets a spinner of 12.
        const int side = std::min(16, rect.height() - 8);
        paintSpinner(painter, QRectF(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0,
                                     side, side));
        return;
    }
    const bool hovered = option.state & QStyle::State_MouseOver;
    // Disabled is tested first, so a disabled button does not light up under the pointer.
    QColor fill = !cell.enabled ? QColor(0xCB, 0xD5, 0xE1) : hovered ? QColor(0x0F, 0x5B, 0xD3) : QColor(0x17, 0x69, 0xE8);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    const QRect button = retryButtonRect(rect);
    painter->drawRoundedRect(button, 7, 7);
    QFont font = option.font;
    font.setWeight(QFont::DemiBold);
    painter->setFont(font);
    painter->setPen(cell.enabled ? QColor(0xFF, 0xFF, 0xFF) : QColor(0x64, 0x74, 0x8B));
    painter->drawText(button, Qt::AlignCenter, QStringLiteral("Retry"));
    painter->restore();
}

void WorkflowStatusDelegate::paintRunning(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const
{
    const QRect rect = option.rect;
    const QString text = index.data(Qt::DisplayRole).toString();
    const int side = std::min(16, rect.height() - 8);
    // Includes the gap of 6 before the spinner, so text and spinner are centred as one. In a cell
    // 100 wide, a text of 44 counts as 50: it starts at 17, the spinner at 67, and 17 remain on
    // the right.
    const int textWidth = text.isEmpty() ? 0 : option.fontMetrics.horizontalAdvance(text) + 6;
    const int x0 = rect.x() + (rect.width() - side - textWidth) / 2;
    if (textWidth > 0) {
        painter->save();
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(QRect(x0, rect.y(), textWidth, rect.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
        painter->restore();
    }
    paintSpinner(painter, QRectF(x0 + textWidth, rect.y() + (rect.height() - side) / 2.0, side, side));
}

void WorkflowStatusDelegate::paintEnded(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const
{
    const QRect rect = option.rect;
    const int state = index.data(UnprovDevicesModel::WorkflowStateRole).toInt();
    const QString text = index.data(Qt::DisplayRole).toString();
    QPixmap mark;
    // A run with failures still gets the green mark, and only Failed gets the red one. Other
    // states have no mark, and their text is centred alone.
    if (state == int(WorkflowState::Done) || state == int(WorkflowState::DoneWithFailures))
        mark = workflowStatusPixmap(true);
    else if (state == int(WorkflowState::Failed))
        mark = workflowStatusPixmap(false);
    const int textWidth = text.isEmpty() ? 0 : option.fontMetrics.horizontalAdvance(text);
    // The gap counts only between a text and a mark. With a text of 34 and a mark of 20 in a cell
    // 100 wide, the text starts at 20 and the mark at 60.
    const int gap = (!text.isEmpty() && !mark.isNull()) ? 6 : 0;
    const int markWidth = mark.isNull() ? 0 : mark.width();
    int x = rect.x() + (rect.width() - textWidth - gap - markWidth) / 2;
    painter->save();
    if (textWidth > 0) {
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(QRect(x, rect.y(), textWidth, rect.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
        x += textWidth + gap;
    }
    if (!mark.isNull()) painter->drawPixmap(x, rect.y() + (rect.height() - mark.height()) / 2, mark);
    painter->restore();
}

// Picks the painting in order of precedence: check box column, ordinary columns, a Retry entry, a
// widget placed in the cell, and last the state from the model.
void WorkflowStatusDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    const int column = index.column();
    if (column == 0) {
        paintBackground(painter, option, index);
        paintHeaderCheckBox(painter, option.rect, index.data(Qt::CheckStateRole).toInt() == int(Qt::Checked),
                            index.flags().testFlag(Qt::ItemIsUserCheckable));
        return;
    }
    if (!isWorkflowColumn(column)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const auto retry = retry_.constFind(QPersistentModelIndex(index));
    paintBackground(painter, option, index);
    if (retry != retry_.constEnd()) {
        paintRetry(painter, option, *retry);
        return;
    }
    // The widget covers the cell, so nothing beyond the background is painted beneath it.
    if (view_ && view_->indexWidget(index)) return;
    const int state = index.data(UnprovDevicesModel::WorkflowStateRole).toInt();
    // The configuration and settings retry widgets stand in these cells.
    if ((column == UnprovDevicesModel::ConfigurationColumn && state == int(WorkflowState::DoneWithFailures)) ||
        (column == UnprovDevicesModel::SettingsColumn && state == int(WorkflowState::Failed)))
        return;
    if (state == int(WorkflowState::Running))
        paintRunning(painter, option, index);
    else
        paintEnded(painter, option, index);
}

bool WorkflowStatusDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                         const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const auto retry = retry_.find(QPersistentModelIndex(index));
    if (retry != retry_.end()) {
        // The button acts on release, as push buttons do, and only for the left button inside the
        // drawn area. Every other event on such a cell is consumed too, so a disabled or busy
        // Retry starts no editing or other default handling.
        if (event->type() == QEvent::MouseButtonRelease && !retry->busy && retry->enabled) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && retryButtonRect(option.rect).contains(mouse->position().toPoint())) {
                const std::function<void()> callback = retry->callback;  // may replace the entry
                if (callback) callback();
            }
        }
        return true;
    }
    if (index.column() != 0) return QStyledItemDelegate::editorEvent(event, model, option, index);

    const Qt::ItemFlags flags = index.flags();
    if (!(flags & Qt::ItemIsUserCheckable) || !(flags & Qt::ItemIsEnabled)) return false;
    const QEvent::Type type = event->type();
    // Other events, such as keys, go to the base class, which toggles a checkable item with the
    // space bar.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->position().toPoint())) return false;
    // Toggles on the press and just consumes the release and the double click, as the base class
    // would toggle again on release. A double click arrives as press, release, double click,
    // release and so changes the box once.
    if (type == QEvent::MouseButtonPress) {
        const bool checked = index.data(Qt::CheckStateRole).toInt() == int(Qt::Checked);
        model->setData(index, checked ? int(Qt::Unchecked) : int(Qt::Checked), Qt::CheckStateRole);
    }
    return true;
}

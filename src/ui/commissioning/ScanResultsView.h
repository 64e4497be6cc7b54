#pragma once
// The scan results table's own header and delegate: a select-all box in the
// first header section, check boxes, workflow cells (a spinner while running,
// text and a status mark when ended) and per-cell Retry buttons.
#include <QHash>
#include <QHeaderView>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTimer>

#include <functional>

class QPushButton;

class ScanHeaderView : public QHeaderView {
    Q_OBJECT
public:
    ScanHeaderView(Qt::Orientation orientation, QWidget* parent);
    ~ScanHeaderView() override;

    void setToggleCallback(std::function<void(bool checked)> callback) { toggle_ = std::move(callback); }
    bool isChecked() const { return checked_; }
    // Repaints when the state changed.
    void setChecked(bool checked);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void(bool)> toggle_;
    bool checked_ = false;
};

class WorkflowStatusDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    struct RetryCell {
        int enabled = 0;
        std::function<void()> callback;
        bool busy = false;
    };

    explicit WorkflowStatusDelegate(QAbstractItemView* view);
    ~WorkflowStatusDelegate() override;

    void setRetryAction(const QModelIndex& index, int enabled, std::function<void()> callback);
    void setRetryBusy(const QModelIndex& index);
    // Turns a retry cell back into an ordinary one; the caller repaints it.
    void removeRetry(const QModelIndex& index) { retry_.remove(QPersistentModelIndex(index)); }
    bool hasRetry(const QModelIndex& index) const { return retry_.contains(QPersistentModelIndex(index)); }
    int phase() const { return phase_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    void paintBackground(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintRetry(QPainter* painter, const QStyleOptionViewItem& option, const RetryCell& cell) const;
    void paintRunning(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintEnded(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintSpinner(QPainter* painter, const QRectF& square) const;
    void repaintCell(const QModelIndex& index) const;

    QAbstractItemView* view_;
    int phase_ = 0;
    QTimer spinnerTimer_;
    QHash<QPersistentModelIndex, RetryCell> retry_;
};

// A box that cannot be ticked (`enabled` false) is drawn greyed.
void paintHeaderCheckBox(QPainter* painter, const QRect& rect, bool checked, bool enabled = true);
QPixmap workflowStatusPixmap(bool ok);
QPixmap retryIconPixmap();
void styleRetryButton(QPushButton* button);

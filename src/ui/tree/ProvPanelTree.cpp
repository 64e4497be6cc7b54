// The panel's device tree: its set-up, the rebuild from the node snapshot,
// the expansion after a rebuild and the selection text.
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QtDebug>

#include "host/MeshHostWrapper.h"
#include "ui/common/TextButton.h"
#include "ui/tree/DeviceTreeBuilder.h"
#include "ui/tree/DeviceTreeModel.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/LinkageConfig.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/ProvPanelForm.h"
#include "ui/tree/TopologyTreeItemDelegate.h"

// Runs the one-time wiring: the model comes before the view's selection model and header are used,
// and the rows themselves come later from rebuildTopologyTree. Expansion, scrolling, selection and
// the filter each lead back into the panel through the connections made here.
void ProvPanel::setupDeviceTree()
{
    if (QVBoxLayout* layout = ui_->verticalLayout) {
        // Only the second layout item takes spare height; the bound on count() keeps a shorter
        // layout from being indexed past its end.
        const int stretch[] = {0, 1, 0, 0, 0};
        for (int i = 0; i < 5 && i < layout->count(); ++i) layout->setStretch(i, stretch[i]);
    }
    auto* model = new tree::DeviceTreeModel(this);
    // Rebuilds leave model rows to be made on demand; this filler makes them from treeCache_ when
    // a row is fetched.
    model->setFiller([this](QStandardItem* item) { tree::fillPendingRow(item, treeCache_); });
    treeModel_ = model;
    tree::setDeviceTreeHeader(*treeModel_);

    // Set before the connection below, so restoring the stored filter does not start a rebuild.
    ui_->lineEditTopologyFilter->setText(filterText_);
    connect(ui_->lineEditTopologyFilter, &QLineEdit::textChanged, this, [this](const QString& text) {
        filterText_ = text.trimmed();
        rebuildTopologyTree(false);
    });

    QTreeView* view = ui_->treeViewNodes;
    view->setModel(treeModel_);
    view->setHeaderHidden(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setRootIsDecorated(true);
    view->setAlternatingRowColors(false);
    view->setUniformRowHeights(false);
    view->setItemsExpandable(true);
    view->setAllColumnsShowFocus(true);
    view->setExpandsOnDoubleClick(true);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setIndentation(10);
    view->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    view->setMinimumHeight(0);
    // A view does not take ownership of its delegates, so each gets the view as parent.
    view->setItemDelegateForColumn(0, new tree::TopologyTreeItemDelegate(view));
    view->setItemDelegateForColumn(1, new tree::TopologyTreeItemDelegate(view));
    view->setMouseTracking(true);
    view->setCursor(Qt::PointingHandCursor);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setStyleSheet(QStringLiteral(
        "QTreeView { background: #FFFFFF; border: none; border-radius: 0px; color: #0F172A; outline: 0; }"
        "QTreeView::item { height: 22px; border-bottom: 1px solid #EEF1F5; padding-left: 4px; padding-right: 4px; }"
        "QTreeView::item:hover { background: #F8FAFC; }"
        "QTreeView::item:selected { background: #EEF2FF; color: #0F172A; }") + rowControlsStyleSheet());

    connect(view, &QTreeView::expanded, this, &ProvPanel::onTreeExpanded);
    connect(view, &QTreeView::collapsed, this, &ProvPanel::onTreeCollapsed);
    // The row widgets follow the scroll before the frame paints: the view
    // then keeps the scrolled pixels and paints only the rows coming in.
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { relayoutRowWidgets(AheadControls::Later); });
    // setModel gives the view a new selection model, so this connection has to follow it; one made
    // earlier would listen to the old object.
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection&) { onTreeSelectionChanged(selected); });
    view->header()->setSectionResizeMode(0, QHeaderView::Fixed);
    view->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    view->header()->setStretchLastSection(false);
    view->viewport()->setMouseTracking(true);
    view->viewport()->installEventFilter(this);

    // The column widths depend on the viewport, which may not have its size yet, so they are
    // worked out on the next turn of the event loop. If areaGeneration_ has moved on by then, the
    // call does nothing.
    const quint64 generation = areaGeneration_;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == areaGeneration_) relayoutTreeColumns();
    });
}

// Brings the tree in line with the host's snapshot. The builder changes the model and reports
// which node rows it inserted or updated; expansion, spans and widgets are then redone for those
// rows only, or for all rows when they were replaced or never laid out. The scroll position is
// saved first and put back last, since changing and collapsing rows can move it.
void ProvPanel::rebuildTopologyTree(bool queryLiveState)
{
    QTreeView* view = ui_ ? ui_->treeViewNodes : nullptr;
    if (!view || !treeModel_) return;

    if (queryLiveState) {
        // The controls are made again, and ask their state as they are made.
        clearRowWidgets();
        queryLiveStateOnNewRows_ = true;
    }
    // Stays set while rows, expansion and scroll change; both ways out clear it before the row
    // widgets are laid out again.
    treeRebuildInProgress_ = true;
    const int scroll = view->verticalScrollBar() ? view->verticalScrollBar()->value() : 0;

    if (!host_) {
        // clear() also removes the header, so it is set again at once.
        treeModel_->clear();
        tree::setDeviceTreeHeader(*treeModel_);
        emit meshNodeCountChanged(0);
        treeRebuildInProgress_ = false;
        relayoutTreeColumns();
        updateConfigureButton();
        return;
    }

    tree::DeviceTreeOptions options;
    options.advancedMode = advancedMode_;
    options.filterText = filterText_;
    // A node already highlighted by the last rebuild is not passed again; the end of this method
    // moves that state on.
    options.focusUnicast = focusNodeDeferred_ ? 0 : focusNodeUnicast_;
    options.descriptors = &sensorDescriptors_;
    options.decorateRowLabel = [this](const QString& label, const QString& key) { return decorateRowLabel(label, key); };
    options.lazyModelRows = true;
    options.rowsMayCarryMarks =
        !hoverHighlightedRows_.isEmpty() || !markedRows_.isEmpty() || !linkTargetHighlightedRows_.isEmpty();
    // Labels read again only where a note is shown now or was at the last rebuild.
    QSet<QString> decorated;
    if (linkage_) {
        decorated = linkage_->activeKeys();
        for (const LinkageQueueEntry& e : linkage_->queue()) decorated.insert(e.key);
    }
    // A row that lost its note must be read again as well as one that gained it: with A noted last
    // time and B now, both A and B are read, and A drops its note.
    QSet<QString> recheck = decorated;
    recheck.unite(lastDecoratedKeys_);
    options.decoratedKeys = &recheck;
    const QList<UiNodeDetails>& nodes = host_->nodesSnapshot();
    emit meshNodeCountChanged(int(nodes.size()));
    const tree::DeviceTreeResult result = tree::buildDeviceTree(*treeModel_, nodes, options, &treeCache_);
    // Only the notes shown now are remembered, not the union; otherwise a key once noted would be
    // read again at every later rebuild.
    lastDecoratedKeys_ = decorated;

    // Rows left in place keep their expansion and span; new and changed
    // node rows get them as a full rebuild would.
    const bool allRows = result.rowsReplaced || !treeLaidOut_;
    QSet<int> touched;
    if (!allRows) {
        touched = QSet<int>(result.insertedNodes.begin(), result.insertedNodes.end());
        for (int unicast : result.updatedNodes) touched.insert(unicast);
    }
    if (allRows) {
        QHeaderView* header = view->header();
        header->setSectionResizeMode(0, QHeaderView::Interactive);
        header->setSectionResizeMode(1, QHeaderView::Fixed);
        header->setStretchLastSection(false);
        // Starting widths, which stay if relayoutTreeColumns below finds the viewport without
        // width and returns early.
        view->setColumnWidth(0, 180);
        view->setColumnWidth(1, 102);
    }
    // Remembered expansion that changed since it was last applied goes to every row.
    const bool expansionChanged = advancedMode_ && expandedPathKeys_ != appliedExpansionKeys_;
    // Null stands for every row, while an empty set stands for none, so a rebuild that changed no
    // node row leaves the expansion as it is.
    applyExpansion(allRows || expansionChanged ? nullptr : &touched);
    appliedExpansionKeys_ = expandedPathKeys_;
    spanNodeRows(allRows ? nullptr : &touched);

    // A shorter tree may no longer reach the old position: a saved 400 with a maximum of 250
    // becomes 250.
    if (QScrollBar* bar = view->verticalScrollBar(); bar && bar->value() != std::min(scroll, bar->maximum())) {
        bar->setValue(std::min(scroll, bar->maximum()));
        // Done once more after pending layouts, when the scroll range may have grown and the saved
        // position can be reached again.
        QTimer::singleShot(0, this, [view, scroll] {
            if (QScrollBar* b = view->verticalScrollBar()) b->setValue(std::min(scroll, b->maximum()));
        });
    }
    treeRebuildInProgress_ = false;
    if (allRows) {
        treeLaidOut_ = true;
        relayoutTreeColumns();
    } else {
        relayoutRowWidgets();
    }
    updateConfigureButton();

    // The focus takes two rebuilds to finish. A highlighted node sets the deferred flag, so the
    // next rebuild passes 0; once that one reports no highlight, node and flag are reset. A node
    // that was not highlighted yet keeps its unicast and is tried again.
    if (result.focusHighlighted) {
        focusNodeDeferred_ = true;
    } else if (focusNodeDeferred_) {
        focusNodeUnicast_ = 0;
        focusNodeDeferred_ = false;
    }
}

// Finds a node by unicast through an index kept between calls, so looking up each row does not
// walk the whole list. The pointer leads into the host's snapshot and must not be kept past its
// next change.
const UiNodeDetails* ProvPanel::snapshotNode(int unicast) const
{
    if (!host_) return nullptr;
    const QList<UiNodeDetails>& nodes = host_->nodesSnapshot();
    auto lookUp = [&]() -> const UiNodeDetails* {
        const qsizetype i = snapshotIndex_.value(unicast, -1);
        // The position is checked against the list itself, since another snapshot can have the
        // same storage address and size; an entry that no longer fits counts as a miss and leads
        // to a new index.
        return i >= 0 && i < nodes.size() && int(nodes[i].unicast) == unicast ? &nodes[i] : nullptr;
    };
    if (indexedSnapshot_ == nodes.constData() && indexedSnapshotSize_ == nodes.size())
        if (const UiNodeDetails* node = lookUp()) return node;
    // Indexed again for another snapshot (or a miss); a repeated unicast
    // reads as its last entry.
    snapshotIndex_.clear();
    snapshotIndex_.reserve(nodes.size());
    for (qsizetype i = 0; i < nodes.size(); ++i) snapshotIndex_.insert(int(nodes[i].unicast), i);
    indexedSnapshot_ = nodes.constData();
    indexedSnapshotSize_ = nodes.size();
    return lookUp();
}

QModelIndex ProvPanel::treeNodeIndex(int unicast) const
{
    QStandardItem* item = treeModel_ ? tree::nodeRowItem(treeCache_, unicast) : nullptr;
    // The cache may hold an item that is not in this model; it gives an invalid index, which
    // treeNodeRows leaves out.
    return item && item->model() == treeModel_ ? item->index() : QModelIndex();
}

QList<QModelIndex> ProvPanel::treeNodeRows(const QSet<int>* onlyNodes) const
{
    QList<QModelIndex> rows;
    if (!treeModel_) return rows;
    if (!onlyNodes) {
        for (int r = 0; r < treeModel_->rowCount(); ++r) rows.append(treeModel_->index(r, 0));
        return rows;
    }
    // In model order, as a walk over every row would visit them.
    for (int unicast : *onlyNodes)
        if (const QModelIndex index = treeNodeIndex(unicast); index.isValid()) rows.append(index);
    // A QSet has no fixed order, so the rows are sorted.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    return rows;
}

namespace {

// collapseAll lays the view out at once, and every expand after it would lay
// it out again: with a layout pending, the expansions are only recorded and
// the view is laid out once.
void collapseAllForExpansions(QTreeView* view)
{
    view->collapseAll();
    view->setRootIndex(view->rootIndex());
}

}  // namespace

// Null means every row, starting from a collapsed tree; a set limits the work to those nodes and
// leaves the others untouched. Advanced mode follows the remembered path keys at every depth, the
// other mode decides per node row only.
void ProvPanel::applyExpansion(const QSet<int>* onlyNodes)
{
    QTreeView* view = ui_->treeViewNodes;
    if (advancedMode_) {
        if (!expandedPathKeys_.isEmpty()) {
            // Remembered expansion: every row whose path key was expanded.
            std::function<void(const QModelIndex&)> restore = [&](const QModelIndex& parent) {
                for (int r = 0; r < treeModel_->rowCount(parent); ++r) {
                    const QModelIndex index = treeModel_->index(r, 0, parent);
                    if (!treeModel_->hasChildren(index)) continue;
                    const bool expand = expandedPathKeys_.contains(index.data(tree::PathKeyRole).toString());
                    if (expand) {
                        // Its folders are made now, so that theirs are restored too.
                        if (treeModel_->canFetchMore(index)) treeModel_->fetchMore(index);
                        view->expand(index);
                    } else if (onlyNodes) {
                        view->collapse(index);
                    }
                    // Goes on below closed rows too, so children already made have their own state
                    // when the user opens the parent.
                    restore(index);
                }
            };
            if (!onlyNodes) {
                collapseAllForExpansions(view);
                restore(QModelIndex());
                return;
            }
            for (const QModelIndex& index : treeNodeRows(onlyNodes)) {
                // restore handles only what lies under the index it is given, so the node row
                // itself is set here.
                view->setExpanded(index, expandedPathKeys_.contains(index.data(tree::PathKeyRole).toString()));
                restore(index);
            }
            return;
        }
        // With nothing remembered, a full pass opens just the first row, and a limited one keeps
        // the rows as they are.
        if (onlyNodes) return;
        collapseAllForExpansions(view);
        if (treeModel_->rowCount() > 0) view->expand(treeModel_->index(0, 0));
        return;
    }
    if (!onlyNodes) collapseAllForExpansions(view);
    if (onlyNodes && onlyNodes->isEmpty()) return;
    // Lights open by default; a node the user opened or closed keeps that.
    for (const QModelIndex& index : treeNodeRows(onlyNodes)) {
        // The iterator tells a node the user closed, stored as false, from one never touched,
        // which has no entry and takes the default.
        const auto chosen = channelExpansion_.constFind(index.data(tree::PathKeyRole).toString());
        if (chosen != channelExpansion_.constEnd()) {
            view->setExpanded(index, *chosen);
            continue;
        }
        const UiNodeDetails* node = snapshotNode(index.data(tree::NodeUnicastRole).toInt());
        // A row whose node is not in the snapshot is closed.
        view->setExpanded(index, node && tree::hasLightingServer(*node));
    }
}

void ProvPanel::relayoutTreeColumns()
{
    QTreeView* view = ui_ ? ui_->treeViewNodes : nullptr;
    if (!view || !view->header() || !view->viewport()) return;
    const QMargins margins = view->contentsMargins();
    const int w = view->viewport()->width() - margins.left() - margins.right();
    if (w <= 0) return;
    // Column 1 takes a quarter, at most the width of the row controls.
    const int c = std::min(w / 4, 102);
    // At 400 wide column 1 gets 100 and column 0 gets 300; at 600 the cap gives 102 and 498. At
    // 120 column 1 gets 30 and column 0 stays at its minimum of 100, so together they run 10 past
    // the viewport.
    view->header()->resizeSection(0, c + 100 < w ? w - c : 100);
    view->header()->resizeSection(1, c);
    // The items are laid out with the new widths before the row widgets are placed.
    view->doItemsLayout();
    view->viewport()->update();
    relayoutRowWidgets();
}

void ProvPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Both sections have set sizes and do not stretch, so a new panel width reaches them only
    // through this call.
    relayoutTreeColumns();
}

void ProvPanel::onTreeSelectionChanged(const QItemSelection& selected)
{
    // Only newly selected cells arrive here, so a change that merely deselects emits nothing. When
    // several rows are added at once, the first index gives the text.
    if (selected.isEmpty() || selected.indexes().isEmpty()) return;
    QModelIndex index = selected.indexes().first();
    // The label is in column 0, whichever cell of the row came first.
    if (index.column() != 0) index = index.siblingAtColumn(0);
    if (!index.isValid()) return;
    QString text = index.data(Qt::DisplayRole).toString();
    // Only the direct parent is put in front: "Level" under "Lamp" gives "Lamp Level", while a
    // top-level row gives its own text alone.
    if (index.parent().isValid()) text = index.parent().data(Qt::DisplayRole).toString() + QLatin1Char(' ') + text;
    qDebug() << "selectedText" << text;
    emit selectedElement(text);
}

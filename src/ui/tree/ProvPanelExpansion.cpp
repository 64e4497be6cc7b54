// Expanded rows survive rebuilds; switch, dimmer and sensor nodes expand one
// at a time; rows are found and brought into view by unicast or link key.
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include "host/MeshHostWrapper.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/KindTexts.h"
#include "ui/tree/LinkageConfig.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/ProvPanelForm.h"

namespace tree {

// Keeps track of which rows are open and brings a wanted row into view. Expanding and collapsing
// update the path list and the channel view's own record, except during a rebuild. Rows are looked
// up by unicast or by a link key, and revealing one closes competing switch, dimmer and sensor
// nodes before opening its own. The delayed second look searches by key again, since a rebuild
// invalidates indexes. Status texts lead to a row through the hex address they contain.
int focusUnicastFromStatusText(const QString& text, int previous)
{
    const int at = text.indexOf(QLatin1String("0x"), 0, Qt::CaseInsensitive);
    // Four characters have to follow the prefix: "Node 0x001A" gives 26, while "0x1A" is too short
    // and keeps the previous address, as do 0x0000 and characters that are not hex.
    if (at < 0 || text.size() < at + 6) return previous;
    bool ok = false;
    const int value = text.mid(at + 2, 4).toInt(&ok, 16);
    return ok && value > 0 ? value : previous;
}

}  // namespace tree

bool ProvPanel::isAccordionNodeRow(const QModelIndex& index) const
{
    // An element row is judged by the node row above it, hence the climb to the top level.
    QModelIndex top = index.siblingAtColumn(0);
    while (top.isValid() && top.parent().isValid()) top = top.parent();
    if (!top.isValid() || top.data(tree::RowKindRole).toInt() != tree::NodeRow || !host_) return false;
    const UiNodeDetails* n = snapshotNode(top.data(tree::NodeUnicastRole).toInt());
    if (!n) return false;
    const QString kind = tree::modelKindLabel(*n);
    return kind == QLatin1String("DIMMER") || kind == QLatin1String("SWITCH") || kind == QLatin1String("SENSOR");
}

// Expects a top-level row: the check accepts an element row too, but self would then match no row
// in the loop and the element's own node would be collapsed.
void ProvPanel::collapseOtherAccordionNodes(const QModelIndex& index)
{
    QTreeView* view = ui_ ? ui_->treeViewNodes : nullptr;
    if (!view || !treeModel_ || !isAccordionNodeRow(index)) return;
    const QModelIndex self = index.siblingAtColumn(0);
    for (int r = 0; r < treeModel_->rowCount(); ++r) {
        const QModelIndex other = treeModel_->index(r, 0);
        if (other != self && view->isExpanded(other) && isAccordionNodeRow(other)) view->collapse(other);
    }
}

void ProvPanel::onTreeExpanded(const QModelIndex& index)
{
    QTreeView* view = ui_->treeViewNodes;
    const bool topLevel = index.isValid() && !index.parent().isValid();
    if (topLevel && isAccordionNodeRow(index)) collapseOtherAccordionNodes(index);
    // The element view is stricter: expanding any node closes every other top-level row, whatever
    // its kind.
    if (advancedMode_ && topLevel && index.data(tree::RowKindRole).toInt() == tree::NodeRow) {
        for (int r = 0; r < treeModel_->rowCount(); ++r) {
            const QModelIndex other = treeModel_->index(r, 0);
            if (other != index.siblingAtColumn(0) && view->isExpanded(other)) view->collapse(other);
        }
    }
    // The rebuild's own expansion restores the list; it does not add to it.
    const QString key = index.data(tree::PathKeyRole).toString();
    if (!treeRebuildInProgress_ && !key.isEmpty() && !expandedPathKeys_.contains(key)) expandedPathKeys_.append(key);
    rememberChannelExpansion(index, true);
    scheduleRowWidgetRelayout();
}

void ProvPanel::onTreeCollapsed(const QModelIndex& index)
{
    // Rows closed by a rebuild stay in the list, or it would have nothing left to restore.
    if (!treeRebuildInProgress_) expandedPathKeys_.removeAll(index.data(tree::PathKeyRole).toString());
    rememberChannelExpansion(index, false);
    scheduleRowWidgetRelayout();
}

void ProvPanel::rememberChannelExpansion(const QModelIndex& index, bool expanded)
{
    // Node rows of the channel view only; the element view has its path list.
    if (treeRebuildInProgress_ || advancedMode_ || !index.isValid() || index.parent().isValid() ||
        index.data(tree::RowKindRole).toInt() != tree::NodeRow)
        return;
    const QString key = index.data(tree::PathKeyRole).toString();
    // Collapsed is stored as false and not removed, so a row that was closed stays distinct from
    // one without an entry.
    if (!key.isEmpty()) channelExpansion_.insert(key, expanded);
}

QModelIndex ProvPanel::findNodeRow(int unicast) const
{
    // Zero is refused because a row without the unicast role would read as 0 and match.
    if (!treeModel_ || unicast <= 0) return {};
    for (int r = 0; r < treeModel_->rowCount(); ++r) {
        const QModelIndex index = treeModel_->index(r, 0);
        if (index.data(tree::NodeUnicastRole).toInt() == unicast) return index;
    }
    return {};
}

QModelIndex ProvPanel::findRowByLinkKey(const QString& key) const
{
    if (!treeModel_ || key.isEmpty()) return {};
    bool ok = false;
    if (key.startsWith(QLatin1String("node:"))) {
        // Key numbers are decimal: "node:26" finds unicast 0x001A, whereas "node:0x1A" fails the
        // conversion and finds no row.
        const int unicast = key.mid(5).toInt(&ok);
        return ok ? findNodeRow(unicast) : QModelIndex();
    }
    if (!key.startsWith(QLatin1String("element:"))) return {};
    const int address = key.mid(8).toInt(&ok);
    if (!ok || address <= 0) return {};
    for (int r = 0; r < treeModel_->rowCount(); ++r) {
        const QModelIndex parent = treeModel_->index(r, 0);
        for (int c = 0; c < treeModel_->rowCount(parent); ++c) {
            const QModelIndex child = treeModel_->index(c, 0, parent);
            if (child.data(tree::RowKindRole).toInt() == tree::ElementRow &&
                child.data(tree::ElementAddressRole).toInt() == address)
                return child;
        }
    }
    return {};
}

void ProvPanel::revealRowByLinkKey(const QString& key)
{
    QTreeView* view = ui_ ? ui_->treeViewNodes : nullptr;
    const QModelIndex row = findRowByLinkKey(key);
    if (!view || !row.isValid()) return;
    if (row.parent().isValid()) {
        collapseOtherAccordionNodes(row.parent());
        view->expand(row.parent());
    } else if (isAccordionNodeRow(row)) {
        collapseOtherAccordionNodes(row);
        view->expand(row);
    }
    view->scrollTo(row);
    const quint64 generation = areaGeneration_;
    // The tree may be rebuilt before the view has laid out: look again.
    QTimer::singleShot(0, this, [this, key, generation] {
        QTreeView* v = ui_ ? ui_->treeViewNodes : nullptr;
        if (generation != areaGeneration_ || !v) return;
        const QModelIndex again = findRowByLinkKey(key);
        if (!again.isValid()) return;
        if (again.parent().isValid()) v->expand(again.parent());
        v->scrollTo(again);
        relayoutRowWidgets();
    });
}

void ProvPanel::revealNodeForStatusText(const QString& statusText)
{
    QTreeView* view = ui_ ? ui_->treeViewNodes : nullptr;
    if (!view || !treeModel_) return;
    // A linkage configuration in progress shows its own row.
    if (linkage_ && !linkage_->activeKeys().isEmpty()) {
        revealCurrentLinkageTarget();
        return;
    }
    // Text without a usable address leaves the focus where it was, so the same node stays in view
    // through general messages.
    configFocusUnicast_ = tree::focusUnicastFromStatusText(statusText, configFocusUnicast_);
    const QModelIndex row = findNodeRow(configFocusUnicast_);
    // The address is remembered even if the row is missing or of another kind; only the reveal is
    // skipped.
    if (!row.isValid() || !isAccordionNodeRow(row)) return;
    collapseOtherAccordionNodes(row);
    view->expand(row);
    view->scrollTo(row);
}

// A light that changes state marks its rows for a moment; the row under the
// mouse tells the floor map which map device it is linked to.
#include <QBrush>
#include <QColor>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include "host/MeshHostWrapper.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/MeshMapLinking.h"
#include "ui/tree/MeshNodeKey.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/ProvPanelForm.h"

namespace {

// A change outline stays for this many milliseconds, counted from the latest flash, since each
// flash restarts the timer.
constexpr int kMarkerMs = 1500;
// The mouse has to rest on a row this long before its link is looked up, so sweeping across the
// tree does no lookup per row.
constexpr int kHoverMs = 100;
const QString kOutline = QStringLiteral("#1772E8");

}  // namespace

// Call this once: the lambda connections would be made again by a second call, and each report
// would then be handled twice.
void ProvPanel::connectMarkers()
{
    markerTimer_->setInterval(kMarkerMs);
    hoverTimer_->setInterval(kHoverMs);
    connect(markerTimer_, &QTimer::timeout, this, &ProvPanel::clearChangeMarkers);
    // The row is read when the timer fires, not when it starts. If the row has left the model by
    // then, the persistent index is invalid and an empty link goes out.
    connect(hoverTimer_, &QTimer::timeout, this, [this] { emitHoverLinkForIndex(pendingHoverIndex_); });
    // Makes a handler tied to one cache, held by reference, so the cache must outlive the
    // connection. The first report of an element only fills the cache. With reports 40, 40, 55 for
    // one element, only the 55 flashes.
    auto onChange = [this](QHash<ushort, int>& cache) {
        return [this, &cache](ushort element, int value) {
            if (cache.contains(element) && cache.value(element) != value) flashChangedElement(element);
            cache[element] = value;
        };
    };
    connect(this, &ProvPanel::meshElementOnOffStateChanged, this,
            [f = onChange(lastOnOffStates_)](ushort e, bool on) { f(e, on ? 1 : 0); });
    connect(this, &ProvPanel::meshElementLightnessStateChanged, this, onChange(lastLightnessStates_));
    // The second number of the signal is dropped, so a change in that value alone does not flash
    // the row.
    connect(this, &ProvPanel::meshElementTemperatureStateChanged, this,
            [f = onChange(lastTemperatureStates_)](ushort e, int t, int) { f(e, t); });
}

// Address 0 stands for no element and gives an invalid index. The key holds the address in
// decimal: 0x0102 is looked up as "element:258".
QModelIndex ProvPanel::findElementRow(quint16 element) const
{
    if (!treeModel_ || element == 0) return {};
    return findRowByLinkKey(QStringLiteral("element:%1").arg(element));
}

// Old marks are cleared before the row is looked up, so only the latest change is marked, and a
// change of an element without a row still removes the earlier marks.
void ProvPanel::flashChangedElement(quint16 element)
{
    if (!treeModel_ || element == 0) return;
    clearChangeMarkers();
    const QModelIndex row = findElementRow(element);
    if (!row.isValid()) return;
    const QModelIndex nodeRow = row.parent();
    // The element's row is a child of the node row, so the node has to be open for the mark to be
    // seen.
    if (isAccordionNodeRow(nodeRow)) {
        collapseOtherAccordionNodes(nodeRow);
        ui_->treeViewNodes->expand(nodeRow);
    }
    setChangeMarker(nodeRow, true);
    setChangeMarker(row, true);
    markerTimer_->start(kMarkerMs);
}

// Hover and change marks share this code but have their own role and list, so clearing one leaves
// the other. Switching on stores the colour in each cell of the row and remembers the cell;
// switching off stores an empty value and leaves the list alone, which the caller has to empty.
void ProvPanel::setRowOutline(const QModelIndex& index, int role, bool on, QList<QPersistentModelIndex>& list)
{
    if (!treeModel_ || !index.isValid()) return;
    for (int c = 0; c < treeModel_->columnCount(index.parent()); ++c) {
        const QModelIndex cell = index.siblingAtColumn(c);
        treeModel_->setData(cell, on ? QVariant(kOutline) : QVariant(), role);
        // The role must be written first, because the refresh reads it back to choose the text
        // colour.
        refreshRowHighlight(cell);
        if (on) list.append(QPersistentModelIndex(cell));
    }
}

void ProvPanel::setHoverHighlight(const QModelIndex& index, bool on)
{
    setRowOutline(index, tree::HoverOutlineRole, on, hoverHighlightedRows_);
}

void ProvPanel::setChangeMarker(const QModelIndex& index, bool on)
{
    setRowOutline(index, tree::MarkerOutlineRole, on, markedRows_);
}

// The dark text stays as long as one of the three outline roles is set. A cell that loses its
// hover outline while still marked as changed therefore keeps it.
void ProvPanel::refreshRowHighlight(const QModelIndex& cell)
{
    treeModel_->setData(cell, QVariant(), Qt::BackgroundRole);
    const bool any = cell.data(tree::HoverOutlineRole).isValid() || cell.data(tree::MarkerOutlineRole).isValid() ||
                     cell.data(tree::LinkTargetOutlineRole).isValid();
    treeModel_->setData(cell, any ? QVariant(QBrush(QColor(17, 24, 39, 255))) : QVariant(), Qt::ForegroundRole);
}

void ProvPanel::clearHoverHighlights()
{
    // The member list is emptied before the loop, which then works on its own copy. Rows removed
    // from the model since have invalid indexes and are skipped.
    const QList<QPersistentModelIndex> rows = std::exchange(hoverHighlightedRows_, {});
    QList<QPersistentModelIndex> ignored;
    for (const QPersistentModelIndex& i : rows)
        if (i.isValid()) setRowOutline(i, tree::HoverOutlineRole, false, ignored);
}

// Runs when the marker timer fires and before each new flash. The list has one entry per cell, so
// a row of two columns is cleared twice, the second time with the same empty values.
void ProvPanel::clearChangeMarkers()
{
    const QList<QPersistentModelIndex> rows = std::exchange(markedRows_, {});
    QList<QPersistentModelIndex> ignored;
    for (const QPersistentModelIndex& i : rows)
        if (i.isValid()) setRowOutline(i, tree::MarkerOutlineRole, false, ignored);
}

// Leaving the rows drops the link at once, while entering a row waits for the timer.
void ProvPanel::onTreeHoverIndex(const QModelIndex& index)
{
    const QModelIndex row = index.siblingAtColumn(0);
    if (!row.isValid()) {
        hoverTimer_->stop();
        pendingHoverIndex_ = QPersistentModelIndex();
        emitHoverLinkForIndex(QModelIndex());
        return;
    }
    // Both indexes are in column 0, so moving between cells of one row neither restarts the wait
    // nor drops the link.
    if (QPersistentModelIndex(row) == pendingHoverIndex_) return;
    // The old row's link is withdrawn now; otherwise the map would go on showing it during the
    // wait for the new one.
    setHoverLink(QString(), QString());
    pendingHoverIndex_ = QPersistentModelIndex(row);
    hoverTimer_->start(kHoverMs);
}

void ProvPanel::emitHoverLinkForIndex(const QModelIndex& index)
{
    QString mapNodeId, channelId;
    const QModelIndex first = index.siblingAtColumn(0);
    if (first.isValid() && linking_) {
        // An element or channel row names its linked channel and that channel's device.
        const QVariant kind = first.data(tree::RowKindRole);
        const quint16 element = quint16(first.data(tree::ElementAddressRole).toUInt());
        if ((!kind.isValid() || kind.toInt() != tree::NodeRow) && element != 0) {
            channelId = linking_->meshToMap().mapIdForAddress(element).trimmed();
            mapNodeId = linking_->mapNodeIdForChannel(channelId);
        }
        // Else the node's one linked device, when it has exactly one.
        if (channelId.isEmpty()) {
            QModelIndex nodeRow = first;
            // Climbs from an element or deeper row to its node row, and ends with an invalid index
            // if there is none above.
            while (nodeRow.isValid() && nodeRow.data(tree::RowKindRole).toInt() != tree::NodeRow)
                nodeRow = nodeRow.parent();
            const QList<UiNodeDetails> nodes = linking_->snapshot();
            const UiNodeDetails* node =
                nodeRow.isValid() ? tree::findNodeByUnicast(nodes, nodeRow.data(tree::NodeUnicastRole).toInt()) : nullptr;
            if (node) {
                const QSet<QString> ids = linking_->linkedMapNodeIds(*node);
                // With two or more linked devices no single one can be named, so both ids stay
                // empty.
                if (ids.size() == 1) mapNodeId = *ids.cbegin();
            }
        }
    }
    setHoverLink(mapNodeId, channelId);
}

// The opposite direction: a map device or channel outlines its rows in the tree. Old outlines go
// first, so a call with two empty ids just clears them.
void ProvPanel::highlightLinkedMeshItem(const QString& mapNodeIdIn, const QString& channelIdIn)
{
    clearHoverHighlights();
    const QString mapNodeId = mapNodeIdIn.trimmed();
    const QString channelId = channelIdIn.trimmed();
    QTreeView* view = ui_ ? ui_->treeViewNodes : nullptr;
    if ((mapNodeId.isEmpty() && channelId.isEmpty()) || !treeModel_ || !host_ || !view || !linking_) return;
    const MeshToMapStore& links = linking_->meshToMap();

    auto openNodeRow = [&](const QModelIndex& nodeRow) {
        if (!isAccordionNodeRow(nodeRow)) return;
        collapseOtherAccordionNodes(nodeRow);
        view->expand(nodeRow);
    };
    // A channel with a row of its own settles the matter and only that row is outlined. Without
    // one, the search goes on by map device.
    if (!channelId.isEmpty()) {
        const QModelIndex row = findElementRow(links.addressForMapId(channelId));
        if (row.isValid()) {
            collapseOtherAccordionNodes(row.parent());
            view->expand(row.parent());
            setHoverHighlight(row, true);
            view->scrollTo(row);
            return;
        }
    }

    // A device can be linked to a whole node through its key or to single elements through their
    // addresses; either is enough to go on.
    const QString nodeKey = links.uuidForMapId(mapNodeId).trimmed();
    const QList<ushort> elements = linking_->addressesLinkedToMapNode(mapNodeId);
    if (nodeKey.isEmpty() && elements.isEmpty()) return;
    const QList<UiNodeDetails> nodes = host_->nodesSnapshot();
    QModelIndex firstNodeRow, firstElementRow;
    for (int r = 0; r < treeModel_->rowCount(); ++r) {
        const QModelIndex nodeRow = treeModel_->index(r, 0);
        const UiNodeDetails* node = tree::findNodeByUnicast(nodes, nodeRow.data(tree::NodeUnicastRole).toInt());
        if (!node) continue;
        // The check for an empty key keeps a node whose own key is empty from matching a device
        // that has no node link.
        const bool nodeMatch = !nodeKey.isEmpty() && nodeKey == tree::meshNodeKey(*node);
        QList<QModelIndex> elementRows, matched;
        for (int c = 0; c < treeModel_->rowCount(nodeRow); ++c) {
            const QModelIndex child = treeModel_->index(c, 0, nodeRow);
            if (child.data(tree::RowKindRole).toInt() != tree::ElementRow) continue;
            elementRows.append(child);
            if (elements.contains(ushort(child.data(tree::ElementAddressRole).toUInt()))) matched.append(child);
        }
        if (!nodeMatch && matched.isEmpty()) continue;
        if (!firstNodeRow.isValid()) firstNodeRow = nodeRow;
        if (!firstElementRow.isValid() && !matched.isEmpty()) firstElementRow = matched.first();
        setHoverHighlight(nodeRow, true);
        // A link to the node outlines all its element rows, a link to elements only those. If only
        // the second of three elements is linked, the node row and that one row light up.
        for (const QModelIndex& row : nodeMatch ? elementRows : matched) setHoverHighlight(row, true);
    }
    if (!firstNodeRow.isValid()) return;
    // Several nodes may be outlined, but only the first is opened, since opening one collapses the
    // others.
    openNodeRow(firstNodeRow);
    view->scrollTo(firstElementRow.isValid() ? firstElementRow : firstNodeRow);
}

// Emits only when the pair differs from the last one sent, so repeated calls with the same ids
// stay silent.
void ProvPanel::setHoverLink(const QString& mapNodeId, const QString& channelId)
{
    if (mapNodeId == hoverMapNodeId_ && channelId == hoverChannelId_) return;
    hoverMapNodeId_ = mapNodeId;
    hoverChannelId_ = channelId;
    emit mapNodeLinkHoverChanged(mapNodeId, channelId);
}

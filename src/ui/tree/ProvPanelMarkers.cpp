// A light that changes state marks its rows for a moment; the row under the
// mouse tells the floor map which map device it is linked to.
#include <QBrush>
#include <QColor>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include "host/MeshHostWrapper.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/MeshNodeKey.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/ProvPanelForm.h"

namespace {

constexpr int kMarkerMs = 1500;
constexpr int kHoverMs = 100;
const QString kOutline = QStringLiteral("#1772E8");

}  // namespace

void ProvPanel::connectMarkers()
{
    markerTimer_->setInterval(kMarkerMs);
    hoverTimer_->setInterval(kHoverMs);
    connect(markerTimer_, &QTimer::timeout, this, &ProvPanel::clearChangeMarkers);
    connect(hoverTimer_, &QTimer::timeout, this, [this] { emitHoverLinkForIndex(pendingHoverIndex_); });
    auto onChange = [this](QHash<ushort, int>& cache) {
        return [this, &cache](ushort element, int value) {
            if (cache.contains(element) && cache.value(element) != value) flashChangedElement(element);
            cache[element] = value;
        };
    };
    connect(this, &ProvPanel::meshElementOnOffStateChanged, this,
            [f = onChange(lastOnOffStates_)](ushort e, bool on) { f(e, on ? 1 : 0); });
    connect(this, &ProvPanel::meshElementLightnessStateChanged, this, onChange(lastLightnessStates_));
    connect(this, &ProvPanel::meshElementTemperatureStateChanged, this,
            [f = onChange(lastTemperatureStates_)](ushort e, int t, int) { f(e, t); });
}

QModelIndex ProvPanel::findElementRow(quint16 element) const
{
    if (!treeModel_ || element == 0) return {};
    return findRowByLinkKey(QStringLiteral("element:%1").arg(element));
}

void ProvPanel::flashChangedElement(quint16 element)
{
    if (!treeModel_ || element == 0) return;
    clearChangeMarkers();
    const QModelIndex row = findElementRow(element);
    if (!row.isValid()) return;
    const QModelIndex nodeRow = row.parent();
    if (isAccordionNodeRow(nodeRow)) {
        collapseOtherAccordionNodes(nodeRow);
        ui_->treeViewNodes->expand(nodeRow);
    }
    setChangeMarker(nodeRow, true);
    setChangeMarker(row, true);
    markerTimer_->start(kMarkerMs);
}

void ProvPanel::setRowOutline(const QModelIndex& index, int role, bool on, QList<QPersistentModelIndex>& list)
{
    if (!treeModel_ || !index.isValid()) return;
    for (int c = 0; c < treeModel_->columnCount(index.parent()); ++c) {
        const QModelIndex cell = index.siblingAtColumn(c);
        treeModel_->setData(cell, on ? QVariant(kOutline) : QVariant(), role);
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

void ProvPanel::refreshRowHighlight(const QModelIndex& cell)
{
    treeModel_->setData(cell, QVariant(), Qt::BackgroundRole);
    const bool any = cell.data(tree::HoverOutlineRole).isValid() || cell.data(tree::MarkerOutlineRole).isValid() ||
                     cell.data(tree::LinkTargetOutlineRole).isValid();
    treeModel_->setData(cell, any ? QVariant(QBrush(QColor(17, 24, 39, 255))) : QVariant(), Qt::ForegroundRole);
}

void ProvPanel::clearHoverHighlights()
{
    const QList<QPersistentModelIndex> rows = std::exchange(hoverHighlightedRows_, {});
    QList<QPersistentModelIndex> ignored;
    for (const QPersistentModelIndex& i : rows)
        if (i.isValid()) setRowOutline(i, tree::HoverOutlineRole, false, ignored);
}

void ProvPanel::clearChangeMarkers()
{
    const QList<QPersistentModelIndex> rows = std::exchange(markedRows_, {});
    QList<QPersistentModelIndex> ignored;
    for (const QPersistentModelIndex& i : rows)
        if (i.isValid()) setRowOutline(i, tree::MarkerOutlineRole, false, ignored);
}

void ProvPanel::onTreeHoverIndex(const QModelIndex& index)
{
    const QModelIndex row = index.siblingAtColumn(0);
    if (!row.isValid()) {
        hoverTimer_->stop();
        pendingHoverIndex_ = QPersistentModelIndex();
        emitHoverLinkForIndex(QModelIndex());
        return;
    }
    if (QPersistentModelIndex(row) == pendingHoverIndex_) return;
    setHoverLink(QString(), QString());
    pendingHoverIndex_ = QPersistentModelIndex(row);
    hoverTimer_->start(kHoverMs);
}

void ProvPanel::emitHoverLinkForIndex(const QModelIndex& index)
{
    // Channel links need the map's channel records (mesh-to-map linking); a
    // node row names its linked map device.
    QString mapNodeId;
    QModelIndex nodeRow = index.siblingAtColumn(0);
    while (nodeRow.isValid() && nodeRow.data(tree::RowKindRole).toInt() != tree::NodeRow) nodeRow = nodeRow.parent();
    if (nodeRow.isValid() && host_) {
        if (!meshToMapLoaded_) meshToMapLoaded_ = meshToMap_.load();
        const int unicast = nodeRow.data(tree::NodeUnicastRole).toInt();
        for (const UiNodeDetails& n : host_->nodesSnapshot())
            if (int(n.unicast) == unicast) mapNodeId = meshToMap_.mapIdForUuid(tree::meshNodeKey(n)).trimmed();
    }
    setHoverLink(mapNodeId, QString());
}

void ProvPanel::setHoverLink(const QString& mapNodeId, const QString& channelId)
{
    if (mapNodeId == hoverMapNodeId_ && channelId == hoverChannelId_) return;
    hoverMapNodeId_ = mapNodeId;
    hoverChannelId_ = channelId;
    emit mapNodeLinkHoverChanged(mapNodeId, channelId);
}

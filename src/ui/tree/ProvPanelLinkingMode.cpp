// Linking mode: the link source chosen in the tree, its highlight, the map
// targets offered for it, and the link made when one of them is clicked.
#include <QStandardItemModel>
#include <QTreeView>

#include "host/MeshHostWrapper.h"
#include "ui/tree/DeviceTreeLabels.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/LinkageConfig.h"
#include "ui/tree/MeshMapLinking.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/ProvPanelForm.h"

using namespace tree;

namespace {
const QString kLinkSourceColour = QStringLiteral("#22C55E");
}

bool ProvPanel::handleLinkingRowActivation(const QModelIndex& index)
{
    if (!linkingMode_) return false;
    const QModelIndex row = index.sibling(index.row(), 0);
    if (!row.isValid()) return false;
    const int kind = row.data(RowKindRole).toInt();
    const int unicast = row.data(NodeUnicastRole).toInt();
    const ushort element = ushort(row.data(ElementAddressRole).toUInt());
    if (kind == ElementRow) return element != 0 && selectLinkingElement(unicast, element);
    if (kind != NodeRow || unicast < 1 || !linking_) return false;
    const QList<UiNodeDetails> nodes = linking_->snapshot();
    const UiNodeDetails* node = findNodeByUnicast(nodes, unicast);
    if (!node || !isSensorOnlyNode(*node)) return false;
    linkSelectedNode_ = unicast;
    linkSelectedElement_ = 0;
    clearLinkTargetHighlights();
    const QModelIndex nodeRow = findLinkNodeRow(unicast);
    if (nodeRow.isValid()) setLinkTargetHighlight(nodeRow, true);
    updateLinkageMapTargets();
    return true;
}

bool ProvPanel::selectLinkingElement(int unicast, ushort element)
{
    if (!linkingMode_ || unicast <= 0 || element == 0 || !linking_) return false;
    const QList<UiNodeDetails> nodes = linking_->snapshot();
    const UiNodeDetails* node = findNodeByUnicast(nodes, unicast);
    if (!node || elementDeviceKind(*node, element) == QLatin1String("Sensor")) return false;
    linkSelectedNode_ = unicast;
    linkSelectedElement_ = element;
    clearLinkTargetHighlights();
    const QModelIndex nodeRow = findLinkNodeRow(unicast);
    for (int r = 0; nodeRow.isValid() && r < treeModel_->rowCount(nodeRow); ++r) {
        const QModelIndex child = treeModel_->index(r, 0, nodeRow);
        if (ushort(child.data(ElementAddressRole).toUInt()) == element) {
            setLinkTargetHighlight(child, true);
            break;
        }
    }
    updateLinkageMapTargets();
    return true;
}

QModelIndex ProvPanel::findLinkNodeRow(int unicast) const
{
    for (int r = 0; treeModel_ && r < treeModel_->rowCount(); ++r) {
        const QModelIndex row = treeModel_->index(r, 0);
        if (row.data(NodeUnicastRole).toInt() == unicast) return row;
    }
    return {};
}

void ProvPanel::setLinkTargetHighlight(const QModelIndex& index, bool on)
{
    if (!treeModel_ || !index.isValid()) return;
    for (int c = 0; c < treeModel_->columnCount(index.parent()); ++c) {
        treeModel_->setData(index.sibling(index.row(), c), on ? QVariant(kLinkSourceColour) : QVariant(),
                            LinkTargetOutlineRole);
    }
    if (on) linkTargetHighlightedRows_.append(QPersistentModelIndex(index));
}

void ProvPanel::clearLinkTargetHighlights()
{
    if (treeModel_) {
        const QList<QPersistentModelIndex> rows = linkTargetHighlightedRows_;
        for (const QPersistentModelIndex& row : rows) {
            if (row.isValid()) setLinkTargetHighlight(row, false);
        }
    }
    linkTargetHighlightedRows_.clear();
}

void ProvPanel::updateLinkageMapTargets()
{
    QStringList mapNodeIds, channelIds;
    if (linkingMode_ && linkSelectedNode_ > 0 && linking_)
        linking_->linkTargets(linkSelectedNode_, linkSelectedElement_, &mapNodeIds, &channelIds);
    emit linkageMapTargetsChanged(mapNodeIds, channelIds);
}

void ProvPanel::startLinkageConfigureForSelection(const QString& mapNodeId, const QString& channelId)
{
    if (!linkingMode_ || linkSelectedNode_ <= 0 || !linking_ || !linkage_) return;
    const int unicast = linkSelectedNode_;
    ConfigInputTable cfg;
    QString error;
    if (linkSelectedElement_ != 0) {
        const ushort element = linkSelectedElement_;
        ConfigInputEntry entry;
        if (!linking_->validateElementLink(unicast, element, mapNodeId, channelId, &cfg, &entry, &error)) {
            if (!error.isEmpty()) linking_->showLinkFailure(error);
            return;
        }
        linkage_->commitLinkChange(elementLinkKey(element), cfg,
                                   linking_->elementLinkSaveStep(unicast, element, channelId, entry, false));
        return;
    }
    QList<ushort> addresses;
    QStringList channelIds;
    if (!linking_->validateNodeLink(unicast, mapNodeId, &cfg, &addresses, &channelIds, &error)) {
        if (!error.isEmpty()) linking_->showLinkFailure(error);
        return;
    }
    linkage_->commitLinkChange(nodeLinkKey(unicast), cfg,
                               linking_->nodeLinkSaveStep(unicast, mapNodeId, addresses, channelIds, cfg, false));
}

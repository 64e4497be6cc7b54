#include "ui/tree/MapLinkEntryPoints.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include "ui/common/Dialogs.h"
#include "ui/tree/ControlTargets.h"
#include "ui/tree/DeviceTreeLabels.h"
#include "ui/tree/KindTexts.h"
#include "ui/tree/MeshMapLinking.h"

namespace {

const QString kNoMatch = QStringLiteral("No matching mesh devices");

QString macOrUnknown(const QString& mac)
{
    return mac.isEmpty() ? QStringLiteral("(unknown)") : mac;
}

QString sixDigitHex(int unicast)
{
    return QStringLiteral("0x%1").arg(unicast, 6, 16, QLatin1Char('0'));
}

}  // namespace

MapLinkEntryPoints::MapLinkEntryPoints(Hooks hooks, MeshMapLinking* linking, QWidget* panel, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), linking_(linking), panel_(panel)
{
}

std::optional<UiNodeDetails> MapLinkEntryPoints::nodeHoldingMapNode(const QString& mapNodeId) const
{
    const QString key = linking_->meshToMap().uuidForMapId(mapNodeId.trimmed());
    if (key.isEmpty()) return std::nullopt;
    for (const UiNodeDetails& n : linking_->snapshot())
        if (tree::meshNodeKey(n) == key) return n;
    return std::nullopt;
}

void MapLinkEntryPoints::activateMapNode(const QString& mapNodeId, const QString& channelId)
{
    if (!linking_) return;
    if (flag(hooks_.linkingMode)) {
        if (hooks_.startLinkageConfigureForSelection) hooks_.startLinkageConfigureForSelection(mapNodeId, channelId);
        return;
    }
    const MeshToMapStore& store = linking_->meshToMap();
    const quint16 address = store.addressForMapId(channelId);
    const bool linked = address != 0 || !store.uuidForMapId(mapNodeId).trimmed().isEmpty();
    if (!linked) {
        QMenu menu(panel_ ? panel_->window() : nullptr);
        menu.setProperty("dialogTheme", true);
        menu.setMinimumWidth(180);
        populateMapMeshLinkMenu(mapNodeId, channelId, menu.addMenu(QStringLiteral("Link to mesh")));
        if (hooks_.runMenu) hooks_.runMenu(menu);
        else menu.exec(QCursor::pos());
        return;
    }
    auto openSensorWindow = [&] {
        if (hooks_.openSensorWindowForMapNode) hooks_.openSensorWindowForMapNode(mapNodeId);
    };
    const std::optional<UiNodeDetails> node = tree::findNodeByElementAddress(linking_->snapshot(), address);
    if (!node) {
        openSensorWindow();
        return;
    }
    int index = -1;
    for (qsizetype i = 0; i < node->elements.size() && index < 0; ++i)
        if (node->elements[i].unicast == address) index = int(i);
    if (index < 0 || !hooks_.controlTarget) return;
    const UICommandTarget target = hooks_.controlTarget(*node, index);
    if (target.isSensorTarget()) {
        openSensorWindow();
        return;
    }
    const bool keyed = target.onOffAppKeyIndex >= 0 || target.ctlAppKeyIndex >= 0 || target.lightnessAppKeyIndex >= 0;
    if (target.elementAddress == 0 || !keyed) return;
    if (flag(hooks_.ensureConnected) && hooks_.openControlDialog) hooks_.openControlDialog(target);
}

void MapLinkEntryPoints::populateMapMeshLinkMenu(const QString& mapNodeId, const QString& channelId, QMenu* menu)
{
    if (!menu || !linking_) return;
    connect(menu, &QMenu::hovered, this, [this](QAction* action) {
        if (hooks_.clearHoverHighlights) hooks_.clearHoverHighlights();
        const QString key = action->data().toString();
        if (!key.isEmpty() && hooks_.highlightRow) hooks_.highlightRow(key);
    });
    connect(menu, &QMenu::aboutToHide, this, [this] {
        if (hooks_.clearHoverHighlights) hooks_.clearHoverHighlights();
    });

    const quint16 address = linking_->meshToMap().addressForMapId(channelId.trimmed());
    std::optional<UiNodeDetails> node = tree::findNodeByElementAddress(linking_->snapshot(), address);
    if (!node) {
        if (linking_->hasHost()) node = nodeHoldingMapNode(mapNodeId);
        if (!node) {
            addLinkCandidateActions(mapNodeId, channelId, menu);
            return;
        }
    }
    QAction* current = menu->addAction(meshDeviceMenuLabel(*node, address) + QStringLiteral(" (Current)"));
    current->setData(address != 0 ? tree::elementLinkKey(address) : tree::nodeLinkKey(node->unicast));
    connect(current, &QAction::triggered, this, [this, mapNodeId, channelId] {
        QTimer::singleShot(0, this, [this, mapNodeId, channelId] {
            if (hooks_.highlightLinkedMeshItem) hooks_.highlightLinkedMeshItem(mapNodeId, channelId);
        });
    });
}

void MapLinkEntryPoints::addLinkCandidateActions(const QString& mapNodeId, const QString& channelId, QMenu* menu)
{
    if (!menu || !linking_) return;
    const MapNodeInfo* device = nullptr;
    for (const MapNodeInfo& m : linking_->mapNodes())
        if (!device && m.mapNodeId == mapNodeId) device = &m;
    if (!linking_->hasHost() || mapNodeId.trimmed().isEmpty() || !device) {
        menu->addAction(kNoMatch)->setEnabled(false);
        return;
    }
    const QString deviceId = device->mapNodeId;
    auto offersDevice = [&](const QList<MapNodeInfo>& candidates) {
        for (const MapNodeInfo& c : candidates)
            if (c.mapNodeId == deviceId) return true;
        return false;
    };
    bool channelOnDevice = false;
    for (const MapChannelInfo& c : device->channels)
        if (c.resolved && c.channelId == channelId) channelOnDevice = true;

    const MeshToMapStore& store = linking_->meshToMap();
    const bool sensorDevice = tree::normalizedKindText(device->type) == tree::normalizedKindText(QStringLiteral("Sensor"));
    const int before = int(menu->actions().size());
    for (const UiNodeDetails& node : linking_->snapshot()) {
        const int unicast = node.unicast;
        const QList<ushort> elems = linking_->channelElementAddresses(node);
        if (sensorDevice) {
            bool linked = !store.mapIdForUuid(tree::meshNodeKey(node)).trimmed().isEmpty();
            for (ushort e : elems) linked = linked || !store.mapIdForAddress(e).trimmed().isEmpty();
            if (linked || !offersDevice(linking_->mapNodeCandidatesForNode(node))) continue;
            QAction* action = menu->addAction(meshDeviceMenuLabel(node, 0));
            action->setData(tree::nodeLinkKey(unicast));
            connect(action, &QAction::triggered, this,
                    [this, unicast, deviceId] { linking_->linkMeshNodeToMapNode(unicast, deviceId); });
            continue;
        }
        for (ushort e : elems) {
            if (!store.mapIdForAddress(e).trimmed().isEmpty()) continue;
            if (!channelOnDevice || !offersDevice(linking_->mapNodeCandidatesForElement(node, e))) continue;
            QAction* action = menu->addAction(meshDeviceMenuLabel(node, e));
            action->setData(tree::elementLinkKey(e));
            connect(action, &QAction::triggered, this, [this, unicast, e, deviceId, channelId] {
                linking_->linkMeshElementToMapChannel(unicast, e, deviceId, channelId);
            });
        }
    }
    if (menu->actions().size() == before) menu->addAction(kNoMatch)->setEnabled(false);
}

QString MapLinkEntryPoints::meshDeviceMenuLabel(const UiNodeDetails& node, ushort element) const
{
    QString text = QStringLiteral("%1, %2").arg(sixDigitHex(node.unicast), macOrUnknown(node.mac.toUpper()));
    if (element == 0 || !linking_) return text;
    const int k = int(linking_->channelElementAddresses(node).indexOf(element));
    if (k >= 0) text += QStringLiteral(", Channel %1").arg(k + 1);
    return text;
}

void MapLinkEntryPoints::unlinkMapNode(const QString& mapNodeId, const QString& channelId)
{
    if (!linking_ || (mapNodeId.trimmed().isEmpty() && channelId.trimmed().isEmpty())) return;
    auto labelOf = [](const UiNodeDetails& n) {
        return QStringLiteral("mesh %1 %2").arg(sixDigitHex(n.unicast).toUpper(), macOrUnknown(n.mac));
    };
    QString label;
    if (!channelId.trimmed().isEmpty()) {
        const quint16 address = linking_->meshToMap().addressForMapId(channelId.trimmed());
        if (const auto node = tree::findNodeByElementAddress(linking_->snapshot(), address)) label = labelOf(*node);
    }
    if (label.isEmpty()) {
        if (const auto node = nodeHoldingMapNode(mapNodeId)) label = labelOf(*node);
    }
    if (label.isEmpty()) label = QStringLiteral("mesh device");
    const auto answer = ui::question(panel_ ? panel_->window() : nullptr, QStringLiteral("Unlink"),
                                     QStringLiteral("Please confirm to unlink with %1.").arg(label),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    unlinkMapDevice(mapNodeId, channelId);
    if (hooks_.afterUnlink) hooks_.afterUnlink();
}

void MapLinkEntryPoints::unlinkMapDevice(const QString& mapNodeId, const QString& channelId)
{
    if (!linking_) return;
    const QString channel = channelId.trimmed();
    if (channel.isEmpty()) {
        if (const auto node = nodeHoldingMapNode(mapNodeId)) {
            linking_->unlinkMeshNode(node->unicast);
            return;
        }
        for (ushort address : linking_->addressesLinkedToMapNode(mapNodeId.trimmed()))
            linking_->unlinkMeshElement(address);
        return;
    }
    if (const quint16 address = linking_->meshToMap().addressForMapId(channel)) linking_->unlinkMeshElement(address);
}

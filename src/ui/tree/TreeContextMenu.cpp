/*
 * Turns a tree row into either a QMenu or a ConfigMenuTarget: buildMenu serves node and element
 * rows, configMenuTarget the key, composition, model, subscription and publication rows. Both move
 * to column 0 first, then resolve the node's unicast address through the row's ancestors and look
 * the node up in a snapshot taken for that call. Pointers into that snapshot die with the call, so
 * the menu actions capture plain values and reach the linking object, the controller or a hook
 * only when triggered. A hook may be unset and is tested before it is called.
 */
#include "ui/tree/TreeContextMenu.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>

#include "storage/AreaApplicationKeys.h"
#include "ui/commissioning/UIConfigController.h"
#include "ui/common/Dialogs.h"
#include "ui/tree/ControlTargets.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/KindTexts.h"
#include "ui/tree/MeshMapLinking.h"
#include "ui/tree/NodeClassification.h"

namespace {

// The disabled rule keeps greyed entries, such as the "No matching map channels" placeholder,
// apart from those that can be chosen.
const QString kMenuStyle = QStringLiteral(
    "QMenu { background: #FFFFFF; color: #000000; border: 1px solid #DADADA; }"
    "QMenu::item { padding: 6px 10px; }"
    "QMenu::item:selected { background: #E6E6E6; }"
    "QMenu::item:disabled { color: #999999; }");

// The result points into the node's own lists, so it lives only as long as the snapshot behind
// `node`. A null node, an unknown element or an unknown model id gives null.
const UiModelDetails* findModel(const UiNodeDetails* node, int element, quint32 modelId)
{
    if (!node) return nullptr;
    for (const UiElementDetails& e : node->elements) {
        if (e.unicast != element) continue;
        for (const UiModelDetails& m : e.models)
            if (m.modelId == modelId) return &m;
    }
    return nullptr;
}

// Maps a row kind to its configuration-menu kind. -1 means no such menu; it also covers node and
// element rows, which buildMenu serves, and the -1 that configMenuTarget passes for a row without
// a kind.
int configMenuKindOf(int rowKind)
{
    using namespace tree;
    switch (rowKind) {
    case ModelRow: return ConfigMenuKind::ModelRow;
    case AppKeysFolderRow: return ConfigMenuKind::AppKeysFolder;
    case NodeAppKeyRow: return ConfigMenuKind::AppKeyRow;
    case CompositionNotReadRow: return ConfigMenuKind::CompositionRow;
    case SubscriptionsFolderRow: return ConfigMenuKind::SubscriptionsFolder;
    case SubscriptionRow: return ConfigMenuKind::SubscriptionRow;
    case PublicationFolderRow: return ConfigMenuKind::PublicationFolder;
    case PublicationAddressRow: return ConfigMenuKind::PublicationRow;
    default: return -1;
    }
}

// (NetKey, AppKey) pairs the node could still add: keys of a NetKey it has
// and that it does not hold yet, by AppKey then NetKey.
QList<QPair<int, int>> compatibleAppKeys(const UiNodeDetails& node, QHash<int, int> appKeyNetKeys)
{
    const CurrentAreaAppKeys area = currentAreaAppKeysSnapshot();
    // The hash is a by-value copy, so this does not touch the caller's. insert replaces an entry
    // under the same AppKey index, so the current area wins: {5: 0} with area key 5 on NetKey 2
    // becomes {5: 2}.
    if (area.ready) appKeyNetKeys.insert(int(area.lightingAppKeyIndex), int(area.netKeyIndex));
    QList<QPair<int, int>> out;
    for (auto it = appKeyNetKeys.cbegin(); it != appKeyNetKeys.cend(); ++it) {
        const int appKey = it.key();
        const int netKey = it.value();
        // With NetKeys {0} on the node and known keys {1: 0, 2: 3}, AppKey 2 is dropped here
        // because the node lacks NetKey 3.
        if (!node.netKeyIndexes.contains(quint16(netKey))) continue;
        const bool held = std::any_of(node.appKeyIndexes.cbegin(), node.appKeyIndexes.cend(),
                                      [&](const UiNodeAppKey& k) { return int(k.appKeyIndex) == appKey; });
        if (!held) out.append({netKey, appKey});
    }
    // QHash iterates in no fixed order, so without the sort the list could change order between
    // two openings. `second` is the AppKey: (0,7), (1,2) becomes (1,2), (0,7).
    std::sort(out.begin(), out.end(), [](const QPair<int, int>& a, const QPair<int, int>& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    return out;
}

}  // namespace

namespace tree {

int rowNodeUnicast(const QModelIndex& index)
{
    // 0 is the mesh's unassigned address and so can stand for "no node"; the menu builders reject
    // anything not above it.
    const QVariant v = rowDataInherited(index, NodeUnicastRole);
    return v.isValid() ? v.toInt() : 0;
}

QVariant rowDataInherited(const QModelIndex& index, int role)
{
    // The walk begins at the row itself and reads column 0 at each level, whichever column was
    // clicked. Only an invalid variant passes the question on to the parent: a stored 0 is a valid
    // answer and ends the walk.
    for (QModelIndex i = index; i.isValid(); i = i.parent()) {
        const QVariant v = i.siblingAtColumn(0).data(role);
        if (v.isValid()) return v;
    }
    return {};
}

}  // namespace tree

// The controller and the panel are held through QPointer and turn null when destroyed. The linking
// object is held by plain pointer, so it must outlive this object.
TreeContextMenu::TreeContextMenu(Hooks hooks, MeshMapLinking* linking, UIConfigController* config, QWidget* panel,
                                 QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), linking_(linking), config_(config), panel_(panel)
{
}

QList<UiNodeDetails> TreeContextMenu::snapshot() const
{
    // The list comes back by value. Callers keep it in a named local for as long as they use node
    // pointers found in it.
    return linking_ ? linking_->snapshot() : QList<UiNodeDetails>{};
}

std::unique_ptr<QMenu> TreeContextMenu::newMenu() const
{
    // The panel is the menu's QObject parent while the unique_ptr owns it, so the menu has to be
    // destroyed before the panel is; its destructor then detaches it from the parent.
    auto menu = std::make_unique<QMenu>(panel_.data());
    menu->setCursor(Qt::PointingHandCursor);
    menu->setStyleSheet(kMenuStyle);
    return menu;
}

std::unique_ptr<QMenu> TreeContextMenu::buildMenu(const QModelIndex& indexIn, bool rowSelected)
{
    const QModelIndex index = indexIn.siblingAtColumn(0);
    // The builders called below use linking_ without testing it again, so this check has to come
    // first.
    if (!index.isValid() || !linking_ || !linking_->hasHost()) return nullptr;
    const QVariant kind = index.data(tree::RowKindRole);
    const int unicast = tree::rowNodeUnicast(index);
    if (!kind.isValid() || unicast <= 0) return nullptr;
    if (kind.toInt() == tree::NodeRow) return buildNodeMenu(unicast, rowSelected);
    // A row without an element address yields 0 here, which buildElementMenu turns into no menu.
    if (kind.toInt() == tree::ElementRow)
        return buildElementMenu(unicast, ushort(index.data(tree::ElementAddressRole).toUInt()));
    return nullptr;
}

// Highlights on the map whatever entry of `sub` is under the mouse. It relies on each linkable
// action carrying {map node id, channel id} as its data.
void TreeContextMenu::followHover(QMenu& menu, QMenu& sub)
{
    auto setHover = [this](const QString& mapNodeId, const QString& channelId) {
        if (hooks_.setHoverLink) hooks_.setHoverLink(mapNodeId, channelId);
    };
    connect(&sub, &QMenu::hovered, this, [setHover](QAction* action) {
        // value() gives an empty string past the end of the list, so an entry without data, such
        // as the placeholder, clears the highlight instead of leaving the last one.
        const QStringList ids = action->data().toStringList();
        setHover(ids.value(0), ids.value(1));
    });
    // Both menus are watched: the submenu can close alone when the mouse moves back to the parent,
    // and the highlight must not stay behind in either case.
    for (QMenu* m : {&sub, &menu}) connect(m, &QMenu::aboutToHide, this, [setHover] { setHover({}, {}); });
}

std::unique_ptr<QMenu> TreeContextMenu::buildElementMenu(int unicast, ushort element)
{
    const QList<UiNodeDetails> nodes = snapshot();
    const UiNodeDetails* node = tree::findNodeByUnicast(nodes, unicast);
    if (!node || element == 0) return nullptr;
    auto menu = newMenu();
    // Sensor elements get no link submenu here; a sensor-only node is linked as a whole from its
    // node menu. An existing link can still be removed below.
    if (tree::elementDeviceKind(*node, element) != QLatin1String("Sensor")) addElementLinkMenu(*menu, *node, element);

    // An id of nothing but spaces counts as not linked. The separator is added only after an
    // earlier entry, so the menu never starts with one.
    if (!linking_->meshToMap().mapIdForAddress(element).trimmed().isEmpty()) {
        if (!menu->actions().isEmpty()) menu->addSeparator();
        // `node` points into the local snapshot, which is gone by the time the action fires, so
        // the name is copied.
        const QString name = node->name;
        connect(menu->addAction(QStringLiteral("Unlink")), &QAction::triggered, this,
                [this, unicast, name, element] { confirmUnlinkElement(unicast, name, element); });
    }
    if (flag(hooks_.advancedMode)) {
        if (!menu->actions().isEmpty()) menu->addSeparator();
        connect(menu->addAction(QStringLiteral("RSSI from dongle")), &QAction::triggered, this, [this, element] {
            if (hooks_.showRssiDialog) hooks_.showRssiDialog(element);
        });
    }
    // A sensor element without a link, outside advanced mode, ends up here with no entries; null
    // tells the caller to open nothing.
    if (menu->actions().isEmpty()) return nullptr;
    return menu;
}

void TreeContextMenu::addElementLinkMenu(QMenu& menu, const UiNodeDetails& node, ushort element)
{
    QMenu* sub = menu.addMenu(QStringLiteral("Link to map"));
    sub->setEnabled(!flag(hooks_.linkingMode));
    const MeshToMapStore& store = linking_->meshToMap();
    const QString current = store.mapIdForAddress(element).trimmed();
    const int unicast = node.unicast;
    for (const MapNodeInfo& device : linking_->mapNodeCandidatesForElement(node, element)) {
        const QString label = tree::mapDeviceRoleLabel(device);
        for (qsizetype i = 0; i < device.channels.size(); ++i) {
            // Channels are numbered by their place in the device's list, before any are skipped:
            // if the first of two is unavailable, the other still reads "Channel 2".
            const MapChannelInfo& channel = device.channels[i];
            const QString id = channel.channelId.trimmed();
            if (!channel.resolved || id.isEmpty()) continue;
            // A channel belongs to one element at a time, so those held by another are left out.
            // For element 0x0005, a channel held by 0x0007 is skipped, while one held by 0x0005
            // stays and is marked "(Current)".
            const quint16 holder = store.addressForMapId(id);
            if (holder != 0 && holder != element) continue;
            QString text = device.channels.size() < 2
                               ? QStringLiteral("id-%1, %2").arg(device.mapNodeId, label)
                               : QStringLiteral("id-%1, Channel %2, %3").arg(device.mapNodeId).arg(i + 1).arg(label);
            if (id == current) text += QStringLiteral(" (Current)");
            QAction* action = sub->addAction(text);
            const QString deviceId = device.mapNodeId;
            const QString channelId = channel.channelId;
            action->setData(QStringList{deviceId, channelId});
            connect(action, &QAction::triggered, this, [this, unicast, element, deviceId, channelId] {
                linking_->linkMeshElementToMapChannel(unicast, element, deviceId, channelId);
            });
        }
    }
    // Keeps the submenu from opening empty; the disabled entry explains why there is nothing to
    // choose.
    if (sub->actions().isEmpty()) sub->addAction(QStringLiteral("No matching map channels"))->setEnabled(false);
    followHover(menu, *sub);
}

void TreeContextMenu::addNodeLinkMenu(QMenu& menu, const UiNodeDetails& node)
{
    QMenu* sub = menu.addMenu(QStringLiteral("Link to map"));
    sub->setEnabled(!flag(hooks_.linkingMode));
    const int unicast = node.unicast;
    for (const MapNodeInfo& device : linking_->mapNodeCandidatesForNode(node)) {
        const QString label = QStringList{tree::mapDeviceRoleLabel(device),
                                          QStringLiteral("%1 Ch").arg(device.numberOfChannels)}
                                  .join(QStringLiteral(", "));
        QAction* action = sub->addAction(QStringLiteral("id-%1, %2").arg(device.mapNodeId, label));
        const QString deviceId = device.mapNodeId;
        // The empty channel id makes hovering name the device as a whole, not one of its channels.
        action->setData(QStringList{deviceId, QString()});
        connect(action, &QAction::triggered, this,
                [this, unicast, deviceId] { linking_->linkMeshNodeToMapNode(unicast, deviceId); });
    }
    if (sub->actions().isEmpty()) sub->addAction(QStringLiteral("No matching map nodes"))->setEnabled(false);
    followHover(menu, *sub);
    // This separator is never the last item, because buildNodeMenu ends with "Delete device".
    menu.addSeparator();
}

std::unique_ptr<QMenu> TreeContextMenu::buildNodeMenu(int unicast, bool rowSelected)
{
    const QList<UiNodeDetails> nodes = snapshot();
    // `node` may be null when the snapshot has no such unicast. The menu is built all the same,
    // with only "Delete device" in it.
    const UiNodeDetails* node = tree::findNodeByUnicast(nodes, unicast);
    auto menu = newMenu();
    if (node && tree::isSensorOnlyNode(*node) && !node->elements.isEmpty()) addNodeLinkMenu(*menu, *node);

    const QString name = node ? node->name : QString();
    if (node && !linking_->linkedMapNodeIds(*node).isEmpty()) {
        connect(menu->addAction(QStringLiteral("Unlink")), &QAction::triggered, this,
                [this, unicast, name] { confirmUnlinkNode(unicast, name); });
        menu->addSeparator();
    }
    ConfigMenuTarget vendor;
    // The hook both decides and fills `vendor`, so it is called last, once the node and advanced
    // mode are known to be there.
    if (node && flag(hooks_.advancedMode) && hooks_.vendorModelTarget && hooks_.vendorModelTarget(*node, vendor)) {
        QAction* bootloader = menu->addAction(QStringLiteral("Set to Bootloader Mode"));
        // A negative index means no AppKey was found; the entry stays visible but disabled, with
        // the reason as its tooltip.
        bootloader->setEnabled(config_ && vendor.nodeAppKeyIndex >= 0);
        if (!bootloader->isEnabled())
            bootloader->setToolTip(QStringLiteral("No AppKey is available for this vendor model."));
        connect(bootloader, &QAction::triggered, this, [this, vendor] {
            // Tested again because the controller may have been destroyed while the menu was open.
            if (config_)
                config_->requestBootloaderMode(vendor, panel_, [this] { return flag(hooks_.ensureConnected); }, true);
        });
        menu->addSeparator();
    }
    // The selection is read while the menu is built, so a later change cannot alter what is
    // deleted. Clicking a selected row with {0x10, 0x20} selected deletes both; an unselected row,
    // or fewer than two selected, deletes just the clicked node.
    const QList<int> selected = rowSelected && hooks_.selectedNodeUnicasts ? hooks_.selectedNodeUnicasts() : QList<int>{};
    connect(menu->addAction(QStringLiteral("Delete device")), &QAction::triggered, this, [this, unicast, selected] {
        if (hooks_.requestNodeDeletion) hooks_.requestNodeDeletion(selected.size() < 2 ? QList<int>{unicast} : selected);
    });
    return menu;
}

std::optional<ConfigMenuTarget> TreeContextMenu::configMenuTarget(const QModelIndex& indexIn) const
{
    const QModelIndex index = indexIn.siblingAtColumn(0);
    if (!index.isValid() || !flag(hooks_.advancedMode)) return std::nullopt;
    const int rowKind = index.data(tree::RowKindRole).isValid() ? index.data(tree::RowKindRole).toInt() : -1;
    const int kind = configMenuKindOf(rowKind);
    const int unicast = tree::rowNodeUnicast(index);
    if (kind < 0 || unicast <= 0) return std::nullopt;
    const QList<UiNodeDetails> nodes = snapshot();
    const UiNodeDetails* node = tree::findNodeByUnicast(nodes, unicast);

    ConfigMenuTarget t;
    t.kind = kind;
    t.nodeUnicast = unicast;
    // Key rows need the node record: for its name, and for the folder also to work out which keys
    // it could still add.
    if (rowKind == tree::AppKeysFolderRow || rowKind == tree::NodeAppKeyRow) {
        if (!node) return std::nullopt;
        t.nodeName = node->name;
        if (rowKind == tree::NodeAppKeyRow) {
            t.netKeyIndex = index.data(tree::NetKeyIndexRole).toInt();
            t.appKeyIndex = index.data(tree::AppKeyIndexRole).toInt();
        } else {
            t.compatibleAppKeys =
                compatibleAppKeys(*node, hooks_.appKeyNetKeys ? hooks_.appKeyNetKeys() : QHash<int, int>{});
        }
        return t;
    }
    // The composition row needs only its kind and unicast address, so it works even for a node the
    // snapshot does not hold.
    if (rowKind == tree::CompositionNotReadRow) return t;

    const int element = index.data(tree::ElementAddressRole).toInt();
    const quint32 modelId = index.data(tree::ModelIdRole).toUInt();
    // Model, subscription and publication rows must carry both values themselves; a missing role
    // reads as 0. Model id 0 is also the Configuration Server's, which therefore gets no menu.
    if (element == 0 || modelId == 0) return std::nullopt;
    const UiModelDetails* model = findModel(node, element, modelId);
    t.nodeMacText = node ? node->mac : QString();
    t.elementAddress = element;
    t.modelId = modelId;
    t.rowAddress = index.data(tree::RowAddressRole).toInt();
    t.netKeyIndex = -1;
    t.appKeyIndex = tree::appKeyIndexForModel(model);
    t.nodeAppKeyIndex = tree::appKeyIndexForNode(node);
    t.nodeAppKeyBound = model && model->boundAppKeys.contains(t.nodeAppKeyIndex);

    // Takes the nearest row address above 0, then the model's stored publication address, then
    // 0xC000, the first group address. A row holding 0 over a model publishing to 0xC005 gives
    // 0xC005.
    const QVariant address = tree::rowDataInherited(index, tree::RowAddressRole);
    if (address.isValid() && address.toInt() > 0) t.publishAddress = quint16(address.toInt());
    else t.publishAddress = model && model->publicationAddr != 0 ? quint16(model->publicationAddr) : 0xC000;
    // Takes the row's or an ancestor's value, then the model's, then the fallback. Unlike the
    // address, a 0 from a row is kept: TTL 0 stays 0, and 3 is used only when neither a row nor
    // the model supplies one.
    auto inherited = [&](int role, quint8 fromModel, quint8 fallback) {
        const QVariant v = tree::rowDataInherited(index, role);
        if (v.isValid()) return quint8(v.toUInt());
        return model ? fromModel : fallback;
    };
    // The arguments are evaluated before the lambda can test `model`, hence the null check in each
    // call.
    t.publishTtl = inherited(tree::PublishTtlRole, model ? model->publicationTtl : 0, 3);
    t.publishPeriod = inherited(tree::PublishPeriodRole, model ? model->publicationPeriod : 0, 0);
    t.publishRetransmit = inherited(tree::PublishRetransmitRole, model ? model->publicationRetransmit : 0, 0);
    return t;
}

bool TreeContextMenu::confirmUnlink(int unicast, const QString& name)
{
    const QString address = QStringLiteral("0x%1").arg(unicast, 6, 16, QLatin1Char('0')).toUpper();
    const QString text = QStringLiteral("Please confirm to unlink with mesh %1 %2.")
                             .arg(name.isEmpty() ? QStringLiteral("(unknown)") : name, address);
    // No is the default button, so pressing Enter by reflex does not unlink; any answer but Yes
    // counts as a refusal.
    return ui::question(panel_ ? panel_->window() : nullptr, QStringLiteral("Unlink"), text,
                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void TreeContextMenu::confirmUnlinkNode(int unicast, const QString& name)
{
    if (!confirmUnlink(unicast, name)) return;
    // The link has to be gone before the hook runs, because the hook rebuilds the tree from what
    // is linked.
    linking_->unlinkMeshNode(unicast);
    if (hooks_.afterUnlink) hooks_.afterUnlink();
}

// The prompt names the node by its unicast address and name, while only the one element is
// unlinked.
void TreeContextMenu::confirmUnlinkElement(int unicast, const QString& name, ushort element)
{
    if (!confirmUnlink(unicast, name)) return;
    linking_->unlinkMeshElement(element);
    if (hooks_.afterUnlink) hooks_.afterUnlink();
}

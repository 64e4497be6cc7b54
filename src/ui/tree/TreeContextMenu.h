#pragma once
// The device tree's pop-up menu: link, unlink, bootloader and delete for node
// rows; link, unlink and the dongle's RSSI samples for element or channel
// rows; and the configuration-menu target of key, composition, model,
// subscription and publication rows. It builds the menus; the panel opens
// them. Every action holds copies of what it needs, never references into the
// node snapshot. GUI thread only.
#include <QHash>
#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "host/UiRecords.h"
#include "ui/commissioning/ConfigMenuTarget.h"

class MeshMapLinking;
class QMenu;
class UIConfigController;

namespace tree {

// NodeUnicastRole of the row or of its nearest ancestor holding it; 0 when none does.
int rowNodeUnicast(const QModelIndex& index);
// The role's value at the row or at its nearest ancestor holding a valid one.
QVariant rowDataInherited(const QModelIndex& index, int role);

}  // namespace tree

class TreeContextMenu : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<bool()> advancedMode;
        std::function<bool()> linkingMode;
        std::function<bool()> ensureConnected;
        std::function<QHash<int, int>()> appKeyNetKeys;  // AppKey index to NetKey index
        std::function<QList<int>()> selectedNodeUnicasts;
        std::function<void(const QList<int>&)> requestNodeDeletion;
        std::function<void(const QString& mapNodeId, const QString& channelId)> setHoverLink;
        std::function<void(ushort element)> showRssiDialog;
        // Tree rebuild and link targets after an unlink.
        std::function<void()> afterUnlink;
        // Null: no vendor bootloader entry.
        std::function<bool(const UiNodeDetails&, ConfigMenuTarget&)> vendorModelTarget;
    };

    TreeContextMenu(Hooks hooks, MeshMapLinking* linking, UIConfigController* config, QWidget* panel,
                    QObject* parent = nullptr);

    // The menu of a node row (kind 0) or element/channel row (kind 1); null
    // when the row gets none. `rowSelected`: the clicked row is selected.
    std::unique_ptr<QMenu> buildMenu(const QModelIndex& index, bool rowSelected);
    // The configuration-menu target of the other rows (element view only);
    // none when the row gets no menu.
    std::optional<ConfigMenuTarget> configMenuTarget(const QModelIndex& index) const;

    void confirmUnlinkNode(int unicast, const QString& name);
    void confirmUnlinkElement(int unicast, const QString& name, ushort element);

private:
    std::unique_ptr<QMenu> newMenu() const;
    std::unique_ptr<QMenu> buildNodeMenu(int unicast, bool rowSelected);
    std::unique_ptr<QMenu> buildElementMenu(int unicast, ushort element);
    void addElementLinkMenu(QMenu& menu, const UiNodeDetails& node, ushort element);
    void addNodeLinkMenu(QMenu& menu, const UiNodeDetails& node);
    void followHover(QMenu& menu, QMenu& sub);
    bool confirmUnlink(int unicast, const QString& name);
    QList<UiNodeDetails> snapshot() const;
    bool flag(const std::function<bool()>& f) const { return f && f(); }

    Hooks hooks_;
    MeshMapLinking* linking_ = nullptr;
    QPointer<UIConfigController> config_;
    QPointer<QWidget> panel_;
};

/*
 * Turns a ConfigMenuTarget into a context menu whose items call UIConfigController.
 * showModelContextMenu gets the menu from buildModelConfigMenu, runs it and deletes it;
 * MenuBuilder picks the items by the target's kind and is gone before anything is clicked. The
 * items it adds therefore carry their own copy of the MenuContext, and the connection check in it
 * is handed to the controller, not called here. The target's key indexes decide which of the
 * key-dependent items are enabled.
 */
#include "ui/commissioning/ModelConfigMenu.h"

#include <QMenu>
#include <QWidget>

#include <memory>

#include "host/MeshHostWrapper.h"
#include "host/UiStore.h"
#include "ui/commissioning/ModelConfigDialogs.h"
#include "ui/commissioning/ModelConfigTexts.h"

namespace {

using Check = UIConfigController::ConnectionCheck;

struct Group {
    quint16 address;
    QString name;
};

// Without a host or a store the list is empty, and the group submenus then hold one disabled item.
QList<Group> readGroups(MeshHostWrapper* host) {
    QList<Group> groups;
    const UiStore* store = host ? host->uiStore() : nullptr;
    if (!store) return groups;
    for (quint16 address : store->groupAddresses()) groups.append({address, store->groupName(address)});
    return groups;
}

void styleMenu(QMenu* menu) {
    menu->setCursor(Qt::PointingHandCursor);
    // Qt 6.4 has no accent role; the highlight colour is the palette's accent.
    const QString accent = menu->palette().color(QPalette::Highlight).name();
    menu->setStyleSheet(QStringLiteral("QMenu { background: white; color: black; border: 1px solid #DADADA; }"
                                       "QMenu::item { padding: 6px 10px; }"
                                       "QMenu::item:selected { background: #E6E6E6; }"
                                       "QMenu::item:disabled { color: #999999; }"
                                       "QMenu::separator { height: 1px; background: %1; margin: 0 8px; }")
                            .arg(accent));
}

// One item per group; a disabled "<none>" without groups.
void addGroupItems(QMenu* submenu, const QList<Group>& groups, const std::function<void(quint16)>& pick) {
    if (groups.isEmpty()) {
        submenu->addAction(QStringLiteral("<none>"))->setEnabled(false);
        return;
    }
    // pick and the address are copied, since the list and the loop variable are gone when an item
    // is clicked.
    for (const Group& g : groups)
        QObject::connect(submenu->addAction(groupItemText(g.name, g.address)), &QAction::triggered,
                         [pick, address = g.address] { pick(address); });
}

// What every action works on, copied into each action: the builder is gone
// by the time the menu runs.
struct MenuContext {
    // A plain pointer: the controller, like parent below, has to outlive the menu.
    UIConfigController* c;
    ConfigMenuTarget t;
    QWidget* parent;
    Check check;
};

class MenuBuilder {
public:
    MenuBuilder(UIConfigController& c, const ConfigMenuTarget& t, QWidget* parent, const Check& check)
        : x{&c, t, parent, check}, t(x.t), menu(new QMenu(parent)) {
        styleMenu(menu);
    }

    QMenu* build() {
        switch (t.kind) {
        case ConfigMenuKind::ModelRow: modelMenu(); break;
        case ConfigMenuKind::AppKeysFolder: appKeyAdd(); break;
        case ConfigMenuKind::AppKeyRow:
            add(QStringLiteral("AppKey Delete"), [x = x] { x.c->confirmAppKeyDelete(x.t, x.parent, x.check); });
            break;
        case ConfigMenuKind::CompositionRow:
            add(QStringLiteral("CompositionGet"), [x = x] { x.c->requestComposition(x.t, x.check); });
            break;
        case ConfigMenuKind::SubscriptionsFolder: addSubscription(); break;
        case ConfigMenuKind::SubscriptionRow:
            add(QStringLiteral("Remove subscription 0x%1").arg(configHex4(t.rowAddress)),
                [x = x] { x.c->unsubscribeModel(x.t, x.check); });
            break;
        case ConfigMenuKind::PublicationFolder:
        case ConfigMenuKind::PublicationRow:
            // The row's own address comes first: 0xC005 there opens the form with C005, while 0
            // falls back to the target's publishAddress. The empty tooltip takes off the one that
            // setPublication sets for a missing AppKey; the item stays disabled.
            setPublication(t.rowAddress > 0 ? quint16(t.rowAddress) : t.publishAddress)->setToolTip(QString());
            clearPublication();
            break;
        // The constructor has already made the menu, so an unknown kind has to delete it here;
        // null then tells the caller that there is nothing to show.
        default: delete menu; return nullptr;
        }
        return menu;
    }

private:
    // The menu is the context object, so the connection ends with it. The action is returned for
    // callers that disable it or change its tooltip.
    QAction* add(const QString& text, std::function<void()> action) {
        QAction* a = menu->addAction(text);
        QObject::connect(a, &QAction::triggered, menu, std::move(action));
        return a;
    }

    void modelMenu() {
        const QList<Group> groups = readGroups(x.c->wrapper());
        QAction* bind =
            add(QStringLiteral("Bind AppKey (current)"), [x = x] { x.c->bindModelAppKey(x.t, true, x.check); });
        QAction* unbind =
            add(QStringLiteral("Unbind AppKey (current)"), [x = x] { x.c->bindModelAppKey(x.t, false, x.check); });
        // Index 0 is a valid key and -1 means none. With index 2 not bound, bind is enabled and
        // unbind is not; once it is bound, both are enabled.
        bind->setEnabled(t.nodeAppKeyIndex >= 0);
        unbind->setEnabled(t.nodeAppKeyIndex >= 0 && t.nodeAppKeyBound);
        if (t.nodeAppKeyIndex < 0) {
            bind->setToolTip(QStringLiteral("No AppKey is available on this node."));
            unbind->setToolTip(QStringLiteral("No AppKey is available on this node."));
        } else if (!t.nodeAppKeyBound) {
            unbind->setToolTip(QStringLiteral("The current AppKey is not bound to this model."));
        }
        menu->addSeparator();
        addSubscription();
        QMenu* subscribe = menu->addMenu(QStringLiteral("Subscribe to Group"));
        addGroupItems(subscribe, groups, [x = x](quint16 address) { x.c->subscribeModel(x.t, address, x.check); });
        menu->addSeparator();
        setPublication(t.publishAddress);
        QMenu* publish = menu->addMenu(QStringLiteral("Publish to Group"));
        // The submenu is disabled as a whole, as its items send at once and have no key test of
        // their own.
        publish->menuAction()->setEnabled(t.appKeyIndex >= 0);
        // A group publication takes the usual defaults without asking.
        addGroupItems(publish, groups,
                      [x = x](quint16 address) { x.c->setModelPublication(x.t, address, 3, 0, 0, x.check); });
        clearPublication();
        // Model id 0x12340001 is above 0xFFFF and gets this item; 0x1000 does not.
        if (t.isVendorModel()) {
            menu->addSeparator();
            add(QStringLiteral("Set to Bootloader Mode"), [x = x] {
                x.c->requestBootloaderMode(x.t, x.parent, x.check, false);
            })->setEnabled(t.appKeyIndex >= 0);
        }
    }

    void appKeyAdd() {
        QAction* a =
            add(QStringLiteral("AppKey Add..."), [x = x] { x.c->showAppKeyAddDialog(x.t, x.parent, x.check); });
        a->setEnabled(!t.compatibleAppKeys.isEmpty());
        if (t.compatibleAppKeys.isEmpty())
            a->setToolTip(QStringLiteral("No compatible project AppKey is available for this node."));
    }

    void addSubscription() {
        add(QStringLiteral("Add subscription..."), [x = x] {
            const int address = askHexAddress(x.parent, QStringLiteral("Add subscription"));
            if (address >= 0) x.c->subscribeModel(x.t, address, x.check);
        });
    }

    // The address is passed apart from the target because a publication row may have its own. The
    // form starts from the target's TTL, period and retransmit values, and the controller is
    // called only after OK. Enabling depends on appKeyIndex, the key the model uses, and not on
    // nodeAppKeyIndex, which governs bind and unbind.
    QAction* setPublication(quint16 address) {
        QAction* a = add(QStringLiteral("Set publication..."), [x = x, address] {
            PublicationSettings s{address, x.t.publishTtl, x.t.publishPeriod, x.t.publishRetransmit};
            if (askPublicationSettings(x.parent, s))
                x.c->setModelPublication(x.t, s.address, s.ttl, s.period, s.retransmit, x.check);
        });
        a->setEnabled(t.appKeyIndex >= 0);
        if (t.appKeyIndex < 0)
            a->setToolTip(QStringLiteral("Bind an AppKey to this model before setting publication."));
        return a;
    }

    // Needs no AppKey, unlike setting a publication: the item stays enabled with appKeyIndex at
    // -1.
    void clearPublication() {
        add(QStringLiteral("Clear publication"), [x = x] { x.c->clearModelPublication(x.t, x.check); });
    }

    const MenuContext x;
    // Refers to the copy in x, not to the caller's target, so x has to stay declared first:
    // members are initialised in that order.
    const ConfigMenuTarget& t;
    QMenu* menu;
};

}  // namespace

// The builder is a temporary; the menu outlives it and is the caller's to delete.
QMenu* buildModelConfigMenu(UIConfigController& controller, const ConfigMenuTarget& target, QWidget* parent,
                            const UIConfigController::ConnectionCheck& ensureConnected) {
    return MenuBuilder(controller, target, parent, ensureConnected).build();
}

// False means that no menu appeared: no parent, no host or an unknown kind. True says only that it
// was shown, not that an item was chosen.
bool UIConfigController::showModelContextMenu(const ConfigMenuTarget& target, QWidget* parent,
                                              const QPoint& globalPos, const ConnectionCheck& ensureConnected) {
    if (!parent || !host) return false;
    std::unique_ptr<QMenu> menu(buildModelConfigMenu(*this, target, parent, ensureConnected));
    if (!menu) return false;
    // Blocks until the menu closes. The chosen item's handler runs inside this call, with any
    // modal dialog it opens, so the menu is deleted only afterwards.
    menu->exec(globalPos);
    return true;
}

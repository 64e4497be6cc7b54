// The model configuration menu: what each row kind offers, and that every
// entry sends its requests through the wrapper, checked on the simulated node.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QTreeWidget>
#include <QMenu>
#include <QSpinBox>
#include <QWidget>

#include "host/support/WrapperHarness.h"
#include "ui/commissioning/ModelConfigDialogs.h"
#include "ui/commissioning/ModelConfigMenu.h"
#include "ui/common/TextButton.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperCallLog.h"
#include "uisupport/WrapperMesh.h"

using namespace std::chrono_literals;

namespace {

const auto connected = [] { return true; };

// A target with all its model entries enabled: a key index is set and bound. The element address
// differs from the node address, so a request that mixes up the two shows in its arguments.
ConfigMenuTarget modelRow(quint32 modelId = 0x1000) {
    ConfigMenuTarget t;
    t.kind = ConfigMenuKind::ModelRow;
    t.nodeUnicast = 0x0005;
    t.elementAddress = 0x0006;
    t.modelId = modelId;
    t.appKeyIndex = 0;
    t.nodeAppKeyIndex = 0;
    t.nodeAppKeyBound = true;
    return t;
}

// "text", "(text)" when disabled, "---" for a separator, "text >" for a submenu.
QStringList entries(const QMenu* menu) {
    // Turns one level of a menu into comparable strings. Submenus are marked but not entered.
    QStringList out;
    for (const QAction* a : menu->actions()) {
        QString text = a->isSeparator() ? QStringLiteral("---") : a->text();
        if (a->menu()) text += QStringLiteral(" >");
        // Separators are never put in parentheses, whatever their enabled state. A disabled
        // submenu has its mark inside them, as in "(Publish to Group >)".
        out << (a->isEnabled() || a->isSeparator() ? text : QStringLiteral("(%1)").arg(text));
    }
    return out;
}

QAction* find(const QMenu* menu, const QString& text) {
    // Compares the full text on this level only. Callers that expect an entry in a submenu have to
    // go down to it first.
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// Owns the menu that buildModelConfigMenu returns, so it is deleted at the end of the scope and
// not left to the parent widget. The pointer is null for a row kind without a menu.
struct Menu {
    Menu(UIConfigController& c, const ConfigMenuTarget& t, QWidget* parent,
         const UIConfigController::ConnectionCheck& check = connected)
        : menu(buildModelConfigMenu(c, t, parent, check)) {}
    std::unique_ptr<QMenu> menu;
};

// Fixture for menus that are built but not run. `calls` records the requests and `script` takes
// the dialogs, so a triggered entry can be checked without a node or a user.
class MenuRig : public ::testing::Test {
protected:
    wrappertest::WrapperHarness h;
    UIConfigController controller{h.wrapper.get(), nullptr};
    QWidget parent;
    uitest::WrapperCallLog calls;
    uitest::DialogScript script;
};

}  // namespace

TEST_F(MenuRig, each_row_kind_offers_its_entries) {
    struct Case {
        int kind;
        QStringList entries;
    };
    // Has no compatible AppKeys, which is why the AppKeysFolder case expects its entry disabled.
    ConfigMenuTarget t = modelRow();
    const Case cases[] = {
        {ConfigMenuKind::ModelRow,
         {"Bind AppKey (current)", "Unbind AppKey (current)", "---", "Add subscription...", "Subscribe to Group >",
          "---", "Set publication...", "Publish to Group >", "Clear publication"}},
        {ConfigMenuKind::AppKeysFolder, {"(AppKey Add...)"}},
        {ConfigMenuKind::AppKeyRow, {"AppKey Delete"}},
        {ConfigMenuKind::CompositionRow, {"CompositionGet"}},
        {ConfigMenuKind::SubscriptionsFolder, {"Add subscription..."}},
        {ConfigMenuKind::SubscriptionRow, {"Remove subscription 0xc00a"}},
        {ConfigMenuKind::PublicationFolder, {"Set publication...", "Clear publication"}},
        {ConfigMenuKind::PublicationRow, {"Set publication...", "Clear publication"}},
    };
    // Set for all the cases, but only the subscription row shows it in its entry.
    t.rowAddress = 0xC00A;
    for (const Case& c : cases) {
        t.kind = c.kind;
        Menu m(controller, t, &parent);
        // Stops here on a missing menu, because the next line reads its actions.
        ASSERT_TRUE(m.menu) << c.kind;
        EXPECT_EQ(entries(m.menu.get()), c.entries) << c.kind;
    }
    // Matches none of the row kinds, so no menu is built and the call that shows one returns
    // false.
    t.kind = 8;
    EXPECT_FALSE(Menu(controller, t, &parent).menu);
    EXPECT_FALSE(controller.showModelContextMenu(t, &parent, {}, connected));
    EXPECT_FALSE(controller.showModelContextMenu(modelRow(), nullptr, {}, connected));
    // A menu that is shown runs modally until it closes.
    QTimer::singleShot(0, [] {
        // Queued before the menu opens, so it runs inside the event loop of the menu. Without it
        // the call below would wait for a user.
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    // True means that the menu was shown. It was closed without choosing an entry.
    EXPECT_TRUE(controller.showModelContextMenu(modelRow(), &parent, QPoint(10, 10), connected));
    // Without a wrapper there is nothing to send through, so the menu is refused even for a valid
    // row.
    UIConfigController noHost(nullptr, nullptr);
    EXPECT_FALSE(noHost.showModelContextMenu(modelRow(), &parent, {}, connected));
}

TEST_F(MenuRig, disabled_entries_explain_themselves) {
    ConfigMenuTarget noKey = modelRow();
    // Neither index names a key. Binding and publishing are disabled then, while subscribing and
    // clearing the publication stay available.
    noKey.nodeAppKeyIndex = -1;
    noKey.appKeyIndex = -1;
    Menu m(controller, noKey, &parent);
    EXPECT_EQ(entries(m.menu.get()),
              (QStringList{"(Bind AppKey (current))", "(Unbind AppKey (current))", "---", "Add subscription...",
                           "Subscribe to Group >", "---", "(Set publication...)", "(Publish to Group >)",
                           "Clear publication"}));
    EXPECT_EQ(find(m.menu.get(), "Bind AppKey (current)")->toolTip(), "No AppKey is available on this node.");
    EXPECT_EQ(find(m.menu.get(), "Unbind AppKey (current)")->toolTip(), "No AppKey is available on this node.");
    EXPECT_EQ(find(m.menu.get(), "Set publication...")->toolTip(),
              "Bind an AppKey to this model before setting publication.");

    ConfigMenuTarget unbound = modelRow();
    // The node still has its key here and only the binding is missing, so Bind is offered and
    // Unbind is not.
    unbound.nodeAppKeyBound = false;
    Menu u(controller, unbound, &parent);
    EXPECT_TRUE(find(u.menu.get(), "Bind AppKey (current)")->isEnabled());
    EXPECT_FALSE(find(u.menu.get(), "Unbind AppKey (current)")->isEnabled());
    EXPECT_EQ(find(u.menu.get(), "Unbind AppKey (current)")->toolTip(),
              "The current AppKey is not bound to this model.");

    // Without groups both group submenus hold only a disabled "<none>".
    for (const char* sub : {"Subscribe to Group", "Publish to Group"})
        EXPECT_EQ(entries(find(u.menu.get(), sub)->menu()), QStringList{"(<none>)"}) << sub;

    ConfigMenuTarget folder;
    folder.kind = ConfigMenuKind::AppKeysFolder;
    Menu f(controller, folder, &parent);
    EXPECT_EQ(f.menu->actions()[0]->toolTip(), "No compatible project AppKey is available for this node.");
    // QAction ignores trigger() while it is disabled, so the key selection is not asked for.
    f.menu->actions()[0]->trigger();  // disabled: nothing opens
    EXPECT_TRUE(script.asked().isEmpty());

    ConfigMenuTarget pub = modelRow();
    pub.kind = ConfigMenuKind::PublicationFolder;
    pub.appKeyIndex = -1;
    Menu p(controller, pub, &parent);
    EXPECT_FALSE(p.menu->actions()[0]->isEnabled());
    // The publication folder disables the entry in the same way, but it does not carry the
    // explanation of the model row.
    EXPECT_NE(p.menu->actions()[0]->toolTip(), "Bind an AppKey to this model before setting publication.");
}

TEST_F(MenuRig, only_vendor_models_offer_the_bootloader_last) {
    Menu vendor(controller, modelRow(0x01660001), &parent);
    const QStringList e = entries(vendor.menu.get());
    ASSERT_GE(e.size(), 2);
    // The entry comes after a separator of its own at the very end.
    EXPECT_EQ(e.mid(e.size() - 2), (QStringList{"---", "Set to Bootloader Mode"}));
    ConfigMenuTarget noKey = modelRow(0x01660001);
    // Without a key the entry stays visible but disabled, so the menu keeps its shape.
    noKey.appKeyIndex = -1;
    EXPECT_EQ(entries(Menu(controller, noKey, &parent).menu.get()).last(), "(Set to Bootloader Mode)");

    // The largest 16-bit id is still no vendor model.
    Menu sig(controller, modelRow(0xFFFF), &parent);
    EXPECT_FALSE(entries(sig.menu.get()).contains("Set to Bootloader Mode"));
}

TEST_F(MenuRig, every_request_selects_the_node_first_and_a_failed_check_sends_nothing) {
    ConfigMenuTarget t = modelRow();
    t.rowAddress = 0xC00A;
    t.netKeyIndex = 0;
    // The two indexes differ within each pair, so swapping NetKey and AppKey would change the
    // arguments of cfgAppKeyAdd.
    t.compatibleAppKeys = {{0, 1}, {1, 2}};
    struct Case {
        int kind;
        QString entry;
        QByteArray slot;
        QVariantList args;
    };
    // Model requests start with the element address 6 and the model id. Key requests carry the
    // NetKey index before the AppKey index, and cfgCompositionGet has no arguments, so its node
    // comes from the select alone.
    const Case cases[] = {
        {ConfigMenuKind::ModelRow, "Bind AppKey (current)", "cfgModelAppBind", {6, 0x1000u, 0}},
        {ConfigMenuKind::ModelRow, "Unbind AppKey (current)", "cfgModelAppUnbind", {6, 0x1000u, 0}},
        {ConfigMenuKind::ModelRow, "Clear publication", "cfgModelPubClear", {6, 0x1000u}},
        {ConfigMenuKind::CompositionRow, "CompositionGet", "cfgCompositionGet", {}},
        {ConfigMenuKind::SubscriptionRow, "Remove subscription 0xc00a", "cfgModelSubDel", {6, 0x1000u, 0xC00A}},
        {ConfigMenuKind::AppKeyRow, "AppKey Delete", "cfgAppKeyDelete", {0, 0}},
        {ConfigMenuKind::AppKeysFolder, "AppKey Add...", "cfgAppKeyAdd", {1, 2}},
        {ConfigMenuKind::SubscriptionsFolder, "Add subscription...", "cfgModelSubAdd", {6, 0x1000u, 0xC00B}},
    };
    for (const Case& c : cases) {
        t.kind = c.kind;
        // The refused pass comes first, then the same entry with a passing check, which proves
        // that the entry does send something.
        for (bool ok : {false, true}) {
            calls.clear();
            // A new script for each pass. A refused pass may leave its answer unused, and that
            // answer must not reach the next dialog.
            uitest::DialogScript answers;
            if (c.kind == ConfigMenuKind::AppKeyRow) answers.answer(QMessageBox::Yes);
            // Has to be the exact text of a list item. This one is the second pair, {1, 2}.
            if (c.kind == ConfigMenuKind::AppKeysFolder) answers.answerValue("AppKeyIndex 0x0002 (NetKeyIndex 0x0001)");
            if (c.kind == ConfigMenuKind::SubscriptionsFolder) answers.answerValue("0xC00B");
            Menu m(controller, t, &parent, [ok] { return ok; });
            QAction* a = find(m.menu.get(), c.entry);
            ASSERT_NE(a, nullptr) << c.entry.toStdString();
            a->trigger();
            if (!ok) {
                EXPECT_TRUE(calls.calls().isEmpty()) << c.entry.toStdString();
                continue;
            }
            // Compares the full list of slots, so a missing select, a wrong order and an extra
            // request all fail.
            ASSERT_EQ(calls.slotNames(), (QStringList{"cfgSelectNode", QString(c.slot)})) << c.entry.toStdString();
            // The select names the node, 5, and not the element the request is for.
            EXPECT_EQ(calls.calls()[0].args, QVariantList{5});
            EXPECT_EQ(calls.calls()[1].args, c.args) << c.entry.toStdString();
            // The call also has to have been delivered, not just logged.
            EXPECT_TRUE(calls.calls()[1].delivered);
        }
    }
}

TEST_F(MenuRig, appkey_questions_carry_their_texts) {
    ConfigMenuTarget t = modelRow();
    t.kind = ConfigMenuKind::AppKeysFolder;
    t.compatibleAppKeys = {{0, 1}, {1, 2}};
    // Cancels the selection. Only the way the question was put matters here.
    script.answerValue(QString(), false);
    Menu(controller, t, &parent).menu->actions()[0]->trigger();
    ASSERT_EQ(script.asked().size(), 1);
    // A reference into the script's list, so it is read before the next dialogs are asked.
    const ui::DialogRequest& add = script.asked()[0];
    EXPECT_EQ(add.kind, ui::DialogRequest::Kind::Item);
    EXPECT_EQ(add.title, "AppKey Add");
    EXPECT_EQ(add.text, "Select the AppKey to add to this node:");
    EXPECT_EQ(add.items,
              (QStringList{"AppKeyIndex 0x0001 (NetKeyIndex 0x0000)", "AppKeyIndex 0x0002 (NetKeyIndex 0x0001)"}));
    // The first key is preselected.
    EXPECT_EQ(add.value.toString(), add.items[0]);

    t.kind = ConfigMenuKind::AppKeyRow;
    t.netKeyIndex = 0;
    t.appKeyIndex = 1;
    // A name of spaces counts as no name, so the question says "node 0x0005". With a real name it
    // says "Desk (0x0005)".
    for (const QString& name : {QStringLiteral(" "), QStringLiteral("Desk")}) {
        t.nodeName = name;
        script.answer(QMessageBox::No);
        Menu(controller, t, &parent).menu->actions()[0]->trigger();
    }
    const QString tail = QStringLiteral(
        "?\n\nThis removes the AppKey and its model bindings from the node. The project-wide AppKey will not be "
        "deleted.");
    // One key selection and two delete questions.
    ASSERT_EQ(script.asked().size(), 3);
    EXPECT_EQ(script.asked()[1].title, "AppKey Delete");
    EXPECT_EQ(script.asked()[1].text, "Delete AppKeyIndex 0x0001 (NetKeyIndex 0x0000) from node 0x0005" + tail);
    EXPECT_EQ(script.asked()[2].text, "Delete AppKeyIndex 0x0001 (NetKeyIndex 0x0000) from Desk (0x0005)" + tail);
    // No is the default, so pressing Enter does not delete the key.
    EXPECT_EQ(script.asked()[2].defaultButton, QMessageBox::No);
    EXPECT_TRUE(calls.calls().isEmpty());  // cancelled and answered No
}

// ---- against the simulated mesh

namespace {

constexpr int kHostClockSpeed = 20;

// A simulated light behind a real wrapper, commissioned in the constructor. `unicast` holds the
// address it was given, and `model` looks at the node itself, not at what the host believes.
struct MeshRig {
    MeshRig() {
        light = m.addNode({sim::SimComposition::ctlLight(1), 1});
        // A constructor cannot assert, so a dongle that fails to open leaves `unicast` at 0. The
        // test has to check that before it goes on.
        if (!m.openDongle()) return;
        unicast = m.commission(light);
    }
    // The first model of the primary element that the node reports, with its id.
    const sim::SimModel* model(uint32_t id) { return m.node(light).element(0).findModel(id); }

    uitest::WrapperMesh m{kHostClockSpeed};
    size_t light = 0;
    uint16_t unicast = 0;
};

}  // namespace

TEST(MenuMesh, entries_change_the_node) {
    MeshRig r;
    // Covers both a dongle that did not open and a failed commissioning.
    ASSERT_NE(r.unicast, 0);
    MeshHostWrapper& w = r.m.wrapper();
    w.dbAddGroup(0xC003, QStringLiteral("Kitchen"));
    // The group submenus can offer the group only once it has reached the store. Without the wait,
    // the lookup of "Kitchen (0xc003)" could find nothing.
    ASSERT_TRUE(uitest::pumpUntil([&] { return w.uiStore()->groupAddresses().contains(0xC003); }));

    UIConfigController controller(&w, nullptr);
    QWidget parent;
    uitest::DialogScript script;
    constexpr uint32_t kOnOff = 0x1000;
    ConfigMenuTarget t = modelRow(kOnOff);
    // Replaces the fixed addresses of modelRow with the assigned one. The model sits on the
    // primary element, which shares the address of the node.
    t.nodeUnicast = r.unicast;
    t.elementAddress = r.unicast;
    t.nodeMacText = QStringLiteral("AA:BB:CC:00:00:01");

    // Each entry is run to its final configuration event, so the next one
    // never finds the host busy with it.
    QList<CfgUiEvent> finals;
    QObject::connect(&w, &MeshHostWrapper::cfgUiEventReceived, &parent, [&finals](const CfgUiEvent& ev) {
        // Start events are left out, as they do not show that a request is over.
        if (ev.phase == CfgPhase::Done || ev.phase == CfgPhase::Fail) finals << ev;
    });
    const auto run = [&](const ConfigMenuTarget& target, const QStringList& path) {
        // Counted before the trigger, so a final event of an earlier entry cannot end the wait.
        const qsizetype before = finals.size();
        Menu m(controller, target, &parent);
        const QMenu* menu = m.menu.get();
        // All steps but the last name a submenu and have to exist, since the result of find() is
        // used at once.
        for (qsizetype i = 0; i + 1 < path.size(); ++i) menu = find(menu, path[i])->menu();
        QAction* a = find(menu, path.last());
        // A failed assertion leaves only this lambda. The test goes on with its next entry.
        ASSERT_NE(a, nullptr) << path.join(" > ").toStdString();
        a->trigger();
        ASSERT_TRUE(uitest::pumpUntil([&] { return finals.size() > before; }, 20s)) << path.join(" > ").toStdString();
        EXPECT_EQ(finals.last().phase, CfgPhase::Done) << path.join(" > ").toStdString();
        EXPECT_EQ(finals.last().status, 0) << path.join(" > ").toStdString();
    };
    // Waits for the state of the simulated model, so an entry passes only if its request really
    // changed the node.
    const auto onNode = [&](const std::function<bool(const sim::SimModel&)>& check) {
        return r.m.waitNodes([&] { return check(*r.model(kOnOff)); }, 20s);
    };
    // The status shown to the user is set by an event, so it is waited for and not read at once.
    const auto status = [&](const QString& text) {
        return uitest::pumpUntil([&] { return controller.configStatus() == text; }, 20s);
    };

    // Unbinding comes first, so that the bind after it has to put key 0 back and cannot pass on an
    // old binding.
    run(t, {"Unbind AppKey (current)"});
    EXPECT_TRUE(onNode([](const sim::SimModel& m) { return m.appKeys.empty(); }));
    EXPECT_TRUE(status(QStringLiteral("ModelAppUnbind \u2713")));
    run(t, {"Bind AppKey (current)"});
    EXPECT_TRUE(onNode([](const sim::SimModel& m) { return m.appKeys == std::vector<uint16_t>{0}; }));
    EXPECT_TRUE(status(QStringLiteral("ModelAppBind \u2713")));

    // Queued before the entry runs, because the prompt takes its answer during the trigger.
    script.answerValue(QStringLiteral("c001"));
    run(t, {"Add subscription..."});
    EXPECT_TRUE(onNode([](const sim::SimModel& m) { return m.subscriptions == std::vector<uint16_t>{0xC001}; }));
    EXPECT_TRUE(status(QStringLiteral("SubAdd \u2713")));
    run(t, {"Subscribe to Group", "Kitchen (0xc003)"});
    EXPECT_TRUE(onNode([](const sim::SimModel& m) { return m.subscriptions.size() == 2; }));
    ConfigMenuTarget sub = t;
    sub.kind = ConfigMenuKind::SubscriptionRow;
    sub.rowAddress = 0xC001;
    run(sub, {"Remove subscription 0xc001"});
    // Only the address of the row is gone. The group added through the submenu stays.
    EXPECT_TRUE(onNode([](const sim::SimModel& m) { return m.subscriptions == std::vector<uint16_t>{0xC003}; }));

    // The publication dialog: address, TTL, 2500 ms and a retransmit byte.
    setPublicationDialogDriverForTesting([](PublicationDialog& d) {
        d.addressEdit()->setText(QStringLiteral("C002"));
        d.ttlBox()->setValue(7);
        d.periodBox()->setValue(2500);
        d.retransmitBox()->setValue(0x21);
        // Accepts the form, and the request goes out with the values set above.
        d.okButton()->click();
    });
    run(t, {"Set publication..."});
    setPublicationDialogDriverForTesting({});
    EXPECT_TRUE(onNode([](const sim::SimModel& m) {
        // 2500 ms arrives at the node as 25 steps of 100 ms.
        return m.publication.address == 0xC002 && m.publication.ttl == 7 && m.publication.period == 25 &&
               m.publication.retransmit == 0x21;
    }));
    EXPECT_TRUE(status(QStringLiteral("PubSet \u2713")));

    run(t, {"Publish to Group", "Kitchen (0xc003)"});
    EXPECT_TRUE(onNode([](const sim::SimModel& m) {
        // A group chosen from the submenu asks for no settings: TTL 3, no period and no retransmit
        // replace the 7, 25 and 0x21 set before.
        return m.publication.address == 0xC003 && m.publication.ttl == 3 && m.publication.period == 0 &&
               m.publication.retransmit == 0;
    }));

    run(t, {"Clear publication"});
    // Address 0 is the unassigned address, so the model no longer publishes.
    EXPECT_TRUE(onNode([](const sim::SimModel& m) { return m.publication.address == 0; }));
    // The only scripted dialog was the address prompt. The publication form went through its
    // driver, and no entry raised a warning.
    EXPECT_TRUE(script.asked().size() == 1);
}

TEST_F(MenuRig, screenshot_of_the_menu_on_a_model_row) {
    // A stand-in for the network tree, with the menu drawn where it pops up over the model row.
    QTreeWidget tree;
    tree.setHeaderHidden(true);
    tree.resize(460, 340);
    auto* node = new QTreeWidgetItem(&tree, {QStringLiteral("Desk lamp (0x0005)")});
    auto* element = new QTreeWidgetItem(node, {QStringLiteral("Element 0x0005")});
    auto* model = new QTreeWidgetItem(element, {QStringLiteral("Vendor model 0x01660001")});
    new QTreeWidgetItem(model, {QStringLiteral("Subscriptions")});
    new QTreeWidgetItem(model, {QStringLiteral("Publication")});
    new QTreeWidgetItem(element, {QStringLiteral("Generic OnOff Server (0x1000)")});
    tree.expandAll();
    tree.setCurrentItem(model);
    tree.show();
    // Lets the tree finish its layout, because the row position and the picture are taken from it
    // below.
    QApplication::processEvents();

    ConfigMenuTarget t = modelRow(0x01660001);
    // Leaves the key unbound, so the picture has a disabled entry as well.
    t.nodeAppKeyBound = false;
    Menu m(controller, t, &tree);
    // The menu is never popped up, so it has to be given its size before it is grabbed.
    m.menu->adjustSize();
    const QPixmap menu = m.menu->grab();
    QPixmap picture = tree.grab();
    {
        // The braces end the painter before the picture is handed to the label.
        QPainter p(&picture);
        const QRect row = tree.visualItemRect(model);
        // Drawn to the right of the row's left edge, starting at the middle of the row, so that
        // the model name stays readable.
        p.drawPixmap(row.left() + 190, row.center().y(), menu);
    }
    QLabel shot;
    shot.setPixmap(picture);
    shot.resize(picture.size());
    EXPECT_FALSE(uitest::saveScreenshot(&shot, "config_menu_model_row").isEmpty());
}

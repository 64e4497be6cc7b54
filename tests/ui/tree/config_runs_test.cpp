// One configuration at a time from the tree: a request of the model menu
// made while a run selects nodes of its own is refused with a word and the
// run's requests stay on its node; and the tree's Retry over Bluetooth LE
// waits for the proxy's outcome before it reads whether the node is open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include "host/support/WrapperHarness.h"
#include "storage/support/TempExecutableDir.h"
#include "sim/SimComposition.h"
#include "ui/commissioning/ProvisionRecoveryController.h"
#include "ui/commissioning/UIConfigController.h"
#include "ui/commissioning/UIPreConfigController.h"
#include "ui/commissioning/support/ManualDelays.h"
#include "ui/common/ComPortController.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/LinkageConfig.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/support/TreeNodes.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperCallLog.h"
#include "uisupport/WrapperMesh.h"

using namespace std::chrono_literals;
using namespace treetest;
using Peer = MeshHostWrapperTestPeer;
using Stage = ProvisionRecoveryStage;

namespace {

constexpr quint16 kNode = 5;
constexpr quint16 kOther = 9;
const QString kBusyTitle = QStringLiteral("Configuration in progress");

QTreeView* viewOf(const ProvPanel& panel) { return panel.findChild<QTreeView*>(QStringLiteral("treeViewNodes")); }

// The first model row with a menu of the node's elements, opened and scrolled into view.
QModelIndex shownModelRow(ProvPanel& panel, int unicast)
{
    QTreeView* view = viewOf(panel);
    QStandardItemModel* model = panel.treeModelForTesting();
    const QModelIndex node = panel.findNodeRow(unicast);
    if (!node.isValid()) return {};
    view->expand(node);
    for (int e = 0; e < model->rowCount(node); ++e) {
        const QModelIndex element = model->index(e, 0, node);
        if (element.data(tree::RowKindRole).toInt() != tree::ElementRow) continue;
        if (model->canFetchMore(element)) model->fetchMore(element);
        view->expand(element);
        for (int m = 0; m < model->rowCount(element); ++m) {
            const QModelIndex row = model->index(m, 0, element);
            // The Configuration Server (model 0) has no menu.
            if (row.data(tree::RowKindRole).toInt() != tree::ModelRow || row.data(tree::ModelIdRole).toUInt() == 0)
                continue;
            view->scrollTo(row);
            return row;
        }
    }
    return {};
}

// Right-clicks the row and chooses `entry` in the model menu that opens.
bool chooseInModelMenu(ProvPanel& panel, const QModelIndex& row, const QString& entry)
{
    bool chosen = false;
    QTimer::singleShot(0, [&chosen, entry] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions())
            if (a->text() == entry && a->isEnabled()) {
                a->trigger();
                chosen = true;
                break;
            }
        menu->close();
    });
    panel.showAdvancedContextMenu(viewOf(panel)->visualRect(row).center());
    return chosen;
}

// A panel over the test harness with two lights; the host's worker is
// stopped, so requests stay in the call log.
class ModelMenuDuringRuns : public ::testing::Test {
protected:
    ModelMenuDuringRuns()
    {
        h.storeNodes({wrappertest::makeNode(kNode), wrappertest::makeNode(kOther)});
        h.openArea();
        h.wrapper->meshHost()->stop();
        QCoreApplication::sendPostedEvents();
        Peer::setBackendRunning(*h.wrapper, true);
        com.setStateForTesting(ComPortController::Open, true);
        UiBusEvent e;
        e.kind = UiBusEvent::NodesSnapshot;
        e.value = QVariant::fromValue(QList<UiNodeDetails>{ctlLight(kNode, QStringLiteral("Desk 1")),
                                                           ctlLight(kOther, QStringLiteral("Desk 2"))});
        h.wrapper->uiStore()->apply(e);
        panel = std::make_unique<ProvPanel>(h.wrapper.get(), &com, nullptr, nullptr);
        panel->resize(420, 640);
        panel->show();
        panel->setAdvancedMode(true);
        QCoreApplication::sendPostedEvents();
    }

    // The node selects of the call log, by unicast.
    QList<int> selects() const
    {
        QList<int> out;
        for (const auto& c : calls.callsOf("cfgSelectNode")) out << c.args.value(0).toInt();
        return out;
    }

    testsupport::TempExecutableDir exeDir;  // the link documents live here, apart from other tests
    wrappertest::WrapperHarness h;
    ComPortController com{h.wrapper.get(), nullptr};
    commissioningtest::ManualDelays delays;
    uitest::WrapperCallLog calls;
    uitest::DialogScript dialogs;
    std::unique_ptr<ProvPanel> panel;
};

}  // namespace

TEST_F(ModelMenuDuringRuns, a_request_made_while_a_run_selects_another_node_is_refused_with_a_word)
{
    ConfigInputTable plan;
    plan[kOther][kOther].subscriptions = {0xC005};
    struct Case {
        const char* run;
        std::function<void()> start;
    };
    const Case cases[] = {
        {"pre-configuration", [&] { panel->configController()->preConfigController()->enqueueNode(kOther, false); }},
        {"assign", [&] { panel->configController()->startAssign(plan, [] { return true; }, 0, 0); }},
        // The link change's run starts on the next turn of the event loop.
        {"link change", [&] { panel->commitLinkChange(QStringLiteral("led-1|ch-1"), plan); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run);
        c.start();
        ASSERT_TRUE(panel->configurationRunActive());
        const QList<int> before = selects();
        const int titles = int(dialogs.titles().size());
        const QModelIndex row = shownModelRow(*panel, kNode);
        ASSERT_TRUE(row.isValid());
        EXPECT_TRUE(chooseInModelMenu(*panel, row, QStringLiteral("Clear publication")));
        EXPECT_EQ(dialogs.titles().mid(titles), QStringList{kBusyTitle});
        EXPECT_EQ(dialogs.texts().mid(titles),
                  QStringList{"Wait until the configuration under way is finished, then try again."});
        EXPECT_EQ(calls.count("cfgModelPubClear"), 0);
        // Whatever the run selected since, none of it is the menu's node.
        EXPECT_FALSE(selects().mid(before.size()).contains(kNode)) << selects().size();
        panel->configController()->cancelAll();
        panel->linkage()->abortBackgroundLinkageConfigure();
        QCoreApplication::sendPostedEvents();
        ASSERT_FALSE(panel->configurationRunActive());
    }

    QMessageBox box(QMessageBox::Warning, kBusyTitle, dialogs.asked().value(0).text, QMessageBox::Ok);
    box.show();
    box.adjustSize();
    uitest::saveScreenshot(&box, QStringLiteral("tree_configuration_in_progress"));

    // With no run under way the same entry goes out to its node.
    const QModelIndex row = shownModelRow(*panel, kNode);
    ASSERT_TRUE(row.isValid());
    EXPECT_TRUE(chooseInModelMenu(*panel, row, QStringLiteral("Clear publication")));
    EXPECT_EQ(calls.count("cfgModelPubClear"), 1);
    EXPECT_EQ(selects().last(), kNode);
}

// Two lights commissioned over the dongle: while the tree's pre-configuration
// of the first waits between its node select and its Composition Get, the
// model menu of the second is refused, and the Get reaches the first.
TEST(ConfigRunsMesh, the_model_menu_waits_for_a_pre_configuration_of_another_node)
{
    testsupport::TempExecutableDir exeDir;
    uitest::WrapperMesh m;
    const size_t a = m.addNode({.composition = sim::SimComposition::ctlLight(1), .uuidTag = 1});
    const size_t b = m.addNode({.composition = sim::SimComposition::ctlLight(1), .uuidTag = 2});
    ASSERT_TRUE(m.openDongle());
    const uint16_t addrA = m.commission(a);
    const uint16_t addrB = m.commission(b);
    ASSERT_NE(addrA, 0);
    ASSERT_NE(addrB, 0);
    m.wrapper().scanStop();
    ComPortController com(&m.wrapper(), nullptr);
    com.setStateForTesting(ComPortController::Open, true);
    ProvPanel panel(&m.wrapper(), &com, nullptr, nullptr);
    panel.resize(420, 640);
    panel.show();
    panel.setAdvancedMode(true);
    ASSERT_TRUE(uitest::pumpUntil([&] { return panel.findNodeRow(addrA).isValid() && panel.findNodeRow(addrB).isValid(); }));

    commissioningtest::ManualDelays delays;
    uitest::DialogScript dialogs;
    dialogs.answerValue(QStringLiteral("C0AB"));  // the address prompt of "Add subscription..."
    std::optional<CfgUiEvent> composition;
    QObject::connect(&m.wrapper(), &MeshHostWrapper::cfgUiEventReceived, &panel, [&](const CfgUiEvent& e) {
        if (e.op == CfgOp::CompositionGet && (e.phase == CfgPhase::Done || e.phase == CfgPhase::Fail))
            composition = e;
    });
    UIPreConfigController* pre = panel.configController()->preConfigController();
    pre->enqueueNode(addrA, false);
    m.drain();

    const QModelIndex row = shownModelRow(panel, addrB);
    ASSERT_TRUE(row.isValid());
    EXPECT_TRUE(chooseInModelMenu(panel, row, QStringLiteral("Add subscription...")));
    EXPECT_EQ(dialogs.titles(), (QStringList{"Add subscription", kBusyTitle}));
    uitest::saveScreenshot(&panel, QStringLiteral("tree_model_menu_refused_during_run"));

    delays.advance(UIPreConfigController::kPostSelectDelayMs);
    ASSERT_TRUE(uitest::pumpUntil([&] { return composition.has_value(); }));
    EXPECT_EQ(composition->unicast, addrA);
    m.drain();
    EXPECT_TRUE(m.waitNodes([&] {
        for (const sim::SimModel& model : m.node(b).element(0).models)
            if (std::find(model.subscriptions.begin(), model.subscriptions.end(), 0xC0AB) != model.subscriptions.end())
                return false;
        return true;
    }));
    pre->cancel();
}

// A light commissioned over PB-GATT up to its key, stopped at Configuration,
// with no proxy connection open: the first Retry in the tree opens the proxy
// and finishes the node.
TEST(ConfigRunsMesh, retry_over_bluetooth_le_with_no_proxy_open_finishes_the_first_time)
{
    testsupport::TempExecutableDir exeDir;
    commissioningtest::ScaledDelays delays(10);
    uitest::WrapperMesh m;
    const size_t light = m.addNode({.composition = sim::SimComposition::ctlLight(1), .uuidTag = 7, .ble = true});
    MeshHostWrapper& w = m.wrapper();
    ComPortController com(&w, nullptr);  // made first: it starts in dongle mode
    m.useGatt();
    ASSERT_TRUE(w.isGattMode());
    const uint16_t unicast = m.provision(light);
    ASSERT_NE(unicast, 0);

    // Its composition and key over a proxy connection that then closes.
    w.openGattProxy(unicast);
    ASSERT_TRUE(uitest::pumpUntil([&] { return w.isIoOpen() && !w.isIoTransitioning(); }));
    std::optional<bool> filtered;
    w.ensureGattProxyFilterReady(unicast, [&](bool ok) { filtered = ok; });
    ASSERT_TRUE(uitest::pumpUntil([&] { return filtered.has_value(); }));
    ASSERT_TRUE(*filtered);
    auto done = [](const std::optional<CfgUiEvent>& e) { return e && e->phase == CfgPhase::Done; };
    ASSERT_TRUE(done(m.cfg(unicast, CfgOp::CompositionGet, [&] { w.cfgCompositionGet(); })));
    ASSERT_TRUE(done(m.cfg(unicast, CfgOp::AppKeyAdd, [&] { w.cfgAppKeyAdd(0, 0); })));
    w.closePort();
    ASSERT_TRUE(uitest::pumpUntil([&] { return !w.isIoOpen() && !w.isIoTransitioning(); }));

    ProvisionRecoveryController rc(&w, &com);
    QByteArray uuid;
    for (uint8_t octet : m.mesh.node(light).options().uuid) uuid.append(char(octet));
    rc.saveInitialRecord(unicast, QString::fromLatin1(uuid.toHex()), 1, 0, 0);
    ASSERT_TRUE(uitest::pumpUntil([&] { return rc.recordFor(unicast).second; }));
    rc.setStageError(unicast, Stage::Configuration, QStringLiteral("5 configuration task(s) failed."));
    ASSERT_TRUE(uitest::pumpUntil([&] { return rc.recordFor(unicast).first.stage == Stage::Configuration; }));
    w.requestNodesSnapshot();

    ProvPanel panel(&w, &com, &rc, nullptr);
    panel.resize(420, 360);
    panel.show();
    auto retry = [&]() -> QPushButton* {
        const auto buttons = panel.findChildren<QPushButton*>(QStringLiteral("recoveryRetry"));
        return buttons.isEmpty() ? nullptr : buttons.front();
    };
    ASSERT_TRUE(uitest::pumpUntil([&] { return retry() && retry()->isEnabled(); }));
    QStringList stages;
    QObject::connect(&rc, &ProvisionRecoveryController::stageFinished,
                     [&stages](int, Stage s, bool ok, const QString& text) {
                         stages << provisionRecoveryStageName(s) + (ok ? " ok" : " failed: " + text);
                     });
    QSignalSpy completed(&rc, &ProvisionRecoveryController::recoveryCompleted);
    retry()->click();
    ASSERT_TRUE(uitest::pumpUntil([&] { return rc.isBusy(); }));
    ASSERT_TRUE(uitest::pumpUntil([&] { return !rc.isBusy(); }, 60s));
    EXPECT_EQ(stages.value(0), "Configuration ok") << stages.join("; ").toStdString();
    EXPECT_EQ(completed.count(), 1) << stages.join("; ").toStdString();
    EXPECT_FALSE(rc.recordFor(unicast).second);
    EXPECT_TRUE(w.isIoOpen());
}

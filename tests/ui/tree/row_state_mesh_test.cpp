// What the tree's rows show about their nodes, against the simulated mesh:
// a failed switch (in linking mode too) shows what the light reported and
// stays marked until the light reports again, wherever its controls go; a
// click is carried out on its node across a rebuild or shown as not sent;
// controls act on the node's current keys; the user's expansion outlives
// other nodes' changes; a light not heard from shows as unknown; and a
// refresh's Get stays pending until its own answer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QJsonObject>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTreeView>

#include "access/CfgController.h"
#include "host/support/WrapperHarness.h"
#include "mesh/Formatting.h"
#include "sim/SimComposition.h"
#include "ui/common/ComPortController.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/control/CommandDialog.h"
#include "ui/control/UICommandController.h"
#include "ui/control/UIGenericController.h"
#include "ui/control/UILightingController.h"
#include "ui/tree/DeviceTreeRoles.h"
#include "ui/tree/ProvPanel.h"
#include "ui/tree/support/TreeNodes.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperMesh.h"

using sim::SimComposition;
using uitest::pumpUntil;

namespace {

constexpr quint32 kOnOffGet = 0x8201;
constexpr quint32 kOnOffSet = 0x8202;
constexpr quint16 kGroup = 0xC000;
const QString kNoAnswer = QStringLiteral("Switching failed: no answer from the device\nTurn On");

// The on/off toggle of `element` among the panel's row widgets (none when its row has none now).
QPushButton* toggleOf(ProvPanel& panel, quint16 element)
{
    for (const QPointer<QWidget>& row : panel.rowWidgetsForTesting()) {
        if (!row) continue;
        for (QPushButton* b : row->findChildren<QPushButton*>())
            if (b->findChild<QWidget*>(QStringLiteral("onOffIndicator")) && b->property("onOffElement").toInt() == element)
                return b;
    }
    return nullptr;
}

// The "Requesting On/Off state" spinner beside `toggle`.
SpinnerWidget* spinnerBeside(QPushButton* toggle)
{
    for (SpinnerWidget* s : toggle->parentWidget()->parentWidget()->findChildren<SpinnerWidget*>())
        if (s->accessibleName() == QStringLiteral("Requesting On/Off state")) return s;
    return nullptr;
}

class RowStateMesh : public ::testing::Test {
protected:
    // `clockSpeed`: host milliseconds per real one; twenty makes the time-outs pass quickly.
    explicit RowStateMesh(int clockSpeed = 20) : m(clockSpeed) {}

    // Commissions the nodes through the wrapper and shows the panel; false when that failed.
    bool commission(const std::vector<SimComposition>& compositions)
    {
        for (const SimComposition& c : compositions)
            nodes.push_back(m.addNode({.composition = c, .uuidTag = uint8_t(nodes.size() + 1)}));
        if (!m.openDongle()) return false;
        com.setStateForTesting(ComPortController::Open, true);
        panel.resize(420, 300);
        panel.show();
        for (size_t n : nodes)
            if (!commissionNext(n)) return false;
        return true;
    }
    bool commissionNext(size_t n)
    {
        const uint16_t unicast = m.commission(n);
        if (unicast == 0) return false;
        addresses.push_back(unicast);
        m.wrapper().scanStop();
        m.drain();
        return pumpUntil([&] { return panel.findNodeRow(unicast).isValid(); });
    }
    // "Refresh node states", to its end.
    bool refreshed()
    {
        panel.refreshNodeStates();
        return pumpUntil([&] { return !panel.liveRefreshActive(); });
    }
    QPointer<QPushButton> toggle(quint16 element)
    {
        QPointer<QPushButton> found;
        pumpUntil([&] { return (found = toggleOf(panel, element)) != nullptr; });
        return found;
    }
    void failSets(size_t n)
    {
        m.onNodes([&] { m.node(n).setAnswerFault(kOnOffSet, {.kind = sim::SimAnswerFault::Kind::Never}); });
    }
    void setLinkingMode(bool on)
    {
        panel.findChild<QCheckBox*>(QStringLiteral("checkBoxLinkageMode"))->setChecked(on);
        QApplication::processEvents();
    }
    int commandCount(const QString& action)
    {
        int n = 0;
        for (const QJsonObject& r : m.harness->audits)
            if (r.value(QStringLiteral("kind")).toString() == QStringLiteral("command") &&
                r.value(QStringLiteral("action")).toString() == action)
                ++n;
        return n;
    }
    QTreeView* view() { return panel.findChild<QTreeView*>(QStringLiteral("treeViewNodes")); }

    uitest::WrapperMesh m;
    ComPortController com{&m.wrapper(), nullptr};
    ProvPanel panel{&m.wrapper(), &com, nullptr, nullptr};
    std::vector<size_t> nodes;
    std::vector<uint16_t> addresses;
};

}  // namespace

TEST_F(RowStateMesh, a_failed_switch_in_linking_mode_shows_the_reported_state_marked) {
    ASSERT_TRUE(commission({SimComposition::light(1)}));
    ASSERT_TRUE(refreshed());
    setLinkingMode(true);
    QPointer<QPushButton> t = toggle(addresses[0]);
    ASSERT_TRUE(t);
    ASSERT_FALSE(t->property("onState").toBool());

    failSets(nodes[0]);
    t->click();
    EXPECT_TRUE(t->property("onState").toBool()) << "the request, pending";
    ASSERT_TRUE(pumpUntil([&] { return t && t->property("failed").toBool(); }));
    EXPECT_FALSE(t->property("onState").toBool()) << "back to what the light reported";
    EXPECT_EQ(t->toolTip(), kNoAnswer);
    EXPECT_FALSE(uitest::saveScreenshot(&panel, "tree_linking_toggle_failed").isEmpty());
}

// The mark belongs to the light, not to the container that showed it.
TEST_F(RowStateMesh, a_failure_mark_lasts_through_the_controls_trips_until_the_light_reports) {
    ASSERT_TRUE(commission({SimComposition::light(1)}));
    const quint16 lamp = addresses[0];
    ASSERT_TRUE(refreshed());
    failSets(nodes[0]);
    QPointer<QPushButton> t = toggle(lamp);
    ASSERT_TRUE(t);
    t->click();
    ASSERT_TRUE(pumpUntil([&] { return t && t->property("failed").toBool(); }));

    // Its controls make way for the link controls and come back.
    setLinkingMode(true);
    setLinkingMode(false);
    t = toggle(lamp);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->property("failed").toBool()) << "after linking mode";
    EXPECT_EQ(t->toolTip(), kNoAnswer);

    // Its row scrolls far out of view, its container serves other rows, and it comes back.
    QList<UiNodeDetails> shown = m.wrapper().nodesSnapshot();
    for (int i = 0; i < 40; ++i)
        shown.append(treetest::dimmableLight(quint16(0x0400 + i), QStringLiteral("Far %1").arg(i)));
    UiBusEvent e;
    e.kind = UiBusEvent::NodesSnapshot;
    e.value = QVariant::fromValue(shown);
    m.wrapper().uiStore()->apply(e);
    ASSERT_EQ(panel.treeModelForTesting()->index(0, 0).data(tree::NodeUnicastRole).toInt(), lamp);
    auto scrollTo = [&](int value) {
        view()->verticalScrollBar()->setValue(value);
        for (int pass = 0; pass < 50; ++pass) QApplication::processEvents();
    };
    scrollTo(view()->verticalScrollBar()->maximum());
    ASSERT_EQ(toggleOf(panel, lamp), nullptr) << "the light's row keeps no controls far out of view";
    scrollTo(0);
    t = toggle(lamp);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->property("failed").toBool()) << "after the scroll";
    EXPECT_EQ(t->toolTip(), kNoAnswer);
    EXPECT_FALSE(t->property("onState").toBool());
    EXPECT_FALSE(uitest::saveScreenshot(&panel, "tree_toggle_failed_after_scroll").isEmpty());

    // The light reports (while its row is out of view): the mark goes.
    scrollTo(view()->verticalScrollBar()->maximum());
    auto* generic = panel.findChild<UIGenericController*>();
    QSignalSpy reports(generic, &UIGenericController::onOffStateUpdated);
    ASSERT_TRUE(generic->requestOnOffState(lamp, 0));
    ASSERT_TRUE(pumpUntil([&] { return !reports.isEmpty(); }));
    scrollTo(0);
    t = toggle(lamp);
    ASSERT_TRUE(t);
    bool lit = false;
    m.onNodes([&] { lit = m.node(nodes[0]).element(0).onOff != 0; });
    EXPECT_FALSE(t->property("failed").toBool());
    EXPECT_EQ(t->property("onState").toBool(), lit) << "what the light reported";
    EXPECT_EQ(t->toolTip(), lit ? "Turn Off" : "Turn On");
}

TEST_F(RowStateMesh, a_click_is_carried_out_across_a_snapshot_rebuild_or_shown_as_not_sent) {
    ASSERT_TRUE(commission({SimComposition::light(1)}));
    const quint16 lamp = addresses[0];
    ASSERT_TRUE(refreshed());
    QPointer<QPushButton> t = toggle(lamp);
    ASSERT_TRUE(t);
    ASSERT_FALSE(t->property("onState").toBool());

    t->click();
    // A snapshot arrives within the click's shot and rebuilds the rows.
    UiBusEvent e;
    e.kind = UiBusEvent::NodesSnapshot;
    e.value = QVariant::fromValue(m.wrapper().nodesSnapshot());
    m.wrapper().uiStore()->apply(e);
    EXPECT_TRUE(m.waitNodes([&] { return m.node(nodes[0]).element(0).onOff == 1; })) << "the click was lost";
    ASSERT_TRUE(pumpUntil([&] {
        QPushButton* now = toggleOf(panel, lamp);
        return now && now->property("onState").toBool() && !now->property("failed").toBool();
    }));

    // The port closes within the shot: the Set cannot go, and the toggle says so.
    t = toggle(lamp);
    t->click();
    MeshHostWrapperTestPeer::setIoOpen(m.wrapper(), false);  // the link drops
    ASSERT_TRUE(pumpUntil([&] { return t && t->property("failed").toBool(); }));
    EXPECT_TRUE(t->property("onState").toBool()) << "what the light reported";
    EXPECT_EQ(t->toolTip(), "Switching failed: not sent, no connection or no key\nTurn Off");
    EXPECT_EQ(commandCount("generic_onoff_set"), 1);
}

// "Open Controls" acts on the node's keys as they are now: the LC Setup key
// of the light's second element is not compared by any other field.
TEST_F(RowStateMesh, open_controls_follows_a_change_of_the_lc_setup_key) {
    SimComposition lc = SimComposition::light(1);
    lc.elements.push_back(sim::SimElementDesc{0x0101, {sim::model::LightLcSetupServer}});
    ASSERT_TRUE(commission({lc}));
    const quint16 lamp = addresses[0];
    const quint16 setup = quint16(lamp + 1);
    auto* commands = panel.findChild<UICommandController*>();
    ASSERT_NE(commands, nullptr);
    commands->setDialogRunnerForTesting([](CommandDialog& d) {
        ASSERT_NE(d.timeFadeSpinBox, nullptr);
        d.timeFadeSpinBox->setValue(d.timeFadeSpinBox->value() == 1500 ? 2500 : 1500);
        emit d.timeFadeSpinBox->editingFinished();
    });
    auto openControls = [&] {
        QApplication::processEvents();
        QPushButton* t = toggleOf(panel, lamp);
        ASSERT_NE(t, nullptr);
        for (QPushButton* b : t->parentWidget()->parentWidget()->findChildren<QPushButton*>())
            if (b->accessibleName() == QStringLiteral("Open Controls")) b->click();
    };
    auto setupBound = [&](bool bound) {
        return pumpUntil([&] {
            const auto node = panel.findNodeByElementAddress(setup);
            if (!node) return false;
            for (const UiModelDetails& model : node->elements.value(1).models)
                if (model.modelId == sim::model::LightLcSetupServer) return model.boundAppKeys.isEmpty() != bound;
            return false;
        });
    };
    auto ok = [](const std::optional<CfgUiEvent>& e) { return e && e->phase == CfgPhase::Done; };

    ASSERT_TRUE(ok(m.cfg(lamp, CfgOp::ModelAppUnbind, [&] { m.wrapper().cfgModelAppUnbind(setup, 0x1310, 0); })));
    m.wrapper().requestNodesSnapshot();
    ASSERT_TRUE(setupBound(false));
    openControls();
    EXPECT_EQ(commandCount("light_lc_property_set"), 0) << "sent with the key the element no longer has";

    ASSERT_TRUE(ok(m.cfg(lamp, CfgOp::ModelAppBind, [&] { m.wrapper().cfgModelAppBind(setup, 0x1310, 0); })));
    m.wrapper().requestNodesSnapshot();
    ASSERT_TRUE(setupBound(true));
    openControls();
    ASSERT_EQ(commandCount("light_lc_property_set"), 1) << "refused with the key the element did not have";
    for (const QJsonObject& r : m.harness->audits) {
        if (r.value(QStringLiteral("action")).toString() != QStringLiteral("light_lc_property_set")) continue;
        EXPECT_EQ(r.value(QStringLiteral("details")).toObject().value(QStringLiteral("dst")).toString(),
                  formatHex16Text(setup));
    }
}

TEST_F(RowStateMesh, the_users_expansion_outlives_another_nodes_change) {
    ASSERT_TRUE(commission({SimComposition::light(1), SimComposition::switchNode(2)}));
    const QModelIndex light = panel.findNodeRow(addresses[0]);
    const QModelIndex wallSwitch = panel.findNodeRow(addresses[1]);
    ASSERT_TRUE(view()->isExpanded(light)) << "lights open by default";
    ASSERT_FALSE(view()->isExpanded(wallSwitch));
    view()->collapse(light);
    view()->expand(wallSwitch);

    // Another light joins: it moves up the list once its composition is read.
    nodes.push_back(m.addNode({.composition = SimComposition::light(1), .uuidTag = 9}));
    ASSERT_TRUE(commissionNext(nodes.back()));
    EXPECT_FALSE(view()->isExpanded(panel.findNodeRow(addresses[0]))) << "the light the user closed";
    EXPECT_TRUE(view()->isExpanded(panel.findNodeRow(addresses[1]))) << "the switch the user opened";
    EXPECT_TRUE(view()->isExpanded(panel.findNodeRow(addresses[2]))) << "the new light, open by default";
}

// After another network and back, or in a panel opened anew, the light that
// is on never looks off: unknown until it answers, and a click reads it
// before it switches.
TEST_F(RowStateMesh, a_light_not_heard_from_in_this_area_shows_unknown_and_a_click_reads_it_first) {
    ASSERT_TRUE(commission({SimComposition::light(1)}));
    const quint16 lamp = addresses[0];
    m.onNodes([&] {
        m.node(nodes[0]).element(0).onOff = 1;
        m.node(nodes[0]).element(0).lightness = 0x8000;
    });
    ASSERT_TRUE(refreshed());
    ASSERT_TRUE(toggle(lamp)->property("onState").toBool());

    {
        // The application opened again: its panel has heard nothing yet.
        ProvPanel reopened(&m.wrapper(), &com, nullptr, nullptr);
        reopened.resize(420, 300);
        reopened.show();
        QPushButton* fresh = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (fresh = toggleOf(reopened, lamp)) != nullptr; }));
        EXPECT_TRUE(fresh->property("stateUnknown").toBool());
        EXPECT_EQ(fresh->toolTip(), "State unknown: click to read and switch it");
    }

    // Another network and back.
    m.wrapper().stop();
    m.wrapper().start();
    ASSERT_TRUE(m.openDongle());
    QPointer<QPushButton> t = toggle(lamp);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->property("stateUnknown").toBool()) << "shown off: " << !t->property("onState").toBool();
    EXPECT_FALSE(uitest::saveScreenshot(&panel, "tree_toggle_unknown_after_reopen").isEmpty());
    // The click reads the light first: it is on, so the click turns it off.
    t->click();
    EXPECT_TRUE(m.waitNodes([&] { return m.node(nodes[0]).element(0).onOff == 0; }))
        << "a click on the unknown state switched on a guess";
    ASSERT_TRUE(pumpUntil([&] {
        QPushButton* now = toggleOf(panel, lamp);
        return now && !now->property("stateUnknown").toBool() && !now->property("onState").toBool() &&
               !now->property("failed").toBool();
    }));
    EXPECT_EQ(commandCount("generic_onoff_set"), 1);
}

// A light that was paused while it was switched carries the Set out and
// answers after the request failed: its answer is its state, whatever request
// it belongs to.
TEST_F(RowStateMesh, a_late_answer_after_the_failure_shows_the_lights_state_unmarked) {
    ASSERT_TRUE(commission({SimComposition::light(1)}));
    const quint16 lamp = addresses[0];
    ASSERT_TRUE(refreshed());
    QPointer<QPushButton> t = toggle(lamp);
    ASSERT_TRUE(t);
    ASSERT_FALSE(t->property("onState").toBool());
    QSignalSpy toMap(&panel, &ProvPanel::meshElementOnOffStateChanged);

    failSets(nodes[0]);
    t->click();
    ASSERT_TRUE(pumpUntil([&] { return t && t->property("failed").toBool(); }));
    ASSERT_FALSE(t->property("onState").toBool());
    ASSERT_TRUE(m.waitNodes([&] { return m.node(nodes[0]).element(0).onOff == 1; })) << "the light took the Set";

    // It resumes: four statuses of the state it is in, to the address that asked.
    toMap.clear();
    m.onNodes([&] {
        sim::SimNode& light = m.node(nodes[0]);
        const uint16_t client = light.received().back().src;
        for (int i = 0; i < 4; ++i) light.sendAccess(0, client, false, 0, {0x82, 0x04, light.element(0).onOff});
    });
    ASSERT_TRUE(pumpUntil([&] {
        QPushButton* now = toggleOf(panel, lamp);
        return now && now->property("onState").toBool() && !now->property("failed").toBool();
    })) << "still shown: " << (t ? t->toolTip().toStdString() : "no toggle");
    t = toggle(lamp);
    EXPECT_EQ(t->toolTip(), "Turn Off");
    ASSERT_FALSE(toMap.isEmpty()) << "the map card is not told";
    EXPECT_EQ(toMap.last()[0].value<ushort>(), lamp);
    EXPECT_TRUE(toMap.last()[1].toBool());
    EXPECT_FALSE(uitest::saveScreenshot(&panel, "tree_toggle_after_late_answer").isEmpty());
}

// A refresh's Get of a light stays pending, with the row's spinner and the
// "Refresh node states" indicator, until that Get ends: a report of the light
// or the end of another of its requests in the meantime ends neither, and a
// second refresh sends no second Get.
enum class MeanwhileCase { StatusToItsGroup, EndOfASwitchAheadOfIt };

const char* nameOf(MeanwhileCase c)
{
    return c == MeanwhileCase::StatusToItsGroup ? "status_to_its_group" : "end_of_a_switch_ahead_of_it";
}
void PrintTo(MeanwhileCase c, std::ostream* os) { *os << nameOf(c); }

class RowStateRequests : public RowStateMesh, public ::testing::WithParamInterface<MeanwhileCase> {
protected:
    RowStateRequests() : RowStateMesh(1) {}  // real time-outs: the Get stays in flight for seconds

    int received(quint32 opcode)
    {
        int n = 0;
        m.onNodes([&] {
            for (const sim::SimNode::Message& msg : m.node(nodes[0]).received()) n += msg.opcode == opcode;
        });
        return n;
    }
    // The light answers the request it holds, with its state as it is now.
    void answer()
    {
        m.onNodes([&] {
            sim::SimNode& light = m.node(nodes[0]);
            light.sendAccess(0, light.received().back().src, false, 0, {0x82, 0x04, light.element(0).onOff});
        });
    }
};

TEST_P(RowStateRequests, a_refresh_get_ends_with_its_own_answer) {
    ASSERT_TRUE(commission({SimComposition::light(1)}));
    const quint16 lamp = addresses[0];
    m.wrapper().dbAddGroup(kGroup, "Hall");
    m.drain();
    ASSERT_TRUE(refreshed());
    auto* generic = panel.findChild<UIGenericController*>();
    QSignalSpy reports(generic, &UIGenericController::onOffStateUpdated);
    m.onNodes([&] { m.node(nodes[0]).setAnswerFault(kOnOffGet, {.kind = sim::SimAnswerFault::Kind::Never}); });

    if (GetParam() == MeanwhileCase::StatusToItsGroup) {
        const int heard = received(kOnOffGet);
        panel.refreshNodeStates();
        ASSERT_TRUE(pumpUntil([&] { return received(kOnOffGet) > heard; }));
        reports.clear();
        m.onNodes([&] { m.node(nodes[0]).sendAccess(0, kGroup, false, 0, {0x82, 0x04, 0x01}); });
        ASSERT_TRUE(pumpUntil([&] { return !reports.isEmpty(); })) << "the group status was not heard";
    } else {
        // A switch the light takes without answering yet; the refresh's Get waits behind it.
        failSets(nodes[0]);
        QPointer<QPushButton> t = toggle(lamp);
        ASSERT_TRUE(t);
        t->click();
        ASSERT_TRUE(m.waitNodes([&] { return m.node(nodes[0]).element(0).onOff == 1; }));
        const int gets = commandCount("generic_onoff_get");
        panel.refreshNodeStates();
        ASSERT_TRUE(pumpUntil([&] { return commandCount("generic_onoff_get") == gets + 1; }));
        reports.clear();
        const int heard = received(kOnOffGet);
        answer();  // the switch ends, and the Get goes out
        ASSERT_TRUE(pumpUntil([&] { return !reports.isEmpty() && received(kOnOffGet) > heard; }));
    }
    const int gets = commandCount("generic_onoff_get");
    QPointer<QPushButton> t = toggle(lamp);
    ASSERT_TRUE(t);
    for (int pass = 0; pass < 20; ++pass) QApplication::processEvents();
    EXPECT_TRUE(spinnerBeside(t)->isVisible()) << "the row's spinner ended before its Get";
    EXPECT_TRUE(panel.liveRefreshActive()) << "the refresh ended before its Get";

    // A second refresh asks the lightness again, but not the on/off state it waits for.
    const int lightnessGets = commandCount("light_lightness_get");
    panel.refreshNodeStates();
    ASSERT_TRUE(pumpUntil([&] { return commandCount("light_lightness_get") > lightnessGets; }));
    EXPECT_EQ(commandCount("generic_onoff_get"), gets) << "a second Get while the first is in flight";
    EXPECT_FALSE(uitest::saveScreenshot(&panel, "tree_row_waits_for_its_get").isEmpty());

    answer();
    ASSERT_TRUE(pumpUntil([&] { return !panel.liveRefreshActive(); }));
    t = toggle(lamp);
    ASSERT_TRUE(t);
    EXPECT_FALSE(spinnerBeside(t)->isVisible());
    bool lit = false;
    m.onNodes([&] { lit = m.node(nodes[0]).element(0).onOff != 0; });
    EXPECT_EQ(t->property("onState").toBool(), lit) << "what the light answered";
}

INSTANTIATE_TEST_SUITE_P(Meanwhile, RowStateRequests,
                         ::testing::Values(MeanwhileCase::StatusToItsGroup, MeanwhileCase::EndOfASwitchAheadOfIt),
                         [](const ::testing::TestParamInfo<MeanwhileCase>& info) { return nameOf(info.param); });

// The same for the lighting Gets: a refresh's Light Lightness Get waits
// behind a brightness Set that the light holds; the Set's end leaves the Get
// pending, so that the refresh lasts and a second one asks no second Get.
class RowStateLightingGet : public RowStateMesh {
protected:
    RowStateLightingGet() : RowStateMesh(1) {}

    int received(quint32 opcode)
    {
        int n = 0;
        m.onNodes([&] {
            for (const sim::SimNode::Message& msg : m.node(nodes[0]).received()) n += msg.opcode == opcode;
        });
        return n;
    }
    void answerLightness()
    {
        m.onNodes([&] {
            sim::SimNode& light = m.node(nodes[0]);
            const uint16_t level = light.element(0).lightness;
            light.sendAccess(0, light.received().back().src, false, 0,
                             {0x82, 0x4E, uint8_t(level & 0xFF), uint8_t(level >> 8)});
        });
    }
};

TEST_F(RowStateLightingGet, a_refresh_lightness_get_ends_with_its_own_answer) {
    constexpr quint32 kLightnessGet = 0x824B;
    constexpr quint32 kLightnessSet = 0x824C;
    ASSERT_TRUE(commission({SimComposition::light(1)}));
    const quint16 lamp = addresses[0];
    ASSERT_TRUE(refreshed());
    auto* lighting = panel.findChild<UILightingController*>();
    ASSERT_NE(lighting, nullptr);
    m.onNodes([&] {
        for (quint32 op : {kLightnessGet, kLightnessSet})
            m.node(nodes[0]).setAnswerFault(op, {.kind = sim::SimAnswerFault::Kind::Never});
    });

    // A control window's brightness, which the light takes without answering yet.
    ASSERT_TRUE(lighting->setLightness(lamp, 0, 0x2000));
    ASSERT_TRUE(m.waitNodes([&] { return m.node(nodes[0]).element(0).lightness == 0x2000; }));
    const int gets = commandCount("light_lightness_get");
    panel.refreshNodeStates();
    ASSERT_TRUE(pumpUntil([&] { return commandCount("light_lightness_get") == gets + 1; }));
    const int heard = received(kLightnessGet);
    answerLightness();  // the Set ends, and the Get goes out
    ASSERT_TRUE(pumpUntil([&] { return received(kLightnessGet) > heard; }));
    for (int pass = 0; pass < 20; ++pass) QApplication::processEvents();
    EXPECT_TRUE(panel.liveRefreshActive()) << "the Set's end ended the refresh's Get";

    const int onOffGets = commandCount("generic_onoff_get");
    panel.refreshNodeStates();
    ASSERT_TRUE(pumpUntil([&] { return commandCount("generic_onoff_get") > onOffGets; }));
    EXPECT_EQ(commandCount("light_lightness_get"), gets + 1) << "a second Get while the first is in flight";

    answerLightness();
    EXPECT_TRUE(pumpUntil([&] { return !panel.liveRefreshActive(); }));
}

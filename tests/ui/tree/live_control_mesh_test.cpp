// The tree's live refresh and row toggles against the simulated mesh: a
// control dialog closed during a refresh cancels nothing of the refresh's,
// and a toggle the light never answers shows what the light reported, marked
// as failed.
#include <gtest/gtest.h>

#include <QPushButton>

#include "sim/SimComposition.h"
#include "ui/common/ComPortController.h"
#include "ui/control/CommandDialog.h"
#include "ui/control/SniffManager.h"
#include "ui/control/UICommandController.h"
#include "ui/control/UIGenericController.h"
#include "ui/control/UILightingController.h"
#include "ui/control/UISensorController.h"
#include "ui/tree/ProvPanel.h"
#include "uisupport/Screenshot.h"
#include "uisupport/WrapperMesh.h"

using sim::SimComposition;
using uitest::pumpUntil;

namespace {

constexpr quint32 kOnOffGet = 0x8201;
constexpr quint32 kOnOffSet = 0x8202;
constexpr quint32 kLightnessGet = 0x824B;

class LiveControlMesh : public ::testing::Test {
protected:
    // Three dimmable lights commissioned through the wrapper; false when that failed.
    bool commissionLights() {
        for (uint8_t tag = 1; tag <= 3; ++tag) nodes.push_back(m.addNode({.composition = SimComposition::light(1), .uuidTag = tag}));
        if (!m.openDongle()) return false;
        for (size_t n : nodes) {
            const uint16_t unicast = m.commission(n);
            if (unicast == 0) return false;
            addresses.push_back(unicast);
        }
        m.wrapper().scanStop();
        com.setStateForTesting(ComPortController::Open, true);
        m.drain();
        panel.resize(420, 300);
        panel.show();
        return pumpUntil([&] { return !panel.rowWidgetsForTesting().isEmpty(); });
    }

    // The on/off toggle of the row of `element`'s channel.
    QPushButton* toggleOf(quint16 element) {
        for (const QPointer<QWidget>& row : panel.rowWidgetsForTesting()) {
            if (!row) continue;
            for (QPushButton* b : row->findChildren<QPushButton*>()) {
                if (b->findChild<QWidget*>(QStringLiteral("onOffIndicator")) && b->property("onOffElement").toInt() == element)
                    return b;
            }
        }
        return nullptr;
    }

    void answerLate(size_t n, quint32 opcode, uint32_t ms) {
        m.onNodes([&] { m.node(n).setAnswerFault(opcode, {.kind = sim::SimAnswerFault::Kind::Late, .delayMs = ms}); });
    }

    uitest::WrapperMesh m{20};  // the host's time-outs run twenty times faster
    ComPortController com{&m.wrapper(), nullptr};
    ProvPanel panel{&m.wrapper(), &com, nullptr, nullptr};
    std::vector<size_t> nodes;
    std::vector<uint16_t> addresses;
};

TEST_F(LiveControlMesh, a_dialog_closed_during_a_refresh_leaves_the_refresh_to_finish) {
    ASSERT_TRUE(commissionLights());
    for (size_t n : nodes) {
        answerLate(n, kOnOffGet, 20);
        answerLate(n, kLightnessGet, 20);
        m.onNodes([&] { m.node(n).element(0).onOff = 1; });
    }
    // A window of its own on the same wrapper, as the main window's controls are.
    SniffManager sniffer{&m.wrapper(), &com};
    UIGenericController generic{&m.wrapper(), &com, &sniffer};
    UILightingController lighting{&m.wrapper(), &com, &sniffer};
    UISensorController sensor{&m.wrapper(), &com};
    UICommandController controller{&m.wrapper(), &generic, &lighting, &sensor, &sniffer};
    controller.setDialogRunnerForTesting([](CommandDialog& d) { d.reject(); });
    UICommandTarget t;
    t.nodeLabel = "Lamp";
    t.hasCtl = false;
    t.lightnessWithoutCtl = true;
    t.onOffElement = t.lightnessElement = t.elementAddress = addresses[0];
    t.onOffAppKeyIndex = t.lightnessAppKeyIndex = 0;

    panel.refreshNodeStates();
    ASSERT_TRUE(pumpUntil([&] { return panel.liveRefreshActive(); }));
    QWidget host;
    controller.openDialog(t, &host, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !panel.liveRefreshActive(); }, std::chrono::seconds(5)))
        << "the refresh's requests were dropped with the dialog's";
    for (uint16_t a : addresses) {
        SCOPED_TRACE(a);
        EXPECT_TRUE(panel.findChild<UIGenericController*>()->hasCachedOnOffState(a)) << "answered, not cancelled";
    }
}

TEST_F(LiveControlMesh, a_toggle_the_light_never_answers_shows_the_reported_state_as_failed) {
    ASSERT_TRUE(commissionLights());
    const quint16 lamp = addresses[1];
    m.onNodes([&] { m.node(nodes[1]).element(0).onOff = 0; });
    panel.refreshNodeStates();
    ASSERT_TRUE(pumpUntil([&] { return !panel.liveRefreshActive(); }));
    QPushButton* toggle = toggleOf(lamp);
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->property("onState").toBool());

    m.onNodes([&] { m.node(nodes[1]).setAnswerFault(kOnOffSet, {.kind = sim::SimAnswerFault::Kind::Never}); });
    toggle->click();
    ASSERT_TRUE(pumpUntil([&] { return toggle->property("onState").toBool(); })) << "the request, pending";
    ASSERT_TRUE(pumpUntil([&] { return toggle->property("failed").toBool(); }));
    EXPECT_FALSE(toggle->property("onState").toBool()) << "back to what the light reported";
    EXPECT_EQ(toggle->toolTip(), "Switching failed: no answer from the device\nTurn On");
    panel.resize(420, 300);
    EXPECT_FALSE(uitest::saveScreenshot(&panel, "tree_toggle_failed").isEmpty());
}

}  // namespace

// The pre-configuration queue as commissioning recovery drives it: one node,
// from Composition Data Get or straight from AppKey Add.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "host/support/WrapperHarness.h"
#include "support/ManualDelays.h"
#include "support/TaskNodes.h"
#include "ui/commissioning/UIPreConfigController.h"
#include "uisupport/WrapperCallLog.h"

using namespace commissioningtest;

namespace {

class PreConfig : public ::testing::Test {
protected:
    // The owner feeds the configuration events in.
    PreConfig() {
        QObject::connect(h.wrapper.get(), &MeshHostWrapper::cfgUiEventReceived, &pc,
                         &UIPreConfigController::handleCfgEvent);
    }
    void report(quint8 op, quint8 phase, quint8 status = 0, quint16 unicast = 5) {
        emitCfgReport(*h.wrapper, {op, phase, unicast, 0, 0, 0, status});
    }

    wrappertest::WrapperHarness h;
    ManualDelays delays;
    uitest::WrapperCallLog calls;
    UIPreConfigController pc{h.wrapper.get()};
    QSignalSpy composition{&pc, &UIPreConfigController::compositionFinished};
    QSignalSpy appKey{&pc, &UIPreConfigController::appKeyAddFinished};
    QSignalSpy run{&pc, &UIPreConfigController::runFinished};
};

}  // namespace

TEST_F(PreConfig, dongle_mode_selects_reads_the_composition_then_adds_the_key) {
    pc.setNetKeyIndex(2);
    pc.setAppKeyIndex(3);
    pc.enqueueNode(5, false);
    EXPECT_EQ(calls.slotNames(), QStringList{"cfgSelectNode"});
    delays.advance(299);
    EXPECT_EQ(calls.count("cfgCompositionGet"), 0);
    delays.advance(1);
    EXPECT_EQ(calls.count("cfgCompositionGet"), 1);
    report(CfgOp::CompositionGet, CfgPhase::Start);  // not a result
    report(CfgOp::CompositionGet, CfgPhase::Done, 0, 9);  // another node
    EXPECT_EQ(composition.count(), 0);
    report(CfgOp::CompositionGet, CfgPhase::Done);
    ASSERT_EQ(composition.count(), 1);
    delays.advance(1999);
    EXPECT_EQ(calls.count("cfgAppKeyAdd"), 0);
    delays.advance(1);
    EXPECT_EQ(calls.callsOf("cfgAppKeyAdd").value(0).args, (QVariantList{2, 3}));
    EXPECT_EQ(pc.currentStatusText(), "0X0005: KEYADD");
    report(CfgOp::AppKeyAdd, CfgPhase::Done);
    EXPECT_EQ(appKey[0], (QVariantList{5, true, "0X0005: KEYADD OK"}));
    EXPECT_EQ(run.last(), QVariantList{true});
    EXPECT_EQ(pc.currentStatusText(), "Complete.");
}

TEST_F(PreConfig, composition_is_tried_three_times_and_late_results_are_ignored) {
    pc.enqueueNode(5, false);
    delays.advance(300);
    report(CfgOp::CompositionGet, CfgPhase::Fail, 0xFF);
    report(CfgOp::CompositionGet, CfgPhase::Done);  // during the retry delay
    EXPECT_EQ(composition.count(), 0);
    delays.advance(1000);
    EXPECT_EQ(calls.count("cfgCompositionGet"), 2);
    report(CfgOp::CompositionGet, CfgPhase::Fail, 0xFF);
    delays.advance(1000);
    report(CfgOp::CompositionGet, CfgPhase::Fail, 0xFF);
    ASSERT_EQ(composition.count(), 1);
    EXPECT_EQ(composition[0], (QVariantList{5, false, "0X0005: COMPGET FAILED"}));
    EXPECT_EQ(run.last(), QVariantList{false});
}

TEST_F(PreConfig, resume_at_appkey_and_key_already_stored_counts_as_success) {
    pc.enqueueNode(5, true);
    delays.advance(2000);
    EXPECT_EQ(calls.slotNames(), (QStringList{"cfgSelectNode", "cfgAppKeyAdd"}));
    report(CfgOp::AppKeyAdd, CfgPhase::Fail, 0x06);
    EXPECT_EQ(appKey[0], (QVariantList{5, true, "0X0005: KEYADD OK"}));
    EXPECT_EQ(composition.count(), 0);
}

TEST_F(PreConfig, gatt_mode_opens_the_proxy_and_turns_the_proxy_feature_on) {
    h.wrapper->setUseGatt(true);
    const struct {
        quint8 proxyState;
        bool setSent;
    } cases[] = {{0, true}, {1, false}, {2, false}};
    for (const auto& c : cases) {
        calls.clear();
        pc.enqueueNode(5, false);
        EXPECT_EQ(calls.slotNames(), QStringList{"openGattProxy"});
        emit h.wrapper->ioStateChanged(true);
        delays.advance(300);
        report(CfgOp::CompositionGet, CfgPhase::Done);
        delays.advance(500);
        report(CfgOp::GattProxyGet, CfgPhase::Done, c.proxyState);
        delays.advance(500);
        if (c.setSent) report(CfgOp::GattProxySet, CfgPhase::Done, 1);
        delays.advance(2000);
        report(CfgOp::AppKeyAdd, CfgPhase::Done);
        QStringList expected{"openGattProxy", "cfgSelectNode", "cfgCompositionGet", "cfgGattProxyGet"};
        if (c.setSent) expected << "cfgGattProxySet";
        expected << "cfgAppKeyAdd";
        EXPECT_EQ(calls.slotNames(), expected) << int(c.proxyState);
        if (c.setSent) {
            EXPECT_EQ(calls.callsOf("cfgGattProxySet")[0].args, QVariantList{1});
        }
    }
}

TEST_F(PreConfig, gatt_proxy_gets_four_attempts) {
    h.wrapper->setUseGatt(true);
    pc.enqueueNode(0x00AB, false);
    for (int i = 0; i < 4; ++i) {
        emit h.wrapper->ioStateChanged(false);
        delays.advance(2000);
    }
    EXPECT_EQ(calls.count("openGattProxy"), 4);
    EXPECT_EQ(composition[0], (QVariantList{0x00AB, false, "0X00AB: GATT PROXY FAILED"}));
    EXPECT_EQ(pc.currentStep(), PreConfigStep::Idle);
}

TEST_F(PreConfig, cancel_drops_the_delayed_request) {
    pc.enqueueNode(5, false);
    pc.cancel();
    delays.advance(5000);
    EXPECT_EQ(calls.count("cfgCompositionGet"), 0);
    EXPECT_EQ(run.last(), QVariantList{false});
    EXPECT_EQ(pc.currentStatusText(), "Canceled.");
    EXPECT_FALSE(pc.isBusy());
}

TEST_F(PreConfig, every_wait_ends_with_a_failure_that_names_it) {
    using PC = UIPreConfigController;
    const struct {
        const char* name;
        bool gatt;
        bool atAppKey;
        int waitMs;
        const char* text;
        bool compositionFailed;
    } cases[] = {
        {"proxy connection never reported", true, false, PC::kProxyOpenAttempts * (PC::kProxyOpenTimeoutMs + PC::kProxyRetryDelayMs),
         "0X0005: GATT PROXY FAILED", true},
        {"composition never answered", false, false,
         PC::kPostSelectDelayMs + PC::kCompositionAttempts * (PC::kResultTimeoutMs + PC::kCompositionRetryDelayMs),
         "0X0005: COMPGET FAILED (TIMED OUT)", true},
        {"key never answered", false, true, PC::kAppKeyAddDelayMs + PC::kResultTimeoutMs, "0X0005: KEYADD FAILED (TIMED OUT)",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.wrapper->setUseGatt(c.gatt);
        composition.clear();
        appKey.clear();
        run.clear();
        pc.enqueueNode(5, c.atAppKey);
        delays.advance(c.waitMs);
        QSignalSpy& failed = c.compositionFailed ? composition : appKey;
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed[0], (QVariantList{5, false, c.text}));
        EXPECT_EQ(run.last(), QVariantList{false});
        EXPECT_FALSE(pc.isBusy());
    }
}

TEST_F(PreConfig, a_silent_proxy_feature_request_goes_on_to_the_key) {
    h.wrapper->setUseGatt(true);
    pc.enqueueNode(5, false);
    emit h.wrapper->ioStateChanged(true);
    delays.advance(300);
    report(CfgOp::CompositionGet, CfgPhase::Done);
    delays.advance(UIPreConfigController::kProxyStepDelayMs + UIPreConfigController::kResultTimeoutMs);
    delays.advance(UIPreConfigController::kAppKeyAddDelayMs);
    EXPECT_EQ(calls.count("cfgAppKeyAdd"), 1);
    report(CfgOp::AppKeyAdd, CfgPhase::Done);
    EXPECT_EQ(run.last(), QVariantList{true});
}

// The Generic OnOff and OnPowerUp controller: its refusals, what it hands to
// the wrapper, and what the wrapper's events and observed group traffic tell.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "support/ControlRig.h"
#include "ui/control/SniffManager.h"
#include "ui/control/UIGenericController.h"

using namespace controltest;

namespace {

constexpr quint32 kOnOffServer = 0x1000;
constexpr quint32 kLcServer = 0x130F;

struct GenericRig : ControlRig {
    GenericRig() { makeReady(); }
    SniffManager sniffer{wrapper(), &connection};
    UIGenericController generic{wrapper(), &connection, &sniffer};
};

GenericUiEvent event(uint8_t op, uint8_t phase, quint16 src, quint16 dst) {
    return modelEvent<GenericUiEvent>(op, phase, src, dst);
}

TEST(UIGenericController, refuses_without_readiness_address_or_key) {
    GenericRig r;
    EXPECT_FALSE(r.generic.setOnOff(0, 0, true));
    EXPECT_FALSE(r.generic.setOnOff(5, -1, true));
    EXPECT_FALSE(r.generic.cachedOnOffState(5));
    // Reads also wait for the key and group lists.
    EXPECT_FALSE(r.generic.requestOnOffState(5, 0));
    EXPECT_FALSE(r.generic.requestOnPowerUpState(5, 0));
    r.receiveNetKeys();
    EXPECT_FALSE(r.generic.requestOnOffState(5, 0));
    r.receiveGroups({});
    EXPECT_TRUE(r.generic.requestOnOffState(5, 0));
    EXPECT_TRUE(r.generic.requestOnPowerUpState(5, 0));
    r.setIoOpen(false);
    EXPECT_FALSE(r.generic.setOnOff(5, 0, true));
    EXPECT_FALSE(r.generic.canQuery());

    UIGenericController noConnection(r.wrapper(), nullptr, nullptr);
    r.setIoOpen(true);
    EXPECT_FALSE(noConnection.setOnOff(5, 0, true));
    UIGenericController noWrapper(nullptr, &r.connection, nullptr);
    EXPECT_FALSE(noWrapper.setOnOff(5, 0, true));

    const std::vector<Command> sent = r.takeCommands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].action, "generic_onoff_get");
    EXPECT_EQ(sent[1].action, "generic_onpowerup_get");
}

TEST(UIGenericController, sets_go_out_and_leave_the_reported_state_alone) {
    GenericRig r;
    EXPECT_TRUE(r.generic.setOnOff(5, 0, true));
    EXPECT_FALSE(r.generic.hasCachedOnOffState(5)) << "requested, not reported";
    EXPECT_FALSE(r.generic.cachedOnOffState(5));
    EXPECT_TRUE(r.generic.setOnPowerUpState(5, 0, 7));
    EXPECT_FALSE(r.generic.hasCachedOnPowerUpState(5));
    EXPECT_TRUE(r.generic.setOnPowerUpState(6, 1, 2));
    EXPECT_FALSE(r.generic.hasCachedOnPowerUpState(6));

    const std::vector<Command> sent = r.takeCommands();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].action, "generic_onoff_set");
    EXPECT_EQ(sent[0].details["dst"].toString(), "0X0005");
    EXPECT_TRUE(sent[0].details["on"].toBool());
    EXPECT_EQ(sent[1].details["on_power_up_state"].toInt(), 1);
    EXPECT_EQ(sent[2].details["on_power_up_state"].toInt(), 2);
    EXPECT_EQ(sent[2].details["app_key_index"].toInt(), 1);
}

TEST(UIGenericController, a_failed_set_keeps_the_reported_state_and_says_why) {
    GenericRig r;
    GenericUiEvent get = event(GenericUiEvent::OnOffGet, GenericUiEvent::Done, 5, 5);
    get.hasOnOff = true;
    get.presentOnOff = false;
    emit r.wrapper()->genericUiEventReceived(get);
    QSignalSpy failed(&r.generic, &UIGenericController::onOffRequestFailed);
    ASSERT_TRUE(r.generic.setOnOff(5, 0, true));
    GenericUiEvent fail = event(GenericUiEvent::OnOffSet, GenericUiEvent::Fail, 0, 5);
    fail.on = 1;
    fail.status = kModelStatusTimeout;
    emit r.wrapper()->genericUiEventReceived(fail);
    EXPECT_TRUE(r.generic.hasCachedOnOffState(5));
    EXPECT_FALSE(r.generic.cachedOnOffState(5)) << "still what the light reported";
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][0].value<ushort>(), 5);
    EXPECT_TRUE(failed[0][1].toBool());
    EXPECT_EQ(failed[0][2].toString(), "no answer from the device");
}

TEST(UIGenericController, events_report_state_and_finish_per_element) {
    GenericRig r;
    QSignalSpy state(&r.generic, &UIGenericController::onOffStateUpdated);
    QSignalSpy finished(&r.generic, &UIGenericController::onOffRequestFinished);
    QSignalSpy setState(&r.generic, &UIGenericController::onOffSetStateUpdated);
    QSignalSpy setFinished(&r.generic, &UIGenericController::onOffSetRequestFinished);
    QSignalSpy powerUp(&r.generic, &UIGenericController::onPowerUpStateUpdated);
    QSignalSpy powerUpFinished(&r.generic, &UIGenericController::onPowerUpRequestFinished);

    // START causes nothing.
    emit r.wrapper()->genericUiEventReceived(event(GenericUiEvent::OnOffSet, GenericUiEvent::Start, 0, 5));
    EXPECT_EQ(finished.count(), 0);

    // A Set done without a present state only finishes.
    emit r.wrapper()->genericUiEventReceived(event(GenericUiEvent::OnOffSet, GenericUiEvent::Done, 5, 5));
    EXPECT_EQ(state.count(), 0);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][1].toBool(), true);
    ASSERT_EQ(setFinished.count(), 1);

    GenericUiEvent get = event(GenericUiEvent::OnOffGet, GenericUiEvent::Done, 0x0012, 0);
    get.hasOnOff = true;
    get.presentOnOff = true;
    emit r.wrapper()->genericUiEventReceived(get);  // destination 0: the source is the element
    ASSERT_EQ(state.count(), 1);
    EXPECT_EQ(state[0][0].value<ushort>(), 0x0012);
    EXPECT_TRUE(r.generic.cachedOnOffState(0x0012));
    EXPECT_EQ(setState.count(), 0);
    EXPECT_EQ(setFinished.count(), 1);

    emit r.wrapper()->genericUiEventReceived(event(GenericUiEvent::OnOffSet, GenericUiEvent::Fail, 0, 7));
    EXPECT_EQ(finished.last()[1].toBool(), false);
    EXPECT_EQ(setFinished.last()[1].toBool(), false);

    GenericUiEvent pu = event(GenericUiEvent::OnPowerUpGet, GenericUiEvent::Done, 5, 5);
    pu.hasOnPowerUp = true;
    pu.onPowerUp = 5;
    emit r.wrapper()->genericUiEventReceived(pu);
    ASSERT_EQ(powerUp.count(), 1);
    EXPECT_EQ(powerUp[0][1].toInt(), 1);
    EXPECT_EQ(powerUpFinished.count(), 1);
    EXPECT_TRUE(r.generic.hasCachedOnPowerUpState(5));

    // Both addresses 0: ignored.
    emit r.wrapper()->genericUiEventReceived(event(GenericUiEvent::OnOffGet, GenericUiEvent::Done, 0, 0));
    EXPECT_EQ(finished.count(), 3);
}

TEST(UIGenericController, observed_group_statuses_update_the_elements) {
    GenericRig r;
    r.receiveGroups({0xC000});
    r.sniffer.startSniffing();
    // 0x0011 and 0x0012 switch; 0x0013 is the light controller of 0x0012.
    r.setNodes({node("AA:BB:CC:DD:EE:01",
                     {{0x0011, {kOnOffServer}}, {0x0012, {kOnOffServer}}, {0x0013, {kLcServer}}})});
    QSignalSpy state(&r.generic, &UIGenericController::onOffStateUpdated);

    emit r.wrapper()->accessRxEventReceived(rx(0x0011, 0xC000, 0x8204, {0x01, 0x00, 0x0A, 0x00}));
    EXPECT_EQ(state.count(), 0);  // 4 bytes: not an OnOff Status
    emit r.wrapper()->accessRxEventReceived(rx(0x0011, 0xC000, 0x8204, {0x03}));
    ASSERT_EQ(state.count(), 1);
    EXPECT_EQ(state[0][0].value<ushort>(), 0x0011);
    EXPECT_TRUE(state[0][1].toBool());

    emit r.wrapper()->accessRxEventReceived(rx(0x0013, 0xC000, 0x829C, {0x01}));
    ASSERT_EQ(state.count(), 3);
    EXPECT_EQ(state[1][0].value<ushort>(), 0x0012);
    EXPECT_EQ(state[2][0].value<ushort>(), 0x0013);
    EXPECT_TRUE(r.generic.cachedOnOffState(0x0012));

    // Not a known group: not observed.
    emit r.wrapper()->accessRxEventReceived(rx(0x0011, 0xC001, 0x8204, {0x00}));
    EXPECT_EQ(state.count(), 3);
}

// A status to the local node reports the element's state, answer or not (a
// late answer of a request that failed); it finishes nothing.
TEST(UIGenericController, statuses_to_the_local_node_report_state_and_finish_nothing) {
    GenericRig r;
    r.setNodes({node("AA:BB:CC:DD:EE:01", {{0x0005, {kOnOffServer}}, {0x0006, {kOnOffServer}}})});
    QSignalSpy state(&r.generic, &UIGenericController::onOffStateUpdated);
    QSignalSpy powerUp(&r.generic, &UIGenericController::onPowerUpStateUpdated);
    QSignalSpy finished(&r.generic, &UIGenericController::onOffRequestFinished);
    QSignalSpy failed(&r.generic, &UIGenericController::onOffRequestFailed);
    QSignalSpy setFinished(&r.generic, &UIGenericController::onOffSetRequestFinished);
    QSignalSpy powerUpFinished(&r.generic, &UIGenericController::onPowerUpRequestFinished);

    emit r.wrapper()->genericUiEventReceived(event(GenericUiEvent::OnOffSet, GenericUiEvent::Fail, 0, 6));
    ASSERT_EQ(finished.count(), 1);
    emit r.wrapper()->accessRxEventReceived(rx(0x0006, 0x0001, 0x8204, {0x01, 0x01, 0x00}));
    ASSERT_EQ(state.count(), 1);
    EXPECT_EQ(state[0][0].value<ushort>(), 0x0006);
    EXPECT_TRUE(state[0][1].toBool());
    EXPECT_TRUE(r.generic.cachedOnOffState(0x0006));
    emit r.wrapper()->accessRxEventReceived(rx(0x0006, 0x0001, 0x8212, {0x02}));
    ASSERT_EQ(powerUp.count(), 1);
    EXPECT_EQ(powerUp[0][1].toInt(), 2);
    EXPECT_EQ(r.generic.cachedOnPowerUpState(0x0006), 2);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(setFinished.count(), 1);
    EXPECT_EQ(powerUpFinished.count(), 0);

    // Not a report of a known element to the local node.
    AccessRxEvent deviceKey = rx(0x0005, 0x0001, 0x8204, {0x01});
    deviceKey.appKey = 0;
    AccessRxEvent vendor = rx(0x0005, 0x0001, 0x8204, {0x01});
    vendor.companyId = 0x0166;
    const std::vector<std::pair<const char*, AccessRxEvent>> ignored = {
        {"unknown element", rx(0x0009, 0x0001, 0x8204, {0x01})},
        {"to a group (observed traffic only)", rx(0x0005, 0xC000, 0x8204, {0x01})},
        {"under a device key", deviceKey},
        {"vendor opcode", vendor},
        {"not an OnOff Status", rx(0x0005, 0x0001, 0x8204, {0x01, 0x00, 0x0A, 0x00})},
        {"not an OnPowerUp Status", rx(0x0005, 0x0001, 0x8212, {0x03})},
    };
    for (const auto& [name, ev] : ignored) {
        SCOPED_TRACE(name);
        emit r.wrapper()->accessRxEventReceived(ev);
        EXPECT_EQ(state.count(), 1);
        EXPECT_EQ(powerUp.count(), 1);
        EXPECT_FALSE(r.generic.hasCachedOnOffState(0x0005));
    }
}

TEST(UIGenericController, on_off_target_elements) {
    GenericRig r;
    r.setNodes({node("", {{0x0011, {kOnOffServer}}, {0x0012, {kOnOffServer, kLcServer}}, {0x0013, {kLcServer}},
                          {0x0014, {}}})});
    EXPECT_TRUE(onOffTargetElements(r.wrapper(), 0, 0x829C).isEmpty());
    EXPECT_EQ(onOffTargetElements(r.wrapper(), 0x0013, 0x8204), (QList<ushort>{0x0013}));
    EXPECT_EQ(onOffTargetElements(r.wrapper(), 0x0013, 0x829C), (QList<ushort>{0x0012, 0x0013}));
    EXPECT_EQ(onOffTargetElements(r.wrapper(), 0x0012, 0x829C), (QList<ushort>{0x0012}));
    EXPECT_EQ(onOffTargetElements(r.wrapper(), 0x0014, 0x829C), (QList<ushort>{0x0014}));
    EXPECT_EQ(onOffTargetElements(nullptr, 0x0013, 0x829C), (QList<ushort>{0x0013}));
}

}  // namespace

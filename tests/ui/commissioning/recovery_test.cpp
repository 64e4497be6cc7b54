// Commissioning recovery against the real wrapper. The records are stored by
// the real host; then its worker stops, so that the requests go nowhere and
// the test answers with the wrapper's signals, moving time by hand.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <functional>

#include "host/support/WrapperHarness.h"
#include "support/ManualDelays.h"
#include "support/TaskNodes.h"
#include "ui/commissioning/ProfileRunner.h"
#include "ui/commissioning/ProvisionRecoveryController.h"
#include "ui/common/ComPortController.h"
#include "uisupport/WrapperCallLog.h"

using namespace commissioningtest;
using Peer = MeshHostWrapperTestPeer;
using Stage = ProvisionRecoveryStage;

namespace {

// Odd enough to show up in formatted text: requests to the first element carry 0X0005 and requests
// to the second carry 0X0006, so a wrong element shows at once.
constexpr quint16 kNode = 5;

// Members are built in declaration order, and that order matters: com and rc take the wrapper out
// of h, so h must stand before them. The constructor body runs last, when the host and the
// controller exist, and starts logging stages as text. Kept apart from the test fixture so that
// the failure table can build a new rig for each case.
struct RecoveryRig {
    RecoveryRig() {
        h.storeNodes({stored});
        // Both signals write to one list, so tests can check the order of starts and ends as well
        // as their number.
        QObject::connect(&rc, &ProvisionRecoveryController::stageStarted,
                         [this](int u, Stage s) { stages << QStringLiteral("%1 start %2").arg(u).arg(provisionRecoveryStageName(s)); });
        QObject::connect(&rc, &ProvisionRecoveryController::stageFinished, [this](int u, Stage s, bool ok, const QString& m) {
            // The second arg call fills the last three places in one pass, so a percent sign
            // inside a message is not taken for a place marker. Unicast 5, AppKey, true and no
            // message give "5 AppKey ok"; a failure with a message gives "5 AppKey failed: " and
            // the message.
            stages << QStringLiteral("%1 %2 %3%4").arg(u).arg(provisionRecoveryStageName(s), ok ? "ok" : "failed",
                                                         m.isEmpty() ? QString() : ": " + m);
        });
    }

    // A record of the node at `stage`, stored by the host; then the host's
    // worker stops and the test plays its part.
    void holdRecord(Stage stage, quint16 appKeyIndex = 0) {
        // The save needs the running worker, so the area is opened and the record drained into the
        // store before the host stops. The values 2 and 9 are not defaults of the test but
        // markers: 2 comes back in the power-up request.
        h.openArea();
        ProvisionRecoveryRecord r = wrappertest::recoveryFor(stored, stage);
        r.appKeyIndex = appKeyIndex;
        r.lightOnPowerUp = 2;
        r.motionSensorSensitivity = 9;
        h.wrapper->saveProvisionRecovery(r);
        h.drain();
        // An ASSERT in a helper leaves the helper and not the test, so a failure here is followed
        // by others from a rig that was set up halfway.
        ASSERT_EQ(h.wrapper->provisionRecoveries().size(), 1u);
        h.wrapper->meshHost()->stop();
        // Events queued by the stopping host are delivered first. Were the flag below set before
        // them, one of them could overwrite it.
        QCoreApplication::sendPostedEvents();
        // With the host stopped the backend counts as down and retry would refuse, so the flag is
        // forced on, and the port is shown as open for the same reason.
        Peer::setBackendRunning(*h.wrapper, true);
        com.setStateForTesting(ComPortController::Open, true);
        // Drops what the setup recorded, so that lastAudit finds just the requests made by the
        // recovery.
        h.audits.clear();
    }
    void snapshot(const QList<UiNodeDetails>& nodes) { setSnapshot(*h.wrapper->uiStore(), nodes); }
    // The node is fixed to kNode; element is the unicast address of the element, so the second
    // element of the node is kNode + 1. A status other than 0 can go with either phase, as some
    // tests need.
    void report(quint8 op, quint8 phase, quint8 status = 0, quint16 element = 0, quint32 model = 0) {
        emitCfgReport(*h.wrapper, {op, phase, kNode, element, model, 0, status, reportAppKey});
    }
    // The stage is the one that was saved, which after a success is the next one:
    // written(Stage::Configuration) confirms the end of AppKey. After a failure it is the stage
    // that failed. This emits the signal alone; the record held by the wrapper does not change.
    void written(Stage stage, bool ok = true) {
        emit h.wrapper->provisionRecoveryWriteFinished(kNode, int(stage), ok, false);
    }
    // A deletion has no stage, hence -1; the last argument tells it apart from a save.
    void deleted(bool ok = true) { emit h.wrapper->provisionRecoveryWriteFinished(kNode, -1, ok, true); }
    // The settings request of the last audit record with this action.
    QJsonObject lastAudit(const QString& action) const {
        // Searches from the newest record back, so a repeated action yields its latest request.
        // With no match the object is empty, which lets a test check that a request was not made.
        for (auto it = h.audits.rbegin(); it != h.audits.rend(); ++it)
            if (it->value("action").toString() == action) return it->value("details").toObject();
        return {};
    }
    // Composition done, AppKey done and saved, the fresh snapshot in.
    void throughKeyStages() {
        rc.retry(kNode);
        delays.advance(300);
        report(CfgOp::CompositionGet, CfgPhase::Done);
        delays.advance(2000);
        report(CfgOp::AppKeyAdd, CfgPhase::Done);
        written(Stage::Configuration);
    }

    quint16 reportAppKey = 0;  // the AppKey index the configuration reports carry
    NodeRecord stored = wrappertest::makeNode(kNode);
    // Destroyed after com and rc, which hold pointers to its wrapper; moving it below them would
    // break both construction and destruction.
    wrappertest::WrapperHarness h;
    ComPortController com{h.wrapper.get(), nullptr};
    ManualDelays delays;
    uitest::WrapperCallLog calls;
    ProvisionRecoveryController rc{h.wrapper.get(), &com};
    // Listens from construction on, so a count of 0 covers the whole test and not just its last
    // step.
    QSignalSpy completed{&rc, &ProvisionRecoveryController::recoveryCompleted};
    QStringList stages;
    // A light: OnOff on its first element, the Power OnOff Setup Server on its second.
    UiNodeDetails light = makeNode(kNode, {{{0x0000}, {0x1000}}, {{0x1007}}});
};

class Recovery : public ::testing::Test, public RecoveryRig {};

}  // namespace

// Each refused call breaks one rule: application ids 0 and 4 lie just outside 1 to 3, unicast 0 is
// no node address, and 31 digits are one short of a UUID. The controller gets no port controller,
// since storing a record needs no connection.
TEST(RecoveryRecords, initial_record_is_refused_for_bad_arguments) {
    wrappertest::WrapperHarness h;
    const NodeRecord node = wrappertest::makeNode(kNode);
    h.storeNodes({node});
    h.openArea();
    ProvisionRecoveryController rc(h.wrapper.get(), nullptr);
    // The signal carries a success flag, so a write that was tried and failed would be counted
    // too. A count of 0 therefore means that no write was answered at all.
    QSignalSpy writes(h.wrapper.get(), &MeshHostWrapper::provisionRecoveryWriteFinished);
    const QString uuid = keyHex(node.deviceUUID);
    rc.saveInitialRecord(kNode, uuid, 0, 0, 0);
    rc.saveInitialRecord(kNode, uuid, 4, 0, 0);
    rc.saveInitialRecord(0, uuid, 1, 0, 0);
    rc.saveInitialRecord(kNode, uuid.left(31), 1, 0, 0);
    // Writes are answered by the host's worker; without the drain the count could be 0 just
    // because the answer had not arrived yet.
    h.drain();
    EXPECT_EQ(writes.count(), 0);
    // Separators between the digits do not count.
    rc.saveInitialRecord(kNode, uuid.left(8) + "-" + uuid.mid(8), 3, 0, 1);
    h.drain();
    ASSERT_EQ(h.wrapper->provisionRecoveries().size(), 1u);
    const ProvisionRecoveryRecord r = h.wrapper->provisionRecoveries()[0];
    EXPECT_EQ(r.deviceUuid, node.deviceUUID);
    EXPECT_EQ(r.applicationId, 3);
    EXPECT_EQ(r.appKeyIndex, 1);
    // A new record begins at the first stage with no error and with its time set, so a node whose
    // setup breaks off early can be resumed from the start.
    EXPECT_EQ(r.stage, Stage::Composition);
    EXPECT_TRUE(r.lastError.empty());
    EXPECT_FALSE(r.updatedAt.empty());
    EXPECT_EQ(rc.recordFor(kNode).first, r);
    // The second half of the pair tells whether a record was found; the first half is of use only
    // when it is true.
    EXPECT_FALSE(rc.recordFor(0).second);
}

// Defaults beyond the limits are pulled in and not refused: from 20 and 5 the record ends up with
// 2 for power up and 15 for sensitivity. 15 is also where motionSensitivityGain stops rising. The
// defaults are saved before the initial record is made, because they are copied into the record at
// that point.
TEST(RecoveryRecords, initial_record_takes_the_saved_defaults_within_their_ranges) {
    wrappertest::WrapperHarness h;
    const NodeRecord node = wrappertest::makeNode(kNode);
    h.storeNodes({node});
    DeviceDefaultSettings s;
    s.values[0] = 20;
    s.values[8] = 5;
    h.db->setDefaultSettings(s);
    h.db->save();
    h.openArea();
    ProvisionRecoveryController rc(h.wrapper.get(), nullptr);
    rc.saveInitialRecord(kNode, keyHex(node.deviceUUID), 1, 0, 0);
    h.drain();
    ASSERT_EQ(h.wrapper->provisionRecoveries().size(), 1u);
    EXPECT_EQ(h.wrapper->provisionRecoveries()[0].lightOnPowerUp, 2);
    EXPECT_EQ(h.wrapper->provisionRecoveries()[0].motionSensorSensitivity, 15);
}

// markStageDone stores the stage after the one it is given, not the one after the stored stage:
// the record stands at Composition, and finishing AppKey takes it to Configuration. The three
// changes counted are the initial save, the stage and the error text.
TEST(RecoveryRecords, stage_writers_change_the_stored_record) {
    wrappertest::WrapperHarness h;
    const NodeRecord node = wrappertest::makeNode(kNode);
    h.storeNodes({node});
    h.openArea();
    ProvisionRecoveryController rc(h.wrapper.get(), nullptr);
    QSignalSpy changed(&rc, &ProvisionRecoveryController::recordsChanged);
    rc.saveInitialRecord(kNode, keyHex(node.deviceUUID), 1, 0, 0);
    h.drain();
    rc.markStageDone(kNode, Stage::AppKey);
    h.drain();
    EXPECT_EQ(rc.recordFor(kNode).first.stage, Stage::Configuration);
    rc.setStageError(kNode, Stage::Configuration, "2 configuration task(s) failed.");
    h.drain();
    EXPECT_EQ(rc.recordFor(kNode).first.lastError, "2 configuration task(s) failed.");
    EXPECT_EQ(changed.count(), 3);
    rc.markStageDone(9, Stage::AppKey);  // no record: nothing
    h.drain();
    EXPECT_EQ(changed.count(), 3);
}

// Walks through the conditions of a retry: a running backend in both modes, and an open dongle
// unless GATT is used. Each case checks that canRetry predicts what retry then does.
TEST_F(Recovery, can_retry_and_retry_agree) {
    holdRecord(Stage::Settings);
    snapshot({makeNode(kNode, {{{0x1000}}})});  // nothing to set: runs straight to the deletion
    // Dongle and GATT are varied apart from each other, so the last case proves that GATT needs no
    // dongle.
    const struct {
        const char* name;
        bool backend;
        bool gatt;
        bool dongle;
        bool allowed;
    } cases[] = {{"dongle connected", true, false, true, true},
                 {"dongle disconnected", true, false, false, false},
                 {"backend stopped", false, false, true, false},
                 {"gatt without dongle", true, true, false, true}};
    for (const auto& c : cases) {
        Peer::setBackendRunning(*h.wrapper, c.backend);
        h.wrapper->setUseGatt(c.gatt);
        com.setStateForTesting(c.dongle ? ComPortController::Open : ComPortController::Idle, c.dongle);
        EXPECT_EQ(rc.canRetry(), c.allowed) << c.name;
        rc.retry(kNode);
        // An allowed run stays busy because its deletion is not answered here; a refused one never
        // starts.
        EXPECT_EQ(rc.isBusy(), c.allowed) << c.name;
        EXPECT_FALSE(rc.canRetry()) << c.name;  // never while busy
        rc.retry(kNode);                        // refused while busy
        // Frees the controller for the next case. The record is still held by the wrapper, so the
        // next retry finds it again.
        rc.cancel();
    }
    // Two of the four cases are allowed and each starts the stage once. A second retry that
    // slipped through while busy would raise the count.
    EXPECT_EQ(stages.count("5 start Settings"), 2);
}

// Four sources can change whether a retry is possible: the backend, the I/O, the port and the
// records themselves. The bound is a minimum, since one source may cause more than one signal.
TEST_F(Recovery, records_changed_follows_the_conditions_of_retry) {
    holdRecord(Stage::Settings);
    QSignalSpy changed(&rc, &ProvisionRecoveryController::recordsChanged);
    emit h.wrapper->backendStateChanged(false);
    emit h.wrapper->ioStateChanged(true);
    com.setStateForTesting(ComPortController::Idle, false);
    emit h.wrapper->provisionRecoveriesChanged();
    EXPECT_GE(changed.count(), 4);
}

// The longest path, with the test answering each request and each save in turn. Composition goes
// on without waiting for its save; AppKey and Configuration end only when the save of the next
// stage is confirmed; Settings ends on the node's answer, and the run ends with the deletion.
TEST_F(Recovery, resumes_from_composition_through_every_stage) {
    // Index 1 and not 0, so that a request that lost the record's index and fell back to zero
    // would fail the checks below.
    holdRecord(Stage::Composition, 1);
    reportAppKey = 1;
    rc.retry(kNode);
    EXPECT_EQ(stages, QStringList{"5 start Composition"});
    delays.advance(300);
    EXPECT_EQ(calls.slotNames(), (QStringList{"cfgSelectNode", "cfgCompositionGet"}));
    report(CfgOp::CompositionGet, CfgPhase::Done);
    // The AppKey stage begins before its save is confirmed.
    EXPECT_EQ(stages, (QStringList{"5 start Composition", "5 Composition ok", "5 start AppKey"}));
    // The controller's own copy has moved on already, although no save was confirmed.
    EXPECT_EQ(rc.currentRecord().stage, Stage::AppKey);
    delays.advance(2000);
    EXPECT_EQ(calls.callsOf("cfgAppKeyAdd").value(0).args, (QVariantList{0, 1}));
    written(Stage::AppKey);  // the unwaited save: changes nothing
    // This status counts as success although the phase is Fail: the node already has the key,
    // which is what the stage wants. A retry would otherwise stick at a key that an earlier
    // attempt had delivered.
    report(CfgOp::AppKeyAdd, CfgPhase::Fail, 0x06);  // Key Index Already Stored
    // Still the same three entries: the key is accepted, but the stage waits for its save.
    EXPECT_EQ(stages.size(), 3);
    written(Stage::Configuration);
    EXPECT_EQ(stages.last(), "5 AppKey ok");
    // Configuration waits for the fresh snapshot, which brings the composition.
    snapshot({makeNode(kNode, {{{0x0000}, {0x1000}}, {{0x1007}}}, {{0, 1}})});
    EXPECT_EQ(stages.last(), "5 start Configuration");
    delays.advance(100);
    // Skips the three calls made so far: SelectNode, CompositionGet and AppKeyAdd. What remains
    // belongs to Configuration.
    const QStringList sent = calls.slotNames().mid(3);
    EXPECT_EQ(sent, (QStringList{"cfgSelectNode", "cfgSelectNode", "cfgModelAppBind"}));
    // The first bind goes to model 0x1000 on the first element. Model 0x0000 stands before it in
    // the list and gets no bind.
    EXPECT_EQ(calls.callsOf("cfgModelAppBind").value(0).args, (QVariantList{int(kNode), 0x1000u, 1}));
    report(CfgOp::ModelAppBind, CfgPhase::Done, 0, kNode, 0x1000);
    delays.advance(100);
    report(CfgOp::ModelAppBind, CfgPhase::Done, 0, kNode + 1, 0x1007);
    // The runner takes its next step 100 ms after an answer; this last wait lets it find that no
    // task is left.
    delays.advance(100);
    // The run is over; Settings waits for its saved stage.
    EXPECT_FALSE(rc.profileRunner()->isRunning());
    EXPECT_EQ(stages.last(), "5 start Configuration");
    // One confirmation does two things: it closes Configuration and starts Settings, whose request
    // goes out at once.
    written(Stage::Settings);
    EXPECT_EQ(stages.mid(4), (QStringList{"5 start Configuration", "5 Configuration ok", "5 start Settings"}));
    // A light: On Power Up on the element with the setup server.
    const QJsonObject powerUp = lastAudit("generic_onpowerup_set_unack");
    EXPECT_EQ(powerUp.value("dst").toString(), "0X0006");
    EXPECT_EQ(powerUp.value("on_power_up_state").toInt(), 2);
    EXPECT_EQ(powerUp.value("app_key_index").toInt(), 1);
    GenericUiEvent ev;
    ev.op = GenericUiEvent::OnPowerUpSet;
    ev.phase = GenericUiEvent::Done;
    // The answer must come from the element that was addressed, 6, and not from the node's first
    // address, 5.
    ev.dst = kNode + 1;
    emit h.wrapper->genericUiEventReceived(ev);
    EXPECT_EQ(stages.last(), "5 Settings ok");
    EXPECT_TRUE(rc.isBusy());  // until the record is gone
    deleted();
    EXPECT_EQ(completed.count(), 1);
    EXPECT_FALSE(rc.isBusy());
}

// A record at AppKey skips Composition: the calls hold no cfgCompositionGet. As in the full run,
// the record in memory moves on before the save is confirmed.
TEST_F(Recovery, appkey_stage_resumes_at_appkey_add) {
    holdRecord(Stage::AppKey, 1);
    rc.retry(kNode);
    delays.advance(2000);
    EXPECT_EQ(calls.slotNames(), (QStringList{"cfgSelectNode", "cfgAppKeyAdd"}));
    EXPECT_EQ(stages, QStringList{"5 start AppKey"});
    report(CfgOp::AppKeyAdd, CfgPhase::Done);
    EXPECT_EQ(rc.currentRecord().stage, Stage::Configuration);
}

// Model 0x1000 is bound to key 0 already, so there is no bind to send and the stage succeeds after
// one step. The node has no setting either, so Settings starts and ends within the same
// confirmation, and the deletion is all that is left to answer.
TEST_F(Recovery, configuration_of_an_all_bound_node_goes_on_to_settings) {
    holdRecord(Stage::Configuration);
    snapshot({makeNode(kNode, {{{0x1000, {0}}}})});
    rc.retry(kNode);
    delays.advance(100);  // the runner's lone SelectNode
    written(Stage::Settings);
    EXPECT_EQ(stages, (QStringList{"5 start Configuration", "5 Configuration ok", "5 start Settings",
                                   "5 Settings ok"}));
    deleted();
    EXPECT_EQ(completed.count(), 1);
}

// One setting is made per node. The setup server sits on address 6 and the sensor on 7; the
// power-up request goes to 6 and the sensor is not even asked for its descriptors.
TEST_F(Recovery, settings_power_up_wins_over_a_later_sensor) {
    holdRecord(Stage::Settings);
    snapshot({makeNode(kNode, {{{0x1000}}, {{0x1007}}, {{0x1100}}})});
    rc.retry(kNode);
    EXPECT_EQ(lastAudit("generic_onpowerup_set_unack").value("dst").toString(), "0X0006");
    EXPECT_TRUE(lastAudit("sensor_descriptor_get").isEmpty());
}

// Two steps: the descriptors tell which property the sensor has, then the setting is written for
// that property. 0x004D is chosen although 0x0042 comes first in the list; the failure table shows
// that 0x0042 alone also leads to a write.
TEST_F(Recovery, settings_sensitivity_goes_to_the_presence_property) {
    holdRecord(Stage::Settings);
    snapshot({makeNode(kNode, {{{0x1100}}})});
    rc.retry(kNode);
    EXPECT_EQ(lastAudit("sensor_descriptor_get").value("dst").toString(), "0X0005");
    SensorUiEvent ev;
    ev.op = SensorUiEvent::DescriptorGet;
    ev.phase = SensorUiEvent::Done;
    ev.src = kNode;
    ev.descriptors = {0x0042, 0x004D};
    emit h.wrapper->sensorUiEventReceived(ev);
    const QJsonObject set = lastAudit("sensor_setting_set");
    EXPECT_EQ(set.value("sensor_property_id").toString(), "0X004D");
    EXPECT_EQ(set.value("setting_property_id").toString(), "0X0074");
    EXPECT_EQ(set.value("raw_len").toInt(), 4);
    // The event is used again, so phase and source stay Done and kNode; the property now names the
    // setting that was written.
    ev.op = SensorUiEvent::SettingSet;
    ev.propertyId = 0x0074;
    emit h.wrapper->sensorUiEventReceived(ev);
    EXPECT_EQ(stages.last(), "5 Settings ok");
}

// The gain is sent in four bytes, lowest first: 87 A4 00 00 is 0xA487, or 42119. The values fit a
// line from 2130 at 0 to 68778 at 15, a step of 4443.2; 9 gives 42118.8, rounded to 42119. Above
// 15 the result stays the same.
TEST(RecoverySettings, sensitivity_gain_bytes) {
    EXPECT_EQ(motionSensitivityGain(9), (QList<quint8>{0x87, 0xA4, 0x00, 0x00}));
    EXPECT_EQ(motionSensitivityGain(20), (QList<quint8>{0xAA, 0x0C, 0x01, 0x00}));
    EXPECT_EQ(motionSensitivityGain(15), motionSensitivityGain(20));
    EXPECT_EQ(motionSensitivityGain(0), (QList<quint8>{0x52, 0x08, 0x00, 0x00}));  // 2130
}

// With neither a setup server nor a sensor there is no answer to wait for, so the stage ends
// inside retry. Completion is still held back until the deletion is confirmed.
TEST_F(Recovery, node_without_a_setting_completes_at_once) {
    holdRecord(Stage::Settings);
    snapshot({makeNode(kNode, {{{0x1000}}})});
    rc.retry(kNode);
    EXPECT_EQ(stages, (QStringList{"5 start Settings", "5 Settings ok"}));
    deleted();
    EXPECT_EQ(completed.count(), 1);
}

namespace {

// The text is both the expected error and the name of the case. The record starts at stage, nodes
// is the snapshot, and drive plays the node's part; it stays empty where the stage fails without
// any answer.
struct FailureCase {
    const char* text;
    Stage stage;
    QList<UiNodeDetails> nodes;
    std::function<void(RecoveryRig&)> drive;
};

// Serves both steps of the sensor exchange: the descriptors matter to the first and the property
// to the second.
void sensorReport(RecoveryRig& t, quint8 op, quint8 phase, std::vector<uint16_t> descriptors) {
    SensorUiEvent ev;
    ev.op = op;
    ev.phase = phase;
    ev.src = kNode;
    ev.propertyId = 0x0074;
    ev.descriptors = std::move(descriptors);
    emit t.h.wrapper->sensorUiEventReceived(ev);
}

}  // namespace

// The failures differ in cause but share one ending: the text is put into the record, the run
// stays busy until that save is answered, and then the stage fails with the same text and the
// controller is free.
TEST(RecoveryFailure, each_failure_ends_with_its_text_saved_in_the_record) {
    const UiNodeDetails sensor = makeNode(kNode, {{{0x1100}}});
    const UiNodeDetails light = makeNode(kNode, {{{0x1000}}, {{0x1007}}});
    const FailureCase cases[] = {
        {"Composition Data Get: no Composition Data Status from the node (timed out). Tried 3 times.", Stage::Composition, {}, [](RecoveryRig& t) {
             // A single timeout does not end the stage. Each round lets the next try go out and
             // then reports status 0xFF; the third one gives up.
             for (int i = 0; i < 3; ++i) {
                 t.delays.advance(1000);
                 t.report(CfgOp::CompositionGet, CfgPhase::Fail, 0xFF);
             }
         }},
        {"AppKey Add refused by the node: Insufficient Resources (0x05).", Stage::AppKey, {}, [](RecoveryRig& t) {
             t.delays.advance(2000);
             // The phase is Done, yet the stage fails: the status decides, not the phase.
             t.report(CfgOp::AppKeyAdd, CfgPhase::Done, 0x05);
         }},
        {"The node composition is unavailable.", Stage::Configuration, {makeNode(kNode, {}, {})}, {}},
        {"1 configuration task(s) failed.", Stage::Configuration, {light}, [](RecoveryRig& t) {
             // The second bind still runs after the first has failed, so the text counts failed
             // tasks once the runner has finished.
             t.delays.advance(100);
             t.report(CfgOp::ModelAppBind, CfgPhase::Fail, 0x01, kNode, 0x1000);
             t.delays.advance(100);
             t.report(CfgOp::ModelAppBind, CfgPhase::Done, 0, kNode + 1, 0x1007);
             t.delays.advance(100);
         }},
        {"Unable to save the recovery stage.", Stage::Configuration, {makeNode(kNode, {{{0x1000, {0}}}})},
         [](RecoveryRig& t) {
             t.delays.advance(100);
             // The binding itself succeeded; what fails is the save of the next stage. The error
             // is then saved in a second write, which the loop below answers.
             t.written(Stage::Settings, false);
         }},
        {"The node is not available in the current topology.", Stage::Settings, {}, {}},
        {"Settings timed out.", Stage::Settings, {light}, [](RecoveryRig& t) { t.delays.advance(12000); }},
        {"On PowerUp setting failed.", Stage::Settings, {light}, [](RecoveryRig& t) {
             GenericUiEvent ev;
             ev.op = GenericUiEvent::OnPowerUpSet;
             ev.phase = GenericUiEvent::Fail;
             ev.status = 1;
             ev.dst = kNode + 1;
             emit t.h.wrapper->genericUiEventReceived(ev);
         }},
        {"Sensor descriptor request failed.", Stage::Settings, {sensor},
         [](RecoveryRig& t) { sensorReport(t, SensorUiEvent::DescriptorGet, SensorUiEvent::Done, {}); }},
        {"Sensor sensitivity setting failed.", Stage::Settings, {sensor}, [](RecoveryRig& t) {
             sensorReport(t, SensorUiEvent::DescriptorGet, SensorUiEvent::Done, {0x0042});
             sensorReport(t, SensorUiEvent::SettingSet, SensorUiEvent::Fail, {});
         }},
        {"Unable to clear the recovery record.", Stage::Settings, {makeNode(kNode, {{{0x1000}}})},
         [](RecoveryRig& t) { t.deleted(false); }},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.text);
        // A new host, wrapper and controller for each case, so that no record or timer of one case
        // reaches the next.
        RecoveryRig t;
        t.holdRecord(c.stage);
        t.snapshot(c.nodes);
        t.rc.retry(kNode);
        if (c.drive) c.drive(t);
        // The reason goes into the record with the failed stage; the stage
        // ends once the save is answered, whatever its outcome.
        EXPECT_EQ(t.rc.currentRecord().lastError, c.text);
        EXPECT_TRUE(t.rc.isBusy());
        // The stage is read from the record and not from the table, so the answer fits whatever
        // stage the controller holds at that moment.
        t.written(t.rc.currentRecord().stage, false);
        ASSERT_FALSE(t.stages.isEmpty());
        EXPECT_TRUE(t.stages.last().endsWith(QStringLiteral(" failed: ") + c.text)) << t.stages.last().toStdString();
        EXPECT_FALSE(t.rc.isBusy());
        EXPECT_EQ(t.completed.count(), 0);
    }
}

// Over GATT the proxy has to open before Configuration or Settings sends anything. One failed
// attempt ends either stage, each with its own text.
TEST_F(Recovery, gatt_stages_fail_when_the_proxy_does_not_open) {
    holdRecord(Stage::Configuration);
    h.wrapper->setUseGatt(true);
    snapshot({light});
    rc.retry(kNode);
    EXPECT_EQ(calls.slotNames(), QStringList{"openGattProxy"});
    emit h.wrapper->ioTransitionStateChanged(true);
    emit h.wrapper->ioTransitionStateChanged(false);  // ended with the I/O closed
    QCoreApplication::sendPostedEvents();  // the outcome is read after the wrapper's handler
    written(Stage::Configuration);
    EXPECT_EQ(stages.last(), "5 Configuration failed: Unable to open the node for configuration.");
    rc.cancel();
    ProvisionRecoveryRecord r = rc.recordFor(kNode).first;
    r.stage = Stage::Settings;
    // The stored record can be changed only through a running host, so it is started for this save
    // and stopped again. After that the events are delivered and the flag forced, in the same
    // order as in holdRecord.
    h.wrapper->meshHost()->start();
    h.wrapper->saveProvisionRecovery(r);
    h.drain();
    h.wrapper->meshHost()->stop();
    QCoreApplication::sendPostedEvents();
    Peer::setBackendRunning(*h.wrapper, true);
    rc.retry(kNode);
    // The end of the transition is enough; its start need not have been seen.
    emit h.wrapper->ioTransitionStateChanged(false);
    QCoreApplication::sendPostedEvents();
    written(Stage::Settings);
    EXPECT_EQ(stages.last(), "5 Settings failed: Unable to open the node for settings.");
}

// The wait of the first run must be dropped by cancel. If it survived, the late answer would be
// read as a failure of the second run, which no longer uses the proxy.
TEST_F(Recovery, a_cancelled_proxy_wait_does_not_step_into_the_next_run) {
    holdRecord(Stage::Configuration);
    h.wrapper->setUseGatt(true);
    snapshot({light});
    rc.retry(kNode);
    rc.cancel();
    h.wrapper->setUseGatt(false);
    rc.retry(kNode);  // over the dongle: configures at once
    ASSERT_TRUE(rc.profileRunner()->isRunning());
    emit h.wrapper->ioTransitionStateChanged(false);  // the first run's proxy attempt ends
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(stages.filter("failed").isEmpty());
    EXPECT_TRUE(rc.profileRunner()->isRunning());
    EXPECT_TRUE(rc.currentRecord().lastError.empty());
}

// AppKey treats the proxy differently from Configuration and Settings: a closed connection is
// tried again, and the stage fails after four openings. Each round reports the link as closed and
// lets 2 seconds pass.
TEST_F(Recovery, gatt_proxy_failure_before_appkey_add_ends_the_stage) {
    holdRecord(Stage::AppKey);
    h.wrapper->setUseGatt(true);
    rc.retry(kNode);
    for (int attempt = 1; attempt <= 4; ++attempt) {
        emit h.wrapper->ioStateChanged(false);
        delays.advance(2000);
    }
    EXPECT_EQ(calls.count("openGattProxy"), 4);
    written(Stage::AppKey);
    EXPECT_EQ(stages.last(), "5 AppKey failed: The GATT proxy connection to the node did not open (4 attempts).");
    EXPECT_FALSE(rc.isBusy());
}

// A stage the controller cannot run must not leave it busy. Unlike the other failures this one
// ends inside retry, with no save to be answered.
TEST_F(Recovery, setup_record_ends_with_a_failure_and_leaves_the_controller_free) {
    holdRecord(Stage::Composition);
    // A stage past Settings, as marking Settings done leaves it.
    h.wrapper->meshHost()->start();
    rc.markStageDone(kNode, Stage::Settings);
    h.drain();
    h.wrapper->meshHost()->stop();
    QCoreApplication::sendPostedEvents();
    Peer::setBackendRunning(*h.wrapper, true);
    ASSERT_EQ(provisionRecoveryStageName(rc.recordFor(kNode).first.stage), "Setup");
    rc.retry(kNode);
    EXPECT_EQ(stages, (QStringList{"5 start Setup", "5 Setup failed: The recovery stage is unknown."}));
    EXPECT_FALSE(rc.isBusy());
    EXPECT_TRUE(rc.canRetry());
}

// Cancel adds no entry to the stage log: the stage is neither finished nor failed. The stored
// record keeps its stage, so a later retry can take up Configuration again.
TEST_F(Recovery, cancel_during_configuration_stops_the_runner_and_later_writes_do_nothing) {
    holdRecord(Stage::Configuration);
    snapshot({light});
    rc.retry(kNode);
    ASSERT_TRUE(rc.profileRunner()->isRunning());
    rc.cancel();
    EXPECT_FALSE(rc.profileRunner()->isRunning());
    EXPECT_FALSE(rc.isBusy());
    written(Stage::Settings);
    // Well past the 12 seconds within which Settings times out, so a timer left running by the
    // cancelled run would show up in the log.
    delays.advance(20000);
    EXPECT_EQ(stages, QStringList{"5 start Configuration"});
    EXPECT_EQ(rc.recordFor(kNode).first.stage, Stage::Configuration);
}

// Checks the limit from both sides: 1 ms before it the stage still waits, and at the limit it
// fails just as if the proxy had reported a failure.
TEST_F(Recovery, a_proxy_that_never_answers_fails_the_stage_and_leaves_retry_open) {
    holdRecord(Stage::Configuration);
    h.wrapper->setUseGatt(true);
    snapshot({light});
    rc.retry(kNode);
    delays.advance(ProvisionRecoveryController::kProxyWaitMs - 1);
    EXPECT_TRUE(rc.isBusy());
    delays.advance(1);
    written(Stage::Configuration);
    EXPECT_EQ(stages.last(), "5 Configuration failed: Unable to open the node for configuration.");
    EXPECT_FALSE(rc.isBusy());
    EXPECT_TRUE(rc.canRetry());
    // The proxy's late answer belongs to no run any more.
    const int before = int(stages.size());
    emit h.wrapper->ioTransitionStateChanged(false);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(stages.size(), before);
}

TEST_F(Recovery, a_node_without_models_is_a_failed_configuration) {
    holdRecord(Stage::Configuration);
    // One element with an empty model list. A node with no elements at all is a different failure,
    // with the text that its composition is unavailable.
    snapshot({makeNode(kNode, {QList<ModelSpec>{}})});
    rc.retry(kNode);
    written(Stage::Configuration);
    EXPECT_EQ(stages.last(), "5 Configuration failed: No models were available for configuration.");
    EXPECT_FALSE(rc.profileRunner()->isRunning());
    EXPECT_EQ(completed.count(), 0);
    // A failure leaves the stage where it was, so the next retry repeats Configuration and does
    // not skip it.
    EXPECT_EQ(rc.currentRecord().stage, Stage::Configuration);
}

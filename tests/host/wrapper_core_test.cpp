/*
 * Checks how MeshHostWrapper turns work done on other threads into signals for the GUI thread.
 * Tests drive it through the harness, either with real requests to the host or by raising store
 * events through the test peer, and then pump the event loop so that queued results can arrive.
 * Much depends on when that loop runs: a result still queued when the wrapper stops must be
 * dropped, and the ready signal waits for an open bearer and both lists. The remaining tests cover
 * type registration, log and audit records and the node list shared with the store.
 */
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QSignalSpy>
#include <QThread>

#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include "host/MeshHostWrapperText.h"
#include "support/WrapperHarness.h"

using namespace wrappertest;

namespace {

// Connected directly to every signal of an object: notes which signals fired
// and whether any fired off the thread that made the probe.
class ThreadProbe : public QObject {
    Q_OBJECT
public:
    // Starts at methodOffset, so it connects the signals declared by the class of the source
    // itself and leaves out inherited ones such as destroyed. The slot is looked up by its text
    // signature, so renaming hit or giving it a parameter means changing the string too.
    explicit ThreadProbe(QObject& source) : home_(QThread::currentThread()) {
        const QMetaObject* mo = source.metaObject();
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("hit()"));
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
            const QMetaMethod m = mo->method(i);
            // A direct connection runs hit on the thread that emits. A queued one would bring it
            // back to the home thread and hide a signal raised elsewhere.
            if (m.methodType() == QMetaMethod::Signal) connect(&source, m, this, slot, Qt::DirectConnection);
        }
    }
    std::set<std::string> fired;
    int offThread = 0;

public slots:
    // Counts instead of failing on the spot, so a test can go through its whole scenario and check
    // offThread once at the end. The signal name is found from the sender and the index Qt keeps
    // during the slot call, so hit has to be called by a signal.
    void hit() {
        if (QThread::currentThread() != home_) ++offThread;
        fired.insert(sender()->metaObject()->method(senderSignalIndex()).name().toStdString());
    }

private:
    QThread* home_;
};

// Used both as the event sent in and as the expected value, so a test can spoil its own copy and
// still compare with an untouched one.
AccessRxEvent sampleAccessRx() {
    AccessRxEvent e;
    e.src = 0x0005;
    e.dst = 0x0001;
    e.opcode = 0x8204;
    e.netKeyIndex = 0;
    e.appKey = 1;
    e.appKeyIndex = 0;
    e.hasRssi = 1;
    e.rssi = -42;
    e.params = {0x01, 0x02, 0x03};
    return e;
}

}  // namespace

// A queued call that names a type by text needs that name registered; fromName gives an invalid
// type for an unknown one.
TEST(MeshHostWrapper, registers_the_names_queued_calls_use) {
    WrapperHarness h;
    for (const char* name : {"QVector<UiNodeDetails>", "QVector<UiGattProxyDevice>", "UiBusEvent", "QJsonObject",
                             "ProvisionRecoveryRecord", "ProvisionRecoveryStage", "QVector<UiKeyRecord>",
                             "QVector<UiNetKeyRecord>", "QVector<UiAppKeyRecord>", "QVector<UiAreaKeyMapRecord>"}) {
        EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;
    }
    // In Qt 6 QVector is an alias of QList, so both spellings must lead to the same type.
    EXPECT_EQ(QMetaType::fromName("QVector<UiNodeDetails>"), QMetaType::fromType<QList<UiNodeDetails>>());
    // A node list in a variant reads as a sequence.
    const QVariant list = QVariant::fromValue(QList<UiNodeDetails>{UiNodeDetails{}, UiNodeDetails{}});
    EXPECT_TRUE(list.canConvert<QVariantList>());
    EXPECT_EQ(list.value<QVariantList>().size(), 2);
}

TEST(MeshHostWrapper, every_signal_comes_on_the_gui_thread) {
    WrapperHarness h;
    h.storeNodes({makeNode(2)});
    // Made before the area opens, so that signals raised during the opening are noted too.
    ThreadProbe probe(*h.wrapper);

    h.openArea(0);
    MeshHostWrapperTestPeer::reportIo(*h.wrapper, true);
    h.drain();

    // Raised on a thread of its own, as the Transport worker raises it.
    QSignalSpy rx(h.wrapper.get(), &MeshHostWrapper::accessRxEventReceived);
    // The sender overwrites its bytes with 0xEE right after onAccessRx returns, and the GUI loop
    // has not run yet. Receiving 01 02 03 therefore shows that the bytes were copied inside that
    // call.
    std::thread([&] {
        AccessRxEvent e = sampleAccessRx();
        h.wrapper->meshHost()->transport().onAccessRx(e);
        e.params.assign(3, 0xEE);  // the stack reuses its copy at once
    }).join();
    ASSERT_TRUE(hosttest::pumpUntil([&] { return rx.count() == 1; }));
    const auto got = rx.at(0).at(0).value<AccessRxEvent>();
    const AccessRxEvent want = sampleAccessRx();
    EXPECT_EQ(got.src, want.src);
    EXPECT_EQ(got.opcode, want.opcode);
    EXPECT_EQ(got.rssi, want.rssi);
    EXPECT_EQ(got.params, want.params);

    h.wrapper->saveProvisionRecovery(recoveryFor(makeNode(2), ProvisionRecoveryStage::AppKey));
    // Requests to a node that never answers report their start or their
    // failure through each controller's callback.
    MeshHost* host = h.wrapper->meshHost();
    host->cfgSelectNode(2);
    host->cfgCompositionGet();
    host->sensorDescriptorGet(2, 0);
    host->lightLightnessGet(2, 0);
    host->genericOnOffGet(2, 0);
    host->vendorRequestStatisticsData(2, 0, {}, 0x0166, false);
    // Each round delivers what is waiting and moves the harness clock on by one second, so request
    // timeouts pass without real waiting. It ends once every listed signal has fired at least
    // once.
    const auto pumpFor = [&](const std::vector<std::string>& names) {
        return hosttest::pumpUntil([&] {
            h.drain();
            h.clock.advance(std::chrono::seconds(1));
            return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return probe.fired.count(n); });
        });
    };
    // The loop has not been pumped since the requests were made, so this spy still sees the Start
    // event as its first entry.
    QSignalSpy generic(h.wrapper.get(), &MeshHostWrapper::genericUiEventReceived);
    const std::vector<std::string> results = {"cfgUiEventReceived", "sensorUiEventReceived",
                                              "lightingUiEventReceived", "genericUiEventReceived",
                                              "vendorStatisticsDataReceived"};
    EXPECT_TRUE(pumpFor(results));
    ASSERT_GE(generic.count(), 1);
    const auto started = generic.at(0).at(0).value<GenericUiEvent>();
    EXPECT_EQ(started.op, GenericUiEvent::OnOffGet);
    EXPECT_EQ(started.phase, GenericUiEvent::Start);
    EXPECT_EQ(started.dst, 2);
    QSignalSpy batch(h.wrapper.get(), &MeshHostWrapper::batchSetTtlFinished);
    host->batchSetPublicationTtl(5);  // no model publishes: finished at once
    EXPECT_TRUE(pumpFor({"batchSetTtlFinished"}));
    const int total = batch.at(0).at(0).toInt();
    const int failed = batch.at(0).at(2).toInt();
    // The three arguments are the total, the successes and the failures; the successes must never
    // fall below zero.
    EXPECT_EQ(batch.at(0).at(1).toInt(), std::max(0, total - failed));
    host->vendorClearAllStatisticsData(2, 0, 0x0166, false);  // one vendor request at a time
    EXPECT_TRUE(pumpFor({"vendorStatisticsDataCleared"}));
    h.wrapper->stop();

    // Checked after stop, so signals raised while stopping count as well.
    EXPECT_EQ(probe.offThread, 0);
    for (const char* name : {"event", "backendStateChanged", "backendReady", "logLineAdded", "auditRecordReady",
                             "nodesSnapshotChanged", "groupsChanged", "netKeysChanged", "ioStateChanged",
                             "accessRxEventReceived", "provisionRecoveryWriteFinished",
                             "provisionRecoveriesChanged", "areaOperationsCancelled", "unprovReset",
                             "scanStateChanged"}) {
        EXPECT_TRUE(probe.fired.count(name)) << name;
    }
}

TEST(MeshHostWrapper, results_queued_before_a_stop_never_arrive) {
    WrapperHarness h;
    h.storeNodes({makeNode(2)});
    h.openArea(0);
    QSignalSpy snapshots(h.wrapper.get(), &MeshHostWrapper::nodesSnapshotChanged);
    QSignalSpy rx(h.wrapper.get(), &MeshHostWrapper::accessRxEventReceived);

    // Let the worker queue its replies, without running the GUI thread.
    h.wrapper->requestNodesSnapshot();
    h.wrapper->requestNetKeys();
    std::promise<void> ran;
    MeshHost* host = h.wrapper->meshHost();
    // Posted tasks run in order, and onAccessRx posts its own task before the inner post here.
    // When the promise is set, the event has therefore been handed on.
    host->post([&] {
        host->transport().onAccessRx(sampleAccessRx());  // hands the event on in a task of its own
        host->post([&] { ran.set_value(); });
    });
    // Blocks without running the GUI event loop, which keeps the replies queued until after the
    // stop.
    ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

    h.wrapper->stop();  // the one snapshot it publishes itself is the empty one
    // The baseline is taken after stop because stop itself publishes a snapshot; what matters is
    // that the counts do not grow from here.
    const int afterStop = static_cast<int>(snapshots.count());
    const qsizetype linesAfterStop = h.lines.size();
    QCoreApplication::processEvents();
    // A second pass delivers anything that the first one queued in turn.
    QCoreApplication::processEvents();
    EXPECT_EQ(snapshots.count(), afterStop);
    EXPECT_EQ(rx.count(), 0);
    EXPECT_EQ(h.lines.size(), linesAfterStop);
    EXPECT_TRUE(h.wrapper->uiStore()->nodeSnapshot().isEmpty());
    EXPECT_FALSE(h.wrapper->isBackendRunning());
}

TEST(MeshHostWrapper, backend_ready_fires_once_after_both_lists_in_either_order) {
    for (const bool groupsFirst : {true, false}) {
        WrapperHarness h;
        QSignalSpy ready(h.wrapper.get(), &MeshHostWrapper::backendReady);
        QSignalSpy groups(h.wrapper.get(), &MeshHostWrapper::groupsChanged);
        // The bearer is opened first because the lists alone do not raise backendReady, as the
        // next test shows.
        MeshHostWrapperTestPeer::setIoOpen(*h.wrapper, true);
        const std::function<void()> groupList = [&] { MeshHostWrapperTestPeer::raise(*h.wrapper, UiBusEvent::GroupList); };
        const std::function<void()> netKeyList = [&] {
            MeshHostWrapperTestPeer::raise(*h.wrapper, UiBusEvent::NetKeyList, {{"indices", QVariantList{0}}});
        };
        (groupsFirst ? groupList : netKeyList)();
        EXPECT_EQ(ready.count(), 0);
        (groupsFirst ? netKeyList : groupList)();
        EXPECT_EQ(ready.count(), 1);
        // A repeated list is still passed on, so groupsChanged reaches 2, but backendReady stays
        // at 1 for this opening.
        groupList();
        EXPECT_EQ(ready.count(), 1) << "groups first " << groupsFirst;
        EXPECT_EQ(groups.count(), 2);
        EXPECT_TRUE(h.wrapper->hasNetKeys());
        EXPECT_TRUE(h.wrapper->hasGroups());
    }
}

TEST(MeshHostWrapper, backend_ready_is_armed_again_by_a_close) {
    WrapperHarness h;
    h.openArea(0);  // both lists arrive while the bearer is closed
    QSignalSpy ready(h.wrapper.get(), &MeshHostWrapper::backendReady);
    QSignalSpy netKeys(h.wrapper.get(), &MeshHostWrapper::netKeysChanged);
    EXPECT_TRUE(h.wrapper->hasNetKeys());
    EXPECT_EQ(ready.count(), 0);

    // The opening counts the lists that came before it, before the fresh replies.
    MeshHostWrapperTestPeer::reportIo(*h.wrapper, true);
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(netKeys.count(), 0);
    h.drain();
    EXPECT_EQ(netKeys.count(), 1);
    EXPECT_EQ(ready.count(), 1);

    // Closing forgets both lists. Otherwise the next opening would count the old ones and raise
    // backendReady before fresh replies came.
    MeshHostWrapperTestPeer::reportIo(*h.wrapper, false);
    EXPECT_FALSE(h.wrapper->hasNetKeys());
    EXPECT_FALSE(h.wrapper->hasGroups());
    MeshHostWrapperTestPeer::reportIo(*h.wrapper, true);
    EXPECT_EQ(ready.count(), 1);  // waits for the lists of the new opening
    h.drain();
    EXPECT_EQ(ready.count(), 2);
}

TEST(MeshHostWrapper, backend_events_of_the_host_become_store_events) {
    WrapperHarness h;
    h.openArea(0);
    // Raised once by the opening itself and once by the host's started event.
    EXPECT_EQ(std::count(h.kinds.begin(), h.kinds.end(), int(UiBusEvent::BackendRunning)), 2);
    EXPECT_TRUE(h.wrapper->isBackendRunning());

    // The host alone stopping (not the wrapper's stop): its event arrives queued.
    h.kinds.clear();
    h.wrapper->meshHost()->stop();
    // Still empty, as the stop event waits in the queue of the GUI thread until the loop is
    // pumped.
    EXPECT_TRUE(h.kinds.empty());
    ASSERT_TRUE(hosttest::pumpUntil([&] { return !h.kinds.empty(); }));
    EXPECT_EQ(h.kinds, (std::vector<int>{UiBusEvent::BackendStopped}));
    EXPECT_FALSE(h.wrapper->isBackendRunning());
}

TEST(MeshHostWrapper, log_lines_and_audit_records) {
    WrapperHarness h;
    h.wrapper->addHostLogLine("");
    EXPECT_TRUE(h.kinds.empty());
    // The %1 must come out unchanged: a line that contains a placeholder is text, not a format to
    // fill in.
    h.wrapper->addHostLogLine("hello %1");
    EXPECT_EQ(h.kinds, (std::vector<int>{UiBusEvent::LogLine}));
    ASSERT_EQ(h.lines.size(), 1);
    EXPECT_TRUE(h.lines[0].startsWith('[')) << h.lines[0].toStdString();
    EXPECT_TRUE(h.lines[0].endsWith("] hello %1"));

    // An audit record without details has exactly two keys.
    h.wrapper->stop();
    ASSERT_EQ(h.audits.size(), 1u);
    EXPECT_EQ(h.audits[0], (QJsonObject{{"kind", "command"}, {"action", "backend_stop"}}));
}

TEST(MeshHostWrapper, node_snapshot_reference_is_the_store_list) {
    WrapperHarness h;
    // Compares addresses, so equal contents in a separate list would not pass.
    EXPECT_EQ(&h.wrapper->nodesSnapshot(), &h.wrapper->uiStore()->nodeSnapshot());
    EXPECT_TRUE(emptyNodeDetailsList().isEmpty());
}

#include "wrapper_core_test.moc"

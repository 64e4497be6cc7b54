// The task runner against the real wrapper with its backend stopped: requests
// are recorded, configuration events are fed in, time moves by hand.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "host/support/WrapperHarness.h"
#include "support/ManualDelays.h"
#include "support/TaskNodes.h"
#include "ui/commissioning/ProfileRunner.h"
#include "ui/commissioning/ProfileTaskText.h"
#include "uisupport/WrapperCallLog.h"

using namespace commissioningtest;

namespace {

// Fields not named here keep the defaults of ProfileTask. The type is a plain int, which lets a
// test pass a number that is no task type.
ProfileTask task(int type, quint16 unicast, quint16 element = 0, quint32 model = 0, quint16 address = 0) {
    ProfileTask t;
    t.type = type;
    t.unicast = unicast;
    t.elementAddress = element;
    t.modelId = model;
    t.address = address;
    return t;
}

// Each test hands a task list to the runner, plays the node's answers with report() and moves time
// with delays. What was sent is read from calls, what the runner made of it from the spies, the
// two string lists and the log lines.
class Runner : public ::testing::Test {
protected:
    Runner() {
        QObject::connect(&runner, &ProfileRunner::taskStarted,
                         [this](const QString& id, int, int, const QString&) { startedIds << id; });
        // Joins id, outcome and failure text into one string, so a success reads
        // "bind:5:6:4096:0#0 ok" and a failure has its message after "fail".
        QObject::connect(&runner, &ProfileRunner::taskFinished, [this](const QString& id, bool ok, const QString& f) {
            results << (id + (ok ? " ok" : " fail ") + f);
        });
    }

    // Element and model default to 0, which suits answers to node-wide requests such as AppKeyAdd.
    // Status 0 is success.
    void report(quint8 op, quint8 phase, quint16 unicast, quint16 element = 0, quint32 model = 0,
                quint32 address = 0, quint8 status = 0) {
        emitCfgReport(*h.wrapper, {op, phase, unicast, element, model, address, status});
    }
    QStringList profileLines() const {
        QStringList out;
        for (const QString& line : h.lines) {
            // Cuts off whatever stands before the tag, so the expected strings need no time stamp.
            // Lines without the tag are left out.
            const qsizetype at = line.indexOf(QStringLiteral("[PROFILE] "));
            if (at >= 0) out << line.mid(at);
        }
        return out;
    }

    // Must stay ahead of runner: members are built in this order and destroyed in reverse, so the
    // wrapper exists when the runner takes its pointers and outlives it.
    wrappertest::WrapperHarness h;
    ManualDelays delays;
    uitest::WrapperCallLog calls;
    ProfileRunner runner{h.wrapper->uiStore(), h.wrapper.get()};
    // Both spies connect to runner in their initialisers and so have to be declared after it.
    QSignalSpy finished{&runner, &ProfileRunner::finished};
    QSignalSpy failed{&runner, &ProfileRunner::taskFailed};
    QStringList startedIds;
    QStringList results;
};

}  // namespace

TEST_F(Runner, nothing_to_run_emits_nothing) {
    QSignalSpy started(&runner, &ProfileRunner::started);
    runner.start({});
    ConfigInputTable placement;
    // The entry yields no tasks, so startForNodes() behaves like start() with an empty list: no
    // started and no finished signal, and the runner stays idle.
    placement[0x0042][0x0042] = {};  // a node the snapshot does not hold
    runner.startForNodes(placement, 0, 0);
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(runner.isRunning());
}

TEST_F(Runner, select_node_alone_finishes_without_a_time_out) {
    runner.start({task(ProfileTaskType::SelectNode, 5)});
    // The request goes out inside start(), before any time has passed.
    EXPECT_EQ(calls.slotNames(), QStringList{"cfgSelectNode"});
    EXPECT_EQ(calls.calls()[0].args, QVariantList{5});
    // SelectNode waits for no report, so one gap of 100 ms is enough to complete it and end the
    // run.
    delays.advance(100);
    ASSERT_EQ(finished.count(), 1);
    // The arguments are the number of tasks done and the number failed.
    EXPECT_EQ(finished[0], (QVariantList{1, 0}));
    EXPECT_EQ(startedIds, QStringList{"select:5#0"});
    // Longer than the 12 s and the 50 s time-out, so a timer left over from the run would show up
    // as a failure.
    delays.advance(60000);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(profileLines(), (QStringList{"[PROFILE] Task 1/1 START: SelectNode 0X0005",
                                           "[PROFILE] Task 1/1 DONE: SelectNode 0X0005"}));
}

TEST_F(Runner, sends_each_request_after_selecting_its_node) {
    // Every value differs from the others, so arguments passed in the wrong order would show in
    // the recorded call.
    ProfileTask pub = task(ProfileTaskType::PubSet, 5, 6, 0x1000, 0xC001);
    pub.appKeyIndex = 1;
    pub.ttl = 7;
    pub.period = 0x4A;
    pub.retransmit = 2;
    ProfileTask add = task(ProfileTaskType::AppKeyAdd, 5);
    add.netKeyIndex = 2;
    add.appKeyIndex = 1;
    runner.start({add, pub});
    // The second task starts only after the first has its result and the 100 ms gap has passed.
    report(CfgOp::AppKeyAdd, CfgPhase::Done, 5);
    delays.advance(100);
    // The node is selected again before the second request although it is the same one. The
    // recorded arguments below hold no node address, so a request depends on the selection before
    // it.
    EXPECT_EQ(calls.slotNames(), (QStringList{"cfgSelectNode", "cfgAppKeyAdd", "cfgSelectNode", "cfgModelPubSet"}));
    EXPECT_EQ(calls.callsOf("cfgAppKeyAdd")[0].args, (QVariantList{2, 1}));
    EXPECT_EQ(calls.callsOf("cfgModelPubSet")[0].args, (QVariantList{6, 0x1000u, 0xC001, 1, 7, 0x4A, 2}));
    for (const ui::WrapperCall& c : calls.calls()) EXPECT_TRUE(c.delivered) << c.slot.toStdString();
}

TEST_F(Runner, takes_only_the_event_of_its_own_model) {
    // Same node and model, different element, so only the element tells the two results apart.
    runner.start({task(ProfileTaskType::Bind, 5, 6, 0x1000), task(ProfileTaskType::Bind, 5, 7, 0x1000)});
    // This report and the next three each miss the running task in one respect: phase, element,
    // node or operation. None of them may end it.
    report(CfgOp::ModelAppBind, CfgPhase::Start, 5, 6, 0x1000);  // not a result
    report(CfgOp::ModelAppBind, CfgPhase::Done, 5, 7, 0x1000);   // another element
    report(CfgOp::ModelAppBind, CfgPhase::Done, 9, 6, 0x1000);   // another node
    report(CfgOp::SubAdd, CfgPhase::Done, 5, 6, 0x1000);         // another operation
    EXPECT_TRUE(results.isEmpty());
    report(CfgOp::ModelAppBind, CfgPhase::Done, 5, 6, 0x1000);
    delays.advance(100);
    // A report without element and model (a request the host refused) ends the task as it is.
    report(CfgOp::ModelAppBind, CfgPhase::Fail, 5, 0, 0, 0, 0xFF);
    // Ids hold type, node, element, model and address in decimal, then the occurrence: 4096 is
    // 0x1000. Status 0xFF is worded as a missing answer from the node.
    EXPECT_EQ(results, (QStringList{"bind:5:6:4096:0#0 ok",
                                    "bind:5:7:4096:0#0 fail Bind: Generic OnOff Server (node=0X0005 elem=0X0007): no status "
                                    "from the node (timed out)."}));
    EXPECT_EQ(profileLines().last(),
              "[PROFILE] Task 2/2 FAIL (st=0xff): Bind 0X0005 e=0X0007 m=0X1000 (Generic OnOff Server)");
}

TEST_F(Runner, results_come_from_events_never_from_log_lines) {
    runner.start({task(ProfileTaskType::Bind, 5, 5, 0x1000)});
    h.wrapper->addHostLogLine(QStringLiteral("[CFG] DONE op=4 uni=0x0005 st=0x00 Success"));
    // Gives a result wrongly taken from the line time to appear. The Bind has to be still waiting
    // afterwards.
    delays.advance(100);
    EXPECT_TRUE(results.isEmpty());
    EXPECT_TRUE(runner.isRunning());
}

TEST_F(Runner, busy_node_is_retried_five_times_then_the_task_fails) {
    runner.start({task(ProfileTaskType::Bind, 5, 5, 0x1000)});
    // Attempt 1 is sent by start(), and each busy answer (status 0x0E) brings one more after 150
    // ms: nothing at 149, the request at 150. After five rounds there are six Binds and six
    // SelectNodes, since a retry selects the node again.
    for (int retry = 1; retry <= 5; ++retry) {
        report(CfgOp::ModelAppBind, CfgPhase::Fail, 5, 5, 0x1000, 0, 0x0E);
        delays.advance(149);
        EXPECT_EQ(calls.count("cfgModelAppBind"), retry) << retry;
        delays.advance(1);
        EXPECT_EQ(calls.count("cfgModelAppBind"), retry + 1) << retry;
        EXPECT_EQ(calls.count("cfgSelectNode"), retry + 1) << retry;
    }
    // The sixth busy answer finds no retry left, so the task fails at once. taskStarted was
    // emitted for each attempt, hence six ids for one task.
    report(CfgOp::ModelAppBind, CfgPhase::Fail, 5, 5, 0x1000, 0, 0x0E);
    EXPECT_EQ(startedIds.size(), 6);
    ASSERT_EQ(failed.count(), 1);
    // Entry 0 is the START line and entry 1 the first retry.
    EXPECT_EQ(profileLines().mid(1, 1),
              QStringList{"[PROFILE] Task busy, retry 1/5: Bind 0X0005 e=0X0005 m=0X1000 (Generic OnOff Server)"});
    EXPECT_EQ(profileLines().last(),
              "[PROFILE] Task 1/1 FAIL (st=0x0e): Bind 0X0005 e=0X0005 m=0X1000 (Generic OnOff Server)");
    // The busy retries never let the first time-out run on.
    delays.advance(100);
    EXPECT_EQ(finished[0], (QVariantList{0, 1}));
}

TEST_F(Runner, silent_model_loses_its_own_tasks_after_twelve_seconds) {
    // Only the second task shares both element and model with the silent one. The third has the
    // same model on another element and the fourth another model on the same element, so both
    // still have to run.
    runner.start({task(ProfileTaskType::Bind, 5, 5, 0x1000), task(ProfileTaskType::SubAdd, 5, 5, 0x1000, 0xC000),
                  task(ProfileTaskType::Bind, 5, 6, 0x1000), task(ProfileTaskType::SubAdd, 5, 5, 0x1300, 0xC000)});
    delays.advance(11999);
    EXPECT_TRUE(results.isEmpty());
    delays.advance(1);
    // The dropped SubAdd gets no result of its own; only the task that timed out is reported.
    ASSERT_EQ(results.size(), 1);
    delays.advance(100);
    EXPECT_EQ(startedIds.last(), "bind:5:6:4096:0#0");
    report(CfgOp::ModelAppBind, CfgPhase::Done, 5, 6, 0x1000);
    delays.advance(100);
    // 4864 is 0x1300 and 49152 is 0xC000, the last task in the list.
    EXPECT_EQ(startedIds.last(), "subadd:5:5:4864:49152#0");
}

TEST_F(Runner, over_gatt_the_time_out_is_fifty_seconds) {
    // The mode is set before start(), so the time-out of the first request already follows it.
    h.wrapper->setUseGatt(true);
    ASSERT_TRUE(h.wrapper->isGattMode());
    runner.start({task(ProfileTaskType::Bind, 5, 5, 0x1000)});
    delays.advance(49999);
    EXPECT_TRUE(results.isEmpty());
    delays.advance(1);
    EXPECT_EQ(failed.count(), 1);
}

TEST_F(Runner, silent_node_task_drops_the_rest_of_the_node) {
    // The last Bind belongs to node 5 but stands after the selection of node 9. It is dropped too,
    // so the rule goes by the task's node and not by its place in the list.
    runner.start({task(ProfileTaskType::CompositionGet, 5), task(ProfileTaskType::Bind, 5, 5, 0x1000),
                  task(ProfileTaskType::SelectNode, 9), task(ProfileTaskType::Bind, 5, 6, 0x1000)});
    delays.advance(12000);
    delays.advance(100);
    EXPECT_EQ(startedIds, (QStringList{"comp:5#0", "select:9#0"}));
    delays.advance(100);
    ASSERT_EQ(finished.count(), 1);
    // One done and one failed out of four: dropped tasks count as neither.
    EXPECT_EQ(finished[0], (QVariantList{1, 1}));
}

TEST_F(Runner, repeated_tasks_get_their_occurrence_number) {
    // Ids are made from the task's fields, so two equal tasks would share one. The number after #
    // counts earlier equal tasks and keeps them apart.
    EXPECT_EQ(profileTaskIds({task(ProfileTaskType::SelectNode, 5), task(ProfileTaskType::Bind, 5, 5, 0x1000),
                              task(ProfileTaskType::SelectNode, 5)}),
              (QStringList{"select:5#0", "bind:5:5:4096:0#0", "select:5#1"}));
}

TEST_F(Runner, cancel_reports_the_counts_so_far_and_a_new_run_starts_from_zero) {
    QSignalSpy progress(&runner, &ProfileRunner::progress);
    runner.start({task(ProfileTaskType::SelectNode, 5), task(ProfileTaskType::Bind, 5, 5, 0x1000),
                  task(ProfileTaskType::Bind, 5, 6, 0x1000)});
    delays.advance(100);
    // Three signals: SelectNode starting, SelectNode done, Bind starting. The first number counts
    // finished tasks, so it stays at 1 when the Bind starts.
    ASSERT_EQ(progress.count(), 3);
    EXPECT_EQ(progress[1], (QVariantList{1, 3, "SelectNode 0X0005 ✓"}));
    EXPECT_EQ(progress[2], (QVariantList{1, 3, "Bind 0X0005 e=0X0005 m=0X1000 (Generic OnOff Server)"}));
    report(CfgOp::ModelAppBind, CfgPhase::Done, 5, 5, 0x1000);
    // The second task is done and the third not yet started. The pending shot must not start it
    // later, which the 60 s below check.
    runner.cancel();  // with the next-task shot pending
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0], (QVariantList{2, 0}));
    delays.advance(60000);
    EXPECT_EQ(startedIds.size(), 2);
    EXPECT_FALSE(runner.isRunning());
    runner.start({task(ProfileTaskType::SelectNode, 7)});
    delays.advance(100);
    // One task done, not three: the counts of the cancelled run are not carried over.
    EXPECT_EQ(finished[1], (QVariantList{1, 0}));
}

TEST_F(Runner, task_of_an_unknown_type_fails_at_once_instead_of_holding_the_run) {
    // The failure arrives inside start(), with no time passed and no SelectNode sent. The next
    // task is for the same node and still runs, so this failure does not drop the node's tasks as
    // a time-out would.
    runner.start({task(42, 5), task(ProfileTaskType::SelectNode, 5)});
    EXPECT_EQ(results, QStringList{"task#0 fail Task (node=0X0005)"});
    EXPECT_EQ(calls.count("cfgSelectNode"), 0);
    // Two gaps of 100 ms: one to reach the SelectNode task, one to end the run.
    delays.advance(200);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0], (QVariantList{1, 1}));
}

TEST_F(Runner, area_cancellation_stops_the_run) {
    runner.start({task(ProfileTaskType::Bind, 5, 5, 0x1000)});
    // The wrapper's signal ends the run directly, while the Bind is still waiting for its answer
    // and without any time passing.
    emit h.wrapper->areaOperationsCancelled();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_FALSE(runner.isRunning());
}

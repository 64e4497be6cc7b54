// The pre-configuration queue with several nodes, as the add-device panel and
// the node configuration controller fill it: order, duplicates, failures that
// do not stop the queue, and log lines that never stand in for results.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "host/support/WrapperHarness.h"
#include "support/ManualDelays.h"
#include "support/TaskNodes.h"
#include "ui/commissioning/UIPreConfigController.h"
#include "uisupport/WrapperCallLog.h"

using namespace commissioningtest;

namespace {

class PreConfigQueue : public ::testing::Test {
protected:
    PreConfigQueue() {
        QObject::connect(h.wrapper.get(), &MeshHostWrapper::cfgUiEventReceived, &pc,
                         &UIPreConfigController::handleCfgEvent);
        QObject::connect(h.wrapper.get(), &MeshHostWrapper::logLineAdded, &pc,
                         &UIPreConfigController::handleCfgLogLine);
        QObject::connect(&pc, &UIPreConfigController::nodeStarted, [this](int u) { order << QString::number(u, 16); });
    }
    void report(quint16 unicast, quint8 op, quint8 phase, quint8 status = 0) {
        emitCfgReport(*h.wrapper, {op, phase, unicast, 0, 0, 0, status});
    }
    // Composition and key of the node in progress, both answered as given.
    void answer(quint16 unicast, bool keyOk) {
        delays.advance(300);
        report(unicast, CfgOp::CompositionGet, CfgPhase::Done);
        delays.advance(2000);
        report(unicast, CfgOp::AppKeyAdd, keyOk ? CfgPhase::Done : CfgPhase::Fail, keyOk ? 0 : 0x04);
    }

    wrappertest::WrapperHarness h;
    ManualDelays delays;
    uitest::WrapperCallLog calls;
    UIPreConfigController pc{h.wrapper.get()};
    QSignalSpy finished{&pc, &UIPreConfigController::nodeFinished};
    QSignalSpy run{&pc, &UIPreConfigController::runFinished};
    QStringList order;
};

}  // namespace

TEST_F(PreConfigQueue, selected_nodes_are_queued_once_and_run_in_order) {
    QSignalSpy status(&pc, &UIPreConfigController::statusTextChanged);
    pc.enqueueSelectedNodes({0x10, 0, -3, 0x11, 0x10, 0x12});
    EXPECT_EQ(status.value(0), QVariantList{"Queued: 3 node(s)."});
    EXPECT_EQ(pc.currentStatusText(), "0X0010: COMPGET (LEFT=2)");
    EXPECT_EQ(pc.queueLength(), 2);
    // A waiting node is refused; the node in progress is not waiting and may come again.
    pc.enqueueSelectedNodes({0x11, 0x10});
    EXPECT_EQ(pc.queueLength(), 3);

    answer(0x10, false);  // one node failing does not stop the queue
    answer(0x11, true);
    answer(0x12, true);
    answer(0x10, true);
    EXPECT_EQ(order, (QStringList{"10", "11", "12", "10"}));
    ASSERT_EQ(finished.count(), 4);
    EXPECT_EQ(finished[0], (QVariantList{0x10, false}));
    EXPECT_EQ(finished[3], (QVariantList{0x10, true}));
    ASSERT_EQ(run.count(), 1);
    EXPECT_EQ(run[0], QVariantList{false});  // a node of the run failed
    EXPECT_EQ(pc.currentStatusText(), "Complete.");
    EXPECT_EQ(calls.count("cfgAppKeyAdd"), 4);
}

TEST_F(PreConfigQueue, nothing_to_queue_starts_nothing) {
    // Idle with an empty queue: "Complete." with the last run's result (none yet).
    pc.startNextIfIdle();
    EXPECT_EQ(pc.currentStatusText(), "Complete.");
    EXPECT_EQ(run.last(), QVariantList{false});
    run.clear();
    pc.enqueueSelectedNodes({});
    EXPECT_EQ(pc.currentStatusText(), "No selected nodes.");
    pc.enqueueSelectedNodes({0, -1});
    EXPECT_EQ(pc.currentStatusText(), "No selected nodes.");
    EXPECT_TRUE(calls.calls().isEmpty());
    EXPECT_EQ(run.count(), 0);
    EXPECT_FALSE(pc.isBusy());
}

TEST_F(PreConfigQueue, last_node_failing_ends_the_run_without_complete) {
    pc.enqueueSelectedNodes({0x20});
    answer(0x20, false);
    EXPECT_EQ(run.last(), QVariantList{false});
    EXPECT_EQ(pc.currentStatusText(), "0X0020: KEYADD FAILED");
    pc.enqueueSelectedNodes({0x21});
    answer(0x21, true);
    EXPECT_EQ(run.last(), QVariantList{true});  // a new run starts clean
}

TEST_F(PreConfigQueue, log_lines_never_stand_in_for_results) {
    pc.enqueueNode(0x00AB, false);
    delays.advance(300);
    // Even a line in the exact form a result line could take moves nothing on.
    for (const char* line : {"[12:00:00.000] +1ms [CFG] DONE op=0 uni=0x00ab st=0x00 Success",
                             "[CFG] DONE op=0 uni=0X00AB st=0x00 Success", "[CFG] DONE op=0 uni=0xZZ st=0x00"}) {
        pc.handleCfgLogLine(QString::fromLatin1(line));
        emit h.wrapper->logLineAdded(QString::fromLatin1(line));
    }
    EXPECT_EQ(pc.currentStep(), PreConfigStep::CompositionGet);
    report(0x00AB, CfgOp::CompositionGet, CfgPhase::Done);
    EXPECT_EQ(pc.currentStep(), PreConfigStep::AppKeyAdd);
}

TEST_F(PreConfigQueue, gatt_proxy_attempts_are_two_seconds_apart) {
    h.wrapper->setUseGatt(true);
    pc.enqueueNode(0x00AB, false);
    EXPECT_EQ(pc.currentStatusText(), "0X00AB: GATT PROXY (1/4)");
    emit h.wrapper->ioStateChanged(false);
    EXPECT_EQ(pc.currentStatusText(), "0X00AB: GATT PROXY RETRY");
    delays.advance(1999);
    EXPECT_EQ(calls.count("openGattProxy"), 1);
    delays.advance(1);
    EXPECT_EQ(calls.count("openGattProxy"), 2);
    EXPECT_EQ(calls.callsOf("openGattProxy")[1].args, QVariantList{0x00AB});
    for (int i = 0; i < 3; ++i) {
        emit h.wrapper->ioStateChanged(false);
        delays.advance(2000);
    }
    EXPECT_EQ(calls.count("openGattProxy"), 4);
    EXPECT_EQ(pc.currentStatusText(), "0X00AB: GATT PROXY FAILED");
    EXPECT_EQ(run.last(), QVariantList{false});
    EXPECT_EQ(calls.count("cfgSelectNode"), 0);
}

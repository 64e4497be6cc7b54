#include <gtest/gtest.h>

#include <QSignalSpy>

#include "host/support/DebugCapture.h"
#include "host/support/WrapperHarness.h"
#include "support/CommissioningFixtures.h"
#include "ui/commissioning/UIProvController.h"
#include "ui/common/ComPortController.h"
#include "uisupport/WrapperCallLog.h"

using namespace commtest;


namespace {

class ProvQueueTest : public ::testing::Test {
protected:
    ProvQueueTest()
    {
        MeshHostWrapperTestPeer::setBackendRunning(w(), true);
        com.setStateForTesting(ComPortController::Open, true);
    }
    MeshHostWrapper& w() { return *h.wrapper; }
    void scan(int index) { MeshHostWrapperTestPeer::raise(w(), UiBusEvent::UnprovUpsert, device(index)); }
    UiUnprovDevice row(int index) const
    {
        for (const UiUnprovDevice& d : h.wrapper->uiStore()->unprovRows())
            if (d.index == index) return d;
        return {};
    }
    void result(const QString& text, int idx, int unicast = 0)
    {
        MeshHostWrapperTestPeer::raise(w(), UiBusEvent::ProvDone,
                                       {{"resultText", text}, {"idx", idx}, {"unicast", unicast}});
    }
    QList<int> provisionedIndexes() const
    {
        QList<int> out;
        for (const ui::WrapperCall& call : calls.callsOf("provisionSelectedDevice")) out << call.args[5].toInt();
        return out;
    }

    wrappertest::WrapperHarness h;
    ComPortController com{nullptr, nullptr};
    ManualDelays delays;
    uitest::WrapperCallLog calls;
    UIProvController queue{h.wrapper.get(), &com, nullptr};
};

TEST_F(ProvQueueTest, EachDeviceStopsTheScanThenProvisionsWithTypedArguments)
{
    scan(1);
    scan(2);
    QSignalSpy started(&queue, &UIProvController::provisioningDeviceStarted);
    QSignalSpy runStarted(&queue, &UIProvController::provisioningRunStarted);
    queue.setNetKeyIndex(0x12345);
    EXPECT_EQ(queue.netKeyIndex(), 0xFFFF);
    queue.setNetKeyIndex(3);
    queue.enqueueSelected({row(1), row(2)});

    EXPECT_EQ(runStarted.count(), 1);
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started[0][0].toInt(), 1);
    EXPECT_TRUE(queue.isBusy());
    EXPECT_EQ(queue.statusText(), "Provisioning idx=1 (left=1)");
    ASSERT_EQ(calls.slotNames(), (QStringList{"scanStop", "provisionSelectedDevice"}));
    const ui::WrapperCall& call = calls.calls()[1];
    EXPECT_TRUE(call.delivered);
    const UiUnprovDevice d = row(1);
    EXPECT_EQ(call.args, (QVariantList{d.uuid, d.mac, d.name, d.rssi, qlonglong(d.rxTime), 1, 3}));
    EXPECT_EQ(call.args[4].metaType(), QMetaType::fromType<qlonglong>());

    // A WAIT result, in any case, keeps the device in progress.
    result("ProvDone wait", 1);
    EXPECT_TRUE(queue.isBusy());
    EXPECT_EQ(queue.statusText(), "Provision WAIT...");
    EXPECT_EQ(delays.pending(), 0);

    result("ProvDone OK", 1, 0x0102);
    EXPECT_FALSE(queue.isBusy());
    EXPECT_EQ(delays.pending(), 1);
    EXPECT_EQ(delays.lastDelayMs(), 250);
    delays.advance(249);
    EXPECT_EQ(started.count(), 1);
    delays.advance(1);
    ASSERT_EQ(started.count(), 2);
    EXPECT_EQ(started[1][0].toInt(), 2);
    EXPECT_EQ(queue.statusText(), "Provisioning idx=2 (left=0)");

    QSignalSpy finished(&queue, &UIProvController::provisioningFinished);
    result("ProvDone ERROR", 2);
    delays.advance(250);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(queue.statusText(), "Provisioning complete.");
    EXPECT_EQ(provisionedIndexes(), (QList<int>{1, 2}));
    EXPECT_EQ(calls.count("scanStop"), 2);
}

TEST_F(ProvQueueTest, ResultsAreRelayedBeforeBusyClears)
{
    scan(1);
    queue.enqueueSelected({row(1)});
    bool busyWhenReported = false;
    QObject::connect(&queue, &UIProvController::provisioningResultAdded,
                     [&](int, int, const QString&) { busyWhenReported = queue.isBusy(); });
    QSignalSpy results(&queue, &UIProvController::provisioningResultAdded);
    QSignalSpy blocked(&queue, &UIProvController::provisioningBlocked);
    MeshHostWrapperTestPeer::raise(w(), UiBusEvent::ProvDone,
                                   {{"resultText", "ProvDone ERROR"}, {"idx", 1}, {"unicast", 0},
                                    {"failureReason", "device_owned_by_other_area"}, {"ownerAreaId", 4},
                                    {"ownerAreaName", "Hall"}, {"failureMessage", "owned"}});
    EXPECT_TRUE(busyWhenReported);
    ASSERT_EQ(results.count(), 1);
    EXPECT_EQ(results[0], (QVariantList{1, 0, "ProvDone ERROR"}));
    ASSERT_EQ(blocked.count(), 1);
    EXPECT_EQ(blocked[0], (QVariantList{1, "device_owned_by_other_area", 4, "Hall", "owned"}));
    EXPECT_FALSE(queue.isBusy());
}

TEST_F(ProvQueueTest, RefusalsAndDuplicates)
{
    scan(1);
    // Without the dongle only GATT mode may provision.
    com.setStateForTesting(ComPortController::Idle, false);
    queue.enqueueSelected({row(1)});
    EXPECT_EQ(queue.statusText(), "Provisioning unavailable: connect COM first.");
    EXPECT_EQ(queue.queueLength(), 0);

    UIProvController noHost(nullptr, &com, nullptr);
    noHost.enqueueSelected({row(1)});
    EXPECT_EQ(noHost.statusText(), "Provisioning unavailable: backend not ready.");

    w().setUseGatt(true);
    ASSERT_TRUE(w().isGattMode());
    QSignalSpy statusTexts(&queue, &UIProvController::statusTextChanged);
    queue.setStartPaused(true);  // keeps the device queued
    UiUnprovDevice noMac = row(1);
    noMac.mac.clear();
    UiUnprovDevice noIndex = row(1);
    noIndex.index = -1;
    queue.enqueueSelected({row(1), row(1), noMac, noIndex});
    EXPECT_EQ(queue.queueLength(), 1);
    queue.enqueueSelected({row(1)});
    EXPECT_EQ(queue.statusText(), "No new devices selected for provisioning.");
    EXPECT_EQ(statusTexts.last()[0].toString(), "No new devices selected for provisioning.");
    EXPECT_EQ(calls.count("provisionSelectedDevice"), 0);

    // Once dequeued, the same device may be queued again.
    queue.setStartPaused(false);
    EXPECT_EQ(calls.count("provisionSelectedDevice"), 1);
    queue.enqueueSelected({row(1)});
    EXPECT_EQ(queue.queueLength(), 1);
}

TEST_F(ProvQueueTest, DevicesGoneFromTheScanAreDropped)
{
    scan(1);
    scan(2);
    queue.setStartPaused(true);
    queue.enqueueSelected({row(1), row(2)});
    MeshHostWrapperTestPeer::raise(w(), UiBusEvent::UnprovClear);
    QSignalSpy finished(&queue, &UIProvController::provisioningFinished);
    hosttest::DebugCapture debug;
    queue.setStartPaused(false);
    const UiUnprovDevice first = {uuidFor(1), "", macFor(1), -60, 1001, false, 1};
    EXPECT_EQ(debug.startingWith("[PROV][QUEUE_DROP]"),
              (QStringList{QStringLiteral("[PROV][QUEUE_DROP] idx=1 uuid=%1 mac=%2 name=\"\" rssi=-60 rxTime=1001 inDb=0")
                               .arg(first.uuid, first.mac),
                           QStringLiteral("[PROV][QUEUE_DROP] idx=2 uuid=%1 mac=%2 name=\"\" rssi=-60 rxTime=1002 inDb=0")
                               .arg(uuidFor(2), macFor(2))}));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(queue.statusText(), "Provisioning complete.");
    EXPECT_EQ(calls.calls().size(), 0);
    EXPECT_EQ(queue.queueLength(), 0);
}

TEST_F(ProvQueueTest, PausedQueueWaitsAfterAFinalResult)
{
    scan(1);
    scan(2);
    queue.enqueueSelected({row(1), row(2)});
    queue.setStartPaused(true);
    result("ProvDone OK", 1, 5);
    EXPECT_FALSE(queue.isBusy());
    delays.advance(1000);
    EXPECT_EQ(provisionedIndexes(), (QList<int>{1}));
    queue.setStartPaused(false);
    EXPECT_EQ(provisionedIndexes(), (QList<int>{1, 2}));
}

TEST_F(ProvQueueTest, CancelInTheGapKillsTheContinuation)
{
    scan(1);
    scan(2);
    queue.enqueueSelected({row(1), row(2)});
    result("ProvDone OK", 1, 5);
    queue.cancelQueue();
    EXPECT_EQ(queue.statusText(), "Provision queue cleared.");
    QSignalSpy finished(&queue, &UIProvController::provisioningFinished);
    delays.advance(250);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(provisionedIndexes(), (QList<int>{1}));
    EXPECT_FALSE(queue.hasWork());
}

TEST_F(ProvQueueTest, CancelWhileProvisioningReleasesTheQueue)
{
    scan(1);
    scan(2);
    queue.enqueueSelected({row(1), row(2)});
    const QString before = queue.statusText();
    queue.cancelQueue();
    // The text stays until the device in progress reports, but the queue is no
    // longer busy: a result that never comes cannot block Add Selected.
    EXPECT_EQ(queue.statusText(), before);
    EXPECT_FALSE(queue.isBusy());
    EXPECT_FALSE(queue.hasWork());

    QSignalSpy finished(&queue, &UIProvController::provisioningFinished);
    result("ProvDone OK", 1, 9);
    delays.advance(250);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(queue.statusText(), "Provisioning complete.");
    EXPECT_EQ(provisionedIndexes(), (QList<int>{1}));
}

TEST_F(ProvQueueTest, BackendStopReleasesTheQueue)
{
    scan(1);
    scan(2);
    queue.enqueueSelected({row(1), row(2)});
    ASSERT_TRUE(queue.isBusy());
    emit w().backendStateChanged(false);
    EXPECT_FALSE(queue.hasWork());
}

TEST_F(ProvQueueTest, AreaCancellationEmptiesTheQueue)
{
    scan(1);
    queue.setStartPaused(true);
    queue.enqueueSelected({row(1)});
    emit w().areaOperationsCancelled();
    EXPECT_EQ(queue.queueLength(), 0);
    EXPECT_EQ(queue.statusText(), "Provision queue cleared.");
}

}  // namespace

namespace {

// Other windows connect by these names and positions.
TEST(ProvQueueMetaObject, SignalsThenSlotsInTheirOrder)
{
    const QMetaObject& meta = UIProvController::staticMetaObject;
    QStringList names;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) names << QString::fromLatin1(meta.method(i).name());
    EXPECT_EQ(names, (QStringList{"queueStateChanged", "statusTextChanged", "provisioningRunStarted",
                                  "provisioningDeviceStarted", "provisioningResultAdded", "provisioningBlocked",
                                  "provisioningFinished", "enqueueSelected", "cancelQueue", "setStartPaused"}));
}

}  // namespace

/*
 * Provisions scanned devices one after another. enqueueSelected() fills the queue, startNext()
 * hands the first device to the host, and onProvDone() frees the controller and, after a short
 * pause, calls startNext() again. queue_ and queuedKeys_ change together, and busy_ keeps a second
 * device from starting. cancelQueue() empties the queue and raises generation_, so that a pause
 * already running starts nothing.
 */
#include "ui/commissioning/UIProvController.h"

#include <QDebug>

#include <algorithm>

#include "host/MeshHostWrapper.h"
#include "host/UiStore.h"
#include "ui/commissioning/DelayTimer.h"
#include "ui/commissioning/UnprovDevicesModel.h"
#include "ui/common/ComPortController.h"
#include "ui/common/WrapperCall.h"

namespace {

constexpr int kSettleMs = 250;

QString deviceFields(const UiUnprovDevice& d)
{
    return QStringLiteral("idx=%1 uuid=%2 mac=%3 name=\"%4\" rssi=%5 rxTime=%6 inDb=%7")
        .arg(d.index)
        .arg(d.uuid, d.mac, d.name)
        .arg(d.rssi)
        .arg(d.rxTime)
        .arg(d.inDb ? 1 : 0);
}

}  // namespace

UIProvController::UIProvController(MeshHostWrapper* host, ComPortController* com, QObject* parent)
    : QObject(parent), host_(host), com_(com)
{
    // Without a host no signals are connected; enqueueSelected() then only reports that
    // provisioning is unavailable.
    if (!host_) return;
    connect(host_, &MeshHostWrapper::areaOperationsCancelled, this, &UIProvController::cancelQueue);
    connect(host_, &MeshHostWrapper::provDoneChanged, this, &UIProvController::onProvDone);
    connect(host_, &MeshHostWrapper::provisioningBlocked, this, &UIProvController::provisioningBlocked);
    // A stopped backend never reports the device in progress: without this the
    // queue would stay busy, and Add Selected disabled, for good.
    connect(host_, &MeshHostWrapper::backendStateChanged, this, [this](bool running) {
        if (!running) cancelQueue();
    });
}

// Values outside the range are pulled to its ends: -1 becomes 0 and 70000 becomes 65535. The index
// is read when a device starts, so a change also applies to devices already waiting.
void UIProvController::setNetKeyIndex(int netKeyIndex) { netKeyIndex_ = std::clamp(netKeyIndex, 0, 0xFFFF); }

void UIProvController::emitQueueChanged()
{
    emit queueStateChanged();
    emit statusTextChanged(statusText_);
}

void UIProvController::enqueueSelected(QList<UiUnprovDevice> devices)
{
    if (!host_) {
        statusText_ = QStringLiteral("Provisioning unavailable: backend not ready.");
        emitQueueChanged();
        return;
    }
    // The COM connection is required only outside GATT mode.
    if (!host_->isGattMode() && (!com_ || !com_->isConnected())) {
        statusText_ = QStringLiteral("Provisioning unavailable: connect COM first.");
        emitQueueChanged();
        return;
    }
    // Taken before devices are appended, so that provisioningRunStarted() is emitted once for a
    // new run and not for additions to a waiting queue.
    const bool wasIdle = !busy_ && queue_.isEmpty();
    int added = 0;
    for (const UiUnprovDevice& device : devices) {
        // Rows without an index, UUID or MAC are skipped without a message; if nothing else was
        // selected, the text below says so.
        if (device.index < 0 || device.uuid.isEmpty() || device.mac.isEmpty()) continue;
        const QString key = UnprovDevicesModel::rowKey(device);
        if (queuedKeys_.contains(key)) continue;
        queue_.append(device);
        queuedKeys_.insert(key);
        ++added;
    }
    if (added == 0) {
        statusText_ = QStringLiteral("No new devices selected for provisioning.");
        emitQueueChanged();
        return;
    }
    if (wasIdle) emit provisioningRunStarted();
    emitQueueChanged();
    // Does nothing while a device is in progress or starting is paused; the new devices then wait.
    startNext();
}

// Compares UUID and MAC, not the index. Without a store the answer is false, so startNext() drops
// the device. The host must not be null; startNext() checks that first.
bool UIProvController::inStoreList(const UiUnprovDevice& device) const
{
    const UiStore* store = host_->uiStore();
    if (!store) return false;
    const auto& rows = store->unprovRows();
    return std::any_of(rows.begin(), rows.end(), [&](const UiUnprovDevice& row) {
        return row.uuid == device.uuid && row.mac == device.mac;
    });
}

void UIProvController::startNext()
{
    if (!host_ || busy_ || paused_) return;
    // A device that left the scan list (a new scan cleared it) is not provisioned.
    while (!queue_.isEmpty() && !inStoreList(queue_.first())) {
        const UiUnprovDevice dropped = queue_.takeFirst();
        queuedKeys_.remove(UnprovDevicesModel::rowKey(dropped));
        qDebug().noquote() << QStringLiteral("[PROV][QUEUE_DROP] ") + deviceFields(dropped);
    }
    // Also reached when the remaining devices were dropped above, so "complete" does not mean that
    // each one was provisioned.
    if (queue_.isEmpty()) {
        queuedKeys_.clear();
        statusText_ = QStringLiteral("Provisioning complete.");
        emitQueueChanged();
        emit provisioningFinished();
        return;
    }
    const UiUnprovDevice device = queue_.takeFirst();
    queuedKeys_.remove(UnprovDevicesModel::rowKey(device));
    const int left = int(queue_.size());
    qDebug().noquote() << QStringLiteral("[PROV][QUEUE_DEQUEUE] %1 left=%2").arg(deviceFields(device)).arg(left);

    // Set before the signals, so a listener that queues more devices cannot start a second one.
    busy_ = true;
    statusText_ = QStringLiteral("Provisioning idx=%1 (left=%2)").arg(device.index).arg(left);
    emitQueueChanged();
    emit provisioningDeviceStarted(device.index, device.uuid, device.mac, device.name);

    // The scan is stopped before the provisioning request is sent.
    ui::invokeWrapper(host_, "scanStop");
    ui::invokeWrapper(host_, "provisionSelectedDevice", device.uuid, device.mac, device.name, device.rssi,
                      qlonglong(device.rxTime), device.index, netKeyIndex_);
}

void UIProvController::onProvDone(const QString& resultText, int idx, int unicast)
{
    // Every report counts; the result is not matched against the device in progress.
    emit provisioningResultAdded(idx, unicast, resultText);
    // A WAIT in the text, in upper or lower case, is an interim report: the controller stays busy
    // and the next device is not started.
    if (resultText.contains(QStringLiteral("WAIT"), Qt::CaseInsensitive)) {
        busy_ = true;
        statusText_ = QStringLiteral("Provision WAIT...");
        emitQueueChanged();
        return;
    }
    busy_ = false;
    emitQueueChanged();
    // Remembered so that a cancelQueue() during the 250 ms pause keeps this timer from starting
    // devices queued afterwards.
    const quint64 scheduled = generation_;
    ui::runAfter(this, kSettleMs, [this, scheduled] {
        if (generation_ == scheduled) startNext();
    });
}

// Neither lifts a pause nor emits provisioningFinished(); listeners learn of it through the queue
// signals.
void UIProvController::cancelQueue()
{
    ++generation_;
    queue_.clear();
    queuedKeys_.clear();
    if (busy_) {
        // The device in progress may still report; the text stays until it does.
        // Busy ends here all the same, so a result that never comes cannot hold
        // the queue for the life of the application.
        busy_ = false;
        emitQueueChanged();
        return;
    }
    statusText_ = QStringLiteral("Provision queue cleared.");
    emitQueueChanged();
}

// Pausing holds back only the next start; a device in progress runs on. Lifting the pause resumes
// the queue at once.
void UIProvController::setStartPaused(bool paused)
{
    if (paused == paused_) return;
    paused_ = paused;
    if (!paused_) startNext();
}

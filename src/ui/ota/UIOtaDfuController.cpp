#include "ui/ota/UIOtaDfuController.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>

#include <algorithm>

#include "mesh/Formatting.h"
#include "ota/OtaEngineCloser.h"
#include "ui/common/ComPortController.h"
#include "ui/ota/OtaFailureSentences.h"
#include "ui/ota/OtaPanelRules.h"

namespace {

constexpr unsigned kOtaBaudRate = 115200;
// An engine closed a moment ago may still hold the port.
constexpr std::chrono::milliseconds kPreviousCloseLimit{2000};

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

bool isDisconnection(const std::string& text) { return text == "GapDisconnected" || text == "Disconnect complete"; }

}  // namespace

int otaUploadPercent(uint32_t sent, uint32_t total)
{
    if (total == 0) return 0;
    return int(std::min<uint64_t>(uint64_t(sent) * 100 / total, 100));
}

UIOtaDfuController::UIOtaDfuController(ComPortController* comPortController, QObject* parent)
    : QObject(parent), comPortController_(comPortController)
{
}

UIOtaDfuController::~UIOtaDfuController() { closeEngine(); }

void UIOtaDfuController::closeEngine()
{
    if (!core_) return;
    if (dfuRunning_) core_->stopOta();
    // Detached first: the engine's last reports, made while it closes, reach
    // no controller that is gone or shut down.
    core_->setSink(nullptr);
    ota::closeInBackground(std::move(core_));
}

template <typename Fn>
void UIOtaDfuController::onGuiThread(Fn&& fn)
{
    QMetaObject::invokeMethod(this, std::forward<Fn>(fn), Qt::QueuedConnection);
}

// ---- starting ----

bool UIOtaDfuController::ensureOtaPortOpen()
{
    if (!comPortController_) {
        lastError_ = QStringLiteral("OTA scan is unavailable because the COM controller is missing.");
        return false;
    }
    const QString portText = comPortController_->selectedPortName().trimmed();
    if (portText.isEmpty()) {
        lastError_ = QStringLiteral("Select a COM port before starting OTA scan.");
        return false;
    }
    if (comPortController_->state() != ComPortController::Idle) {
        lastError_ = QStringLiteral("Wait for the current mesh COM session on %1 to disconnect before starting OTA scan.")
                         .arg(portText);
        return false;
    }
    if (!core_) {
        ota::waitUntilClosed(kPreviousCloseLimit);
        core_ = std::make_unique<OTAAppCore>(*clock_);
        core_->setSink(this);
        portOpen_ = false;
    }
    if (portOpen_) return true;
    // "COM7" gives 7; the serial layer also numbers the Linux device names.
    const int number = ComPortController::portNumberForName(portText);
    if (number <= 0) {
        lastError_ = QStringLiteral("Invalid COM port selection: %1").arg(portText);
        return false;
    }
    portOpen_ = core_->openPort(unsigned(number), kOtaBaudRate);
    if (!portOpen_) {
        lastError_ = QStringLiteral("Failed to open %1 for OTA scan.").arg(portText);
        return false;
    }
    lastError_.clear();
    core_->sendModeFrame(hci::kModePassThrough);
    hciModeActive_ = true;
    return true;
}

bool UIOtaDfuController::startEligibleScan()
{
    if (scanRunning_) {
        qDebug() << "otaScanRunning_ true";
        return true;
    }
    if (!ensureOtaPortOpen()) {
        qDebug() << "ensureOtaPortOpen false";
        return false;
    }
    lastError_.clear();
    rows_.clear();
    queue_.clear();
    queuePosition_ = -1;
    deviceInFlight_ = false;
    setDfuRunning(false);
    setScanRunning(true);
    emit nodesChanged();
    core_->startEligibleScan();
    return true;
}

void UIOtaDfuController::stopEligibleScan()
{
    // The flag falls when the engine reports the scan's end.
    if (!core_ || !scanRunning_) return;
    core_->stopEligibleScan();
}

void UIOtaDfuController::performDfu(QList<int> unicasts, QString firmwareFile)
{
    if (scanRunning_) {
        lastError_ = QStringLiteral("Stop the OTA scan before starting OTA DFU.");
        return;
    }
    if (unicasts.isEmpty()) {
        lastError_ = QStringLiteral("Select at least one device before starting OTA DFU.");
        return;
    }
    const QString path = firmwareFile.trimmed().isEmpty() ? QString() : QFileInfo(firmwareFile).absoluteFilePath();
    // Also an image emptied or made unreadable since it was chosen.
    const QString refusal = otaFirmwareFileRefusal(path);
    if (!refusal.isEmpty()) {
        lastError_ = refusal;
        return;
    }
    if (!ensureOtaPortOpen() || !core_) return;

    queue_.clear();
    queuePosition_ = -1;
    deviceInFlight_ = false;
    std::vector<OtaDevice> devices;
    for (int i = 0; i < rows_.size(); ++i) {
        OtaDeviceRow& row = rows_[i];
        if (unicasts.contains(i + 1)) {
            devices.push_back({std::vector<uint8_t>(row.address.begin(), row.address.end()), row.addressType});
            queue_.append(i);
            row.status = QStringLiteral("Queued");
        } else {
            row.status = QStringLiteral("Ready");
        }
        row.progress = 0;
    }
    if (devices.empty()) {
        lastError_ = QStringLiteral("Select at least one eligible device before starting OTA DFU.");
        emit nodesChanged();
        return;
    }
    if (core_->loadFirmware(path.toUtf8().toStdString())) {
        queuePosition_ = 0;
        setDfuRunning(true);
        lastError_.clear();
        emit nodesChanged();
        core_->startOta(devices);
        return;
    }
    lastError_ = QStringLiteral("Failed to load firmware file: %1").arg(path);
    for (int index : std::as_const(queue_)) {
        rows_[index].status = QStringLiteral("Failed");
        rows_[index].progress = 0;
    }
    queue_.clear();
    queuePosition_ = -1;
    emit nodesChanged();
}

void UIOtaDfuController::shutdown()
{
    if (dfuRunning_) markRunStopped();
    closeEngine();
    queue_.clear();
    queuePosition_ = -1;
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    portOpen_ = false;
    hciModeActive_ = false;
    setDfuRunning(false);
    setScanRunning(false);
}

QString UIOtaDfuController::stopQuestion() const
{
    if (!dfuRunning_ || queuePosition_ < 0) return {};
    const qsizetype left = queue_.size() - queuePosition_;
    if (left == 1)
        return QStringLiteral("The update of 1 device is in progress. Stop it? The device may need the update again.");
    return QStringLiteral("The update of %1 devices is in progress. Stop it? The devices may need the update again.")
        .arg(left);
}

void UIOtaDfuController::markRunStopped()
{
    const int current = currentRow();
    for (int i = qMax(queuePosition_, 0); i < queue_.size(); ++i) {
        const int index = queue_[i];
        if (index < 0 || index >= rows_.size()) continue;
        rows_[index].status = index == current ? QStringLiteral("Stopped: the device may need the update again")
                                               : QStringLiteral("Ready");
    }
    emit nodesChanged();
}

QList<OtaNodeView> UIOtaDfuController::nodes() const
{
    QList<OtaNodeView> out;
    out.reserve(rows_.size());
    for (int i = 0; i < rows_.size(); ++i) {
        const OtaDeviceRow& row = rows_[i];
        out.append({i + 1, row.text, row.status, row.progress, true});
    }
    return out;
}

// ---- state ----

void UIOtaDfuController::setDfuRunning(bool running)
{
    if (dfuRunning_ == running) return;
    dfuRunning_ = running;
    emit dfuRunningChanged(running);
}

void UIOtaDfuController::setScanRunning(bool running)
{
    if (scanRunning_ == running) return;
    scanRunning_ = running;
    emit scanRunningChanged(running);
}

int UIOtaDfuController::currentRow() const
{
    if (queuePosition_ < 0 || queuePosition_ >= queue_.size()) return -1;
    const int index = queue_[queuePosition_];
    return index >= 0 && index < rows_.size() ? index : -1;
}

void UIOtaDfuController::setRow(int index, const QString& status, int progress)
{
    if (index < 0 || index >= rows_.size()) return;
    OtaDeviceRow& row = rows_[index];
    const bool progressChanges = progress >= 0 && progress != row.progress;
    if (row.status == status && !progressChanges) return;
    row.status = status;
    if (progress >= 0) row.progress = progress;
    emit nodesChanged();
}

void UIOtaDfuController::endCurrentDevice(const QString& status, int progress, const QString& error)
{
    if (!error.isEmpty()) lastError_ = error;
    setRow(currentRow(), status, progress);
    advanceQueue();
}

void UIOtaDfuController::advanceQueue()
{
    // The engine moves on to the next device by itself.
    if (queuePosition_ < 0) return;
    if (++queuePosition_ < queue_.size()) return;
    queue_.clear();
    queuePosition_ = -1;
    setDfuRunning(false);
}

// ---- engine reports (worker thread) ----

void UIOtaDfuController::onLogLine(const std::string&) {}
void UIOtaDfuController::onUserMessage(const std::string&) {}
void UIOtaDfuController::onSerialFrame(uint8_t, uint8_t, const std::vector<uint8_t>&) {}
void UIOtaDfuController::onHciEventPacket(const std::vector<uint8_t>&) {}

void UIOtaDfuController::onPortOpened(bool ok)
{
    onGuiThread([this, ok] {
        portOpen_ = ok;
        if (!ok) hciModeActive_ = false;
    });
}

void UIOtaDfuController::onRunnerStateReport(OtaRunnerState state)
{
    // A device of the run is being connected: the reports up to its end are its own.
    if (state == OtaRunnerState::ConnectSent) deviceInFlight_ = true;
}

void UIOtaDfuController::onUploadState(uint32_t state)
{
    uploadActive_ = state != BleOtaUploader::Idle && state != BleOtaUploader::Done && state != BleOtaUploader::Failed;
}

void UIOtaDfuController::onRunnerFailure(const std::string& text)
{
    // During an upload a lost link ends in the upload's own failure report.
    if (uploadActive_ && isDisconnection(text)) return;
    const QString sentence = otaConnectionFailureSentence(fromUtf8(text));
    if (deviceInFlight_.exchange(false)) {
        // The engine goes on with the next device.
        onGuiThread([this, sentence] { endCurrentDevice(QStringLiteral("Failed: %1").arg(sentence), -1, sentence); });
        return;
    }
    // Not a device's: a scan's failure, or the leave-taking of a device that
    // has already ended.
    onGuiThread([this, sentence] {
        if (!scanRunning_) return;
        lastError_ = sentence;
        setScanRunning(false);
        emit nodesChanged();
    });
}

void UIOtaDfuController::onEligibleDeviceFound(const OtaDevice& device)
{
    QString text;
    std::array<uint8_t, 6> mac{};
    if (device.address.size() == mac.size()) {
        std::copy(device.address.begin(), device.address.end(), mac.begin());
        text = macToStringReversed(mac);
    }
    const QByteArray address(reinterpret_cast<const char*>(device.address.data()), qsizetype(device.address.size()));
    const quint8 addressType = device.addressType;
    onGuiThread([this, text, address, addressType] {
        const QString shown = text.isEmpty() ? QStringLiteral("(unknown)") : text;
        const bool known = std::any_of(rows_.begin(), rows_.end(), [&](const OtaDeviceRow& r) { return r.text == shown; });
        if (known) return;
        rows_.append({shown, address, addressType, QStringLiteral("Ready"), 0});
        emit nodesChanged();
    });
}

void UIOtaDfuController::onEligibleScanFinished(const std::vector<OtaDevice>&)
{
    onGuiThread([this] {
        setScanRunning(false);
        emit nodesChanged();
    });
}

void UIOtaDfuController::onUploadProgress(const OtaProgress& progress)
{
    const int percent = otaUploadPercent(progress.sent, progress.total);
    onGuiThread([this, percent] { setRow(currentRow(), QStringLiteral("Sending"), percent); });
}

void UIOtaDfuController::onUploadDone()
{
    if (!deviceInFlight_.exchange(false)) return;
    onGuiThread([this] { endCurrentDevice(QStringLiteral("Completed"), 100, {}); });
}

void UIOtaDfuController::onUploadFailed(const std::string& reason)
{
    const QString sentence = otaUploadFailureSentence(fromUtf8(reason));
    if (!deviceInFlight_.exchange(false)) return;
    onGuiThread([this, sentence] { endCurrentDevice(QStringLiteral("Failed: %1").arg(sentence), -1, sentence); });
}

void UIOtaDfuController::onDongleLost(const std::string& reason)
{
    deviceInFlight_ = false;
    uploadActive_ = false;
    const QString text = fromUtf8(reason);
    onGuiThread([this, text] {
        lastError_ = text;
        // Every device of the run not yet updated says why it was not.
        for (int i = qMax(queuePosition_, 0); i < queue_.size(); ++i) {
            const int index = queue_[i];
            if (index >= 0 && index < rows_.size()) rows_[index].status = QStringLiteral("Failed: %1").arg(text);
        }
        queue_.clear();
        queuePosition_ = -1;
        // The engine's port is of no more use: the next scan or run opens the port afresh.
        setDfuRunning(false);
        closeEngine();
        portOpen_ = false;
        hciModeActive_ = false;
        setScanRunning(false);
        emit nodesChanged();
        emit dongleLost(text);
    });
}

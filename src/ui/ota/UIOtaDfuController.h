#pragma once
// The Qt-side owner of the firmware-update engine. It opens the engine's own
// serial port on the COM port of the connection card (never while the mesh
// connection holds it), runs the scan for devices ready for an update, keeps
// their rows, walks the chosen rows through the engine's upload queue and
// turns the engine's reports into row texts, progress and signals.
//
// The engine reports on its worker thread; each report that changes this
// object is handed to the GUI thread as a queued call. Everything else runs
// on the GUI thread.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

#include "ota/OTAAppCore.h"

class ComPortController;

struct OtaDeviceRow {
    QString text;        // the address, most significant byte first, or "(unknown)"
    QByteArray address;  // as received, least significant byte first
    quint8 addressType = 0;
    QString status;
    int progress = 0;  // 0..100
};

// One row as the dialog shows it.
struct OtaNodeView {
    int number = 0;  // row position + 1
    QString text;
    QString status;
    int progress = 0;
    bool enabled = true;
};

class UIOtaDfuController : public QObject, public IAppEvents {
    Q_OBJECT
public:
    UIOtaDfuController(ComPortController* comPortController, QObject* parent);
    ~UIOtaDfuController() override;

    bool ensureOtaPortOpen();
    // Ends every run (a running update stops, and its rows say so), forgets
    // the reports not yet handled and closes the engine in the background:
    // the dongle leaves HCI pass-through and its port closes without the
    // caller waiting.
    void shutdown();
    QList<OtaNodeView> nodes() const;
    // The question to ask before a running update is stopped; empty when none runs.
    QString stopQuestion() const;

    bool scanRunning() const { return scanRunning_; }
    bool dfuRunning() const { return dfuRunning_; }
    bool portOpen() const { return portOpen_; }
    bool hciModeActive() const { return hciModeActive_; }
    QString lastError() const { return lastError_; }
    OTAAppCore* core() const { return core_.get(); }

    // Tests: the clock of the engine's time-outs, before the engine is made.
    void setClockForTesting(TimerClock& clock) { clock_ = &clock; }

    // IAppEvents: engine worker thread (onPortOpened also on the caller's).
    void onLogLine(const std::string& text) override;
    void onUserMessage(const std::string& text) override;
    void onPortOpened(bool ok) override;
    void onSerialFrame(uint8_t command, uint8_t first, const std::vector<uint8_t>& rest) override;
    void onHciEventPacket(const std::vector<uint8_t>& packet) override;
    void onRunnerStateReport(OtaRunnerState state) override;
    void onRunnerFailure(const std::string& text) override;
    void onEligibleDeviceFound(const OtaDevice& device) override;
    void onEligibleScanFinished(const std::vector<OtaDevice>& devices) override;
    void onUploadState(uint32_t state) override;
    void onUploadProgress(const OtaProgress& progress) override;
    void onUploadDone() override;
    void onUploadFailed(const std::string& reason) override;
    void onDongleLost(const std::string& reason) override;

signals:
    void nodesChanged();
    void scanRunningChanged(bool running);
    void dfuRunningChanged(bool running);
    // The dongle's line went away; `reason` is also in lastError.
    void dongleLost(const QString& reason);

public slots:
    // `unicasts`: the chosen rows' numbers (row position + 1).
    void performDfu(QList<int> unicasts, QString firmwareFile);
    bool startEligibleScan();
    void stopEligibleScan();

private:
    template <typename Fn>
    void onGuiThread(Fn&& fn);
    void setDfuRunning(bool running);
    void setScanRunning(bool running);
    int currentRow() const;
    void setRow(int index, const QString& status, int progress);
    void advanceQueue();
    // The current device has ended: its row, the error to show, the next device.
    void endCurrentDevice(const QString& status, int progress, const QString& error);
    void markRunStopped();
    void closeEngine();

    ComPortController* comPortController_;
    TimerClock* clock_ = &steadyTimerClock();
    std::unique_ptr<OTAAppCore> core_;
    QList<OtaDeviceRow> rows_;
    QList<int> queue_;
    int queuePosition_ = -1;
    // Engine worker: a device of the run is between its connection and its
    // end; the first end report is its own, later ones (the disconnection
    // that follows) are not.
    std::atomic<bool> deviceInFlight_{false};
    // The upload state machine is between its start and its end: a lost link
    // then ends in the upload's own failure report.
    std::atomic<bool> uploadActive_{false};
    bool scanRunning_ = false;
    bool dfuRunning_ = false;
    bool portOpen_ = false;
    bool hciModeActive_ = false;
    QString lastError_;
};

// The percent of an upload's progress report, limited to 0..100; 0 when the
// total is 0.
int otaUploadPercent(uint32_t sent, uint32_t total);

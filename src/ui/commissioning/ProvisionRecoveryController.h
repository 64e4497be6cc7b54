#pragma once
// Resumes the commissioning of a node from its recovery record: runs the
// saved stage and every following one (Composition, AppKey, Configuration,
// Settings), saves the record after each stage and deletes it once the node
// is complete. One node at a time, on the user's Retry. Also writes the
// records that the add-device panel keeps for every node it provisions.
// GUI thread only.
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <utility>

#include "host/HostMetaTypes.h"

class ComPortController;
class MeshHostWrapper;
class ProfileRunner;
class UIPreConfigController;

// "Composition", "AppKey", "Configuration", "Settings"; "Setup" for any other value.
QString provisionRecoveryStageName(ProvisionRecoveryStage stage);
// The Sensor Gain setting for a motion sensitivity of 0 to 15 (values beyond
// are limited), four bytes, least significant first.
QList<quint8> motionSensitivityGain(int level);

class ProvisionRecoveryController : public QObject {
    Q_OBJECT
public:
    static constexpr int kSnapshotWaitMs = 1000;
    static constexpr int kSettingsTimeoutMs = 12000;
    // The GATT proxy connection and its filter before a stage, at most.
    static constexpr int kProxyWaitMs = 30000;

    ProvisionRecoveryController(MeshHostWrapper* host, ComPortController* com, QObject* parent = nullptr);

    // The host's record of the node; not found for unicast 0 or without a host.
    std::pair<ProvisionRecoveryRecord, bool> recordFor(int unicast) const;
    bool canRetry() const;
    bool isBusy() const { return busy; }
    ProvisionRecoveryRecord currentRecord() const { return current; }

    // Record writers of the add-device panel; each returns at once, the
    // result arrives as the wrapper's provisionRecoveryWriteFinished.
    // Nothing is saved for unicast 0, an application other than 1 to 3 or a
    // UUID text without exactly 32 hexadecimal digits.
    void saveInitialRecord(int unicast, const QString& deviceUuidHex, int applicationId, quint16 netKeyIndex,
                           quint16 appKeyIndex);
    void markStageDone(int unicast, ProvisionRecoveryStage stage);
    void setStageError(int unicast, ProvisionRecoveryStage stage, const QString& error);

    // The owned helpers, for the owners' status lines and for tests.
    UIPreConfigController* preConfigController() const { return preConfig; }
    ProfileRunner* profileRunner() const { return runner; }

public slots:
    void reloadForCurrentArea();
    void retry(int unicast);
    void cancel();

signals:
    void recordsChanged();
    void busyChanged(bool busy);
    void stageStarted(int unicast, ProvisionRecoveryStage stage);
    void stageFinished(int unicast, ProvisionRecoveryStage stage, bool ok, QString message);
    void recoveryCompleted(int unicast);

private:
    void setBusy(bool b);
    void saveCurrent(const ProvisionRecoveryRecord& record, std::function<void(bool)> continuation);
    void onWriteFinished(int unicast, int stage, bool ok, bool removed);
    void startConfiguration();
    void openNodeThen(std::function<void(bool)> continuation);
    void onCompositionFinished(int unicast, bool ok, const QString& text);
    void onAppKeyAddFinished(int unicast, bool ok, const QString& text);
    void configureNode(bool opened);
    void onRunnerFinished(int okCount, int failCount);
    void advanceTo(ProvisionRecoveryStage stage);
    void fail(const QString& text);
    void startSettings();
    void sendSetting(bool opened);
    void onGenericEvent(const GenericUiEvent& ev);
    void onSensorEvent(const SensorUiEvent& ev);
    void settingsFinished(bool ok, const QString& text);
    // The node needs no (more) setting: Settings is done and the record goes.
    void completeSettings();
    void deleteRecord();
    bool inSettings() const { return busy && current.stage == ProvisionRecoveryStage::Settings; }

    MeshHostWrapper* host;
    ComPortController* com;
    UIPreConfigController* preConfig;
    ProfileRunner* runner;
    ProvisionRecoveryRecord current;
    bool busy = false;
    bool awaitingWrite = false;
    quint8 awaitedStage = 0;
    bool powerUpPath = false;
    int settingsElement = 0;
    quint16 sensorPropertyId = 0;
    int generation = 0;
    int pendingDeleteUnicast = 0;
    std::function<void(bool)> writeContinuation;
};

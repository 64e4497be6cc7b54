#pragma once
// The widget of the "Add Device Into Network" dialog: application chooser,
// scan results table, Scan / Stop scan / Add Selected and a status line. It
// follows one add run: each device's start, provisioning result, ownership
// refusal and first recovery record. The queue and the recovery controller
// belong to the main window and outlive the panel.
#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QModelIndex>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "host/HostMetaTypes.h"
#include "host/UiRecords.h"
#include "ui/commissioning/ProfileTask.h"
#include "ui/commissioning/SettingsTask.h"

class ComPortController;
class MeshHostWrapper;
class ProfileRunner;
class ProvisionRecoveryController;
class UIPreConfigController;
class ScanHeaderView;
class UIProvController;
class UnprovDevicesModel;
class WorkflowStatusDelegate;
struct ScanPanelForm;

class ScanPanel : public QWidget {
    Q_OBJECT
public:
    ScanPanel(MeshHostWrapper* host, ComPortController* com, UIProvController* prov,
              ProvisionRecoveryController* recovery, QWidget* parent);
    ~ScanPanel() override;

    void cancelAll();
    bool ensureConnected();
    void addSelected();
    void updateAddSelectedEnabled();
    void updateScanButtons();
    void refreshStatusLine();
    // The width the results table needs to show each of its shown columns' header whole.
    int tableWidthHint() const;

    using SettingsTask = ::SettingsTask;

    UnprovDevicesModel* model() const { return model_; }
    UIPreConfigController* preConfigController() const { return preConfig_; }
    ProfileRunner* profileRunner() const { return runner_; }
    // A stage of the run is busy (provisioning, pre-configuration, configuration, settings).
    bool isStageBusy() const { return provRunning_ || pre_ || cfg_ || cfgRetry_ || settings_ || settingsRetry_; }
    bool canRetryRow() const;
    void retryFailedConfig(int idx);
    void retrySettings(int idx);
    ScanHeaderView* header() const { return header_; }
    WorkflowStatusDelegate* delegate() const { return delegate_; }
    bool isRunning() const { return workflow_; }
    QMessageBox* blockedBox() const { return blockedBox_; }

    // How long a first recovery record may stay unreported before its row
    // ends as a failed save.
    static constexpr int kRecoverySaveTimeoutMs = 10000;

private:
    void setupScanResultsTable();
    void wireSignals();
    void wireQueue();
    void syncHeaderCheck();

    // the provisioning half of a run
    void onDeviceStarted(int idx);
    void onProvisioningResult(int idx, int unicast, const QString& resultText);
    void onProvisioningBlocked(int idx, const QString& reason, int ownerAreaId, const QString& ownerAreaName,
                               const QString& message);
    void onProvisioningFinished();
    void onRecoveryWriteFinished(int unicast, int stage, bool ok, bool removed);
    void saveFirstRecoveryRecord(int idx, int unicast);
    void showBlockedBox();
    const UiUnprovDevice* runDevice(int idx) const;

    // the node's further workflow and the end of rows and runs
    void wireWorkflow();
    void startPreConfigForNode(int unicast);
    void onAppKeyAddFinished(int unicast, bool ok, const QString& text);
    void startConfigForNode(int unicast);
    void startNextConfiguration();
    QList<ProfileTask> buildRowConfigTasks(int unicast) const;
    void startConfigTasks(int idx, const QList<ProfileTask>& tasks);
    void onConfigProxyIo(const QList<ProfileTask>& tasks, bool opened);
    void onConfigTaskStarted(int unicast, int type);
    void onConfigTaskFinished(int unicast, int type, int element, uint model, int address, int netKeyIndex,
                              int appKeyIndex, int ttl, int period, int retransmit, bool ok);
    void onConfigRunFinished();
    void afterConfiguration(int idx);
    void finishRow();
    void finishRun();
    void scrollToCell(int idx, int column);
    int rowOf(int unicast) const { return unicastToRow_.value(unicast, -1); }
    void after(int ms, std::function<void()> work);

    // the settings step
    void startSettingsForRow(int idx);
    bool buildSettingsTask(int unicast, SettingsTask& out) const;
    void startSettingsForIdx(int idx, const SettingsTask& task);
    void continueSettingsAfterProxy();
    void sendSettingsMessage();
    void armSettingsTimeout();
    void onSettingsTimeout(quint64 scheduledGeneration, int token);
    void onSettingsResult(bool ok, const QString& reason = {});
    void onGenericUiEvent(const GenericUiEvent& ev);
    void onSensorUiEvent(const SensorUiEvent& ev);
    bool settingsEventFor(int src, int dst, int kind) const;
    // The node's record goes when it is complete: it stands at Settings, or
    // its configuration had no failures.
    bool recordEndsWithSettings(int idx, int unicast) const;

    // the rows' Retry controls
    void updateConfigRetryWidget(int idx);
    void updateSettingsRetryWidget(int idx);
    void updateRecoveryRetryWidget(int idx);
    void refreshRecoveryRetryWidgets();
    QModelIndex cellIndex(int idx, int column) const;
    void setCell(int idx, int column, int state, const QString& text = {});
    void setCountedCell(int idx, int column, int state);

    // why steps failed: the cell's tool tip and the status line
    void setFailureReason(int idx, int column, const QString& reason);
    // A run starts: what earlier runs and scans said went wrong is over.
    void clearFailures();
    QString failureStatusText() const;

    quint64 generation_ = 0;
    std::unique_ptr<ScanPanelForm> ui_;
    MeshHostWrapper* host_;
    ComPortController* com_;
    UIProvController* prov_;
    ProvisionRecoveryController* recovery_;
    UIPreConfigController* preConfig_ = nullptr;
    ProfileRunner* runner_ = nullptr;
    bool scanning_ = false;
    QString scanEndedReason_;  // why the bearer ended the last scan; empty once a scan or a run starts
    bool dongleConnected_ = false;

    bool workflow_ = false;
    bool provRunning_ = false;
    bool pre_ = false;
    bool cfg_ = false;
    bool cfgRetry_ = false;
    bool settings_ = false;
    bool settingsRetry_ = false;
    bool pipelined_ = false;
    bool awaitingConfigProxy_ = false;
    quint64 configProxyToken_ = 0;
    bool awaitingSettingsProxy_ = false;

    UnprovDevicesModel* model_ = nullptr;
    WorkflowStatusDelegate* delegate_ = nullptr;
    ScanHeaderView* header_ = nullptr;

    QList<UiUnprovDevice> runDevices_;
    QList<int> readyForConfig_;
    QHash<int, int> rowToUnicast_;
    QHash<int, int> unicastToRow_;
    QHash<int, int> cfgDone_;
    QHash<int, int> cfgTotal_;
    QHash<int, int> cfgFailed_;
    QHash<int, int> compositionPolls_;
    QHash<int, QList<ProfileTask>> failedConfigTasks_;
    QHash<int, SettingsTask> failedSettings_;
    SettingsTask settingsTask_;
    QSet<QString> appKeyAddedKeys_;
    QHash<QString, int> boundModelKeys_;
    QList<int> configQueue_;
    int configRow_ = -1;
    int configRowTotal_ = 0;
    int netKeyIndex_ = 0;
    int appKeyIndex_ = 0;
    int applicationId_ = 0;
    int settingsRow_ = -1;
    QHash<int, QString> blockedMessages_;
    QPointer<QMessageBox> blockedBox_;
    int settingsToken_ = 0;
    QSet<int> pendingRecoverySaves_;
    QSet<int> recoverySaveFailed_;
    bool provisioningEnded_ = false;
    int lastProvisionedUnicast_ = 0;
    // The host's reason for a row's failed provisioning, until its result comes.
    QHash<int, QString> provFailureReasons_;
    QHash<int, QStringList> failedTaskTexts_;
    QString lastFailure_;
    QSet<QPair<int, int>> failedCells_;  // (device index, column)
};

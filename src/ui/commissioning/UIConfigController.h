#pragma once
// Configures nodes that are already in the network, for the network tree:
// applies a floor-map placement as an assign run (with up to three retries of
// what failed), turns the results of single configuration requests into a
// short-lived status text, sends the model menu's requests and the vendor
// bootloader request. GUI thread only.
#include <QHash>
#include <QObject>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

#include "host/HostMetaTypes.h"
#include "storage/ConfigInputMap.h"
#include "ui/commissioning/ConfigMenuTarget.h"
#include "ui/commissioning/DelayTimer.h"

class ComPortController;
class MeshHostWrapper;
class ProfileRunner;
class QWidget;
class UIPreConfigController;
class UIVendorController;

class UIConfigController : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRetries = 3;
    static constexpr int kConfigStatusClearMs = 6000;

    using ConnectionCheck = std::function<bool()>;

    UIConfigController(MeshHostWrapper* host, ComPortController* com, QObject* parent = nullptr);

    // Starts a run, or cancels the one under way.
    void startAssign(const ConfigInputTable& plan, ConnectionCheck ensureConnected, int netKeyIndex,
                     int appKeyIndex);
    bool isAssignActive() const;
    void cancelAll();

    QString assignStatus() const { return assignStatusText; }
    QString configStatus() const { return configStatusText; }
    bool configStatusError() const { return configStatusIsError; }
    UIPreConfigController* preConfigController() const { return preConfig; }
    MeshHostWrapper* wrapper() const { return host; }

    // Asks, then sends the vendor request; true when it was sent.
    bool requestBootloaderMode(const ConfigMenuTarget& target, QWidget* parent,
                               const ConnectionCheck& ensureConnected, bool bindFirst);

    // The configuration menu of a tree row, run modally; false when no menu was shown.
    bool showModelContextMenu(const ConfigMenuTarget& target, QWidget* parent, const QPoint& globalPos,
                              const ConnectionCheck& ensureConnected);

    // The menu's requests. Each one selects the node first and sends nothing
    // when the connection check fails.
    bool selectNodeForConfig(int unicast, const ConnectionCheck& ensureConnected);
    void subscribeModel(const ConfigMenuTarget& target, int address, const ConnectionCheck& ensureConnected);
    void unsubscribeModel(const ConfigMenuTarget& target, const ConnectionCheck& ensureConnected);
    void setModelPublication(const ConfigMenuTarget& target, int address, int ttl, int period, int retransmit,
                             const ConnectionCheck& ensureConnected);
    void clearModelPublication(const ConfigMenuTarget& target, const ConnectionCheck& ensureConnected);
    void bindModelAppKey(const ConfigMenuTarget& target, bool bind, const ConnectionCheck& ensureConnected);
    void requestComposition(const ConfigMenuTarget& target, const ConnectionCheck& ensureConnected);
    void showAppKeyAddDialog(const ConfigMenuTarget& target, QWidget* parent,
                             const ConnectionCheck& ensureConnected);
    void confirmAppKeyDelete(const ConfigMenuTarget& target, QWidget* parent,
                             const ConnectionCheck& ensureConnected);

public slots:
    // The result of a single configuration request becomes the configuration status.
    void handleCfgEvent(CfgUiEvent ev);

signals:
    void initiateStateChanged();
    void initiateStatusTextChanged(QString text);
    void assignStateChanged();
    void assignStatusTextChanged(QString text);
    void assignProgressChanged(int succeeded, int total);
    void assignFinished(int succeeded, int failed);
    void assignSummaryChanged(int succeeded, int failed, QStringList successful, QStringList failedTexts);
    void configStatusChanged(QString text, bool isError);

private:
    bool launchAssignAttempt();
    void onRunnerStarted(int count);
    void onTaskStarted(const QString& taskId, const QString& text);
    void onProgress(int done, int total, const QString& text);
    void onTaskFinished(const QString& taskId, bool ok, const QString& failureText);
    void onRunnerFinished(int ok, int failed);
    void onRetryShot(quint64 scheduledGeneration);
    void endRun(int failedCount);
    void publishAssignSummary(int succeeded, int failed);
    void setAssignStatusText(const QString& text);
    void setConfigStatus(const QString& text, bool isError);

    quint64 generation = 0;
    MeshHostWrapper* host;
    UIPreConfigController* preConfig = nullptr;
    ProfileRunner* runner = nullptr;
    UIVendorController* vendorController = nullptr;
    QString assignStatusText;
    QString configStatusText;
    bool configStatusIsError = false;
    ui::DelayTimer configStatusTimer{this, [this] { setConfigStatus(QString(), false); }};
    QHash<QString, QString> failedTasks;
    QHash<QString, QString> taskLabels;
    QStringList taskOrder;
    QSet<QString> succeededTasks;
    int succeededCount = 0;
    int totalTasks = 0;
    ConfigInputTable assignPlan;
    ConnectionCheck ensureConnected;
    int netKeyIndex = 0;
    int appKeyIndex = 0;
    int retryCount = 0;
    bool retryPending = false;
    bool cancelRequested = false;
};

// The per-row workflow of an add run after provisioning: pre-configuration
// through the panel's own controller, the configuration tasks of the default
// profile, then the settings step; each stage into the row's cells and the
// node's recovery record.
#include <QDebug>
#include <QMetaObject>

#include <memory>

#include "host/MeshHostWrapper.h"
#include "ui/commissioning/DelayTimer.h"
#include "ui/commissioning/ProfilePlanning.h"
#include "ui/commissioning/ProfileRunner.h"
#include "ui/commissioning/ProvisionRecoveryController.h"
#include "ui/commissioning/ProvisioningTexts.h"
#include "ui/commissioning/ScanPanel.h"
#include "ui/commissioning/UIPreConfigController.h"
#include "ui/commissioning/UIProvController.h"
#include "ui/commissioning/UnprovDevicesModel.h"
#include "ui/common/WrapperCall.h"

namespace {

using Col = UnprovDevicesModel::Column;
using Stage = ProvisionRecoveryStage;

// Twenty waits of 250 ms give a node's models about 5 s to appear in the snapshot. The check that
// finds 20 polls already spent ends the row with "No models".
constexpr int kCompositionPollMs = 250;
constexpr int kCompositionPolls = 20;
// An upper limit, not a fixed delay: a snapshot that arrives sooner starts the configuration at
// once.
constexpr int kGattSnapshotWaitMs = 1000;
// The GATT proxy connection before the configuration tasks, at most.
constexpr int kConfigProxyWaitMs = 30000;

// Masks to 16 bits and pads with zeros, so 0x2A is logged as "002a".
QString hex4(int value) { return QString::number(value & 0xFFFF, 16).rightJustified(4, u'0'); }
int ended(bool ok) { return int(ok ? WorkflowState::Done : WorkflowState::Failed); }

// Switches subscription and publication off and leaves the other MeshProfile fields at their
// defaults. buildRowConfigTasks plans each row from it.
MeshProfile rowProfile() {
    MeshProfile p;
    p.subscribe = false;
    p.publish = false;
    return p;
}

}  // namespace

// Binds delayed work to the current run. The generation is noted when the work is scheduled and
// compared when it fires, so raising generation_ drops every step still waiting here, without a
// timer having to be found and stopped.
void ScanPanel::after(int ms, std::function<void()> work) {
    const quint64 scheduled = generation_;
    ui::runAfter(this, ms, [this, scheduled, work = std::move(work)] {
        if (generation_ == scheduled) work();
    });
}

// Writes the cell together with the row's done, total and failed counts. A row without counts yet
// reads as 0, because value() adds no entry.
void ScanPanel::setCountedCell(int idx, int column, int state) {
    if (model_)
        model_->setWorkflowCell(idx, column, state, QString(), cfgDone_.value(idx), cfgTotal_.value(idx),
                                cfgFailed_.value(idx));
}

// Creates the pre-configuration controller and the task runner and connects their signals to the
// row's cells. recovery_ must be set before this call, since its signals are connected only if it
// exists by then. A second call would create another pair and connect the handlers twice.
void ScanPanel::wireWorkflow() {
    if (!host_) return;
    preConfig_ = new UIPreConfigController(host_, this);
    runner_ = new ProfileRunner(host_->uiStore(), host_, this);
    connect(host_, &MeshHostWrapper::cfgUiEventReceived, preConfig_, &UIPreConfigController::handleCfgEvent);
    connect(host_, &MeshHostWrapper::logLineAdded, preConfig_, &UIPreConfigController::handleCfgLogLine);
    connect(host_, &MeshHostWrapper::genericUiEventReceived, this, &ScanPanel::onGenericUiEvent);
    connect(host_, &MeshHostWrapper::sensorUiEventReceived, this, &ScanPanel::onSensorUiEvent);
    // Kept by row index, because the signal names the row and not a unicast address.
    connect(host_, &MeshHostWrapper::provisioningFailed, this,
            [this](int idx, const QString& reason) { provFailureReasons_.insert(idx, reason); });

    connect(preConfig_, &UIPreConfigController::statusTextChanged, this, &ScanPanel::refreshStatusLine);
    // Over GATT the composition cell shows Running as soon as the node is started. In the other
    // mode it changes only with compositionStarted.
    connect(preConfig_, &UIPreConfigController::nodeStarted, this, [this](int unicast) {
        if (!host_->isGattMode()) return;
        scrollToCell(rowOf(unicast), Col::CompositionColumn);
        setCell(rowOf(unicast), Col::CompositionColumn, int(WorkflowState::Running));
    });
    connect(preConfig_, &UIPreConfigController::compositionStarted, this, [this](int unicast) {
        scrollToCell(rowOf(unicast), Col::CompositionColumn);
        setCell(rowOf(unicast), Col::CompositionColumn, int(WorkflowState::Running));
    });
    // One result goes to three places: the cell, the row's failure reason and the recovery record.
    // The record must learn of success as well as failure, as Retry picks its path by the stage
    // stored there.
    connect(preConfig_, &UIPreConfigController::compositionFinished, this,
            [this](int unicast, bool ok, const QString& text) {
                setCell(rowOf(unicast), Col::CompositionColumn, ended(ok));
                const QString reason = ok ? QString() : preConfig_->failureReasonOr(text);
                if (!ok) setFailureReason(rowOf(unicast), Col::CompositionColumn, reason);
                if (recovery_) {
                    if (ok)
                        recovery_->markStageDone(unicast, Stage::Composition);
                    else
                        recovery_->setStageError(unicast, Stage::Composition, reason);
                }
                updateRecoveryRetryWidget(rowOf(unicast));
            });
    connect(preConfig_, &UIPreConfigController::appKeyAddStarted, this, [this](int unicast) {
        scrollToCell(rowOf(unicast), Col::AppKeyColumn);
        setCell(rowOf(unicast), Col::AppKeyColumn, int(WorkflowState::Running));
    });
    connect(preConfig_, &UIPreConfigController::appKeyAddFinished, this, &ScanPanel::onAppKeyAddFinished);
    // pre_ is cleared before the next stage begins. A node whose key was not added also passes
    // through here: startConfigForNode finds it absent from readyForConfig_ and ends the row.
    connect(preConfig_, &UIPreConfigController::runFinished, this, [this] {
        pre_ = false;
        if (workflow_ && pipelined_) startConfigForNode(lastProvisionedUnicast_);
    });

    connect(runner_, &ProfileRunner::taskStarted, this,
            [this](const QString&, int unicast, int type, const QString&) { onConfigTaskStarted(unicast, type); });
    connect(runner_, &ProfileRunner::taskFinishedDetail, this,
            [this](const QString&, int unicast, int type, int element, uint model, int address, int netKeyIndex,
                   int appKeyIndex, int ttl, int period, int retransmit, bool ok, const QString& failure) {
                // The text is stored before the counts change, for onConfigRunFinished to build
                // its reason from. The row check matters because operator[] would otherwise create
                // an entry for a row that does not exist.
                if (!ok && rowOf(unicast) >= 0) failedTaskTexts_[rowOf(unicast)].append(failure);
                onConfigTaskFinished(unicast, type, element, model, address, netKeyIndex, appKeyIndex, ttl, period,
                                     retransmit, ok);
            });
    connect(runner_, &ProfileRunner::finished, this, &ScanPanel::onConfigRunFinished);

    if (recovery_) {
        // Any stage other than the three named here lands in the settings column, so a new stage
        // with its own column needs its own case.
        auto column = [](Stage stage) {
            switch (stage) {
            case Stage::Composition: return int(Col::CompositionColumn);
            case Stage::AppKey: return int(Col::AppKeyColumn);
            case Stage::Configuration: return int(Col::ConfigurationColumn);
            default: return int(Col::SettingsColumn);
            }
        };
        // Queued, so the cells change from the event loop, once the recovery code that sent the
        // signal has returned, and not in the middle of it. The same holds for stageFinished
        // below.
        connect(
            recovery_, &ProvisionRecoveryController::stageStarted, this,
            [this, column](int unicast, Stage stage) {
                clearFailures();
                setCell(rowOf(unicast), column(stage), int(WorkflowState::Running));
                updateRecoveryRetryWidget(rowOf(unicast));
            },
            Qt::QueuedConnection);
        connect(
            recovery_, &ProvisionRecoveryController::stageFinished, this,
            [this, column](int unicast, Stage stage, bool ok, const QString& message) {
                setCell(rowOf(unicast), column(stage), ended(ok));
                if (!ok) setFailureReason(rowOf(unicast), column(stage), message);
                updateRecoveryRetryWidget(rowOf(unicast));
            },
            Qt::QueuedConnection);
    }
}

// First stage of a row after provisioning. When a condition is missing, the row is ended through
// finishRow instead of just returning, so that the run is not left waiting for a row that never
// started. A node whose recovery record could not be saved is not configured either.
void ScanPanel::startPreConfigForNode(int unicast) {
    if (!workflow_ || !pipelined_ || !preConfig_ || unicast <= 0 || recoverySaveFailed_.contains(unicast)) {
        finishRow();
        return;
    }
    pre_ = true;
    refreshRecoveryRetryWidgets();  // no Retry while this row runs
    qInfo().noquote() << QStringLiteral("[SCAN][WORKFLOW] row_preconfig_start unicast=0x%1").arg(hex4(unicast));
    // Limits both indexes to what 16 bits can hold: -1 becomes 0 and 70000 becomes 65535.
    preConfig_->setNetKeyIndex(std::clamp(netKeyIndex_, 0, 0xFFFF));
    preConfig_->setAppKeyIndex(std::clamp(appKeyIndex_, 0, 0xFFFF));
    preConfig_->enqueueNode(unicast, false);
    refreshStatusLine();
}

// Besides showing the result, a success opens the way to the next stage. The remembered key pair
// lets buildRowConfigTasks leave out a second add of the same key, and the entry in
// readyForConfig_ is what startConfigForNode asks for.
void ScanPanel::onAppKeyAddFinished(int unicast, bool ok, const QString& text) {
    const int idx = rowOf(unicast);
    setCell(idx, Col::AppKeyColumn, ended(ok));
    const QString reason = ok ? QString() : preConfig_->failureReasonOr(text);
    if (!ok) setFailureReason(idx, Col::AppKeyColumn, reason);
    if (ok) {
        appKeyAddedKeys_.insert(appKeyPairKey(unicast, netKeyIndex_, appKeyIndex_));
        if (idx >= 0 && !readyForConfig_.contains(unicast)) readyForConfig_.append(unicast);
    }
    if (recovery_) {
        if (ok)
            recovery_->markStageDone(unicast, Stage::AppKey);
        else
            recovery_->setStageError(unicast, Stage::AppKey, reason);
    }
    updateRecoveryRetryWidget(idx);
}

// Queues one row for configuration, provided that its application key was added. Over GATT it
// first waits for a fresh node snapshot; otherwise it goes straight to startNextConfiguration.
void ScanPanel::startConfigForNode(int unicast) {
    const int idx = rowOf(unicast);
    if (!workflow_ || !pipelined_ || unicast <= 0 || idx < 0 || !readyForConfig_.contains(unicast)) {
        finishRow();
        return;
    }
    // The queue is replaced, not extended, and the poll count is dropped so that the row gets its
    // full number of polls.
    configQueue_ = {idx};
    compositionPolls_.remove(idx);
    cfg_ = true;
    qInfo().noquote() << QStringLiteral("[SCAN][WORKFLOW] row_config_start idx=%1 unicast=0x%2").arg(idx).arg(hex4(unicast));
    if (!host_->isGattMode()) {
        startNextConfiguration();
        return;
    }
    // Over the proxy the composition may reach the snapshot late: wait for a fresh one.
    struct Wait {
        bool done = false;
        QMetaObject::Connection connection;
    };
    // Shared by the snapshot signal and the timer. Whichever comes first sets done, and the other
    // then returns without starting the configuration again.
    auto wait = std::make_shared<Wait>();
    const quint64 scheduled = generation_;
    auto proceed = [this, wait, scheduled] {
        if (wait->done || generation_ != scheduled) return;
        wait->done = true;
        disconnect(wait->connection);
        startNextConfiguration();
    };
    // Connected before the request goes out, so that even an immediate answer is caught.
    wait->connection = connect(host_, &MeshHostWrapper::nodesSnapshotChanged, this, proceed);
    host_->requestNodesSnapshot();
    // Without an answer the work goes on with the snapshot at hand. If that has no models for the
    // node, startNextConfiguration begins to poll.
    after(kGattSnapshotWaitMs, proceed);
}

// Works on the row at the head of the queue and is called again for each poll. The row stays at
// the head while its models are awaited and leaves when they are found or the polls run out. An
// empty queue ends the row in a pipelined run and the whole run otherwise.
void ScanPanel::startNextConfiguration() {
    if (!cfg_) return;
    if (configQueue_.isEmpty()) {
        cfg_ = false;
        settings_ = false;
        if (workflow_ && pipelined_)
            finishRow();
        else
            finishRun();
        return;
    }
    const int idx = configQueue_.first();
    const int unicast = rowToUnicast_.value(idx, 0);
    if (host_ && nodeHasModels(host_->nodesSnapshot(), unicast)) {
        configQueue_.removeFirst();
        compositionPolls_.remove(idx);
        const QList<ProfileTask> tasks = buildRowConfigTasks(unicast);
        configRow_ = idx;
        // Only model tasks count towards the total. One key add and three binds give a total of 3,
        // though the runner gets four tasks.
        configRowTotal_ = int(std::count_if(tasks.begin(), tasks.end(),
                                            [](const ProfileTask& t) { return isModelTaskType(t.type); }));
        // Counts, failed tasks and texts of an earlier attempt are reset together; a leftover
        // failure would make the new attempt end as DoneWithFailures.
        cfgDone_[idx] = 0;
        cfgTotal_[idx] = configRowTotal_;
        cfgFailed_[idx] = 0;
        failedConfigTasks_[idx] = {};
        failedTaskTexts_.remove(idx);
        if (configRowTotal_ > 0) {
            startConfigTasks(idx, tasks);
            return;
        }
        // Everything is bound already: nothing for the runner to do.
        setCell(idx, Col::ConfigurationColumn, int(WorkflowState::Done));
        if (recovery_) recovery_->markStageDone(unicast, Stage::Configuration);
        updateConfigRetryWidget(idx);
        // Goes through after() even with no delay, so that a cancel before it fires also stops the
        // settings step.
        after(0, [this, idx] { startSettingsForRow(idx); });
        return;
    }
    const int polls = compositionPolls_.value(idx, 0);
    if (polls >= kCompositionPolls) {
        configQueue_.removeFirst();
        compositionPolls_.remove(idx);
        setCell(idx, Col::ConfigurationColumn, int(WorkflowState::Failed), QStringLiteral("No models"));
        setFailureReason(idx, Col::ConfigurationColumn, noModelsReason());
        // A failed configuration: the record keeps the stage and its reason
        // for the Retry, and there is nothing to set on a node without models.
        if (recovery_ && unicast > 0) recovery_->setStageError(unicast, Stage::Configuration, noModelsReason());
        updateConfigRetryWidget(idx);
        // The row has left the queue by now, so the next call goes on with the following row or,
        // with none left, ends the work without a settings step for this one.
        after(0, [this] { startNextConfiguration(); });
        return;
    }
    compositionPolls_[idx] = polls + 1;
    setCell(idx, Col::ConfigurationColumn, int(WorkflowState::Running), QStringLiteral("Waiting for composition"));
    refreshStatusLine();
    // Each poll asks for a new snapshot, which the next check then reads.
    if (host_) host_->requestNodesSnapshot();
    after(kCompositionPollMs, [this] { startNextConfiguration(); });
}

// Plans the tasks for one node from the stored data and the panel's key indexes. Without a host, a
// store or a valid address the list is empty.
QList<ProfileTask> ScanPanel::buildRowConfigTasks(int unicast) const {
    if (!host_ || !host_->uiStore() || unicast <= 0) return {};
    QList<ProfileTask> tasks =
        buildProfileTasks(host_->uiStore(), {quint16(unicast)}, rowProfile(), netKeyIndex_, appKeyIndex_);
    // Pre-configuration added the run's key already.
    if (appKeyAddedKeys_.contains(appKeyPairKey(unicast, netKeyIndex_, appKeyIndex_)))
        tasks.removeIf([this](const ProfileTask& t) {
            return t.type == ProfileTaskType::AppKeyAdd && t.netKeyIndex == netKeyIndex_ &&
                   t.appKeyIndex == appKeyIndex_;
        });
    return tasks;
}

// Hands the tasks to the runner, over GATT only after the proxy connection to the node is open.
// Callers set configRow_ and the row's counts first, because the cell is drawn from those counts
// and the end handlers look up the row there.
void ScanPanel::startConfigTasks(int idx, const QList<ProfileTask>& tasks) {
    if (!runner_ || tasks.isEmpty()) return;
    scrollToCell(idx, Col::ConfigurationColumn);
    setCountedCell(idx, Col::ConfigurationColumn, int(WorkflowState::Running));
    updateConfigRetryWidget(idx);
    const int unicast = rowToUnicast_.value(idx, 0);
    if (!host_->isGattMode() || unicast <= 0) {
        runner_->start(tasks);
        return;
    }
    awaitingConfigProxy_ = true;
    auto connection = std::make_shared<QMetaObject::Connection>();
    // Tied to this run: after a cancel the next run's proxy wait is not this one's.
    const quint64 scheduled = generation_;
    *connection = connect(host_, &MeshHostWrapper::ioStateChanged, this,
                          [this, connection, tasks, scheduled](bool opened) {
                              // Disconnected first, so that one wait takes a single answer and
                              // later connection changes do not reach it.
                              disconnect(*connection);
                              if (generation_ == scheduled) onConfigProxyIo(tasks, opened);
                          });
    // No answer at all ends like a refused connection.
    const quint64 token = ++configProxyToken_;
    // The token tells an answered wait from an open one. If this wait took token 5, its answer
    // raises the counter to 6, and the timer then sees that 5 no longer matches and does nothing.
    after(kConfigProxyWaitMs, [this, connection, tasks, token] {
        if (token != configProxyToken_) return;
        disconnect(*connection);
        onConfigProxyIo(tasks, false);
    });
    // Requested last, when both the signal and the time limit are in place to catch the result.
    ui::invokeWrapper(host_, "openGattProxy", unicast);
}

// Ends the proxy wait, by answer or by timeout. The flag lets only the first of them through, and
// raising the token disarms the timer.
void ScanPanel::onConfigProxyIo(const QList<ProfileTask>& tasks, bool opened) {
    if (!awaitingConfigProxy_) return;
    awaitingConfigProxy_ = false;
    ++configProxyToken_;
    if (opened) {
        runner_->start(tasks);
        return;
    }
    const int idx = configRow_;
    const int unicast = rowToUnicast_.value(idx, 0);
    // No task has run, yet one failure is counted so that the cell shows it: with three tasks
    // planned it holds 0 done, 3 in total and 1 failed. failedConfigTasks_ stays empty, so a Retry
    // has to come from the recovery record.
    cfgFailed_[idx] += 1;
    setCountedCell(idx, Col::ConfigurationColumn, int(WorkflowState::DoneWithFailures));
    updateConfigRetryWidget(idx);
    const QString reason = QStringLiteral("Unable to open the node for configuration.");
    setFailureReason(idx, Col::ConfigurationColumn, reason);
    if (recovery_ && unicast > 0) recovery_->setStageError(unicast, Stage::Configuration, reason);
    refreshStatusLine();
    // Cleared before going on, because afterConfiguration may start another row and set configRow_
    // itself; clearing it afterwards would lose that row.
    configRow_ = -1;
    afterConfiguration(idx);
}

void ScanPanel::onConfigTaskStarted(int unicast, int type) {
    if (!isModelTaskType(type)) return;
    const int idx = rowOf(unicast);
    scrollToCell(idx, Col::ConfigurationColumn);
    setCountedCell(idx, Col::ConfigurationColumn, int(WorkflowState::Running));
    refreshStatusLine();
}

// Adds one task result to the row's counts. Successes count for model tasks only but failures for
// every type, so three good binds and a failed key add give 3 of 3 done with 1 failed.
void ScanPanel::onConfigTaskFinished(int unicast, int type, int element, uint model, int address, int netKeyIndex,
                                     int appKeyIndex, int ttl, int period, int retransmit, bool ok) {
    const int idx = rowOf(unicast);
    if (idx < 0) return;
    // Remembers the key index bound to this model, under a key made of node, element and model.
    if (ok && type == ProfileTaskType::Bind) boundModelKeys_[modelBindingKey(unicast, element, model)] = appKeyIndex;
    if (ok && isModelTaskType(type)) cfgDone_[idx] += 1;
    if (!ok) {
        cfgFailed_[idx] += 1;
        // Only model tasks are rerun by the row's Retry; the node's own steps are counted.
        if (isModelTaskType(type))
            failedConfigTasks_[idx].append(ProfileTask{quint16(unicast), type, quint16(element), model,
                                                       quint16(address), quint8(ttl), quint8(period),
                                                       quint8(retransmit), netKeyIndex, appKeyIndex});
    }
    // Stays Running even after the last task; onConfigRunFinished sets the final state.
    setCountedCell(idx, Col::ConfigurationColumn, int(WorkflowState::Running));
    refreshStatusLine();
}

// Closes the row's configuration once the runner is done. A single failed task of any type makes
// it DoneWithFailures and stores the stage with its reason in the recovery record.
void ScanPanel::onConfigRunFinished() {
    const int idx = configRow_;
    if (idx < 0) return;  // a cancel: no row is being configured any more
    const int failed = cfgFailed_.value(idx);
    const int unicast = rowToUnicast_.value(idx, 0);
    setCountedCell(idx, Col::ConfigurationColumn,
                   int(failed == 0 ? WorkflowState::Done : WorkflowState::DoneWithFailures));
    updateConfigRetryWidget(idx);
    const QString reason = failed == 0 ? QString() : provtext::failedTasksText(failed, failedTaskTexts_.value(idx));
    if (failed > 0) setFailureReason(idx, Col::ConfigurationColumn, reason);
    if (recovery_ && unicast > 0) {
        if (failed == 0)
            recovery_->markStageDone(unicast, Stage::Configuration);
        else
            recovery_->setStageError(unicast, Stage::Configuration, reason);
    }
    updateRecoveryRetryWidget(idx);
    refreshStatusLine();
    configRow_ = -1;
    afterConfiguration(idx);
}

// Chooses what follows a configuration, failed or not. A Retry of failed tasks ends the run here,
// a pipelined run goes on to the settings of the same row, and any other run takes the next queued
// row.
void ScanPanel::afterConfiguration(int idx) {
    if (cfgRetry_) {
        cfgRetry_ = false;
        cfg_ = false;
        finishRun();
    } else if (workflow_ && pipelined_) {
        startSettingsForRow(idx);
    } else {
        startNextConfiguration();
    }
}

// True only when nothing else is at work: no stage of the panel, recovery, provisioning,
// pre-configuration or task run. A controller that does not exist counts as idle.
bool ScanPanel::canRetryRow() const {
    if (isStageBusy()) return false;
    // The recovery selects its node: no row of this panel starts beside it.
    if (recovery_ && recovery_->isBusy()) return false;
    if (prov_ && prov_->hasWork()) return false;
    if (preConfig_ && preConfig_->isBusy()) return false;
    return !(runner_ && runner_->isRunning());
}

// Runs a failed configuration again. When the recovery record stands at this stage, the recovery
// does the work and reports through stageStarted and stageFinished; otherwise the panel reruns
// just the tasks it noted as failed.
void ScanPanel::retryFailedConfig(int idx) {
    const int unicast = rowToUnicast_.value(idx, 0);
    // Every Retry waits for the panel's own run: another node is selected now.
    if (!canRetryRow()) return;
    if (recovery_) {
        const auto [record, found] = recovery_->recordFor(unicast);
        if (found && record.stage == Stage::Configuration) {
            recovery_->retry(unicast);
            return;
        }
    }
    // Copied before the stored list is emptied below. Tasks that fail again are collected anew for
    // the next Retry.
    const QList<ProfileTask> failed = failedConfigTasks_.value(idx);
    if (failed.isEmpty()) return;
    // A default task with only the address set goes ahead of the failed ones. It is not part of
    // the total: two failed tasks make a list of three and a total of 2.
    ProfileTask select;
    select.unicast = quint16(unicast);
    QList<ProfileTask> tasks{select};
    tasks += failed;
    // cfgRetry_ makes afterConfiguration end the run instead of moving on to the settings or
    // another row.
    cfg_ = cfgRetry_ = true;
    configRow_ = idx;
    configRowTotal_ = int(failed.size());
    cfgDone_[idx] = 0;
    cfgTotal_[idx] = configRowTotal_;
    cfgFailed_[idx] = 0;
    failedConfigTasks_[idx] = {};
    failedTaskTexts_.remove(idx);
    clearFailures();
    startConfigTasks(idx, tasks);
}

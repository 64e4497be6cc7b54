/*
 * Works through a queue of nodes with a timed state machine in which one node is active at a time.
 * startNextIfIdle() takes an entry, beginNode() picks its first request, and each result handler
 * either repeats the step, moves to the next one or ends the node. Delays and timeouts go through
 * after(), which drops work that no longer fits the current run or step, while two tokens tell
 * apart attempts within one step. Results arrive through handleCfgEvent() or, when none comes,
 * through onResultTimeout(), which feeds the same handlers. A run ends with runFinished().
 */
#include "ui/commissioning/UIPreConfigController.h"

#include <QDebug>

#include "host/MeshHostWrapper.h"
#include "mesh/Formatting.h"
#include "ui/commissioning/DelayTimer.h"
#include "ui/commissioning/ProvisioningTexts.h"
#include "ui/common/WrapperCall.h"

namespace {
constexpr quint8 kKeyIndexAlreadyStored = 0x06;

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
// Keeps the low 16 bits and pads to four digits: 0xAB becomes "00AB".
QString nodeHex(int unicast) { return QStringLiteral("%1").arg(unicast & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper(); }
}  // namespace

UIPreConfigController::UIPreConfigController(MeshHostWrapper* host, QObject* parent) : QObject(parent), host(host) {
    if (host) connect(host, &MeshHostWrapper::areaOperationsCancelled, this, &UIPreConfigController::cancel);
}

void UIPreConfigController::log(const QString& text) const { qInfo().noquote() << "[PRECFG]" << text; }

// An unchanged text emits nothing, so callers emit stateChanged() separately when the step or the
// queue moved.
void UIPreConfigController::setStatus(const QString& text) {
    if (text == statusText) return;
    statusText = text;
    emit statusTextChanged(text);
}

// Texts that name the node read upper case as a whole: "0X00AB: KEYADD".
void UIPreConfigController::setNodeStatus(const QString& what) {
    setStatus(QStringLiteral("0x%1: %2").arg(nodeHex(currentUnicast), what).toUpper());
}

void UIPreConfigController::enqueueSelectedNodes(QList<int> unicasts) {
    // Read before the loop, because isBusy() also counts waiting entries and would be true once
    // one is appended.
    const bool wasBusy = isBusy();
    int added = 0;
    for (int unicast : unicasts) {
        // The set mirrors the waiting entries, not the node in progress. For 5, 5, 0, 7 on an
        // empty queue, two nodes are added.
        if (unicast <= 0 || queuedUnicasts.contains(unicast)) continue;
        queue.append({unicast, false});
        queuedUnicasts.insert(unicast);
        ++added;
    }
    // The run flags are reset only for a new run. Nodes added in the middle of one join it, and a
    // failure noted earlier still counts in its result.
    if (!wasBusy) {
        runActive = true;
        anyFailed = false;
        runResult = false;
    }
    if (added == 0) {
        setStatus(QStringLiteral("No selected nodes."));
        emit stateChanged();
        return;
    }
    setStatus(QStringLiteral("Queued: %1 node(s).").arg(added));
    emit stateChanged();
    startNextIfIdle();
}

void UIPreConfigController::enqueueNode(int unicast, bool startAtAppKey) {
    const bool wasBusy = isBusy();
    // A node that is already waiting keeps its entry and its starting point; the new startAtAppKey
    // value is ignored.
    if (unicast <= 0 || queuedUnicasts.contains(unicast)) return;
    queue.append({unicast, startAtAppKey});
    queuedUnicasts.insert(unicast);
    if (!wasBusy) {
        runActive = true;
        anyFailed = false;
        runResult = false;
    }
    setStatus(QStringLiteral("Queued: 1 node."));
    emit stateChanged();
    startNextIfIdle();
}

void UIPreConfigController::startNextIfIdle() {
    if (!host || step != PreConfigStep::Idle) return;
    // An empty queue ends the run. The text reads "Complete." even if an earlier node failed and
    // the last one succeeded; the outcome is in runFinished(), which then carries false.
    if (queue.isEmpty()) {
        queuedUnicasts.clear();
        currentUnicast = 0;
        runResult = runActive && !anyFailed;
        setStatus(QStringLiteral("Complete."));
        emit stateChanged();
        emit runFinished(runResult);
        return;
    }
    const PreConfigQueueEntry entry = queue.takeFirst();
    // Once started, the node is no longer a duplicate, so it can be queued again while it is being
    // worked on.
    queuedUnicasts.remove(entry.unicast);
    currentUnicast = entry.unicast;
    currentStartAtAppKey = entry.startAtAppKey;
    compositionAttempt = 1;
    proxyAttempt = 0;
    compositionRetryPending = false;
    emit nodeStarted(currentUnicast);
    log(QStringLiteral("start node=0x%1 queue_left=%2 post_select_delay_ms=%3")
            .arg(nodeHex(currentUnicast))
            .arg(queue.size())
            .arg(kPostSelectDelayMs));
    setNodeStatus(QStringLiteral("%1 (left=%2)")
                      .arg(currentStartAtAppKey ? QStringLiteral("KeyAdd") : QStringLiteral("CompGet"))
                      .arg(queue.size()));
    emit stateChanged();
    if (host->isGattMode()) {
        // The step is set before the call because openGattProxy() returns at once in any other
        // step.
        step = PreConfigStep::OpenGattProxy;
        proxyAttempt = 1;
        openGattProxy();
    } else {
        beginNode();
    }
}

void UIPreConfigController::dropIoConnection() {
    if (ioConnection) disconnect(ioConnection);
    // The handle is cleared so that a later call does not disconnect a connection that is already
    // gone.
    ioConnection = {};
}

void UIPreConfigController::openGattProxy() {
    if (step != PreConfigStep::OpenGattProxy || !host || currentUnicast <= 0) return;
    // Each attempt has its own token. A report or timeout that carries an older one is ignored.
    const quint64 token = ++proxyToken;
    dropIoConnection();
    log(QStringLiteral("Opening GATT proxy node=0x%1 attempt=%2/%3")
            .arg(nodeHex(currentUnicast))
            .arg(proxyAttempt)
            .arg(kProxyOpenAttempts));
    setNodeStatus(QStringLiteral("GATT proxy (%1/%2)").arg(proxyAttempt).arg(kProxyOpenAttempts));
    emit stateChanged();
    // Connected before the request goes out, so that a result reported at once is not missed.
    ioConnection = connect(host, &MeshHostWrapper::ioStateChanged, this,
                           [this, token](bool opened) { onProxyIo(token, opened); });
    ui::invokeWrapper(host, "openGattProxy", currentUnicast);
    // An attempt that never reports counts as a failed one.
    after(kProxyOpenTimeoutMs, PreConfigStep::OpenGattProxy, [this, token] {
        // A retry stays in the same step, so the guard in after() cannot tell attempts apart. If
        // attempt 1 fails at 5000 ms, attempt 2 starts at 7000 ms; the first timer still fires at
        // 20000 ms and must not end attempt 2, whose own limit is 27000 ms.
        if (token != proxyToken) return;
        log(QStringLiteral("GATT proxy open timed out node=0x%1 attempt=%2").arg(nodeHex(currentUnicast)).arg(proxyAttempt));
        onProxyIo(token, false);
    });
}

void UIPreConfigController::onProxyIo(quint64 token, bool opened) {
    if (step != PreConfigStep::OpenGattProxy || token != proxyToken) return;
    dropIoConnection();
    // Voids the timeout still pending for this attempt; without this it would report a second
    // result.
    ++proxyToken;
    log(QStringLiteral("GATT proxy open result from io node=0x%1 ok=%2 attempt=%3")
            .arg(nodeHex(currentUnicast), boolText(opened))
            .arg(proxyAttempt));
    if (opened) {
        beginNode();
        return;
    }
    // With four attempts that all time out, the node fails after 4 x 20000 ms plus three pauses of
    // 2000 ms, which makes 86000 ms.
    if (proxyAttempt >= kProxyOpenAttempts) {
        setNodeStatus(QStringLiteral("GATT proxy failed"));
        // Set before failNode(), whose signals may lead listeners to read lastFailureReason().
        failureReason = QStringLiteral("The GATT proxy connection to the node did not open (%1 attempts).")
                            .arg(kProxyOpenAttempts);
        failNode(statusText);
        return;
    }
    ++proxyAttempt;
    setNodeStatus(QStringLiteral("GATT proxy retry"));
    emit stateChanged();
    after(kProxyRetryDelayMs, PreConfigStep::OpenGattProxy, [this] { openGattProxy(); });
}

// The work runs only if no cancel() came in between, the host exists, the step is still the
// expected one and a node is active. The guard does not notice a new attempt within the same step;
// callers that need that compare a token as well.
void UIPreConfigController::after(int ms, PreConfigStep expected, std::function<void()> work) {
    const quint64 gen = generation;
    ui::runAfter(this, ms, [this, gen, expected, work = std::move(work)] {
        if (gen == generation && host && step == expected && currentUnicast > 0) work();
    });
}

void UIPreConfigController::beginNode() {
    // The short route skips the composition and the proxy feature requests, but the node still has
    // to be selected, since the AppKey request names no node.
    if (currentStartAtAppKey) {
        ui::invokeWrapper(host, "cfgSelectNode", currentUnicast);
        startAppKeyAdd(QStringLiteral("Retrying from AppKeyAdd"));
        return;
    }
    if (!host || currentUnicast <= 0) {
        failureReason = QStringLiteral("Unable to start CompositionGet.");
        failNode(failureReason);
        return;
    }
    dropIoConnection();
    // The step has to be set before scheduling, because after() compares it when the timer fires.
    step = PreConfigStep::CompositionGet;
    compositionRetryPending = false;
    compositionAttempt = std::max(compositionAttempt, 1);
    ui::invokeWrapper(host, "cfgSelectNode", currentUnicast);
    // The text is the one set last: "0X00AB: COMPGET (LEFT=2)" outside GATT mode, or "0X00AB: GATT
    // PROXY (1/4)" after the proxy opened at the first attempt.
    emit compositionStarted(currentUnicast, statusText);
    scheduleCompositionGet(kPostSelectDelayMs, QStringLiteral("Selected node; starting pre-AppKey CompositionGet"),
                           false);
}

void UIPreConfigController::scheduleCompositionGet(int delayMs, const QString& reason, bool retry) {
    // While a retry waits for its timer, handleCfgEvent() ignores composition events, so a late
    // answer to the failed attempt is not counted against the next one. The flag falls just before
    // the new request is sent.
    compositionRetryPending = retry;
    log(QStringLiteral("%1 node=0x%2; scheduling CompositionGet attempt=%3 in %4 ms")
            .arg(reason, nodeHex(currentUnicast))
            .arg(compositionAttempt)
            .arg(delayMs));
    after(delayMs, PreConfigStep::CompositionGet, [this, retry] {
        compositionRetryPending = false;
        log(QStringLiteral("CompositionGet timer fired node=0x%1 attempt=%2 retry=%3")
                .arg(nodeHex(currentUnicast))
                .arg(compositionAttempt)
                .arg(boolText(retry)));
        ui::invokeWrapper(host, "cfgCompositionGet");
        armResultTimeout();
    });
}

void UIPreConfigController::armResultTimeout() {
    // The result handlers raise this token too, so a timer whose request was answered finds a
    // different value and does nothing.
    const quint64 token = ++resultToken;
    after(kResultTimeoutMs, step, [this, token] {
        if (token == resultToken) onResultTimeout();
    });
}

// A timeout enters the same handlers as a real result, so retries and failure handling are shared.
// The 0xFF passed along only shows up in the log; timedOut makes the failure text use -1 instead.
void UIPreConfigController::onResultTimeout() {
    log(QStringLiteral("No result within %1 ms node=0x%2 step=%3")
            .arg(kResultTimeoutMs)
            .arg(nodeHex(currentUnicast))
            .arg(int(step)));
    switch (step) {
    case PreConfigStep::CompositionGet: onCompositionResult(false, 0xFF, true); break;
    case PreConfigStep::GattProxyGet:
    case PreConfigStep::GattProxySet: onProxyResult(step, false, 0); break;
    case PreConfigStep::AppKeyAdd: onAppKeyAddResult(false, 0xFF, true); break;
    default: break;
    }
}

// Makes up to three attempts, after which the node ends without an AppKey request. If none is
// answered, that takes 300 ms, 3 x 45000 ms and two pauses of 1000 ms: 137300 ms from the
// selection.
void UIPreConfigController::onCompositionResult(bool ok, quint8 status, bool timedOut) {
    ++resultToken;
    // Copied because currentUnicast is cleared before the finishing signals, which still have to
    // name the node.
    const int unicast = currentUnicast;
    log(QStringLiteral("CompositionGet result from event node=0x%1 ok=%2 status=0x%3 attempt=%4")
            .arg(nodeHex(unicast), boolText(ok), formatHexByte(status))
            .arg(compositionAttempt));
    if (!ok && compositionAttempt < kCompositionAttempts) {
        ++compositionAttempt;
        setNodeStatus(QStringLiteral("CompGet retry"));
        emit stateChanged();
        emit compositionStarted(unicast, statusText);
        scheduleCompositionGet(kCompositionRetryDelayMs, QStringLiteral("CompositionGet failed from event; retrying"),
                               true);
        return;
    }
    if (!ok) {
        compositionRetryPending = false;
        anyFailed = true;
        setNodeStatus(timedOut ? QStringLiteral("CompGet failed (timed out)") : QStringLiteral("CompGet failed"));
        failureReason = provtext::requestFailureText(QStringLiteral("Composition Data Get"),
                                                     QStringLiteral("Composition Data Status"), timedOut ? -1 : status) +
                        QStringLiteral(" Tried %1 times.").arg(kCompositionAttempts);
        // Idle comes before the signals and endQueueAfterFailure(), since startNextIfIdle() starts
        // nothing in another step.
        step = PreConfigStep::Idle;
        emit stateChanged();
        currentUnicast = 0;
        compositionAttempt = 0;
        emit compositionFinished(unicast, false, statusText);
        emit nodeFinished(unicast, false);
        endQueueAfterFailure();
        return;
    }
    compositionRetryPending = false;
    emit compositionFinished(unicast, true, statusText);
    // Only GATT mode asks for the node's proxy state; otherwise the key is next.
    if (host->isGattMode()) {
        step = PreConfigStep::GattProxyGet;
        setNodeStatus(QStringLiteral("ProxyGet"));
        emit stateChanged();
        scheduleProxyRequest(PreConfigStep::GattProxyGet, QStringLiteral("CompositionGet success from event"));
    } else {
        startAppKeyAdd(QStringLiteral("CompositionGet success from event"));
    }
}

void UIPreConfigController::scheduleProxyRequest(PreConfigStep proxyStep, const QString& reason) {
    const bool get = proxyStep == PreConfigStep::GattProxyGet;
    log(QStringLiteral("%1 node=0x%2; scheduling %3 in %4 ms")
            .arg(reason, nodeHex(currentUnicast), get ? QStringLiteral("GattProxyGet") : QStringLiteral("GattProxySet(1)"))
            .arg(kProxyStepDelayMs));
    after(kProxyStepDelayMs, proxyStep, [this, get] {
        if (get) {
            log(QStringLiteral("GattProxyGet timer fired node=0x%1").arg(nodeHex(currentUnicast)));
            ui::invokeWrapper(host, "cfgGattProxyGet");
            armResultTimeout();
        } else {
            log(QStringLiteral("GattProxySet timer fired node=0x%1 proxy=enabled").arg(nodeHex(currentUnicast)));
            ui::invokeWrapper(host, "cfgGattProxySet", 1);
            armResultTimeout();
        }
    });
}

// A failed proxy request does not fail the node. Get with state 0 leads to Set; Get with state 1,
// a failed Get and either outcome of Set lead on to the AppKey.
void UIPreConfigController::onProxyResult(PreConfigStep proxyStep, bool ok, quint8 state) {
    ++resultToken;
    const bool get = proxyStep == PreConfigStep::GattProxyGet;
    const QString name = get ? QStringLiteral("GattProxyGet") : QStringLiteral("GattProxySet");
    log(QStringLiteral("%1 result from event node=0x%2 ok=%3 state=0x%4")
            .arg(name, nodeHex(currentUnicast), boolText(ok), formatHexByte(state)));
    if (get && ok && state == 0) {
        // The node's proxy feature is off: turn it on before the key goes in.
        step = PreConfigStep::GattProxySet;
        setNodeStatus(QStringLiteral("ProxySet"));
        emit stateChanged();
        scheduleProxyRequest(PreConfigStep::GattProxySet, QStringLiteral("GattProxyGet disabled from event"));
        return;
    }
    startAppKeyAdd(QStringLiteral("%1 %2 from event").arg(name, ok ? QStringLiteral("done") : QStringLiteral("failed")));
}

void UIPreConfigController::startAppKeyAdd(const QString& reason) {
    step = PreConfigStep::AppKeyAdd;
    setNodeStatus(QStringLiteral("KeyAdd"));
    emit stateChanged();
    emit appKeyAddStarted(currentUnicast, statusText);
    // Tested after the signals: a listener that calls cancel() clears currentUnicast, and then
    // nothing may be scheduled.
    if (!host || currentUnicast <= 0) return;
    log(QStringLiteral("%1 node=0x%2; scheduling AppKeyAdd in %3 ms")
            .arg(reason, nodeHex(currentUnicast))
            .arg(kAppKeyAddDelayMs));
    after(kAppKeyAddDelayMs, PreConfigStep::AppKeyAdd, [this] {
        log(QStringLiteral("AppKeyAdd timer fired node=0x%1").arg(nodeHex(currentUnicast)));
        // The key indexes are read when the timer fires, so a change made during the 2000 ms delay
        // takes effect.
        ui::invokeWrapper(host, "cfgAppKeyAdd", netKeyIndex, appKeyIndex);
        armResultTimeout();
    });
}

// The key is tried once per queue entry. A failure marks the run as failed but does not stop the
// nodes behind it.
void UIPreConfigController::onAppKeyAddResult(bool ok, quint8 status, bool timedOut) {
    ++resultToken;
    const int unicast = currentUnicast;
    log(QStringLiteral("AppKeyAdd result from event node=0x%1 ok=%2 status=0x%3")
            .arg(nodeHex(unicast), boolText(ok), formatHexByte(status)));
    if (!ok) {
        anyFailed = true;
        failureReason = provtext::requestFailureText(QStringLiteral("AppKey Add"), QStringLiteral("AppKey Status"),
                                                     timedOut ? -1 : status);
    }
    setNodeStatus(ok ? QStringLiteral("KeyAdd OK")
                     : timedOut ? QStringLiteral("KeyAdd failed (timed out)") : QStringLiteral("KeyAdd failed"));
    step = PreConfigStep::Idle;
    compositionRetryPending = false;
    emit stateChanged();
    currentUnicast = 0;
    compositionAttempt = 0;
    emit appKeyAddFinished(unicast, ok, statusText);
    emit nodeFinished(unicast, ok);
    // After a failure with nothing left, startNextIfIdle() is avoided because it would replace the
    // failure text with "Complete.".
    if (ok || !queue.isEmpty())
        startNextIfIdle();
    else
        endQueueAfterFailure();
}

// Ends a node that could not get as far as its first request. The text is shown as it stands,
// while the longer reason is left in failureReason by the caller.
void UIPreConfigController::failNode(const QString& text) {
    const int unicast = currentUnicast;
    dropIoConnection();
    anyFailed = true;
    setStatus(text);
    step = PreConfigStep::Idle;
    compositionRetryPending = false;
    emit stateChanged();
    ++proxyToken;
    currentUnicast = 0;
    compositionAttempt = 0;
    proxyAttempt = 0;
    // Without an active node there is none to report, and only the queue is wound up.
    if (unicast > 0) {
        emit compositionFinished(unicast, false, text);
        emit nodeFinished(unicast, false);
    }
    endQueueAfterFailure();
}

// Goes on with the next node, or ends the run and leaves the last failure text in place.
void UIPreConfigController::endQueueAfterFailure() {
    if (!queue.isEmpty()) {
        startNextIfIdle();
        return;
    }
    queuedUnicasts.clear();
    emit runFinished(false);
}

void UIPreConfigController::cancel() {
    // Voids the timers still waiting, including result timeouts, which is why resultToken needs no
    // change here.
    ++generation;
    dropIoConnection();
    queue.clear();
    queuedUnicasts.clear();
    currentUnicast = 0;
    step = PreConfigStep::Idle;
    compositionRetryPending = runActive = anyFailed = runResult = false;
    compositionAttempt = proxyAttempt = 0;
    ++proxyToken;
    setStatus(QStringLiteral("Canceled."));
    emit stateChanged();
    // Listeners get runFinished(false) even when nothing was running; the interrupted node gets no
    // nodeFinished().
    emit runFinished(false);
}

void UIPreConfigController::handleCfgLogLine(QString line) { Q_UNUSED(line); }

void UIPreConfigController::handleCfgEvent(CfgUiEvent ev) {
    // Events for other nodes, or those arriving between nodes, are dropped, so requests sent from
    // elsewhere in the program do not move the step unless they concern this node.
    if (step == PreConfigStep::Idle || currentUnicast <= 0 || ev.unicast != currentUnicast) return;
    if (ev.phase != CfgPhase::Done && ev.phase != CfgPhase::Fail) return;
    const bool done = ev.phase == CfgPhase::Done;
    switch (step) {
    case PreConfigStep::CompositionGet:
        if (ev.op == CfgOp::CompositionGet && !compositionRetryPending) onCompositionResult(done && ev.status == 0, ev.status);
        break;
    // The already stored status counts as success in either phase, Done or Fail.
    case PreConfigStep::AppKeyAdd:
        // Key Index Already Stored: the node holds the key, which is what we wanted.
        if (ev.op == CfgOp::AppKeyAdd)
            onAppKeyAddResult((done && ev.status == 0) || ev.status == kKeyIndexAlreadyStored, ev.status);
        break;
    case PreConfigStep::GattProxyGet:
        // For the proxy requests the status field is passed on as the proxy state, so 0 means off
        // here and not success.
        if (ev.op == CfgOp::GattProxyGet) onProxyResult(step, done, ev.status);
        break;
    case PreConfigStep::GattProxySet:
        if (ev.op == CfgOp::GattProxySet) onProxyResult(step, done, ev.status);
        break;
    default: break;
    }
}

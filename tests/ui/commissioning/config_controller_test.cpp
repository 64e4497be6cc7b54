// The node configuration controller against the real wrapper with its
// backend stopped: assign runs are answered from the requests they send, time
// moves by hand.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "host/support/WrapperHarness.h"
#include "support/ManualDelays.h"
#include "support/TaskNodes.h"
#include "ui/commissioning/UIConfigController.h"
#include "ui/common/ComPortController.h"
#include "uisupport/DialogScript.h"
#include "uisupport/WrapperCallLog.h"

using namespace commissioningtest;

namespace {

// Node address and element address at once: the plan is indexed with it at both levels, and
// reports carry it as the node.
constexpr quint16 kNode = 0x0005;
constexpr quint32 kOnOffServer = 0x1000;

// The configuration event that answers one request, when it has one.
std::optional<CfgReport> reportFor(const ui::WrapperCall& call) {
    // The argument lists start with the element address and the model id. The lambda reads them
    // only when a branch below calls it, so slots with shorter lists never reach a[1].
    const QVariantList& a = call.args;
    const auto model = [&](quint8 op, quint32 address) {
        return CfgReport{op, CfgPhase::Done, kNode, quint16(a[0].toInt()), a[1].toUInt(), address};
    };
    // The third argument of a bind is no address, so the report carries 0 there. The other two
    // slots pass their target address in that place.
    if (call.slot == "cfgModelAppBind") return model(CfgOp::ModelAppBind, 0);
    if (call.slot == "cfgModelSubAdd") return model(CfgOp::SubAdd, quint32(a[2].toInt()));
    if (call.slot == "cfgModelPubSet") return model(CfgOp::PubSet, quint32(a[2].toInt()));
    // Calls such as the node select get no event from here. run() passes over them and just lets
    // time move on.
    return std::nullopt;
}

// Fixture for assign runs. A test calls start(), then run(), which plays the node: it answers
// logged requests with reports and advances the clock until the controller is no longer active.
// The spies and statusTexts keep what the controller announced on the way.
class Assign : public ::testing::Test {
protected:
    Assign() {
        // Two models on one element, both bound: the plan asks only for subscriptions.
        setSnapshot(*h.wrapper->uiStore(), {makeNode(kNode, {{ModelSpec(kOnOffServer, {0}), ModelSpec(0x1300, {0})}})});
        // One address for the whole element, which both models have to be subscribed to. A full
        // run therefore sends cfgModelSubAdd once for 0x1000 and once for 0x1300.
        plan[kNode][kNode].subscriptions = {0xC001};
        // Keeps the texts in the order they appear. Progress texts are soon replaced in
        // assignStatus(), so the tests look them up here.
        QObject::connect(&controller, &UIConfigController::assignStatusTextChanged,
                         [this](const QString& text) { statusTexts << text; });
    }

    // Runs time on, answering every request; `fails(slot, model, attempt)` picks the failures.
    void run(const std::function<bool(const QByteArray&, quint32, int)>& fails = {}) {
        // The step limit bounds a run to 400 x 50 ms = 20 s of manual time. A run that never ends
        // then fails on the missing assignFinished instead of hanging the test.
        for (int step = 0; step < 400 && controller.isAssignActive(); ++step) {
            // The size is read again on each pass, because a report can make the controller send
            // its next request at once, and that one is answered in the same step.
            while (answered < calls.calls().size()) {
                // Copied, and `answered` moved on, before the report is emitted: the controller
                // may append to the log from inside that emission.
                const ui::WrapperCall call = calls.calls()[answered++];
                std::optional<CfgReport> r = reportFor(call);
                if (!r) continue;
                // The key joins slot and model, such as "cfgModelSubAdd4096" for 0x1000. A new
                // entry starts at 0, so the first try is attempt 1.
                const int attempt = ++attempts[call.slot + QByteArray::number(r->model)];
                // The comma makes both assignments depend on the condition. Without it the status
                // would be changed on successful reports too.
                if (fails && fails(call.slot, r->model, attempt)) r->phase = CfgPhase::Fail, r->status = 0x01;
                emitCfgReport(*h.wrapper, *r);
            }
            // Moves on only when no logged request is left unanswered. These steps also carry the
            // run through its retry waits.
            delays.advance(50);
        }
    }
    // Uses a connection check that passes every time. Calling this while a run is active cancels
    // that run, which one test below relies on.
    void start() { controller.startAssign(plan, [] { return true; }, 0, 0); }

    // The order of the members matters: the controller is built from h.wrapper and the spies from
    // the controller, and they are destroyed in reverse.
    wrappertest::WrapperHarness h;
    ManualDelays delays;
    uitest::WrapperCallLog calls;
    UIConfigController controller{h.wrapper.get(), nullptr};
    QSignalSpy finished{&controller, &UIConfigController::assignFinished};
    QSignalSpy summary{&controller, &UIConfigController::assignSummaryChanged};
    ConfigInputTable plan;
    QStringList statusTexts;
    // Index of the next logged call to answer. It outlives a single run(), so a second one would
    // not answer old requests again.
    qsizetype answered = 0;
    // Tries so far per slot and model, counted in run() and passed to `fails`.
    QHash<QByteArray, int> attempts;
};

}  // namespace

TEST_F(Assign, full_success_ends_with_the_summary) {
    start();
    EXPECT_TRUE(controller.isAssignActive());
    // The first text is there as soon as startAssign returns, before time moves. value(0) gives an
    // empty string if there is none, so a missing text fails the comparison without an index
    // error.
    EXPECT_EQ(statusTexts.value(0), "Starting assign...");
    run();
    ASSERT_EQ(finished.count(), 1);
    // assignFinished carries the successful count first and the failed count second.
    const int total = finished[0][0].toInt();
    EXPECT_GE(total, 2);  // the select and one subscription per model
    EXPECT_EQ(finished[0][1].toInt(), 0);
    EXPECT_EQ(controller.assignStatus(), QStringLiteral("%1 successful, 0 failed").arg(total));
    ASSERT_EQ(summary.count(), 1);
    // Arguments 2 and 3 of the summary are the lists of successful and failed tasks, and their
    // lengths have to agree with the counts.
    EXPECT_EQ(summary[0][2].toStringList().size(), total);
    EXPECT_TRUE(summary[0][3].toStringList().isEmpty());
    // Nothing failed, so the successful count is also the number of tasks the progress text counts
    // up to: with 3 tasks it reads "Task 1/3".
    EXPECT_TRUE(statusTexts.contains(QStringLiteral("Task 1/%1").arg(total)));
    EXPECT_FALSE(controller.isAssignActive());
}

TEST_F(Assign, a_task_that_keeps_failing_is_retried_three_times) {
    start();
    // Ignores the attempt number, so the subscription of 0x1000 fails on every try while the one
    // of 0x1300 goes through.
    run([](const QByteArray& slot, quint32 model, int) { return slot == "cfgModelSubAdd" && model == kOnOffServer; });
    ASSERT_EQ(finished.count(), 1);
    // The first try and three retries make four requests.
    EXPECT_EQ(attempts.value("cfgModelSubAdd" + QByteArray::number(kOnOffServer)), 4);
    const int ok = finished[0][0].toInt();
    EXPECT_EQ(finished[0][1].toInt(), 1);
    // Each retry announces itself exactly once. filter() matches part of a text, so the counts
    // that follow "Successful" are left open.
    for (int retry = 1; retry <= 3; ++retry)
        EXPECT_TRUE(statusTexts.filter(QStringLiteral("Retrying assign (%1/3)... Successful").arg(retry)).size() == 1)
            << statusTexts.join(" | ").toStdString();
    EXPECT_EQ(controller.assignStatus(), QStringLiteral("%1 successful, 1 failed").arg(ok));
    const QStringList failed = summary[0][3].toStringList();
    // Four failed tries of one task still make one entry in the failed list.
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].contains(" - ")) << failed[0].toStdString();
}

TEST_F(Assign, a_task_that_fails_then_succeeds_counts_once_as_successful) {
    start();
    // Only the first try fails, so a single retry completes the plan.
    run([](const QByteArray& slot, quint32 model, int attempt) {
        return slot == "cfgModelSubAdd" && model == kOnOffServer && attempt == 1;
    });
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][1].toInt(), 0);
    // All tasks but one had succeeded when the retry was announced. With 3 tasks the text is
    // "Retrying assign (1/3)... Successful 2/3".
    EXPECT_TRUE(statusTexts.contains(QStringLiteral("Retrying assign (1/3)... Successful %1/%2")
                                         .arg(finished[0][0].toInt() - 1)
                                         .arg(finished[0][0].toInt())));
    QStringList successful = summary[0][2].toStringList();
    EXPECT_EQ(successful.size(), finished[0][0].toInt());
    // removeDuplicates returns how many entries it took out, so 0 means that the retried task is
    // listed once.
    EXPECT_EQ(successful.removeDuplicates(), 0);
}

// Runs `act` once, right when the first retry has been scheduled.
void onFirstRetry(UIConfigController& controller, std::function<void()> act) {
    // Shared, because the connected lambda outlives this function and needs a flag that persists
    // from one signal to the next.
    auto done = std::make_shared<bool>(false);
    QObject::connect(&controller, &UIConfigController::assignStateChanged, &controller, [&controller, act, done] {
        // The state signal comes at other moments too, so the status text picks out the retry.
        // Only its start is compared, since the counts follow it.
        if (*done || !controller.assignStatus().startsWith("Retrying assign (1/3)")) return;
        *done = true;
        // The flag is already set here because `act` may change the state itself. The nested
        // signal would otherwise run it again while the text still matched.
        act();
    });
}

// Has the signature run() expects for `fails` and refuses the subscriptions of both models on
// every try, so a retry is certain to be scheduled.
bool failSubscriptions(const QByteArray& slot, quint32, int) { return slot == "cfgModelSubAdd"; }

TEST_F(Assign, start_during_a_retry_wait_cancels_and_the_shot_does_nothing) {
    // Connected before the handler of onFirstRetry. Qt calls slots in connection order, so the
    // signal that triggers the handler is already counted when stateCount is read.
    QSignalSpy state(&controller, &UIConfigController::assignStateChanged);
    // Stays -1 if the retry is never reached, which the ASSERT_GE below turns into a failure.
    qsizetype sent = -1;
    int stateCount = 0;
    onFirstRetry(controller, [&] {
        // The run is still active during the wait, so this second start cancels it and does not
        // begin another.
        start();
        EXPECT_EQ(controller.assignStatus(), "Assign canceled.");
        EXPECT_FALSE(controller.isAssignActive());
        sent = calls.calls().size();
        stateCount = int(state.count());
    });
    start();
    run(failSubscriptions);
    // run() stops as soon as the cancel makes the run inactive. The retry that was already
    // scheduled comes due only when time moves further.
    delays.advance(1000);
    ASSERT_GE(sent, 0);
    EXPECT_EQ(calls.calls().size(), sent);
    // A canceled run reports no result, unlike one whose tasks failed.
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(controller.assignStatus(), "Assign canceled.");
    // The later shot only says the state changed.
    EXPECT_EQ(state.count(), stateCount + 1);
}

TEST_F(Assign, area_change_during_a_retry_wait_drops_the_shot) {
    qsizetype sent = -1;
    onFirstRetry(controller, [&] {
        // Emitted straight from the test in place of the host. The run has to end on this signal
        // alone, without a call to the controller.
        emit h.wrapper->areaOperationsCancelled();
        sent = calls.calls().size();
    });
    start();
    run(failSubscriptions);
    delays.advance(1000);
    ASSERT_GE(sent, 0);
    EXPECT_FALSE(controller.isAssignActive());
    // The retry that was scheduled before the signal must not send anything when its time comes.
    EXPECT_EQ(calls.calls().size(), sent);
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(Assign, a_retry_whose_connection_check_fails_ends_with_the_summary) {
    bool connected = true;
    // The check reads the variable by reference, so its answer can change during the run. The
    // controller asks it again before a retry.
    controller.startAssign(plan, [&connected] { return connected; }, 0, 0);
    run([&connected](const QByteArray& slot, quint32, int) {
        if (slot != "cfgModelSubAdd") return false;
        connected = false;  // lost before the retry
        return true;
    });
    ASSERT_EQ(finished.count(), 1);
    // The number of failed tasks is left open, but the status text has to end with the same number
    // that assignFinished reported.
    EXPECT_GT(finished[0][1].toInt(), 0);
    EXPECT_TRUE(controller.assignStatus().endsWith(QStringLiteral("%1 failed").arg(finished[0][1].toInt())));
}

TEST_F(Assign, a_run_that_starts_nothing_ends_with_a_final_status) {
    struct Case {
        const char* name;
        ConfigInputTable plan;
    };
    ConfigInputTable done;  // the node already has what the plan asks for
    done[kNode][kNode] = {};
    ConfigInputTable unknown;
    // This address is not in the snapshot, so no task can be made for it.
    unknown[0x0042][0x0042].subscriptions = {0xC001};
    for (const Case& c : {Case{"empty", {}}, Case{"unknown node", unknown}}) {
        finished.clear();
        QSignalSpy state(&controller, &UIConfigController::assignStateChanged);
        controller.startAssign(c.plan, [] { return true; }, 0, 0);
        // No time has been advanced: such a run is over before startAssign returns.
        EXPECT_FALSE(controller.isAssignActive()) << c.name;
        EXPECT_EQ(controller.assignStatus(), "0 successful, 0 failed") << c.name;
        ASSERT_EQ(finished.count(), 1) << c.name;
        // Compares the whole argument list, so both counts are 0 and there is no third argument.
        EXPECT_EQ(finished[0], (QVariantList{0, 0})) << c.name;
    }
    // A failed connection check at the start changes nothing.
    finished.clear();
    statusTexts.clear();
    controller.startAssign(plan, [] { return false; }, 0, 0);
    // An empty check function is treated like one that returns false.
    controller.startAssign(plan, {}, 0, 0);
    EXPECT_TRUE(statusTexts.isEmpty());
    EXPECT_EQ(finished.count(), 0);
    // The log is never cleared in this test, so this covers the runs above as well: not even a
    // node select was sent.
    EXPECT_TRUE(calls.calls().isEmpty());
}

// ---- configuration status from single requests

namespace {

CfgUiEvent event(quint8 op, quint8 phase, quint8 status) {
    CfgUiEvent ev;
    ev.op = op;
    ev.phase = phase;
    ev.unicast = kNode;
    ev.status = status;
    return ev;
}

}  // namespace

TEST(ConfigStatus, results_of_single_requests_become_the_status) {
    wrappertest::WrapperHarness h;
    ManualDelays delays;
    UIConfigController controller(h.wrapper.get(), nullptr);
    QSignalSpy changed(&controller, &UIConfigController::configStatusChanged);
    struct Case {
        CfgUiEvent ev;
        QString text;  // empty: ignored
        bool error;
    };
    // Expected rule: Done with status 0 shows a tick, Done with another status shows its code as
    // two hex digits, and Fail shows a cross. Start events and the operations AppKeyAdd and
    // GattProxySet leave the status alone.
    const Case cases[] = {
        {event(CfgOp::SubAdd, CfgPhase::Done, 0x00), QStringLiteral("SubAdd \u2713"), false},
        {event(CfgOp::SubAdd, CfgPhase::Done, 0x0B), QStringLiteral("SubAdd 0x0b Invalid Publish Parameters"), true},
        {event(CfgOp::PubSet, CfgPhase::Fail, 0xFF), QStringLiteral("PubSet \u2717 failed"), true},
        {event(CfgOp::ModelAppBind, CfgPhase::Done, 0x00), QStringLiteral("ModelAppBind \u2713"), false},
        {event(CfgOp::ModelAppUnbind, CfgPhase::Done, 0x00), QStringLiteral("ModelAppUnbind \u2713"), false},
        {event(CfgOp::SubDelete, CfgPhase::Done, 0x00), QStringLiteral("SubDelete \u2713"), false},
        {event(CfgOp::AppKeyAdd, CfgPhase::Done, 0x00), QString(), false},
        {event(CfgOp::SubAdd, CfgPhase::Start, 0xFF), QString(), false},
        {event(CfgOp::GattProxySet, CfgPhase::Done, 0x01), QString(), false},
    };
    for (const Case& c : cases) {
        changed.clear();
        // Expires the status of the previous case. Clearing it emits the signal as well, hence the
        // second changed.clear() below.
        delays.advance(UIConfigController::kConfigStatusClearMs);  // clears the last one
        ASSERT_TRUE(controller.configStatus().isEmpty());
        changed.clear();
        emit h.wrapper->cfgUiEventReceived(c.ev);
        if (c.text.isEmpty()) {
            EXPECT_EQ(changed.count(), 0) << int(c.ev.op);
            continue;
        }
        // The detail is the host's text for the status code; only its start is fixed here.
        EXPECT_TRUE(controller.configStatus().startsWith(c.text.section(' ', 0, 1)))
            << controller.configStatus().toStdString();
        // For status 0x0b only "SubAdd 0x0b" is compared, the first two words. Ticks and plain
        // failures have a fixed text and are compared in full.
        if (c.ev.status == 0 || c.ev.phase == CfgPhase::Fail) {
            EXPECT_TRUE(controller.configStatus().startsWith(c.text)) << controller.configStatus().toStdString();
        }
        // Both a Fail event and a Done event with a non-zero status count as errors.
        EXPECT_EQ(controller.configStatusError(), c.error) << c.text.toStdString();
        EXPECT_EQ(changed.count(), 1);
    }
}

TEST(ConfigStatus, clears_six_seconds_after_it_was_last_set) {
    wrappertest::WrapperHarness h;
    ManualDelays delays;
    UIConfigController controller(h.wrapper.get(), nullptr);
    QSignalSpy changed(&controller, &UIConfigController::configStatusChanged);
    emit h.wrapper->cfgUiEventReceived(event(CfgOp::SubAdd, CfgPhase::Done, 0));
    delays.advance(4000);
    emit h.wrapper->cfgUiEventReceived(event(CfgOp::SubAdd, CfgPhase::Done, 0));  // same text: restarts the timer
    // Setting the same text again is no change, so the signal has come only once.
    EXPECT_EQ(changed.count(), 1);
    // Now 4000 + 5999 = 9999 ms after the first event and 5999 ms after the second. A timer still
    // counting from the first would have cleared the text at 6000 ms.
    delays.advance(5999);
    EXPECT_EQ(controller.configStatus(), QStringLiteral("SubAdd \u2713"));
    delays.advance(1);
    EXPECT_TRUE(controller.configStatus().isEmpty());
    ASSERT_EQ(changed.count(), 2);
    // Clearing reports an empty text and takes back the error flag.
    EXPECT_EQ(changed[1], (QVariantList{QString(), false}));
}

// ---- bootloader request

namespace {

// A target that passes the model and key checks of the bootloader request: the model id is wider
// than 16 bits and an AppKey index is set. Tests spoil one field at a time.
ConfigMenuTarget vendorTarget() {
    ConfigMenuTarget t;
    t.nodeUnicast = kNode;
    t.elementAddress = kNode;
    t.modelId = 0x01660001;
    t.appKeyIndex = 0;
    t.nodeAppKeyIndex = 1;
    t.nodeMacText = QStringLiteral("AA:BB:CC:DD:EE:FF");
    return t;
}

}  // namespace

TEST(Bootloader, asks_then_sends_the_vendor_request) {
    wrappertest::WrapperHarness h;
    // The host side and the connection controller both have to count as open before the request
    // can go out. No real port is involved.
    MeshHostWrapperTestPeer::setIoOpen(*h.wrapper, true);
    ComPortController com(h.wrapper.get(), nullptr);
    com.setStateForTesting(ComPortController::Open, true);
    UIConfigController controller(h.wrapper.get(), &com);
    const auto yes = [] { return true; };

    uitest::DialogScript script;
    // Each scripted answer serves one dialog, so it is queued before the call that asks.
    script.answer(QMessageBox::No);
    EXPECT_FALSE(controller.requestBootloaderMode(vendorTarget(), nullptr, yes, false));
    script.answer(QMessageBox::Yes);
    EXPECT_TRUE(controller.requestBootloaderMode(vendorTarget(), nullptr, yes, false));
    // Two calls, two questions: the accepted one brought up no warning about a failed send.
    ASSERT_EQ(script.asked().size(), 2);
    EXPECT_EQ(script.asked()[0].title, "Bootloader Mode");
    EXPECT_EQ(script.asked()[0].text,
              "You are going to set this device (AA:BB:CC:DD:EE:FF) to go to Bootloader mode for OTA firmware "
              "update purpose. Are you sure?");
    EXPECT_EQ(script.asked()[0].defaultButton, QMessageBox::No);

    ConfigMenuTarget noMac = vendorTarget();
    noMac.nodeMacText.clear();
    script.answer(QMessageBox::No);
    controller.requestBootloaderMode(noMac, nullptr, yes, false);
    // The sentence has its own parentheses around the address, and the placeholder for a missing
    // one brings a second pair.
    EXPECT_TRUE(script.asked().last().text.contains("device ((unknown))"));
}

TEST(Bootloader, refusals_and_their_texts) {
    wrappertest::WrapperHarness h;
    UIConfigController controller(h.wrapper.get(), nullptr);  // no connection controller: the request is refused
    const auto yes = [] { return true; };
    uitest::DialogScript script;

    ConfigMenuTarget sig = vendorTarget();
    // An id that fits in 16 bits is no vendor model. The request is refused without any dialog.
    sig.modelId = 0x1000;
    EXPECT_FALSE(controller.requestBootloaderMode(sig, nullptr, yes, false));
    EXPECT_TRUE(script.asked().isEmpty());

    ConfigMenuTarget noKey = vendorTarget();
    // An index of -1 stands for no key. This refusal shows a message but asks nothing, so no
    // answer is scripted.
    noKey.appKeyIndex = -1;
    EXPECT_FALSE(controller.requestBootloaderMode(noKey, nullptr, yes, false));
    ASSERT_EQ(script.asked().size(), 1);
    EXPECT_EQ(script.asked()[0].text, "No AppKey is available for this vendor model.");

    script.answer(QMessageBox::Yes);
    EXPECT_FALSE(controller.requestBootloaderMode(vendorTarget(), nullptr, yes, false));
    // One dialog from the missing key, then the question and, after Yes, the warning that sending
    // failed.
    ASSERT_EQ(script.asked().size(), 3);
    EXPECT_EQ(script.asked()[2].kind, ui::DialogRequest::Kind::Warning);
    EXPECT_EQ(script.asked()[2].text, "Unable to send the bootloader mode request.");

    // Bind first: a failed check stops before any question.
    EXPECT_FALSE(controller.requestBootloaderMode(vendorTarget(), nullptr, [] { return false; }, true));
    // Still three, so the failed check neither asked nor warned.
    EXPECT_EQ(script.asked().size(), 3);
}

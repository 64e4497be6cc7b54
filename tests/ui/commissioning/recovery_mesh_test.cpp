// The task runner and commissioning recovery through the real wrapper over
// the simulated mesh, checking what the simulated node ends up holding.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <thread>

#include "support/ManualDelays.h"
#include "ui/commissioning/ProfilePlanning.h"
#include "ui/commissioning/ProfileRunner.h"
#include "ui/commissioning/ProvisionRecoveryController.h"
#include "ui/common/ComPortController.h"
#include "uisupport/WrapperMesh.h"

using namespace std::chrono_literals;
using Stage = ProvisionRecoveryStage;

namespace {

constexpr int kHostClockSpeed = 20;  // the host's request time-outs pass twenty times faster
constexpr int kDelayScale = 10;      // and the controllers' delays ten times faster
constexpr uint32_t kModelAppBind = 0x803D;

struct Provisioned {
    quint16 unicast = 0;
    QString uuid;
};

Provisioned provisionFirstDevice(uitest::WrapperMesh& m) {
    MeshHostWrapper& w = m.wrapper();
    Provisioned out;
    bool ended = false;
    const auto c = QObject::connect(&w, &MeshHostWrapper::provDoneChanged, [&](const QString& text, int, int u) {
        if (text.contains(QStringLiteral(" OK"))) out.unicast = quint16(u);
        ended = !text.contains(QStringLiteral("WAIT")) && text != QStringLiteral("ProvDone");
    });
    w.scanStart();
    if (!uitest::pumpUntil([&] { return !w.uiStore()->unprovRows().isEmpty(); })) return {};
    const UiUnprovDevice row = w.uiStore()->unprovRows().front();
    out.uuid = row.uuid;
    w.provisionSelectedDevice(row.uuid, row.mac, row.name, row.rssi, row.rxTime, row.index, 0);
    uitest::pumpUntil([&] { return ended; });
    QObject::disconnect(c);
    w.scanStop();
    uitest::pumpUntil([&] {
        for (const UiNodeDetails& n : w.nodesSnapshot())
            if (n.unicast == out.unicast) return true;
        return false;
    });
    return out;
}

const UiNodeDetails* nodeOf(MeshHostWrapper& w, quint16 unicast) {
    for (const UiNodeDetails& n : w.nodesSnapshot())
        if (n.unicast == unicast) return &n;
    return nullptr;
}

// Every configurable model of the simulated node, as (element index, model).
std::vector<std::pair<size_t, const sim::SimModel*>> configurableModelsOf(const sim::SimNode& n) {
    std::vector<std::pair<size_t, const sim::SimModel*>> out;
    for (size_t e = 0; e < n.elementCount(); ++e)
        for (const sim::SimModel& model : n.element(e).models)
            if (isConfigurableModel(model.id)) out.emplace_back(e, &model);
    return out;
}

std::vector<std::pair<size_t, uint32_t>> configurableModels(uitest::WrapperMesh& m, size_t node) {
    std::vector<std::pair<size_t, uint32_t>> out;
    m.onNodes([&] {
        for (const auto& [e, model] : configurableModelsOf(m.node(node))) out.emplace_back(e, model->id);
    });
    return out;
}

bool allBound(uitest::WrapperMesh& m, size_t node) {
    bool bound = true;
    m.onNodes([&] {
        for (const auto& [e, model] : configurableModelsOf(m.node(node)))
            bound = bound && std::find(model->appKeys.begin(), model->appKeys.end(), 0) != model->appKeys.end();
    });
    return bound;
}

}  // namespace

TEST(RecoveryMesh, profile_run_configures_a_two_element_ctl_light) {
    commissioningtest::ScaledDelays delays(kDelayScale);
    uitest::WrapperMesh m(kHostClockSpeed);
    const size_t light = m.addNode({sim::SimComposition::ctlLight(2), 1});
    ASSERT_TRUE(m.openDongle());
    const Provisioned p = provisionFirstDevice(m);
    ASSERT_NE(p.unicast, 0);

    MeshHostWrapper& w = m.wrapper();
    ProfileRunner runner(w.uiStore(), &w);
    QSignalSpy finished(&runner, &ProfileRunner::finished);
    MeshProfile profile;
    profile.subscriptions = {0xC001};
    profile.publishAddress = 0xC002;
    profile.ttl = 5;

    // The first run reads the composition and adds the key; the second configures the models.
    const QList<ProfileTask> first = buildProfileTasks(w.uiStore(), {p.unicast}, profile, 0, 0);
    ASSERT_EQ(first.size(), 3);
    runner.start(first);
    ASSERT_TRUE(uitest::pumpUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished[0], (QVariantList{3, 0}));
    ASSERT_TRUE(uitest::pumpUntil([&] {
        const UiNodeDetails* n = nodeOf(w, p.unicast);
        return n && n->elements.size() == 2 && !n->appKeyIndexes.isEmpty();
    }));

    const QList<ProfileTask> second = buildProfileTasks(w.uiStore(), {p.unicast}, profile, 0, 0);
    const auto models = configurableModels(m, light);
    ASSERT_FALSE(models.empty());
    // SelectNode, then Bind, SubAdd and PubSet for each configurable model.
    EXPECT_EQ(second.size(), 1 + 3 * qsizetype(models.size()));
    runner.start(second);
    ASSERT_TRUE(uitest::pumpUntil([&] { return finished.count() == 2; }, 60s));
    EXPECT_EQ(finished[1], (QVariantList{int(second.size()), 0}));

    m.onNodes([&] {
        const sim::SimNode& n = m.node(light);
        for (const auto& [e, id] : models) {
            const sim::SimModel* model = n.element(e).findModel(id);
            ASSERT_NE(model, nullptr);
            EXPECT_EQ(model->appKeys, std::vector<uint16_t>{0}) << std::hex << id;
            EXPECT_EQ(model->subscriptions, std::vector<uint16_t>{0xC001}) << std::hex << id;
            EXPECT_EQ(model->publication.address, 0xC002) << std::hex << id;
            EXPECT_EQ(model->publication.ttl, 5) << std::hex << id;
        }
    });
}

// The program stands still for longer than a task's time-out (a suspended
// computer, a machine out of memory) between the start of a binding and its
// request: the node's answer after the stall ends the task, not the time-out.
TEST(RecoveryMesh, a_stall_longer_than_a_tasks_time_out_ends_no_task_that_the_node_answers) {
    uitest::WrapperMesh m(kHostClockSpeed);  // the controllers' own timers: no scaled delays
    m.addNode({sim::SimComposition::ctlLight(1), 1});
    ASSERT_TRUE(m.openDongle());
    const Provisioned p = provisionFirstDevice(m);
    ASSERT_NE(p.unicast, 0);
    MeshHostWrapper& w = m.wrapper();
    ProfileRunner runner(w.uiStore(), &w);
    QSignalSpy finished(&runner, &ProfileRunner::finished);
    runner.start(buildProfileTasks(w.uiStore(), {p.unicast}, MeshProfile{}, 0, 0));
    ASSERT_TRUE(uitest::pumpUntil([&] { return finished.count() == 1; }));
    ASSERT_EQ(finished[0], (QVariantList{3, 0}));
    ASSERT_TRUE(uitest::pumpUntil([&] {
        const UiNodeDetails* n = nodeOf(w, p.unicast);
        return n && !n->elements.isEmpty() && !n->appKeyIndexes.isEmpty();
    }));

    QList<ProfileTask> bind;
    for (const ProfileTask& t : buildProfileTasks(w.uiStore(), {p.unicast}, MeshProfile{}, 0, 0))
        if (t.type == ProfileTaskType::Bind && bind.isEmpty()) bind << t;
    ASSERT_EQ(bind.size(), 1);
    // Past the runner's twelve seconds for a task.
    const auto stall = QObject::connect(&runner, &ProfileRunner::taskStarted, [] {
        std::this_thread::sleep_for(12500ms);
    });
    QStringList failures;
    QObject::connect(&runner, &ProfileRunner::taskFailed, [&](const QString& text) { failures << text; });
    runner.start(bind);
    QObject::disconnect(stall);
    ASSERT_TRUE(uitest::pumpUntil([&] { return finished.count() == 2; }));
    EXPECT_EQ(finished[1], (QVariantList{1, 0})) << failures.join("; ").toStdString();
}

TEST(RecoveryMesh, interrupted_commissioning_is_resumed_after_a_restart) {
    commissioningtest::ScaledDelays delays(kDelayScale);
    uitest::WrapperMesh m(kHostClockSpeed);
    const size_t light = m.addNode({sim::SimComposition::ctlLight(2), 1});
    ASSERT_TRUE(m.openDongle());
    const Provisioned p = provisionFirstDevice(m);
    ASSERT_NE(p.unicast, 0);
    MeshHostWrapper& w = m.wrapper();
    ComPortController com(&w, nullptr);
    com.setStateForTesting(ComPortController::Open, true);

    QStringList stages;
    auto watch = [&stages](ProvisionRecoveryController& rc) {
        QObject::connect(&rc, &ProvisionRecoveryController::stageFinished,
                         [&stages](int, Stage s, bool ok, const QString& text) {
                             stages << provisionRecoveryStageName(s) + (ok ? " ok" : " failed: " + text);
                         });
    };
    auto rc = std::make_unique<ProvisionRecoveryController>(&w, &com);
    watch(*rc);
    rc->saveInitialRecord(p.unicast, p.uuid, 1, 0, 0);
    ASSERT_TRUE(uitest::pumpUntil([&] { return rc->recordFor(p.unicast).second; }));

    // The node stops answering the bindings mid-way through its commissioning.
    m.onNodes([&] { m.node(light).setAnswerFault(kModelAppBind, {sim::SimAnswerFault::Kind::Never}); });
    rc->retry(p.unicast);
    ASSERT_TRUE(uitest::pumpUntil([&] { return !rc->isBusy(); }, 60s));
    const size_t models = configurableModels(m, light).size();
    EXPECT_EQ(stages, (QStringList{"Composition ok", "AppKey ok",
                                   QStringLiteral("Configuration failed: %1 configuration task(s) failed.").arg(models)}));

    // A restart of the backend: a new controller finds the record where it stopped.
    rc.reset();
    w.stop();
    m.harness->openArea(0);
    ASSERT_TRUE(m.openDongle());
    rc = std::make_unique<ProvisionRecoveryController>(&w, &com);
    watch(*rc);
    rc->reloadForCurrentArea();
    ASSERT_TRUE(uitest::pumpUntil([&] { return rc->recordFor(p.unicast).second; }));
    const ProvisionRecoveryRecord saved = rc->recordFor(p.unicast).first;
    EXPECT_EQ(saved.stage, Stage::Configuration);
    EXPECT_EQ(QString::fromStdString(saved.lastError),
              QStringLiteral("%1 configuration task(s) failed.").arg(models));
    ASSERT_TRUE(uitest::pumpUntil([&] { return nodeOf(w, p.unicast) != nullptr; }));

    // The node answers again; the retry resumes at Configuration and completes it.
    m.onNodes([&] { m.node(light).setAnswerFault(kModelAppBind, {sim::SimAnswerFault::Kind::Never, 0, 0, 0}); });
    QSignalSpy completed(rc.get(), &ProvisionRecoveryController::recoveryCompleted);
    stages.clear();
    ASSERT_TRUE(rc->canRetry());
    rc->retry(p.unicast);
    ASSERT_TRUE(uitest::pumpUntil([&] { return completed.count() == 1; }, 60s)) << stages.join("; ").toStdString();
    EXPECT_EQ(stages, (QStringList{"Configuration ok", "Settings ok"}));
    EXPECT_TRUE(allBound(m, light));
    EXPECT_FALSE(rc->recordFor(p.unicast).second);
    // The light got its On Power Up state from the record.
    EXPECT_TRUE(m.waitNodes([&] { return m.node(light).element(0).onPowerUp == saved.lightOnPowerUp; }));
}

TEST(RecoveryMesh, sensor_is_commissioned_from_composition_to_its_sensitivity) {
    commissioningtest::ScaledDelays delays(kDelayScale);
    uitest::WrapperMesh m(kHostClockSpeed);
    const size_t sensor = m.addNode({sim::SimComposition::sensor(), 2});
    ASSERT_TRUE(m.openDongle());
    const Provisioned p = provisionFirstDevice(m);
    ASSERT_NE(p.unicast, 0);
    MeshHostWrapper& w = m.wrapper();
    ComPortController com(&w, nullptr);
    com.setStateForTesting(ComPortController::Open, true);
    ProvisionRecoveryController rc(&w, &com);
    QSignalSpy completed(&rc, &ProvisionRecoveryController::recoveryCompleted);
    rc.saveInitialRecord(p.unicast, p.uuid, 1, 0, 0);
    ASSERT_TRUE(uitest::pumpUntil([&] { return rc.recordFor(p.unicast).second; }));
    const int sensitivity = rc.recordFor(p.unicast).first.motionSensorSensitivity;
    rc.retry(p.unicast);
    ASSERT_TRUE(uitest::pumpUntil([&] { return completed.count() == 1; }, 60s));
    EXPECT_TRUE(allBound(m, sensor));
    // Sensitivity 9, the project's default, is the gain 42119.
    ASSERT_EQ(sensitivity, 9);
    const sim::Bytes expected{0x87, 0xA4, 0x00, 0x00};
    EXPECT_TRUE(m.waitNodes([&] {
        const sim::SimSensor* presence = m.node(sensor).element(0).sensors.empty()
                                             ? nullptr
                                             : &m.node(sensor).element(0).sensors.front();
        return presence && presence->settings.at(0x0074).raw == expected;
    }));
}

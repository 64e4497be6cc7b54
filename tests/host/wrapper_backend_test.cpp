/*
 * Drives a MeshHostWrapper through a WrapperHarness and checks how its backend starts, stops,
 * switches areas and stores provisioning recoveries. Calls act at once on the wrapper and its UI
 * store, while replies from the mesh host arrive later, so a test first looks at the immediate
 * events and then calls drain() to receive the queued ones. An opening runs a full stop, which
 * saves the old state, before it loads the new area; a failure on that path leaves the backend
 * stopped. The harness records audits, log lines and event kinds, and its answers and database
 * flags make chosen steps fail.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <filesystem>

#include "mesh/MeshCrypto.h"
#include "support/WrapperHarness.h"

using namespace wrappertest;

namespace {

// The six store events with which stop() empties the store.
const std::vector<int> kStopEvents = {UiBusEvent::IoClosed,  UiBusEvent::BackendStopped, UiBusEvent::UnprovClear,
                                      UiBusEvent::ScanState, UiBusEvent::NodesSnapshot,  UiBusEvent::GroupList};

// Keeps the order of the remaining events, so a sequence can be compared by position even when log
// lines fall between its members.
std::vector<int> withoutLogLines(const std::vector<int>& kinds) {
    std::vector<int> out;
    for (int k : kinds) {
        if (k != UiBusEvent::LogLine) out.push_back(k);
    }
    return out;
}

}  // namespace

// A stop without a running backend still goes through the whole teardown: the audit, both signals,
// the six store events and the clearing of the keys. Callers therefore need no check before
// stop(), and views are emptied in every case.
TEST(WrapperBackend, stop_reports_and_empties_the_store_even_when_nothing_runs) {
    WrapperHarness h;
    QSignalSpy cancelled(h.wrapper.get(), &MeshHostWrapper::areaOperationsCancelled);
    QSignalSpy recoveries(h.wrapper.get(), &MeshHostWrapper::provisionRecoveriesChanged);
    h.wrapper->stop();
    EXPECT_EQ(h.actions(), QStringList{"backend_stop"});
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(recoveries.count(), 1);
    // The exact comparison also shows that the "[STORE]" line below reaches h.lines without a
    // LogLine event among the kinds.
    EXPECT_EQ(h.kinds, kStopEvents);
    EXPECT_EQ(h.answers->clearedKeys, 1);
    EXPECT_EQ(h.lines, QStringList{"[STORE] scanning=0"});
}

// Separates what the opening does before it returns from what the host answers later. The stop
// events and the first BackendRunning are there at once; the lists come with the drain.
TEST(WrapperBackend, opening_stops_first_then_starts_and_requests_the_lists) {
    WrapperHarness h;
    h.storeNodes({makeNode(2), makeNode(3)});
    h.wrapper->openMeshProjectSnapshot(0);
    EXPECT_EQ(h.actions(), QStringList{"backend_stop"});
    std::vector<int> expected = kStopEvents;
    expected.push_back(UiBusEvent::BackendRunning);
    EXPECT_EQ(h.kinds, expected);
    EXPECT_TRUE(h.wrapper->isBackendRunning());
    EXPECT_TRUE(h.wrapper->meshHost()->isRunning());

    // Attached after the opening, so the signal sent by its stop is not counted and the one
    // expected below belongs to the host's reply.
    QSignalSpy recoveries(h.wrapper.get(), &MeshHostWrapper::provisionRecoveriesChanged);
    h.kinds.clear();
    h.drain();
    // The host's started event, then the replies in the order requested.
    EXPECT_EQ(h.kinds, (std::vector<int>{UiBusEvent::BackendRunning, UiBusEvent::NodesSnapshot, UiBusEvent::LogLine,
                                         UiBusEvent::GroupList, UiBusEvent::NetKeyList}));
    EXPECT_EQ(recoveries.count(), 1);
    EXPECT_EQ(h.wrapper->uiStore()->nodeSnapshot().size(), 2);
    EXPECT_EQ(h.wrapper->uiStore()->netKeyIndexes(), QList<int>{0});
    EXPECT_EQ(h.db->areaId(), 0);
    EXPECT_EQ(h.answers->keyedAreas, std::vector<int>{0});  // JSON: result ignored
}

// Opening the same area again is no shortcut: it goes through stop, save and load like a switch.
// One stored node plus one added in memory gives a snapshot of 2, which holds only if the save
// comes before the reload.
TEST(WrapperBackend, reopening_the_open_area_saves_reloads_and_refills) {
    WrapperHarness h;
    h.storeNodes({makeNode(2)});
    h.openArea(0);
    h.db->upsertNode(makeNode(4));  // in memory only, until the stop saves it
    // Taken before the second opening, so the greater count afterwards is due to the save made by
    // its stop.
    const int writes = h.db->writes.load();
    h.kinds.clear();
    h.openArea(0);
    EXPECT_GT(h.db->writes.load(), writes);
    // One stop per opening, the first included, although nothing was running then.
    EXPECT_EQ(h.actions(), (QStringList{"backend_stop", "backend_stop"}));
    const std::vector<int> kinds = withoutLogLines(h.kinds);
    // Must hold before the next line, which forms an iterator six places into the vector.
    ASSERT_GE(kinds.size(), 6u);
    EXPECT_EQ(std::vector<int>(kinds.begin(), kinds.begin() + 6), kStopEvents);
    EXPECT_EQ(h.wrapper->uiStore()->nodeSnapshot().size(), 2);
}

// In JSON mode a start with area -1 falls back to area 0. With SQLite the same call is refused, as
// the first refusal case below shows.
TEST(WrapperBackend, start_opens_area_zero_without_an_open_area_and_does_nothing_while_running) {
    WrapperHarness h;
    currentAreaId.store(-1);
    h.wrapper->start();
    EXPECT_TRUE(h.wrapper->isBackendRunning());
    EXPECT_EQ(h.db->areaId(), 0);
    // Late replies of the first start must be in before the counts are taken; otherwise they would
    // look like output of the second start.
    h.drain();
    const size_t audits = h.audits.size();
    const qsizetype lines = h.lines.size();
    h.wrapper->start();
    EXPECT_EQ(h.audits.size(), audits);
    EXPECT_EQ(h.lines.size(), lines);

    // An open area above 0 is opened as itself.
    h.wrapper->stop();
    currentAreaId.store(3);
    h.wrapper->start();
    EXPECT_EQ(h.db->areaId(), 3);
}

// Runs each way an opening can fail on a fresh harness. The expected text must appear exactly
// once, and both the wrapper and its host must report that they are not running.
TEST(WrapperBackend, each_refusal_logs_its_text_and_leaves_the_backend_stopped) {
    struct Case {
        const char* name;
        std::function<void(WrapperHarness&)> arrange;
        std::function<void(WrapperHarness&)> act;
        QString line;
    };
    const auto open0 = [](WrapperHarness& h) { h.wrapper->openMeshProjectSnapshot(0); };
    const Case cases[] = {
        {"sqlite start without an area",
         [](WrapperHarness& h) { h.answers->useSqlite = true; },
         [](WrapperHarness& h) { h.wrapper->start(); },
         "Open or create an area before starting the backend."},
        {"previous state not saved",
         [](WrapperHarness& h) {
             // An area has to be open first, since the save that fails here is the one made by the
             // stop at the start of the next opening. The old area was running before the refusal
             // and is not started again after it.
             h.openArea(0);
             h.db->failWrites = true;
         },
         open0, "Previous mesh state could not be saved; area switch cancelled."},
        {"area cannot be opened",
         [](WrapperHarness& h) {
             h.answers->useSqlite = true;
             h.answers->requireOpenAreaOk = false;
         },
         open0, "No area is open; select or create an area before starting mesh operations."},
        {"application keys",
         [](WrapperHarness& h) {
             h.answers->useSqlite = true;
             h.answers->setCurrentAreaKeysOk = false;
         },
         open0, "Application keys could not be prepared for the mesh area."},
        {"no stored state",
         [](WrapperHarness& h) { h.answers->jsonFilePath = (h.folder.path() / "other.json").string(); },
         open0, "Mesh area state could not be loaded."},
    };
    for (const Case& c : cases) {
        WrapperHarness h;
        c.arrange(h);
        // Drops the lines written while arranging, such as those of an area opened there, so the
        // count covers the act alone.
        h.lines.clear();
        c.act(h);
        EXPECT_EQ(h.countLines(c.line), 1) << c.name << ": " << h.lines.join(" | ").toStdString();
        EXPECT_FALSE(h.wrapper->isBackendRunning()) << c.name;
        EXPECT_FALSE(h.wrapper->meshHost()->isRunning()) << c.name;
        // Writes work again before the harness is destroyed at the end of the round.
        h.db->failWrites = false;
    }
}

// The area number is checked before the stop. A negative one therefore leaves the running area as
// it is, with no audit and no event.
TEST(WrapperBackend, negative_area_does_nothing_at_all) {
    WrapperHarness h;
    h.openArea(0);
    h.audits.clear();
    h.kinds.clear();
    h.wrapper->openMeshProjectSnapshot(-1);
    EXPECT_TRUE(h.audits.empty());
    EXPECT_TRUE(h.kinds.empty());
    EXPECT_TRUE(h.wrapper->isBackendRunning());
}

// A failed load must not leave a state behind that the next stop tries to save. If it did, that
// save would fail and no later switch could get through.
TEST(WrapperBackend, unusable_stored_state_does_not_block_the_next_switch) {
    WrapperHarness h;
    h.openArea(0);
    const std::filesystem::path broken = h.folder.path() / "broken.json";
    std::filesystem::create_directory(broken);  // not a regular file: refused, never saved over
    h.answers->jsonFilePath = broken.string();
    h.lines.clear();
    h.wrapper->openMeshProjectSnapshot(1);
    // Reaching the load message means that the stop of area 0 went through; a failed save would
    // have cancelled the switch earlier with a different text.
    EXPECT_EQ(h.countLines("Mesh area state could not be loaded."), 1);
    EXPECT_FALSE(h.wrapper->isBackendRunning());

    // The refused state counts as not loaded: the next opening is not cancelled.
    h.answers->jsonFilePath = h.modelPath();
    h.lines.clear();
    h.openArea(0);
    EXPECT_EQ(h.countLines("Previous mesh state could not be saved; area switch cancelled."), 0);
    EXPECT_TRUE(h.wrapper->isBackendRunning());
    EXPECT_EQ(h.wrapper->uiStore()->netKeyIndexes(), QList<int>{0});
}

// With SQLite the area is required and its keys are set, once each and for the requested number,
// before the backend counts as running.
TEST(WrapperBackend, sqlite_opening_prepares_the_area_first) {
    WrapperHarness h;
    h.answers->useSqlite = true;
    h.openArea(5);
    EXPECT_EQ(h.answers->requiredAreas, std::vector<int>{5});
    EXPECT_EQ(h.answers->keyedAreas, std::vector<int>{5});
    EXPECT_TRUE(h.wrapper->isBackendRunning());
    EXPECT_EQ(h.db->areaId(), 5);
}

// An opening without stored state creates the local node at address 1 and one key of each kind,
// both with index 0, and clears the missing-state flag.
TEST(WrapperBackend, a_new_area_gets_netkey_0_and_appkey_0_with_derived_material) {
    WrapperHarness h(/*storedState=*/false);
    // Without this flag the opening would take the ordinary load path and the rest of the test
    // would prove nothing about key creation.
    ASSERT_TRUE(MeshHostWrapperTestPeer::storeStateMissing(*h.wrapper));
    h.openArea(0);
    EXPECT_EQ(h.countLines(QString("[DB] JSON %1 has no NetKey-Area mapping -> InitKeys()")
                               .arg(QString::fromStdString(h.modelPath()))),
              1);
    EXPECT_TRUE(h.wrapper->isBackendRunning());
    EXPECT_FALSE(MeshHostWrapperTestPeer::storeStateMissing(*h.wrapper));
    EXPECT_TRUE(h.db->hasLocalNode());
    EXPECT_EQ(h.db->primaryAddress(), 1);

    const std::vector<NetKeyRecord> nets = h.db->netKeys();
    ASSERT_EQ(nets.size(), 1u);
    // Derives the values afresh from the stored network key, so a record whose NID, encryption key
    // or privacy key belongs to another key is noticed.
    const NetKeyRecord derived = deriveNetworkKeys(nets[0].netKey.data());
    EXPECT_EQ(nets[0].netKeyIndex, 0);
    EXPECT_EQ(nets[0].nid, derived.nid);
    EXPECT_EQ(nets[0].encryptionKey, derived.encryptionKey);
    EXPECT_EQ(nets[0].privacyKey, derived.privacyKey);
    EXPECT_NE(nets[0].netKey, Key128{});
    const std::vector<AppKeyRecord> apps = h.db->appKeys();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].appKeyIndex, 0);
    EXPECT_EQ(apps[0].netKeyIndex, 0);
    EXPECT_EQ(apps[0].aid, deriveAid(apps[0].key.data()));
    // The application key must be a key of its own and not a copy of the network key.
    EXPECT_NE(apps[0].key, nets[0].netKey);
    EXPECT_EQ(h.wrapper->uiStore()->netKeyIndexes(), QList<int>{0});

    // No key reaches the log view.
    for (const QString& line : h.lines) {
        EXPECT_FALSE(line.contains(keyHex(nets[0].netKey), Qt::CaseInsensitive)) << line.toStdString();
        EXPECT_FALSE(line.contains(keyHex(apps[0].key), Qt::CaseInsensitive)) << line.toStdString();
    }
    EXPECT_FALSE(h.wrapper->InitKeys());  // only once
}

// Covers three situations: SQLite with no area, SQLite before the lifecycle is adopted, and JSON
// with an area number that differs from the opened one. Success also requests the lists, which the
// drained events show.
TEST(WrapperBackend, ensure_mesh_keys_prepares_the_area_or_logs_why_not) {
    {
        WrapperHarness h;
        h.answers->useSqlite = true;
        currentAreaId.store(-1);
        // Fails before the area is required, so no request for area -1 is recorded.
        EXPECT_FALSE(h.wrapper->ensureMeshKeysForCurrentArea());
        EXPECT_EQ(h.countLines("[DB] failed to ensure mesh keys for area -1"), 1);
        EXPECT_TRUE(h.answers->requiredAreas.empty());
    }
    {
        // Before the lifecycle is adopted, area 0 stands for the one network.
        WrapperHarness h;
        h.answers->useSqlite = true;
        h.answers->lifecycleUnadopted = true;
        h.openArea(0);
        h.kinds.clear();
        currentAreaId.store(-1);
        EXPECT_TRUE(h.wrapper->ensureMeshKeysForCurrentArea());
        // Looks at the last entry, since the opening above may have recorded a request too.
        EXPECT_EQ(h.answers->requiredAreas.back(), 0);
        h.drain();
        EXPECT_EQ(h.kinds, std::vector<int>{UiBusEvent::NetKeyList});  // no group list without an area
    }
    {
        WrapperHarness h;
        h.openArea(0);
        h.kinds.clear();
        // Changes the current number without opening area 2; the call follows that number and asks
        // for the network keys before the groups.
        currentAreaId.store(2);
        EXPECT_TRUE(h.wrapper->ensureMeshKeysForCurrentArea());
        h.drain();
        EXPECT_EQ(h.kinds, (std::vector<int>{UiBusEvent::NetKeyList, UiBusEvent::GroupList}));
    }
}

// The argument chooses whether busy work blocks the transition. With true, a busy wrapper refuses
// before it touches the backend; with false, it stops regardless.
TEST(WrapperBackend, prepare_area_transition_refuses_while_busy_and_reports_the_save) {
    struct Case {
        const char* name;
        std::function<void(MeshHostWrapper&)> busy;
    };
    const Case busy[] = {
        {"proxy connecting", [](MeshHostWrapper& w) { MeshHostWrapperTestPeer::setIoTransitioning(w, true); }},
        {"proxy scan", [](MeshHostWrapper& w) { MeshHostWrapperTestPeer::setGattProxyScanning(w, true); }},
        {"provisioning", [](MeshHostWrapper& w) { MeshHostWrapperTestPeer::setProvisioningRow(w, 0); }},
        {"provisioning link", [](MeshHostWrapper& w) { MeshHostWrapperTestPeer::bindProvisioningLink(w, 3, 1); }},
    };
    for (const Case& c : busy) {
        WrapperHarness h;
        h.openArea(0);
        c.busy(*h.wrapper);
        h.audits.clear();
        EXPECT_FALSE(h.wrapper->prepareAreaTransition(true)) << c.name;
        // No audit means that the refusal came before the stop, which would have written
        // "backend_stop".
        EXPECT_TRUE(h.audits.empty()) << c.name;
        EXPECT_TRUE(h.wrapper->isBackendRunning()) << c.name;
        h.drain();  // still accepting tasks

        // Without the idle test the backend stops all the same.
        EXPECT_TRUE(h.wrapper->prepareAreaTransition(false)) << c.name;
        EXPECT_FALSE(h.wrapper->isBackendRunning()) << c.name;
    }
    {
        WrapperHarness h;
        h.openArea(0);
        EXPECT_TRUE(h.wrapper->prepareAreaTransition(true));
        EXPECT_FALSE(h.wrapper->meshHost()->isRunning());
    }
    {
        WrapperHarness h;
        h.openArea(0);
        h.db->failWrites = true;
        // False has two meanings here: a busy wrapper is still running, while a failed save
        // returns false with the backend already stopped. A caller cannot tell from the result
        // alone whether the backend runs.
        EXPECT_FALSE(h.wrapper->prepareAreaTransition(true));
        EXPECT_FALSE(h.wrapper->isBackendRunning());
        h.db->failWrites = false;
    }
}

// Follows one recovery record through save, refused save, failed save, failed delete and delete.
// Replies are numbered in the order of the calls, so finished.at(n) belongs to the n-th accepted
// request.
TEST(WrapperBackend, provision_recovery_save_and_delete_reply_on_the_gui_thread) {
    WrapperHarness h;
    const NodeRecord node = makeNode(2);
    h.storeNodes({node});
    h.openArea(0);
    QSignalSpy finished(h.wrapper.get(), &MeshHostWrapper::provisionRecoveryWriteFinished);
    QSignalSpy changed(h.wrapper.get(), &MeshHostWrapper::provisionRecoveriesChanged);
    // One shared list records both signals, which shows their order; two separate spies would give
    // only counts.
    QStringList order;
    QObject::connect(h.wrapper.get(), &MeshHostWrapper::provisionRecoveryWriteFinished, [&] { order << "finished"; });
    QObject::connect(h.wrapper.get(), &MeshHostWrapper::provisionRecoveriesChanged, [&] { order << "changed"; });

    h.wrapper->saveProvisionRecovery(recoveryFor(node, ProvisionRecoveryStage::AppKey));
    h.drain();
    ASSERT_EQ(finished.count(), 1);
    // The reply holds the unicast address, the stage as a number, the success and whether it was a
    // delete. Here node 2 was saved at stage 1. A delete has no stage and reports -1.
    EXPECT_EQ(finished.at(0), (QVariantList{2, 1, true, false}));
    ASSERT_EQ(h.wrapper->provisionRecoveries().size(), 1u);
    EXPECT_EQ(order, (QStringList{"finished", "changed"}));

    // No node with that unicast and UUID: refused, the list unchanged.
    h.wrapper->saveProvisionRecovery(recoveryFor(makeNode(7), ProvisionRecoveryStage::Settings));
    h.drain();
    EXPECT_EQ(finished.at(1), (QVariantList{7, 3, false, false}));
    EXPECT_EQ(h.wrapper->provisionRecoveries().size(), 1u);

    // A write that fails puts the earlier record back.
    h.db->failWrites = true;
    h.wrapper->saveProvisionRecovery(recoveryFor(node, ProvisionRecoveryStage::Configuration));
    h.drain();
    EXPECT_EQ(finished.at(2), (QVariantList{2, 2, false, false}));
    ASSERT_EQ(h.wrapper->provisionRecoveries().size(), 1u);
    EXPECT_EQ(h.wrapper->provisionRecoveries()[0].stage, ProvisionRecoveryStage::AppKey);
    // The database is checked as well as the wrapper's list, since the rollback must restore the
    // record in both. The stage stays AppKey and does not become Configuration.
    EXPECT_EQ(h.db->getProvisionRecovery(2).first.stage, ProvisionRecoveryStage::AppKey);

    // A delete that is not written keeps the record.
    h.wrapper->deleteProvisionRecovery(2);
    h.drain();
    EXPECT_EQ(finished.at(3), (QVariantList{2, -1, false, true}));
    EXPECT_TRUE(h.db->getProvisionRecovery(2).second);
    h.db->failWrites = false;

    h.wrapper->deleteProvisionRecovery(2);
    // A delete without a record is still answered, with success false, so a waiting caller gets
    // its reply.
    h.wrapper->deleteProvisionRecovery(9);  // no record
    h.drain();
    EXPECT_EQ(finished.at(4), (QVariantList{2, -1, true, true}));
    EXPECT_EQ(finished.at(5), (QVariantList{9, -1, false, true}));
    EXPECT_TRUE(h.wrapper->provisionRecoveries().empty());

    const qsizetype before = changed.count();
    // Address 0 is dropped without a reply: the count stays at the six earlier answers and the
    // list is not announced again.
    h.wrapper->deleteProvisionRecovery(0);
    h.drain();
    EXPECT_EQ(finished.count(), 6);
    EXPECT_EQ(changed.count(), before);
}

// A stop cuts off replies still on their way, so a view never gets an answer from a backend that
// has been stopped.
TEST(WrapperBackend, a_recovery_save_posted_before_stop_never_replies) {
    WrapperHarness h;
    const NodeRecord node = makeNode(2);
    h.storeNodes({node});
    h.openArea(0);
    h.wrapper->saveProvisionRecovery(recoveryFor(node, ProvisionRecoveryStage::AppKey));
    // Lets the first save finish, so there is a record in the list and its emptiness after stop()
    // means that it was cleared.
    h.drain();
    QSignalSpy finished(h.wrapper.get(), &MeshHostWrapper::provisionRecoveryWriteFinished);
    h.wrapper->saveProvisionRecovery(recoveryFor(node, ProvisionRecoveryStage::Settings));
    h.wrapper->stop();
    // Gives a queued reply the chance to be delivered; a count of 0 then means it was dropped and
    // is not merely late.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(h.wrapper->provisionRecoveries().empty());
    // While stopped nothing is even posted.
    h.wrapper->requestProvisionRecoveries();
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.wrapper->provisionRecoveries().empty());
}

/*
 * Tests MeshHost through HostHarness: when posts are accepted, what a start and a stop load, save
 * and report, when a host freezes, and how a pause on the worker ends. Saves are counted by the
 * harness's CountingDb, which can also be told to fail, and backend events are compared as lists
 * of kinds. The settle pause is moved on by advancing the harness clock, not by sleeping.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/HostHarness.h"

using namespace hosttest;
using namespace std::chrono_literals;

namespace {

std::vector<uint32_t> kinds(const std::vector<MeshEvent>& events) {
    std::vector<uint32_t> out;
    for (const auto& e : events) out.push_back(e.kind);
    return out;
}

TEST(MeshHostCore, posts_are_dropped_before_start_and_after_stop) {
    HostHarness h;
    std::atomic<int> ran{0};
    h.host->post([&] { ++ran; });
    h.start();
    h.start();  // running already: no second event
    h.onWorker([&] { ++ran; });
    h.host->stop();
    h.host->post([&] { ++ran; });
    h.host->start();
    h.sync();
    // Only the increment made through onWorker counts. The sync() before this ran in the second
    // run, so a post kept from the stopped time would have shown by now.
    EXPECT_EQ(ran.load(), 1);
    // The first start gives 0, the stop 1 and the second start 0; the repeated h.start() adds
    // nothing.
    EXPECT_EQ(kinds(h.events), (std::vector<uint32_t>{0, 1, 0}));
}

TEST(MeshHostCore, stop_twice_saves_once_and_reports_stopped_twice) {
    HostHarness h;
    h.start();
    EXPECT_TRUE(h.host->storeLoaded());
    EXPECT_TRUE(h.host->stateSaved());
    // The baseline is taken after the start, so writes made while loading do not count.
    const int writesBefore = h.db->writes.load();
    h.host->stop();
    EXPECT_EQ(h.db->writes.load(), writesBefore + 1);
    // A successful save unloads the store, so the second stop has nothing to write but still
    // reports kind 1.
    EXPECT_FALSE(h.host->storeLoaded());
    h.host->stop();
    EXPECT_EQ(h.db->writes.load(), writesBefore + 1);
    EXPECT_EQ(kinds(h.events), (std::vector<uint32_t>{0, 1, 1}));
}

TEST(MeshHostCore, a_failed_save_at_stop_is_kept_for_the_next_stop) {
    HostHarness h;
    h.start();
    h.db->failWrites = true;
    h.host->stop();
    EXPECT_FALSE(h.host->stateSaved());
    // After a failed save the store stays loaded, which is what gives the next stop something to
    // write.
    EXPECT_TRUE(h.host->storeLoaded());
    h.db->failWrites = false;
    h.host->stop();  // tries again
    EXPECT_TRUE(h.host->stateSaved());
    EXPECT_FALSE(h.host->storeLoaded());
}

TEST(MeshHostCore, loading_an_area_without_stored_state_saves_nothing_at_stop) {
    HostHarness h(/*storedState=*/false);
    h.db->load();
    EXPECT_FALSE(h.host->adoptLoadedState());
    EXPECT_FALSE(h.host->storeLoaded());
    h.host->start();
    const int writes = h.db->writes.load();
    h.host->stop();
    EXPECT_EQ(h.db->writes.load(), writes);
}

TEST(MeshHostCore, loading_creates_the_missing_local_node) {
    HostHarness h(/*storedState=*/false);
    {
        // The inner scope ends the seed model before the harness's own model reads the same file.
        CountingDb seed((h.folder.path() / "mesh.json").string());
        seed.load();
        seed.save();  // stored state without a local node
    }
    h.db->load();
    ASSERT_FALSE(h.db->hasLocalNode());
    EXPECT_TRUE(h.host->adoptLoadedState());
    EXPECT_TRUE(h.db->hasLocalNode());
    EXPECT_EQ(h.db->primaryAddress(), 1);
    // The created node must reach the runtime database as well as the project model.
    EXPECT_TRUE(h.host->runtimeDb().isLocalElement(1));
}

TEST(MeshHostCore, freeze_of_a_stopped_host_is_true_and_a_running_idle_host_freezes) {
    HostHarness h;
    EXPECT_TRUE(h.host->freezeIfIdle());
    h.start();
    EXPECT_TRUE(h.host->freezeIfIdle());
    std::atomic<bool> ran{false};
    h.host->post([&] { ran = true; });
    h.host->stop();
    EXPECT_FALSE(ran.load());
}

// The pause after a PB-GATT run, as the provisioning controller takes it on the worker.
std::future<void> settleOnWorker(HostHarness& h) {
    // Shared with the task, so the promise outlives this function, which returns before the pause
    // is over.
    auto returned = std::make_shared<std::promise<void>>();
    h.host->post([&h, returned] {
        h.host->provController().sleepFor(ProvController::kGattCloseSettle);
        returned->set_value();
    });
    return returned->get_future();
}

// The pause begins on the worker at a moment the test cannot know, so the tests wait for it here
// before they move the clock or stop the host.
bool waitUntilPausing(const HostHarness& h) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!h.host->isPausing() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return h.host->isPausing();
}

TEST(MeshHostCore, the_settle_after_a_pb_gatt_run_passes_on_the_host_clock_and_a_stop_cuts_it_short) {
    HostHarness h;
    h.start();
    std::future<void> settled = settleOnWorker(h);
    ASSERT_TRUE(waitUntilPausing(h));
    // One millisecond short of the settle, so the pause must still hold; the single millisecond
    // added below ends it.
    h.clock.advance(ProvController::kGattCloseSettle - 1ms);
    EXPECT_EQ(settled.wait_for(0s), std::future_status::timeout);
    EXPECT_TRUE(h.host->isPausing());
    h.clock.advance(1ms);
    ASSERT_EQ(settled.wait_for(kWait), std::future_status::ready);
    EXPECT_FALSE(h.host->isPausing());

    // The stop does not wait for the clock, and a stopped host pauses for nothing.
    std::future<void> cut = settleOnWorker(h);
    ASSERT_TRUE(waitUntilPausing(h));
    h.host->stop();
    // A zero wait is enough, since the cut task must have finished by the time stop() returns.
    EXPECT_EQ(cut.wait_for(0s), std::future_status::ready);
    // Called on the test thread while nothing advances the clock, so a pause that still waited for
    // it would hang the test here.
    h.host->provController().sleepFor(ProvController::kGattCloseSettle);
    EXPECT_FALSE(h.host->isPausing());
}

}  // namespace

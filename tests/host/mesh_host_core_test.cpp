#include <gtest/gtest.h>

#include "support/HostHarness.h"

using namespace hosttest;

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
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(kinds(h.events), (std::vector<uint32_t>{0, 1, 0}));
}

TEST(MeshHostCore, stop_twice_saves_once_and_reports_stopped_twice) {
    HostHarness h;
    h.start();
    EXPECT_TRUE(h.host->storeLoaded());
    EXPECT_TRUE(h.host->stateSaved());
    const int writesBefore = h.db->writes.load();
    h.host->stop();
    EXPECT_EQ(h.db->writes.load(), writesBefore + 1);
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
        CountingDb seed((h.folder.path() / "mesh.json").string());
        seed.load();
        seed.save();  // stored state without a local node
    }
    h.db->load();
    ASSERT_FALSE(h.db->hasLocalNode());
    EXPECT_TRUE(h.host->adoptLoadedState());
    EXPECT_TRUE(h.db->hasLocalNode());
    EXPECT_EQ(h.db->primaryAddress(), 1);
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

}  // namespace

#include <gtest/gtest.h>

#include "mesh/MeshCrypto.h"
#include "storage/AreaApplicationKeys.h"
#include "storage/AreaLifecycle.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "storage/NetworkModelJson.h"
#include "storage/ProjectSqliteDb.h"
#include "support/MeshDb.h"

namespace {

using testsupport::MeshDbTest;
using testsupport::TempExecutableDir;

Key128 key(uint8_t seed) {
    Key128 k;
    k.fill(seed);
    return k;
}

class AreaApplicationKeysTest : public MeshDbTest {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(requireOpenArea(0, error)) << error;  // fresh state with AppKey 0 on NetKey 0
    }
    void TearDown() override { clearCurrentAreaKeys(); }

    std::vector<std::pair<int, int>> rows(int area) const {
        std::vector<std::pair<int, int>> out;
        for (const auto& r : listAreaApplicationKeys()) {
            if (r.areaId == area) out.emplace_back(r.applicationId, r.appKeyIndex);
        }
        return out;
    }
    std::vector<uint16_t> appKeyIndexes(int area) const {
        ProjectSqliteDb m(areaStoreDescriptor(area));
        m.load();
        std::vector<uint16_t> out;
        for (const auto& k : m.appKeys()) out.push_back(k.appKeyIndex);
        return out;
    }
    // Adds AppKeys to an area's stored state.
    void addAppKeys(int area, std::vector<std::pair<uint16_t, uint16_t>> indexNet) const {
        ProjectSqliteDb m(areaStoreDescriptor(area));
        ASSERT_TRUE(m.load());
        for (const auto& [index, net] : indexNet) {
            AppKeyRecord k;
            k.appKeyIndex = index;
            k.netKeyIndex = net;
            k.key = key(static_cast<uint8_t>(index + 1));
            ASSERT_TRUE(m.addAppKey(k));
        }
        ASSERT_TRUE(m.save());
    }
};

TEST_F(AreaApplicationKeysTest, a_new_area_gets_one_key_per_application) {
    ASSERT_TRUE(ensureAreaApplicationKeys(0));
    EXPECT_EQ(rows(0), (std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {3, 2}}));
    EXPECT_EQ(appKeyIndexes(0), (std::vector<uint16_t>{0, 1, 2}));
    ProjectSqliteDb m(areaStoreDescriptor(0));
    m.load();
    for (const auto& k : m.appKeys()) {
        EXPECT_EQ(k.netKeyIndex, 0);
        EXPECT_EQ(k.aid, deriveAid(k.key.data()));
    }
    // A second call keeps everything.
    const std::string before = dump();
    ASSERT_TRUE(ensureAreaApplicationKeys(0));
    EXPECT_EQ(dump(), before);
}

TEST_F(AreaApplicationKeysTest, new_keys_take_the_lowest_free_indexes) {
    addAppKeys(0, {{1, 0}, {3, 0}});
    ASSERT_TRUE(ensureAreaApplicationKeys(0));
    EXPECT_EQ(rows(0), (std::vector<std::pair<int, int>>{{1, 0}, {2, 2}, {3, 4}}));
}

TEST_F(AreaApplicationKeysTest, stale_assignments_are_replaced) {
    ASSERT_TRUE(ensureAreaApplicationKeys(0));
    {
        ProjectSqliteDb m(areaStoreDescriptor(0));
        ASSERT_TRUE(m.load());
        ASSERT_TRUE(m.removeAppKey(0));  // Lighting's key
        ASSERT_TRUE(m.removeAppKey(2));  // Access Control's key
        ASSERT_TRUE(m.save());
    }
    // Lighting takes the first key on NetKey 0, which was HVAC's: HVAC and
    // Access Control get new ones, and no two applications share a key.
    ASSERT_TRUE(ensureAreaApplicationKeys(0));
    EXPECT_EQ(rows(0), (std::vector<std::pair<int, int>>{{1, 1}, {2, 0}, {3, 2}}));
}

TEST_F(AreaApplicationKeysTest, without_a_key_on_netkey_0_nothing_is_ready) {
    {
        ProjectSqliteDb m(areaStoreDescriptor(0));
        ASSERT_TRUE(m.load());
        ASSERT_TRUE(m.removeAppKey(0));
        AppKeyRecord other;
        other.appKeyIndex = 5;
        other.netKeyIndex = 1;
        m.addAppKey(other);
        ASSERT_TRUE(m.save());
    }
    EXPECT_FALSE(ensureAreaApplicationKeys(0));
    EXPECT_FALSE(setCurrentAreaKeys(0));
    const CurrentAreaAppKeys cache = currentAreaAppKeysSnapshot();
    EXPECT_FALSE(cache.ready);
    EXPECT_EQ(cache.validByApplication, (std::array<bool, 4>{}));
    EXPECT_FALSE(ensureAreaApplicationKeys(-1));
    EXPECT_FALSE(ensureAreaApplicationKeys(4));  // no state at all
}

TEST_F(AreaApplicationKeysTest, the_cache_follows_the_selected_area) {
    ASSERT_TRUE(setCurrentAreaKeys(0));
    CurrentAreaAppKeys cache = currentAreaAppKeysSnapshot();
    EXPECT_TRUE(cache.ready);
    EXPECT_EQ(cache.areaId, 0);
    EXPECT_EQ(cache.lightingAppKeyIndex, 0);
    EXPECT_EQ(cache.netKeyIndex, 0);
    EXPECT_EQ(cache.appKeyIndexByApplication, (std::array<uint16_t, 4>{0, 0, 1, 2}));
    EXPECT_EQ(cache.validByApplication, (std::array<bool, 4>{false, true, true, true}));

    uint16_t appKey = 9;
    uint16_t netKey = 9;
    EXPECT_TRUE(lookupAreaApplicationKey(0, 3, appKey, netKey));
    EXPECT_EQ(appKey, 2);
    EXPECT_FALSE(lookupAreaApplicationKey(0, 4, appKey, netKey));
    EXPECT_EQ(appKey, 0);

    EXPECT_FALSE(setCurrentAreaKeys(-1));
    cache = currentAreaAppKeysSnapshot();
    EXPECT_FALSE(cache.ready);
    EXPECT_EQ(cache.areaId, 0);
    EXPECT_EQ(cache.appKeyIndexByApplication, (std::array<uint16_t, 4>{}));

    ASSERT_TRUE(setCurrentAreaKeys(0));
    clearCurrentAreaKeys();
    EXPECT_FALSE(currentAreaAppKeysSnapshot().ready);
}

TEST_F(AreaApplicationKeysTest, without_sqlite_every_application_uses_key_0) {
    TempExecutableDir::write(exe.path() / "DB_Config.json", R"({"useSqliteDb": false})");
    reloadDatabaseConfigForTesting();
    const std::string before = dump();
    EXPECT_TRUE(setCurrentAreaKeys(5));
    const CurrentAreaAppKeys cache = currentAreaAppKeysSnapshot();
    EXPECT_EQ(cache.areaId, 5);
    EXPECT_EQ(cache.appKeyIndexByApplication, (std::array<uint16_t, 4>{}));
    EXPECT_EQ(cache.validByApplication, (std::array<bool, 4>{false, true, true, true}));
    EXPECT_EQ(dump(), before);
}

TEST_F(AreaApplicationKeysTest, adding_a_key_to_the_current_area) {
    currentAreaId = -1;  // area 0
    const std::string before = dump();
    EXPECT_FALSE(addAppKeyToCurrentArea(0, 0, key(7)));  // index in use
    EXPECT_FALSE(addAppKeyToCurrentArea(3, 7, key(7)));  // no such NetKey
    EXPECT_EQ(dump(), before);
    ASSERT_TRUE(addAppKeyToCurrentArea(0, 7, key(7)));
    EXPECT_EQ(appKeyIndexes(0), (std::vector<uint16_t>{0, 7}));
    EXPECT_TRUE(rows(0).empty());  // it serves no application yet
}

// The long-lived model of the host holds the area: an edit must not be lost
// when that model flushes its copy afterwards.
TEST_F(AreaApplicationKeysTest, key_edits_survive_the_next_flush_of_the_long_lived_model) {
    std::unique_ptr<ProjectDatabase> live = createProjectDatabase();
    ASSERT_EQ(live->areaId(), 0);
    ASSERT_FALSE(live->isStateMissing());
    live->initLocalNode();

    currentAreaId = 0;
    ASSERT_TRUE(addAppKeyToCurrentArea(0, 9, key(9)));
    ASSERT_TRUE(ensureAreaApplicationKeys(0));
    live->raiseTxSeq(500);  // the host's next change, then its flush
    ASSERT_TRUE(live->flush());
    EXPECT_EQ(appKeyIndexes(0), (std::vector<uint16_t>{0, 9, 1, 2}));

    // Without a long-lived model for the area, a store of its own is used.
    live.reset();
    ASSERT_TRUE(addAppKeyToCurrentArea(0, 12, key(12)));
    EXPECT_EQ(appKeyIndexes(0), (std::vector<uint16_t>{0, 9, 1, 2, 12}));
}

}  // namespace

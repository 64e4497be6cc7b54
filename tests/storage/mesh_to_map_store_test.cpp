/*
 * Drives a MeshToMapStore through its load, save, link and unlink calls and checks the result both
 * in memory and in the stored JSON document. The store pairs mesh addresses and UUIDs with map
 * identifiers, and an identifier belongs to at most one key in each map. Tests either plant a raw
 * document and load it, or link through the store and read back the document or a second store.
 * All of this depends on the global currentAreaId, which the fixture sets before each test.
 */
#include <gtest/gtest.h>

#include <QJsonObject>

#include "storage/ConfigInputMap.h"
#include "storage/DataFolders.h"
#include "storage/JsonFile.h"
#include "storage/MeshToMapStore.h"
#include "support/SqliteProbe.h"
#include "support/Documents.h"
#include "support/TempExecutableDir.h"
#include "support/WarningCapture.h"

namespace {

const QString kName = QStringLiteral("_mesh_to_map_data.json");
QJsonDocument parse(const char* text) { return testsupport::parseJson(text); }

class MeshToMapStoreTest : public ::testing::Test {
protected:
    // Declared ahead of the store, so the directory exists before the store is built and outlives
    // it.
    testsupport::TempExecutableDir exe;
    testsupport::WarningCapture warnings;
    MeshToMapStore store;

    // load_failure_keeps_the_maps leaves this global at -1, so it must be set again for each test.
    void SetUp() override { currentAreaId = 2; }

    static void storeDocument(const char* text) { testsupport::storeDocument(kName, text); }
    static QJsonDocument storedDocument() { return testsupport::storedDocument(kName); }

    std::filesystem::path mapDb() const { return exe.project(0) / "map_db.sqlite"; }
};

TEST_F(MeshToMapStoreTest, links_are_saved_with_lower_case_x_and_loaded_from_either_case) {
    storeDocument(R"({"0X00A1": "ch1", "0x0000": "zero", "0xZZZZ": "bad", "0x10000": "big", "0x0002": "",
                      "uuid-a": "dev1", "uuid-b": 5, "0x0003": "ch3"})");
    ASSERT_TRUE(store.load());
    EXPECT_EQ(store.addressForMapId("ch1"), 0x00A1);
    // 0 is also the answer for an unlinked identifier, so these lookups alone cannot show that the
    // entry was dropped; the saved document below does.
    EXPECT_EQ(store.addressForMapId("zero"), 0);
    EXPECT_EQ(store.addressForMapId("bad"), 0);
    EXPECT_EQ(store.addressForMapId("big"), 0);
    EXPECT_EQ(store.mapIdForUuid("uuid-a"), "dev1");
    EXPECT_EQ(store.mapIdForUuid("uuid-b"), "");

    ASSERT_TRUE(store.save());
    EXPECT_EQ(storedDocument(), parse(R"({"0x00A1": "ch1", "0x0003": "ch3", "uuid-a": "dev1"})"));
}

// A new area's rows hold "data": []; both documents keyed by identifier read it
// as empty and take their first entry.
TEST_F(MeshToMapStoreTest, a_new_areas_empty_rows_read_as_empty_documents) {
    storeDocument("[]");
    ASSERT_TRUE(store.loadOrStartEmpty());
    ASSERT_TRUE(store.linkUuid("uuid-a", "dev1"));
    ASSERT_TRUE(store.save());
    EXPECT_EQ(storedDocument(), parse(R"({"uuid-a": "dev1"})"));

    testsupport::storeDocument(QStringLiteral("_config_input_map_data.json"), "[]");
    ConfigInputTable table;
    // An entry is planted first, so the empty table afterwards shows that loading replaces old
    // content instead of adding to it.
    table[7][7] = ConfigInputEntry();
    ASSERT_TRUE(loadConfigInputMap(table));
    EXPECT_TRUE(table.isEmpty());
}

TEST_F(MeshToMapStoreTest, loading_keeps_the_first_key_of_a_repeated_identifier) {
    storeDocument(R"({"0x0005": "ch", "0x0004": "ch", "uuid-b": "dev", "uuid-a": "dev"})");
    ASSERT_TRUE(store.load());
    // "First" means key order, not text order: QJsonObject keeps its keys sorted, so 0x0004 comes
    // before 0x0005 although the text has them the other way round.
    EXPECT_EQ(store.addressForMapId("ch"), 4);
    EXPECT_EQ(store.uuidForMapId("dev"), "uuid-a");
    ASSERT_TRUE(store.save());
    EXPECT_EQ(storedDocument(), parse(R"({"0x0004": "ch", "uuid-a": "dev"})"));
}

TEST_F(MeshToMapStoreTest, load_failure_keeps_the_maps) {
    ASSERT_TRUE(store.linkUuid(" uuid ", " dev "));
    EXPECT_EQ(store.mapIdForUuid("uuid"), "dev");
    currentAreaId = -1;  // no area: nothing to read
    EXPECT_FALSE(store.load());
    EXPECT_EQ(store.mapIdForUuid("uuid"), "dev");
}

TEST_F(MeshToMapStoreTest, single_links_move_but_never_share_an_identifier) {
    ASSERT_TRUE(store.linkAddress(0x0002, "ch1"));
    // An identifier held by another address is refused, while an address that already has an
    // identifier may take a new one, which frees the old.
    EXPECT_FALSE(store.linkAddress(0x0003, "ch1"));
    EXPECT_FALSE(store.linkAddress(0, "ch9"));
    EXPECT_FALSE(store.linkAddress(0x0003, "  "));
    ASSERT_TRUE(store.linkAddress(0x0002, "ch2"));  // moves
    EXPECT_EQ(store.addressForMapId("ch1"), 0);
    EXPECT_EQ(store.addressForMapId("ch2"), 2);

    ASSERT_TRUE(store.linkUuid("u1", "d1"));
    EXPECT_FALSE(store.linkUuid("u2", "d1"));
    EXPECT_FALSE(store.linkUuid("", "d2"));
    ASSERT_TRUE(store.linkUuid("u1", "d2"));

    // save() was not called here, so a second store finding the links shows that each link call
    // stores its own change.
    MeshToMapStore reloaded;
    ASSERT_TRUE(reloaded.load());
    EXPECT_EQ(reloaded.mapIdForUuid("u1"), "d2");
    EXPECT_EQ(reloaded.addressForMapId("ch2"), 2);
}

TEST_F(MeshToMapStoreTest, link_device_refuses_any_conflict_and_changes_nothing) {
    // These two links are what the "already linked" and "taken" cases below collide with.
    ASSERT_TRUE(store.linkAddress(0x0010, "other"));
    ASSERT_TRUE(store.linkUuid("u0", "d0"));
    struct Case {
        const char* why;
        QString uuid, id;
        QList<quint16> addresses;
        QList<QString> ids;
    };
    const Case cases[] = {
        {"empty lists", "u1", "d1", {}, {}},
        {"length differs", "u1", "d1", {1, 2}, {"c1"}},
        {"uuid already linked elsewhere", "u0", "d1", {1}, {"c1"}},
        {"id taken by another uuid", "u1", "d0", {1}, {"c1"}},
        {"address 0", "u1", "d1", {0}, {"c1"}},
        {"empty channel id", "u1", "d1", {1}, {" "}},
        {"repeated address", "u1", "d1", {2, 2}, {"c1", "c2"}},
        {"repeated id", "u1", "d1", {2, 3}, {"c1", "c1"}},
        {"address linked to another id", "u1", "d1", {0x10}, {"c1"}},
        {"id taken by another address", "u1", "d1", {1}, {"other"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(store.linkDevice(c.uuid, c.id, c.addresses, c.ids));
    }
    // In the repeated address case the pair 2 and c1 would be valid alone, so finding c1 unlinked
    // shows that no pair is applied before the whole list has passed.
    EXPECT_EQ(store.mapIdForUuid("u1"), "");
    EXPECT_EQ(store.addressForMapId("c1"), 0);

    ASSERT_TRUE(store.linkDevice("u1", "d1", {0x0002, 0x0003}, {"c2", " c3 "}));
    EXPECT_EQ(store.addressForMapId("c3"), 3);
    ASSERT_TRUE(store.linkDevice("u1", "d1", {0x0002}, {"c2"}));  // same links again
}

TEST_F(MeshToMapStoreTest, unlinking) {
    EXPECT_FALSE(store.unlinkUuid("nobody"));
    EXPECT_FALSE(std::filesystem::exists(mapDb()));
    // Unlinking an unknown device succeeds, unlike unlinkUuid, because nothing is left to remove.
    EXPECT_TRUE(store.unlinkDevice("nobody", {7}));
    EXPECT_FALSE(std::filesystem::exists(mapDb()));  // nothing written

    ASSERT_TRUE(store.linkDevice("u1", "d1", {2, 3}, {"c2", "c3"}));
    // Address 4 was never linked and does not make the call fail.
    ASSERT_TRUE(store.unlinkDevice("u1", {2, 3, 4}));
    EXPECT_EQ(store.uuidForMapId("d1"), "");
    EXPECT_EQ(store.addressForMapId("c3"), 0);
    MeshToMapStore reloaded;
    ASSERT_TRUE(reloaded.load());
    EXPECT_EQ(reloaded.mapIdForUuid("u1"), "");
    EXPECT_EQ(reloaded.addressForMapId("c2"), 0);
}

TEST_F(MeshToMapStoreTest, a_failed_save_restores_both_maps) {
    ASSERT_TRUE(store.linkDevice("u1", "d1", {2}, {"c2"}));
    // The link above must be stored before the lock is taken, or there would be no earlier state
    // to restore.
    testsupport::WriteLock lock(mapDb());
    ASSERT_TRUE(lock.held());
    EXPECT_FALSE(store.linkDevice("u2", "d2", {5}, {"c5"}));
    EXPECT_FALSE(store.unlinkDevice("u1", {2}));
    EXPECT_FALSE(store.linkAddress(2, "moved"));
    EXPECT_FALSE(store.unlinkUuid("u1"));
    EXPECT_EQ(store.mapIdForUuid("u1"), "d1");
    EXPECT_EQ(store.mapIdForUuid("u2"), "");
    EXPECT_EQ(store.addressForMapId("c2"), 2);
    EXPECT_EQ(store.addressForMapId("c5"), 0);
    EXPECT_EQ(store.addressForMapId("moved"), 0);
    EXPECT_EQ(store.uuidForMapId("d1"), "u1");
    EXPECT_EQ(store.uuidForMapId("d2"), "");
    // SQLite's own message for a blocked write shows that the calls failed on saving and were not
    // refused as conflicts.
    EXPECT_TRUE(warnings.contains("database is locked"));
}

}  // namespace

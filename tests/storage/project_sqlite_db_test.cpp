/*
 * Checks how the SQLite-backed store keeps one JSON row per area and which saves it refuses. Tests
 * plant rows directly, load or edit a store object for an area, and compare the database before
 * and after a save. The central rules are that a network key or device UUID belongs to one area,
 * that a replaced key is retired and cannot be used again, and that a refused save changes
 * nothing. Later tests create area state inside a session's transaction and try to gain access
 * while the databases are closed.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <algorithm>
#include <filesystem>
#include <set>

#include <QJsonArray>
#include <QJsonObject>

#include "mesh/Formatting.h"
#include "mesh/MeshCrypto.h"
#include "storage/JsonFile.h"
#include "storage/MeshDatabase.h"
#include "storage/NetworkModelJson.h"
#include "storage/ProjectDatabasesClosed.h"
#include "storage/ProjectSqliteDb.h"
#include "support/MeshDb.h"

namespace {

using testsupport::MeshDbTest;

NetKeyRecord netKeyFrom(const std::string& text, uint16_t index = 0) {
    NetKeyRecord k;
    k.netKeyIndex = index;
    parseHexExact(text, k.netKey);
    return k;
}

class ProjectSqliteDbTest : public MeshDbTest {
protected:
    // Creates the tables before each test. Tests that drop a trigger to plant a bad row call
    // createSchema again, which restores the trigger and keeps the rows.
    void SetUp() override { createSchema(); }

    // Saves a model of `area` and returns the logged text.
    std::string saveLogged(ProjectDatabase& model, bool expected) {
        // googletest allows one stderr capture at a time, so a caller must not hold another around
        // this call. Callers compare the whole text, and a successful save is expected to log
        // nothing.
        testing::internal::CaptureStderr();
        EXPECT_EQ(model.save(), expected);
        return testing::internal::GetCapturedStderr();
    }

    // Checks a text as a save of `area` would, on a session of its own.
    std::string validate(int area, const std::string& text) {
        // error is declared before the session because the session writes into it and must be
        // destroyed first. An empty result means accepted, so a refusal without a message is
        // turned into a marker text.
        std::string error;
        DbSession s(error, false);
        if (!validateStateForSave(s, area, text) && error.empty()) return "(refused without a text)";
        return error;
    }

    std::string upperCase(std::string t) {
        for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return t;
    }
};

TEST_F(ProjectSqliteDbTest, a_saved_model_is_the_compact_row_of_its_area) {
    putState(3, stateJson(3, keyText(3)));
    ProjectSqliteDb model(areaStoreDescriptor(3));
    ASSERT_TRUE(model.load());
    EXPECT_FALSE(model.isStateMissing());
    EXPECT_EQ(model.netKeys().size(), 1u);
    model.initLocalNode();
    ASSERT_EQ(saveLogged(model, true), "");
    const std::string row = value("SELECT payload_json FROM project_state WHERE id=3;");
    picojson::value doc;
    ASSERT_EQ(picojson::parse(doc, row), "");
    EXPECT_EQ(row, doc.serialize(false));
    EXPECT_EQ(value("SELECT schema_version FROM project_state WHERE id=3;"), "6");

    // Saving the same text again writes the same row and retires nothing.
    ASSERT_EQ(saveLogged(model, true), "");
    // The stored key equals the saved one, so this is no key replacement and removed_netkeys stays
    // empty.
    EXPECT_EQ(value("SELECT payload_json FROM project_state WHERE id=3;"), row);
    EXPECT_EQ(value("SELECT count(*) FROM removed_netkeys;"), "0");
}

TEST_F(ProjectSqliteDbTest, only_an_existing_area_or_legacy_area_0_is_saved) {
    ProjectSqliteDb area0(areaStoreDescriptor(0));
    area0.load();
    EXPECT_TRUE(area0.isStateMissing());
    area0.addNetKey(netKeyFrom(keyText(0)));
    ASSERT_EQ(saveLogged(area0, true), "");  // adopted is 0: row 0 is created
    EXPECT_NE(value("SELECT payload_json FROM project_state WHERE id=0;"), "");

    sql("UPDATE area_lifecycle SET adopted=1;");
    ProjectSqliteDb area5(areaStoreDescriptor(5));
    area5.load();
    area5.addNetKey(netKeyFrom(keyText(5)));
    const std::string before = dump();
    // Area 5 has no row, which is taken for an area deleted while its model was open. The edit
    // stays pending, so the dirty flag is still set.
    EXPECT_EQ(saveLogged(area5, false),
              "[ProjectSqliteDb] Refused save: Area no longer exists; refusing to recreate deleted mesh state.\n");
    EXPECT_EQ(dump(), before);
    EXPECT_TRUE(area5.isDirty());
}

TEST_F(ProjectSqliteDbTest, state_checks_and_their_texts) {
    // Area 1 holds key 1 and device 1, and key 9 is retired. Each text below is checked as area 2
    // without being stored, so the cases do not affect each other.
    putState(1, stateJson(1, keyText(1), {uuidText(1)}));
    sql("INSERT INTO removed_netkeys VALUES('" + keyText(9) + "',7,'t');");
    const std::string key = keyText(2);
    const std::string twoKeys = R"({"id":2,"netKeys":[{"netKeyIndex":0,"netKey":")" + key +
                                R"("},{"netKeyIndex":1,"netKey":")" + keyText(3) + R"("}],"nodes":[]})";
    const std::string index1 = R"({"id":2,"netKeys":[{"netKeyIndex":1,"netKey":")" + key + R"("}],"nodes":[]})";
    const std::string noUuid = R"({"id":2,"netKeys":[{"netKeyIndex":0,"netKey":")" + key + R"("}],"nodes":[{}]})";
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {stateJson(3, key), "Mesh payload ID must equal its project_state row ID."},
        {"[1]", "Mesh payload ID must equal its project_state row ID."},
        {twoKeys, "Each area requires exactly one valid network key at index 0."},
        {index1, "Each area requires exactly one valid network key at index 0."},
        {stateJson(2, "zz" + key.substr(2)), "Each area requires exactly one valid network key at index 0."},
        {stateJson(2, keyText(9)), "Network key has already been retired, or its history cannot be read."},
        {stateJson(2, upperCase(keyText(9))), "Network key has already been retired, or its history cannot be read."},
        {stateJson(2, upperCase(keyText(1))), "Network key is already active, or active state cannot be read."},
        {stateJson(2, key, {uuidText(5), upperCase(uuidText(5))}), "Mesh device UUID is missing or duplicated."},
        {noUuid, "Mesh device UUID is missing or duplicated."},
        {stateJson(2, key, {std::string(32, '0')}), "Mesh device UUID is missing or duplicated."},
        {stateJson(2, key, {uuidText(5), upperCase(uuidText(1))}),
         "Device belongs to another area, or its ownership cannot be checked."},
        {stateJson(2, key, {uuidText(5)}), ""},
    };
    // The upper-case variants show that keys and UUIDs are compared without regard to case;
    // otherwise one key in two spellings could serve two areas. The last case, with an unused key
    // and device, gives the empty text of an accepted state.
    for (const auto& c : cases) EXPECT_EQ(validate(2, c.text), c.error) << c.text;

    // Another area's row that cannot be read blocks every save.
    sql("DROP TRIGGER project_state_identity_insert;");
    // With the trigger gone the broken row can be inserted. The text for area 2 is acceptable by
    // itself, but a key held in the unreadable row of area 8 cannot be ruled out.
    sql("INSERT INTO project_state VALUES(8,6,'not json');");
    EXPECT_EQ(validate(2, stateJson(2, key)), "Network key is already active, or active state cannot be read.");
}

TEST_F(ProjectSqliteDbTest, every_refused_save_leaves_the_database_unchanged) {
    putState(1, stateJson(1, keyText(1), {uuidText(1)}));
    putState(2, stateJson(2, keyText(2), {uuidText(2)}));
    sql("INSERT INTO removed_netkeys VALUES('" + keyText(9) + "',7,'t');");
    // A row whose key text is no key at all, and one with a device.
    putState(3, R"({"id":3,"netKeys":[{"netKeyIndex":0,"netKey":"zz)" + keyText(3).substr(2) + R"("}],"nodes":[]})");
    putState(4, stateJson(4, keyText(4), {uuidText(4)}));

    auto expectRefused = [&](ProjectDatabase& model, const std::string& reason) {
        const std::string before = dump();
        EXPECT_EQ(saveLogged(model, false), "[ProjectSqliteDb] Refused save: " + reason + "\n");
        EXPECT_EQ(dump(), before) << reason;
    };

    ProjectSqliteDb owner(areaStoreDescriptor(2));
    ASSERT_TRUE(owner.load());
    putState(1, stateJson(1, keyText(1), {uuidText(1), uuidText(2)}));  // the device moved meanwhile
    expectRefused(owner, "Device belongs to another area, or its ownership cannot be checked.");
    putState(1, stateJson(1, keyText(1), {uuidText(1)}));

    ProjectSqliteDb activeKey(areaStoreDescriptor(5));
    activeKey.addNetKey(netKeyFrom(keyText(1)));
    // Without a row for area 5 the save could be refused as one to a deleted area. The row also
    // serves the next three models; the two that use key 5 match it, so their refusal comes from
    // the devices and not from a key replacement.
    sql("INSERT INTO project_state VALUES(5,6,'" + stateJson(5, keyText(5)) + "');");
    expectRefused(activeKey, "Network key is already active, or active state cannot be read.");

    ProjectSqliteDb retiredKey(areaStoreDescriptor(5));
    retiredKey.addNetKey(netKeyFrom(keyText(9)));
    expectRefused(retiredKey, "Network key has already been retired, or its history cannot be read.");

    ProjectSqliteDb duplicated(areaStoreDescriptor(5));
    duplicated.addNetKey(netKeyFrom(keyText(5)));
    NodeRecord a;
    a.unicast = 2;
    parseHexExact(uuidText(7), a.deviceUUID);
    NodeRecord b = a;
    b.unicast = 3;
    duplicated.upsertNode(a);
    duplicated.upsertNode(b);
    // The model accepts two nodes with one UUID at different addresses; the duplicate is found by
    // the check at save time.
    ASSERT_EQ(duplicated.nodes().size(), 2u);
    expectRefused(duplicated, "Mesh device UUID is missing or duplicated.");

    ProjectSqliteDb zeroUuid(areaStoreDescriptor(5));
    zeroUuid.addNetKey(netKeyFrom(keyText(5)));
    zeroUuid.upsertNode(NodeRecord{});
    expectRefused(zeroUuid, "Mesh device UUID is missing or duplicated.");

    ProjectSqliteDb badOldKey(areaStoreDescriptor(3));
    // Replacing the key of area 3 would have to retire its stored key, but that text starts with
    // zz and is not hex, so the save fails although the new key is valid.
    badOldKey.addNetKey(netKeyFrom(keyText(30)));
    expectRefused(badOldKey, "Cannot retire an invalid network key.");

    ProjectSqliteDb withDevices(areaStoreDescriptor(4));
    // The model has no nodes, so the device that blocks this save comes from the stored row of
    // area 4. It would not follow a key change made just in the database.
    withDevices.addNetKey(netKeyFrom(keyText(40)));
    expectRefused(withDevices, "Provisioned devices require a physical network migration before key replacement.");
}

TEST_F(ProjectSqliteDbTest, replacing_the_key_of_an_area_without_devices_retires_the_old_key) {
    putState(6, stateJson(6, keyText(6)));
    ProjectSqliteDb model(areaStoreDescriptor(6));  // not loaded: holds only the new key
    model.addNetKey(netKeyFrom(keyText(60)));
    ASSERT_EQ(saveLogged(model, true), "");
    EXPECT_EQ(value("SELECT area_id||' '||netkey_value FROM removed_netkeys;"), "6 " + keyText(6));
    EXPECT_NE(value("SELECT payload_json FROM project_state WHERE id=6;").find(keyText(60)), std::string::npos);

    // No area can take the old key again.
    EXPECT_EQ(validate(7, stateJson(7, keyText(6))), "Network key has already been retired, or its history cannot be read.");
}

TEST_F(ProjectSqliteDbTest, unusable_rows_count_as_missing_and_are_kept) {
    sql("DROP TRIGGER project_state_identity_insert;");
    sql("INSERT INTO project_state VALUES(1,6,'[1,2]'), (2,6,'not json'), (3,6,'{\"id\":4}');");
    createSchema();  // the trigger is back; the rows stay as they are
    // The rows are an array, text that is no JSON, and an object whose id 4 differs from its row
    // 3. isStateMissing is true for them as for the absent area 9, so the result of load and
    // loadError are what tell the two situations apart.
    for (int area : {1, 2, 3}) {
        const std::string before = dump();
        ProjectSqliteDb model(areaStoreDescriptor(area));
        EXPECT_FALSE(model.load()) << area;
        EXPECT_TRUE(model.isStateMissing());
        EXPECT_EQ(model.loadError(), "Mesh state of area " + std::to_string(area) +
                                         " is not a JSON object with that area's id; it was left unchanged.");
        model.addNetKey(netKeyFrom(keyText(area)));
        EXPECT_FALSE(model.save());
        EXPECT_EQ(dump(), before);
    }
    ProjectSqliteDb none(areaStoreDescriptor(9));
    EXPECT_TRUE(none.load());
    EXPECT_TRUE(none.isStateMissing());
    EXPECT_EQ(none.loadError(), "");
}

// A stored row that cannot be used must not pass for a missing one: the model would
// start empty and its first save would replace the row. Area 0 of a project not yet
// adopted would otherwise be saved, so only the protection stands in the way. The
// last case's payload column raises an error when read (json() of text that is not
// JSON): SQLite ends the read with an error.
TEST_F(ProjectSqliteDbTest, an_unusable_row_is_never_saved_over) {
    const std::string unusable = " is not a JSON object with that area's id; it was left unchanged.";
    const struct {
        std::string setup;
        std::string error;
    } cases[] = {
        {"INSERT INTO project_state VALUES(0,6,'[1,2]');", unusable},
        {"INSERT INTO project_state VALUES(0,6,'not json');", unusable},
        {"INSERT INTO project_state VALUES(0,6,'{\"id\":4}');", unusable},
        {"ALTER TABLE project_state RENAME TO project_state_old;"
         "CREATE TABLE project_state (id INTEGER PRIMARY KEY, schema_version INTEGER NOT NULL, raw TEXT NOT NULL);"
         "INSERT INTO project_state VALUES (0, 6, '{bad');"
         "ALTER TABLE project_state ADD COLUMN payload_json TEXT AS (json(raw));",
         " could not be read; it was left unchanged."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        std::filesystem::remove(meshDb());
        createSchema();
        // The trigger must go before a bad row can be inserted, and the second createSchema puts
        // it back. Each case starts from a new database file, since the last one replaces the
        // table itself.
        sql("DROP TRIGGER project_state_identity_insert;" + c.setup);
        createSchema();
        const std::string before = dump();
        ProjectSqliteDb model(areaStoreDescriptor(0));
        // This capture has to end before saveLogged starts its own. The text is thrown away
        // because loadError is what the case checks.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(model.load());
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(model.loadError(), "Mesh state of area 0" + c.error);
        model.addNetKey(netKeyFrom(keyText(0)));
        saveLogged(model, false);
        EXPECT_EQ(dump(), before);
    }
}

// SQLite takes a number beyond the range of a double for valid JSON; such a
// row once ended the process when it was loaded.
TEST_F(ProjectSqliteDbTest, a_row_with_a_number_beyond_a_double_is_refused_and_kept) {
    // putState works with the trigger in place, as SQLite accepts 1e999. The refusal comes from
    // parsing the row during load, hence a message other than the one for a row of the wrong
    // shape.
    putState(4, "{\"id\":4,\"ivIndex\":1e999}");
    const std::string before = dump();
    ProjectSqliteDb model(areaStoreDescriptor(4));
    EXPECT_FALSE(model.load());
    EXPECT_EQ(model.loadError(), "Mesh state in " + meshDb().string() + " is not valid JSON; it was left unchanged.");
    model.initLocalNode();
    EXPECT_FALSE(model.save());
    EXPECT_EQ(dump(), before);
}

TEST_F(ProjectSqliteDbTest, fresh_area_state_gets_a_key_of_its_own) {
    putState(1, stateJson(1, keyText(1)));
    const std::string existing = value("SELECT payload_json FROM project_state WHERE id=1;");
    std::string error;
    {
        // The caller opens and commits the transaction around ensureAreaMeshState, and the inner
        // scope closes the session before a store reads the result. Area 1 already has a row and
        // keeps it unchanged; area 2 gets a new one.
        DbSession s(error, true);
        ASSERT_TRUE(s.exec("BEGIN IMMEDIATE;"));
        ASSERT_TRUE(s.ensureAreaMeshState(1));
        ASSERT_TRUE(s.ensureAreaMeshState(2));
        ASSERT_TRUE(s.exec("COMMIT;"));
    }
    EXPECT_EQ(value("SELECT payload_json FROM project_state WHERE id=1;"), existing);
    ProjectSqliteDb fresh(areaStoreDescriptor(2));
    ASSERT_TRUE(fresh.load());
    EXPECT_TRUE(fresh.hasLocalNode());
    EXPECT_EQ(fresh.primaryAddress(), 1);
    EXPECT_EQ(fresh.elementCount(), 1);
    EXPECT_EQ(fresh.nextUnicastAddress(), 2u);
    ASSERT_EQ(fresh.netKeys().size(), 1u);
    ASSERT_EQ(fresh.appKeys().size(), 1u);
    const NetKeyRecord nk = fresh.netKeys()[0];
    // Derives the remaining fields again from the stored key and compares whole records. netKey is
    // copied in so that the comparison does not depend on whether the derivation fills it.
    EXPECT_EQ(nk, [&] {
        NetKeyRecord derived = deriveNetworkKeys(nk.netKey.data());
        derived.netKey = nk.netKey;
        return derived;
    }());
    EXPECT_EQ(fresh.appKeys()[0].aid, deriveAid(fresh.appKeys()[0].key.data()));
    EXPECT_NE(bytesToLowerHex(nk.netKey), keyText(1));
}

TEST_F(ProjectSqliteDbTest, a_fresh_area_tries_32_network_keys_before_it_gives_up) {
    // Candidates taken already: the key of area 1 (in upper case) and a retired one.
    putState(1, stateJson(1, keyText(1)));
    sql("INSERT INTO removed_netkeys VALUES('" + keyText(7) + "',7,'2024-01-01T00:00:00.000Z');");
    const QString active = QString::fromStdString(keyText(1)).toUpper();
    // Resets the key generator on any return from the test, including one from a failed ASSERT.
    // The generator refers to local variables, so it must not stay set for later tests.
    struct RestoreKeys {
        ~RestoreKeys() { setRandomKeyHexForTesting({}); }
    } restore;
    const QString retired = QString::fromStdString(keyText(7));
    struct Case {
        int taken;  // candidates that collide before fresh ones come
        bool created;
        const char* error;
    };
    const Case cases[] = {
        {31, true, ""},
        {32, false, "Network key is already active, or active state cannot be read."},  // the 32nd's text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.taken);
        int draws = 0;
        setRandomKeyHexForTesting([&] {
            // Even draws give the retired key, odd ones the active key. With 31 taken, draws 0 to
            // 30 collide and draw 31 returns keyText(131). With 32 taken, the last draw is number
            // 31, which is odd, so the error is the one for an active key.
            const int n = draws++;
            if (n < c.taken) return n % 2 == 0 ? retired : active;
            return QString::fromStdString(keyText(100 + n));
        });
        const std::string before = dump();
        std::string error;
        bool created = false;
        {
            DbSession s(error, true);
            ASSERT_TRUE(s.exec("BEGIN IMMEDIATE;"));
            created = s.ensureAreaMeshState(2);
            // On failure there is no COMMIT: the transaction ends with the session, and the dump
            // below must equal the one taken before it.
            if (created) {
                ASSERT_TRUE(s.exec("COMMIT;"));
            }
        }
        EXPECT_EQ(created, c.created);
        if (!c.created) {
            EXPECT_EQ(draws, 32);  // no 33rd try
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(dump(), before);
            continue;
        }
        ProjectSqliteDb fresh(areaStoreDescriptor(2));
        ASSERT_TRUE(fresh.load());
        ASSERT_EQ(fresh.netKeys().size(), 1u);
        EXPECT_EQ(bytesToLowerHex(fresh.netKeys()[0].netKey), keyText(100 + 31));  // the 32nd draw
        // Area 2 must be absent again, or the next case would find its row and need no key.
        sql("DELETE FROM project_state WHERE id=2;");
    }
}


// While a backup has the project's databases closed nothing opens them: a
// save, a session and a map document read or write all fail without
// touching either file, and a map file that is moved aside is not created
// again. Once they are open, the same save goes through.
TEST_F(ProjectSqliteDbTest, nothing_opens_the_project_databases_while_a_backup_has_them_closed) {
    putState(3, stateJson(3, keyText(3)));
    ProjectSqliteDb model(areaStoreDescriptor(3));
    ASSERT_TRUE(model.load());
    model.initLocalNode();
    const std::string before = dump();
    // With the map file out of the way, a file at its path afterwards would show that something
    // opened the database and let SQLite create it.
    std::filesystem::rename(mapDb(), mapDb().string() + ".aside");

    // Until the flag is cleared the checks use EXPECT: an ASSERT would return early and leave the
    // databases closed for later tests in this process.
    storage::setProjectDatabasesClosed(true);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(model.save());
    const std::string logged = testing::internal::GetCapturedStderr();
    std::string error;
    {
        DbSession session(error, true);
        EXPECT_FALSE(session.usable());
    }
    JsonFile users(QStringLiteral("_user_data.json"));
    users.document = QJsonDocument(QJsonObject{{QStringLiteral("users"), QJsonArray()}});
    EXPECT_FALSE(saveJsonFile(users));
    EXPECT_FALSE(loadJsonFile(users));
    EXPECT_FALSE(std::filesystem::exists(mapDb()));
    storage::setProjectDatabasesClosed(false);

    EXPECT_NE(logged.find(storage::projectDatabasesClosedText()), std::string::npos) << logged;
    EXPECT_EQ(error, storage::projectDatabasesClosedText());
    std::filesystem::rename(mapDb().string() + ".aside", mapDb());
    EXPECT_EQ(dump(), before);
    // The local node added before the closure is still in the model, so the refused save lost no
    // edit and can simply be repeated.
    EXPECT_TRUE(model.save());
}

}  // namespace

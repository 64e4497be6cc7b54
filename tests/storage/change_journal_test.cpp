// Saves of running work store only what changed: the text pieces put together
// equal a whole rewrite, the journal of each backend is replayed on load and
// folded into the text, and journal content that is cut short or damaged is
// handled without losing anything stored before it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "storage/ChangeJournal.h"
#include "storage/JsonText.h"
#include "storage/NetworkModelFragments.h"
#include "storage/NetworkModelJson.h"
#include "storage/NodeJson.h"
#include "storage/ProjectDatabase.h"
#include "storage/ProjectSqliteDb.h"
#include "support/SqliteProbe.h"
#include "support/TempExecutableDir.h"

namespace fs = std::filesystem;
using testsupport::TempExecutableDir;

namespace {

// Gives 16 consecutive bytes, so 0x40 yields 0x40 to 0x4F. The cast makes values past 255 wrap to
// 0.
Key128 bytes16(uint8_t first) {
    Key128 k{};
    for (int i = 0; i < 16; ++i) k[i] = static_cast<uint8_t>(first + i);
    return k;
}

// Builds a node that takes two addresses, unicast and unicast + 1, which is why the tests place
// nodes at least two apart. Equal arguments give equal records, so a test can rebuild a stored
// node and compare it.
NodeRecord lightNode(uint16_t unicast, uint8_t uuidSeed) {
    NodeRecord n;
    n.unicast = unicast;
    n.name = "Light \"" + std::to_string(unicast) + "\"\n";  // escapes in the text
    n.numElements = 2;
    n.deviceUUID = bytes16(uuidSeed);
    // The offset keeps the device key apart from the UUID: seed 4 gives a UUID starting at 4 and a
    // key starting at 104.
    n.devKey = bytes16(static_cast<uint8_t>(uuidSeed + 100));
    n.netKeyIndexes = {0};
    n.appKeyIndexes = {{0, 0}};
    for (uint16_t e = 0; e < 2; ++e) {
        ElementRecord el;
        el.unicast = static_cast<uint16_t>(unicast + e);
        ModelRecord m;
        m.modelId = 0x1000;
        m.boundAppKeys = {0};
        m.subscribeAddr = {0xC001};
        el.models = {m, m};
        // Both models start as copies of m with the same binding and subscription; just the id of
        // the second one is changed.
        el.models[1].modelId = 0x1300;
        n.elements.push_back(el);
    }
    return n;
}

NetKeyRecord netKey0() { return makeNetKeyRecord(0, bytes16(0x40)); }

// ---- the pieces ------------------------------------------------------------

TEST(NetworkModelFragments, text_equals_a_whole_rewrite_after_every_kind_of_edit) {
    NetworkModelState state;
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"empty model", [] {}},
        {"local node and keys",
         [&] {
             state.hasLocalNode = true;
             state.primaryAddress = 1;
             state.elementCount = 1;
             state.netKeys = {netKey0()};
             state.appKeys = {makeAppKeyRecord(0, 0, bytes16(0x50))};
         }},
        {"first node", [&] { state.nodes[0x0100] = lightNode(0x0100, 1); }},
        {"nodes before and after it",
         [&] {
             // These addresses lie on both sides of 0x0100, so pieces are inserted at the front
             // and at the end of the node list.
             state.nodes[0x0002] = lightNode(0x0002, 2);
             state.nodes[0x0200] = lightNode(0x0200, 3);
         }},
        {"a binding", [&] { state.nodes[0x0100].elements[1].models[0].boundAppKeys.push_back(1); }},
        {"a field kept in memory only", [&] { state.nodes[0x0002].gattProxyState = 1; }},
        {"sequence mark and groups",
         [&] {
             state.txSeq = 0x1234;
             GroupRecord g;
             g.address = 0xC001;
             g.name = "Hall";
             state.groups[0xC001] = g;
         }},
        {"a node removed", [&] { state.nodes.erase(0x0100); }},
        {"every node removed", [&] { state.nodes.clear(); }},
        {"a node again", [&] { state.nodes[0x0300] = lightNode(0x0300, 4); }},
    };
    // Lives across all edits on purpose: a piece left stale by one step would show up in the
    // comparisons of that step or a later one.
    NetworkModelFragments pieces;
    for (const auto& [name, edit] : edits) {
        edit();
        // changesFrom just works out the difference; the pieces hold the old text until apply
        // takes it over.
        pieces.apply(pieces.changesFrom(state, 7, 2));
        // The reference is built from the state alone, with the same two numbers as the pieces,
        // and so shares nothing with the text kept in them.
        const picojson::value whole = networkModelToJson(state, 7, 2);
        EXPECT_EQ(pieces.text(true), serializeJson(whole, true)) << name;
        EXPECT_EQ(pieces.text(false), serializeJson(whole, false)) << name;
        EXPECT_EQ(pieces.compactSize(), serializeJson(whole, false).size()) << name;
    }
}

TEST(NetworkModelFragments, changes_name_only_what_differs_and_replay_onto_the_old_text) {
    NetworkModelState state;
    state.netKeys = {netKey0()};
    for (uint16_t a : {0x0002, 0x0004, 0x0006}) state.nodes[a] = lightNode(a, static_cast<uint8_t>(a));
    NetworkModelFragments pieces;
    // The first difference is taken against empty pieces and so holds the whole model. It becomes
    // the baseline for the edits below.
    pieces.apply(pieces.changesFrom(state, 0, 0));
    picojson::value doc;
    // This document plays the stored text onto which a load replays records.
    ASSERT_EQ(parseJsonText(pieces.text(true), doc, true), "");

    state.nodes[0x0004].name = "Renamed";
    state.nodes.erase(0x0006);
    state.nodes[0x0008] = lightNode(0x0008, 8);
    state.nodes[0x0002].gattProxyState = 1;  // not in the text
    NetworkModelFragments::Changes changes = pieces.changesFrom(state, 0, 0);
    EXPECT_FALSE(changes.headChanged);
    std::vector<uint16_t> named;
    for (const auto& [unicast, node] : changes.nodes) named.push_back(unicast);
    // 0x0002 is missing because its edit does not reach the text. The renamed 0x0004, the removed
    // 0x0006 and the new 0x0008 are named in ascending order.
    EXPECT_EQ(named, (std::vector<uint16_t>{0x0004, 0x0006, 0x0008}));
    // Has to be asked before apply, because the changes are compared with what the pieces still
    // hold.
    EXPECT_TRUE(changes.identityChanged(pieces));  // a node came and one went

    std::string error;
    // The record is made before the changes are moved away in the next statement. Replayed onto
    // the old document, it must give the same text as the updated pieces.
    ASSERT_TRUE(applyChangeRecord(doc.get<picojson::object>(), NetworkModelFragments::changeRecord(changes), error));
    pieces.apply(std::move(changes));
    EXPECT_EQ(serializeJson(doc, true), pieces.text(true));

    // The sequence mark belongs to the head, not to a node, so headChanged turns true here.
    state.txSeq = 99;
    state.nodes[0x0004].name = "Again";
    changes = pieces.changesFrom(state, 0, 0);
    EXPECT_TRUE(changes.headChanged);
    EXPECT_FALSE(changes.identityChanged(pieces));  // same devices, same key
    // One flipped bit in the network key counts as a change of identity, although the devices stay
    // the same.
    state.netKeys[0].netKey[0] ^= 1;
    EXPECT_TRUE(pieces.changesFrom(state, 0, 0).identityChanged(pieces));
}

// A record must be checked completely before the document is touched, or a refused one would leave
// it half changed.
TEST(NetworkModelFragments, a_record_that_is_not_one_leaves_the_document_alone) {
    picojson::value doc;
    ASSERT_EQ(parseJsonText(R"({"id":1,"nodes":[{"unicast":2}]})", doc, true), "");
    const std::string before = serializeJson(doc, false);
    // The list goes from text that is not JSON, over missing or wrongly typed members, to bad node
    // entries: a pair without its second part, an address given as a string, 70000, which exceeds
    // the 16-bit limit of 65535, and 1e999, which no double can hold.
    for (const char* record : {"", "{", "[]", R"({"head":{}})", R"({"nodes":{}})", R"({"head":1,"nodes":[]})",
                               R"({"nodes":[[2]]})", R"({"nodes":[[70000,null]]})", R"({"nodes":[["2",null]]})",
                               R"({"nodes":[[2,5]]})", R"({"nodes":[[1e999,null]]})"}) {
        std::string error;
        EXPECT_FALSE(applyChangeRecord(doc.get<picojson::object>(), record, error)) << record;
        EXPECT_FALSE(error.empty()) << record;
        EXPECT_EQ(serializeJson(doc, false), before) << record;
    }
}

// ---- the JSON file's journal ----------------------------------------------------

class JsonJournalTest : public ::testing::Test {
protected:
    TempExecutableDir exe;
    std::string file() const { return (exe.path() / "mesh_db.json").string(); }
    std::string journal() const { return storage::changeJournalPath(file()); }

    // A stored model with three nodes; `db` holds it afterwards.
    void store(ProjectDatabase& db) {
        // A failed ASSERT in this helper ends just the helper; the calling test runs on with a
        // model that is not stored.
        ASSERT_TRUE(db.load());
        db.initLocalNode();
        db.addNetKey(netKey0());
        // With two elements each, these nodes cover 0x0002 to 0x0007, so the next free address is
        // 0x0008.
        for (uint16_t a : {0x0002, 0x0004, 0x0006}) db.upsertNode(lightNode(a, static_cast<uint8_t>(a)));
        ASSERT_TRUE(db.save());
    }
    // The text a whole save of the stored model writes.
    // The text a whole save writes of the model that a load of the files gives,
    // rebuilt from its values without the pieces.
    std::string wholeText() const {
        ProjectDatabase loaded{ProjectStoreDescriptor{}, file()};
        EXPECT_TRUE(loaded.load()) << loaded.loadError();
        // Copied value by value through the getters, so that a mistake in the pieces cannot hide
        // in the expected text. A stored field that is not copied here would be written with its
        // default.
        NetworkModelState s;
        s.hasLocalNode = loaded.hasLocalNode();
        s.primaryAddress = loaded.primaryAddress();
        s.elementCount = loaded.elementCount();
        s.txSeq = loaded.txSeq();
        s.ivIndex = loaded.ivIndex();
        s.ivUpdateFlag = loaded.ivUpdateFlag();
        s.listenGroups = loaded.listenGroups();
        s.netKeys = loaded.netKeys();
        s.appKeys = loaded.appKeys();
        s.nextUnicastAddress = loaded.nextUnicastAddress();
        for (const auto& n : loaded.nodes()) s.nodes[n.unicast] = n;
        for (const auto& g : loaded.listGroups()) s.groups[g.address] = g;
        s.defaultSettings = loaded.defaultSettings();
        return serializeJson(networkModelToJson(s, 0, 0), true);
    }
};

// The first block keeps the writing model open, since closing it folds the journal into the text.
// What is checked inside the block is therefore the unfolded state, and what follows it is the
// result of the fold.
TEST_F(JsonJournalTest, flushes_append_records_that_a_load_replays_and_a_fold_writes_whole) {
    std::string stored;
    {
        ProjectDatabase db{ProjectStoreDescriptor{}, file()};
        store(db);
        stored = TempExecutableDir::read(file());
        EXPECT_FALSE(fs::exists(journal()));  // a whole save leaves the file alone in its folder

        NodeRecord n = lightNode(0x0004, 4);
        n.elements[0].models[0].subscribeAddr.push_back(0xC00F);
        db.upsertNode(n);
        ASSERT_TRUE(db.flush());
        db.raiseTxSeq(0x100);
        // Stores its own record without a flush. The second argument is the upper mark and not a
        // count: the sequence ends at 0x200, not 0x300.
        ASSERT_TRUE(db.reserveTxSeq(0x100, 0x200).has_value());
        db.removeNode(0x0006);
        db.setGroupName(0xC00F, "Stairs");
        ASSERT_TRUE(db.flush());
        // A key removal reaches into every node.
        ASSERT_TRUE(db.addAppKey(makeAppKeyRecord(0, 0, bytes16(0x60))));
        ASSERT_TRUE(db.flush());
        ASSERT_TRUE(db.removeAppKey(0));
        ASSERT_TRUE(db.flush());
        // Brings the local copy in line with what removing key 0 did to the stored node, for the
        // comparison further down. The subscriptions stay.
        n.appKeyIndexes.clear();
        for (auto& element : n.elements) {
            for (auto& model : element.models) model.boundAppKeys.clear();
        }
        std::string error;
        ASSERT_TRUE(db.allocateUnicastRange(2, error).has_value()) << error;

        EXPECT_EQ(TempExecutableDir::read(file()), stored);  // the text is not rewritten
        // The reader needs the text as well as the path, because a journal counts just for the
        // text it continues.
        const storage::ChangeJournalContent j = storage::readChangeJournal(journal(), stored);
        EXPECT_EQ(j.state, storage::ChangeJournalContent::State::Usable);
        // Four flushes make four records; reserveTxSeq and allocateUnicastRange add one each.
        EXPECT_EQ(j.records.size(), 6u);

        // Another model of the same file sees every change.
        ProjectDatabase reader{ProjectStoreDescriptor{}, file()};
        ASSERT_TRUE(reader.load()) << reader.loadError();
        NodeRecord got;
        ASSERT_TRUE(reader.getNode(0x0004, got));
        EXPECT_EQ(serializeJson(nodeToJson(got), false), serializeJson(nodeToJson(n), false));
        EXPECT_FALSE(reader.getNode(0x0006, got));
        ASSERT_TRUE(reader.getNode(0x0002, got));
        EXPECT_TRUE(got.appKeyIndexes.empty());
        EXPECT_EQ(reader.txSeq(), 0x200u);
        EXPECT_EQ(reader.listGroups().size(), 1u);
        // The nodes had used addresses up to 0x0007 and the allocation took 0x0008 and 0x0009. The
        // addresses of the removed 0x0006 are not handed out again.
        EXPECT_EQ(reader.nextUnicastAddress(), 0x000Au);
        EXPECT_EQ(TempExecutableDir::read(file()), stored);  // a load writes nothing either
    }
    // Closed: the text alone holds the model, as a whole save writes it.
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_NE(TempExecutableDir::read(file()), stored);
    EXPECT_EQ(TempExecutableDir::read(file()), wholeText());
}

TEST_F(JsonJournalTest, a_record_cut_short_is_left_out_and_a_damaged_one_refuses_the_load) {
    std::string stored;
    {
        ProjectDatabase db{ProjectStoreDescriptor{}, file()};
        store(db);
        stored = TempExecutableDir::read(file());
        for (uint32_t seq : {10u, 20u}) {
            db.raiseTxSeq(seq);
            ASSERT_TRUE(db.flush());
        }
        // Kept from the fold that closing would do.
        fs::copy_file(journal(), journal() + ".keep");
    }
    // Closing has folded both records into the text. The earlier text is put back so that the kept
    // journal fits it again.
    TempExecutableDir::write(file(), stored);
    const std::string records = TempExecutableDir::read(journal() + ".keep");

    struct Case {
        const char* name;
        std::string journal;
        // Tells whether load() must succeed; txSeq is compared just in that case.
        bool loads;
        uint32_t txSeq;
    };
    const std::string::size_type second = records.rfind("\n", records.size() - 2);  // end of record 1
    std::string flipped = records;
    // The first newline ends the header and the second ends the first line of record 1, so five
    // bytes further lies its body. Flipping one bit keeps the length, which means the content
    // itself has to be checked.
    flipped[records.find("\n", records.find("\n") + 1) + 5] ^= 1;  // inside record 1's body
    // Damage at the very end looks like an append that was interrupted, so the load drops that
    // part and keeps the records before it. Damage with another record behind it cannot come from
    // that, and the load is refused. A journal whose header belongs to another text is ignored,
    // which leaves the stored sequence mark of 0.
    const std::vector<Case> cases = {
        {"whole journal", records, true, 20},
        {"last record cut in its body", records.substr(0, records.size() - 3), true, 10},
        {"last record cut in its first line", records.substr(0, second + 4), true, 10},
        {"last record's newline missing", records.substr(0, records.size() - 1), true, 10},
        {"garbage after the last record", records + "garbage", true, 20},
        {"first record damaged, another after it", flipped, false, 0},
        {"bad first line before a record", records.substr(0, records.find('\n') + 1) + "x\n" +
                                               records.substr(records.find('\n') + 1), false, 0},
        {"no header", "nonsense\n", false, 0},
        {"a journal of another text", "tavrix-changes 1 5 0000000000000000\n" + records.substr(records.find('\n') + 1),
         true, 0},
    };
    for (const Case& c : cases) {
        TempExecutableDir::write(journal(), c.journal);
        ProjectDatabase db{ProjectStoreDescriptor{}, file()};
        EXPECT_EQ(db.load(), c.loads) << c.name << ": " << db.loadError();
        if (c.loads) {
            EXPECT_EQ(db.txSeq(), c.txSeq) << c.name;
        } else {
            EXPECT_NE(db.loadError().find("change journal"), std::string::npos) << c.name << ": " << db.loadError();
            EXPECT_FALSE(db.save()) << c.name;  // nothing is written over it
        }
        // Also called after a refused load, where it must leave both the text and the journal
        // exactly as they were.
        db.foldChanges();
        if (!c.loads) {
            EXPECT_EQ(TempExecutableDir::read(file()), stored) << c.name;
            EXPECT_EQ(TempExecutableDir::read(journal()), c.journal) << c.name;
        }
    }
}

TEST_F(JsonJournalTest, a_failed_record_makes_the_next_save_whole) {
    ProjectDatabase db{ProjectStoreDescriptor{}, file()};
    store(db);
    db.raiseTxSeq(5);
    ASSERT_TRUE(db.flush());
    // The journal cannot be written: the record fails and nothing is reported stored.
    fs::remove(journal());
    // A folder in the journal's place makes opening the file for writing fail, whatever rights the
    // test runs with.
    fs::create_directory(journal());
    db.raiseTxSeq(6);
    EXPECT_FALSE(db.flush());
    // Staying dirty is what makes the next flush try again; otherwise the change to 6 would be
    // lost.
    EXPECT_TRUE(db.isDirty());
    fs::remove(journal());
    ASSERT_TRUE(db.flush());  // whole, with the change the failed record held
    EXPECT_FALSE(fs::exists(journal()));
    // The first model is still open, so the 6 read here comes from the whole write and not from a
    // fold on closing.
    ProjectDatabase reader{ProjectStoreDescriptor{}, file()};
    ASSERT_TRUE(reader.load());
    EXPECT_EQ(reader.txSeq(), 6u);
}

// ---- the SQLite row's journal ------------------------------------------------------

class SqliteJournalTest : public ::testing::Test {
protected:
    TempExecutableDir exe;
    fs::path meshDb() const { return exe.project(0) / "mesh_db.sqlite"; }
    std::string row() const { return testsupport::rowPayload(meshDb(), "project_state", 0).value_or(""); }
    // The table holds one extra row, the mark, next to the records. A result of 0 thus means that
    // the mark is there without records, while an emptied table would give -1.
    int records() const { return testsupport::rowCount(meshDb(), "project_state_changes") - 1; }  // less the mark

    void store(ProjectDatabase& db) {
        ASSERT_TRUE(db.load());
        db.initLocalNode();
        db.addNetKey(netKey0());
        for (uint16_t a : {0x0002, 0x0004}) db.upsertNode(lightNode(a, static_cast<uint8_t>(a)));
        ASSERT_TRUE(db.save());
    }
};

TEST_F(SqliteJournalTest, configuration_changes_are_records_and_new_devices_rewrite_the_row) {
    // The project folder has to exist before the database file can be created in it.
    fs::create_directories(exe.project(0));
    std::string stored;
    {
        ProjectSqliteDb db(areaStoreDescriptor(0));
        store(db);
        stored = row();
        EXPECT_EQ(records(), 0);

        NodeRecord n = lightNode(0x0004, 4);
        n.elements[1].models[1].boundAppKeys.push_back(3);
        db.upsertNode(n);
        ASSERT_TRUE(db.flush());
        ASSERT_TRUE(db.reserveTxSeq(1, 0x400).has_value());
        EXPECT_EQ(row(), stored);
        // One record comes from the flush, the other from reserveTxSeq, which stores without one.
        // The row itself stays as it was.
        EXPECT_EQ(records(), 2);

        ProjectSqliteDb reader(areaStoreDescriptor(0));
        ASSERT_TRUE(reader.load()) << reader.loadError();
        NodeRecord got;
        ASSERT_TRUE(reader.getNode(0x0004, got));
        EXPECT_EQ(serializeJson(nodeToJson(got), false), serializeJson(nodeToJson(n), false));
        EXPECT_EQ(reader.txSeq(), 0x400u);

        // Other areas check their devices against the row: a new one goes whole.
        db.upsertNode(lightNode(0x0010, 0x10));
        // A new device changes the identity, so this flush writes the row and drops the two
        // records, whose changes the new text already contains.
        ASSERT_TRUE(db.flush());
        EXPECT_EQ(records(), 0);
        // The UUID is searched for in the row's own text, because that is where other areas look.
        EXPECT_NE(row().find(bytesToLowerHex(bytes16(0x10))), std::string::npos);
        stored = row();
        db.raiseTxSeq(0x500);
        ASSERT_TRUE(db.flush());
        EXPECT_EQ(records(), 1);
    }
    // Closed: folded into the row.
    EXPECT_EQ(records(), 0);
    EXPECT_NE(row(), stored);
    ProjectSqliteDb reader(areaStoreDescriptor(0));
    ASSERT_TRUE(reader.load());
    EXPECT_EQ(reader.txSeq(), 0x500u);
}

TEST_F(SqliteJournalTest, a_row_written_by_someone_else_ends_the_journal) {
    fs::create_directories(exe.project(0));
    ProjectSqliteDb db(areaStoreDescriptor(0));
    store(db);
    db.raiseTxSeq(7);
    ASSERT_TRUE(db.flush());
    ASSERT_EQ(records(), 1);
    // The row is stored again from outside, as a migration or restore does.
    ASSERT_EQ(testsupport::execSql(meshDb(), "UPDATE project_state SET schema_version=6 WHERE id=0;"), "");
    EXPECT_EQ(testsupport::rowCount(meshDb(), "project_state_changes"), 0);
    // The next change does not continue a journal of another text: the row is written whole.
    db.raiseTxSeq(8);
    ASSERT_TRUE(db.flush());
    // The whole write puts the mark back, so the count is 0 again and not -1.
    EXPECT_EQ(records(), 0);
    ProjectSqliteDb reader(areaStoreDescriptor(0));
    ASSERT_TRUE(reader.load());
    EXPECT_EQ(reader.txSeq(), 8u);
}

TEST_F(SqliteJournalTest, a_second_model_of_the_area_ends_the_first_ones_journal) {
    fs::create_directories(exe.project(0));
    ProjectSqliteDb first(areaStoreDescriptor(0));
    store(first);
    first.raiseTxSeq(7);
    ASSERT_TRUE(first.flush());
    {
        ProjectSqliteDb second(areaStoreDescriptor(0));
        ASSERT_TRUE(second.load());
        second.setGroupName(0xC005, "Lobby");
        ASSERT_TRUE(second.save());
        // Checked while the second model is open, so it is the save that ended the journal and not
        // the fold on closing.
        ASSERT_EQ(records(), 0);
    }
    // The first model's next record would continue the second one's text: it writes whole.
    first.raiseTxSeq(8);
    // The first model never loaded the group "Lobby", so its whole write replaces the second
    // model's text and the group is lost.
    ASSERT_TRUE(first.flush());
    EXPECT_EQ(records(), 0);
    ProjectSqliteDb reader(areaStoreDescriptor(0));
    ASSERT_TRUE(reader.load());
    EXPECT_EQ(reader.txSeq(), 8u);
    EXPECT_TRUE(reader.listGroups().empty());  // the last whole write holds
}

TEST_F(SqliteJournalTest, a_damaged_record_refuses_the_load_and_keeps_the_row) {
    fs::create_directories(exe.project(0));
    {
        ProjectSqliteDb db(areaStoreDescriptor(0));
        store(db);
    }
    const std::string stored = row();
    // Valid JSON, but nodes is a number instead of a list. The model was closed before, so this is
    // the one record next to the mark.
    ASSERT_EQ(testsupport::execSql(meshDb(), "INSERT INTO project_state_changes VALUES(0,1,'{\"nodes\":7}');"), "");
    ProjectSqliteDb db(areaStoreDescriptor(0));
    EXPECT_FALSE(db.load());
    EXPECT_NE(db.loadError().find("change journal"), std::string::npos) << db.loadError();
    // After a refused load the model does not hold the stored data, so a save would replace the
    // row with an incomplete one.
    EXPECT_FALSE(db.save());
    EXPECT_EQ(row(), stored);
    // The mark and the damaged record are both still there; neither the load nor the save tidied
    // them away.
    EXPECT_EQ(testsupport::rowCount(meshDb(), "project_state_changes"), 2);
}

}  // namespace

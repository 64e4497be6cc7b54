/*
 * Exercises the project store, mainly with its JSON file: a test loads, edits, saves or flushes,
 * then often opens a second store object to see what reached the disk. The fixture keeps the state
 * file in a temporary folder. The result of a load governs what follows: a missing file gives an
 * empty model that can be stored, while an unusable one makes later saves fail. Sequence marks and
 * listen groups also need a local node, so initLocalNode has to come before them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "storage/DatabaseConfig.h"
#include "storage/NetworkModelJson.h"
#include "storage/ProjectDatabase.h"
#include "support/TempExecutableDir.h"

namespace fs = std::filesystem;
using testsupport::TempExecutableDir;

namespace {

Key128 bytes16(uint8_t first) {
    Key128 k{};
    for (int i = 0; i < 16; ++i) k[i] = static_cast<uint8_t>(first + i);
    return k;
}

// Key bytes start at index * 16, so index 1 gives 10 to 1F hex. The start wraps at 256, which
// would make index 16 repeat the bytes of index 0.
NetKeyRecord netKey(uint16_t index, uint8_t nid = 0) {
    NetKeyRecord k;
    k.netKeyIndex = index;
    k.nid = nid;
    k.netKey = bytes16(static_cast<uint8_t>(index * 16));
    return k;
}

AppKeyRecord appKey(uint16_t index, uint16_t net, uint8_t aid = 0) {
    AppKeyRecord k;
    k.appKeyIndex = index;
    k.netKeyIndex = net;
    k.aid = aid;
    k.key = bytes16(static_cast<uint8_t>(0x80 + index));
    return k;
}

// Elements take consecutive addresses: node(0x10, 2) gets 0x10 and 0x11. Nodes built without a
// seed share one device UUID, so a test that needs distinct devices has to pass its own.
NodeRecord node(uint16_t unicast, uint8_t elements, uint8_t uuidSeed = 1) {
    NodeRecord n;
    n.unicast = unicast;
    n.numElements = elements;
    n.deviceUUID = bytes16(uuidSeed);
    for (uint8_t e = 0; e < elements; ++e) {
        ElementRecord el;
        el.unicast = static_cast<uint16_t>(unicast + e);
        el.models.resize(2);
        el.models[0].modelId = 0x1000;
        el.models[1].modelId = 0x1001;
        n.elements.push_back(el);
    }
    return n;
}

// Members are built in declaration order and destroyed in reverse, so exe must stay above db: the
// temporary folder then exists before the store is created and outlives it.
class ProjectDatabaseTest : public ::testing::Test {
protected:
    TempExecutableDir exe;
    fs::path file() const { return exe.project(0) / "mesh_db.json"; }
    ProjectDatabase db{ProjectStoreDescriptor{}};
};

TEST_F(ProjectDatabaseTest, storage_path_follows_the_settings) {
    EXPECT_EQ(db.storagePath(), file().string());
    ProjectStoreDescriptor sqlite;
    sqlite.backendKind = ProjectStoreDescriptor::kSqliteBackend;
    EXPECT_EQ(ProjectDatabase(sqlite).storagePath(), (exe.project(0) / "mesh_db.sqlite").string());
}

TEST_F(ProjectDatabaseTest, missing_file_loads_as_a_fresh_model) {
    EXPECT_TRUE(db.load());
    EXPECT_TRUE(db.isStateMissing());
    EXPECT_FALSE(db.hasLocalNode());
    EXPECT_EQ(db.nextUnicastAddress(), 1u);
    EXPECT_FALSE(fs::exists(file()));

    db.initLocalNode();
    ASSERT_TRUE(db.addNetKey(netKey(0)));
    ASSERT_TRUE(db.flush());
    EXPECT_FALSE(db.isDirty());
    ProjectDatabase again{ProjectStoreDescriptor{}};
    EXPECT_TRUE(again.load());
    EXPECT_FALSE(again.isStateMissing());
    EXPECT_TRUE(again.hasLocalNode());
    EXPECT_EQ(again.netKeys().size(), 1u);
}

TEST_F(ProjectDatabaseTest, saved_file_is_the_pretty_text_readable_by_its_owner_only) {
    db.load();
    db.initLocalNode();
    ASSERT_TRUE(db.save());
    picojson::value doc;
    const std::string text = TempExecutableDir::read(file());
    // picojson::parse returns an empty string on success. Serialising the value again must
    // reproduce the text, which also pins its indentation.
    ASSERT_EQ(picojson::parse(doc, text), "");
    EXPECT_EQ(text, doc.serialize(true));
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(db.isDirty());  // save leaves the flag alone
    // Only the file itself is left in the folder.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(exe.project(0))) ++entries;
    EXPECT_EQ(entries, 1);
}

// A file that exists but cannot be used is reported and never replaced. A
// number beyond the range of a double once ended the process.
TEST_F(ProjectDatabaseTest, unusable_file_is_kept_byte_for_byte) {
    // One store object goes through an empty file, broken JSON, a document of the wrong type and
    // an out-of-range number, so each load has to refuse afresh.
    for (const std::string& content : {std::string(""), std::string("{\"nodes\": [ broken"), std::string("[1, 2]"),
                                       std::string("{\"ivIndex\": 1E8888888}")}) {
        TempExecutableDir::write(file(), content);
        EXPECT_FALSE(db.load()) << content;
        EXPECT_FALSE(db.isStateMissing());
        EXPECT_NE(db.loadError().find(file().string()), std::string::npos) << db.loadError();
        // After a refused load initLocalNode has no effect, and save and flush both fail, since
        // writing the empty model would destroy the contents still on disk.
        db.initLocalNode();
        EXPECT_FALSE(db.hasLocalNode());
        db.setIvIndex(5, false);
        EXPECT_FALSE(db.save());
        EXPECT_FALSE(db.flush());
        EXPECT_EQ(TempExecutableDir::read(file()), content);
    }
    // A later load of a good text clears the refusal.
    fs::remove(file());
    EXPECT_TRUE(db.load());
    EXPECT_EQ(db.loadError(), "");
    db.initLocalNode();
    EXPECT_TRUE(db.flush());
}

TEST_F(ProjectDatabaseTest, unreadable_state_is_not_taken_for_a_missing_one) {
    // This makes a folder at the path of the state file itself. The load then reports a missing
    // state and an error together, so isStateMissing alone does not mean that a new model may be
    // stored.
    fs::create_directories(file() / "inside");
    EXPECT_FALSE(db.load());
    EXPECT_TRUE(db.isStateMissing());
    EXPECT_EQ(db.loadError(), "Mesh state file " + file().string() + " is not a regular file.");
    EXPECT_FALSE(db.save());
    EXPECT_TRUE(fs::is_directory(file() / "inside"));
}

TEST_F(ProjectDatabaseTest, failed_write_keeps_the_dirty_flag_and_the_old_file) {
    // The second constructor argument overrides the path derived from the settings. Its parent
    // folder is not created, so the write fails, and the flag stays set for a later attempt.
    ProjectDatabase nowhere{ProjectStoreDescriptor{}, (exe.path() / "no-such-folder" / "mesh_db.json").string()};
    nowhere.load();
    nowhere.initLocalNode();
    EXPECT_FALSE(nowhere.flush());
    EXPECT_TRUE(nowhere.isDirty());
    EXPECT_FALSE(fs::exists(exe.path() / "no-such-folder"));
}

TEST_F(ProjectDatabaseTest, next_unicast_address_and_the_dirty_flag_after_load) {
    const std::string text = R"({"nextUnicastAddress": %N, "nodes": [{"unicast": 48, "numElements": 2}],
                                 "localNode": {"primary": 1}})";
    auto loadWith = [&](int next) {
        std::string t = text;
        t.replace(t.find("%N"), 2, std::to_string(next));
        TempExecutableDir::write(file(), t);
        ProjectDatabase fresh{ProjectStoreDescriptor{}};
        EXPECT_TRUE(fresh.load());
        EXPECT_FALSE(fresh.hasLocalNode());  // a local node without elements is dropped
        return std::pair{fresh.nextUnicastAddress(), fresh.isDirty()};
    };
    // The node at 48 has two elements and occupies 48 and 49, so the counter must be at least 50,
    // or 0x32. A stored 20 or 0 is raised, which marks the model dirty because it now differs from
    // the file; a stored 50 is kept.
    EXPECT_EQ(loadWith(20), (std::pair{0x32u, true}));
    EXPECT_EQ(loadWith(50), (std::pair{50u, false}));
    EXPECT_EQ(loadWith(0), (std::pair{0x32u, true}));
}

TEST_F(ProjectDatabaseTest, sequence_mark_is_only_raised_with_a_local_node) {
    db.load();
    db.raiseTxSeq(9);
    EXPECT_EQ(db.txSeq(), 0u);
    EXPECT_FALSE(db.isDirty());
    EXPECT_EQ(db.reserveTxSeq(1, 256), std::nullopt);

    db.initLocalNode();
    db.raiseTxSeq(9);
    db.raiseTxSeq(5);
    EXPECT_EQ(db.txSeq(), 9u);

    // A reservation stores the model before it answers.
    EXPECT_EQ(db.reserveTxSeq(10, 265), 265u);
    // 10 is above the mark of 9, so the mark went to 265 and was written at once. A restart then
    // begins past the numbers that may be in use, even without another flush.
    EXPECT_FALSE(db.isDirty());
    ProjectDatabase onDisk{ProjectStoreDescriptor{}};
    onDisk.load();
    EXPECT_EQ(onDisk.txSeq(), 265u);
    // Already covered: no further save.
    fs::remove(file());
    // 200 lies within the stored 265, so the answer is the standing mark and not the requested
    // 455. The removed file stays absent because nothing is written.
    EXPECT_EQ(db.reserveTxSeq(200, 455), 265u);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ProjectDatabaseTest, listen_group_callback_runs_once_after_the_lock_is_released) {
    db.load();
    int calls = 0;
    std::vector<uint16_t> seen;
    // The callback reads the store again, which would deadlock under the lock.
    db.setChangeCallback([&] {
        ++calls;
        seen = db.listenGroups();
    });
    db.setListenGroups({0xC000});
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(db.isDirty());

    db.initLocalNode();
    db.setListenGroups({0xC000, 0xC002});
    // The creation of the local node and the new groups cause one call between them, and it
    // already sees both addresses.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, (std::vector<uint16_t>{0xC000, 0xC002}));
    db.setIvIndex(7, true);  // no callback
    EXPECT_EQ(calls, 1);
}

TEST_F(ProjectDatabaseTest, sqlite_backend_keeps_its_single_network_key) {
    ProjectStoreDescriptor d;
    d.backendKind = ProjectStoreDescriptor::kSqliteBackend;
    ProjectDatabase sqlite{d, (exe.path() / "unused.sqlite").string()};
    EXPECT_FALSE(sqlite.addNetKey(netKey(1)));
    EXPECT_TRUE(sqlite.addNetKey(netKey(0)));
    EXPECT_FALSE(sqlite.addNetKey(netKey(0)));
    EXPECT_FALSE(sqlite.removeNetKey(0));
    EXPECT_EQ(sqlite.netKeys().size(), 1u);
}

TEST_F(ProjectDatabaseTest, removing_a_network_key_removes_what_is_bound_to_it) {
    ASSERT_TRUE(db.addNetKey(netKey(0)));
    ASSERT_TRUE(db.addNetKey(netKey(1)));
    // AppKeys 0 and 1 are bound to NetKey 0, AppKey 2 to NetKey 1. A second AppKey 2 fails even
    // for another NetKey, because its index is already taken.
    ASSERT_TRUE(db.addAppKey(appKey(0, 0)));
    ASSERT_TRUE(db.addAppKey(appKey(1, 0)));
    ASSERT_TRUE(db.addAppKey(appKey(2, 1)));
    EXPECT_FALSE(db.addAppKey(appKey(2, 0)));
    NodeRecord n = node(0x10, 2);
    n.netKeyIndexes = {0, 1};
    // Each pair is NetKey index, then AppKey index. The bound list has AppKey 2 in the middle, so
    // the removal must filter on both sides of it.
    n.appKeyIndexes = {{0, 0}, {0, 1}, {1, 2}};
    for (auto& e : n.elements) e.models[0].boundAppKeys = {0, 2, 1};
    db.upsertNode(n);

    EXPECT_FALSE(db.removeNetKey(5));
    EXPECT_TRUE(db.removeNetKey(0));
    EXPECT_EQ(db.netKeys().size(), 1u);
    ASSERT_EQ(db.appKeys().size(), 1u);
    EXPECT_EQ(db.appKeys()[0].appKeyIndex, 2);
    NodeRecord after;
    ASSERT_TRUE(db.getNode(0x10, after));
    EXPECT_EQ(after.netKeyIndexes, (std::vector<uint16_t>{1}));
    EXPECT_EQ(after.appKeyIndexes, (std::vector<NodeAppKey>{{1, 2}}));
    for (const auto& e : after.elements) EXPECT_EQ(e.models[0].boundAppKeys, (std::vector<uint16_t>{2}));

    // An AppKey removal leaves the node's NetKeys alone.
    EXPECT_TRUE(db.removeAppKey(2));
    EXPECT_FALSE(db.removeAppKey(2));
    ASSERT_TRUE(db.getNode(0x10, after));
    EXPECT_TRUE(after.appKeyIndexes.empty());
    EXPECT_EQ(after.netKeyIndexes, (std::vector<uint16_t>{1}));
    EXPECT_TRUE(after.elements[0].models[0].boundAppKeys.empty());
}

TEST_F(ProjectDatabaseTest, nodes_raise_the_next_unicast_address_and_own_their_recoveries) {
    db.load();
    // The counter becomes address plus element count, 0x10 + 3 = 0x13 for the second node, and a
    // node at a lower address leaves it alone.
    db.upsertNode(node(0x0004, 1));
    EXPECT_EQ(db.nextUnicastAddress(), 5u);
    db.upsertNode(node(0x0010, 3));
    EXPECT_EQ(db.nextUnicastAddress(), 0x13u);
    db.upsertNode(node(0x0002, 1));
    EXPECT_EQ(db.nextUnicastAddress(), 0x13u);

    ProvisionRecoveryRecord r;
    r.unicast = 0x0010;
    r.deviceUuid = bytes16(2);  // another device
    r.applicationId = 1;
    EXPECT_FALSE(db.saveProvisionRecovery(r));
    r.unicast = 0x0020;
    r.deviceUuid = bytes16(1);
    EXPECT_FALSE(db.saveProvisionRecovery(r));  // no node there
    r.unicast = 0;
    EXPECT_FALSE(db.saveProvisionRecovery(r));
    r.unicast = 0x0010;
    EXPECT_TRUE(db.saveProvisionRecovery(r));
    EXPECT_TRUE(db.getProvisionRecovery(0x0010).second);

    // Removing the node also drops its recovery, but the counter stays at 0x13, so it does not
    // fall back to the freed addresses. The UUID is still found because the nodes at 2 and 4 share
    // it.
    EXPECT_TRUE(db.removeNode(0x0010));
    EXPECT_FALSE(db.removeNode(0x0010));
    EXPECT_FALSE(db.getProvisionRecovery(0x0010).second);
    EXPECT_EQ(db.nextUnicastAddress(), 0x13u);
    EXPECT_EQ(db.findNodeByUuid(bytes16(1)).second, true);
    EXPECT_EQ(db.findNodeByUuid(bytes16(9)).second, false);
}

TEST_F(ProjectDatabaseTest, group_edits) {
    db.load();
    TempExecutableDir::write(file(), R"({"groups": [{"type": "addr", "addr": 49152, "color": "red"}]})");
    ASSERT_TRUE(db.load());
    EXPECT_EQ(db.groupAppearances().size(), 1u);
    EXPECT_FALSE(db.setGroupName(0xC000, "Hall"));  // renamed, not added
    EXPECT_TRUE(db.groupAppearances().empty());
    EXPECT_TRUE(db.setGroupName(0xC001, "Office"));
    // False means refused here, as 0x0005 is a unicast address, but renamed above; true tells that
    // a group was added.
    EXPECT_FALSE(db.setGroupName(0x0005, "Low"));
    EXPECT_FALSE(db.removeGroup(0xC009));
    EXPECT_TRUE(db.removeGroup(0xC001));
    ASSERT_EQ(db.listGroups().size(), 1u);
    EXPECT_EQ(db.listGroups()[0].name, "Hall");

    GroupRecord low{"Low", false, 0x0100, {}};
    GroupRecord virt{"Virtual", true, 0, bytes16(0xA0)};
    GroupRecord zeroLabel{"Empty", true, 0, {}};
    GroupRecord high{"High", false, 0xC005, {}};
    // The usable entries are kept, and false reports that two were dropped: 0x0100 is no group
    // address and zeroLabel has no label set. The virtual address is computed from the label, so
    // the 0 given for it does not matter.
    EXPECT_FALSE(db.replaceGroups({low, virt, zeroLabel, high}));
    const auto groups = db.listGroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].address, 0xC005);
    EXPECT_TRUE(groups[1].isVirtual);
    EXPECT_EQ(groups[1].address, labelUuidVirtualAddress(bytes16(0xA0)));
    EXPECT_TRUE(db.replaceGroups({}));
    EXPECT_TRUE(db.listGroups().empty());
}

TEST_F(ProjectDatabaseTest, default_settings_are_clamped_when_set) {
    db.load();
    EXPECT_FALSE(db.hasDefaultSettings());
    DeviceDefaultSettings s;
    // Limits depend on the entry: entry 10 is cut from 500 to 127 and entry 0 lifted from -1 to 0,
    // while entry 2 may read 500.
    s.values[10] = 500;
    s.values[0] = -1;
    db.setDefaultSettings(s);
    EXPECT_TRUE(db.hasDefaultSettings());
    EXPECT_EQ(db.defaultSettings().values[10], 127);
    EXPECT_EQ(db.defaultSettings().values[0], 0);
    EXPECT_EQ(db.defaultSettings().values[2], 500);
}

// Many threads editing and flushing while others read never see a torn model.
TEST_F(ProjectDatabaseTest, concurrent_edits_and_flushes) {
    db.load();
    db.initLocalNode();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Threads start 64 addresses apart and use 50 each, so none overlap and 4 * 50
                // gives 200 nodes. The highest mark is 3 * 1000 + 49 = 3049, whichever thread
                // finishes last.
                db.upsertNode(node(static_cast<uint16_t>(0x100 + t * 64 + i), 1, static_cast<uint8_t>(t)));
                db.raiseTxSeq(static_cast<uint32_t>(t * 1000 + i));
                if (i % 25 == 0) db.flush();
                (void)db.nodes();
            }
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_TRUE(db.flush());
    ProjectDatabase back{ProjectStoreDescriptor{}};
    ASSERT_TRUE(back.load());
    EXPECT_EQ(back.nodes().size(), 200u);
    EXPECT_EQ(back.txSeq(), 3049u);
}

}  // namespace

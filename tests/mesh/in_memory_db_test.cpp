#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "mesh/InMemoryDb.h"
#include "mesh/TimerClock.h"
#include "mesh/Transport.h"
#include "sim/SimNode.h"
#include "storage/ProjectDatabase.h"
#include "support/TempFolder.h"
#include "support/TransportNode.h"

namespace fs = std::filesystem;

namespace {

using testsupport::TempFolder;

NetKeyRecord netKey(uint16_t index, uint8_t nid) {
    NetKeyRecord k;
    k.netKeyIndex = index;
    k.nid = nid;
    k.netKey[0] = static_cast<uint8_t>(index + 1);
    return k;
}

AppKeyRecord appKey(uint16_t index, uint16_t net, uint8_t aid) {
    AppKeyRecord k;
    k.appKeyIndex = index;
    k.netKeyIndex = net;
    k.aid = aid;
    k.key[0] = static_cast<uint8_t>(index + 1);
    return k;
}

// A model stored as a JSON file, with a local node at 0x0001 and three elements.
class InMemoryDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeModel(1000);
        ASSERT_TRUE(model.load());
        store.setModel(&model);
        store.setClockForTesting(&clock);
        store.UpdateRunTime();
    }

    void writeModel(uint32_t txSeq) {
        ProjectDatabase m{ProjectStoreDescriptor{}, file()};
        m.load();
        m.initLocalNode();
        m.setIvIndex(0x1234, true);
        m.raiseTxSeq(txSeq);
        m.setListenGroups({0xC000, 0x8000});
        m.addNetKey(netKey(0, 0x21));
        m.addNetKey(netKey(1, 0x21));
        m.addAppKey(appKey(0, 1, 0x05));
        m.addAppKey(appKey(1, 0, 0x05));
        NodeRecord n;
        n.unicast = 0x0002;
        n.numElements = 1;
        n.devKey[15] = 0xDD;
        m.upsertNode(n);
        ASSERT_TRUE(m.flush());
        // Three elements at 0x0001.
        std::string text;
        {
            std::ifstream in(file());
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        const auto at = text.find("\"elements\": 1");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 13, "\"elements\": 3");
        std::ofstream(file(), std::ios::trunc) << text;
    }

    uint32_t storedMark() const {
        ProjectDatabase onDisk{ProjectStoreDescriptor{}, file()};
        onDisk.load();
        return onDisk.txSeq();
    }

    std::string file() const { return (folder.path() / "mesh_db.json").string(); }

    TempFolder folder;
    ManualClock clock{1'000'000'000'000};
    ProjectDatabase model{ProjectStoreDescriptor{}, file()};
    InMemoryDb store;
};

TEST_F(InMemoryDbTest, loads_the_local_node_groups_and_iv_index) {
    EXPECT_EQ(store.ivIndex(), 0x1234u);
    EXPECT_EQ(store.ivUpdateFlag(), 1);
    for (uint16_t a : {0x0001, 0x0002, 0x0003}) EXPECT_TRUE(store.isLocalElement(a)) << a;
    for (uint16_t a : {0x0000, 0x0004}) EXPECT_FALSE(store.isLocalElement(a)) << a;
    EXPECT_TRUE(store.isListenedGroup(0xC000));
    EXPECT_FALSE(store.isListenedGroup(0xC001));
    EXPECT_FALSE(store.isListenedGroup(0x8000));  // listed, but below the group range
    EXPECT_TRUE(store.isListenedGroup(kAllNodesAddress));  // always, though not listed
    EXPECT_EQ(store.networkTransmit(), (std::pair<uint8_t, uint8_t>{0, 0}));

    InMemoryDb empty;
    EXPECT_FALSE(empty.isLocalElement(0));
    EXPECT_FALSE(empty.isLocalElement(1));
    NetKeyRecord k;
    EXPECT_FALSE(empty.getNetKey(0, k));
}

TEST_F(InMemoryDbTest, key_lookups_read_the_model_in_list_order) {
    const auto shared = store.findNetKeysByNid(0x21);  // two with the same NID, in list order
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ(shared[0].netKeyIndex, 0);
    EXPECT_EQ(shared[1].netKeyIndex, 1);
    EXPECT_TRUE(store.findNetKeysByNid(0x22).empty());
    NetKeyRecord nk;
    ASSERT_TRUE(store.getNetKey(1, nk));
    EXPECT_EQ(store.netKeys().size(), 2u);

    AppKeyRecord ak;
    ASSERT_TRUE(store.findAppKeyByAid(0x05, ak));
    EXPECT_EQ(ak.appKeyIndex, 0);
    ASSERT_TRUE(store.findAppKeyByAidAndNet(0x05, 0, ak));
    EXPECT_EQ(ak.appKeyIndex, 1);
    EXPECT_FALSE(store.findAppKeyByAidAndNet(0x05, 2, ak));
    EXPECT_TRUE(store.getAppKeyForNet(0, 1, ak));
    EXPECT_FALSE(store.getAppKeyForNet(0, 0, ak));
    EXPECT_TRUE(store.getAppKey(1, ak));

    uint8_t key[16] = {};
    ASSERT_TRUE(store.deviceKey(0x0002, key));
    EXPECT_EQ(key[15], 0xDD);
    EXPECT_FALSE(store.deviceKey(0x0003, key));

    // Keys added later are seen at once: nothing is copied into the store.
    model.addNetKey(netKey(7, 0x33));
    EXPECT_EQ(store.findNetKeysByNid(0x33).size(), 1u);
}

TEST_F(InMemoryDbTest, replay_entries_per_source_and_iv_index) {
    EXPECT_TRUE(store.checkReplay(0x0005, 7, 1));
    store.recordReplay(0x0005, 7, 10);
    EXPECT_FALSE(store.checkReplay(0x0005, 7, 9));
    EXPECT_FALSE(store.checkReplay(0x0005, 7, 10));
    EXPECT_TRUE(store.checkReplay(0x0005, 7, 11));
    EXPECT_TRUE(store.checkReplay(0x0005, 8, 1));
    store.recordReplay(0x0005, 7, 3);  // overwrites without comparing
    EXPECT_TRUE(store.checkReplay(0x0005, 7, 4));
    store.clearReplayCache();
    EXPECT_EQ(store.replayCacheSize(), 0u);
}

TEST_F(InMemoryDbTest, clearing_one_node_keeps_the_others) {
    for (uint16_t src : {0x00FF, 0x0100, 0x0101, 0x0102, 0x0103}) store.recordReplay(src, 7, 10);
    store.recordReplay(0x0101, 8, 10);
    store.clearReplaySources(0x0100, 0x0102);
    EXPECT_TRUE(store.checkReplay(0x0100, 7, 1));
    EXPECT_TRUE(store.checkReplay(0x0101, 8, 1));
    EXPECT_TRUE(store.checkReplay(0x0102, 7, 1));
    EXPECT_FALSE(store.checkReplay(0x00FF, 7, 10));
    EXPECT_FALSE(store.checkReplay(0x0103, 7, 10));
    EXPECT_EQ(store.replayCacheSize(), 2u);
}

TEST_F(InMemoryDbTest, purge_removes_entries_older_than_the_age) {
    store.recordReplay(0x0001, 0, 1);  // will be 901 s old
    clock.advance(std::chrono::seconds(1));
    store.recordReplay(0x0002, 0, 1);  // will be exactly 900 s old
    clock.advance(std::chrono::seconds(900));
    store.recordReplay(0x0003, 0, 1);
    store.purgeReplayCache(900);
    EXPECT_TRUE(store.checkReplay(0x0001, 0, 1));
    EXPECT_FALSE(store.checkReplay(0x0002, 0, 1));
    EXPECT_FALSE(store.checkReplay(0x0003, 0, 1));
    store.purgeReplayCache(0);
    EXPECT_EQ(store.replayCacheSize(), 1u);  // the one recorded just now
    store.purgeReplayCache(INT64_MAX);
    EXPECT_EQ(store.replayCacheSize(), 1u);
}

TEST_F(InMemoryDbTest, sequence_numbers_continue_from_the_stored_mark) {
    EXPECT_EQ(store.nextSeq(), 1001u);
    // The block is on disk before the first SEQ of it leaves.
    EXPECT_EQ(storedMark(), 1000u + InMemoryDb::kSeqReservationBlock);
    EXPECT_EQ(model.txSeq(), storedMark());
    EXPECT_FALSE(model.isDirty());

    store.resetSeq();
    EXPECT_EQ(store.nextSeq(), 1u);
    EXPECT_EQ(model.txSeq(), 1000u + InMemoryDb::kSeqReservationBlock);  // never lowered

    store.setSeq(5000);
    EXPECT_EQ(store.nextSeq(), 5001u);
    EXPECT_EQ(storedMark(), 5000u + InMemoryDb::kSeqReservationBlock);

    // Past the 24-bit limit the store hands out the one used-up value and stores nothing.
    store.setSeq(0xFFFFFF);
    EXPECT_EQ(store.nextSeq(), 0x1000000u);
    EXPECT_EQ(store.nextSeq(), 0x1000000u);
    EXPECT_EQ(storedMark(), 5000u + InMemoryDb::kSeqReservationBlock);
    store.markSeqNearLimit();
    EXPECT_TRUE(store.seqNearLimit());
}

// A crash at any point leaves a stored mark at or above every SEQ sent.
TEST_F(InMemoryDbTest, a_crash_between_flushes_never_reuses_a_seq) {
    uint32_t last = 0;
    for (int i = 0; i < 3 * static_cast<int>(InMemoryDb::kSeqReservationBlock) + 7; ++i) {
        last = store.nextSeq();
        // Around each block boundary, and now and then inside a block.
        const uint32_t inBlock = (last - 1000) % InMemoryDb::kSeqReservationBlock;
        if (inBlock <= 1 || inBlock == InMemoryDb::kSeqReservationBlock - 1 || i % 61 == 0) {
            ASSERT_GE(storedMark(), last) << i;
        }
    }
    // After the "crash" a fresh process starts above the last SEQ sent.
    ProjectDatabase restarted{ProjectStoreDescriptor{}, file()};
    ASSERT_TRUE(restarted.load());
    InMemoryDb again;
    again.setModel(&restarted);
    again.UpdateRunTime();
    EXPECT_GT(again.nextSeq(), last);
}

TEST_F(InMemoryDbTest, sequence_numbers_are_unique_across_threads) {
    constexpr int kThreads = 8;
    constexpr int kEach = 500;
    std::vector<std::vector<uint32_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) got[t].push_back(store.nextSeq());
        });
    }
    for (auto& th : threads) th.join();
    std::vector<uint32_t> all;
    for (const auto& g : got) {
        EXPECT_TRUE(std::is_sorted(g.begin(), g.end()));
        all.insert(all.end(), g.begin(), g.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], 1001u + i);
    EXPECT_GE(storedMark(), all.back());
}

TEST_F(InMemoryDbTest, a_failed_reservation_still_hands_out_seqs_and_retries) {
    // Make the file's folder unwritable by replacing the file with a folder:
    // the atomic rename over it fails.
    fs::remove(file());
    fs::create_directories(fs::path(file()) / "blocked");
    testing::internal::CaptureStderr();
    EXPECT_EQ(store.nextSeq(), 1001u);
    EXPECT_EQ(store.nextSeq(), 1002u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[SEQ] sequence numbers up to 1256 could not be stored; the next flush retries\n");
    EXPECT_TRUE(model.isDirty());
    EXPECT_EQ(model.txSeq(), 1256u);

    fs::remove_all(file());
    testing::internal::CaptureStderr();
    for (int i = 0; i < 40; ++i) store.nextSeq();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GE(storedMark(), 1042u);
    EXPECT_FALSE(model.isDirty());
}

TEST_F(InMemoryDbTest, iv_index_is_written_into_the_model_without_a_callback) {
    ASSERT_TRUE(model.flush());
    store.setIvIndex(0x99, 0);
    EXPECT_EQ(store.ivIndex(), 0x99u);
    EXPECT_EQ(model.ivIndex(), 0x99u);
    EXPECT_FALSE(model.ivUpdateFlag());
    EXPECT_TRUE(model.isDirty());
}

TEST_F(InMemoryDbTest, listen_group_changes_reach_the_store_through_the_callback) {
    model.setListenGroups({0xC005});
    EXPECT_TRUE(store.isListenedGroup(0xC005));
    EXPECT_FALSE(store.isListenedGroup(0xC000));

    // A reload replaces the callback instead of adding a second one.
    store.UpdateRunTime();
    store.setKeyRefreshFlag(0, 1);
    model.setListenGroups({0xC006});
    EXPECT_TRUE(store.isListenedGroup(0xC006));
    EXPECT_EQ(store.keyRefreshFlag(0), 1);
    EXPECT_EQ(store.keyRefreshFlag(1), std::nullopt);
}

TEST_F(InMemoryDbTest, reload_keeps_the_replay_cache_and_flags) {
    store.recordReplay(0x0009, 0, 5);
    store.markSeqNearLimit();
    store.UpdateRunTime();
    EXPECT_FALSE(store.checkReplay(0x0009, 0, 5));
    EXPECT_TRUE(store.seqNearLimit());
}

// The store of a running Transport, near the end of the 24-bit sequence
// space, and a simulated lamp that hears it and beacons the network's IV index.
class StoredSeqTest : public ::testing::Test {
protected:
    static constexpr uint32_t kIv = 0x12345678;
    static constexpr uint16_t kLamp = 0x0100;

    // One run of the application: the model loaded from the file, its store and a Transport.
    struct Run {
        explicit Run(const std::string& file) : model(ProjectStoreDescriptor{}, file) {
            EXPECT_TRUE(model.load());
            store.setModel(&model);
            store.UpdateRunTime();
            transport.store = &store;
            transport.start();
        }
        ~Run() { transport.stop(); }
        // Sends one message to the lamp; what went on the air (the network PDUs).
        std::vector<std::vector<uint8_t>> send() {
            transport.send(appMessage(0x0001, kLamp, {0x82, 0x01}));
            transport.waitIdle();
            std::lock_guard lock(mutex);
            return std::exchange(air, {});
        }
        void receiveBeacon(const std::vector<uint8_t>& beacon) {
            transport.handleNetworkRxRaw(beacon.data(), static_cast<unsigned>(beacon.size()), 1, false, 0);
            transport.waitIdle();
        }

        ProjectDatabase model;
        InMemoryDb store;
        ManualClock clock;
        std::mutex mutex;
        std::vector<std::vector<uint8_t>> air;
        Transport transport{Transport::Options{
            [this](const uint8_t* p, uint32_t n) {
                std::lock_guard lock(mutex);
                if (n > 2) air.emplace_back(p + 2, p + n);  // without the advertising framing
            },
            [](const std::string&, bool) {},
            &clock}};
    };

    void SetUp() override { seed(); }

    // A fresh area near the end of its SEQs, and the lamp as just provisioned.
    void seed() {
        fs::remove_all(folder.path() / "area");
        fs::create_directories(folder.path() / "area");
        Key128 netKey, appKey;
        const auto net = sampleNetKey(), app = sampleAppKey();
        std::copy(net.begin(), net.end(), netKey.begin());
        std::copy(app.begin(), app.end(), appKey.begin());
        ProjectDatabase seeded{ProjectStoreDescriptor{}, file()};
        seeded.load();
        initFreshNetwork(seeded, netKey, appKey);
        seeded.setIvIndex(kIv, false);
        seeded.raiseTxSeq(0xFFFF00);
        ASSERT_TRUE(seeded.flush());

        lamp.provisionDirectly({net, 0, 0, kIv, kLamp, sampleDevKey()});
        lamp.addAppKey(0, 0, app);
    }

    // Hands PDUs to the lamp; how many access messages it accepted.
    size_t lampHears(const std::vector<std::vector<uint8_t>>& pdus) {
        lamp.clearReceived();
        for (const auto& pdu : pdus) lamp.receiveNetworkPdu(pdu);
        return lamp.received().size();
    }

    uint32_t storedMark() const {
        ProjectDatabase onDisk{ProjectStoreDescriptor{}, file()};
        onDisk.load();
        return onDisk.txSeq();
    }

    std::string file(const char* area = "area") const { return (folder.path() / area / "mesh_db.json").string(); }

    TempFolder folder;
    sim::SimEventLoop loop;
    sim::SimNode lamp{loop, sim::SimNodeOptions{}};
};

// What is stored, and what the Tx sequence dialog shows (the model's mark),
// stays a 24-bit SEQ while the last ones are used up and past that.
TEST_F(StoredSeqTest, the_stored_mark_never_passes_24_bits) {
    Run run(file());
    size_t heard = 0;
    for (int i = 0; i < 300; ++i) {
        heard += lampHears(run.send());
        ASSERT_LE(run.model.txSeq(), 0xFFFFFFu) << i;
        ASSERT_LE(storedMark(), 0xFFFFFFu) << i;
    }
    EXPECT_EQ(heard, 0xFFu) << "0xFFFF01 to 0xFFFFFF";
    EXPECT_EQ(storedMark(), 0xFFFFFFu);
}

// The network moves to the next IV index while our SEQs are used up: sending
// starts again, and a restart goes on under the new index instead of loading
// the old index's mark, whether the application stopped in order or was
// killed (its files as they were then) before the model was flushed.
TEST_F(StoredSeqTest, after_an_iv_step_a_restart_sends_again) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed before a flush" : "flushed and stopped");
        seed();
        {
            Run run(file());
            for (int i = 0; i < 256; ++i) run.send();
            ASSERT_TRUE(run.send().empty()) << "used up";

            lamp.setIvIndex(kIv + 1);
            run.receiveBeacon(lamp.secureNetworkBeacon());
            ASSERT_EQ(run.store.ivIndex(), kIv + 1);
            EXPECT_EQ(lampHears(run.send()), 1u);
            EXPECT_LE(run.model.txSeq(), 0xFFFFFFu);
            if (killed) {
                fs::remove_all(folder.path() / "killed");
                fs::copy(folder.path() / "area", folder.path() / "killed", fs::copy_options::recursive);
            } else {
                ASSERT_TRUE(run.model.flush());
            }
        }
        Run restarted(file(killed ? "killed" : "area"));
        EXPECT_EQ(restarted.store.ivIndex(), kIv + 1);
        EXPECT_EQ(lampHears(restarted.send()), 1u) << "refused as a replay or not sent";
    }
}

// The host hears that sending stopped when the SEQs run out, that it works
// again as soon as the network's beacon moves the IV index up (before anything
// is sent), and that it stopped once more when they run out again.
TEST_F(StoredSeqTest, the_host_hears_sending_stop_and_resume_with_the_iv_step) {
    Run run(file());
    std::vector<std::pair<bool, uint32_t>> told;  // written on the worker, read after waitIdle()
    run.transport.onSendingState = [&](bool stopped, uint32_t iv) { told.emplace_back(stopped, iv); };
    for (int i = 0; i < 258; ++i) run.send();
    EXPECT_EQ(told, (std::vector<std::pair<bool, uint32_t>>{{true, kIv}})) << "told once";

    lamp.setIvIndex(kIv + 1);
    run.receiveBeacon(lamp.secureNetworkBeacon());
    EXPECT_EQ(told, (std::vector<std::pair<bool, uint32_t>>{{true, kIv}, {false, kIv + 1}}));
    run.receiveBeacon(lamp.secureNetworkBeacon());
    EXPECT_EQ(lampHears(run.send()), 1u);
    EXPECT_EQ(told.size(), 2u) << "no change, nothing told";

    run.store.setSeq(kMaxSeq);
    run.send();
    run.send();
    EXPECT_EQ(told, (std::vector<std::pair<bool, uint32_t>>{{true, kIv}, {false, kIv + 1}, {true, kIv + 1}}));
    run.transport.onSendingState = nullptr;
}

}  // namespace

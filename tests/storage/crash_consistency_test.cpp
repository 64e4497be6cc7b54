// Saving the network model survives the process being killed at any moment:
// a child process saves version after version of a model and is killed with
// SIGKILL at a random point, many times over. Each time the stored state must
// be the version before the save that was under way or the one it was
// writing, whole, and it must load.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "storage/ProjectDatabase.h"
#include "storage/ProjectSqliteDb.h"
#include "support/SqliteProbe.h"
#include "support/TempExecutableDir.h"

namespace fs = std::filesystem;
using testsupport::TempExecutableDir;

namespace {

constexpr int kKills = 200;

// What the child reports through its pipe: a save begins, a save returned.
struct Report {
    uint32_t kind;  // 1 begun, 2 done
    uint32_t version;
};

// The part of the model that stays: the local node, a network key and a few
// kilobytes of nodes.
void addNodes(ProjectDatabase& db) {
    db.initLocalNode();
    NetKeyRecord key;
    key.netKeyIndex = 0;
    key.netKey[0] = 0x7D;
    db.addNetKey(key);
    for (uint16_t i = 0; i < 16; ++i) {
        NodeRecord node;
        node.unicast = static_cast<uint16_t>(0x0100 + 2 * i);
        node.numElements = 2;
        node.name = "node " + std::to_string(i);
        node.deviceUUID[0] = static_cast<uint8_t>(i + 1);
        for (uint16_t e = 0; e < 2; ++e) {
            ElementRecord element;
            element.unicast = static_cast<uint16_t>(node.unicast + e);
            ModelRecord model;
            model.modelId = 0x1000;
            model.subscribeAddr = {0xC000, 0xC001};
            element.models.push_back(model);
            node.elements.push_back(element);
        }
        db.upsertNode(node);
    }
}

// The part that every save changes, spread over the text: the IV index,
// the listen groups and the names of sixteen groups carry the version.
void applyVersion(ProjectDatabase& db, uint32_t version) {
    db.setIvIndex(version, version % 2 == 1);
    db.setListenGroups({static_cast<uint16_t>(0xC000 + version % 16)});
    for (uint16_t i = 0; i < 16; ++i)
        db.setGroupName(static_cast<uint16_t>(0xC000 + i), "group " + std::to_string(i) + " version " + std::to_string(version));
}

// The stored text of a version, as a save writes it: the pretty form for the
// file, the compact one for the database row. Both stores under test are area
// 0 of project 0, and the text does not depend on the backend; this one looks
// up nothing on disk.
class TextCapture : public ProjectDatabase {
public:
    explicit TextCapture(bool compact) : ProjectDatabase(ProjectStoreDescriptor{}, "unused"), compact_(compact) {}
    std::string text;

protected:
    bool writeText(const NetworkModelText& t) override {
        text = compact_ ? t.compact() : t.pretty();
        return true;
    }
    bool readText(std::string&) override { return false; }

private:
    bool compact_;
};

// One storage backend under test.
struct Backend {
    const char* name;
    const char* id;  // test name suffix
    bool compactText;
    // Saves as running work does (flush: change records, folded now and then)
    // instead of whole.
    bool records;
    std::function<std::unique_ptr<ProjectDatabase>(const TempExecutableDir&)> open;
    // The stored text as it lies on disk (to compare whole).
    std::function<std::string(const TempExecutableDir&)> storedText;
    // Left-overs of killed saves still there after the next load.
    std::function<std::vector<std::string>(const TempExecutableDir&)> leftovers;
};

std::string expectedText(const Backend& backend, uint32_t version) {
    TextCapture db(backend.compactText);
    EXPECT_TRUE(db.load());
    addNodes(db);
    applyVersion(db, version);
    EXPECT_TRUE(db.save());
    return db.text;
}

fs::path jsonFile(const TempExecutableDir& exe) { return exe.project(0) / "mesh_db.json"; }

Backend jsonBackend(bool records = false) {
    return {records ? "JSON file, change records" : "JSON file", records ? "json_records" : "json", false, records,
            [](const TempExecutableDir& exe) {
                return std::make_unique<ProjectDatabase>(ProjectStoreDescriptor{}, jsonFile(exe).string());
            },
            [](const TempExecutableDir& exe) { return TempExecutableDir::read(jsonFile(exe)); },
            [](const TempExecutableDir& exe) {
                // A killed save leaves its temporary file (it may hold keys) beside the target.
                std::vector<std::string> names;
                for (const auto& entry : fs::directory_iterator(exe.project(0))) {
                    const std::string name = entry.path().filename().string();
                    if (name.rfind("mesh_db.json.tmp", 0) == 0 || name.rfind("mesh_db.json.changes.tmp", 0) == 0) {
                        names.push_back(name);
                    }
                }
                return names;
            }};
}

// Area 0 of the mesh database: a legacy project's single state needs no area record.
Backend sqliteBackend(bool records = false) {
    return {records ? "SQLite, change records" : "SQLite", records ? "sqlite_records" : "sqlite", true, records,
            [](const TempExecutableDir&) { return std::make_unique<ProjectSqliteDb>(areaStoreDescriptor(0)); },
            [](const TempExecutableDir& exe) {
                return testsupport::rowPayload(exe.project(0) / "mesh_db.sqlite", "project_state", 0).value_or("");
            },
            // SQLite rolls a killed transaction back itself, on the next open
            // (the load, before the row is read).
            [](const TempExecutableDir&) { return std::vector<std::string>{}; }};
}

// Saves version after version, from `first` on, reporting each, until killed.
[[noreturn]] void saveUntilKilled(const Backend& backend, const TempExecutableDir& exe, uint32_t first, int out) {
    auto db = backend.open(exe);
    if (!db->load()) _exit(3);
    for (uint32_t v = first;; ++v) {
        applyVersion(*db, v);
        const Report begun{1, v};
        if (write(out, &begun, sizeof begun) != sizeof begun) _exit(4);
        if (!(backend.records ? db->flush() : db->save())) _exit(5);
        const Report done{2, v};
        if (write(out, &done, sizeof done) != sizeof done) _exit(4);
    }
}

void PrintTo(const Backend& backend, std::ostream* os) { *os << backend.name; }

// A killed process leaves what it wrote in the page cache, so waiting for the
// disk only slows the test down: it runs in memory where it can.
fs::path memoryFolder() {
    std::error_code ec;
    return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

class CrashConsistencyTest : public ::testing::TestWithParam<Backend> {
protected:
    TempExecutableDir exe{memoryFolder()};
};

TEST_P(CrashConsistencyTest, a_killed_save_leaves_the_old_or_the_new_state) {
    const Backend& backend = GetParam();
    fs::create_directories(exe.project(0));
    uint32_t stored = 1;
    {
        auto db = backend.open(exe);
        ASSERT_TRUE(db->load());
        addNodes(*db);
        applyVersion(*db, stored);
        ASSERT_TRUE(db->save());
    }
    // The kills spread over a few saves from the first one on.
    const auto started = std::chrono::steady_clock::now();
    {
        auto db = backend.open(exe);
        ASSERT_TRUE(db->load());
        for (uint32_t v = 2; v < 7; ++v) {
            applyVersion(*db, v);
            ASSERT_TRUE(backend.records ? db->flush() : db->save());
        }
        applyVersion(*db, stored);
        ASSERT_TRUE(db->save());
    }
    const auto saveTime = (std::chrono::steady_clock::now() - started) / 6;
    const int64_t spreadUs =
        std::max<int64_t>(50, 3 * std::chrono::duration_cast<std::chrono::microseconds>(saveTime).count());

    std::mt19937 random(20240518);
    int midSave = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            saveUntilKilled(backend, exe, stored + 1, fds[1]);
        }
        close(fds[1]);
        // The first report says the child is saving; the kill follows at a random offset.
        Report report{};
        std::vector<Report> reports;
        if (read(fds[0], &report, sizeof report) == sizeof report) reports.push_back(report);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % spreadUs));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own: " << status;
        while (read(fds[0], &report, sizeof report) == sizeof report) reports.push_back(report);
        close(fds[0]);
        ASSERT_FALSE(reports.empty());

        // The last save that returned, and the one under way when the kill came.
        uint32_t lastDone = stored;
        std::optional<uint32_t> underWay;
        for (const Report& r : reports) {
            if (r.kind == 2) {
                lastDone = r.version;
                underWay.reset();
            } else {
                underWay = r.version;
            }
        }
        if (underWay) ++midSave;

        auto db = backend.open(exe);
        ASSERT_TRUE(db->load()) << backend.name << " kill " << kill << ": " << db->loadError();
        const uint32_t found = db->ivIndex();
        ASSERT_TRUE(found == lastDone || (underWay && found == *underWay))
            << "kill " << kill << ": stored version " << found << ", last saved " << lastDone;
        // The text with the records folded in is the version's, whole.
        if (backend.records) {
            ASSERT_TRUE(db->save());
        }
        ASSERT_EQ(backend.storedText(exe), expectedText(backend, found)) << "kill " << kill << ": not whole";
        ASSERT_EQ(backend.leftovers(exe), std::vector<std::string>{}) << "kill " << kill;
        stored = found;
    }
    // Most kills must land inside a save for the test to mean anything.
    EXPECT_GT(midSave, kKills / 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, CrashConsistencyTest, ::testing::Values(jsonBackend(), sqliteBackend(), jsonBackend(true), sqliteBackend(true)),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace

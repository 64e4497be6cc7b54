#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "mesh/support/TempFolder.h"
#include "platform/AtomicFile.h"

namespace fs = std::filesystem;

namespace {

void put(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

}  // namespace

// What a killed write left beside the target goes at the next write; files
// that merely look alike stay.
TEST(AtomicFile, a_write_removes_the_leftovers_of_killed_writes_and_nothing_else) {
    testsupport::TempFolder folder;
    const fs::path target = folder.path() / "mesh_db.json";
    const std::set<std::string> kept = {
        "mesh_db.json.tmp",          // no random part
        "mesh_db.json.tmpAb12",      // too short
        "mesh_db.json.tmpAb12345",   // too long
        "mesh_db.json.tmpAb-123",    // not mkstemp's letters
        "mesh_db.json.bakAb1234",    // another suffix
        "other.json.tmpAb1234",      // another target
        "xmesh_db.json.tmpAb1234",   // another target that ends alike
        "mesh_db.json.tmpDir123",    // a folder
        "mesh_db.json.tmpLink12",    // a link, not followed
        "elsewhere",
    };
    for (const std::string& name : kept) put(folder.path() / name, "keep");
    fs::remove(folder.path() / "mesh_db.json.tmpDir123");
    fs::create_directory(folder.path() / "mesh_db.json.tmpDir123");
    fs::remove(folder.path() / "mesh_db.json.tmpLink12");
    fs::create_symlink(folder.path() / "elsewhere", folder.path() / "mesh_db.json.tmpLink12");
    for (const char* name : {"mesh_db.json.tmpAb12Cd", "mesh_db.json.tmp000000"}) put(folder.path() / name, "key");

    ASSERT_TRUE(platform::writeFileAtomically(target.string(), "{}", platform::AtomicWriteMode::ReplaceExisting));
    std::set<std::string> expected = kept;
    expected.insert("mesh_db.json");
    EXPECT_EQ(namesIn(folder.path()), expected);
    EXPECT_TRUE(fs::exists(folder.path() / "elsewhere"));

    put(folder.path() / "mesh_db.json.tmpZZZZZZ", "key");
    EXPECT_EQ(platform::removeLeftoverTemporaries(target.string()), 1);
    EXPECT_EQ(platform::removeLeftoverTemporaries(target.string()), 0);
    EXPECT_EQ(namesIn(folder.path()), expected);
}

// A file written in pieces appears whole at commit, synced before its name
// and its folder after it; dropped before that it leaves nothing behind.
TEST(AtomicFile, a_file_written_in_pieces_appears_only_at_commit_and_reaches_the_disk_first) {
    testsupport::TempFolder folder;
    const fs::path target = folder.path() / "backup.zip";
    put(target, "old");
    std::vector<std::string> synced;
    platform::setSyncObserver([&](const std::string& path) { synced.push_back(fs::path(path).filename().string()); });
    {
        platform::AtomicFileWriter writer;
        ASSERT_TRUE(writer.open(target.string(), platform::AtomicWriteMode::ReplaceExisting));
        ASSERT_TRUE(writer.write("new "));
        ASSERT_TRUE(writer.write("bytes"));
        EXPECT_EQ(namesIn(folder.path()).size(), 2u);  // the old file and the temporary one
    }
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"backup.zip"});
    EXPECT_TRUE(synced.empty());

    platform::AtomicFileWriter writer;
    ASSERT_TRUE(writer.open(target.string(), platform::AtomicWriteMode::ReplaceExisting));
    ASSERT_TRUE(writer.write("new ") && writer.write("bytes") && writer.commit());
    platform::setSyncObserver({});
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new bytes");
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"backup.zip"});
    ASSERT_EQ(synced.size(), 2u);
    EXPECT_EQ(synced[0].rfind("backup.zip.tmp", 0), 0u);
    EXPECT_EQ(synced[1], folder.path().filename().string());
}

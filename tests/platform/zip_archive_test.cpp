#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "mesh/support/TempFolder.h"
#include "platform/ZipArchive.h"
#include "support/CraftedZip.h"

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

using Entry = testsupport::ZipEntry;

void craft(const fs::path& zipPath, const std::vector<Entry>& entries) { testsupport::craftZip(zipPath, entries); }

class ZipArchiveTest : public ::testing::Test {
protected:
    testsupport::TempFolder tmp;
    fs::path zip() const { return tmp.path() / "a.zip"; }
    fs::path dest() const { return tmp.path() / "out" / "target"; }
};

TEST_F(ZipArchiveTest, FolderRoundTripKeepsNamesHiddenFilesAndBytes) {
    const fs::path src = tmp.path() / "src";
    writeFile(src / "Project3" / "map_db.sqlite", std::string("\0\1binary", 8));
    writeFile(src / "Project3" / "sub" / ".hidden", "h");
    writeFile(src / "top.txt", "t");
    std::string error;
    ASSERT_TRUE(platform::zipFolder(src.string(), zip().string(), error)) << error;
    ASSERT_TRUE(platform::unzipArchive(zip().string(), dest().string(), error)) << error;
    EXPECT_EQ(readFile(dest() / "Project3" / "map_db.sqlite"), std::string("\0\1binary", 8));
    EXPECT_EQ(readFile(dest() / "Project3" / "sub" / ".hidden"), "h");
    EXPECT_EQ(readFile(dest() / "top.txt"), "t");
    EXPECT_EQ(fs::status(dest() / "top.txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ZipArchiveTest, EmptyFolderHasNothingToArchive) {
    fs::create_directories(tmp.path() / "empty");
    std::string error;
    EXPECT_FALSE(platform::zipFolder((tmp.path() / "empty").string(), zip().string(), error));
    EXPECT_EQ(error, "No files to archive.");
    EXPECT_FALSE(fs::exists(zip()));
}

TEST_F(ZipArchiveTest, EntryNamesAreNormalisedOrRefused) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Project1/map_db.sqlite", "Project1/map_db.sqlite"},
        {"Project1\\mesh_db.sqlite", "Project1/mesh_db.sqlite"},
        {"./data//Project2/", "data/Project2/"},
        {"../evil", ""},
        {"Project1/../../evil", ""},
        {"a\\..\\..\\evil", ""},
        {"/etc/passwd", ""},
        {"\\\\server\\share\\x", ""},
        {"C:/Windows/x", ""},
        {"C:evil", ""},
        {"file.txt:stream", ""},
        {"./", ""},
        {"", ""},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(platform::safeEntryPath(name), expected) << name;
}

TEST_F(ZipArchiveTest, HostileArchivesAreRefusedBeforeAnythingIsWritten) {
    const std::vector<Entry> hostile = {
        {"../outside.txt", "x"},
        {"Project1/../../outside.txt", "x"},
        {"/tmp/outside.txt", "x"},
        {"C:\\outside.txt", "x"},
        {"Project1/link", "/etc/passwd", S_IFLNK},
        {"Project1/fifo", "", S_IFIFO},
    };
    for (const Entry& bad : hostile) {
        SCOPED_TRACE(bad.name);
        fs::remove_all(tmp.path() / "out");
        craft(zip(), {{"Project1/map_db.sqlite", "db"}, bad});
        std::string error;
        EXPECT_FALSE(platform::unzipArchive(zip().string(), dest().string(), error));
        EXPECT_EQ(error, "The archive holds an entry that is not allowed: " + bad.name);
        EXPECT_FALSE(fs::exists(tmp.path() / "out"));
        EXPECT_FALSE(fs::exists(tmp.path() / "outside.txt"));
    }
}

TEST_F(ZipArchiveTest, WindowsArchivesWithBackslashesExpand) {
    craft(zip(), {{"Project2\\mesh_db.sqlite", "m", 0}, {"Project2\\map_db.sqlite", "p", 0}});
    std::string error;
    ASSERT_TRUE(platform::unzipArchive(zip().string(), dest().string(), error)) << error;
    EXPECT_EQ(readFile(dest() / "Project2" / "mesh_db.sqlite"), "m");
}

TEST_F(ZipArchiveTest, FilterAndDuplicatesRefuseTheWholeArchive) {
    craft(zip(), {{"map_db.sqlite", "a"}, {"notes.txt", "b"}});
    std::string error;
    EXPECT_FALSE(platform::unzipArchive(zip().string(), dest().string(), error,
                                        [](const std::string& p) { return p == "map_db.sqlite"; }));
    EXPECT_EQ(error, "The archive holds an entry that is not allowed: notes.txt");
    EXPECT_FALSE(fs::exists(dest()));

    craft(zip(), {{"a/map_db.sqlite", "a"}, {"a\\map_db.sqlite", "b"}});
    EXPECT_FALSE(platform::unzipArchive(zip().string(), dest().string(), error));
    EXPECT_EQ(error, "The archive holds an entry twice: a\\map_db.sqlite");

    writeFile(zip(), "PK not really a zip");
    EXPECT_FALSE(platform::unzipArchive(zip().string(), dest().string(), error));
    EXPECT_FALSE(fs::exists(dest()));
}

// A few kilobytes of archive can claim gigabytes or thousands of files: the
// limits refuse such an archive before anything is written.
TEST_F(ZipArchiveTest, ArchivesBeyondTheExpansionLimitsAreRefusedBeforeAnythingIsWritten) {
    const std::string zeros(600 << 10, '\0');
    platform::ExpansionLimits small;
    small.maxTotalBytes = 1 << 20;
    small.maxEntries = 4;
    platform::ExpansionLimits full = small;
    full.freeSpace = [](const std::string&) { return uint64_t{80} << 20; };  // 80 MiB, 64 of them kept
    full.maxTotalBytes = uint64_t{100} << 20;
    platform::ExpansionLimits copied = full;
    copied.copies = 2;  // the caller copies what it expanded
    const struct {
        const char* what;
        std::vector<Entry> entries;
        platform::ExpansionLimits limits;
        std::string error;
    } cases[] = {
        {"too many entries", {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}, {"e", ""}}, small,
         "The archive holds more than 4 entries."},
        {"too many bytes", {{"a", zeros}, {"b", zeros}}, small, "The archive expands to more than 1 MiB."},
        {"not enough room on the disk", {{"a", std::string(20 << 20, '\0')}}, full,
         "Not enough free disk space to expand the archive: it needs 84 MiB (20 MiB to write and 64 MiB kept free)."},
        {"no room for the copy", {{"a", std::string(10 << 20, '\0')}}, copied,
         "Not enough free disk space to expand the archive: it needs 84 MiB (20 MiB to write and 64 MiB kept free)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        craft(zip(), c.entries);
        std::string error;
        EXPECT_FALSE(platform::unzipArchive(zip().string(), dest().string(), error, {}, c.limits));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(fs::exists(dest()));
    }
}

// The declared sizes are what the limits count: an entry that expands beyond
// its own stops there.
TEST_F(ZipArchiveTest, AnEntryThatExpandsBeyondItsDeclaredSizeStopsThere) {
    craft(zip(), {{"bomb", std::string(8 << 20, '\0')}});
    testsupport::declareSizes(zip(), 1000);
    std::string error;
    EXPECT_FALSE(platform::unzipArchive(zip().string(), dest().string(), error));
    EXPECT_FALSE(error.empty());
    std::error_code ec;
    EXPECT_LE(fs::file_size(dest() / "bomb", ec), 1u << 16) << error;
}

}  // namespace

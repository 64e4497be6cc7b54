// The log file the application writes its trace lines to instead of the terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "mesh/support/TempFolder.h"
#include "platform/LogFile.h"

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs one process start that redirects its streams and writes through every way the code does.
int runOnce(const std::string& path, const char* line)
{
    const pid_t child = fork();
    if (child == 0) {
        if (!platform::redirectStandardStreams(path, nullptr)) _exit(3);
        std::cout << "[cout] " << line << "\n";
        std::cerr << "[cerr] " << line << "\n";
        std::fprintf(stderr, "[stderr] %s\n", line);
        std::fflush(stderr);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(LogFile, takes_every_stream_keeps_the_run_before_and_is_for_its_owner_only)
{
    testsupport::TempFolder folder;
    const std::string path = (folder.path() / "tavrix.log").string();
    ASSERT_EQ(runOnce(path, "first run"), 0);
    ASSERT_EQ(runOnce(path, "second run"), 0);

    EXPECT_EQ(readAll(path), "[cout] second run\n[cerr] second run\n[stderr] second run\n");
    EXPECT_EQ(readAll(path + ".1"), "[cout] first run\n[cerr] first run\n[stderr] first run\n");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(LogFile, a_file_that_cannot_be_made_is_reported_and_the_streams_stay)
{
    std::string error;
    EXPECT_FALSE(platform::redirectStandardStreams("/nonexistent-folder/tavrix.log", &error));
    EXPECT_NE(error.find("/nonexistent-folder/tavrix.log: "), std::string::npos);
}

namespace {

std::uint64_t sizeOf(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

bool exists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

// During a run, not only at its start: the file that reached its size moves to ".1" (in place of
// the run before) and the lines after it start a new file.
TEST(LogFile, a_file_that_reached_its_size_moves_aside_and_a_new_one_starts)
{
    testsupport::TempFolder folder;
    const std::string path = (folder.path() / "tavrix.log").string();
    ASSERT_EQ(runOnce(path, "run before"), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (!platform::redirectStandardStreams(path, nullptr)) _exit(3);
        platform::LogFileLimit limit(path, 1000, std::chrono::hours(1));
        const std::string line(99, 'a');
        for (int i = 0; i < 9; ++i) std::fprintf(stderr, "%s\n", line.c_str());
        if (limit.check()) _exit(4);  // 900 bytes: below the size
        std::cout << line << std::endl;
        if (!limit.check()) _exit(5);  // 1000 bytes: moved
        std::cout << "[cout] after" << std::endl;
        std::fprintf(stderr, "[stderr] after\n");
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readAll(path), "[cout] after\n[stderr] after\n");
    EXPECT_EQ(sizeOf(path + ".1"), 1000u);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Nobody has to ask: a run that writes without end keeps both files near the size.
TEST(LogFile, a_run_that_writes_without_end_stays_within_the_size)
{
    testsupport::TempFolder folder;
    const std::string path = (folder.path() / "tavrix.log").string();
    const pid_t child = fork();
    if (child == 0) {
        if (!platform::redirectStandardStreams(path, nullptr)) _exit(3);
        platform::LogFileLimit limit(path, 64 * 1024, std::chrono::milliseconds(1));
        const std::string line(99, 'b');
        for (int i = 0; i < 160000; ++i) std::fprintf(stderr, "%s\n", line.c_str());  // 16 MB
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(exists(path + ".1"));
    // 16 MB were written; what is left is the last file or two.
    EXPECT_LT(sizeOf(path) + sizeOf(path + ".1"), 8u * 1024 * 1024);
}

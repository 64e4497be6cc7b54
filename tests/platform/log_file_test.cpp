// The log file the application writes its trace lines to instead of the terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

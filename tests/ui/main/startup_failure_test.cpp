// A start whose window cannot come up says why on the terminal the program
// was started from, as Qt gives the reason, and ends with its own code
// instead of aborting. Tried on the program itself, with its terminal a pipe.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ui/main/Startup.h"

#ifdef TAVRIX_PROGRAM

namespace {

struct ProgramRun {
    std::string terminal;
    int status = 0;
};

// The program under `platform` with no display, its output and error both on one pipe.
ProgramRun runWithoutDisplay(const std::string& platform)
{
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
        execl(TAVRIX_PROGRAM, TAVRIX_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    ProgramRun run;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) run.terminal.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    waitpid(child, &run.status, 0);
    return run;
}

}  // namespace

TEST(StartupFailure, a_window_that_cannot_start_says_why_on_the_terminal)
{
    struct Case {
        const char* platform;
        const char* reason;  // as Qt gives it
    };
    const std::vector<Case> cases = {
        {"xcb", "could not connect to display"},
        {"no-such-platform", "Could not find the Qt platform plugin \"no-such-platform\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        const ProgramRun run = runWithoutDisplay(c.platform);
        EXPECT_NE(run.terminal.find("Tavrix writes its log to "), std::string::npos) << run.terminal;
        EXPECT_NE(run.terminal.find(c.reason), std::string::npos) << run.terminal;
        EXPECT_NE(run.terminal.find("no Qt platform plugin could be initialized"), std::string::npos) << run.terminal;
        EXPECT_NE(run.terminal.find("Tavrix cannot open its window"), std::string::npos) << run.terminal;
        ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
        EXPECT_EQ(WEXITSTATUS(run.status), startup::kWindowCannotStart);
    }
}

#endif

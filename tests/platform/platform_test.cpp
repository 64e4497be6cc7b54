#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/DebugSink.h"
#include "platform/ExecutableDir.h"
#include "platform/SecureRandom.h"

TEST(SecureRandom, fills_buffer_and_honours_injected_source) {
    std::array<uint8_t, 32> a{}, b{};
    ASSERT_TRUE(platform::secureRandomBytes(a.data(), a.size()));
    ASSERT_TRUE(platform::secureRandomBytes(b.data(), b.size()));
    EXPECT_NE(a, b);

    platform::setRandomSourceForTesting([](uint8_t*, std::size_t) { return false; });
    EXPECT_FALSE(platform::secureRandomBytes(a.data(), a.size()));
    platform::setRandomSourceForTesting({});
    EXPECT_TRUE(platform::secureRandomBytes(a.data(), a.size()));
}

TEST(ExecutableDir, defaults_to_the_test_binary_folder_and_can_be_overridden) {
    const std::string real = platform::executableDir();
    EXPECT_FALSE(real.empty());
    platform::setExecutableDirForTesting("/tmp/somewhere");
    EXPECT_EQ(platform::executableDir(), "/tmp/somewhere");
    platform::setExecutableDirForTesting("");
    EXPECT_EQ(platform::executableDir(), real);
}

TEST(DebugSink, delivers_to_installed_sink_only) {
    std::vector<std::string> got;
    platform::debugOutput("dropped");
    platform::setDebugSink([&](const std::string& s) { got.push_back(s); });
    platform::debugOutput("line\n");
    platform::setDebugSink({});
    platform::debugOutput("dropped too");
    EXPECT_EQ(got, std::vector<std::string>{"line\n"});
}

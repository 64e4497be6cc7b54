#include <gtest/gtest.h>

#include <iostream>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "mesh/DebugOutputStreamBuf.h"
#include "platform/DebugSink.h"

namespace {

struct SinkCapture {
    std::mutex m;
    std::vector<std::string> got;
    SinkCapture() {
        platform::setDebugSink([this](const std::string& s) {
            std::lock_guard<std::mutex> lock(m);
            got.push_back(s);
        });
    }
    ~SinkCapture() { platform::setDebugSink({}); }
    std::vector<std::string> strings() {
        std::lock_guard<std::mutex> lock(m);
        return got;
    }
};

// A target that takes nothing.
struct RefusingBuf : std::streambuf {
    bool failSync = false;
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
    int sync() override { return failSync ? -1 : 0; }
};

// A target that takes everything but fails every flush.
struct FailingSyncBuf : std::stringbuf {
    int sync() override { return -1; }
};

using Strings = std::vector<std::string>;

}  // namespace

TEST(DebugOutputStream, splits_at_line_feeds_and_hands_the_rest_at_the_flush) {
    SinkCapture sink;
    std::stringbuf target;
    DebugOutputStreamBuf buf(&target);
    std::ostream os(&buf);

    os << "a\nb";
    EXPECT_EQ(sink.strings(), Strings{"a\n"});
    os.flush();
    EXPECT_EQ(sink.strings(), (Strings{"a\n", "b"}));

    os << "one\ntwo\n" << "";
    os.put('x').put('\n');  // single characters go through overflow
    os.flush();
    EXPECT_EQ(sink.strings(), (Strings{"a\n", "b", "one\n", "two\n", "x\n"}));
    EXPECT_EQ(target.str(), "a\nbone\ntwo\nx\n");
}

TEST(DebugOutputStream, without_target_still_copies_to_the_sink) {
    SinkCapture sink;
    DebugOutputStreamBuf buf(nullptr);
    std::ostream os(&buf);
    os << "line\n" << "tail" << std::flush;
    EXPECT_TRUE(os.good());
    EXPECT_EQ(sink.strings(), (Strings{"line\n", "tail"}));
}

TEST(DebugOutputStream, refused_write_reaches_nothing_and_the_stream_fails) {
    SinkCapture sink;
    RefusingBuf target;
    DebugOutputStreamBuf buf(&target);
    std::ostream os(&buf);
    os << "abc\n";
    EXPECT_TRUE(os.bad());
    os.clear();
    os.put('z');
    EXPECT_TRUE(os.bad());
    EXPECT_TRUE(sink.strings().empty());
}

TEST(DebugOutputStream, failed_flush_keeps_the_pending_text) {
    SinkCapture sink;
    FailingSyncBuf target;
    DebugOutputStreamBuf buf(&target);
    std::ostream os(&buf);
    os << "partial";
    os.flush();
    EXPECT_TRUE(os.bad());
    EXPECT_TRUE(sink.strings().empty());
    os.clear();
    os << " line\n";  // the kept text leaves with the next line feed
    EXPECT_EQ(sink.strings(), Strings{"partial line\n"});
}

TEST(DebugOutputStream, installed_streams_copy_each_insertion_and_install_only_once) {
    installDebugOutputStreams();
    std::streambuf* out = std::cout.rdbuf();
    std::streambuf* err = std::cerr.rdbuf();
    installDebugOutputStreams();
    EXPECT_EQ(std::cout.rdbuf(), out);
    EXPECT_EQ(std::cerr.rdbuf(), err);
    EXPECT_TRUE(std::cout.flags() & std::ios_base::unitbuf);
    EXPECT_TRUE(std::cerr.flags() & std::ios_base::unitbuf);

    SinkCapture sink;
    std::cerr << "[test] x\ny";
    std::cerr << "";
    EXPECT_EQ(sink.strings(), (Strings{"[test] x\n", "y"}));
    std::cerr << "\n";
}

TEST(DebugOutputStream, log_clock_never_decreases) {
    const int64_t first = logElapsedMs();
    EXPECT_GE(first, 0);
    EXPECT_GE(logElapsedMs(), first);
}

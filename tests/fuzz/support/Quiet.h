#pragma once
// The code under test traces to the standard streams; in a fuzz run that is
// noise at thousands of lines a second. The harnesses drop it (sanitizer
// reports do not pass through these streams).
#include <iostream>
#include <streambuf>

namespace fuzz {

class NullStreamBuf : public std::streambuf {
protected:
    int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

inline void silenceStandardStreams() {
    static NullStreamBuf sink;
    std::cout.rdbuf(&sink);
    std::cerr.rdbuf(&sink);
    std::clog.rdbuf(&sink);
}

}  // namespace fuzz

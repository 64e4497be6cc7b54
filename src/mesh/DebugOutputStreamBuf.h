#pragma once
// Copies everything written to the standard output and error streams to the
// debug sink (platform/DebugSink.h), while still passing it on to the buffers
// the streams had before. The process has no console of its own, so the sink is
// where the stack's trace lines can be watched.
#include <cstdint>
#include <mutex>
#include <streambuf>
#include <string>

// A stream buffer that forwards to `target` (when there is one) and hands each
// completed line, and whatever is pending at a flush, to the debug sink.
// Exposed so that tests can drive one over a buffer of their own.
class DebugOutputStreamBuf : public std::streambuf {
public:
    explicit DebugOutputStreamBuf(std::streambuf* target) : target_(target) {}

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* text, std::streamsize n) override;
    int sync() override;

private:
    int syncLocked();
    void handOff(const std::string& text);

    std::streambuf* target_;  // not owned; may be null
    std::string pending_;
    std::mutex lock_;
};

// Installs the copying buffers on std::cout and std::cerr once per process and makes
// both streams flush after every insertion, so each insertion reaches the sink as a
// string of its own (cut further at every line feed). Later calls do nothing.
void installDebugOutputStreams();

// Milliseconds since the first call in the process (which returns 0); never decreases.
int64_t logElapsedMs();

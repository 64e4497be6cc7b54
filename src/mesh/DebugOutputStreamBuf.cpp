#include "mesh/DebugOutputStreamBuf.h"

#include <chrono>
#include <iostream>

#include "platform/DebugSink.h"

DebugOutputStreamBuf::int_type DebugOutputStreamBuf::overflow(int_type ch) {
    std::lock_guard<std::mutex> lock(lock_);
    if (traits_type::eq_int_type(ch, traits_type::eof())) return syncLocked() == -1 ? -1 : 0;
    if (target_ && traits_type::eq_int_type(target_->sputc(traits_type::to_char_type(ch)), traits_type::eof())) {
        return traits_type::eof();
    }
    pending_.push_back(traits_type::to_char_type(ch));
    if (traits_type::to_char_type(ch) == '\n') {
        handOff(pending_);
        pending_.clear();
    }
    return ch;
}

std::streamsize DebugOutputStreamBuf::xsputn(const char* text, std::streamsize n) {
    std::lock_guard<std::mutex> lock(lock_);
    if (n <= 0) return 0;
    if (target_ && target_->sputn(text, n) < n) return 0;
    pending_.append(text, static_cast<std::size_t>(n));
    std::size_t lf;
    while ((lf = pending_.find('\n')) != std::string::npos) {
        handOff(pending_.substr(0, lf + 1));
        pending_.erase(0, lf + 1);
    }
    return n;
}

int DebugOutputStreamBuf::sync() {
    std::lock_guard<std::mutex> lock(lock_);
    return syncLocked();
}

int DebugOutputStreamBuf::syncLocked() {
    if (target_ && target_->pubsync() == -1) return -1;
    handOff(pending_);
    pending_.clear();
    return 0;
}

void DebugOutputStreamBuf::handOff(const std::string& text) {
    if (!text.empty()) platform::debugOutput(text);
}

namespace {

// Created on first use with the stream's buffer of that moment; never destroyed,
// since the streams may still be written to while the process exits.
DebugOutputStreamBuf& stdoutCopy() {
    static auto* buf = new DebugOutputStreamBuf(std::cout.rdbuf());
    return *buf;
}

DebugOutputStreamBuf& stderrCopy() {
    static auto* buf = new DebugOutputStreamBuf(std::cerr.rdbuf());
    return *buf;
}

// Trace lines written during start-up are copied as well.
[[maybe_unused]] const bool installedAtStartup = (installDebugOutputStreams(), true);

}  // namespace

void installDebugOutputStreams() {
    static std::once_flag once;
    DebugOutputStreamBuf& out = stdoutCopy();
    DebugOutputStreamBuf& err = stderrCopy();
    std::call_once(once, [&] {
        std::cout.rdbuf(&out);
        std::cerr.rdbuf(&err);
        std::cout.setf(std::ios_base::unitbuf);
        std::cerr.setf(std::ios_base::unitbuf);
    });
}

int64_t logElapsedMs() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

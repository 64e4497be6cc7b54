/*
 * Frames change records with their length and hash, appends them durably, and decides on reading
 * how much of a journal may be replayed over a given base text. startChangeJournal has to come
 * first, because appendChangeRecord does not create the file. readChangeJournal checks the header
 * against the base text before it walks the records. It relies on the same textHash and digit form
 * as the writing functions, so a change to either must be made on both sides.
 */
#include "storage/ChangeJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/AtomicFile.h"

namespace storage {

namespace {

// The closing space belongs to the constant, so the base size begins exactly at kMagic.size().
constexpr std::string_view kMagic = "tavrix-changes 1 ";

// Sixteen zero-padded digits and the terminating NUL fill the 17 bytes. The fixed width is what
// lets parseSizeAndHash check a line by its length alone.
std::string hex64(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016" PRIx64, v);
    return buf;
}


// "<decimal> <16 hex digits>" of a line without its '\n'.
bool parseSizeAndHash(std::string_view line, uint64_t& size, uint64_t& hash) {
    // At most 19 decimal digits are accepted, which cannot overflow 64 bits. For "5 " and 16
    // digits the space is at 1 and the length must be 18, so a shortened hash or trailing text is
    // refused here.
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 0 || space > 19 || line.size() != space + 17) return false;
    size = 0;
    for (std::size_t i = 0; i < space; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        size = size * 10 + static_cast<uint64_t>(line[i] - '0');
    }
    hash = 0;
    for (std::size_t i = space + 1; i < line.size(); ++i) {
        const char c = line[i];
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            // Upper-case digits are refused, matching the lower-case form that hex64 writes.
            d = c - 'a' + 10;
        } else {
            return false;
        }
        hash = hash << 4 | static_cast<uint64_t>(d);
    }
    return true;
}

// On false, `absent` tells a file that does not exist from one that could not be read; the caller
// treats the first as normal and the second as damage.
bool readWhole(const std::string& path, std::string& out, bool& absent) {
    absent = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        absent = errno == ENOENT || errno == ENOTDIR;
        return false;
    }
    out.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace

std::string changeJournalPath(const std::string& storedFile) { return storedFile + ".changes"; }

// The reader compares this value with hashes already on disk, so a changed constant or step order
// would turn existing journals stale.
uint64_t textHash(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : text) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which
        // would give another hash for the same text.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

// Walks the file from the header on, one record at a time. Stale and Damaged results carry no
// records, while a torn tail still leaves the journal Usable with the whole records before it. A
// header with nothing after it is Usable with an empty list.
ChangeJournalContent readChangeJournal(const std::string& path, std::string_view baseText) {
    ChangeJournalContent out;
    std::string data;
    bool absent = false;
    if (!readWhole(path, data, absent)) {
        if (absent) return out;
        out.state = ChangeJournalContent::State::Damaged;
        out.error = "The change journal " + path + " cannot be read: " + std::strerror(errno);
        return out;
    }
    // Drops records already collected, so that a caller cannot replay the part before the bad spot
    // by mistake.
    const auto damaged = [&](const std::string& why) {
        out.state = ChangeJournalContent::State::Damaged;
        out.records.clear();
        out.error = "The change journal " + path + " is damaged (" + why + "); it was left unchanged.";
        return out;
    };
    const std::size_t headerEnd = data.find('\n');
    uint64_t baseSize = 0;
    uint64_t baseHash = 0;
    if (headerEnd == std::string::npos || data.compare(0, kMagic.size(), kMagic) != 0 ||
        !parseSizeAndHash(std::string_view(data).substr(kMagic.size(), headerEnd - kMagic.size()), baseSize, baseHash)) {
        return damaged("no journal header");
    }
    if (baseSize != baseText.size() || baseHash != textHash(baseText)) {
        out.state = ChangeJournalContent::State::Stale;
        return out;
    }
    out.state = ChangeJournalContent::State::Usable;
    std::size_t at = headerEnd + 1;
    while (at < data.size()) {
        const std::string_view rest = std::string_view(data).substr(at);
        const std::size_t lineEnd = rest.find('\n');
        uint64_t size = 0;
        uint64_t hash = 0;
        const bool framed = lineEnd != std::string_view::npos && parseSizeAndHash(rest.substr(0, lineEnd), size, hash);
        if (!framed) {
            // A record's first line is whole once its body has begun.
            if (lineEnd != std::string_view::npos) return damaged("bad record at byte " + std::to_string(at));
            out.tornTail = true;
            break;
        }
        const std::size_t bodyAt = lineEnd + 1;
        // Comparing with what remains, instead of adding to `size`, avoids overflow for a huge
        // length. For the record "abc" the first line takes 19 bytes, so bodyAt is 19 and the
        // whole record 23. With 22 bytes present, 3 >= 3 means cut short; with 23, 3 >= 4 fails
        // and the index below stays in range.
        if (size >= rest.size() - bodyAt) {  // the body or its '\n' is missing: cut short
            out.tornTail = true;
            break;
        }
        const bool sound = rest[bodyAt + size] == '\n' && textHash(rest.substr(bodyAt, size)) == hash;
        if (!sound) {
            // Only the last record can be cut short: each one is on disk before the next begins.
            if (bodyAt + size + 1 < rest.size()) return damaged("bad record at byte " + std::to_string(at));
            out.tornTail = true;
            break;
        }
        out.records.emplace_back(rest.substr(bodyAt, size));
        at += bodyAt + size + 1;
    }
    return out;
}

// The size and hash must be those of the exact text later given to readChangeJournal, otherwise
// the journal is taken as stale and its records are not replayed.
bool startChangeJournal(const std::string& path, uint64_t baseSize, uint64_t baseHash) {
    const std::string header = std::string(kMagic) + std::to_string(baseSize) + " " + hex64(baseHash) + "\n";
    return platform::writeFileAtomically(path, header, platform::AtomicWriteMode::ReplaceExisting);
}

bool removeChangeJournal(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return errno == ENOENT;
    // The removal reaches the disk before the saves that follow it.
    const std::size_t slash = path.rfind('/');
    // Syncing the folder needs its name: "." for a path without a slash, "/" for a file in the
    // root, otherwise the part before the last slash, so "a/b.changes" gives "a".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}

bool appendChangeRecord(const std::string& path, std::string_view record) {
    // Without O_CREAT a missing journal makes the append fail, instead of producing a file that
    // has records but no header.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string frame = std::to_string(record.size()) + " " + hex64(textHash(record)) + "\n";
    std::string bytes;
    bytes.reserve(frame.size() + record.size() + 1);
    bytes += frame;
    bytes += record;
    bytes += '\n';
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so the loop goes on from `done`; an interrupted
    // call is repeated.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    const bool synced = ::fdatasync(fd) == 0;
    // The close comes first in the expression, so the descriptor is released even when the sync
    // failed. Success needs both.
    return ::close(fd) == 0 && synced;
}

}  // namespace storage

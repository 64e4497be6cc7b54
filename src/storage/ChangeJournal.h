#pragma once
// The change journal beside a network model's JSON file: records of what each
// save changed, written durably one after the other, so that a save costs what
// it changed instead of a rewrite of the whole file. The journal names the file
// text it continues (its size and hash); once the file is rewritten whole, a
// journal that names the old text is stale and is not replayed.
//
// Layout: a header line "tavrix-changes 1 <size> <hash>\n", then records of
// "<length> <hash>\n<record>\n", hashes as 16 hexadecimal digits.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace storage {

std::string changeJournalPath(const std::string& storedFile);

// FNV-1a, 64 bits.
uint64_t textHash(std::string_view text);

struct ChangeJournalContent {
    enum class State {
        Absent,   // no journal
        Stale,    // a journal of another text: nothing to replay
        Usable,   // `records` continue the text
        Damaged,  // cannot be read or holds a bad record before its end; `error` says why
    };
    State state = State::Absent;
    std::vector<std::string> records;
    // A last record cut short by a crash while it was written (never reported
    // stored); it is left out.
    bool tornTail = false;
    std::string error;
};

ChangeJournalContent readChangeJournal(const std::string& path, std::string_view baseText);

// Replaces any journal with an empty one that continues the text of this
// size and textHash(), whole or not at all.
bool startChangeJournal(const std::string& path, uint64_t baseSize, uint64_t baseHash);
// True when no journal is left (it was removed, or there was none).
bool removeChangeJournal(const std::string& path);
// Appends one record; on true it is on disk.
bool appendChangeRecord(const std::string& path, std::string_view record);

}  // namespace storage

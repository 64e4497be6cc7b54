/*
 * Holds one area's network model in memory under a mutex and keeps it on disk as a whole JSON text
 * plus a journal of later changes. Loading parses the text, replays the journal on it and fills
 * state_; edits change state_ and mark it dirty, and a flush stores the difference. commitLocked
 * appends a record when the journal can take one, while saveLocked rewrites the text and so makes
 * the journal obsolete. While loadError_ is set both refuse, so stored data that could not be read
 * is not overwritten. Functions ending in Locked expect the caller to hold mutex_.
 */
#include "storage/ProjectDatabase.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "mesh/MeshCrypto.h"
#include "platform/AtomicFile.h"
#include "storage/ChangeJournal.h"
#include "storage/DatabaseConfig.h"
#include "storage/DeviceOwnership.h"
#include "storage/JsonText.h"
#include "storage/NetworkModelJson.h"

namespace {

// Below this, records are cheaper to replay than a fold is to write.
constexpr std::size_t kMinimumFoldBytes = 1 << 20;

std::string configuredStoragePath(int32_t backendKind) {
    const DatabaseConfig& config = DatabaseConfig::instance();
    return backendKind == ProjectStoreDescriptor::kSqliteBackend ? config.meshDbPath : config.jsonFilePath;
}

// Hash maps have no useful order, so the keys are sorted first and callers get the same list for
// the same content.
template <typename Map>
std::vector<typename Map::mapped_type> valuesByKey(const Map& map) {
    std::vector<typename Map::key_type> keys;
    keys.reserve(map.size());
    for (const auto& [k, v] : map) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    std::vector<typename Map::mapped_type> out;
    out.reserve(keys.size());
    for (const auto& k : keys) out.push_back(map.at(k));
    return out;
}

// Moves `next` past the block, never back: a node at 5 with 3 elements occupies 5 to 7 and raises
// it to 8. Address 0 or a count of 0 occupies nothing.
void raiseNextUnicast(uint32_t& next, uint32_t unicast, uint32_t count) {
    if (unicast != 0 && count != 0) next = std::max(next, unicast + count);
}

// `value` is a copy on purpose; a reference into the list would change while std::remove shifts
// the elements.
template <typename T>
void eraseValue(std::vector<T>& list, T value) {
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

}  // namespace

ProjectDatabase::ProjectDatabase(const ProjectStoreDescriptor& d)
    : ProjectDatabase(d, configuredStoragePath(d.backendKind)) {}

ProjectDatabase::ProjectDatabase(const ProjectStoreDescriptor& d, std::string storagePath)
    : backendKind_(d.backendKind),
      areaId_(d.areaId),
      reserved_(d.reserved),
      projectIndex_(d.projectIndex),
      storagePath_(std::move(storagePath)) {}

// Folds outstanding journal records into the text. After an earlier closeChanges with no commit
// since, changeBytes_ is 0 and nothing is written.
ProjectDatabase::~ProjectDatabase() { closeChanges(); }

// ---- loading and saving -------------------------------------------------

bool ProjectDatabase::load() {
    std::lock_guard lock(mutex_);
    // The old model goes first, and state_ is filled again only after text and journal have been
    // read, so a failed load leaves an empty model with loadError_ set.
    state_ = NetworkModelState{};
    stateMissing_ = false;
    loadError_.clear();
    storedTxSeq_ = 0;

    // With no pieces to compare against, the first commit after a load can't be a journal record
    // and writes the whole text.
    fragments_.reset();
    changesAppendable_ = false;
    changeBytes_ = 0;
    everyNodeChanged_ = true;

    // Left by a save that was killed before its rename; it may hold keys.
    platform::removeLeftoverTemporaries(storagePath_);
    std::string text;
    // False covers two cases that loadError_ tells apart: empty means nothing is stored yet, and
    // the load succeeds with an empty model; otherwise the stored state exists but was refused.
    if (!readText(text)) {
        stateMissing_ = true;
        if (!loadError_.empty()) return false;
        if (saveAfterCreate()) saveLocked();
        return true;
    }
    if (!loadError_.empty()) return false;

    picojson::value doc;
    const std::string parseError = parseJsonText(text, doc, false);
    // The stored text stays as it is: it is reported, and no save replaces it
    // until a later load succeeds.
    if (!parseError.empty()) {
        loadError_ = "Mesh state in " + storagePath_ + " is not valid JSON; it was left unchanged.";
        return false;
    }
    if (!doc.is<picojson::object>()) {
        loadError_ = "Mesh state in " + storagePath_ + " is not a JSON object; it was left unchanged.";
        return false;
    }
    std::vector<std::string> records;
    if (!readChanges(text, records)) return false;
    // Records are replayed in journal order on the JSON document, before it becomes a model. The
    // first one that can't be applied ends the load.
    for (const std::string& record : records) {
        std::string error;
        if (!applyChangeRecord(doc.get<picojson::object>(), record, error)) {
            loadError_ = "The change journal of " + storagePath_ + " holds a record that cannot be read (" + error +
                         "); it was left unchanged.";
            return false;
        }
    }
    const NetworkModelReadInfo info = readNetworkModel(doc.get<picojson::object>(), state_);

    // A local node with no elements occupies no address, so it counts as absent.
    if (state_.hasLocalNode && state_.elementCount == 0) state_.hasLocalNode = false;
    // The stored next address is not relied on alone: it is raised past the local node and past
    // each stored node, so a new block can't land on an address in use.
    if (state_.hasLocalNode) raiseNextUnicast(state_.nextUnicastAddress, state_.primaryAddress, state_.elementCount);
    for (const auto& [unicast, node] : state_.nodes) {
        raiseNextUnicast(state_.nextUnicastAddress, unicast, node.numElements);
    }
    // A missing or corrected next address has to be stored. If the text says 5 but a node at 5 has
    // 3 elements, the state holds 8 and the next flush writes it.
    dirty_ = !(info.nextUnicastPresent && info.nextUnicastAddress == state_.nextUnicastAddress);
    // This value came from storage, so reserveTxSeq may hand it out without another write.
    storedTxSeq_ = state_.txSeq;
    return true;
}

std::string ProjectDatabase::loadError() const {
    std::lock_guard lock(mutex_);
    return loadError_;
}

// Setting loadError_ is what blocks later saves. No lock is taken here, since load already holds
// it when the readers call this.
void ProjectDatabase::refuseStoredState(std::string reason) { loadError_ = std::move(reason); }

// Writes the whole text from state_, whatever the journal holds. Clearing dirty_ is left to the
// caller.
bool ProjectDatabase::saveLocked() {
    if (!loadError_.empty()) return false;
    // The pieces may run ahead of what is stored: until a whole write
    // succeeds, no record is stored after them.
    changesAppendable_ = false;
    // Here the comparison gets no list of changed nodes, unlike in commitLocked, so it doesn't
    // depend on the edits having marked their nodes.
    fragments_.apply(fragments_.changesFrom(state_, areaId_, projectIndex_));
    changedNodes_.clear();
    everyNodeChanged_ = false;
    const NetworkModelText text(fragments_);
    if (!writeText(text)) return false;
    // Reached only after a successful write, so storedTxSeq_ doesn't run ahead of what storage
    // holds.
    storedTxSeq_ = state_.txSeq;
    changeBytes_ = 0;
    return true;
}

// Stores the current state with as little writing as possible: one journal record if appending is
// allowed, else the whole text. With no difference to store it still succeeds.
bool ProjectDatabase::commitLocked() {
    if (!loadError_.empty()) return false;
    if (!changesAppendable_) return saveLocked();
    // A null list stands for all nodes. Otherwise only the marked ones are compared, so an edit to
    // a node must call nodeChangedLocked or set everyNodeChanged_, or its change is not stored by
    // a record.
    NetworkModelFragments::Changes changes =
        fragments_.changesFrom(state_, areaId_, projectIndex_, everyNodeChanged_ ? nullptr : &changedNodes_);
    std::string record;
    if (!changes.empty()) {
        record = NetworkModelFragments::changeRecord(changes);
        // identityChanged compares with the pieces as last stored, so it has to run before they
        // are updated below.
        switch (writeChanges(record, changes.identityChanged(fragments_))) {
        case ChangeWrite::Stored:
            break;
        case ChangeWrite::NeedsWhole:
            // Nothing has been applied yet, so saveLocked can work out the changes again by
            // itself.
            return saveLocked();
        case ChangeWrite::Failed:
            // A record cut short may lie at the journal's end: the next save is whole.
            changesAppendable_ = false;
            return false;
        }
    }
    // Applied only once the record is stored, which keeps the pieces equal to the text plus its
    // journal.
    fragments_.apply(std::move(changes));
    changedNodes_.clear();
    everyNodeChanged_ = false;
    storedTxSeq_ = state_.txSeq;
    // The limit is half the compact text, but at least 1 MiB: a 6,000,000 byte text is folded once
    // its records pass 3,000,000 bytes, a 500,000 byte text once they pass 1,048,576. An empty
    // record adds nothing.
    changeBytes_ += record.size();
    // Folded once the records outgrow half the text, so that a load replays
    // little and the fold's cost spreads over many saves. The changes are
    // stored either way; a failed fold is tried again at the next one.
    if (changeBytes_ > std::max<std::size_t>(kMinimumFoldBytes, fragments_.compactSize() / 2)) saveLocked();
    return true;
}

// foldChanges takes the lock itself, so it is called before the lock is taken here.
void ProjectDatabase::closeChanges() {
    foldChanges();
    // What a failed fold leaves stays in the journal for the next load; no
    // later destructor may write it through another backend.
    std::lock_guard lock(mutex_);
    changeBytes_ = 0;
    changesAppendable_ = false;
}

bool ProjectDatabase::foldChanges() {
    std::lock_guard lock(mutex_);
    // No record bytes means that the text has nothing to take over from the journal.
    if (changeBytes_ == 0) return true;
    return saveLocked();
}

bool ProjectDatabase::save() {
    std::lock_guard lock(mutex_);
    return saveLocked();
}

bool ProjectDatabase::flush() {
    std::lock_guard lock(mutex_);
    if (!dirty_) return true;
    // On failure dirty_ stays set, so the next flush tries again.
    if (!commitLocked()) return false;
    dirty_ = false;
    return true;
}

bool ProjectDatabase::isDirty() const {
    std::lock_guard lock(mutex_);
    return dirty_;
}

bool ProjectDatabase::isStateMissing() const {
    std::lock_guard lock(mutex_);
    return stateMissing_;
}

bool ProjectDatabase::writeText(const NetworkModelText& text) {
    // Whole or not at all: a crash mid-save leaves the previous file. A
    // journal of the old text is stale from then on, and the new empty one
    // replaces it whole.
    if (!platform::writeFileAtomically(storagePath_, text.pretty(), platform::AtomicWriteMode::ReplaceExisting)) {
        return false;
    }
    // The journal begins with the first record after this text.
    journalBase_ = {text.pretty().size(), storage::textHash(text.pretty())};
    journalBegun_ = false;
    // If the old journal can't be removed, the text is stored all the same, but appending stays
    // off and the next commit writes the whole text again.
    changesAppendable_ = storage::removeChangeJournal(storage::changeJournalPath(storagePath_));
    return true;
}

// The unnamed flag tells whether the identity changed; for the file form the record alone is
// enough.
ProjectDatabase::ChangeWrite ProjectDatabase::writeChanges(const std::string& record, bool) {
    const std::string path = storage::changeJournalPath(storagePath_);
    // The journal is started with the first record, so a text without later changes has none. If
    // the start fails, journalBegun_ stays false.
    if (!journalBegun_ && !storage::startChangeJournal(path, journalBase_.first, journalBase_.second)) {
        return ChangeWrite::Failed;
    }
    journalBegun_ = true;
    return storage::appendChangeRecord(path, record) ? ChangeWrite::Stored : ChangeWrite::Failed;
}

bool ProjectDatabase::readChanges(const std::string& storedText, std::vector<std::string>& records) {
    const std::string path = storage::changeJournalPath(storagePath_);
    platform::removeLeftoverTemporaries(path);
    storage::ChangeJournalContent journal = storage::readChangeJournal(path, storedText);
    // Damage refuses the whole state, because going on with the text alone would silently drop
    // stored changes.
    if (journal.state == storage::ChangeJournalContent::State::Damaged) {
        refuseStoredState(journal.error);
        return false;
    }
    // A cut last record is not treated as damage: the message is printed and the load goes on with
    // the records that were read.
    if (journal.tornTail) std::fprintf(stderr, "[ProjectDatabase] %s ends in a record cut short; it is left out.\n", path.c_str());
    records = std::move(journal.records);
    return true;
}

bool ProjectDatabase::readText(std::string& out) {
    // stat comes first because a failed open alone doesn't tell a missing file from an unreadable
    // one, and the two lead to opposite results in load.
    struct stat st;
    if (::stat(storagePath_.c_str(), &st) != 0) {
        // ENOTDIR means that a part of the path is not a folder, so no file can exist there
        // either. loadError_ stays empty, which load takes as "nothing stored".
        if (errno == ENOENT || errno == ENOTDIR) return false;  // no stored state
        refuseStoredState("Mesh state file " + storagePath_ + " cannot be read: " + std::strerror(errno));
        return false;
    }
    // Tested before opening, since opening a FIFO for reading would wait for a writer. stat
    // follows symbolic links, so a link to a regular file is accepted.
    if (!S_ISREG(st.st_mode)) {
        refuseStoredState("Mesh state file " + storagePath_ + " is not a regular file.");
        return false;
    }
    std::ifstream in(storagePath_, std::ios::binary);
    if (!in) {
        refuseStoredState("Mesh state file " + storagePath_ + " cannot be read.");
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    // An empty file sets the fail bit of `content`, not the bad bit of `in`, so it passes here as
    // empty text and is left to the parser.
    if (in.bad()) {
        refuseStoredState("Mesh state file " + storagePath_ + " cannot be read.");
        return false;
    }
    out = std::move(content).str();
    return true;
}

// With false, load leaves a missing file missing until something is saved.
bool ProjectDatabase::saveAfterCreate() { return false; }

void ProjectDatabase::setChangeCallback(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    changeCallback_ = std::move(callback);
}

// ---- where the store points ----------------------------------------------

int32_t ProjectDatabase::backendKind() const {
    std::lock_guard lock(mutex_);
    return backendKind_;
}

int32_t ProjectDatabase::areaId() const {
    std::lock_guard lock(mutex_);
    return areaId_;
}

int32_t ProjectDatabase::projectIndex() const {
    std::lock_guard lock(mutex_);
    return projectIndex_;
}

std::string ProjectDatabase::storagePath() const {
    std::lock_guard lock(mutex_);
    return storagePath_;
}

// Changes only where the store points. The model and loadError_ of the old place stay in memory
// until load resets them, so load has to follow before the store is used.
void ProjectDatabase::repoint(int32_t areaId, int32_t projectIndex, std::string storagePath) {
    std::lock_guard lock(mutex_);
    // The old place gets its text whole; the new one is loaded next.
    if (changeBytes_ != 0) saveLocked();
    // Has to come after the fold above, which still writes with the old path, area and project.
    fragments_.reset();
    changesAppendable_ = false;
    changeBytes_ = 0;
    everyNodeChanged_ = true;
    areaId_ = areaId;
    projectIndex_ = projectIndex;
    storagePath_ = std::move(storagePath);
}

// ---- local node, IV index and sequence mark -------------------------------

bool ProjectDatabase::hasLocalNode() const {
    std::lock_guard lock(mutex_);
    return state_.hasLocalNode;
}

void ProjectDatabase::initLocalNode() {
    std::lock_guard lock(mutex_);
    if (!loadError_.empty()) return;  // nothing is built on top of an unreadable state
    state_.primaryAddress = 1;
    state_.elementCount = 1;
    state_.hasLocalNode = true;
    // The local node takes address 1, so 2 is the first free one; a higher mark is kept.
    state_.nextUnicastAddress = std::max<uint32_t>(state_.nextUnicastAddress, 2);
    setDirtyLocked();
}

uint16_t ProjectDatabase::primaryAddress() const {
    std::lock_guard lock(mutex_);
    return state_.primaryAddress;
}

uint8_t ProjectDatabase::elementCount() const {
    std::lock_guard lock(mutex_);
    return state_.elementCount;
}

std::vector<uint16_t> ProjectDatabase::listenGroups() const {
    std::lock_guard lock(mutex_);
    return state_.listenGroups;
}

void ProjectDatabase::setListenGroups(const std::vector<uint16_t>& groups) {
    {
        std::lock_guard lock(mutex_);
        // Without a local node the groups are dropped and the callback is not called.
        if (!state_.hasLocalNode) return;
        state_.listenGroups = groups;
        setDirtyLocked();
    }
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock, so a setChangeCallback on another thread can't replace the
        // function while it runs.
        callback = changeCallback_;
    }
    // Called without the lock: the callback reads the store again.
    if (callback) callback();
}

uint32_t ProjectDatabase::nextUnicastAddress() const {
    std::lock_guard lock(mutex_);
    return state_.nextUnicastAddress;
}

uint32_t ProjectDatabase::txSeq() const {
    std::lock_guard lock(mutex_);
    return state_.txSeq;
}

void ProjectDatabase::raiseTxSeq(uint32_t value) {
    std::lock_guard lock(mutex_);
    // The mark only rises here; a lower or equal value is ignored and causes no write.
    if (!state_.hasLocalNode || state_.txSeq >= value) return;
    state_.txSeq = value;
    setDirtyLocked();
}

// Returns a sequence mark that storage already holds, so that after a restart counting resumes
// above the numbers used. With 1000 stored, need 1001 and upTo 1500, it stores and returns 1500; a
// later need of 1200 gets 1500 without a write. `upTo` should be at least `need`, or the result
// may not cover it.
std::optional<uint32_t> ProjectDatabase::reserveTxSeq(uint32_t need, uint32_t upTo) {
    std::lock_guard lock(mutex_);
    if (!state_.hasLocalNode) return std::nullopt;
    if (storedTxSeq_ >= need) return storedTxSeq_;
    // raiseTxSeq may have put the mark in memory above upTo already; then it only needs storing.
    if (state_.txSeq < upTo) {
        state_.txSeq = upTo;
        setDirtyLocked();
    }
    // On failure the raised mark stays in memory while storedTxSeq_ keeps its old value, so the
    // next call tries to store it again.
    if (!commitLocked()) return std::nullopt;
    dirty_ = false;
    return storedTxSeq_;
}

uint32_t ProjectDatabase::ivIndex() const {
    std::lock_guard lock(mutex_);
    return state_.ivIndex;
}

bool ProjectDatabase::ivUpdateFlag() const {
    std::lock_guard lock(mutex_);
    return state_.ivUpdateFlag;
}

void ProjectDatabase::setIvIndex(uint32_t ivIndex, bool ivUpdateFlag) {
    std::lock_guard lock(mutex_);
    // Only a higher index starts the count anew; a change of the flag alone keeps it. storedTxSeq_
    // is reset too, or reserveTxSeq would answer at once with the old index's mark.
    if (ivIndex > state_.ivIndex) {
        // The old index's mark covers nothing under the new one.
        state_.txSeq = 0;
        storedTxSeq_ = 0;
    }
    state_.ivIndex = ivIndex;
    state_.ivUpdateFlag = ivUpdateFlag;
    setDirtyLocked();
}

// ---- keys ----------------------------------------------------------------

bool ProjectDatabase::addNetKey(const NetKeyRecord& key) {
    std::lock_guard lock(mutex_);
    // An area of the mesh database has exactly one network key, index 0.
    if (backendKind_ == ProjectStoreDescriptor::kSqliteBackend && key.netKeyIndex != 0) return false;
    for (const auto& k : state_.netKeys) {
        // A key index is unique; the existing record is kept and the new one refused.
        if (k.netKeyIndex == key.netKeyIndex) return false;
    }
    state_.netKeys.push_back(key);
    setDirtyLocked();
    return true;
}

// Removes the key and all that depends on it: its AppKeys, the entries for both in each node, and
// the model bindings to those AppKeys.
bool ProjectDatabase::removeNetKey(uint16_t netKeyIndex) {
    std::lock_guard lock(mutex_);
    // Replacing the area's key is the database's business (with key retirement).
    if (backendKind_ == ProjectStoreDescriptor::kSqliteBackend) return false;
    const auto before = state_.netKeys.size();
    std::erase_if(state_.netKeys, [&](const NetKeyRecord& k) { return k.netKeyIndex == netKeyIndex; });
    if (state_.netKeys.size() == before) return false;

    // Models refer to an AppKey by index alone and don't name its NetKey, so the removed indexes
    // are collected here for the binding pass below.
    std::set<uint16_t> removedAppKeys;
    std::erase_if(state_.appKeys, [&](const AppKeyRecord& k) {
        if (k.netKeyIndex != netKeyIndex) return false;
        removedAppKeys.insert(k.appKeyIndex);
        return true;
    });
    // The loop may edit nodes anywhere in the map, so all are marked at once and not one by one.
    everyNodeChanged_ = true;
    for (auto& [unicast, node] : state_.nodes) {
        eraseValue(node.netKeyIndexes, netKeyIndex);
        std::erase_if(node.appKeyIndexes, [&](const NodeAppKey& k) { return k.netKeyIndex == netKeyIndex; });
        // With no AppKey removed, no model binding can refer to one, and the walk through the
        // elements is skipped.
        if (removedAppKeys.empty()) continue;
        for (auto& element : node.elements) {
            for (auto& model : element.models) {
                std::erase_if(model.boundAppKeys, [&](uint16_t i) { return removedAppKeys.count(i) != 0; });
            }
        }
    }
    setDirtyLocked();
    return true;
}

bool ProjectDatabase::getNetKey(uint16_t netKeyIndex, NetKeyRecord& out) const {
    std::lock_guard lock(mutex_);
    for (const auto& k : state_.netKeys) {
        if (k.netKeyIndex == netKeyIndex) {
            out = k;
            return true;
        }
    }
    return false;
}

// A NID has only 7 bits, so two keys can share one. The first in insertion order is returned, and
// a match doesn't prove that it is the right key.
bool ProjectDatabase::findNetKeyByNid(uint8_t nid, NetKeyRecord& out) const {
    std::lock_guard lock(mutex_);
    for (const auto& k : state_.netKeys) {
        if (k.nid == nid) {
            out = k;
            return true;
        }
    }
    return false;
}

std::vector<NetKeyRecord> ProjectDatabase::netKeys() const {
    std::lock_guard lock(mutex_);
    return state_.netKeys;
}

// Refuses an index already in use, whatever NetKey it is bound to. The bound NetKey isn't looked
// up, so it need not have been added before.
bool ProjectDatabase::addAppKey(const AppKeyRecord& key) {
    std::lock_guard lock(mutex_);
    for (const auto& k : state_.appKeys) {
        if (k.appKeyIndex == key.appKeyIndex) return false;
    }
    state_.appKeys.push_back(key);
    setDirtyLocked();
    return true;
}

bool ProjectDatabase::removeAppKey(uint16_t appKeyIndex) {
    std::lock_guard lock(mutex_);
    const auto before = state_.appKeys.size();
    std::erase_if(state_.appKeys, [&](const AppKeyRecord& k) { return k.appKeyIndex == appKeyIndex; });
    if (state_.appKeys.size() == before) return false;
    // Any node may use the key, so the next commit compares all of them.
    everyNodeChanged_ = true;
    for (auto& [unicast, node] : state_.nodes) {
        std::erase_if(node.appKeyIndexes, [&](const NodeAppKey& k) { return k.appKeyIndex == appKeyIndex; });
        for (auto& element : node.elements) {
            for (auto& model : element.models) eraseValue(model.boundAppKeys, appKeyIndex);
        }
    }
    setDirtyLocked();
    return true;
}

bool ProjectDatabase::getAppKey(uint16_t appKeyIndex, AppKeyRecord& out) const {
    std::lock_guard lock(mutex_);
    for (const auto& k : state_.appKeys) {
        if (k.appKeyIndex == appKeyIndex) {
            out = k;
            return true;
        }
    }
    return false;
}

// False also when the AppKey exists but is bound to another NetKey; `out` is then unchanged.
bool ProjectDatabase::getAppKeyForNet(uint16_t appKeyIndex, uint16_t netKeyIndex, AppKeyRecord& out) const {
    std::lock_guard lock(mutex_);
    for (const auto& k : state_.appKeys) {
        if (k.appKeyIndex == appKeyIndex && k.netKeyIndex == netKeyIndex) {
            out = k;
            return true;
        }
    }
    return false;
}

// An AID has only 6 bits, so keys can share one; passing the NetKey index narrows the search, and
// without it the first match under any NetKey is returned.
bool ProjectDatabase::findAppKeyByAid(uint8_t aid, std::optional<uint16_t> netKeyIndex, AppKeyRecord& out) const {
    std::lock_guard lock(mutex_);
    for (const auto& k : state_.appKeys) {
        if (k.aid == aid && (!netKeyIndex || k.netKeyIndex == *netKeyIndex)) {
            out = k;
            return true;
        }
    }
    return false;
}

std::vector<AppKeyRecord> ProjectDatabase::appKeys() const {
    std::lock_guard lock(mutex_);
    return state_.appKeys;
}

// ---- nodes and recovery records --------------------------------------------

bool ProjectDatabase::getNode(uint16_t unicast, NodeRecord& out) const {
    std::lock_guard lock(mutex_);
    const auto it = state_.nodes.find(unicast);
    if (it == state_.nodes.end()) return false;
    out = it->second;
    return true;
}

// Reserves `count` addresses in a row and stores the new mark before returning the first, so that
// a restart can't hand out the same block twice.
std::optional<uint16_t> ProjectDatabase::allocateUnicastRange(uint8_t count, std::string& error) {
    std::lock_guard lock(mutex_);
    const uint32_t next = state_.nextUnicastAddress;
    if (count == 0) {
        error = "The device reports no elements.";
        return std::nullopt;
    }
    // Unicast addresses end at 0x7FFF. From 0x7FFE a block of 2 just fits, as the sum is 0x8000; a
    // block of 3 does not. The sum is 32 bits wide and can't wrap here.
    if (next == 0 || next > 0x7FFF || next + count > 0x8000) {
        error = "No unicast address block of " + std::to_string(count) + " is left.";
        return std::nullopt;
    }
    const bool wasDirty = dirty_;
    state_.nextUnicastAddress = next + count;
    if (!commitLocked()) {
        // The block becomes free again. The pieces may already carry the raised mark, but
        // appending is off after a failed write, so the next save is whole and takes the value
        // from state_.
        state_.nextUnicastAddress = next;
        dirty_ = wasDirty;
        error = "The unicast address allocation could not be saved.";
        return std::nullopt;
    }
    // The save stored the whole model.
    dirty_ = false;
    return static_cast<uint16_t>(next);
}

// Puts a new node in place, unlike upsertNode with a check of its address block. All checks run
// before the first change, so a refusal leaves the model as it was.
bool ProjectDatabase::addProvisionedNode(const NodeRecord& node, std::string& error) {
    std::lock_guard lock(mutex_);
    const uint32_t first = node.unicast;
    // A node that reports no elements still takes its own address. 0x0010 with 3 elements gives
    // the range 0x0010 to 0x0012.
    const uint32_t last = first + std::max<uint32_t>(node.numElements, 1) - 1;
    if (first == 0 || last > 0x7FFF) {
        error = "Address " + formatHex16(node.unicast) + " with " + std::to_string(node.numElements) +
                " elements is outside the unicast range.";
        return false;
    }
    // Both ranges include their ends: against 0x0010 to 0x0012, a node at 0x0012 overlaps and one
    // at 0x0013 does not.
    const auto overlaps = [&](uint32_t otherFirst, uint32_t otherCount) {
        const uint32_t otherLast = otherFirst + std::max<uint32_t>(otherCount, 1) - 1;
        return first <= otherLast && otherFirst <= last;
    };
    if (state_.hasLocalNode && overlaps(state_.primaryAddress, state_.elementCount)) {
        error = "Address " + formatHex16(node.unicast) + " belongs to the local node.";
        return false;
    }
    for (const auto& [unicast, other] : state_.nodes) {
        // The same device again may take its old place.
        if (other.deviceUUID == node.deviceUUID) continue;
        if (overlaps(unicast, other.numElements)) {
            error = "Address " + formatHex16(node.unicast) + " is already used by " + other.name + ".";
            return false;
        }
    }
    // A device provisioned again holds only its new address and key.
    for (auto it = state_.nodes.begin(); it != state_.nodes.end();) {
        if (it->first != node.unicast && it->second.deviceUUID == node.deviceUUID) {
            // Recovery records are keyed by address, so the one for the old address goes together
            // with the node.
            state_.recoveries.erase(it->first);
            nodeChangedLocked(it->first);
            // Erasing invalidates the iterator, so the loop goes on from the one that erase
            // returns.
            it = state_.nodes.erase(it);
        } else {
            ++it;
        }
    }
    state_.nodes.insert_or_assign(node.unicast, node);
    nodeChangedLocked(node.unicast);
    raiseNextUnicast(state_.nextUnicastAddress, node.unicast, node.numElements);
    setDirtyLocked();
    return true;
}

// Replaces whatever is stored at the node's address, with no range or overlap check. A refusal is
// silent: the caller sees it only by the node's absence.
void ProjectDatabase::upsertNode(const NodeRecord& node) {
    // A device belongs to one area only. The check opens its own connection,
    // so it runs before the lock is taken; a failed check refuses too.
    const auto [kind, area] = [&] {
        std::lock_guard lock(mutex_);
        return std::pair{backendKind_, areaId_};
    }();
    if (kind == ProjectStoreDescriptor::kSqliteBackend && isDeviceOwnedElsewhere(area, node.deviceUUID)) return;
    std::lock_guard lock(mutex_);
    state_.nodes.insert_or_assign(node.unicast, node);
    nodeChangedLocked(node.unicast);
    raiseNextUnicast(state_.nextUnicastAddress, node.unicast, node.numElements);
    setDirtyLocked();
}

std::vector<NodeRecord> ProjectDatabase::nodes() const {
    std::lock_guard lock(mutex_);
    return valuesByKey(state_.nodes);
}

// The recovery record goes with the node, but nextUnicastAddress is not lowered, so
// allocateUnicastRange doesn't give the freed addresses to another device.
bool ProjectDatabase::removeNode(uint16_t unicast) {
    std::lock_guard lock(mutex_);
    if (state_.nodes.erase(unicast) == 0) return false;
    nodeChangedLocked(unicast);
    state_.recoveries.erase(unicast);
    setDirtyLocked();
    return true;
}

// Nodes are keyed by address, so this walks through all of them. The flag is what tells success;
// the address is 0 when nothing matches.
std::pair<uint16_t, bool> ProjectDatabase::findNodeByUuid(const std::array<uint8_t, 16>& deviceUuid) const {
    std::lock_guard lock(mutex_);
    for (const auto& [unicast, node] : state_.nodes) {
        if (node.deviceUUID == deviceUuid) return {unicast, true};
    }
    return {0, false};
}

// `out` must have room for 16 bytes and is left unchanged when the node is unknown.
bool ProjectDatabase::deviceKey(uint16_t unicast, uint8_t out[16]) const {
    std::lock_guard lock(mutex_);
    const auto it = state_.nodes.find(unicast);
    if (it == state_.nodes.end()) return false;
    std::copy(it->second.devKey.begin(), it->second.devKey.end(), out);
    return true;
}

bool ProjectDatabase::saveProvisionRecovery(const ProvisionRecoveryRecord& record) {
    if (record.unicast == 0) return false;
    std::lock_guard lock(mutex_);
    const auto node = state_.nodes.find(record.unicast);
    // The UUID is compared too, because the address may by now belong to another device than the
    // one the record was made for.
    if (node == state_.nodes.end() || node->second.deviceUUID != record.deviceUuid) return false;
    state_.recoveries.insert_or_assign(record.unicast, record);
    setDirtyLocked();
    return true;
}

bool ProjectDatabase::removeProvisionRecovery(uint16_t unicast) {
    std::lock_guard lock(mutex_);
    if (state_.recoveries.erase(unicast) == 0) return false;
    setDirtyLocked();
    return true;
}

std::pair<ProvisionRecoveryRecord, bool> ProjectDatabase::getProvisionRecovery(uint16_t unicast) const {
    std::lock_guard lock(mutex_);
    const auto it = state_.recoveries.find(unicast);
    if (it == state_.recoveries.end()) return {ProvisionRecoveryRecord{}, false};
    return {it->second, true};
}

std::vector<ProvisionRecoveryRecord> ProjectDatabase::provisionRecoveries() const {
    std::lock_guard lock(mutex_);
    return valuesByKey(state_.recoveries);
}

// ---- groups ----------------------------------------------------------------

bool ProjectDatabase::setGroupName(uint16_t address, const std::string& name) {
    // Group addresses start at 0xC000. The result tells whether a group was created: a rename
    // succeeds but also returns false, like a refused address.
    if (address < 0xC000) return false;
    std::lock_guard lock(mutex_);
    // Any accepted group edit ends the legacy appearance data.
    state_.groupAppearances.clear();
    setDirtyLocked();
    const auto it = state_.groups.find(address);
    if (it != state_.groups.end()) {
        it->second.name = name;
        return false;
    }
    GroupRecord g;
    g.name = name;
    g.address = address;
    state_.groups.emplace(address, std::move(g));
    return true;
}

bool ProjectDatabase::removeGroup(uint16_t address) {
    std::lock_guard lock(mutex_);
    if (state_.groups.erase(address) == 0) return false;
    // Cleared only after the erase succeeded, so a call for an unknown group changes nothing.
    state_.groupAppearances.clear();
    setDirtyLocked();
    return true;
}

// Not all or nothing: the old groups are gone in any case, usable entries are taken, and false
// tells that at least one was left out. Of two entries with the same key the later one wins.
bool ProjectDatabase::replaceGroups(const std::vector<GroupRecord>& groups) {
    std::lock_guard lock(mutex_);
    state_.groups.clear();
    state_.virtualGroups.clear();
    state_.groupAppearances.clear();
    bool allTaken = true;
    for (const auto& entry : groups) {
        if (entry.isVirtual) {
            // An all-zero label means that none was given, so there is nothing to derive an
            // address from.
            if (entry.labelUuid == Key128{}) {
                allTaken = false;
                continue;
            }
            GroupRecord g = entry;
            // The address in the entry is ignored, since a virtual address follows from its label.
            g.address = labelUuidVirtualAddress(entry.labelUuid);
            // Keyed by label and not by address: 0x8000 to 0xBFFF holds only 16384 values, so
            // different labels can share an address.
            state_.virtualGroups.insert_or_assign(entry.labelUuid, std::move(g));
        } else if (entry.address >= 0xC000) {
            state_.groups.insert_or_assign(entry.address, entry);
        } else {
            allTaken = false;
        }
    }
    setDirtyLocked();
    return allTaken;
}

// Group addresses come first in ascending order, then the virtual groups, sorted by label and
// therefore not by address.
std::vector<GroupRecord> ProjectDatabase::listGroups() const {
    std::lock_guard lock(mutex_);
    std::vector<GroupRecord> out = valuesByKey(state_.groups);
    std::vector<GroupRecord> virtuals = valuesByKey(state_.virtualGroups);
    for (auto& g : virtuals) {
        g.address = labelUuidVirtualAddress(g.labelUuid);
        out.push_back(std::move(g));
    }
    return out;
}

std::vector<GroupAppearanceRecord> ProjectDatabase::groupAppearances() const {
    std::lock_guard lock(mutex_);
    return state_.groupAppearances;
}

// ---- device default settings -------------------------------------------------

DeviceDefaultSettings ProjectDatabase::defaultSettings() const {
    std::lock_guard lock(mutex_);
    return state_.defaultSettings;
}

void ProjectDatabase::setDefaultSettings(const DeviceDefaultSettings& settings) {
    std::lock_guard lock(mutex_);
    // The stored values may differ from the ones passed in, as each is limited to its row's range.
    state_.defaultSettings = clampDefaultSettings(settings);
    state_.hasDefaultSettings = true;
    setDirtyLocked();
}

bool ProjectDatabase::hasDefaultSettings() const {
    std::lock_guard lock(mutex_);
    return state_.hasDefaultSettings;
}

// ---- new keys ----------------------------------------------------------------

NetKeyRecord makeNetKeyRecord(uint16_t netKeyIndex, const Key128& netKey) {
    // The derived record is assigned whole, so index and key have to be filled in after it.
    NetKeyRecord k = deriveNetworkKeys(netKey.data());
    k.netKeyIndex = netKeyIndex;
    k.netKey = netKey;
    return k;
}

AppKeyRecord makeAppKeyRecord(uint16_t appKeyIndex, uint16_t netKeyIndex, const Key128& key) {
    AppKeyRecord k;
    k.appKeyIndex = appKeyIndex;
    k.netKeyIndex = netKeyIndex;
    // The AID is computed once here and stored with the key, so findAppKeyByAid can compare
    // without deriving anything.
    k.aid = deriveAid(key.data());
    k.key = key;
    return k;
}

// Makes a store usable with a local node and one key of each kind, both at index 0. Existing keys
// at index 0 stay: the adds then refuse, and their results are not looked at. Each call takes the
// lock separately, so another thread can see the steps in between.
void initFreshNetwork(ProjectDatabase& db, const Key128& netKey, const Key128& appKey) {
    if (!db.hasLocalNode()) db.initLocalNode();
    db.addNetKey(makeNetKeyRecord(0, netKey));
    db.addAppKey(makeAppKeyRecord(0, 0, appKey));
}

/*
 * Implements the store that the transport queries for keys, addresses, sequence numbers and replay
 * state. Tests fill it through the add and set methods, the transport reads and updates it through
 * the interface, and tests then look at the outcome through the observers. Each access to the
 * members holds the one mutex, and results leave as copies, so no caller keeps a reference into
 * the store. Nothing is written to disk.
 */
#include "support/TestTransportDb.h"

#include <algorithm>
#include <cstring>

#include "mesh/MeshCrypto.h"

// The key must have at least 16 octets. Derivation and copying work on a local record, so the lock
// is held only for the append. An index added twice is kept twice, and getNetKey() then returns
// the first.
void TestTransportDb::addNetKey(uint16_t index, const std::vector<uint8_t>& netKey) {
    NetKeyRecord r = deriveNetworkKeys(netKey.data());
    r.netKeyIndex = index;
    std::copy(netKey.begin(), netKey.begin() + 16, r.netKey.begin());
    std::lock_guard lock(m_);
    netKeys_.push_back(r);
}

// netKeyIndex is not checked against the stored NetKeys, so a test can bind an AppKey to a NetKey
// that does not exist.
void TestTransportDb::addAppKey(uint16_t index, uint16_t netKeyIndex, const std::vector<uint8_t>& key) {
    AppKeyRecord r;
    r.appKeyIndex = index;
    r.netKeyIndex = netKeyIndex;
    r.aid = deriveAid(key.data());
    std::copy(key.begin(), key.begin() + 16, r.key.begin());
    std::lock_guard lock(m_);
    appKeys_.push_back(r);
}

void TestTransportDb::addDeviceKey(uint16_t unicast, const std::vector<uint8_t>& key) {
    std::array<uint8_t, 16> k{};
    std::copy(key.begin(), key.begin() + 16, k.begin());
    std::lock_guard lock(m_);
    // Unlike the network and application keys, a second key for the same address replaces the
    // first.
    devKeys_[unicast] = k;
}

void TestTransportDb::setLocal(uint16_t primary, uint8_t elements) {
    std::lock_guard lock(m_);
    primary_ = primary;
    elements_ = elements;
}

void TestTransportDb::addListenGroup(uint16_t group) {
    std::lock_guard lock(m_);
    groups_.insert(group);
}

void TestTransportDb::setNetworkTransmit(uint8_t count, uint8_t steps) {
    std::lock_guard lock(m_);
    transmit_ = {count, steps};
}

void TestTransportDb::resetSeq() {
    std::lock_guard lock(m_);
    // The next SEQ handed out after this is 1, as nextSeq() increments first.
    seq_ = 0;
    ++resetSeqCalls_;
}

// Only compares; the caller has to record an accepted SEQ with recordReplay(). A SEQ must be
// strictly higher than the recorded one: after 0x2000, 0x2000 is refused and 0x2001 passes. A
// source not yet seen under this IV index passes with any SEQ.
bool TestTransportDb::checkReplay(uint16_t src, uint32_t ivIndex, uint32_t seq) const {
    std::lock_guard lock(m_);
    auto it = replay_.find({src, ivIndex});
    return it == replay_.end() || it->second < seq;
}

void TestTransportDb::recordReplay(uint16_t src, uint32_t ivIndex, uint32_t seq) {
    std::lock_guard lock(m_);
    // Overwrites without comparing, so recording a lower SEQ would reopen the range above it.
    // Callers check first.
    replay_[{src, ivIndex}] = seq;
}

void TestTransportDb::clearReplayCache() {
    std::lock_guard lock(m_);
    replay_.clear();
}

void TestTransportDb::clearReplaySources(uint16_t first, uint16_t last) {
    std::lock_guard lock(m_);
    // Both ends are included, and the entries of a source go for every IV index, since only the
    // address half of the key is compared.
    std::erase_if(replay_, [&](const auto& entry) { return entry.first.first >= first && entry.first.first <= last; });
}

// Removes nothing, because entries carry no time; it only notes the call and its argument for the
// test.
void TestTransportDb::purgeReplayCache(int64_t maxAgeSeconds) {
    std::lock_guard lock(m_);
    ++purgeCalls_;
    lastPurgeAge_ = maxAgeSeconds;
}

uint32_t TestTransportDb::ivIndex() const {
    std::lock_guard lock(m_);
    return iv_;
}

uint8_t TestTransportDb::ivUpdateFlag() const {
    std::lock_guard lock(m_);
    return ivFlag_;
}

void TestTransportDb::setIvIndex(uint32_t ivIndex, uint8_t ivUpdateFlag) {
    std::lock_guard lock(m_);
    iv_ = ivIndex;
    ivFlag_ = ivUpdateFlag;
}

void TestTransportDb::markSeqNearLimit() {
    std::lock_guard lock(m_);
    nearLimit_ = true;
}

void TestTransportDb::setSeq(uint32_t seq) {
    std::lock_guard lock(m_);
    seq_ = seq;
}

uint32_t TestTransportDb::nextSeq() {
    // Increment and read happen under one lock, so two threads cannot draw the same SEQ.
    std::lock_guard lock(m_);
    return ++seq_;
}

bool TestTransportDb::isLocalElement(uint16_t address) const {
    std::lock_guard lock(m_);
    // With primary 0x0001 and 2 elements, 0x0001 and 0x0002 are local. The sum is computed as int,
    // so it does not wrap at the top of the address range. Zero elements means no address is
    // local.
    return elements_ != 0 && address >= primary_ && address < primary_ + elements_;
}

bool TestTransportDb::getNetKey(uint16_t netKeyIndex, NetKeyRecord& out) const {
    std::lock_guard lock(m_);
    for (const auto& k : netKeys_) {
        if (k.netKeyIndex == netKeyIndex) {
            out = k;
            return true;
        }
    }
    return false;
}

// A NID is only 7 bits long, so several keys can share one. All matches are returned, and the
// caller has to find out which of them decrypts the PDU.
std::vector<NetKeyRecord> TestTransportDb::findNetKeysByNid(uint8_t nid) const {
    std::lock_guard lock(m_);
    std::vector<NetKeyRecord> keys;
    for (const auto& k : netKeys_) {
        if (k.nid == nid) keys.push_back(k);
    }
    return keys;
}

std::vector<NetKeyRecord> TestTransportDb::netKeys() const {
    std::lock_guard lock(m_);
    return netKeys_;
}

void TestTransportDb::setKeyRefreshFlag(uint16_t netKeyIndex, uint8_t flag) {
    std::lock_guard lock(m_);
    keyRefresh_[netKeyIndex] = flag;
}

std::pair<uint8_t, uint8_t> TestTransportDb::networkTransmit() const {
    std::lock_guard lock(m_);
    return transmit_;
}

// An AID is a 6-bit value that different keys may share; within one NetKey the first key added
// wins.
bool TestTransportDb::findAppKeyByAidAndNet(uint8_t aid, uint16_t netKeyIndex, AppKeyRecord& out) const {
    std::lock_guard lock(m_);
    for (const auto& k : appKeys_) {
        if (k.aid == aid && k.netKeyIndex == netKeyIndex) {
            out = k;
            return true;
        }
    }
    return false;
}

// Ignores the NetKey binding, so with equal AIDs on two networks the order of adding decides.
bool TestTransportDb::findAppKeyByAid(uint8_t aid, AppKeyRecord& out) const {
    std::lock_guard lock(m_);
    for (const auto& k : appKeys_) {
        if (k.aid == aid) {
            out = k;
            return true;
        }
    }
    return false;
}

bool TestTransportDb::getAppKeyForNet(uint16_t appKeyIndex, uint16_t netKeyIndex, AppKeyRecord& out) const {
    std::lock_guard lock(m_);
    for (const auto& k : appKeys_) {
        if (k.appKeyIndex == appKeyIndex && k.netKeyIndex == netKeyIndex) {
            out = k;
            return true;
        }
    }
    return false;
}

bool TestTransportDb::getAppKey(uint16_t appKeyIndex, AppKeyRecord& out) const {
    std::lock_guard lock(m_);
    for (const auto& k : appKeys_) {
        if (k.appKeyIndex == appKeyIndex) {
            out = k;
            return true;
        }
    }
    return false;
}

bool TestTransportDb::deviceKey(uint16_t unicast, uint8_t out[16]) const {
    std::lock_guard lock(m_);
    auto it = devKeys_.find(unicast);
    // out is left untouched when the address has no device key.
    if (it == devKeys_.end()) return false;
    std::memcpy(out, it->second.data(), 16);
    return true;
}

bool TestTransportDb::isListenedGroup(uint16_t address) const {
    // Group addresses start at 0xC000; anything below is refused even if a test has added it. The
    // test needs no lock, as it reads no member.
    if (address < 0xC000) return false;
    std::lock_guard lock(m_);
    return groups_.count(address) != 0;
}

uint32_t TestTransportDb::seq() const {
    std::lock_guard lock(m_);
    return seq_;
}

size_t TestTransportDb::replayEntries() const {
    std::lock_guard lock(m_);
    return replay_.size();
}

std::map<uint16_t, uint8_t> TestTransportDb::keyRefreshFlags() const {
    std::lock_guard lock(m_);
    return keyRefresh_;
}

int TestTransportDb::purgeCalls() const {
    std::lock_guard lock(m_);
    return purgeCalls_;
}

int64_t TestTransportDb::lastPurgeAge() const {
    std::lock_guard lock(m_);
    return lastPurgeAge_;
}

int TestTransportDb::resetSeqCalls() const {
    std::lock_guard lock(m_);
    return resetSeqCalls_;
}

bool TestTransportDb::seqNearLimit() const {
    std::lock_guard lock(m_);
    return nearLimit_;
}

NetKeyRecord TestTransportDb::netKey(uint16_t index) const {
    NetKeyRecord r;
    // Takes no lock itself: getNetKey() does, and std::mutex is not recursive. An unknown index
    // yields a default record, as the result is not checked.
    getNetKey(index, r);
    return r;
}

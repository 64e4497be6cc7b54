#include "mesh/InMemoryDb.h"

#include <algorithm>
#include <cstdio>
#include <limits>

InMemoryDb::InMemoryDb() : clock_(&steadyTimerClock()) {
    listenGroups_.max_load_factor(1.0f);
    listenGroups_.rehash(8);
    keyRefreshFlags_.max_load_factor(1.0f);
    keyRefreshFlags_.rehash(8);
    replay_.max_load_factor(1.0f);
    replay_.rehash(8);
}

InMemoryDb::~InMemoryDb() {
    // The model outlives the store; it must not call back into a dead one.
    if (ITransportModel* m = model()) m->setChangeCallback({});
}

void InMemoryDb::setModel(ITransportModel* model) { model_.store(model, std::memory_order_release); }

void InMemoryDb::setClockForTesting(const TimerClock* clock) {
    clock_.store(clock ? clock : &steadyTimerClock());
}

int64_t InMemoryDb::nowNs() const { return clock_.load()->nowNs(); }

void InMemoryDb::UpdateRunTime() {
    ITransportModel* m = model();
    if (!m) return;
    if (m->hasLocalNode()) {
        const uint16_t primary = m->primaryAddress();
        const uint8_t elements = m->elementCount();
        const uint32_t storedSeq = m->txSeq();
        {
            std::lock_guard lock(stateMutex_);
            primaryAddress_ = primary;
            elementCount_ = elements;
            seq_ = storedSeq;
        }
        setListenGroups(m->listenGroups());
    }
    const uint32_t iv = m->ivIndex();
    const bool ivUpdate = m->ivUpdateFlag();
    {
        std::lock_guard lock(stateMutex_);
        ivIndex_ = iv;
        ivUpdateFlag_ = ivUpdate ? 1 : 0;
        // The model may hold another area now: ask it again what is stored.
        forgetStoredMarkLocked();
    }
    m->setChangeCallback([this] {
        ITransportModel* current = model();
        if (!current || !current->hasLocalNode()) return;
        setListenGroups(current->listenGroups());
    });
}

void InMemoryDb::setListenGroups(const std::vector<uint16_t>& groups) {
    std::lock_guard lock(stateMutex_);
    listenGroups_.clear();
    listenGroups_.rehash(static_cast<std::size_t>(std::max<std::size_t>(groups.size(), 8)));
    listenGroups_.insert(groups.begin(), groups.end());
}

void InMemoryDb::forgetStoredMarkLocked() {
    storedSeqEnd_ = 0;
    reservationRetryAt_ = 0;
    ++seqSpace_;
}

void InMemoryDb::resetSeq() {
    std::lock_guard lock(stateMutex_);
    seq_ = 0;
    ++seqSpace_;
}

bool InMemoryDb::checkReplay(uint16_t src, uint32_t ivIndex, uint32_t seq) const {
    std::lock_guard lock(replayMutex_);
    const auto it = replay_.find({src, ivIndex});
    return it == replay_.end() || it->second.seq < seq;
}

void InMemoryDb::recordReplay(uint16_t src, uint32_t ivIndex, uint32_t seq) {
    const int64_t now = nowNs();
    std::lock_guard lock(replayMutex_);
    replay_.insert_or_assign(ReplayKey{src, ivIndex}, ReplayEntry{seq, now});
}

void InMemoryDb::clearReplayCache() {
    std::lock_guard lock(replayMutex_);
    replay_.clear();
}

void InMemoryDb::clearReplaySources(uint16_t first, uint16_t last) {
    std::lock_guard lock(replayMutex_);
    std::erase_if(replay_, [&](const auto& entry) { return entry.first.src >= first && entry.first.src <= last; });
}

void InMemoryDb::purgeReplayCache(int64_t maxAgeSeconds) {
    const int64_t now = nowNs();
    // Saturate so that a huge age keeps everything instead of overflowing.
    constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;
    const int64_t maxAgeNs = std::clamp<int64_t>(maxAgeSeconds, -kMaxSeconds, kMaxSeconds) * 1'000'000'000;
    std::lock_guard lock(replayMutex_);
    std::erase_if(replay_, [&](const auto& entry) { return now - entry.second.updatedNs > maxAgeNs; });
}

uint32_t InMemoryDb::ivIndex() const {
    std::lock_guard lock(stateMutex_);
    return ivIndex_;
}

uint8_t InMemoryDb::ivUpdateFlag() const {
    std::lock_guard lock(stateMutex_);
    return ivUpdateFlag_;
}

void InMemoryDb::setIvIndex(uint32_t ivIndex, uint8_t ivUpdateFlag) {
    {
        std::lock_guard lock(stateMutex_);
        if (ivIndex > ivIndex_) {
            // The model restarts its mark with the new index: nothing sent
            // under it is covered yet.
            forgetStoredMarkLocked();
        }
        ivIndex_ = ivIndex;
        ivUpdateFlag_ = ivUpdateFlag;
    }
    if (ITransportModel* m = model()) m->setIvIndex(ivIndex, ivUpdateFlag != 0);
}

void InMemoryDb::markSeqNearLimit() {
    std::lock_guard lock(stateMutex_);
    seqNearLimit_ = 1;
}

void InMemoryDb::setSeq(uint32_t seq) {
    std::lock_guard lock(stateMutex_);
    seq_ = seq;
}

uint32_t InMemoryDb::nextSeq() {
    uint32_t seq;
    uint64_t space;
    {
        std::lock_guard lock(stateMutex_);
        // Used up: it stays there (it is never sent) instead of wrapping round to SEQs sent before.
        if (seq_ > kMaxSeq) return seq_;
        seq = ++seq_;
        if (seq > kMaxSeq || seq <= storedSeqEnd_ || seq < reservationRetryAt_) return seq;
        space = seqSpace_;
    }
    ITransportModel* m = model();
    if (!m) return seq;
    // The stored mark does not cover this SEQ yet: store the end of a new
    // block before the SEQ leaves. Threads that arrive meanwhile wait on the
    // model's lock and find their SEQ covered by the block just stored. The
    // block ends at the last SEQ there is.
    const uint32_t upTo = std::min(seq + (kSeqReservationBlock - 1), kMaxSeq);
    const std::optional<uint32_t> stored = m->reserveTxSeq(seq, upTo);
    bool reportFailure = false;
    {
        std::lock_guard lock(stateMutex_);
        // A block reserved across an IV step belongs to the old index.
        if (space != seqSpace_) return seq;
        if (stored) {
            storedSeqEnd_ = std::max(storedSeqEnd_, *stored);
            reservationRetryAt_ = 0;
        } else {
            reportFailure = reservationRetryAt_ == 0;
            reservationRetryAt_ = seq + 32;
        }
    }
    if (reportFailure && m->hasLocalNode()) {
        std::fprintf(stderr, "[SEQ] sequence numbers up to %u could not be stored; the next flush retries\n",
                     static_cast<unsigned>(upTo));
    }
    return seq;
}

bool InMemoryDb::isLocalElement(uint16_t address) const {
    std::lock_guard lock(stateMutex_);
    if (elementCount_ == 0) return false;
    return address >= primaryAddress_ && static_cast<uint32_t>(address) < uint32_t{primaryAddress_} + elementCount_;
}

bool InMemoryDb::getNetKey(uint16_t netKeyIndex, NetKeyRecord& out) const {
    ITransportModel* m = model();
    return m && m->getNetKey(netKeyIndex, out);
}

std::vector<NetKeyRecord> InMemoryDb::findNetKeysByNid(uint8_t nid) const {
    ITransportModel* m = model();
    if (!m) return {};
    std::vector<NetKeyRecord> keys = m->netKeys();
    std::erase_if(keys, [nid](const NetKeyRecord& k) { return k.nid != nid; });
    return keys;
}

std::vector<NetKeyRecord> InMemoryDb::netKeys() const {
    ITransportModel* m = model();
    return m ? m->netKeys() : std::vector<NetKeyRecord>{};
}

void InMemoryDb::setKeyRefreshFlag(uint16_t netKeyIndex, uint8_t flag) {
    std::lock_guard lock(stateMutex_);
    keyRefreshFlags_[netKeyIndex] = flag;
}

std::pair<uint8_t, uint8_t> InMemoryDb::networkTransmit() const {
    std::lock_guard lock(stateMutex_);
    return {networkTransmitCount_, networkTransmitSteps_};
}

bool InMemoryDb::findAppKeyByAidAndNet(uint8_t aid, uint16_t netKeyIndex, AppKeyRecord& out) const {
    ITransportModel* m = model();
    return m && m->findAppKeyByAid(aid, netKeyIndex, out);
}

bool InMemoryDb::findAppKeyByAid(uint8_t aid, AppKeyRecord& out) const {
    ITransportModel* m = model();
    return m && m->findAppKeyByAid(aid, std::nullopt, out);
}

bool InMemoryDb::getAppKeyForNet(uint16_t appKeyIndex, uint16_t netKeyIndex, AppKeyRecord& out) const {
    ITransportModel* m = model();
    return m && m->getAppKeyForNet(appKeyIndex, netKeyIndex, out);
}

bool InMemoryDb::getAppKey(uint16_t appKeyIndex, AppKeyRecord& out) const {
    ITransportModel* m = model();
    return m && m->getAppKey(appKeyIndex, out);
}

bool InMemoryDb::deviceKey(uint16_t unicast, uint8_t out[16]) const {
    ITransportModel* m = model();
    return m && m->deviceKey(unicast, out);
}

bool InMemoryDb::isListenedGroup(uint16_t address) const {
    if (address < 0xC000) return false;
    if (address == kAllNodesAddress) return true;
    std::lock_guard lock(stateMutex_);
    return listenGroups_.count(address) != 0;
}

bool InMemoryDb::seqNearLimit() const {
    std::lock_guard lock(stateMutex_);
    return seqNearLimit_ != 0;
}

std::optional<uint8_t> InMemoryDb::keyRefreshFlag(uint16_t netKeyIndex) const {
    std::lock_guard lock(stateMutex_);
    const auto it = keyRefreshFlags_.find(netKeyIndex);
    if (it == keyRefreshFlags_.end()) return std::nullopt;
    return it->second;
}

std::size_t InMemoryDb::replayCacheSize() const {
    std::lock_guard lock(replayMutex_);
    return replay_.size();
}

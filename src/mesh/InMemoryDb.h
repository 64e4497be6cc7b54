#pragma once
// The run-time transport store: SEQ, IV index, flags and the replay cache in
// memory, keys and device keys read from the network model on every look-up.
// The mesh host points it at its model, reloads it after every load of an
// area, and hands it to the Transport.
//
// Three locks are involved: the state lock, the replay lock and the model's
// own. No operation holds two of them at once.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mesh/ITransportDb.h"
#include "mesh/ITransportModel.h"
#include "mesh/TimerClock.h"

class InMemoryDb : public ITransportDb {
public:
    // SEQs are reserved on disk this many at a time (see nextSeq).
    static constexpr uint32_t kSeqReservationBlock = 256;

    InMemoryDb();
    ~InMemoryDb() override;
    InMemoryDb(const InMemoryDb&) = delete;
    InMemoryDb& operator=(const InMemoryDb&) = delete;

    // The model is not owned and must outlive the store. Set before UpdateRunTime.
    void setModel(ITransportModel* model);
    // Replay entries are timed on this clock (the steady clock by default).
    void setClockForTesting(const TimerClock* clock);

    // Reloads the local node, the stored SEQ mark, the listen groups and the
    // IV index from the model and installs the model's change callback.
    void UpdateRunTime();
    void setListenGroups(const std::vector<uint16_t>& groups);

    void resetSeq() override;
    bool checkReplay(uint16_t src, uint32_t ivIndex, uint32_t seq) const override;
    void recordReplay(uint16_t src, uint32_t ivIndex, uint32_t seq) override;
    void clearReplayCache() override;
    void clearReplaySources(uint16_t first, uint16_t last) override;
    void purgeReplayCache(int64_t maxAgeSeconds) override;

    uint32_t ivIndex() const override;
    uint8_t ivUpdateFlag() const override;
    void setIvIndex(uint32_t ivIndex, uint8_t ivUpdateFlag) override;

    void markSeqNearLimit() override;
    void setSeq(uint32_t seq) override;
    // SEQ + 1. The value is never handed out before the stored mark covers it:
    // when it does not, a block of kSeqReservationBlock SEQs (cut at kMaxSeq)
    // is reserved and the model stored before this call returns, so a crash
    // never leads to a SEQ being sent twice.
    uint32_t nextSeq() override;

    bool isLocalElement(uint16_t address) const override;
    bool getNetKey(uint16_t netKeyIndex, NetKeyRecord& out) const override;
    std::vector<NetKeyRecord> findNetKeysByNid(uint8_t nid) const override;
    std::vector<NetKeyRecord> netKeys() const override;
    void setKeyRefreshFlag(uint16_t netKeyIndex, uint8_t flag) override;
    std::pair<uint8_t, uint8_t> networkTransmit() const override;
    bool findAppKeyByAidAndNet(uint8_t aid, uint16_t netKeyIndex, AppKeyRecord& out) const override;
    bool findAppKeyByAid(uint8_t aid, AppKeyRecord& out) const override;
    bool getAppKeyForNet(uint16_t appKeyIndex, uint16_t netKeyIndex, AppKeyRecord& out) const override;
    bool getAppKey(uint16_t appKeyIndex, AppKeyRecord& out) const override;
    bool deviceKey(uint16_t unicast, uint8_t out[16]) const override;
    bool isListenedGroup(uint16_t address) const override;

    // Read-outs of values that only the store keeps.
    bool seqNearLimit() const;
    std::optional<uint8_t> keyRefreshFlag(uint16_t netKeyIndex) const;
    std::size_t replayCacheSize() const;

private:
    struct ReplayKey {
        uint16_t src;
        uint32_t ivIndex;
        bool operator==(const ReplayKey&) const = default;
    };
    struct ReplayKeyHash {
        std::size_t operator()(const ReplayKey& k) const noexcept {
            return std::hash<uint64_t>{}(static_cast<uint64_t>(k.ivIndex) << 16 | k.src);
        }
    };
    struct ReplayEntry {
        uint32_t seq;
        int64_t updatedNs;
    };

    ITransportModel* model() const { return model_.load(std::memory_order_acquire); }
    int64_t nowNs() const;
    // State lock held: nothing known stored covers the SEQs to come; a
    // reservation under way counts for the old sequence space only.
    void forgetStoredMarkLocked();

    // State lock: every field below down to the replay cache.
    mutable std::mutex stateMutex_;
    uint16_t primaryAddress_ = 0;
    uint8_t elementCount_ = 0;
    std::unordered_set<uint16_t> listenGroups_;
    uint32_t seq_ = 0;
    uint32_t ivIndex_ = 0;
    uint8_t ivUpdateFlag_ = 0;
    uint8_t seqNearLimit_ = 0;
    std::unordered_map<uint16_t, uint8_t> keyRefreshFlags_;
    uint8_t networkTransmitCount_ = 0;
    uint8_t networkTransmitSteps_ = 0;
    // The highest SEQ known to be covered by the stored mark.
    uint32_t storedSeqEnd_ = 0;
    // After a reservation could not be stored, the next attempt waits until
    // SEQ reaches this value, so a failing disk does not cost a save per PDU.
    uint32_t reservationRetryAt_ = 0;
    // Counts the restarts of SEQ (IV steps, resets), so that a reservation
    // that ran across one does not count for the new sequence space.
    uint64_t seqSpace_ = 0;

    // Replay lock.
    mutable std::mutex replayMutex_;
    std::unordered_map<ReplayKey, ReplayEntry, ReplayKeyHash> replay_;

    std::atomic<ITransportModel*> model_{nullptr};
    std::atomic<const TimerClock*> clock_;
};

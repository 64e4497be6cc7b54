#pragma once
// A small run-time store for Transport tests: plain members under one lock, with
// counters for the calls a test wants to see.
#include <array>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "mesh/ITransportDb.h"

class TestTransportDb : public ITransportDb {
public:
    // Derives NID, encryption and privacy keys.
    void addNetKey(uint16_t index, const std::vector<uint8_t>& netKey);
    // Derives the AID.
    void addAppKey(uint16_t index, uint16_t netKeyIndex, const std::vector<uint8_t>& key);
    void addDeviceKey(uint16_t unicast, const std::vector<uint8_t>& key);
    // Until this is called the element count is 0 and no address is local.
    void setLocal(uint16_t primary, uint8_t elements);
    void addListenGroup(uint16_t group);
    void setNetworkTransmit(uint8_t count, uint8_t steps);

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
    uint32_t nextSeq() override;
    bool isLocalElement(uint16_t address) const override;
    bool getNetKey(uint16_t netKeyIndex, NetKeyRecord& out) const override;
    std::vector<NetKeyRecord> findNetKeysByNid(uint8_t nid) const override;
    std::vector<NetKeyRecord> netKeys() const override;
    // Only stored for keyRefreshFlags(); key lookups do not consult it.
    void setKeyRefreshFlag(uint16_t netKeyIndex, uint8_t flag) override;
    std::pair<uint8_t, uint8_t> networkTransmit() const override;
    bool findAppKeyByAidAndNet(uint8_t aid, uint16_t netKeyIndex, AppKeyRecord& out) const override;
    bool findAppKeyByAid(uint8_t aid, AppKeyRecord& out) const override;
    bool getAppKeyForNet(uint16_t appKeyIndex, uint16_t netKeyIndex, AppKeyRecord& out) const override;
    bool getAppKey(uint16_t appKeyIndex, AppKeyRecord& out) const override;
    bool deviceKey(uint16_t unicast, uint8_t out[16]) const override;
    bool isListenedGroup(uint16_t address) const override;

    // Observations.
    uint32_t seq() const;
    size_t replayEntries() const;
    std::map<uint16_t, uint8_t> keyRefreshFlags() const;
    int purgeCalls() const;
    int64_t lastPurgeAge() const;
    int resetSeqCalls() const;
    bool seqNearLimit() const;
    // Convenience for keys known to exist: a miss is not reported.
    NetKeyRecord netKey(uint16_t index) const;

private:
    // Mutable so that const queries can lock it too.
    mutable std::mutex m_;
    uint16_t primary_ = 0;
    uint8_t elements_ = 0;
    std::set<uint16_t> groups_;
    // The last SEQ handed out, not the next one.
    uint32_t seq_ = 0;
    uint32_t iv_ = 0;
    uint8_t ivFlag_ = 0;
    // Stays set once marked; resetting the SEQ does not clear it.
    bool nearLimit_ = false;
    std::map<uint16_t, uint8_t> keyRefresh_;
    std::pair<uint8_t, uint8_t> transmit_{0, 0};
    // Source address and IV index to the last recorded SEQ. With the IV index in the key, a source
    // may start again from low SEQs under a new index.
    std::map<std::pair<uint16_t, uint32_t>, uint32_t> replay_;
    // Vectors keep the order of adding, which decides between keys with equal indexes or AIDs.
    std::vector<NetKeyRecord> netKeys_;
    std::vector<AppKeyRecord> appKeys_;
    std::map<uint16_t, std::array<uint8_t, 16>> devKeys_;
    int purgeCalls_ = 0;
    int64_t lastPurgeAge_ = 0;
    int resetSeqCalls_ = 0;
};

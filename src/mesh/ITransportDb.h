#pragma once
// The Transport's view of its run-time store: local addresses, sequence number,
// IV index, keys, listened groups, network transmit parameters and the replay cache.
// Every operation may be called from several threads at once; implementations
// serialise them. Out arguments are written only when the result is true.
#include <cstdint>
#include <utility>
#include <vector>

#include "storage/NetworkModelRecords.h"

// Every node's primary element takes messages to all nodes, so the local node
// always listens to this address, listed among its groups or not.
constexpr uint16_t kAllNodesAddress = 0xFFFF;

// A SEQ has 24 bits on the air; a higher one is never sent.
constexpr uint32_t kMaxSeq = 0xFFFFFF;

class ITransportDb {
public:
    virtual ~ITransportDb() = default;

    // The run-time SEQ starts again from 0 (the next nextSeq() returns 1); a stored
    // high-water mark is not lowered.
    virtual void resetSeq() = 0;
    // True (accept) when no SEQ is recorded for (src, ivIndex) or the recorded one is lower.
    virtual bool checkReplay(uint16_t src, uint32_t ivIndex, uint32_t seq) const = 0;
    // Records seq for (src, ivIndex) with the time of recording, replacing the old entry.
    virtual void recordReplay(uint16_t src, uint32_t ivIndex, uint32_t seq) = 0;
    virtual void clearReplayCache() = 0;
    // Forgets the entries of every source from `first` to `last` (one node's
    // elements), so that a node that starts its SEQ afresh is heard again while
    // every other node's old messages stay refused.
    virtual void clearReplaySources(uint16_t first, uint16_t last) = 0;
    // Forgets every entry last recorded more than maxAgeSeconds ago.
    virtual void purgeReplayCache(int64_t maxAgeSeconds) = 0;

    virtual uint32_t ivIndex() const = 0;
    virtual uint8_t ivUpdateFlag() const = 0;  // 0 or 1
    // Sets both and makes them persistent in the network model. A higher IV
    // index starts a new sequence space: the stored mark starts again with it.
    virtual void setIvIndex(uint32_t ivIndex, uint8_t ivUpdateFlag) = 0;

    // A SEQ came within 255 of the 24-bit limit.
    virtual void markSeqNearLimit() = 0;
    virtual void setSeq(uint32_t seq) = 0;
    // The previous SEQ + 1, made persistent as the high-water mark. Once past
    // kMaxSeq it stays at kMaxSeq + 1 (used up), and no mark beyond kMaxSeq is stored.
    virtual uint32_t nextSeq() = 0;

    virtual bool isLocalElement(uint16_t address) const = 0;

    virtual bool getNetKey(uint16_t netKeyIndex, NetKeyRecord& out) const = 0;
    // Every NetKey whose NID matches, in stored order. A 7-bit NID is shared by
    // unrelated keys now and then, so a PDU may have to be tried under several.
    virtual std::vector<NetKeyRecord> findNetKeysByNid(uint8_t nid) const = 0;
    virtual std::vector<NetKeyRecord> netKeys() const = 0;
    // The Key Refresh flag last seen in a secure network beacon of that NetKey.
    virtual void setKeyRefreshFlag(uint16_t netKeyIndex, uint8_t flag) = 0;

    // (count, interval steps) of unsegmented PDUs: 1 + count transmissions,
    // (steps + 1) x 10 ms apart.
    virtual std::pair<uint8_t, uint8_t> networkTransmit() const = 0;

    // The first AppKey whose AID and bound NetKey index both match.
    virtual bool findAppKeyByAidAndNet(uint8_t aid, uint16_t netKeyIndex, AppKeyRecord& out) const = 0;
    // The first AppKey whose AID matches, whatever its NetKey.
    virtual bool findAppKeyByAid(uint8_t aid, AppKeyRecord& out) const = 0;
    // The AppKey of that index bound to that NetKey.
    virtual bool getAppKeyForNet(uint16_t appKeyIndex, uint16_t netKeyIndex, AppKeyRecord& out) const = 0;
    virtual bool getAppKey(uint16_t appKeyIndex, AppKeyRecord& out) const = 0;

    // Copy of the device key of the node stored under that primary unicast address.
    virtual bool deviceKey(uint16_t unicast, uint8_t out[16]) const = 0;
    // False for every address below 0xC000; true for kAllNodesAddress; otherwise
    // whether the address is among the local node's listen groups.
    virtual bool isListenedGroup(uint16_t address) const = 0;
};

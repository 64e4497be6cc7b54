#pragma once
// What the run-time transport store needs of the network model: the local
// node, the keys, the IV index and the stored sequence mark. The network model
// (storage/ProjectDatabase.h) implements it, so the mesh library reads the
// model without depending on the storage library. Every call takes the
// model's own lock for its body and returns copies.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "storage/NetworkModelRecords.h"

class ITransportModel {
public:
    virtual ~ITransportModel() = default;

    virtual bool hasLocalNode() const = 0;
    virtual uint16_t primaryAddress() const = 0;
    virtual uint8_t elementCount() const = 0;
    virtual std::vector<uint16_t> listenGroups() const = 0;

    // The stored sequence high-water mark.
    virtual uint32_t txSeq() const = 0;
    virtual void raiseTxSeq(uint32_t value) = 0;
    // Makes sure the mark on disk is at least `need`. When it is not, the mark
    // is raised to `upTo` and the model is stored at once. Returns the mark the
    // stored state now holds, or nothing when it could not be stored (no local
    // node, or the write failed; the raised mark stays for the next flush).
    virtual std::optional<uint32_t> reserveTxSeq(uint32_t need, uint32_t upTo) = 0;

    virtual uint32_t ivIndex() const = 0;
    virtual bool ivUpdateFlag() const = 0;
    // Stores both and marks the model changed; no change callback. A higher IV
    // index starts a new sequence space, so the stored mark goes back to 0 in
    // the same change: no stored state pairs the new index with the old mark.
    virtual void setIvIndex(uint32_t ivIndex, bool ivUpdateFlag) = 0;

    // Called after a change of the listen groups, with the model's lock released.
    virtual void setChangeCallback(std::function<void()> callback) = 0;

    virtual bool getNetKey(uint16_t netKeyIndex, NetKeyRecord& out) const = 0;
    virtual bool findNetKeyByNid(uint8_t nid, NetKeyRecord& out) const = 0;
    virtual std::vector<NetKeyRecord> netKeys() const = 0;
    virtual bool getAppKey(uint16_t appKeyIndex, AppKeyRecord& out) const = 0;
    virtual bool getAppKeyForNet(uint16_t appKeyIndex, uint16_t netKeyIndex, AppKeyRecord& out) const = 0;
    // The first AppKey (in list order) with this AID, bound to `netKeyIndex`
    // when one is given.
    virtual bool findAppKeyByAid(uint8_t aid, std::optional<uint16_t> netKeyIndex, AppKeyRecord& out) const = 0;
    virtual bool deviceKey(uint16_t unicast, uint8_t out[16]) const = 0;
};

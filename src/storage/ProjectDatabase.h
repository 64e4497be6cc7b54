#pragma once
// The network model of one area in memory: local node, keys, nodes, recovery
// records, groups, device default settings and the sequence mark, under one
// mutex, stored as JSON text. The base class is the JSON-file backend;
// ProjectSqliteDb keeps the text as the area's database row instead.
//
// A whole save rewrites the text. The saves of running work (flush, the SEQ
// reservation, the address allocation) store only what changed, as a record
// in the backend's change journal, on disk before they return; a load replays
// the journal, and a later whole save folds it into the text, which then holds
// what a whole save of the same model writes.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mesh/ITransportModel.h"
#include "storage/NetworkModelFragments.h"
#include "storage/NetworkModelJson.h"
#include "storage/NetworkModelRecords.h"
#include "storage/NetworkModelState.h"

class ProjectDatabase : public ITransportModel {
public:
    // The storage path comes from the storage settings: the mesh database for
    // the SQLite backend, else the JSON file.
    explicit ProjectDatabase(const ProjectStoreDescriptor& descriptor);
    ProjectDatabase(const ProjectStoreDescriptor& descriptor, std::string storagePath);
    ~ProjectDatabase() override;
    ProjectDatabase(const ProjectDatabase&) = delete;
    ProjectDatabase& operator=(const ProjectDatabase&) = delete;

    // Replaces the whole model from the stored text. False when stored state
    // exists but cannot be used (unreadable, not JSON, not an object): the model
    // is then the reset one, loadError() says why, and until the next load
    // nothing is saved over the stored state and no local node is created.
    // isStateMissing() is set whenever the backend found no usable text; a text
    // that does not parse leaves it clear.
    bool load();
    std::string loadError() const;
    // Writes the model whole as JSON text; the dirty flag is not changed.
    bool save();
    // Saves when dirty, as a change record when the backend keeps one; clears
    // the flag only when the save succeeded.
    bool flush();
    // Writes the model whole when the journal holds changes, so that the text
    // alone holds the model (the destructors do this as well).
    bool foldChanges();
    bool isDirty() const;
    bool isStateMissing() const;

    void setChangeCallback(std::function<void()> callback) override;

    // Where the store points; the owner repoints it (and then loads) at an
    // area switch.
    int32_t backendKind() const;
    int32_t areaId() const;
    int32_t projectIndex() const;
    std::string storagePath() const;
    void repoint(int32_t areaId, int32_t projectIndex, std::string storagePath);

    bool hasLocalNode() const override;
    void initLocalNode();
    uint16_t primaryAddress() const override;
    uint8_t elementCount() const override;
    std::vector<uint16_t> listenGroups() const override;
    void setListenGroups(const std::vector<uint16_t>& groups);
    uint32_t nextUnicastAddress() const;

    uint32_t txSeq() const override;
    void raiseTxSeq(uint32_t value) override;
    std::optional<uint32_t> reserveTxSeq(uint32_t need, uint32_t upTo) override;

    uint32_t ivIndex() const override;
    bool ivUpdateFlag() const override;
    void setIvIndex(uint32_t ivIndex, bool ivUpdateFlag) override;

    bool addNetKey(const NetKeyRecord& key);
    bool removeNetKey(uint16_t netKeyIndex);
    bool getNetKey(uint16_t netKeyIndex, NetKeyRecord& out) const override;
    bool findNetKeyByNid(uint8_t nid, NetKeyRecord& out) const override;
    std::vector<NetKeyRecord> netKeys() const override;

    bool addAppKey(const AppKeyRecord& key);
    bool removeAppKey(uint16_t appKeyIndex);
    bool getAppKey(uint16_t appKeyIndex, AppKeyRecord& out) const override;
    bool getAppKeyForNet(uint16_t appKeyIndex, uint16_t netKeyIndex, AppKeyRecord& out) const override;
    bool findAppKeyByAid(uint8_t aid, std::optional<uint16_t> netKeyIndex, AppKeyRecord& out) const override;
    std::vector<AppKeyRecord> appKeys() const;

    // Reserves `count` consecutive addresses from the next free one for a device
    // being provisioned, and saves at once so that no other device is given them.
    // Nothing changes when the block does not fit below 0x8000 or the save fails;
    // `error` then says why.
    std::optional<uint16_t> allocateUnicastRange(uint8_t count, std::string& error);
    // Stores a newly provisioned node, unless one of its addresses is outside the
    // unicast range or belongs to the local node or to another device's node
    // (false, with the reason in `error`); raises the next address past it.
    bool addProvisionedNode(const NodeRecord& node, std::string& error);

    bool getNode(uint16_t unicast, NodeRecord& out) const;
    void upsertNode(const NodeRecord& node);
    std::vector<NodeRecord> nodes() const;
    bool removeNode(uint16_t unicast);
    // The unicast address of the first node with this device UUID.
    std::pair<uint16_t, bool> findNodeByUuid(const std::array<uint8_t, 16>& deviceUuid) const;
    bool deviceKey(uint16_t unicast, uint8_t out[16]) const override;

    bool saveProvisionRecovery(const ProvisionRecoveryRecord& record);
    bool removeProvisionRecovery(uint16_t unicast);
    std::pair<ProvisionRecoveryRecord, bool> getProvisionRecovery(uint16_t unicast) const;
    std::vector<ProvisionRecoveryRecord> provisionRecoveries() const;

    // True only when a group was added (a rename answers false).
    bool setGroupName(uint16_t address, const std::string& name);
    bool removeGroup(uint16_t address);
    // True when every entry was taken.
    bool replaceGroups(const std::vector<GroupRecord>& groups);
    // Address groups first, then virtual groups with their addresses computed afresh.
    std::vector<GroupRecord> listGroups() const;
    std::vector<GroupAppearanceRecord> groupAppearances() const;

    DeviceDefaultSettings defaultSettings() const;
    void setDefaultSettings(const DeviceDefaultSettings& settings);
    bool hasDefaultSettings() const;

protected:
    // Backend operations, called with the mutex held: they may read the
    // descriptor fields and the storage path below but must not call the
    // store's locked operations.
    // Stores the text: the JSON file takes its pretty form.
    virtual bool writeText(const NetworkModelText& text);
    // False when no stored state exists. A backend that finds stored state it
    // cannot use also calls refuseStoredState().
    virtual bool readText(std::string& out);
    virtual bool saveAfterCreate();

    enum class ChangeWrite { Stored, NeedsWhole, Failed };
    // Stores one change record after the last stored text or record. Called
    // only after this backend's writeText set changesAppendable_.
    // `identityChanged`: a node came, went or changed its device UUID, or the
    // network keys or the area id changed.
    virtual ChangeWrite writeChanges(const std::string& record, bool identityChanged);
    // The records that continue `storedText`, oldest first. False when they
    // cannot be used; the backend then calls refuseStoredState().
    virtual bool readChanges(const std::string& storedText, std::vector<std::string>& records);
    // A whole write that also began an empty journal sets this: changes may
    // then be stored as records.
    bool changesAppendable_ = false;
    // Folds pending changes, if it can, and stores nothing more: the
    // destructor of each backend calls it.
    void closeChanges();

    // Marks the stored state as present but unusable: the load fails with
    // `reason` and nothing is saved over it until the next load.
    void refuseStoredState(std::string reason);

    int32_t backendKind_ = 0;
    int32_t areaId_ = 0;
    uint32_t reserved_ = 0;
    int32_t projectIndex_ = 0;
    std::string storagePath_;

private:
    bool saveLocked();
    // The save of running work: a change record when possible, else whole.
    bool commitLocked();
    void setDirtyLocked() { dirty_ = true; }
    void nodeChangedLocked(uint16_t unicast) { changedNodes_.insert(unicast); }

    std::function<void()> changeCallback_;
    mutable std::mutex mutex_;
    bool dirty_ = false;
    bool stateMissing_ = false;
    std::string loadError_;
    // The mark that the stored text holds (as loaded or last saved).
    uint32_t storedTxSeq_ = 0;
    NetworkModelState state_;
    // The pieces of the stored text, and the record bytes stored after it.
    NetworkModelFragments fragments_;
    std::size_t changeBytes_ = 0;
    // Nodes changed since the pieces were last brought up to date; all of
    // them when everyNodeChanged_.
    std::set<uint16_t> changedNodes_;
    bool everyNodeChanged_ = true;
    // The JSON file's journal: the size and hash of the text it continues, and
    // whether it exists yet.
    std::pair<uint64_t, uint64_t> journalBase_{0, 0};
    bool journalBegun_ = false;
};

// Records of new keys with their derived material: k2 for a NetKey, k4 for an AppKey.
NetKeyRecord makeNetKeyRecord(uint16_t netKeyIndex, const Key128& netKey);
AppKeyRecord makeAppKeyRecord(uint16_t appKeyIndex, uint16_t netKeyIndex, const Key128& key);
// A fresh network in a model: the local node (when it has none), NetKey 0 and
// AppKey 0 bound to it. Keys that exist already are kept.
void initFreshNetwork(ProjectDatabase& db, const Key128& netKey, const Key128& appKey);

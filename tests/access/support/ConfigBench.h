#pragma once
// The configuration controller on a real Transport, wired through a loopback
// to a second Transport that plays the node: a small scripted Configuration
// Server which answers every request the way the test says. Both run on one
// manual clock; the test thread is the host worker and runs the posted tasks.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "access/CfgController.h"
#include "mesh/ITransportModel.h"
#include "mesh/InMemoryDb.h"
#include "mesh/TimerClock.h"
#include "mesh/Transport.h"
#include "mesh/support/TempFolder.h"
#include "storage/ProjectDatabase.h"

namespace cfgbench {

using Bytes = std::vector<uint8_t>;

inline constexpr uint16_t kLocal = 0x0001;
inline constexpr uint16_t kNode = 0x0100;
inline constexpr uint16_t kOtherNode = 0x0200;

// What the node-side store needs of a network model: one address block, the
// sample NetKey, and the provisioner's device key (the node's own).
class NodeSideModel : public ITransportModel {
public:
    NodeSideModel(uint16_t primary, uint8_t elements, const NetKeyRecord& netKey, uint16_t provisioner,
                  const Key128& devKey)
        : primary_(primary), elements_(elements), netKey_(netKey), provisioner_(provisioner), devKey_(devKey) {}

    bool hasLocalNode() const override { return true; }
    uint16_t primaryAddress() const override { return primary_; }
    uint8_t elementCount() const override { return elements_; }
    std::vector<uint16_t> listenGroups() const override { return {}; }
    uint32_t txSeq() const override { return 0; }
    void raiseTxSeq(uint32_t) override {}
    std::optional<uint32_t> reserveTxSeq(uint32_t, uint32_t upTo) override { return upTo; }
    uint32_t ivIndex() const override { return 0; }
    bool ivUpdateFlag() const override { return false; }
    void setIvIndex(uint32_t, bool) override {}
    void setChangeCallback(std::function<void()>) override {}
    bool getNetKey(uint16_t index, NetKeyRecord& out) const override;
    bool findNetKeyByNid(uint8_t nid, NetKeyRecord& out) const override;
    std::vector<NetKeyRecord> netKeys() const override { return {netKey_}; }
    bool getAppKey(uint16_t, AppKeyRecord&) const override { return false; }
    bool getAppKeyForNet(uint16_t, uint16_t, AppKeyRecord&) const override { return false; }
    bool findAppKeyByAid(uint8_t, std::optional<uint16_t>, AppKeyRecord&) const override { return false; }
    bool deviceKey(uint16_t unicast, uint8_t out[16]) const override;

private:
    uint16_t primary_;
    uint8_t elements_;
    NetKeyRecord netKey_;
    uint16_t provisioner_;
    Key128 devKey_;
};

// One configuration request as the node received it, and one answer.
struct Request {
    uint16_t src = 0;
    uint32_t opcode = 0;  // opcode value
    Bytes params;
};
struct Reply {
    uint32_t opcode = 0;  // 1- or 2-octet opcode value
    Bytes params;
};

class ScriptedNode {
public:
    // Answers of a request; nothing means silence.
    using Script = std::function<std::optional<Reply>(const Request& request)>;

    ScriptedNode(TimerClock& clock, uint16_t address, uint8_t elements, const NetKeyRecord& netKey,
                 uint16_t provisioner, const Key128& devKey, Transport::BearerOutputHook output);
    ~ScriptedNode();

    // A script replaces the default answers; it may call defaultReply itself.
    void setScript(Script script);
    // A Configuration Server that says yes to everything: success statuses
    // echoing the request, the composition below, the AppKeys it was given.
    std::optional<Reply> defaultReply(const Request& request);

    std::vector<Request> requests() const;
    size_t count(uint32_t opcode) const;

    Bytes composition;        // Composition Data Status parameters (page 0 ...)
    uint8_t gattProxyState = 1;

    Transport& transport() { return *transport_; }

private:
    void onRequest(const Request& request);

    uint16_t address_;
    NodeSideModel model_;
    InMemoryDb store_;
    mutable std::mutex m_;
    Script script_;
    std::vector<Request> requests_;
    std::set<std::pair<uint16_t, uint16_t>> appKeys_;
    std::unique_ptr<Transport> transport_;
};

// Composition page 0 of a node with this company id and these element descriptors.
Bytes compositionOf(uint16_t companyId, const std::vector<Bytes>& elements, uint16_t features = 0x0003);

class ConfigBench {
public:
    // A network with the local node at 0x0001, NetKey 0, AppKeys 0 and 1, and
    // the nodes 0x0100 (two elements, the scripted one) and 0x0200 (silent,
    // no node behind it). The model keeps its text in a JSON file whatever the
    // descriptor's backend; with the SQLite backend, its node writes meet the
    // device ownership check of the storage settings' mesh database.
    explicit ConfigBench(const ProjectStoreDescriptor& descriptor = {});
    ~ConfigBench();

    // Lets both Transports and the host tasks run until nothing moves.
    void settle();
    // The same without running the host tasks: events stay queued.
    void settleTransports();
    // Moves the clock in steps, settling after each.
    void advance(uint64_t ms, uint64_t stepMs = 10);
    // Settles and advances until `done` or `maxMs` have passed; returns `done()`.
    bool runUntil(const std::function<bool()>& done, uint64_t maxMs = 60000);

    std::vector<CfgUiEvent> takeEvents();
    // The DONE and FAIL events so far (kept in `events`).
    std::vector<CfgUiEvent> results() const;
    bool hasResult() const { return !results().empty(); }

    struct Progress {
        int32_t done, total, failed;
        bool finished;
        bool operator==(const Progress&) const = default;
    };
    std::vector<Progress> progress() const;

    NodeRecord storedNode(uint16_t unicast) const;

    ManualClock clock;
    testsupport::TempFolder folder;
    ProjectDatabase db;
    InMemoryDb store;

private:
    void wire(Transport& to, const uint8_t* bytes, uint32_t length, bool gatt);
    size_t runTasks();

    mutable std::mutex m_;
    std::deque<std::function<void()>> tasks_;
    std::vector<CfgUiEvent> events_;
    std::vector<Progress> progress_;
    std::atomic<uint64_t> deliveries_{0};

public:
    std::unique_ptr<Transport> local;
    std::unique_ptr<ScriptedNode> node;
    std::unique_ptr<CfgController> controller;
};

// The record the bench stores for 0x0100.
NodeRecord benchNode();
Key128 benchDevKey();
Key128 benchAppKey(uint16_t index);

}  // namespace cfgbench

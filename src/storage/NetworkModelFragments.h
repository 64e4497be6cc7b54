#pragma once
// The stored text of a network model kept in pieces: the document without its
// "nodes" (the head) and each node's object, serialised once and reused until
// that node changes. A save serialises only what changed; the whole text is put
// together from the pieces and equals serializeJson(networkModelToJson()) byte
// for byte in both forms.
#include <picojson.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "storage/NetworkModelRecords.h"
#include "storage/NetworkModelState.h"

class NetworkModelFragments {
public:
    struct Node {
        NodeRecord record;
        std::string compact;
        // The pretty form at the depth of a node in the document, made on first use.
        mutable std::string pretty;
    };

    // What a model holds beyond the pieces: a new head and the nodes that were
    // added or changed (a value) or removed (none), in address order.
    struct Changes {
        picojson::object head;
        std::string headCompact;
        bool headChanged = false;
        std::vector<std::pair<uint16_t, std::optional<Node>>> nodes;
        // Records whose stored text did not change (fields kept in memory only).
        std::vector<NodeRecord> quietNodes;

        bool empty() const { return !headChanged && nodes.empty(); }
        // A node came, went or changed its device UUID, or the "netKeys" or
        // "id" members changed.
        bool identityChanged(const NetworkModelFragments& base) const;
    };

    // False until the first apply() after construction or reset().
    bool hasBase() const { return hasBase_; }
    void reset();

    // With `onlyNodes`, the other nodes are taken as unchanged.
    Changes changesFrom(const NetworkModelState& state, int32_t areaId, int32_t projectIndex,
                        const std::set<uint16_t>* onlyNodes = nullptr) const;
    void apply(Changes changes);

    // The whole text of the pieces, and the length of its compact form.
    std::string text(bool pretty) const;
    std::size_t compactSize() const;
    // The compact record of `changes` for a change journal:
    // {"head":{...},"nodes":[[unicast,{...}|null],...]}, "head" only when it changed.
    static std::string changeRecord(const Changes& changes);

    const picojson::object& head() const { return head_; }
    // Each node's "deviceUUID" text, in address order.
    std::vector<std::string> deviceUuids() const;

private:
    bool hasBase_ = false;
    picojson::object head_;
    std::string headCompact_;
    std::map<uint16_t, Node> nodes_;
    std::size_t nodesCompactSize_ = 0;
};

// Applies one change record to a parsed document: the head's members replace
// every member but "nodes", and each listed node replaces, adds or removes the
// node object with its "unicast". False, with `doc` unchanged, when the record
// is not one.
bool applyChangeRecord(picojson::object& doc, const std::string& record, std::string& error);

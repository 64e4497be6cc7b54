/*
 * Holds a network document as separate pieces, a head and one text per node, so that a small
 * change costs only the pieces it touches. changesFrom() compares a model state with these pieces
 * and returns the differences without altering them; changeRecord() turns the differences into a
 * short JSON text, and apply() makes them the new base. text() joins the pieces into the whole
 * document, and applyChangeRecord() replays a record on a parsed document. Node order is by
 * address throughout, which keeps the joined and the replayed node lists alike.
 */
#include "storage/NetworkModelFragments.h"

#include <string_view>

#include "storage/JsonText.h"
#include "storage/NetworkModelJson.h"
#include "storage/NodeJson.h"

namespace {

constexpr char kNodesKey[] = "nodes";

// picojson's pretty text of `value` as it stands `depth` levels deep in a
// document: its own pretty text without the final line break, every line
// after the first indented by two spaces a level. Strings never hold a raw
// line break, so each one in the text starts a line.
void appendPrettyAt(std::string& out, const picojson::value& value, int depth) {
    const std::string alone = serializeJson(value, true);
    // The check for empty text keeps size() - 1 from wrapping round to a huge number.
    const std::size_t end = alone.empty() ? 0 : alone.size() - 1;  // drops the final '\n'
    const std::string indent(static_cast<std::size_t>(2 * depth), ' ');
    for (std::size_t i = 0; i < end; ++i) {
        out.push_back(alone[i]);
        if (alone[i] == '\n') out += indent;
    }
}

// Uses the serializer so that a key is escaped just as it would be inside a whole document.
std::string quoted(const std::string& key) { return serializeJson(picojson::value(key), false); }

}  // namespace

// Without a base, the next changesFrom() reports the head and all nodes as changed.
void NetworkModelFragments::reset() {
    hasBase_ = false;
    head_.clear();
    headCompact_.clear();
    nodes_.clear();
    nodesCompactSize_ = 0;
}

NetworkModelFragments::Changes NetworkModelFragments::changesFrom(const NetworkModelState& state, int32_t areaId,
                                                                  int32_t projectIndex,
                                                                  const std::set<uint16_t>* onlyNodes) const {
    Changes changes;
    changes.head = networkModelHeadToJson(state, areaId, projectIndex);
    changes.headCompact = serializeJson(picojson::value(changes.head), false);
    changes.headChanged = !hasBase_ || changes.headCompact != headCompact_;

    std::map<uint16_t, std::optional<Node>> changed;
    // Sorts a node into one of three cases: an equal record is dropped, a different record with
    // the same JSON becomes a quiet node, and anything else is a change. Quiet nodes need no
    // writing, but their records must still reach the base, or the cheap record comparison would
    // fail again each time.
    const auto consider = [&](uint16_t unicast, const NodeRecord& record) {
        const auto stored = nodes_.find(unicast);
        if (stored != nodes_.end() && stored->second.record == record) return;
        std::string compact = serializeJson(nodeToJson(record), false);
        if (stored != nodes_.end() && stored->second.compact == compact) {
            changes.quietNodes.push_back(record);
            return;
        }
        changed.emplace(unicast, Node{record, std::move(compact), {}});
    };
    // The caller's hint is followed only when there is a base to compare with; a node altered but
    // left out of the hint goes unnoticed. An address found in neither the state nor the base is
    // ignored.
    if (onlyNodes && hasBase_) {
        for (const uint16_t unicast : *onlyNodes) {
            const auto now = state.nodes.find(unicast);
            if (now != state.nodes.end()) {
                consider(unicast, now->second);
            } else if (nodes_.count(unicast) != 0) {
                // An empty optional stands for a removed node, written as null in a change record.
                changed.emplace(unicast, std::nullopt);
            }
        }
    } else {
        for (const auto& [unicast, record] : state.nodes) consider(unicast, record);
        for (const auto& [unicast, node] : nodes_) {
            if (state.nodes.count(unicast) == 0) changed.emplace(unicast, std::nullopt);
        }
    }
    changes.nodes.reserve(changed.size());
    for (auto& entry : changed) changes.nodes.emplace_back(entry.first, std::move(entry.second));
    return changes;
}

// Tells whether the network keys, the id, the set of nodes or a device UUID differ from the base.
// It must be asked before apply(), which moves the changes into that base.
bool NetworkModelFragments::Changes::identityChanged(const NetworkModelFragments& base) const {
    if (!base.hasBase_) return true;
    if (headChanged) {
        for (const char* key : {"netKeys", "id"}) {
            const auto now = head.find(key);
            const auto before = base.head_.find(key);
            if ((now == head.end()) != (before == base.head_.end())) return true;
            // By text: picojson's == turns the integers it compares into doubles.
            if (now != head.end() && serializeJson(now->second, false) != serializeJson(before->second, false)) {
                return true;
            }
        }
    }
    for (const auto& [unicast, node] : nodes) {
        if (!node) return true;
        const auto stored = base.nodes_.find(unicast);
        if (stored == base.nodes_.end() || stored->second.record.deviceUUID != node->record.deviceUUID) return true;
    }
    return false;
}

void NetworkModelFragments::apply(Changes changes) {
    if (changes.headChanged) {
        head_ = std::move(changes.head);
        headCompact_ = std::move(changes.headCompact);
    }
    for (auto& [unicast, node] : changes.nodes) {
        const auto stored = nodes_.find(unicast);
        if (stored != nodes_.end()) {
            // The running total loses the old text before it gains the new one: replacing 300
            // bytes by 320 raises it by 20. The old entry is erased because emplace() would leave
            // an existing one as it is.
            nodesCompactSize_ -= stored->second.compact.size();
            nodes_.erase(stored);
        }
        if (node) {
            nodesCompactSize_ += node->compact.size();
            nodes_.emplace(unicast, std::move(*node));
        }
    }
    for (auto& record : changes.quietNodes) {
        const auto stored = nodes_.find(record.unicast);
        // Only the record is replaced. The JSON is the same, so the compact text and a cached
        // pretty text still hold.
        if (stored != nodes_.end()) stored->second.record = std::move(record);
    }
    hasBase_ = true;
}

std::string NetworkModelFragments::text(bool pretty) const {
    // Only an estimate for reserving memory; a wrong guess costs a reallocation, not a wrong text.
    std::size_t size = headCompact_.size() + 64;
    for (const auto& [unicast, node] : nodes_) size += (pretty ? 2 : 1) * node.compact.size() + 8;
    std::string out;
    out.reserve(size);

    const auto appendNodes = [&] {
        out += '[';
        bool first = true;
        for (const auto& [unicast, node] : nodes_) {
            if (!first) out += ',';
            first = false;
            if (pretty) {
                // The pretty text is made on first use and kept with the node. apply() puts in a
                // fresh node with an empty one when the content changes, so an outdated text is
                // not reused.
                if (node.pretty.empty()) appendPrettyAt(node.pretty, nodeToJson(node.record), 2);
                out += "\n    ";
                out += node.pretty;
            } else {
                out += node.compact;
            }
        }
        if (pretty && !nodes_.empty()) out += "\n  ";
        out += ']';
    };
    const auto appendMember = [&](const std::string& key, bool first) {
        if (!first) out += ',';
        if (pretty) out += "\n  ";
        out += quoted(key);
        out += pretty ? ": " : ":";
    };

    out += '{';
    bool first = true;
    bool nodesWritten = false;
    for (const auto& [key, value] : head_) {
        if (key == kNodesKey) continue;
        // The head is sorted by key, and "nodes" is slipped in before the first greater key, where
        // a sorted whole document would have it. With "id" and "netKeys" alone no key is greater,
        // so it is written after the loop.
        if (!nodesWritten && key > kNodesKey) {
            appendMember(kNodesKey, first);
            appendNodes();
            first = false;
            nodesWritten = true;
        }
        appendMember(key, first);
        first = false;
        if (pretty) {
            appendPrettyAt(out, value, 1);
        } else {
            out += serializeJson(value, false);
        }
    }
    if (!nodesWritten) {
        appendMember(kNodesKey, first);
        appendNodes();
    }
    if (pretty) out += "\n";
    out += '}';
    if (pretty) out += '\n';
    return out;
}

std::size_t NetworkModelFragments::compactSize() const {
    // The head, ,"nodes":[] and the nodes with a comma between each two.
    const std::size_t size = headCompact_.size() + std::string_view(",\"nodes\":[]").size() + nodesCompactSize_;
    return nodes_.empty() ? size : size + nodes_.size() - 1;
}

// A removal of node 5 with the head unchanged gives {"nodes":[[5,null]]}. The "nodes" array is
// written even when empty, because applyChangeRecord() refuses a record without it.
std::string NetworkModelFragments::changeRecord(const Changes& changes) {
    std::string out = "{";
    if (changes.headChanged) {
        out += "\"head\":";
        out += changes.headCompact;
        out += ',';
    }
    out += "\"nodes\":[";
    bool first = true;
    for (const auto& [unicast, node] : changes.nodes) {
        if (!first) out += ',';
        first = false;
        out += '[';
        out += std::to_string(unicast);
        out += ',';
        out += node ? node->compact : std::string("null");
        out += ']';
    }
    out += "]}";
    return out;
}

std::vector<std::string> NetworkModelFragments::deviceUuids() const {
    std::vector<std::string> out;
    out.reserve(nodes_.size());
    for (const auto& [unicast, node] : nodes_) out.push_back(bytesToLowerHex(node.record.deviceUUID));
    return out;
}

bool applyChangeRecord(picojson::object& doc, const std::string& record, std::string& error) {
    picojson::value parsed;
    error = parseJsonText(record, parsed, true);
    if (!error.empty()) return false;
    // Set in advance for the shape checks below and cleared once they have passed. The document is
    // not touched before that, so a refused record leaves it as it was.
    error = "not a change record";
    if (!parsed.is<picojson::object>()) return false;
    const picojson::object& changes = parsed.get<picojson::object>();
    const picojson::object* head = jsonObjectMember(changes, "head");
    const picojson::array* nodes = jsonArrayMember(changes, kNodesKey);
    if (!nodes || (changes.count("head") != 0 && !head)) return false;
    std::vector<std::pair<uint16_t, const picojson::value*>> nodeChanges;
    for (const auto& entry : *nodes) {
        if (!entry.is<picojson::array>()) return false;
        const picojson::array& pair = entry.get<picojson::array>();
        int64_t unicast = 0;
        // The range is checked before the cast to 16 bits, where 70000 would turn into 4464 and
        // hit another node.
        if (pair.size() != 2 || !pair[0].is<int64_t>() || !jsonNumberToI64(pair[0], unicast) || unicast < 0 ||
            unicast > 0xFFFF || !(pair[1].is<picojson::object>() || pair[1].is<picojson::null>())) {
            return false;
        }
        // The pointers lead into the parsed record, which must outlive the loop that uses them.
        nodeChanges.emplace_back(static_cast<uint16_t>(unicast), &pair[1]);
    }
    error.clear();

    if (head) {
        // A head in the record is complete, not a patch: members missing from it disappear from
        // the document, and only the nodes survive.
        for (auto it = doc.begin(); it != doc.end();) it = it->first == kNodesKey ? std::next(it) : doc.erase(it);
        for (const auto& [key, value] : *head) {
            if (key != kNodesKey) doc[key] = value;
        }
    }
    // With no node changes the stored array keeps its order and content.
    if (nodeChanges.empty()) return true;

    // Nodes keyed by address; any without one keep their place after them.
    std::map<uint16_t, picojson::value> keyed;
    picojson::array unkeyed;
    if (const picojson::array* stored = jsonArrayMember(doc, kNodesKey)) {
        for (const auto& node : *stored) {
            uint16_t unicast = 0;
            if (node.is<picojson::object>() && readJsonU16(node.get<picojson::object>(), "unicast", unicast)) {
                keyed.insert_or_assign(unicast, node);
            } else {
                unkeyed.push_back(node);
            }
        }
    }
    // The address in the pair selects the node. Removing an absent one does nothing, and for a
    // repeated address the last entry wins.
    for (const auto& [unicast, node] : nodeChanges) {
        if (node->is<picojson::null>()) {
            keyed.erase(unicast);
        } else {
            keyed.insert_or_assign(unicast, *node);
        }
    }
    picojson::array rebuilt;
    rebuilt.reserve(keyed.size() + unkeyed.size());
    for (auto& [unicast, node] : keyed) rebuilt.push_back(std::move(node));
    for (auto& node : unkeyed) rebuilt.push_back(std::move(node));
    doc[kNodesKey] = picojson::value(std::move(rebuilt));
    return true;
}

#pragma once
// The node snapshot made on the host worker: each node record is converted
// to its user-interface details only when it differs from the record of the
// snapshot before, and the snapshot names the nodes that changed.
#include <QList>
#include <QSet>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "host/UiRecords.h"

struct NodeSnapshotResult {
    QList<UiNodeDetails> all;    // one entry per record, in the records' order
    QList<UiNodeDetails> shown;  // `all` without the hidden nodes
    // Nodes of `shown` added, changed or removed against the previous result's `shown`.
    QList<quint16> changed;
    quint64 base = 0;  // the previous result's generation, 0 before the first
    quint64 generation = 0;
    int converted = 0;  // records converted for this result
};

class NodeSnapshotConverter {
public:
    using Result = NodeSnapshotResult;

    Result update(const std::vector<NodeRecord>& records, const QSet<quint16>& hidden);

private:
    struct Entry {
        NodeRecord record;
        UiNodeDetails details;
    };

    std::mutex mutex_;  // the worker's tasks run one at a time; this makes it plain
    std::unordered_map<quint16, Entry> entries_;
    // The lists of the last two results. The GUI thread lets go of the one
    // before when it takes the next, so its release there is one count; the
    // lists are freed here, on the worker.
    QList<UiNodeDetails> kept_[4];
    QSet<quint16> shown_;
    quint64 generation_ = 0;
};

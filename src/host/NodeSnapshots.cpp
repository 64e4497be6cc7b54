/*
 * Converts node records to user-interface details and reuses an earlier entry when its record is
 * equal. Each run builds a new entry map and shown set beside the old ones, collects the
 * differences and only then replaces them. The mutex covers the whole run, so base and generation
 * stay a matching pair.
 */
#include "host/NodeSnapshots.h"

NodeSnapshotConverter::Result NodeSnapshotConverter::update(const std::vector<NodeRecord>& records,
                                                            const QSet<quint16>& hidden) {
    std::lock_guard lock(mutex_);
    Result out;
    out.base = generation_;
    out.generation = ++generation_;
    out.all.reserve(static_cast<qsizetype>(records.size()));

    std::unordered_map<quint16, Entry> next;
    next.reserve(records.size());
    QSet<quint16> shown;
    QSet<quint16> changed;
    for (const NodeRecord& record : records) {
        const quint16 unicast = record.unicast;
        const bool visible = !hidden.contains(unicast);
        if (next.count(unicast)) {
            // A second record at one address is converted as it stands and not kept.
            out.all.append(nodeDetails(record));
            ++out.converted;
            if (visible) {
                out.shown.append(out.all.back());
                changed.insert(unicast);
            }
            continue;
        }
        auto earlier = entries_.find(unicast);
        Entry entry;
        if (earlier != entries_.end() && earlier->second.record == record) {
            entry = std::move(earlier->second);
        } else {
            entry.record = record;
            entry.details = nodeDetails(record);
            ++out.converted;
            if (visible) changed.insert(unicast);
        }
        out.all.append(entry.details);
        if (visible) {
            out.shown.append(entry.details);
            // A node that is no longer hidden counts as changed even if its record is the same.
            if (!shown_.contains(unicast)) changed.insert(unicast);
            shown.insert(unicast);
        }
        next.emplace(unicast, std::move(entry));
    }
    // Finds the nodes that were shown before and are now hidden or gone.
    for (quint16 unicast : std::as_const(shown_)) {
        if (!shown.contains(unicast)) changed.insert(unicast);
    }
    entries_ = std::move(next);
    shown_ = std::move(shown);
    out.changed = changed.values();
    // The previous pair moves down, which drops this object's hold on the pair before it.
    kept_[0] = std::move(kept_[2]);
    kept_[1] = std::move(kept_[3]);
    kept_[2] = out.all;
    kept_[3] = out.shown;
    return out;
}

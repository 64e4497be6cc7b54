/*
 * Turns bus events into changes of the stored rows, snapshot, key indexes and groups, and
 * announces them through signals. Members are written before their signal goes out, so a directly
 * connected slot that reads the getters finds the new values; a row insertion is framed by one
 * signal before and one after. Payloads are loosely typed maps, so the helpers in front decide
 * what a missing or unreadable field becomes.
 */
#include "host/UiStore.h"

#include <QDateTime>

#include <algorithm>

namespace {

// A key that is present wins over the default, whatever it converts to.
QString textOf(const QVariantMap& payload, const QString& key, const QString& fallback = {}) {
    const auto it = payload.constFind(key);
    return it == payload.constEnd() ? fallback : it->toString();
}

// Text that is no number gives 0 from toInt(), not the fallback: "idx" holding "abc" reads 0, a
// missing "idx" reads -1.
int intOf(const QVariantMap& payload, const QString& key, int fallback) {
    const auto it = payload.constFind(key);
    return it == payload.constEnd() ? fallback : it->toInt();
}

qint64 int64Of(const QVariantMap& payload, const QString& key, qint64 fallback) {
    const auto it = payload.constFind(key);
    return it == payload.constEnd() ? fallback : it->toLongLong();
}

bool boolOf(const QVariantMap& payload, const QString& key) {
    const auto it = payload.constFind(key);
    return it != payload.constEnd() && it->toBool();
}

// An absent key arrives here as an invalid QVariant and yields an empty list, so a key-list event
// without "indices" clears the stored indexes. An entry that is no number stays in its place as 0.
QList<int> intList(const QVariant& value) {
    QList<int> out;
    const QVariantList list = value.toList();
    out.reserve(list.size());
    for (const QVariant& v : list) out.append(v.toInt());
    return out;
}

int hexDigit(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// Bytes up to the first pair that is not hexadecimal; the rest stay zero.
Key128 labelFromText(const QString& text) {
    // Only the form without dashes has 32 characters; a dashed UUID has 36 and leaves the label
    // all zero.
    Key128 label{};
    if (text.size() != 32) return label;
    for (int i = 0; i < 16; ++i) {
        const int hi = hexDigit(text[2 * i]);
        const int lo = hexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) break;
        label[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return label;
}

}  // namespace

UiStore::UiStore(QObject* parent)
    : QObject(parent), nowMs_([] { return QDateTime::currentMSecsSinceEpoch(); }) {}

// The function must be callable: addTimestampedLine() calls it unchecked, and an empty
// std::function throws std::bad_function_call.
void UiStore::setClockForTesting(std::function<qint64()> nowMs) { nowMs_ = std::move(nowMs); }

// A plain group with an empty name still ends the search; the virtual table is asked only when the
// plain one has no entry. An unknown address gives an empty text.
QString UiStore::groupName(quint16 address) const {
    if (const auto it = groupNames_.constFind(address); it != groupNames_.constEnd()) return *it;
    if (const auto it = virtualGroupNames_.constFind(address); it != virtualGroupNames_.constEnd()) return *it;
    return {};
}

QList<quint16> UiStore::groupAddresses() const {
    QList<quint16> out = groupNames_.keys();
    std::sort(out.begin(), out.end());
    return out;
}

void UiStore::apply(UiBusEvent e) {
    switch (e.kind) {
    case UiBusEvent::IoOpened:
        emit ioStateChanged(true);
        break;
    case UiBusEvent::IoClosed:
        emit ioStateChanged(false);
        break;
    case UiBusEvent::BackendRunning:
        emit backendStateChanged(true);
        break;
    case UiBusEvent::BackendStopped:
        emit backendStateChanged(false);
        break;
    case UiBusEvent::UnprovUpsert:
        upsertUnprov(e.payload);
        break;
    case UiBusEvent::UnprovClear:
        // Rows and index go together: the index holds positions in the row list, and a leftover
        // entry could point at another device's row later.
        unprovRows_.clear();
        unprovRowByUuid_.clear();
        emit unprovReset();
        break;
    case UiBusEvent::ProvDone:
        applyProvDone(e.payload);
        break;
    case UiBusEvent::NetKeyList:
        netKeyIndexes_ = intList(e.payload.value(QStringLiteral("indices")));
        emit netKeysChanged(netKeyIndexes_);
        break;
    case UiBusEvent::AppKeyList:
        appKeyIndexes_ = intList(e.payload.value(QStringLiteral("indices")));
        emit appKeysChanged(appKeyIndexes_);
        break;
    case UiBusEvent::NodesSnapshot:
        // The exact type decides: a UiNodeSnapshot brings its own change list, so a reader may
        // limit itself to the nodes named there.
        if (e.value.metaType() == QMetaType::fromType<UiNodeSnapshot>()) {
            const UiNodeSnapshot snapshot = e.value.value<UiNodeSnapshot>();
            nodeSnapshot_ = snapshot.nodes;
            nodeChanges_ = snapshot.changes;
        } else {
            // A plain list changes every node; a value that does not convert leaves an empty snapshot.
            nodeSnapshot_ = e.value.value<QList<UiNodeDetails>>();
            nodeChanges_ = UiNodeChanges{};
        }
        emit nodesSnapshotChanged();
        break;
    case UiBusEvent::NodeResetFail:
        emit nodeResetFailed(intOf(e.payload, QStringLiteral("unicast"), 0));
        break;
    case UiBusEvent::GroupList:
        rebuildGroups(e.payload);
        break;
    case UiBusEvent::ScanState: {
        const bool running = boolOf(e.payload, QStringLiteral("running"));
        emit logLineAdded(running ? QStringLiteral("[STORE] scanning=1") : QStringLiteral("[STORE] scanning=0"));
        emit scanStateChanged(running);
        break;
    }
    case UiBusEvent::LogLine:
        addTimestampedLine(textOf(e.payload, QStringLiteral("text")));
        break;
    default:
        break;
    }
}

// Inserts or replaces by UUID. A replacement takes the whole row from the payload, so a field
// missing in a later event falls back to its default: an update without "name" blanks the name.
void UiStore::upsertUnprov(const QVariantMap& payload) {
    UiUnprovDevice row;
    row.uuid = textOf(payload, QStringLiteral("uuid"));
    if (row.uuid.isEmpty()) return;
    row.name = textOf(payload, QStringLiteral("name"));
    row.mac = textOf(payload, QStringLiteral("mac"));
    row.rssi = intOf(payload, QStringLiteral("rssi"), 0);
    row.rxTime = int64Of(payload, QStringLiteral("rxTime"), 0);
    row.index = payload.contains(QStringLiteral("index")) ? intOf(payload, QStringLiteral("index"), -1)
                                                          : intOf(payload, QStringLiteral("idx"), -1);
    row.inDb = boolOf(payload, QStringLiteral("inDb"));

    const int existing = unprovRowByUuid_.value(row.uuid, -1);
    if (existing >= 0 && existing < unprovRows_.size()) {
        unprovRows_[existing] = row;
        emit unprovRowUpdated(existing);
        return;
    }
    // Sent while the list still has its old size, because a Qt row model must announce the
    // position first: with three rows stored, the new one is row 3.
    emit unprovAboutToInsert(static_cast<int>(unprovRows_.size()));
    unprovRows_.append(row);
    unprovRowByUuid_.clear();
    // The index must be complete before unprovInserted(), since a slot may look the new row up by
    // UUID.
    for (int i = 0; i < unprovRows_.size(); ++i) unprovRowByUuid_.insert(unprovRows_[i].uuid, i);
    emit unprovInserted();
}

// One event can raise several signals, in a fixed order: log line, failure, result, block. The
// conditions are independent, and provDoneChanged goes out even when the result text is empty.
void UiStore::applyProvDone(const QVariantMap& payload) {
    const QString resultText = textOf(payload, QStringLiteral("resultText"));
    const int unicast = intOf(payload, QStringLiteral("unicast"), 0);
    const int idx = intOf(payload, QStringLiteral("idx"), -1);
    // The address is cut to 16 bits and padded to four lower-case digits: unicast 26 prints as
    // "uni=0x001a".
    if (!resultText.isEmpty()) {
        // Not timestamped: lastLogMs stays as it is.
        emit logLineAdded(QStringLiteral("[PROV] %1 uni=0x%2")
                              .arg(resultText, QString::number(unicast & 0xFFFF, 16).rightJustified(4, u'0')));
    }
    const QString why = textOf(payload, QStringLiteral("message"));
    if (!why.isEmpty()) emit provisioningFailed(idx, why);
    emit provDoneChanged(resultText, idx, unicast);
    const QString reason = textOf(payload, QStringLiteral("failureReason"));
    if (!reason.isEmpty()) {
        emit provisioningBlocked(idx, reason, intOf(payload, QStringLiteral("ownerAreaId"), -1),
                                 textOf(payload, QStringLiteral("ownerAreaName")),
                                 textOf(payload, QStringLiteral("failureMessage")));
    }
}

void UiStore::rebuildGroups(const QVariantMap& payload) {
    groupEntries_.clear();
    groupNames_.clear();
    virtualGroupNames_.clear();
    const QVariantList groups = payload.value(QStringLiteral("groups")).toList();
    for (const QVariant& item : groups) {
        const QVariantMap map = item.toMap();
        UiGroupEntry entry;
        entry.name = map.value(QStringLiteral("name")).toString();
        entry.isVirtual = map.value(QStringLiteral("isVirtual")).toBool();
        const int address = map.value(QStringLiteral("addr")).toInt();
        entry.addr = static_cast<quint16>(address);
        entry.labelUuid = labelFromText(map.value(QStringLiteral("uuid")).toString());
        // Entries with address 0 or less stay in the entry list but cannot be looked up by name.
        // For a repeated address the later name replaces the earlier one within its table, while
        // both entries are kept.
        if (address > 0) (entry.isVirtual ? virtualGroupNames_ : groupNames_).insert(entry.addr, entry.name);
        groupEntries_.append(std::move(entry));
    }
    emit groupsChanged();
}

void UiStore::addTimestampedLine(const QString& text) {
    if (text.isEmpty()) return;
    const qint64 now = nowMs_();
    const QString stamp = QDateTime::fromMSecsSinceEpoch(now).toString(QStringLiteral("HH:mm:ss.zzz"));
    // 0 stands for no line yet, so the first line has no delta. Lines at 1000 and 1250 give
    // "+250ms " on the second.
    const QString delta = lastLogMs_ == 0 ? QString() : QStringLiteral("+%1ms ").arg(now - lastLogMs_);
    lastLogMs_ = now;
    // One pass, so a "%1" inside the text stays as it is.
    emit logLineAdded(QStringLiteral("[%1] %2%3").arg(stamp, delta, text));
}

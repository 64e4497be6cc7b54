// Key and group lists of the open area: read on the host worker, published
// on the GUI thread through the store.
#include <algorithm>

#include "host/MeshHostWrapper.h"
#include "host/WrapperLines.h"
#include "mesh/Formatting.h"
#include "storage/DataFolders.h"

// Without an open database the reply still goes out, with an empty list, so a listener always gets
// an answer once the task has run.
void MeshHostWrapper::requestNetKeys() {
    if (!host_) return;
    // The database pointer is fetched inside the task: it must be the one open when the task runs,
    // not when it was posted.
    host_->post([this] {
        ProjectDatabase* db = host_->projectDb();
        QVariantList indices;
        if (db) {
            for (const NetKeyRecord& key : db->netKeys()) indices.append(int(key.netKeyIndex));
        }
        queueOnGuiThread([this, indices = std::move(indices)] {
            emitUiEvent(UiBusEvent::NetKeyList, {{QStringLiteral("indices"), indices}});
        });
    });
}

void MeshHostWrapper::requestGroups() {
    if (!host_) return;
    host_->post([this] {
        ProjectDatabase* db = host_->projectDb();
        std::vector<GroupRecord> groups;
        if (db) groups = db->listGroups();
        // The records travel as they are; they become variants only on the GUI thread.
        queueOnGuiThread([this, groups = std::move(groups)] {
            emitUiEvent(UiBusEvent::GroupList, {{QStringLiteral("groups"), groupsToVariantList(groups)}});
        });
    });
}

// ---- the rest of the key and group lists, the store edits ----
//
// Edits run here on the GUI thread against the store, which takes its own
// mutex per operation; a successful edit asks for the matching list again so
// the user interface learns of it through the usual reply. Key material never
// reaches the audit record or the log: indexes and "key_length" only.

namespace {

const QString kConfig = QStringLiteral("config");

// Keeps the low 16 bits without a range check: 65537 becomes 1 and -1 becomes 0xFFFF.
uint16_t low16(int value) { return static_cast<uint16_t>(value); }

QString indexText(int value) { return formatHex16Text(low16(value)); }

QString outcome(bool ok) { return ok ? QStringLiteral("OK") : QStringLiteral("FAIL"); }

// Counts characters, not bytes, without surrounding white space: a full 128-bit key in plain
// hexadecimal gives 32.
int keyLength(const QString& keyHex) { return int(keyHex.trimmed().size()); }

}  // namespace

// The reply repeats netKeyIndex as the caller passed it, so that the lists of several NetKeys can
// be told apart; only the comparison uses the low 16 bits.
void MeshHostWrapper::requestAppKeys(int netKeyIndex) {
    if (!host_) return;
    host_->post([this, netKeyIndex] {
        QVariantList indices;
        if (ProjectDatabase* db = host_->projectDb()) {
            for (const AppKeyRecord& key : db->appKeys()) {
                if (key.netKeyIndex == low16(netKeyIndex)) indices.append(int(key.appKeyIndex));
            }
        }
        queueOnGuiThread([this, netKeyIndex, indices = std::move(indices)] {
            emitUiEvent(UiBusEvent::AppKeyList,
                        {{QStringLiteral("netKeyIndex"), netKeyIndex}, {QStringLiteral("indices"), indices}});
        });
    });
}

void MeshHostWrapper::requestKeysSnapshot() {
    if (!host_) return;
    // The storage kind, the area and the row function are taken before posting, so the task works
    // with the values that held at the time of the request.
    const bool sqlite = useSqlite();
    // Ids below 1 all count as area 0.
    const int area = currentAreaId.load() < 1 ? 0 : currentAreaId.load();
    auto listAreaKeys = areas_.listAreaApplicationKeys;
    host_->post([this, sqlite, area, listAreaKeys = std::move(listAreaKeys)] {
        KeysSnapshot snapshot;
        if (ProjectDatabase* db = host_->projectDb()) {
            snapshot.netKeys = db->netKeys();
            snapshot.appKeys = db->appKeys();
        }
        // The function may be unset, and calling it then would fail; the area rows simply stay
        // empty.
        if (sqlite && listAreaKeys) {
            for (const AreaApplicationKeyRow& row : listAreaKeys()) {
                if (row.areaId == area) snapshot.areaRows.push_back(row);
            }
        }
        queueOnGuiThread([this, snapshot = std::move(snapshot)] { publishKeysSnapshot(snapshot); });
    });
}

// Builds two views of one snapshot. The combined list has a row per AppKey and one per NetKey
// without AppKeys; the management lists keep the kinds apart. With NetKeys 0 and 1 and AppKey 5
// bound to 0, the combined list holds NetKey 1 with an empty AppKey text, then AppKey 5 with the
// text of NetKey 0.
void MeshHostWrapper::publishKeysSnapshot(const KeysSnapshot& snapshot) {
    QHash<quint16, QString> netKeyText;
    QList<UiNetKeyRecord> netKeys;
    for (const NetKeyRecord& k : snapshot.netKeys) {
        // Filled completely before the AppKey loop, which looks up its NetKey texts here.
        netKeyText.insert(k.netKeyIndex, keyHex(k.netKey));
        netKeys.append(UiNetKeyRecord{k.netKeyIndex, keyHex(k.netKey)});
    }
    QList<UiAppKeyRecord> appKeys;
    QList<UiKeyRecord> keys;
    QSet<quint16> boundNetKeys;
    for (const AppKeyRecord& k : snapshot.appKeys) {
        appKeys.append(UiAppKeyRecord{k.appKeyIndex, k.netKeyIndex, keyHex(k.key)});
        // If the bound NetKey is not in the snapshot, value() gives an empty text and the AppKey
        // keeps its row.
        keys.append(UiKeyRecord{k.appKeyIndex, netKeyText.value(k.netKeyIndex), keyHex(k.key), false});
        boundNetKeys.insert(k.netKeyIndex);
    }
    // A NetKey that no AppKey is bound to still gets a row of its own.
    for (const NetKeyRecord& k : snapshot.netKeys) {
        if (!boundNetKeys.contains(k.netKeyIndex)) keys.append(UiKeyRecord{k.netKeyIndex, keyHex(k.netKey), {}, false});
    }
    QList<UiAreaKeyMapRecord> areaKeys;
    for (const AreaApplicationKeyRow& row : snapshot.areaRows) {
        areaKeys.append(UiAreaKeyMapRecord{row.areaId, row.applicationId, row.appKeyIndex, row.netKeyIndex});
    }
    // The sort has to be stable because AppKey and NetKey rows share the index field: AppKey 1 and
    // an unbound NetKey 1 compare equal, and the AppKey row, appended first, stays in front.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    std::stable_sort(netKeys.begin(), netKeys.end(),
                     [](const auto& a, const auto& b) { return a.netKeyIndex < b.netKeyIndex; });
    std::stable_sort(appKeys.begin(), appKeys.end(),
                     [](const auto& a, const auto& b) { return a.appKeyIndex < b.appKeyIndex; });
    std::stable_sort(areaKeys.begin(), areaKeys.end(), [](const auto& a, const auto& b) { return a.areaId < b.areaId; });
    emit keysSnapshotChanged(keys);
    emit keysManagementSnapshotChanged(netKeys, appKeys, areaKeys);
}

// Adds only, never overwrites: an index already in the store is logged as FAIL and keeps its key.
// Text that is not a valid key ends the call before the store is touched.
void MeshHostWrapper::dbAddNetKey(int netKeyIndex, QString netKeyHex) {
    if (!host_) return;
    emitAuditRecord(kConfig, QStringLiteral("db_add_net_key"),
                    {{QStringLiteral("net_key_index"), netKeyIndex}, {QStringLiteral("key_length"), keyLength(netKeyHex)}});
    Key128 key{};
    if (!hexToBytes(netKeyHex, key)) {
        log(QStringLiteral("[DB] NetKey add invalid hex for idx=%1").arg(indexText(netKeyIndex)));
        return;
    }
    ProjectDatabase* db = host_->projectDb();
    bool ok = false;
    NetKeyRecord existing;
    // The lookup serves as an existence test; the record it fills is not used.
    if (db && !db->getNetKey(low16(netKeyIndex), existing)) {
        ok = db->addNetKey(makeNetKeyRecord(low16(netKeyIndex), key));
        db->flush();
    }
    log(QStringLiteral("[DB] NetKey add idx=%1 %2").arg(indexText(netKeyIndex), outcome(ok)));
    if (ok) requestNetKeys();
}

void MeshHostWrapper::dbRemoveNetKey(int netKeyIndex) {
    if (!host_) return;
    emitAuditRecord(kConfig, QStringLiteral("db_remove_net_key"), {{QStringLiteral("net_key_index"), netKeyIndex}});
    ProjectDatabase* db = host_->projectDb();
    const bool ok = db && db->removeNetKey(low16(netKeyIndex));
    // The flush follows even when no key was removed; only the list request depends on success.
    if (db) db->flush();
    log(QStringLiteral("[DB] NetKey delete idx=%1 %2").arg(indexText(netKeyIndex), outcome(ok)));
    if (ok) requestNetKeys();
}

// Works like dbAddNetKey() with one more condition: the NetKey to bind to must already be in the
// store, so this call creates no AppKey with a dangling binding.
void MeshHostWrapper::dbAddAppKey(int netKeyIndex, int appKeyIndex, QString appKeyHex) {
    if (!host_) return;
    emitAuditRecord(kConfig, QStringLiteral("db_add_app_key"),
                    {{QStringLiteral("net_key_index"), netKeyIndex},
                     {QStringLiteral("app_key_index"), appKeyIndex},
                     {QStringLiteral("key_length"), keyLength(appKeyHex)}});
    Key128 key{};
    if (!hexToBytes(appKeyHex, key)) {
        log(QStringLiteral("[DB] AppKey add invalid hex for app=%1 net=%2")
                .arg(indexText(appKeyIndex), indexText(netKeyIndex)));
        return;
    }
    ProjectDatabase* db = host_->projectDb();
    bool ok = false;
    AppKeyRecord existingApp;
    NetKeyRecord boundNet;
    if (db && !db->getAppKey(low16(appKeyIndex), existingApp) && db->getNetKey(low16(netKeyIndex), boundNet)) {
        ok = db->addAppKey(makeAppKeyRecord(low16(appKeyIndex), low16(netKeyIndex), key));
        db->flush();
    }
    log(QStringLiteral("[DB] AppKey add app=%1 net=%2 %3")
            .arg(indexText(appKeyIndex), indexText(netKeyIndex), outcome(ok)));
    if (ok) requestAppKeys(netKeyIndex);
}

void MeshHostWrapper::dbRemoveAppKey(int appKeyIndex) {
    if (!host_) return;
    emitAuditRecord(kConfig, QStringLiteral("db_remove_app_key"), {{QStringLiteral("app_key_index"), appKeyIndex}});
    ProjectDatabase* db = host_->projectDb();
    AppKeyRecord stored;
    // The record is read before the removal, because it alone tells which NetKey's list has to be
    // requested afterwards.
    const bool known = db && db->getAppKey(low16(appKeyIndex), stored);
    const bool ok = db && db->removeAppKey(low16(appKeyIndex));
    if (db) db->flush();
    log(QStringLiteral("[DB] AppKey delete app=%1 %2").arg(indexText(appKeyIndex), outcome(ok)));
    if (ok && known) requestAppKeys(stored.netKeyIndex);
}

// The host's listen groups are synchronised only when the store took the name. The list is
// requested in either case, so the user interface ends up showing what the store holds.
void MeshHostWrapper::dbAddGroup(int addr, QString name) {
    if (!host_) return;
    InitKeys();
    emitAuditRecord(kConfig, QStringLiteral("db_add_group"),
                    {{QStringLiteral("addr"), indexText(addr)}, {QStringLiteral("name"), name}});
    if (ProjectDatabase* db = host_->projectDb()) {
        if (db->setGroupName(low16(addr), name.toStdString())) host_->syncListenGroupsFromStore();
        db->flush();
    }
    requestGroups();
}

// Same order as in dbAddGroup(): change the store, synchronise the listen groups from it, flush,
// then request the list. Synchronising earlier would still pick up the removed group.
void MeshHostWrapper::dbRemoveGroup(int addr) {
    if (!host_) return;
    emitAuditRecord(kConfig, QStringLiteral("db_remove_group"), {{QStringLiteral("addr"), indexText(addr)}});
    if (ProjectDatabase* db = host_->projectDb()) {
        if (db->removeGroup(low16(addr))) host_->syncListenGroupsFromStore();
        db->flush();
    }
    requestGroups();
}

// Unlike the single edits, a refused replacement requests no list; the caller learns of it from
// the return value.
bool MeshHostWrapper::replaceGroups(const std::vector<GroupRecord>& groups) {
    if (!host_) return false;
    InitKeys();
    emitAuditRecord(kConfig, QStringLiteral("db_replace_groups"), {{QStringLiteral("count"), int(groups.size())}});
    ProjectDatabase* db = host_->projectDb();
    if (!db) return false;
    const bool ok = db->replaceGroups(groups);
    if (ok) host_->syncListenGroupsFromStore();
    db->flush();
    if (ok) requestGroups();
    return ok;
}

void MeshHostWrapper::setLocalListenGroups(QList<int> groups) {
    if (!host_) return;
    std::vector<uint16_t> extra;
    for (int g : groups) {
        // Drops zero and negative entries before the cast, which would turn -1 into 0xFFFF. The
        // host is called even when nothing is left.
        if (g > 0) extra.push_back(low16(g));
    }
    host_->setLocalListenGroups(extra);
}

// Empty text means that no host or database is open. The address is only worked out from the
// present groups, not stored, so a second call before a group is added starts from the same list.
QString MeshHostWrapper::allocateGroupAddr() const {
    if (!host_ || !host_->projectDb()) return {};
    return wrapperlines::nextGroupAddressText(host_->projectDb()->listGroups());
}

// The mark only moves up. With 500 stored, 500 is refused and 501 is accepted: going back would
// repeat sequence numbers under the same IV index, and receivers drop such messages as replays.
bool MeshHostWrapper::saveTxSeq(quint32 seq) {
    if (!host_) return false;
    ProjectDatabase* db = host_->projectDb();
    // A SEQ has 24 bits: a higher mark would end all sending until an IV Update.
    if (!db || db->txSeq() >= seq || seq > kMaxTxSeq) return false;
    db->raiseTxSeq(seq);
    // Read back to make sure that the store now holds exactly this mark before anything else
    // follows it.
    if (db->txSeq() != seq) return false;
    const bool saved = db->flush();
    // The run-time counter follows the raised mark whether or not it reached the disk.
    host_->runtimeDb().setSeq(seq);
    // A mark that did not reach the disk returns false and leaves no audit record, although the
    // raised values stay in memory.
    if (!saved) return false;
    emitAuditRecord(kConfig, QStringLiteral("tx_seq_save"), {{QStringLiteral("tx_seq"), QString::number(seq)}});
    log(QStringLiteral("[DB] txSeq saved %1").arg(seq));
    return true;
}

// Sequence numbers are counted per IV index, so a stop lasts until the network moves to a new one.
// The index is logged in hexadecimal; the signal carries a reason only when sending stops.
void MeshHostWrapper::onSendingState(bool stopped, quint32 ivIndex) {
    if (!stopped) {
        log(QStringLiteral("[TX] sending resumed iv=0x%1").arg(ivIndex, 0, 16));
        emit sendingStateChanged(false, {});
        return;
    }
    log(QStringLiteral("[TX] sending stopped: sequence numbers exhausted iv=0x%1").arg(ivIndex, 0, 16));
    emit sendingStateChanged(
        true, QStringLiteral("Sending stopped: sequence numbers used up; the network needs an IV Update"));
}

bool MeshHostWrapper::hasDefaultSettings() const {
    return host_ && host_->projectDb() && host_->projectDb()->hasDefaultSettings();
}

// Without a database this returns a default-constructed value that looks like any other;
// hasDefaultSettings() tells whether the store really has settings.
DeviceDefaultSettings MeshHostWrapper::defaultSettings() const {
    if (!host_ || !host_->projectDb()) return {};
    return host_->projectDb()->defaultSettings();
}

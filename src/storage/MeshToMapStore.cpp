/*
 * Keeps two sorted maps, device UUID to map id and element address to map id, and stores them side
 * by side in one JSON object. Loading goes through adopt(), which filters the stored members. A
 * change first checks its input against the maps, copies what it is about to alter, edits the live
 * maps and hands the copies to saveOrRestore(). Both paths end in reindex(), because the look-ups
 * by map id are derived from the two link maps and would otherwise answer for old links.
 */
#include "storage/MeshToMapStore.h"

#include <QJsonObject>
#include <QSet>

#include "storage/AddressText.h"
#include "storage/JsonFile.h"

namespace {

const QString kDocumentName = QStringLiteral("_mesh_to_map_data.json");

// "0x" and four upper-case hexadecimal digits: 0x00A1.
QString addressKey(quint16 address) {
    return QStringLiteral("0x") + QStringLiteral("%1").arg(address, 4, 16, QLatin1Char('0')).toUpper();
}

// An id may belong to one key within a map, but the two maps are checked apart, so a device and an
// element may share an id. The key itself is left out of the test, so repeating an existing link
// is not refused.
template <typename Key>
bool idTakenByOther(const QMap<Key, QString>& links, const Key& self, const QString& mapId) {
    for (auto it = links.cbegin(); it != links.cend(); ++it) {
        if (it.value() == mapId && it.key() != self) return true;
    }
    return false;
}

}  // namespace

bool MeshToMapStore::load() {
    JsonFile file(kDocumentName);
    if (!loadJsonFile(file) || !file.document.isObject()) return false;
    return adopt(file);
}

bool MeshToMapStore::loadOrStartEmpty() {
    JsonFile file(kDocumentName);
    if (!loadJsonFile(file)) {
        // Only a document that exists but cannot be read is refused here; starting empty in that
        // case would let the next save replace it.
        if (file.unreadable) return false;
        deviceLinks_.clear();
        addressLinks_.clear();
        reindex();
        return true;
    }
    if (!file.document.isObject()) return false;
    return adopt(file);
}

// Fills local maps first and assigns them at the end. Members that are not text, have an empty id
// or a malformed address are skipped, not treated as a failure, and the next save no longer writes
// them.
bool MeshToMapStore::adopt(const JsonFile& file) {
    const QJsonObject obj = file.document.object();
    QMap<QString, QString> devices;
    QMap<quint16, QString> addresses;
    QSet<QString> deviceIds, addressIds;
    for (auto it = obj.constBegin(); it != obj.constEnd(); ++it) {
        if (!it.value().isString()) continue;
        const QString mapId = it.value().toString();
        if (mapId.isEmpty()) continue;
        const QString& key = it.key();
        // The prefix decides the kind of link: "0x00A1" is read as address 161, and a key without
        // "0x" is taken as a device UUID. Address 0 is refused because addressForMapId() returns 0
        // for "no link".
        if (key.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
            quint16 address = 0;
            if (!parseUInt16Digits(QStringView(key).mid(2), 16, address) || address == 0 || addressIds.contains(mapId)) continue;
            addresses.insert(address, mapId);
            addressIds.insert(mapId);
        } else {
            // The first key that claims an id keeps it, which gives the loaded maps the same
            // one-key-per-id rule that the link methods enforce.
            if (deviceIds.contains(mapId)) continue;
            devices.insert(key, mapId);
            deviceIds.insert(mapId);
        }
    }
    deviceLinks_ = devices;
    addressLinks_ = addresses;
    reindex();
    return true;
}

void MeshToMapStore::reindex() {
    uuidByMapId_.clear();
    addressByMapId_.clear();
    // In key order, the first key of an id is kept.
    for (auto it = deviceLinks_.cbegin(); it != deviceLinks_.cend(); ++it) {
        if (!uuidByMapId_.contains(it.value())) uuidByMapId_.insert(it.value(), it.key());
    }
    for (auto it = addressLinks_.cbegin(); it != addressLinks_.cend(); ++it) {
        if (!addressByMapId_.contains(it.value())) addressByMapId_.insert(it.value(), it.key());
    }
}

bool MeshToMapStore::save() {
    QJsonObject obj;
    for (auto it = deviceLinks_.cbegin(); it != deviceLinks_.cend(); ++it) obj.insert(it.key(), it.value());
    for (auto it = addressLinks_.cbegin(); it != addressLinks_.cend(); ++it) obj.insert(addressKey(it.key()), it.value());
    JsonFile file(kDocumentName);
    file.document = QJsonDocument(obj);
    return saveJsonFile(file);
}

// The arguments are the maps as they were before the change. A caller that altered just one map
// passes the other live map, which then is assigned to itself without effect.
bool MeshToMapStore::saveOrRestore(const QMap<QString, QString>& devices, const QMap<quint16, QString>& addresses) {
    const bool saved = save();
    if (!saved) {
        deviceLinks_ = devices;
        addressLinks_ = addresses;
    }
    reindex();
    return saved;
}

// A UUID that is already linked moves to the new id, whereas linkDevice() refuses such a move.
bool MeshToMapStore::linkUuid(const QString& uuidIn, const QString& mapIdIn) {
    const QString uuid = uuidIn.trimmed(), mapId = mapIdIn.trimmed();
    if (uuid.isEmpty() || mapId.isEmpty() || idTakenByOther(deviceLinks_, uuid, mapId)) return false;
    const auto devices = deviceLinks_;
    deviceLinks_.insert(uuid, mapId);
    return saveOrRestore(devices, addressLinks_);
}

bool MeshToMapStore::linkAddress(quint16 address, const QString& mapIdIn) {
    const QString mapId = mapIdIn.trimmed();
    if (address == 0 || mapId.isEmpty() || idTakenByOther(addressLinks_, address, mapId)) return false;
    const auto addresses = addressLinks_;
    addressLinks_.insert(address, mapId);
    return saveOrRestore(deviceLinks_, addresses);
}

bool MeshToMapStore::linkDevice(const QString& uuidIn, const QString& mapIdIn, const QList<quint16>& addresses,
                                const QList<QString>& mapIds) {
    const QString uuid = uuidIn.trimmed(), mapId = mapIdIn.trimmed();
    if (uuid.isEmpty() || mapId.isEmpty() || addresses.isEmpty() || addresses.size() != mapIds.size()) return false;
    const auto existing = deviceLinks_.constFind(uuid);
    if ((existing != deviceLinks_.cend() && existing.value() != mapId) || idTakenByOther(deviceLinks_, uuid, mapId)) {
        return false;
    }
    // All pairs are checked before either map is touched, so a refusal in the middle of the list
    // needs no undoing.
    QList<QString> channelIds;
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        const quint16 address = addresses[i];
        const QString channelId = mapIds[i].trimmed();
        if (address == 0 || channelId.isEmpty()) return false;
        // indexOf() gives the first position of the address, so a repeat shows as a smaller index:
        // in 5, 6, 5 the last entry has i = 2 and finds 0. Repeated ids are caught through the
        // list of those accepted so far.
        if (addresses.indexOf(address) < i || channelIds.contains(channelId)) return false;
        const auto linked = addressLinks_.constFind(address);
        if (linked != addressLinks_.cend() && linked.value() != channelId) return false;
        if (idTakenByOther(addressLinks_, address, channelId)) return false;
        channelIds.append(channelId);
    }
    const auto devicesBefore = deviceLinks_;
    const auto addressesBefore = addressLinks_;
    deviceLinks_.insert(uuid, mapId);
    for (qsizetype i = 0; i < addresses.size(); ++i) addressLinks_.insert(addresses[i], channelIds[i]);
    return saveOrRestore(devicesBefore, addressesBefore);
}

bool MeshToMapStore::unlinkUuid(const QString& uuidIn) {
    const QString uuid = uuidIn.trimmed();
    if (!deviceLinks_.contains(uuid)) return false;
    const auto devices = deviceLinks_;
    deviceLinks_.remove(uuid);
    return saveOrRestore(devices, addressLinks_);
}

bool MeshToMapStore::unlinkAddress(quint16 address) {
    if (!addressLinks_.contains(address)) return false;
    const auto addresses = addressLinks_;
    addressLinks_.remove(address);
    return saveOrRestore(deviceLinks_, addresses);
}

bool MeshToMapStore::unlinkDevice(const QString& uuidIn, const QList<quint16>& addresses) {
    const QString uuid = uuidIn.trimmed();
    const auto devicesBefore = deviceLinks_;
    const auto addressesBefore = addressLinks_;
    bool changed = deviceLinks_.remove(uuid) > 0;
    // remove() stands before the || so that it runs for each address; the other way round, the
    // first success would skip the remaining removals.
    for (quint16 address : addresses) changed = addressLinks_.remove(address) > 0 || changed;
    // Having nothing to remove counts as success and writes nothing, unlike unlinkUuid() and
    // unlinkAddress(), which return false then.
    if (!changed) return true;
    return saveOrRestore(devicesBefore, addressesBefore);
}

QString MeshToMapStore::mapIdForUuid(const QString& uuid) const { return deviceLinks_.value(uuid.trimmed()); }

// An unknown id gives the default value 0, which no stored link uses as its address.
quint16 MeshToMapStore::addressForMapId(const QString& mapId) const { return addressByMapId_.value(mapId.trimmed()); }

QString MeshToMapStore::uuidForMapId(const QString& mapId) const { return uuidByMapId_.value(mapId.trimmed()); }

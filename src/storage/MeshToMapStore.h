#pragma once
// Which map item stands for which mesh node: device UUIDs and element
// addresses linked to map item identifiers, kept for the open area in the
// project data document "_mesh_to_map_data.json".
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

struct JsonFile;

class MeshToMapStore {
public:
    // Rebuilds both maps from the stored document; false (maps unchanged)
    // when it cannot be read or is not an object.
    bool load();
    // As load(), but a document that is simply not there yet gives an empty
    // store and true; false only when a stored document cannot be read.
    bool loadOrStartEmpty();
    bool save();

    // Every changing operation saves at once; when the save fails the maps
    // are put back as they were and the result is false.
    bool linkUuid(const QString& uuid, const QString& mapId);
    bool linkAddress(quint16 address, const QString& mapId);
    // A device and its elements in one step: addresses[i] links to mapIds[i].
    bool linkDevice(const QString& uuid, const QString& mapId, const QList<quint16>& addresses,
                    const QList<QString>& mapIds);
    bool unlinkUuid(const QString& uuid);
    bool unlinkDevice(const QString& uuid, const QList<quint16>& addresses);

    // Removes one element's link and saves; false when it had none or the save failed.
    bool unlinkAddress(quint16 address);

    QString mapIdForUuid(const QString& uuid) const;
    QString mapIdForAddress(quint16 address) const { return addressLinks_.value(address); }
    const QMap<quint16, QString>& addressLinks() const { return addressLinks_; }
    // Lowest address linked to the id, or 0.
    quint16 addressForMapId(const QString& mapId) const;
    // First UUID in key order linked to the id, or empty text.
    QString uuidForMapId(const QString& mapId) const;

private:
    bool adopt(const JsonFile& file);
    bool saveOrRestore(const QMap<QString, QString>& devices, const QMap<quint16, QString>& addresses);
    // Rebuilds the look-ups by map id after the links changed.
    void reindex();

    QMap<QString, QString> deviceLinks_;
    QMap<quint16, QString> addressLinks_;
    // Map id -> first UUID in key order / lowest address: every card asks.
    QHash<QString, QString> uuidByMapId_;
    QHash<QString, quint16> addressByMapId_;
};

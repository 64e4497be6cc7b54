#pragma once
// The links between mesh nodes or elements and map devices or channels, as
// the map reads and removes them.
#include <QList>
#include <QString>
#include <QtGlobal>

#include "storage/MeshToMapStore.h"

class MapLinkStore {
public:
    virtual ~MapLinkStore() = default;
    // False when the links cannot be read; callers then treat everything as unlinked.
    virtual bool load() = 0;
    virtual quint16 addressForMapId(const QString& mapId) const = 0;
    virtual QString uuidForMapId(const QString& mapId) const = 0;
    // Removes the device key and the element addresses and saves.
    virtual bool removeLinks(const QString& deviceKey, const QList<ushort>& elementAddresses) = 0;
};

// The project's "_mesh_to_map_data.json".
class MeshToMapLinkStore : public MapLinkStore {
public:
    bool load() override { return store_.load(); }
    quint16 addressForMapId(const QString& mapId) const override { return store_.addressForMapId(mapId); }
    QString uuidForMapId(const QString& mapId) const override { return store_.uuidForMapId(mapId); }
    bool removeLinks(const QString& deviceKey, const QList<ushort>& addresses) override {
        return store_.unlinkDevice(deviceKey, addresses);
    }

private:
    MeshToMapStore store_;
};

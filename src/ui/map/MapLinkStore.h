#pragma once
// The links between mesh nodes or elements and map devices or channels, as
// the map reads and removes them.
#include <QList>
#include <QString>
#include <QtGlobal>

#include "storage/MeshToMapStore.h"
#include "ui/common/MeshToMapDocument.h"

class MapLinkStore {
public:
    virtual ~MapLinkStore() = default;
    // False when the links cannot be read; callers then treat everything as unlinked.
    virtual bool load() = 0;
    virtual quint16 addressForMapId(const QString& mapId) const = 0;
    virtual QString uuidForMapId(const QString& mapId) const = 0;
    // The map id the element address is linked to, or empty text.
    virtual QString mapIdForAddress(quint16 address) const = 0;
    // Removes the device key and the element addresses and saves.
    virtual bool removeLinks(const QString& deviceKey, const QList<ushort>& elementAddresses) = 0;
};

// The project's "_mesh_to_map_data.json", through the copy the window shares.
class MeshToMapLinkStore : public MapLinkStore {
public:
    bool load() override { return MeshToMapDocument::shared().read(); }
    quint16 addressForMapId(const QString& mapId) const override {
        return MeshToMapDocument::shared().links().addressForMapId(mapId);
    }
    QString uuidForMapId(const QString& mapId) const override {
        return MeshToMapDocument::shared().links().uuidForMapId(mapId);
    }
    QString mapIdForAddress(quint16 address) const override {
        return MeshToMapDocument::shared().links().mapIdForAddress(address);
    }
    bool removeLinks(const QString& deviceKey, const QList<ushort>& addresses) override {
        MeshToMapStore links = MeshToMapDocument::shared().links();
        if (!links.unlinkDevice(deviceKey, addresses)) return false;
        MeshToMapDocument::shared().adopt(links);
        return true;
    }
};

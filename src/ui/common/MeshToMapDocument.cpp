#include "ui/common/MeshToMapDocument.h"

#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"

MeshToMapDocument& MeshToMapDocument::shared() {
    static MeshToMapDocument document;
    return document;
}

bool MeshToMapDocument::read() {
    const int area = currentAreaId.load();
    const std::string& database = DatabaseConfig::instance().mapDbPath;
    const bool same = area == areaId_ && database == database_;
    if (fresh_ && same) return readable_;
    ++reads_;
    MeshToMapStore stored;
    readable_ = stored.loadOrStartEmpty();
    // Another area's links never stand in for an unreadable document.
    if (readable_ || !same) links_ = readable_ ? stored : MeshToMapStore();
    areaId_ = area;
    database_ = database;
    fresh_ = true;
    return readable_;
}

void MeshToMapDocument::adopt(const MeshToMapStore& saved) {
    links_ = saved;
    areaId_ = currentAreaId.load();
    database_ = DatabaseConfig::instance().mapDbPath;
    readable_ = true;
    fresh_ = true;
}

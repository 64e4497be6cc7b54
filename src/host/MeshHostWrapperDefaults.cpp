// The wrapper as the application makes it: the host on the project database
// that the storage settings select, and the storage subsystem's area functions.
#include "host/MeshHostWrapper.h"
#include "storage/AreaApplicationKeys.h"
#include "storage/AreaLifecycle.h"
#include "storage/AreaLifecycleQueries.h"
#include "storage/DeviceOwnership.h"
#include "storage/ProjectSqliteDb.h"

MeshAreaServices MeshAreaServices::fromStorage() {
    MeshAreaServices s;
    s.storageSettings = [] { return DatabaseConfig::instance(); };
    s.isAreaLifecycleUnadopted = [] { return queryLegacySingleMeshMode(); };
    s.requireOpenArea = [](int areaId, std::string& error) { return ::requireOpenArea(areaId, error); };
    s.setCurrentAreaKeys = [](int areaId) { return ::setCurrentAreaKeys(areaId); };
    s.clearCurrentAreaKeys = [] { ::clearCurrentAreaKeys(); };
    s.listAreaApplicationKeys = [] { return ::listAreaApplicationKeys(); };
    s.findOtherAreaOfDevice = [](int areaId, const std::array<uint8_t, 16>& uuid) {
        return ::findOtherAreaOfDevice(areaId, uuid);
    };
    return s;
}

namespace {

MeshHost::Options applicationHostOptions() {
    MeshHost::Options options;
    options.projectDb = createProjectDatabase();
    return options;
}

}  // namespace

MeshHostWrapper::MeshHostWrapper(QObject* parent)
    : MeshHostWrapper(applicationHostOptions(), MeshAreaServices::fromStorage(), parent) {}

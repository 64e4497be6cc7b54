// The wrapper as the application makes it: the host on the project database
// that the storage settings select, and the storage subsystem's area functions.
#include "host/MeshHostWrapper.h"
#include "storage/AreaApplicationKeys.h"
#include "storage/AreaLifecycle.h"
#include "storage/AreaLifecycleQueries.h"
#include "storage/ProjectSqliteDb.h"

MeshAreaServices MeshAreaServices::fromStorage() {
    MeshAreaServices s;
    s.storageSettings = [] { return DatabaseConfig::instance(); };
    s.isAreaLifecycleUnadopted = [] { return queryLegacySingleMeshMode(); };
    s.requireOpenArea = [](int areaId, std::string& error) { return ::requireOpenArea(areaId, error); };
    s.setCurrentAreaKeys = [](int areaId) { return ::setCurrentAreaKeys(areaId); };
    s.clearCurrentAreaKeys = [] { ::clearCurrentAreaKeys(); };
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

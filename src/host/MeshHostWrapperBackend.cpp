// Backend life: start, stop, the guard before an area switch, the opening of
// an area, the first keys of a fresh network, and the provision-recovery
// records of the open area.
#include <QCoreApplication>
#include <QEvent>

#include "host/MeshHostWrapper.h"
#include "host/MeshHostWrapperText.h"
#include "mesh/Formatting.h"
#include "storage/DataFolders.h"

// Takes the mesh backend up and down around one area and keeps the GUI's copy of its
// provision-recovery records current. Starting and switching share one path: the host is stopped,
// the previous state must have been saved, the project database is turned to the area and loaded,
// and then the host starts and the GUI lists are asked for. The storage settings decide how
// application keys and a missing store are handled on that path. Recovery reads and writes run as
// host tasks and hand their results back to the GUI thread, where the cache is replaced before the
// signals go out.
bool MeshHostWrapper::useSqlite() const { return areas_.storageSettings().useSqliteDb; }

// File storage passes at once. With SQLite an area id of 0 or more is needed, or a callback that
// is set and answers true.
bool MeshHostWrapper::hasNetworkToStart() const {
    return !useSqlite() || currentAreaId.load() >= 0 ||
           (areas_.isAreaLifecycleUnadopted && areas_.isAreaLifecycleUnadopted());
}

void MeshHostWrapper::start() {
    // A second start must end here, because the opening path begins with a stop and would take the
    // running session down.
    if (backendRunning_) return;
    const int area = currentAreaId.load();
    if (!hasNetworkToStart()) {
        log(QStringLiteral("Open or create an area before starting the backend."));
        return;
    }
    // Without an open area, area 0 is the network of the single-network layout.
    openMeshProjectSnapshot(area > 0 ? area : 0);
}

// Also runs when nothing is running: every opening goes through it first, so it has to leave the
// same blank state whatever came before.
void MeshHostWrapper::stop() {
    emitAuditRecord(QStringLiteral("command"), QStringLiteral("backend_stop"));
    if (host_) host_->stop();
    backendRunning_ = false;
    // Results of the old area still queued, the host's stopped event among them.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    emit areaOperationsCancelled();
    // And whatever the receivers of the cancellation queued.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);

    ioOpen_ = false;
    ioTransitioning_ = false;
    gattProxyScanning_ = false;
    scanRunning_ = false;
    // Minus one means no row is being provisioned; row 0 is a real row, and the idle test in
    // prepareAreaTransition checks for 0 or more.
    provisioningRow_ = -1;
    provisioningLinks_.clear();
    hiddenNodes_.clear();
    nodeDetailsCache_.clear();
    publishedSnapshot_ = 0;
    provisionRecoveryCache_.clear();
    emit provisionRecoveriesChanged();
    netKeysReceived_ = false;
    groupsReceived_ = false;
    backendReadyEmitted_ = false;

    // The events follow the resets, so a handler that reads the wrapper while it is being told
    // finds the closed state.
    emitUiEvent(UiBusEvent::IoClosed);
    emitUiEvent(UiBusEvent::BackendStopped);
    emitUiEvent(UiBusEvent::UnprovClear);
    emitUiEvent(UiBusEvent::ScanState, {{QStringLiteral("running"), false}});
    UiBusEvent empty;
    // This event carries a typed list in its value, so it is built by hand instead of from named
    // fields.
    empty.kind = UiBusEvent::NodesSnapshot;
    empty.value = QVariant::fromValue(QList<UiNodeDetails>{});
    emit event(empty);
    emitUiEvent(UiBusEvent::GroupList, {{QStringLiteral("groups"), QVariantList{}}});
    areas_.clearCurrentAreaKeys();
}

// True means the old area may be left. Without requireIdle, work under way is cut off by the stop
// instead of causing a refusal.
bool MeshHostWrapper::prepareAreaTransition(bool requireIdle) {
    if (requireIdle) {
        // Tested before anything is changed, so a refusal here leaves the session running as it
        // was.
        if (ioTransitioning_ || gattProxyScanning_ || provisioningRow_ >= 0 || !provisioningLinks_.isEmpty()) {
            return false;
        }
        // A successful freeze leaves the host refusing tasks until the stop below.
        if (host_ && !host_->freezeIfIdle()) return false;
    }
    stop();
    // A false from here differs from the idle refusals above: the backend is already stopped, and
    // what failed is the saving of its state.
    return !host_ || host_->stateSaved();
}

// A negative id is dropped before the stop and disturbs nothing. Every later early return leaves
// the backend stopped, since backendRunning_ is set again near the end.
void MeshHostWrapper::openMeshProjectSnapshot(int meshId) {
    if (!host_ || meshId < 0) return;
    stop();
    if (!host_->stateSaved()) {
        log(QStringLiteral("Previous mesh state could not be saved; area switch cancelled."));
        return;
    }
    const DatabaseConfig settings = areas_.storageSettings();
    if (settings.useSqliteDb) {
        std::string error;
        // The area has to be open before its keys are set, and both come before the database is
        // touched, so a failure here leaves it pointing where it was.
        if (!areas_.requireOpenArea(meshId, error)) {
            log(QString::fromStdString(error));
            return;
        }
        if (!areas_.setCurrentAreaKeys(meshId)) {
            log(QStringLiteral("Application keys could not be prepared for the mesh area."));
            return;
        }
    }
    ProjectDatabase* db = host_->projectDb();
    if (!settings.useSqliteDb) {
        // InitKeys does nothing unless this flag is set, so existing keys are not replaced on an
        // ordinary opening.
        storeStateMissing_ = db && db->isStateMissing();
        if (storeStateMissing_) InitKeys();
    }
    if (!db) {
        log(QStringLiteral("Mesh area state could not be loaded."));
        return;
    }
    // The path follows the backend kind of the database object: kind 1 gets the mesh database
    // path, any other kind the JSON path.
    db->repoint(meshId, currentProjectIndex(),
                db->backendKind() == 1 ? settings.meshDbPath : settings.jsonFilePath);
    if (!db->load()) {
        // Stored state that cannot be used is never saved over, so it must
        // not count as loaded: a later stop would fail to save it and every
        // area switch after that would be refused.
        host_->setStoreLoaded(false);
        host_->runtimeDb().UpdateRunTime();
        log(QString::fromStdString(db->loadError()));
        log(QStringLiteral("Mesh area state could not be loaded."));
        return;
    }
    if (!host_->adoptLoadedState()) {
        log(QStringLiteral("Mesh area state could not be loaded."));
        return;
    }
    storeStateMissing_ = false;
    // With SQLite the keys were set before the load; here they wait until the loaded state has
    // been adopted.
    if (!settings.useSqliteDb) areas_.setCurrentAreaKeys(meshId);
    host_->start();  // queues the host's started event as well
    backendRunning_ = true;
    emitUiEvent(UiBusEvent::BackendRunning);
    // The stop above emptied the lists and caches, so nodes, recoveries, groups and keys are all
    // asked for anew.
    postNodesSnapshotRequest();
    requestProvisionRecoveries();
    requestGroups();
    requestNetKeys();
}

bool MeshHostWrapper::InitKeys() {
    if (!storeStateMissing_ || !host_) return false;
    ProjectDatabase* db = host_->projectDb();
    if (!db) return false;
    log(QStringLiteral("[DB] %1 has no NetKey-Area mapping -> InitKeys()")
            .arg(storageDescription(areas_.storageSettings())));
    Key128 netKey{};
    Key128 appKey{};
    // Two separate draws, so the application key does not repeat the network key.
    hexToBytes(randomKeyHex(), netKey);
    hexToBytes(randomKeyHex(), appKey);
    initFreshNetwork(*db, netKey, appKey);  // NetKey 0 first, then AppKey 0 on it
    db->flush();
    db->save();
    host_->runtimeDb().UpdateRunTime();
    // Clearing the flag makes a second call return false instead of drawing new keys over these.
    storeStateMissing_ = false;
    return true;
}

bool MeshHostWrapper::ensureMeshKeysForCurrentArea() {
    ProjectDatabase* db = host_ ? host_->projectDb() : nullptr;
    // A missing local node is created first, and the runtime data is refreshed after the change.
    if (db && !db->hasLocalNode()) {
        db->initLocalNode();
        db->flush();
        host_->runtimeDb().UpdateRunTime();
    }
    const int area = currentAreaId.load();
    if (useSqlite()) {
        // Area 5 gives 5. With no area (-1) the target is 0 while the callback answers true,
        // otherwise -1, which fails below.
        const int target = area >= 0 ? area : (areas_.isAreaLifecycleUnadopted() ? 0 : -1);
        std::string error;
        if (target < 0 || !areas_.requireOpenArea(target, error) || !areas_.setCurrentAreaKeys(target)) {
            log(QStringLiteral("[DB] failed to ensure mesh keys for area %1").arg(area));
            return false;
        }
    }
    storeStateMissing_ = false;
    if (host_) requestNetKeys();
    // No open area still counts as success, but there are no groups to ask for.
    if (area < 0) return true;
    if (host_) requestGroups();
    return true;
}

// ---- provision-recovery records ----------------------------------------------

void MeshHostWrapper::requestProvisionRecoveries() {
    if (!host_) return;
    host_->post([this] {
        ProjectDatabase* db = host_->projectDb();
        std::vector<ProvisionRecoveryRecord> list;
        // Without a database the empty list still goes back, so the cache is cleared and listeners
        // are told.
        if (db) list = db->provisionRecoveries();
        queueOnGuiThread([this, list = std::move(list)] {
            provisionRecoveryCache_ = list;
            emit provisionRecoveriesChanged();
        });
    });
}

void MeshHostWrapper::saveProvisionRecovery(const ProvisionRecoveryRecord& record) {
    if (!host_) return;
    host_->post([this, record] {
        ProjectDatabase* db = host_->projectDb();
        bool ok = false;
        std::vector<ProvisionRecoveryRecord> list;
        if (db) {
            // Read before the write, so a failed save can be undone. If stage 1 is held and stage
            // 2 cannot be saved, stage 1 is put back; if nothing was held, the new record is
            // removed.
            const auto [earlier, hadEarlier] = db->getProvisionRecovery(record.unicast);
            ok = db->saveProvisionRecovery(record);
            if (ok && !db->save()) {
                // The model keeps what storage keeps.
                if (hadEarlier) {
                    db->saveProvisionRecovery(earlier);
                } else {
                    db->removeProvisionRecovery(record.unicast);
                }
                ok = false;
            }
            // Taken after a possible undo, so the GUI gets what the model really holds.
            list = db->provisionRecoveries();
        }
        queueOnGuiThread([this, unicast = int(record.unicast), stage = int(record.stage), ok, list = std::move(list)] {
            provisionRecoveryCache_ = list;
            emit provisionRecoveryWriteFinished(unicast, stage, ok, false);
            emit provisionRecoveriesChanged();
        });
    });
}

void MeshHostWrapper::deleteProvisionRecovery(int unicast) {
    if (!host_ || unicast == 0) return;
    host_->post([this, unicast] {
        ProjectDatabase* db = host_->projectDb();
        bool ok = false;
        std::vector<ProvisionRecoveryRecord> list;
        if (db) {
            const auto key = static_cast<uint16_t>(unicast);
            const auto [earlier, had] = db->getProvisionRecovery(key);
            // A record that does not exist is reported as not ok, without a save.
            if (had && db->removeProvisionRecovery(key)) {
                ok = db->save();
                if (!ok) db->saveProvisionRecovery(earlier);
            }
            list = db->provisionRecoveries();
        }
        queueOnGuiThread([this, unicast, ok, list = std::move(list)] {
            provisionRecoveryCache_ = list;
            // A deletion has no stage, so -1 fills that place, and the final true tells it from a
            // write.
            emit provisionRecoveryWriteFinished(unicast, -1, ok, true);
            emit provisionRecoveriesChanged();
        });
    });
}

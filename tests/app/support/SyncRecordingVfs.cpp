#include "support/SyncRecordingVfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace audittest {

namespace {

SyncRecordingVfs* current = nullptr;
sqlite3_vfs* real = nullptr;
sqlite3_vfs shim;
// One table per version of the methods a real file has (1 to 3), filled
// before any file opens: files open on several threads at once.
sqlite3_io_methods methods[4];

// Our header, then the real file's own state.
struct ShimFile {
    sqlite3_file base;
    std::string* path;
    bool log;             // a write-ahead log
    bool headerUnsynced;  // its header was written over older frames and not synced since
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

ShimFile* shimOf(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f); }
sqlite3_file* realOf(sqlite3_file* f) { return shimOf(f)->real(); }

int xClose(sqlite3_file* f) {
    const int rc = realOf(f)->pMethods->xClose(realOf(f));
    delete shimOf(f)->path;
    return rc;
}
int xRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return realOf(f)->pMethods->xRead(realOf(f), b, n, o); }
int xWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    ShimFile* s = shimOf(f);
    if (s->log && o == 0) {
        // The header of a log starting over: over older frames unless the file is empty.
        sqlite3_int64 size = 0;
        s->headerUnsynced = realOf(f)->pMethods->xFileSize(realOf(f), &size) == SQLITE_OK && size > 0;
    } else if (s->log && s->headerUnsynced && current) {
        current->recordUnsyncedFrame(s->path->c_str());
    }
    return realOf(f)->pMethods->xWrite(realOf(f), b, n, o);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    if (size == 0) shimOf(f)->headerUnsynced = false;
    return realOf(f)->pMethods->xTruncate(realOf(f), size);
}
int xSync(sqlite3_file* f, int flags) {
    shimOf(f)->headerUnsynced = false;
    if (current) {
        current->record(shimOf(f)->path->c_str());
        if (current->syncTakes().count() > 0) std::this_thread::sleep_for(current->syncTakes());
    }
    return realOf(f)->pMethods->xSync(realOf(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return realOf(f)->pMethods->xFileSize(realOf(f), size); }
int xLock(sqlite3_file* f, int l) { return realOf(f)->pMethods->xLock(realOf(f), l); }
int xUnlock(sqlite3_file* f, int l) { return realOf(f)->pMethods->xUnlock(realOf(f), l); }
int xCheckReservedLock(sqlite3_file* f, int* out) { return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out); }
int xFileControl(sqlite3_file* f, int op, void* arg) { return realOf(f)->pMethods->xFileControl(realOf(f), op, arg); }
int xSectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int xDeviceCharacteristics(sqlite3_file* f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); }
int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return realOf(f)->pMethods->xShmMap(realOf(f), region, size, extend, out);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
int xShmUnmap(sqlite3_file* f, int deleteFlag) { return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag); }
int xFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
    return realOf(f)->pMethods->xFetch(realOf(f), o, n, out);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return realOf(f)->pMethods->xUnfetch(realOf(f), o, p); }

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    ShimFile* s = shimOf(f);
    s->base.pMethods = nullptr;
    const int rc = real->xOpen(real, name, s->real(), flags, outFlags);
    if (rc != SQLITE_OK) return rc;
    s->path = new std::string(name ? name : "");
    s->log = (flags & SQLITE_OPEN_WAL) != 0;
    s->headerUnsynced = false;
    // Methods only as far as the real file has them.
    s->base.pMethods = &methods[std::clamp(s->real()->pMethods->iVersion, 1, 3)];
    return SQLITE_OK;
}
int xDelete(sqlite3_vfs*, const char* name, int syncDir) {
    if (syncDir && current) current->record(name);
    return real->xDelete(real, name, syncDir);
}
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return real->xAccess(real, name, flags, out); }
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) { return real->xFullPathname(real, name, n, out); }
void* xDlOpen(sqlite3_vfs*, const char* name) { return real->xDlOpen(real, name); }
void xDlError(sqlite3_vfs*, int n, char* out) { real->xDlError(real, n, out); }
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return real->xDlSym(real, h, sym); }
void xDlClose(sqlite3_vfs*, void* h) { real->xDlClose(real, h); }
int xRandomness(sqlite3_vfs*, int n, char* out) { return real->xRandomness(real, n, out); }
int xSleep(sqlite3_vfs*, int us) { return real->xSleep(real, us); }
int xCurrentTime(sqlite3_vfs*, double* out) { return real->xCurrentTime(real, out); }
int xGetLastError(sqlite3_vfs*, int n, char* out) { return real->xGetLastError(real, n, out); }
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return real->xCurrentTimeInt64(real, out); }

}  // namespace

SyncRecordingVfs::SyncRecordingVfs(std::chrono::milliseconds syncTakes) : syncTakes_(syncTakes) {
    real = sqlite3_vfs_find(nullptr);
    const sqlite3_io_methods all{3,        xClose,    xRead,          xWrite,       xTruncate,          xSync,
                                 xFileSize, xLock,    xUnlock,        xCheckReservedLock, xFileControl, xSectorSize,
                                 xDeviceCharacteristics, xShmMap, xShmLock, xShmBarrier, xShmUnmap, xFetch, xUnfetch};
    for (int version = 1; version <= 3; ++version) {
        methods[version] = all;
        methods[version].iVersion = version;
    }
    shim = sqlite3_vfs{};
    shim.iVersion = 2;
    shim.szOsFile = static_cast<int>(sizeof(ShimFile)) + real->szOsFile;
    shim.mxPathname = real->mxPathname;
    shim.zName = "tavrix-sync-recording";
    shim.xOpen = xOpen;
    shim.xDelete = xDelete;
    shim.xAccess = xAccess;
    shim.xFullPathname = xFullPathname;
    shim.xDlOpen = xDlOpen;
    shim.xDlError = xDlError;
    shim.xDlSym = xDlSym;
    shim.xDlClose = xDlClose;
    shim.xRandomness = xRandomness;
    shim.xSleep = xSleep;
    shim.xCurrentTime = xCurrentTime;
    shim.xGetLastError = xGetLastError;
    shim.xCurrentTimeInt64 = xCurrentTimeInt64;
    current = this;
    sqlite3_vfs_register(&shim, 1);
}

SyncRecordingVfs::~SyncRecordingVfs() {
    sqlite3_vfs_unregister(&shim);
    current = nullptr;
}

void SyncRecordingVfs::record(const char* path) {
    std::lock_guard lock(mutex_);
    syncs_.push_back({std::this_thread::get_id(), path ? path : ""});
}

void SyncRecordingVfs::recordUnsyncedFrame(const char* path) {
    std::lock_guard lock(mutex_);
    unsyncedFrames_.push_back({std::this_thread::get_id(), path ? path : ""});
}

std::vector<RecordedSync> SyncRecordingVfs::framesOverUnsyncedHeader() const {
    std::lock_guard lock(mutex_);
    return unsyncedFrames_;
}

std::vector<RecordedSync> SyncRecordingVfs::syncs() const {
    std::lock_guard lock(mutex_);
    return syncs_;
}

std::vector<RecordedSync> SyncRecordingVfs::syncsOn(std::thread::id thread) const {
    std::vector<RecordedSync> out;
    for (const RecordedSync& s : syncs())
        if (s.thread == thread) out.push_back(s);
    return out;
}

}  // namespace audittest

#pragma once
// SQLite's default file system wrapped so that every disk sync it asks for
// is recorded with the thread that asked, and so is every frame written to a
// write-ahead log that was started over in place before its new header was
// synced (after a power cut such a log may come back with its old frames).
// Registered as the default while it lives; connections opened meanwhile use it.
// A slow disk is played by a delay that every sync takes.
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace audittest {

struct RecordedSync {
    std::thread::id thread;
    std::string path;
};

class SyncRecordingVfs {
public:
    explicit SyncRecordingVfs(std::chrono::milliseconds syncTakes = std::chrono::milliseconds(0));
    ~SyncRecordingVfs();
    SyncRecordingVfs(const SyncRecordingVfs&) = delete;
    SyncRecordingVfs& operator=(const SyncRecordingVfs&) = delete;

    std::vector<RecordedSync> syncs() const;
    // The syncs asked for on `thread`.
    std::vector<RecordedSync> syncsOn(std::thread::id thread) const;

    // Frames written after a log's header was written over an older log and
    // before that header was synced.
    std::vector<RecordedSync> framesOverUnsyncedHeader() const;

    std::chrono::milliseconds syncTakes() const { return syncTakes_; }
    void record(const char* path);
    void recordUnsyncedFrame(const char* path);

private:
    const std::chrono::milliseconds syncTakes_;
    mutable std::mutex mutex_;
    std::vector<RecordedSync> syncs_;
    std::vector<RecordedSync> unsyncedFrames_;
};

}  // namespace audittest

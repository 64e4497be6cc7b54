#pragma once
// SQLite's default file system wrapped so that every disk sync it asks for
// is recorded with the thread that asked. Registered as the default while
// it lives; connections opened meanwhile use it.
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
    SyncRecordingVfs();
    ~SyncRecordingVfs();
    SyncRecordingVfs(const SyncRecordingVfs&) = delete;
    SyncRecordingVfs& operator=(const SyncRecordingVfs&) = delete;

    std::vector<RecordedSync> syncs() const;
    // The syncs asked for on `thread`.
    std::vector<RecordedSync> syncsOn(std::thread::id thread) const;

    void record(const char* path);

private:
    mutable std::mutex mutex_;
    std::vector<RecordedSync> syncs_;
};

}  // namespace audittest

#pragma once
// The SQLite backend of the network model: the model's compact JSON text is
// the area's project_state row. Every save is guarded: the area must exist,
// the text must describe it, its one network key must be neither used by
// another area nor retired, its device UUIDs must be sound and owned by no
// other area, and the key may change only while the area has no devices
// (the old key is then retired for good).
#include <picojson.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "storage/MeshDatabase.h"
#include "storage/ProjectDatabase.h"

class ProjectSqliteDb : public ProjectDatabase {
public:
    // The storage path is the mesh database of the storage settings.
    explicit ProjectSqliteDb(const ProjectStoreDescriptor& descriptor);
    // A store on the mesh database at `storagePath` that a backup holds (its
    // own copy, or the files it is about to replace): opened also while the
    // project's databases are closed to the running window.
    ProjectSqliteDb(const ProjectStoreDescriptor& descriptor, std::string storagePath);
    ~ProjectSqliteDb() override;

protected:
    bool writeText(const NetworkModelText& text) override;
    bool readText(std::string& out) override;
    // Changes that another area checks against the row (devices, the network
    // key) are stored whole, through every guard of writeText.
    ChangeWrite writeChanges(const std::string& record, bool identityChanged) override;
    bool readChanges(const std::string& storedText, std::vector<std::string>& records) override;

private:
    bool readRecords(sqlite3* db, std::vector<std::string>& records);

    // Read with the row, in the same transaction.
    std::vector<std::string> loadedRecords_;
    int64_t nextChangeSeq_ = 1;
    // The mark of this model's last whole write, and what that write held of
    // what the key-change rule reads.
    struct StoredIdentity {
        std::string netKey;
        bool hasDevices = false;
    };
    std::string journalToken_;
    std::optional<StoredIdentity> lastWritten_;
    bool heldByBackup_ = false;
};

// The descriptor of a model for an area: SQLite backend, the area id (0 when
// below 1) and the open project.
ProjectStoreDescriptor areaStoreDescriptor(int areaId);

// The long-lived model of the mesh host, loaded: a ProjectSqliteDb with the
// SQLite backend, else the JSON-file backend.
std::unique_ptr<ProjectDatabase> createProjectDatabase();

// Runs `edit` on the model of an area: the long-lived model when it holds
// that area (so its next flush cannot write an older copy over the edit),
// else a store of its own, loaded for the call. The edit saves what it changes.
bool withAreaModel(int areaId, const std::function<bool(ProjectDatabase& model)>& edit);

// The key of a state's single NetKey at index 0 in lower case; empty when the
// state has no such single key.
std::string singleNetKeyText(const picojson::object& state);

// Checks a state text before it is stored as row `areaId`; on false the
// session's error text says why.
bool validateStateForSave(DbSession& session, int areaId, const std::string& text);
bool validateStateForSave(DbSession& session, int areaId, const picojson::value& state);
bool validateStateForSave(DbSession& session, int areaId, const NetworkModelText& text);

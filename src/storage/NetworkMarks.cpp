/*
 * Reads and raises the replay marks of the networks in a mesh database file. storedRows() lists
 * the areas with a read-only connection, and each row then becomes a descriptor with which
 * ProjectSqliteDb loads the full model. Reading skips a network that cannot be loaded, while
 * raising reports it as false.
 */
#include "storage/NetworkMarks.h"

#include <sqlite3.h>

#include <filesystem>

#include "storage/ProjectSqliteDb.h"
#include "storage/SqliteHandles.h"

namespace {

struct StoredRow {
    int areaId = 0;
    int projectIndex = 0;
};

// The rows of project_state with the project each text names (0 when it names none).
std::vector<StoredRow> storedRows(const std::string& meshDbPath) {
    std::vector<StoredRow> rows;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(meshDbPath, ec)) return rows;
    storage::SqliteConnection db;
    if (!db.open(meshDbPath, SQLITE_OPEN_READONLY)) return rows;
    // The JSON is tested before its project id is extracted, because SQLite's JSON functions raise
    // an error on malformed text. A row with such text still appears, with project 0.
    storage::SqliteStatement st(db.get(),
                                "SELECT id, CASE WHEN json_valid(payload_json) AND json_type(payload_json,"
                                "'$.project_id')='integer' THEN json_extract(payload_json,'$.project_id') ELSE 0 END "
                                "FROM project_state ORDER BY id;");
    if (!st.ok()) return rows;
    while (sqlite3_step(st.get()) == SQLITE_ROW)
        rows.push_back({sqlite3_column_int(st.get(), 0), sqlite3_column_int(st.get(), 1)});
    return rows;
}

ProjectStoreDescriptor descriptorOf(const StoredRow& row) {
    ProjectStoreDescriptor d;
    d.backendKind = ProjectStoreDescriptor::kSqliteBackend;
    d.areaId = row.areaId;
    d.projectIndex = row.projectIndex;
    return d;
}

}  // namespace

std::vector<StoredNetworkMark> readNetworkMarks(const std::string& meshDbPath) {
    std::vector<StoredNetworkMark> marks;
    for (const StoredRow& row : storedRows(meshDbPath)) {
        ProjectSqliteDb model(descriptorOf(row), meshDbPath);
        if (!model.load() || model.isStateMissing() || !model.hasLocalNode()) continue;
        StoredNetworkMark mark;
        mark.areaId = row.areaId;
        for (const NetKeyRecord& key : model.netKeys()) mark.netKeys.push_back(key.netKey);
        mark.ivIndex = model.ivIndex();
        mark.ivUpdateFlag = model.ivUpdateFlag();
        mark.txSeq = model.txSeq();
        marks.push_back(std::move(mark));
    }
    return marks;
}

bool raiseNetworkMark(const std::string& meshDbPath, int areaId, const StoredNetworkMark& mark) {
    for (const StoredRow& row : storedRows(meshDbPath)) {
        if (row.areaId != areaId) continue;
        ProjectSqliteDb model(descriptorOf(row), meshDbPath);
        if (!model.load() || model.isStateMissing() || !model.hasLocalNode()) return false;
        // A higher IV index starts its SEQs again: the mark then is the one under it.
        if (mark.ivIndex > model.ivIndex()) model.setIvIndex(mark.ivIndex, mark.ivUpdateFlag);
        // The IV index is read again after the possible raise. With 4 stored and a mark of 5, the
        // model moves to 5 and then takes the mark's SEQ; with a mark of 3 both steps are skipped,
        // since a SEQ counted under an older index says nothing about the current one.
        if (mark.ivIndex == model.ivIndex()) model.raiseTxSeq(mark.txSeq);
        return model.save();
    }
    return false;
}

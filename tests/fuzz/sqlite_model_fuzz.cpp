// The SQLite backend of the network model: the area's project_state row as
// the mesh database holds it, next to another area's row that the save's
// ownership checks read.
//
// Input: [area 0-3][other row length, 2 octets][other area's row][this area's row]
// The rows go in as they are, as a file edited outside the program would hold them.
//
// A row that does not load is never saved over. A row that loads either saves
// (and the saved row loads and saves to itself) or is refused and stays.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "storage/DatabaseConfig.h"
#include "storage/ProjectSqliteDb.h"
#include "support/FuzzFolder.h"
#include "support/FuzzInput.h"

namespace {

void putRows(const std::string& path, int area, const std::string& own, const std::string& other) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_exec(db,
                 "CREATE TABLE project_state (id INTEGER PRIMARY KEY,schema_version INTEGER NOT NULL,payload_json TEXT "
                 "NOT NULL);",
                 nullptr, nullptr, nullptr);
    for (const auto& [id, text] : {std::pair{area, &own}, std::pair{area + 1, &other}}) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO project_state VALUES(?, 6, ?);", -1, &st, nullptr);
        sqlite3_bind_int(st, 1, id);
        sqlite3_bind_text(st, 2, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE) std::abort();
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

std::string row(const std::string& path, int area) {
    sqlite3* db = nullptr;
    std::string text = "(none)";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT payload_json FROM project_state WHERE id=?;", -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_int(st, 1, area);
            if (sqlite3_step(st) == SQLITE_ROW)
                text.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), sqlite3_column_bytes(st, 0));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::FuzzFolder& folder = fuzz::FuzzFolder::instance();
    folder.clear();

    fuzz::Input in(data, size);
    const int area = in.u8() % 4;
    const auto otherBytes = in.bytes(in.u16());
    const auto ownBytes = in.rest();
    const std::string other(otherBytes.begin(), otherBytes.end()), own(ownBytes.begin(), ownBytes.end());
    const std::string path = DatabaseConfig::instance().meshDbPath;
    putRows(path, area, own, other);

    ProjectSqliteDb model(areaStoreDescriptor(area));
    if (!model.load()) {
        if (model.save() || row(path, area) != own) std::abort();
        return 0;
    }
    (void)model.nodes();
    (void)model.listGroups();
    model.initLocalNode();
    if (!model.save()) {
        if (row(path, area) != own) std::abort();
        return 0;
    }
    const std::string saved = row(path, area);
    ProjectSqliteDb again(areaStoreDescriptor(area));
    if (!again.load() || !again.save() || row(path, area) != saved) std::abort();
    return 0;
}

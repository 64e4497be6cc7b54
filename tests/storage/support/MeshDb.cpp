/*
 * Gives tests raw SQLite access to a project's two database files, beside the storage code's own
 * sessions. Every dump, query and write opens its own Handle, which makes the mesh file the main
 * schema and attaches the map file as area_map, and closes it on return, so no connection is held
 * between calls. The static text builders supply the JSON, keys and UUIDs that tests can put into
 * the rows.
 */
#include "support/MeshDb.h"

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>

#include "storage/MeshDatabase.h"

namespace testsupport {
namespace {

// sqlite3_open makes a missing file but not its folders, so the constructor creates those first.
struct Handle {
    sqlite3* db = nullptr;
    explicit Handle(const std::filesystem::path& mesh, const std::filesystem::path& map) {
        std::filesystem::create_directories(mesh.parent_path());
        if (sqlite3_open(mesh.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open failed");
        const std::string attach = "ATTACH DATABASE '" + map.string() + "' AS area_map;";
        sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr);
    }
    ~Handle() { sqlite3_close(db); }
};

// Writes the schema entries first, then the rows of each table found among them. Both queries are
// sorted, so that mere storage order does not show up as a difference.
std::string dumpSchema(sqlite3* db, const std::string& schema) {
    std::string out;
    sqlite3_stmt* st = nullptr;
    const std::string q = "SELECT type,name,sql FROM " + schema + ".sqlite_master ORDER BY type,name;";
    std::vector<std::string> tables;
    if (sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            const auto* sqlText = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
            // SQLite keeps a null sql for the indexes it makes itself for keys, so those print
            // with empty text.
            out += schema + " " + type + " " + name + " " + (sqlText ? sqlText : "") + "\n";
            if (type == "table") tables.push_back(name);
        }
    }
    sqlite3_finalize(st);
    for (const auto& t : tables) {
        const std::string rows = "SELECT * FROM " + schema + "." + t + " ORDER BY 1,2;";
        if (sqlite3_prepare_v2(db, rows.c_str(), -1, &st, nullptr) != SQLITE_OK) continue;
        while (sqlite3_step(st) == SQLITE_ROW) {
            out += schema + "." + t + ":";
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                // A row reads like "main.t: [1] [NULL]"; a null column gets the word, not an empty
                // pair of brackets.
                out += std::string(" [") + (v ? v : "NULL") + "]";
            }
            out += "\n";
        }
        sqlite3_finalize(st);
    }
    return out;
}

}  // namespace

std::string MeshDbTest::dump() const {
    Handle h(meshDb(), mapDb());
    return dumpSchema(h.db, "main") + dumpSchema(h.db, "area_map");
}

void MeshDbTest::sql(const std::string& text) const {
    Handle h(meshDb(), mapDb());
    char* err = nullptr;
    if (sqlite3_exec(h.db, text.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        ADD_FAILURE() << text << ": " << (err ? err : "?");
    }
    sqlite3_free(err);
}

// Takes the first column of the first row as text, so a count of 3 comes back as "3" and a null
// column as "NULL".
std::string MeshDbTest::value(const std::string& query) const {
    Handle h(meshDb(), mapDb());
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(h.db, query.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << query << ": " << sqlite3_errmsg(h.db);
    } else if (sqlite3_step(st) == SQLITE_ROW) {
        const auto* v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        out = v ? v : "NULL";
    }
    sqlite3_finalize(st);
    return out;
}

void MeshDbTest::createSchema() const {
    std::string error;
    DbSession s(error, true);
    if (!s.usable()) ADD_FAILURE() << error;
}

namespace {

// The statement names no columns, so the table must have exactly three, with the id first and the
// text last.
void putRow(const std::filesystem::path& mesh, const std::filesystem::path& map, const std::string& table, int id,
            const std::string& text) {
    Handle h(mesh, map);
    sqlite3_stmt* st = nullptr;
    const std::string sql = "INSERT OR REPLACE INTO " + table + " VALUES(?," + (table == "project_state" ? "6" : "1") + ",?);";
    sqlite3_prepare_v2(h.db, sql.c_str(), -1, &st, nullptr);
    sqlite3_bind_int(st, 1, id);
    sqlite3_bind_text(st, 2, text.c_str(), -1, SQLITE_TRANSIENT);
    // A failed prepare ends here too: st is then null, and stepping it returns an error instead of
    // SQLITE_DONE.
    if (sqlite3_step(st) != SQLITE_DONE) ADD_FAILURE() << table << " row " << id << ": " << sqlite3_errmsg(h.db);
    sqlite3_finalize(st);
}

}  // namespace

void MeshDbTest::putState(int id, const std::string& text) const { putRow(meshDb(), mapDb(), "project_state", id, text); }

void MeshDbTest::putAreaRecord(int id, const std::string& text) const {
    putRow(meshDb(), mapDb(), "area_map.area_file_data", id, text);
}

// The parts are joined without escaping, so keys and UUIDs must not contain quotes or backslashes.
// Without UUIDs, nodes is an empty array.
std::string MeshDbTest::stateJson(int id, const std::string& netKey, const std::vector<std::string>& uuids) {
    std::string nodes;
    for (const auto& u : uuids) nodes += std::string(nodes.empty() ? "" : ",") + "{\"deviceUUID\":\"" + u + "\"}";
    const std::string zeros(32, '0');
    return "{\"id\":" + std::to_string(id) + ",\"netKeys\":[{\"encryptionKey\":\"" + zeros +
           "\",\"netKey\":\"" + netKey + "\",\"netKeyIndex\":0,\"privacyKey\":\"" + zeros + "\"}],\"nodes\":[" +
           nodes + "]}";
}

// Eight digits that vary, then 24 zeros: n = 1 gives abcd0001 and the zeros. The buffer holds the
// 32 digits and the terminator.
std::string MeshDbTest::keyText(int n) {
    char buf[33];
    std::snprintf(buf, sizeof buf, "%08x%024x", 0xabcd0000u + static_cast<unsigned>(n), 0u);
    return buf;
}

// Here the varying part is at the end and counts from one: n = 0 ends in 1100000001.
std::string MeshDbTest::uuidText(int n) {
    char buf[33];
    std::snprintf(buf, sizeof buf, "%024x%08x", 0x11u, static_cast<unsigned>(n) + 1);
    return buf;
}

}  // namespace testsupport

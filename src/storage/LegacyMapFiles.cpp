// One-time move of map data from the older JSON-file layout into the map
// database, run by every load of the storage settings.
#include <picojson.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>
#include <vector>

#include "storage/DataFolders.h"
#include "storage/JsonText.h"
#include "storage/SqliteHandles.h"

namespace fs = std::filesystem;

namespace {

enum class Folder { Global, Project };
enum class Payload { Unchanged, GroupsEnvelope, DataEnvelope };

struct NamedFile {
    const char* name;
    const char* table;
    Folder folder;
    int rowId;
    Payload payload;
};

// The files with an envelope go to row 0, matching the "area_id" of 0 that buildPayload writes.
// The later area migration hands such a row to the project's area if there is exactly one. The
// area index goes to row 1, where that migration looks for its counter.
constexpr NamedFile kNamedFiles[] = {
    {"_group_data.json", "group_data", Folder::Project, 0, Payload::GroupsEnvelope},
    {"_area_data.json", "area_data", Folder::Project, 1, Payload::Unchanged},
    {"_application_data.json", "application_data", Folder::Global, 1, Payload::Unchanged},
    {"_user_data.json", "user_data", Folder::Global, 1, Payload::Unchanged},
    {"_roles_data.json", "roles_data", Folder::Global, 1, Payload::Unchanged},
    {"_mesh_to_map_data.json", "mesh_to_map_data", Folder::Project, 0, Payload::DataEnvelope},
    {"_config_input_map_data.json", "config_input_map_data", Folder::Project, 0, Payload::DataEnvelope},
};

// `source` is kept beside the payload so that the file can be deleted once the transaction is
// committed.
struct Entry {
    std::string table;
    int rowId;
    fs::path source;
    std::string payload;
};

void logLine(const std::string& text) { std::cerr << "[DatabaseConfig] " << text << std::endl; }

// A missing database, table or row reads as not done. Opening read-only keeps this test from
// creating an empty mesh database.
bool areaMigrationDone(const std::string& meshDbPath) {
    storage::SqliteConnection db;
    if (!db.open(meshDbPath, SQLITE_OPEN_READONLY)) return false;
    storage::SqliteStatement st(db.get(), "SELECT migrated FROM area_lifecycle WHERE id=1;");
    return st.ok() && sqlite3_step(st.get()) == SQLITE_ROW && sqlite3_column_int64(st.get(), 0) != 0;
}

// The file's bytes; empty when it is missing, unreadable or empty.
std::string readFileBytes(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return in.bad() ? std::string() : bytes;
}

// Requires the whole text to be one value, so a file with extra text at its end is refused and
// stays in place.
bool parseJson(const std::string& text, picojson::value& out) { return parseJsonText(text, out, true).empty(); }

// The row payload for an entry, or false when the file does not hold JSON:
// such a file stays where it is rather than being replaced by an empty row.
bool buildPayload(Payload kind, const std::string& text, std::string& out) {
    picojson::value parsed;
    if (!parseJson(text, parsed)) return false;
    if (kind == Payload::Unchanged) {
        // Stores the file's own text; the parse above served only as a check, so number spelling
        // and member order survive.
        out = text;
        return true;
    }
    picojson::object envelope;
    envelope["area_id"] = picojson::value(int64_t{0});
    if (kind == Payload::GroupsEnvelope) {
        // The list stays empty unless the file is an array or has a "groups" array: [1] gives
        // {"area_id":0,"groups":[1]}, while {"x":1} gives {"area_id":0,"groups":[]}.
        picojson::value groups{picojson::array{}};
        if (parsed.is<picojson::array>()) {
            groups = parsed;
        } else if (parsed.is<picojson::object>()) {
            const auto& obj = parsed.get<picojson::object>();
            auto it = obj.find("groups");
            if (it != obj.end() && it->second.is<picojson::array>()) groups = it->second;
        }
        envelope["groups"] = groups;
    } else {
        envelope["data"] = parsed;
    }
    out = picojson::value(envelope).serialize();
    return true;
}

void addEntry(std::vector<Entry>& entries, const char* table, int rowId, const fs::path& path,
              Payload kind) {
    const std::string bytes = readFileBytes(path);
    // Missing and empty files are both passed over without a message and never become entries, so
    // an empty file is not deleted later.
    if (bytes.empty()) return;
    Entry e{table, rowId, path, {}};
    if (!buildPayload(kind, bytes, e.payload)) {
        logLine("Legacy file is not valid JSON and was left in place: " + path.string());
        return;
    }
    entries.push_back(std::move(e));
}

// Row id of "_area_<digits>_data.json", or -1 for any other name.
int perAreaRowId(const std::string& name) {
    static const std::string prefix = "_area_";
    static const std::string suffix = "_data.json";
    // Requires at least one character between the two parts. "_area_data.json" has 15 characters
    // against the 16 of prefix and suffix, so the area index is not taken for a single area's
    // file.
    if (name.size() <= prefix.size() + suffix.size()) return -1;
    if (name.compare(0, prefix.size(), prefix) != 0) return -1;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return -1;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
        // Tested after each digit, so `value` cannot overflow however long the name is.
        // "_area_12_data.json" gives 12.
        if (value > INT_MAX) return -1;  // no row id can hold it
    }
    return static_cast<int>(value);
}

std::vector<Entry> collectEntries(const std::string& fallbackFolder) {
    std::vector<Entry> entries;
    std::string projectFolder = projectDataFolder();
    // The global folder falls back in turn to whatever this one has become, so the order of the
    // two steps matters.
    if (projectFolder.empty()) projectFolder = fallbackFolder;
    std::string globalFolder = dataFolder();
    if (globalFolder.empty()) globalFolder = projectFolder;

    for (const NamedFile& f : kNamedFiles) {
        const std::string& folder = f.folder == Folder::Global ? globalFolder : projectFolder;
        addEntry(entries, f.table, f.rowId, fs::path(folder) / f.name, f.payload);
    }

    std::error_code ec;
    if (!fs::is_directory(projectFolder, ec)) return entries;
    std::vector<std::pair<int, fs::path>> perArea;
    // The error_code forms do not throw. If the listing breaks off, the files found so far are
    // still used.
    for (fs::directory_iterator it(projectFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statEc;
        if (!it->is_regular_file(statEc) || statEc) continue;
        const int id = perAreaRowId(it->path().filename().string());
        if (id >= 0) perArea.emplace_back(id, it->path());
    }
    // Directory order is unspecified. "_area_07_data.json" and "_area_7_data.json" both mean row
    // 7, and sorting by id and then path makes the same one, the latter, be stored last each time.
    std::sort(perArea.begin(), perArea.end());
    for (const auto& [id, path] : perArea) addEntry(entries, "area_file_data", id, path, Payload::Unchanged);
    return entries;
}

// Stops at the first failure with SQLite's text in `error`.
bool storeEntries(storage::SqliteConnection& db, const std::vector<Entry>& entries, std::string& error) {
    for (const Entry& e : entries) {
        // Table names come from the fixed list above, never from a file.
        const std::string create = "CREATE TABLE IF NOT EXISTS " + e.table +
                                   " (id INTEGER PRIMARY KEY,schema_version INTEGER NOT NULL,payload_json TEXT NOT NULL);";
        if (!db.exec(create)) {
            error = db.errorText();
            return false;
        }
        // A row that already has this id is replaced, so the file's content wins over the stored
        // one.
        storage::SqliteStatement st(
            db.get(), "INSERT INTO " + e.table +
                          " (id, schema_version, payload_json) VALUES (?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
                          "schema_version = excluded.schema_version, payload_json = excluded.payload_json;");
        if (!st.ok()) {
            error = db.errorText();
            return false;
        }
        sqlite3_bind_int(st.get(), 1, e.rowId);
        sqlite3_bind_int(st.get(), 2, 1);
        sqlite3_bind_text(st.get(), 3, e.payload.data(), static_cast<int>(e.payload.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(st.get()) != SQLITE_DONE) {
            error = db.errorText();
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns nothing: failures are logged and the files stay, so the next call tries again. Once the
// area migration is done, files are no longer taken in, as their rows with area 0 would not fit
// the per-area form.
void migrateLegacyMapFiles(const std::string& meshDbPath, const std::string& mapDbPath,
                           const std::string& fallbackFolder) {
    if (areaMigrationDone(meshDbPath)) return;
    const std::vector<Entry> entries = collectEntries(fallbackFolder);
    if (entries.empty()) return;

    storage::SqliteConnection db;
    if (!db.open(mapDbPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) {
        logLine("SQLite map DB open failed: " + db.errorText());
        return;
    }
    // One transaction for all entries, so that a failure in the middle does not leave some tables
    // filled and others not.
    if (!db.exec("BEGIN IMMEDIATE TRANSACTION;")) {
        logLine("SQLite map DB transaction begin failed: " + db.errorText());
        return;
    }
    std::string error;
    if (!storeEntries(db, entries, error)) {
        logLine("SQLite map DB migration failed: " + error);
        db.exec("ROLLBACK;");
        return;
    }
    if (!db.exec("COMMIT;")) {
        logLine("SQLite map DB commit failed: " + db.errorText());
        db.exec("ROLLBACK;");
        return;
    }
    db.close();

    // Files go only after the commit. If the process ends in between, the next run finds them and
    // writes the same rows again.
    for (const Entry& e : entries) {
        std::error_code ec;
        // A file that is already gone needs no message, because fs::remove would return false for
        // it as well.
        if (!fs::exists(e.source, ec)) continue;
        if (!fs::remove(e.source, ec)) logLine("Failed to remove migrated legacy file: " + e.source.string());
    }
}

#pragma once
// Rows of the storage tables put straight into an SQLite file, bypassing the
// code under test, as an outside edit would leave them. Reading them back is
// testsupport::rowPayload (storage/support/SqliteProbe.h).
#include <filesystem>
#include <string>

namespace fuzz {

// Creates the folder, the file and the table {id, schema_version,
// payload_json} when missing, then inserts the row past the table's identity
// guard; aborts on failure.
void putRow(const std::filesystem::path& db, const std::string& table, int id, const std::string& payload,
            int schemaVersion = 1);

}  // namespace fuzz

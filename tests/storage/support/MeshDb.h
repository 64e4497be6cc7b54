#pragma once
// A project with its mesh and map databases in a temporary executable folder,
// and direct looks into both files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TempExecutableDir.h"

namespace testsupport {

class MeshDbTest : public ::testing::Test {
public:
    // A state text holding what the checks read: "id", one NetKey at index 0
    // and nodes with these device UUIDs.
    static std::string stateJson(int id, const std::string& netKey, const std::vector<std::string>& uuids = {});
    // Distinct 32-digit texts.
    static std::string keyText(int n);
    static std::string uuidText(int n);

protected:
    TempExecutableDir exe;

    std::filesystem::path meshDb() const { return exe.project(0) / "mesh_db.sqlite"; }
    std::filesystem::path mapDb() const { return exe.project(0) / "map_db.sqlite"; }

    // Every schema entry and every row of both files, as text: equal dumps
    // mean nothing changed.
    std::string dump() const;
    // Runs SQL on the mesh database (the map database attached as area_map);
    // fails the test on an error.
    void sql(const std::string& text) const;
    // One value of a query on the mesh database (map attached), "" without a row.
    std::string value(const std::string& query) const;

    // Builds the current schema in both files, as a first DbSession does.
    void createSchema() const;
    // A state row written as is (the identity triggers still apply).
    void putState(int id, const std::string& text) const;
    void putAreaRecord(int id, const std::string& text) const;
};

}  // namespace testsupport

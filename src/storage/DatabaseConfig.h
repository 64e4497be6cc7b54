#pragma once
// Storage settings: which backend keeps the mesh state and where the storage
// files lie. Built-in defaults, overridden by "DB_Config.json" beside the
// executable; relative paths resolve against the open project's folders.
#include <string>

struct DatabaseConfig {
    bool useSqliteDb = true;
    std::string meshDbPath = "mesh_db.sqlite";
    std::string logDbPath = "mesh_log_db.sqlite";
    std::string mapDbPath = "map_db.sqlite";
    bool testGroup = false;
    bool meshFrontendLoad = false;
    bool usePlainJsonFileDb = false;
    std::string jsonFilePath = "mesh_db.json";

    // Defaults, then the settings file, then path resolution; also moves
    // legacy map files into the map database. Never fails: problems are
    // logged on the error stream and the defaults stand in.
    static DatabaseConfig load();

    // The shared record, loaded on first use and again on the first use after
    // the open project changed. A reload never alters a record a reader
    // already holds: it publishes a new one.
    static const DatabaseConfig& instance();
};

// The project catalogue calls this when a project opens (its id) or closes
// (-1). A changed value makes the next instance() load again.
void setCurrentProjectIndex(int projectId);

// Makes the next instance() load again, as a project change does.
void reloadDatabaseConfigForTesting();

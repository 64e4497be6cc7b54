#pragma once
// Areas of a project: each one a separate mesh network whose rows (mesh state,
// area record, group data, mesh-to-map links, configuration input map) share
// the area's id. Ids are handed out once: next_id only grows.
#include <string>

// True while the project still runs its single legacy mesh state (area 0
// without an area record). False when the migration refuses.
bool isLegacySingleMeshMode();
// The id the next created area must take; -1 when it cannot be read.
int nextAreaId();
// Makes sure the mesh stack can use the area, creating a fresh mesh state
// when it has none.
bool requireOpenArea(int areaId, std::string& error);
// Creates the area's rows from its record (compact JSON whose "area_id" is
// `areaId`), copying the group data of `sourceAreaId` unless it is -1.
bool createArea(int areaId, const std::string& recordJson, std::string& error, int sourceAreaId);
// Archives the area's mesh state to `archivePath` (a new file), retires its
// network keys and removes every row of the area.
bool deleteArea(int areaId, const std::string& archivePath, std::string& error);

#pragma once
// Turns a project of the older layout (area records pointing at shared mesh
// states through "mesh_id", map rows of older shapes or of no area) into one
// mesh state per area with a network key of its own, once, in one
// transaction. It refuses whenever the old data cannot be split without
// guessing, above all when devices would end up in two networks; a refusal
// changes nothing. Later calls only re-create the map tables' triggers.
#include <string>

// True when the project is migrated (now or before); on false `error` says why.
bool migrateLegacyAreas(std::string& error);

#pragma once
// The two questions the project data files ask of the area lifecycle: does
// the project still run its single legacy mesh state, and which id does the
// next area get. The lifecycle code answers them; tests install their own.
#include <functional>

struct AreaLifecycleQueries {
    std::function<bool()> isLegacySingleMeshMode;
    std::function<int()> nextAreaId;
};

// Replaces the answers; an empty function restores the built-in one.
void setAreaLifecycleQueries(AreaLifecycleQueries queries);

bool queryLegacySingleMeshMode();
int queryNextAreaId();

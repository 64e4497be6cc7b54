#pragma once
// The dongle simulator's state file: the saved state of every node of a mesh, so that a network
// commissioned against the simulator answers again after the simulator restarts.
#include <string>

#include "sim/SimMesh.h"

namespace sim {

// Reads the file into the mesh's nodes (matched by device UUID; nodes the file does not name keep
// their state). A missing file is no error: the nodes start unprovisioned. A file that cannot be
// read or parsed, or that does not fit the nodes, is an error and changes no node.
bool loadStateFile(const std::string& path, SimMesh& mesh, std::string* error);
// The nodes' state as the file holds it.
std::string stateFileText(SimMesh& mesh);
// Writes the text whole (a temporary file renamed over the old one), readable by its owner only.
bool writeStateFile(const std::string& path, const std::string& text, std::string* error);

} // namespace sim

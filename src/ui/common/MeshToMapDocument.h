#pragma once
// The open area's mesh-to-map links ("_mesh_to_map_data.json"), read when the
// document changed and shared by every reader on the GUI thread: the map and
// its cards, the network tree and the tool tips. Whoever writes the document
// hands the written links back here, so the copy stays what is stored.
#include <string>

#include "storage/MeshToMapStore.h"

class MeshToMapDocument {
public:
    static MeshToMapDocument& shared();

    // Reads the document when it changed (first use, another area opened,
    // invalidate); a missing document is an empty one. False when the stored
    // document cannot be read: the links are then the area's last good copy.
    bool read();
    const MeshToMapStore& links() const { return links_; }
    // Links the caller has just saved.
    void adopt(const MeshToMapStore& saved);
    // The document changed behind our back (an area opened, a restore).
    void invalidate() { fresh_ = false; }

    // How often the document was read, for benchmarks and tests.
    long documentReads() const { return reads_; }

private:
    MeshToMapStore links_;
    bool fresh_ = false;
    bool readable_ = false;
    // The area and map database the copy is of.
    int areaId_ = -1;
    std::string database_;
    long reads_ = 0;
};

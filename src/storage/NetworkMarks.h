#pragma once
// What keeps a network's messages from being taken as replays: the IV index
// and the high-water mark of the SEQs sent under it, as a mesh database
// stores them. A backup that puts older databases in place carries these
// forward, so that no SEQ goes out twice.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/NetworkModelRecords.h"

struct StoredNetworkMark {
    int areaId = 0;
    std::vector<Key128> netKeys;
    uint32_t ivIndex = 0;
    bool ivUpdateFlag = false;
    uint32_t txSeq = 0;

    // Later in the order of the SEQ space: a higher IV index, or the same one
    // with a higher mark.
    bool isAbove(const StoredNetworkMark& other) const {
        return ivIndex != other.ivIndex ? ivIndex > other.ivIndex : txSeq > other.txSeq;
    }
};

// Every network with a local node in the mesh database at `meshDbPath`, its
// change records applied. The file is opened as a backup holds it; a network
// whose state cannot be read is left out, and so is every network of a file
// that cannot be opened.
std::vector<StoredNetworkMark> readNetworkMarks(const std::string& meshDbPath);

// Carries network `areaId` of that database up to `mark`: a higher IV index
// with its flag, then the SEQ mark. Nothing else of the network changes.
// False when the state cannot be read or the raised one cannot be stored.
bool raiseNetworkMark(const std::string& meshDbPath, int areaId, const StoredNetworkMark& mark);

// The SQLite backend of the network model: the area's project_state row as
// the mesh database holds it, next to another area's row that the save's
// ownership checks read.
//
// Input: [area 0-3][other row length, 2 octets][other area's row][this area's row]
// The rows go in as they are, as a file edited outside the program would hold them.
//
// A row that does not load is never saved over. A row that loads either saves
// (and the saved row loads and saves to itself) or is refused and stays.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "storage/DatabaseConfig.h"
#include "storage/ProjectSqliteDb.h"
#include "storage/support/SqliteProbe.h"
#include "support/FuzzFolder.h"
#include "support/FuzzInput.h"
#include "support/SqliteRows.h"

namespace {

std::string row(const std::string& path, int area) {
    return testsupport::rowPayload(path, "project_state", area).value_or("(none)");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::FuzzFolder& folder = fuzz::FuzzFolder::instance();
    folder.clear();

    fuzz::Input in(data, size);
    const int area = in.u8() % 4;
    const auto otherBytes = in.bytes(in.u16());
    const auto ownBytes = in.rest();
    const std::string other(otherBytes.begin(), otherBytes.end()), own(ownBytes.begin(), ownBytes.end());
    const std::string path = DatabaseConfig::instance().meshDbPath;
    fuzz::putRow(path, "project_state", area, own, 6);
    fuzz::putRow(path, "project_state", area + 1, other, 6);

    ProjectSqliteDb model(areaStoreDescriptor(area));
    if (!model.load()) {
        if (model.save() || row(path, area) != own) std::abort();
        return 0;
    }
    (void)model.nodes();
    (void)model.listGroups();
    model.initLocalNode();
    if (!model.save()) {
        if (row(path, area) != own) std::abort();
        return 0;
    }
    const std::string saved = row(path, area);
    ProjectSqliteDb again(areaStoreDescriptor(area));
    if (!again.load() || !again.save() || row(path, area) != saved) std::abort();
    return 0;
}

/*
 * Maps 16-bit model ids to display names through function-local static tables, one each for
 * servers, clients and the remaining ids. Each table is built on the first call of its function
 * and lives until the program ends, so the references and pointers handed out stay valid and
 * callers own nothing. sigModelName() joins the three into one look-up, while a caller that must
 * tell servers from clients asks a single table.
 */
#include "storage/ModelNameTables.h"

// Membership carries meaning beyond the name, since finding an id here marks it as a server model.
// A setup server has its own entry next to its server, as with 0x1006 and 0x1007. C++ guarantees
// that the first call builds the table once, even when several threads arrive together.
const std::map<uint16_t, std::string>& sigServerModelNames() {
    static const std::map<uint16_t, std::string> names = {
        {0x0000, "Configuration Server"},
        {0x0002, "Health Server"},
        {0x0004, "Remote Provisioning Server"},
        {0x0006, "Directed Forwarding Configuration Server"},
        {0x0008, "Bridge Configuration Server"},
        {0x000A, "Mesh Private Beacon Server"},
        {0x000C, "On-Demand Private Proxy Server"},
        {0x000E, "SAR Configuration Server"},
        {0x0010, "Opcodes Aggregator Server"},
        {0x0012, "Large Composition Data Server"},
        {0x0014, "Solicitation PDU RPL Configuration Server"},
        {0x1000, "Generic OnOff Server"},
        {0x1002, "Generic Level Server"},
        {0x1004, "Generic Default Transition Time Server"},
        {0x1006, "Generic Power OnOff Server"},
        {0x1007, "Generic Power OnOff Setup Server"},
        {0x1009, "Generic Power Level Server"},
        {0x100A, "Generic Power Level Setup Server"},
        {0x100C, "Generic Battery Server"},
        {0x100E, "Generic Location Server"},
        {0x100F, "Generic Location Setup Server"},
        {0x1011, "Generic Admin Property Server"},
        {0x1012, "Generic Manufacturer Property Server"},
        {0x1013, "Generic User Property Server"},
        {0x1014, "Generic Client Property Server"},
        {0x1100, "Sensor Server"},
        {0x1101, "Sensor Setup Server"},
        {0x1200, "Time Server"},
        {0x1201, "Time Setup Server"},
        {0x1203, "Scene Server"},
        {0x1204, "Scene Setup Server"},
        {0x1206, "Scheduler Server"},
        {0x1207, "Scheduler Setup Server"},
        {0x1300, "Light Lightness Server"},
        {0x1301, "Light Lightness Setup Server"},
        {0x1303, "Light CTL Server"},
        {0x1304, "Light CTL Setup Server"},
        {0x1306, "Light CTL Temperature Server"},
        {0x1307, "Light HSL Server"},
        {0x1308, "Light HSL Setup Server"},
        {0x130A, "Light HSL Hue Server"},
        {0x130B, "Light HSL Saturation Server"},
        {0x130C, "Light xyL Server"},
        {0x130D, "Light xyL Setup Server"},
        {0x130F, "Light LC Server"},
        {0x1310, "Light LC Setup Server"},
        {0x1400, "BLOB Transfer Server"},
        {0x1402, "Firmware Update Server"},
        {0x1404, "Firmware Distribution Server"},
    };
    return names;
}

// No id here appears in the server table. The client id is not always the server id plus one:
// 0x1000 pairs with 0x1001, but 0x1006 and its setup server 0x1007 are followed by the client
// 0x1008.
const std::map<uint16_t, std::string>& sigClientModelNames() {
    static const std::map<uint16_t, std::string> names = {
        {0x0001, "Configuration Client"},
        {0x0003, "Health Client"},
        {0x0005, "Remote Provisioning Client"},
        {0x0007, "Directed Forwarding Configuration Client"},
        {0x0009, "Bridge Configuration Client"},
        {0x000B, "Mesh Private Beacon Client"},
        {0x000D, "On-Demand Private Proxy Client"},
        {0x000F, "SAR Configuration Client"},
        {0x0011, "Opcodes Aggregator Client"},
        {0x0013, "Large Composition Data Client"},
        {0x0015, "Solicitation PDU RPL Configuration Client"},
        {0x1001, "Generic OnOff Client"},
        {0x1003, "Generic Level Client"},
        {0x1005, "Generic Default Transition Time Client"},
        {0x1008, "Generic Power OnOff Client"},
        {0x100B, "Generic Power Level Client"},
        {0x100D, "Generic Battery Client"},
        {0x1010, "Generic Location Client"},
        {0x1015, "Generic Property  Client"},
        {0x1102, "Sensor Client"},
        {0x1202, "Time Client"},
        {0x1205, "Scene Client"},
        {0x1208, "Scheduler Client"},
        {0x1302, "Light Lightness Client"},
        {0x1305, "Light CTL Client"},
        {0x1309, "Light HSL Client"},
        {0x130E, "Light xyL Client"},
        {0x1311, "Light LC Client"},
        {0x1401, "BLOB Transfer Client"},
        {0x1403, "Firmware Update Client"},
        {0x1405, "Firmware Distribution Client"},
    };
    return names;
}

// Holds an id whose name says neither server nor client, so that a search of either of those
// tables does not return it.
const std::map<uint16_t, std::string>& extraModelNames() {
    static const std::map<uint16_t, std::string> names = {
        {0x1312, "IEC 62386-104 Model"},
    };
    return names;
}

// For 0x1001 the server table misses and the client table answers "Generic OnOff Client"; 0x1312
// is found in the third table. The ids of the tables do not overlap, so the order decides nothing
// as long as a new entry goes into one table only.
const std::string* sigModelName(uint16_t modelId) {
    for (const auto* table : {&sigServerModelNames(), &sigClientModelNames(), &extraModelNames()}) {
        const auto it = table->find(modelId);
        // Points into the static table, not to a copy, so it can be kept but must not be freed.
        if (it != table->end()) return &it->second;
    }
    return nullptr;
}

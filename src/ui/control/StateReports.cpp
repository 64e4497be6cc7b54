/*
 * Accepts an event as a state report by testing its own fields first and only then searching the
 * node snapshot for its source.
 */
#include "ui/control/StateReports.h"

#include <algorithm>

namespace {

// Excludes 0x0000 and everything from 0x8000 up, so a group such as 0xC000 fails.
bool isUnicast(quint16 address) { return address >= 0x0001 && address <= 0x7FFF; }

}  // namespace

bool isStateReportToLocalNode(const MeshHostWrapper* wrapper, const AccessRxEvent& ev) {
    if (!wrapper || ev.companyId != 0 || ev.appKey == 0 || !isUnicast(ev.src) || !isUnicast(ev.dst)) return false;
    for (const UiNodeDetails& node : wrapper->nodesSnapshot()) {
        if (node.unicast == ev.src) return true;
        const bool owns = std::any_of(node.elements.begin(), node.elements.end(),
                                      [&ev](const UiElementDetails& e) { return e.unicast == ev.src; });
        if (owns) return true;
    }
    return false;
}

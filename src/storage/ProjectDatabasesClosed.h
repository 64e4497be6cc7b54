#pragma once
// While a backup copies or replaces the open project's database files, the
// running window keeps off them: a write there would land in a file about to
// be moved aside, or create a fresh file where the new one must go. The
// backup closes them before it starts and opens them again once the network
// is reopened; meanwhile every open of the project's map and mesh databases
// is refused.
#include <string>

namespace storage {

void setProjectDatabasesClosed(bool closed);
bool projectDatabasesClosed();

// The text that refused opens log.
const std::string& projectDatabasesClosedText();

}  // namespace storage

#pragma once
// The serial ports present on this machine, for the user to pick the dongle from.
#include <string>
#include <vector>

struct ComPortEntry {
    unsigned portNumber = 0;  // what ComPortSettings::portNumber takes
    std::string path;         // the device path it maps to
    std::string description;  // the adapter's own description, may be empty
};

// Ports in order of their number; a port whose path has no number is left out.
std::vector<ComPortEntry> availableComPorts();

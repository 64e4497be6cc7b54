#pragma once
// The commands a person types on the dongle simulator's terminal to play the installation's
// devices: press a switch button, trigger the sensor, list the nodes. Each command answers with
// one or more lines of text.
#include <optional>
#include <string>

#include "sim/SimMesh.h"

namespace sim {

class SimConsole {
public:
    // switchNode and sensorNode: indexes into the mesh, when it has such a device.
    SimConsole(SimMesh& mesh, std::optional<size_t> switchNode, std::optional<size_t> sensorNode);

    // Runs one command line; the answer ends with a newline. Call from any thread but the mesh's.
    std::string run(const std::string& line);
    static std::string help();

private:
    std::string pressSwitch(bool on, const std::string& buttonText);
    std::string setPresence(bool present);
    std::string status();

    SimMesh& mesh_;
    std::optional<size_t> switch_;
    std::optional<size_t> sensor_;
};

} // namespace sim

#pragma once
// A light whose commissioning stopped at its AppKey stage, finished from the
// tree's Retry after the application started again.
#include <cstddef>
#include <cstdint>

namespace apptest {

class ApplicationRun;
class SimulatedSite;

// Adds the light (which hears no AppKey Add) through "Add Device Into
// Network", closes the dialog with the light stopped at AppKey, restarts the
// application, connects, lets the light answer again and presses the light's
// Retry in the tree: the light ends with every model bound and its record gone.
void finishStoppedLightAfterRestart(ApplicationRun& run, SimulatedSite& site, size_t node, uint8_t tag);

}  // namespace apptest

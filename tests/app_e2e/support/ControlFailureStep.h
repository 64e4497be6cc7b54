#pragma once
// A light that stops answering: the tree's toggle shows the failure.
#include <cstddef>
#include <cstdint>

namespace apptest {

class ApplicationRun;
class SimulatedSite;

// The light hears nothing; a click on its row's toggle ends with
// the toggle showing the light's reported state and the failure, then the
// light answers again.
void silentLightToggleFails(ApplicationRun& run, SimulatedSite& site, size_t node, uint16_t unicast);

}  // namespace apptest

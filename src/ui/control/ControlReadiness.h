#pragma once
// The test every control request passes first: a wrapper and a connection
// controller to send through, and the bearer open.
#include "host/MeshHostWrapper.h"

class ComPortController;

inline bool controlReady(const MeshHostWrapper* wrapper, const ComPortController* connection) {
    return wrapper && connection && wrapper->isIoOpen();
}

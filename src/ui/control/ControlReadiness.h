#pragma once
// The test every control request passes first: a wrapper and a connection
// controller to send through, and the bearer open.
#include "host/MeshHostWrapper.h"

class ComPortController;

inline bool controlReady(const MeshHostWrapper* wrapper, const ComPortController* connection) {
    return wrapper && connection && wrapper->isIoOpen();
}

// Runs `send` only when the checks passed; a request slot's result.
template <typename Send>
bool sendWhen(bool checksPassed, Send&& send) {
    if (!checksPassed) return false;
    send();
    return true;
}

#pragma once
// A model status that an element of the open network sent to the local node
// tells that element's state, whether or not a request of ours still waits
// for it: the answer to a request that already failed, or one more of a
// light's repeated answers. The controllers take such reports as they take
// the observed group traffic; they end no request.
#include "host/MeshHostWrapper.h"

// `ev` is a SIG model status under an application key, from an element of a
// node in the wrapper's snapshot, to a unicast address (the network layer
// passes on only those of the local node's elements).
bool isStateReportToLocalNode(const MeshHostWrapper* wrapper, const AccessRxEvent& ev);

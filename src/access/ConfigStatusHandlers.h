#pragma once
// The status handlers of the configuration requests and the record-wide
// helpers around them.
//
// Each request carries one handler: it decides whether a reply answers this
// very request (true completes it, false leaves it pending), sets the client's
// lastStatus and writes what a successful reply reports into the node record,
// so that the record mirrors the node's configuration. Handlers run on the
// Transport worker and write the record without a lock: the controller reads
// it only after the completion has been posted to its own thread.
#include <cstdint>
#include <string>

#include "access/ReliableClientBase.h"
#include "storage/NetworkModelRecords.h"

// What a handler works on.
struct ConfigStatusScope {
    NodeRecord& node;          // the selected node's record, updated in place
    uint16_t localAddress = 0; // our primary address, for the log lines
    ReliableClientBase& client;  // its lastStatus takes the reply's status
};

// ---- record helpers ----

// The first element with that address, or null.
ElementRecord* findElement(NodeRecord& node, uint16_t elementAddress);
// The first model whose canonical id equals the canonical form of `modelId`.
ModelRecord* findModel(ElementRecord& element, uint32_t modelId, uint16_t companyId);

// A decoded Config Model Publication Status.
struct PublicationStatus {
    uint8_t status = 0;
    uint16_t elementAddress = 0;
    uint16_t publishAddress = 0;
    uint16_t appKeyIndex = 0;
    uint8_t ttl = 0;
    uint8_t period = 0;
    uint8_t retransmit = 0;
    uint32_t modelId = 0;  // as on the wire (little-endian); compare in canonical form
};
// Exactly 12 (SIG model) or 14 (vendor model) parameter octets.
bool parsePublicationStatus(const uint8_t* params, uint64_t length, PublicationStatus& out);
void applyPublicationStatus(NodeRecord& node, const PublicationStatus& status);

// Every vendor model id of every element into canonical form, with the node's
// company id as the hint.
void normalizeVendorModelIds(NodeRecord& node);
// "client_server", "client", "server" or empty, from the sides of the elements.
std::string deriveNodeSide(const NodeRecord& node);

// "disabled", "enabled", "not-supported" or "unknown".
const char* gattProxyStateText(uint8_t state);

// ---- handlers, one per request kind ----

ReliableClientBase::Parser compositionDataStatusHandler(ConfigStatusScope scope);
ReliableClientBase::Parser appKeyAddStatusHandler(ConfigStatusScope scope, uint16_t netKeyIndex,
                                                  uint16_t appKeyIndex);
ReliableClientBase::Parser appKeyListHandler(ConfigStatusScope scope);
ReliableClientBase::Parser appKeyDeleteStatusHandler(ConfigStatusScope scope, uint16_t netKeyIndex,
                                                     uint16_t appKeyIndex);
// Bind when `bind`, else Unbind.
ReliableClientBase::Parser modelAppStatusHandler(ConfigStatusScope scope, bool bind, uint16_t elementAddress,
                                                 uint16_t appKeyIndex, uint32_t modelId);
// Add when `add`, else Delete.
ReliableClientBase::Parser modelSubscriptionStatusHandler(ConfigStatusScope scope, bool add,
                                                          uint16_t elementAddress, uint16_t address,
                                                          uint32_t modelId);
ReliableClientBase::Parser publicationSetStatusHandler(ConfigStatusScope scope, uint16_t elementAddress,
                                                       uint16_t publishAddress, uint16_t appKeyIndex,
                                                       uint32_t modelId);
// The reply carries the virtual address, which the request does not: any
// well-formed Publication Status on the lane answers it.
ReliableClientBase::Parser publicationVirtualSetStatusHandler(ConfigStatusScope scope);
// Get when not `set`. The state becomes lastStatus.
ReliableClientBase::Parser gattProxyStatusHandler(ConfigStatusScope scope, bool set);
ReliableClientBase::Parser nodeResetStatusHandler();

#pragma once
// One Transport on a test store and a manual clock, with everything it emits,
// logs and raises captured. Time moves only through advance().
#include <string>
#include <vector>

#include "mesh/TimerClock.h"
#include "mesh/Transport.h"
#include "support/TestTransportDb.h"

class TransportNode {
public:
    TransportNode();
    ~TransportNode();

    // NetKey 0 and AppKey 0 of the sample data, IV index 0x12345678, the local
    // elements; then attaches the store and starts the Transport.
    void startInSampleNetwork(uint16_t primary, uint8_t elements = 1);
    // Attaches the store and starts the Transport.
    void start();
    // Moves the clock in 1 ms steps, letting the worker finish after each.
    void advance(uint64_t ms);
    // Hands a received bearer PDU over and waits until it was processed.
    void receive(const std::vector<uint8_t>& bytes, uint8_t pduType = 0, bool hasRssi = false, int8_t rssi = 0);
    void send(const AccessTxContext& ctx);

    // What the bearer hook received, and clears it.
    std::vector<std::vector<uint8_t>> takeOutput();
    // The same with the bearer framing (AD structure or proxy PDU type) removed.
    std::vector<std::vector<uint8_t>> takeNetworkPdus();
    std::vector<AccessRxEvent> takeAccessRx();
    std::vector<ProxyFilterStatusEvent> takeFilterStatus();

    // Every log line (standard output and error) so far, joined.
    std::string logText() const;
    int countLog(const std::string& needle) const;
    bool logged(const std::string& needle) const { return countLog(needle) > 0; }
    void clearLog();

    // A network PDU as a peer with the same network key would send it.
    std::vector<uint8_t> forge(uint8_t ctlTtl, uint32_t seq, uint16_t src, uint16_t dst,
                               const std::vector<uint8_t>& transportPdu, uint8_t nonceType = 0x00,
                               uint32_t netKeyIndex = 0);

    ManualClock clock;
    TestTransportDb db;

private:
    mutable std::mutex m_;
    std::vector<std::vector<uint8_t>> out_;
    std::string log_;
    std::vector<AccessRxEvent> rx_;
    std::vector<ProxyFilterStatusEvent> status_;

public:
    Transport transport;  // last: stopped and destroyed before what it writes into
};

// An access message under AppKey 0 with TTL 3.
AccessTxContext appMessage(uint16_t src, uint16_t dst, std::vector<uint8_t> opcode,
                           std::vector<uint8_t> params = {});

// Sample keys of the mesh sample data ("8.2").
std::vector<uint8_t> sampleNetKey();
std::vector<uint8_t> sampleAppKey();
std::vector<uint8_t> sampleDevKey();

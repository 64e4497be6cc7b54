#pragma once
// The Transport of the transport harnesses: one node of the sample network,
// started once per process and put back into the same state after every
// input, so that an input found by the fuzzer replays alone.
//
// NetKey 0 and AppKey 0 of the sample data, IV index 0x12345678, the sample
// device key for the nodes 0x0003 and 0x1201 (the two ends of the sample
// messages), listening to 0xC000 and 0xFFFD.
#include <cstdint>
#include <vector>

#include "support/TransportNode.h"

namespace fuzz {

inline constexpr uint32_t kSampleIvIndex = 0x12345678;

class FuzzNode {
public:
    // The process-wide node; the standard streams are silenced on first use.
    static FuzzNode& instance();

    // Before an input: the local node (one of the two sample ends, picked by
    // bit 0 of `setup`, with two elements) and the IV Update flag (bit 1).
    void begin(uint8_t setup);
    // After an input: segmentation state, replay cache, SEQ, IV index and
    // everything captured are dropped.
    void end();

    // Queues a received PDU; the worker takes them in order.
    void receive(const std::vector<uint8_t>& bytes, uint8_t pduType = 0);
    // Moves the clock and lets the worker handle what fell due.
    void advance(uint64_t ms);

    // A secure network beacon of NetKey 0, authenticated.
    std::vector<uint8_t> beacon(uint8_t flags, uint32_t ivIndex) const;

    uint16_t primary() const { return primary_; }
    // The 16-octet AppKey 0 / device key, and AppKey 0's AID.
    const std::vector<uint8_t>& appKey() const { return appKey_; }
    const std::vector<uint8_t>& deviceKey() const { return devKey_; }
    uint8_t aid() const { return aid_; }

    TransportNode node;

private:
    FuzzNode();

    uint16_t primary_ = 0x0003;
    std::vector<uint8_t> netKey_, appKey_, devKey_;
    uint8_t aid_ = 0;
};

}  // namespace fuzz

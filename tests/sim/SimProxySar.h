#pragma once
// Proxy PDUs on the GATT bearer as a node sends and takes them: each written or notified value is
// one segment, a header octet (SAR in the top two bits, message type below) and part of the
// message. The node's own code, so that a fault in the system's segmentation shows.
#include <cstddef>
#include <optional>
#include <vector>

#include "sim/SimBytes.h"

namespace sim {

namespace proxypdu {
constexpr uint8_t Network = 0x00;
constexpr uint8_t Beacon = 0x01;
constexpr uint8_t Config = 0x02;
constexpr uint8_t Provisioning = 0x03;

constexpr uint8_t Complete = 0x00;
constexpr uint8_t First = 0x01;
constexpr uint8_t Continuation = 0x02;
constexpr uint8_t Last = 0x03;
} // namespace proxypdu

// The segments of one message, each at most `segmentSize` octets with its header (at least 2).
std::vector<Bytes> segmentProxyPdu(uint8_t type, const Bytes& message, size_t segmentSize);

// Joins the segments that one client writes.
class SimProxyReassembler {
public:
    struct Message {
        uint8_t type = 0;
        Bytes data;
    };
    // Longest message taken; a longer one is dropped (the longest a node needs is a public key).
    static constexpr size_t kMaxMessage = 128;

    // One written value; the message once it is whole. A segment out of order (a continuation
    // without a first, a first while one is open, a type that changes) drops what was open and
    // counts an error; a stray first segment starts a new message.
    std::optional<Message> push(const Bytes& segment);
    void reset();
    unsigned errors() const { return errors_; }

private:
    bool open_ = false;
    uint8_t type_ = 0;
    Bytes data_;
    unsigned errors_ = 0;
};

} // namespace sim

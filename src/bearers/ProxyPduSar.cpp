/*
 * Splits a payload into header-prefixed segments and joins received segments back into whole PDUs.
 * On receipt, the header's top two bits choose the step: a complete or first segment throws away
 * anything half joined, a continuation extends the buffer, and a last one delivers it and resets.
 * State lives in the buffer, the type and the discard flag, so segments must be pushed in arrival
 * order.
 */
#include "bearers/ProxyPduSar.h"

#include <algorithm>

namespace proxypdu {

std::vector<std::vector<uint8_t>> segment(uint8_t type, std::span<const uint8_t> payload, int maxChunk) {
    std::vector<std::vector<uint8_t>> out;
    if (maxChunk <= 0) return out;
    const auto chunk = static_cast<std::size_t>(maxChunk);
    auto piece = [&](Sar sar, std::size_t offset, std::size_t length) {
        std::vector<uint8_t> s;
        s.reserve(length + 1);
        s.push_back(header(sar, type));
        s.insert(s.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset),
                 payload.begin() + static_cast<std::ptrdiff_t>(offset + length));
        out.push_back(std::move(s));
    };
    // An empty payload also goes this way and yields one segment holding just the header.
    if (payload.size() <= chunk) {
        piece(Complete, 0, payload.size());
        return out;
    }
    piece(First, 0, chunk);
    std::size_t offset = chunk;
    // The strict comparison keeps the last segment from being empty. With chunks of 20, 45 octets
    // go out as 20, 20 and 5, while 40 go out as 20 and 20 with no continuation.
    while (payload.size() - offset > chunk) {
        piece(Continuation, offset, chunk);
        offset += chunk;
    }
    piece(Last, offset, payload.size() - offset);
    return out;
}

void Reassembler::reset() {
    buffer_.clear();
    rxType_ = -1;
    discarding_ = false;
}

bool Reassembler::appendBounded(std::span<const uint8_t> part) {
    if (buffer_.size() + part.size() > kMaxJoinedLength) {
        // Too long for any PDU: a peer that keeps sending gets nothing held for it.
        reset();
        // Set after reset(), which clears the flag; in the other order later continuations would
        // not be skipped.
        discarding_ = true;
        return false;
    }
    buffer_.insert(buffer_.end(), part.begin(), part.end());
    return true;
}

std::optional<JoinedPdu> Reassembler::push(std::span<const uint8_t> notification) {
    if (notification.empty()) return std::nullopt;
    const uint8_t type = typeOf(notification[0]);
    const Sar sar = sarOf(notification[0]);
    const auto payload = notification.subspan(1);
    if (rule_ == Rule::PbGatt && type != kTypeProvisioning) return std::nullopt;

    switch (sar) {
    case Complete:
        reset();
        return JoinedPdu{type, {payload.begin(), payload.end()}};
    case First:
        reset();
        // The type stays -1 when the first segment alone is too long, so it never counts as a PDU
        // in progress.
        if (appendBounded(payload)) rxType_ = type;
        return std::nullopt;
    case Continuation:
        if (discarding_) return std::nullopt;
        if (rule_ == Rule::Proxy ? rxType_ >= 0 : !buffer_.empty()) appendBounded(payload);
        return std::nullopt;
    case Last: {
        if (discarding_) {
            reset();
            return std::nullopt;
        }
        std::optional<JoinedPdu> done;
        if (rule_ == Rule::Proxy) {
            if (rxType_ >= 0 && appendBounded(payload)) done = JoinedPdu{static_cast<uint8_t>(rxType_), buffer_};
        } else if (appendBounded(payload) && !buffer_.empty()) {
            done = JoinedPdu{kTypeProvisioning, buffer_};
        }
        // Also clears the discard flag when this last segment itself overflowed, since nothing of
        // that PDU is left to skip.
        reset();
        return done;
    }
    }
    return std::nullopt;
}

}  // namespace proxypdu

#include "sim/SimProxySar.h"

#include <algorithm>

namespace sim {

std::vector<Bytes> segmentProxyPdu(uint8_t type, const Bytes& message, size_t segmentSize)
{
    const size_t chunk = std::max<size_t>(segmentSize, 2) - 1;
    std::vector<Bytes> out;
    if (message.size() <= chunk) {
        Bytes s{uint8_t(proxypdu::Complete << 6 | (type & 0x3F))};
        s.insert(s.end(), message.begin(), message.end());
        out.push_back(std::move(s));
        return out;
    }
    for (size_t at = 0; at < message.size(); at += chunk) {
        const size_t n = std::min(chunk, message.size() - at);
        const uint8_t sar = at == 0 ? proxypdu::First : at + n == message.size() ? proxypdu::Last : proxypdu::Continuation;
        Bytes s{uint8_t(sar << 6 | (type & 0x3F))};
        s.insert(s.end(), message.begin() + long(at), message.begin() + long(at + n));
        out.push_back(std::move(s));
    }
    return out;
}

std::optional<SimProxyReassembler::Message> SimProxyReassembler::push(const Bytes& segment)
{
    if (segment.empty()) {
        ++errors_;
        return std::nullopt;
    }
    const uint8_t sar = segment[0] >> 6;
    const uint8_t type = segment[0] & 0x3F;
    const Bytes body(segment.begin() + 1, segment.end());
    if (sar == proxypdu::Complete || sar == proxypdu::First) {
        if (open_)
            ++errors_;
        reset();
        if (sar == proxypdu::Complete)
            return Message{type, body};
        if (body.size() > kMaxMessage) {
            ++errors_;
            return std::nullopt;
        }
        open_ = true;
        type_ = type;
        data_ = body;
        return std::nullopt;
    }
    if (!open_ || type != type_ || data_.size() + body.size() > kMaxMessage) {
        ++errors_;
        reset();
        return std::nullopt;
    }
    data_.insert(data_.end(), body.begin(), body.end());
    if (sar == proxypdu::Continuation)
        return std::nullopt;
    Message m{type_, std::move(data_)};
    reset();
    return m;
}

void SimProxyReassembler::reset()
{
    open_ = false;
    type_ = 0;
    data_.clear();
}

} // namespace sim

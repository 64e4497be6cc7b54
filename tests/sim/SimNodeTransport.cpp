// The node's lower transport (segmentation, reassembly, acknowledgements) and upper transport.
#include <algorithm>

#include "sim/SimCrypto.h"
#include "sim/SimNode.h"

namespace sim {

// ---------------------------------------------------------------- reception

void SimNode::handleLowerTransport(const SimNetPdu& pdu, const SimNetKey& key)
{
    const Bytes& t = pdu.transport;
    const SimNetHeader& h = pdu.header;
    if (h.ctl) {
        // Control messages: only Segment Acknowledgments (opcode 0, unsegmented) concern the node.
        if (t.empty() || t[0] != 0x00)
            return;
        if (!replayCheck(h.src, pdu.ivIndex, h.seq, false, true))
            return;
        handleSegmentAck(pdu);
        return;
    }
    if (t[0] & 0x80) {
        handleSegment(pdu, key);
        return;
    }
    if (t.size() < 1 + 1 + 4)
        return;
    if (!replayCheck(h.src, pdu.ivIndex, h.seq, false, false))
        return;
    handleUpperTransport(h.src, h.dst, h.seq, pdu.ivIndex, key.index, t[0] & 0x40, t[0] & 0x3F, false, slice(t, 1),
                         h.ttl, false);
}

bool SimNode::replayCheck(uint16_t src, uint32_t ivIndex, uint32_t seq, bool segmented, bool record)
{
    ReplayEntry& e = replay_[src];
    bool fresh = e.ivIndex < ivIndex || (!e.hasSeq && !e.hasSeqAuth);
    if (!fresh && e.ivIndex == ivIndex)
        fresh = segmented ? (!e.hasSeqAuth || seq > e.seqAuth) : (!e.hasSeq || seq > e.seq);
    if (!fresh) {
        ++counters_.replayDrops;
        return false;
    }
    if (record) {
        if (e.ivIndex < ivIndex)
            e = ReplayEntry{ivIndex, 0, false, 0, false};
        if (segmented) {
            e.seqAuth = seq;
            e.hasSeqAuth = true;
        } else {
            e.seq = seq;
            e.hasSeq = true;
        }
    }
    return true;
}

void SimNode::handleSegment(const SimNetPdu& pdu, const SimNetKey& key)
{
    const Bytes& t = pdu.transport;
    const SimNetHeader& h = pdu.header;
    if (t.size() < 5)
        return;
    const bool akf = t[0] & 0x40;
    const uint8_t aid = t[0] & 0x3F;
    const bool szmic = t[1] & 0x80;
    const uint16_t seqZero = uint16_t((t[1] & 0x7F) << 6 | t[2] >> 2);
    const uint8_t segO = uint8_t((t[2] & 0x03) << 3 | t[3] >> 5);
    const uint8_t segN = t[3] & 0x1F;
    if (segO > segN)
        return;
    Bytes segment = slice(t, 4);
    if (segO < segN && segment.size() != 12)
        return;
    // SeqAuth: the SEQ of segment 0, recovered from SeqZero and this segment's SEQ.
    uint32_t seqAuth = (h.seq & ~uint32_t(0x1FFF)) | seqZero;
    if (seqAuth > h.seq) {
        if (h.seq < 0x2000)
            return;
        seqAuth -= 0x2000;
    }
    ++counters_.segmentsReceived;
    const bool ackable = isOwnAddress(h.dst);

    auto it = reassembly_.find(h.src);
    if (it != reassembly_.end() && it->second.seqAuth == seqAuth && it->second.ivIndex == pdu.ivIndex) {
        Reassembly& r = it->second;
        if (r.complete) {
            // A late copy of a finished message: acknowledge it again, deliver nothing.
            if (ackable)
                sendSegmentAck(r);
            return;
        }
        if (r.segN != segN || r.akf != akf || r.aid != aid || r.szmic != szmic)
            return;
    } else {
        // A message older than the one in progress or already delivered is not taken.
        if (it != reassembly_.end() && it->second.ivIndex == pdu.ivIndex && seqAuth < it->second.seqAuth)
            return;
        if (!replayCheck(h.src, pdu.ivIndex, seqAuth, true, false))
            return;
        if (it != reassembly_.end()) {
            loop_.cancel(it->second.ackTimer);
            loop_.cancel(it->second.incompleteTimer);
            reassembly_.erase(it);
        }
        Reassembly r;
        r.src = h.src;
        r.dst = h.dst;
        r.seqAuth = seqAuth;
        r.ivIndex = pdu.ivIndex;
        r.netKeyIndex = key.index;
        r.segN = segN;
        r.akf = akf;
        r.aid = aid;
        r.szmic = szmic;
        r.ttl = h.ttl;
        r.segments.resize(segN + 1u);
        it = reassembly_.emplace(h.src, std::move(r)).first;
    }
    Reassembly& r = it->second;
    const uint32_t bit = 1u << segO;
    if (r.received & bit)
        return;
    r.segments[segO] = segment;
    r.received |= bit;
    const uint32_t all = segN == 31 ? 0xFFFFFFFFu : (1u << (segN + 1)) - 1;
    if (r.received != all) {
        armIncompleteTimers(r);
        return;
    }
    r.complete = true;
    loop_.cancel(r.ackTimer);
    loop_.cancel(r.incompleteTimer);
    r.ackTimer = r.incompleteTimer = 0;
    if (ackable) {
        std::weak_ptr<bool> alive = alive_;
        uint16_t src = r.src;
        uint32_t auth = r.seqAuth;
        loop_.schedule(options_.timing.ackDelayMs, [this, alive, src, auth] {
            if (auto a = alive.lock(); !a || !*a)
                return;
            auto found = reassembly_.find(src);
            if (found != reassembly_.end() && found->second.seqAuth == auth)
                sendSegmentAck(found->second);
        });
    }
    Bytes upper;
    for (const Bytes& s : r.segments)
        upper.insert(upper.end(), s.begin(), s.end());
    handleUpperTransport(r.src, r.dst, r.seqAuth, r.ivIndex, r.netKeyIndex, r.akf, r.aid, r.szmic, upper, r.ttl, true);
}

void SimNode::armIncompleteTimers(Reassembly& r)
{
    std::weak_ptr<bool> alive = alive_;
    const uint16_t src = r.src;
    const uint32_t auth = r.seqAuth;
    auto find = [this, alive, src, auth]() -> Reassembly* {
        if (auto a = alive.lock(); !a || !*a)
            return nullptr;
        auto it = reassembly_.find(src);
        return it != reassembly_.end() && it->second.seqAuth == auth && !it->second.complete ? &it->second : nullptr;
    };
    loop_.cancel(r.incompleteTimer);
    r.incompleteTimer = loop_.schedule(options_.timing.incompleteTimeoutMs, [this, find, src] {
        if (Reassembly* x = find()) {
            loop_.cancel(x->ackTimer);
            reassembly_.erase(src);
        }
    });
    if (r.ackTimer == 0 && isOwnAddress(r.dst)) {
        r.ackTimer = loop_.schedule(options_.timing.ackTimerBaseMs + 50u * r.ttl, [this, find] {
            if (Reassembly* x = find()) {
                x->ackTimer = 0;
                sendSegmentAck(*x);
            }
        });
    }
}

void SimNode::sendSegmentAck(Reassembly& r)
{
    const uint16_t seqZero = r.seqAuth & 0x1FFF;
    Bytes t{0x00, uint8_t(seqZero >> 6 & 0x7F), uint8_t((seqZero & 0x3F) << 2)};
    putBe32(t, r.received);
    SimNetHeader h{true, uint8_t(r.ttl == 0 ? 0 : defaultTtl_), nextSeq(), r.dst, r.src};
    ++counters_.acksSent;
    emitNetwork(h, t, r.netKeyIndex, SimPduFault::Kind::SegmentAck, -1);
}

void SimNode::handleUpperTransport(uint16_t src, uint16_t dst, uint32_t seq, uint32_t ivIndex, uint16_t netKeyIndex,
                                   bool akf, uint8_t aid, bool szmic, const Bytes& upper, uint8_t ttl, bool segmented)
{
    const unsigned mic = szmic ? 8 : 4;
    if (upper.size() < mic + 1)
        return;
    std::optional<Bytes> payload;
    uint16_t appKeyIndex = 0;
    if (!akf) {
        // Device-key messages are for this node alone.
        if (!isOwnAddress(dst) || deviceKey_.empty())
            return;
        payload = crypto::ccmDecrypt(deviceKey_, accessNonce(nonce::Device, szmic, seq, src, dst, ivIndex), upper, mic);
    } else if (!isVirtual(dst)) {
        for (const SimAppKey& k : appKeys_) {
            if (k.aid != aid || k.netKeyIndex != netKeyIndex)
                continue;
            payload = crypto::ccmDecrypt(k.key, accessNonce(nonce::Application, szmic, seq, src, dst, ivIndex), upper, mic);
            if (payload) {
                appKeyIndex = k.index;
                break;
            }
        }
    }
    // Virtual destinations would need the Label UUID as associated data, which the primitives lack.
    if (!payload || payload->empty()) {
        ++counters_.decryptFailures;
        return;
    }
    replayCheck(src, ivIndex, seq, segmented, true);

    const Bytes& p = *payload;
    const uint8_t b0 = p[0];
    if (b0 == 0x7F)
        return;
    const size_t opLength = b0 < 0x80 ? 1 : b0 < 0xC0 ? 2 : 3;
    if (p.size() < opLength)
        return;
    uint32_t opcode = 0;
    for (size_t i = 0; i < opLength; ++i)
        opcode = opcode << 8 | p[i];
    Message m{src, dst, opcode, slice(p, opLength), !akf, appKeyIndex, ttl};
    received_.push_back(m);
    if (onMessage)
        onMessage(m);
    dispatchAccess(m, netKeyIndex);
}

void SimNode::handleSegmentAck(const SimNetPdu& pdu)
{
    const Bytes& t = pdu.transport;
    if (t.size() != 7)
        return;
    ++counters_.acksReceived;
    const uint16_t seqZero = uint16_t((t[1] & 0x7F) << 6 | t[2] >> 2);
    const uint32_t block = be32(t.data() + 3);
    for (auto& [id, tx] : transfers_) {
        TxTransfer& x = *tx;
        if (x.src != pdu.header.dst || x.dst != pdu.header.src || (x.seqAuth & 0x1FFF) != seqZero)
            continue;
        if (!isUnicast(x.dst))
            return;
        if (block == 0) {  // the receiver gave up on the message
            finishTransfer(id, false);
            return;
        }
        x.acked |= block & x.all();
        if (x.acked == x.all()) {
            finishTransfer(id, true);
            return;
        }
        // Missing segments go out again at once; the timer guards the next round.
        const uint64_t key = id;
        loop_.cancel(x.timer);
        sendSegments(x, x.all() & ~x.acked, false);
        std::weak_ptr<bool> alive = alive_;
        x.timer = loop_.schedule(options_.timing.segmentRetransmitBaseMs + 50u * x.ttl, [this, alive, key] {
            if (auto a = alive.lock(); a && *a)
                onSegmentTimer(key);
        });
        return;
    }
}

// ---------------------------------------------------------------- sending

bool SimNode::encryptAccess(uint16_t src, uint16_t dst, bool deviceKey, uint16_t appKeyIndex, const Bytes& label,
                            const Bytes& payload, uint8_t ttl, const Bytes* overrideKey)
{
    (void)label;
    if (!provisioned_ || payload.empty() || payload.size() > 380 || netKeys_.empty())
        return false;
    Bytes key;
    uint8_t aid = 0;
    uint16_t netKeyIndex = netKeys_.front().index;
    if (deviceKey) {
        key = deviceKey_;
    } else {
        auto it = std::find_if(appKeys_.begin(), appKeys_.end(), [&](const SimAppKey& k) { return k.index == appKeyIndex; });
        if (it == appKeys_.end())
            return false;
        key = it->key;
        aid = it->aid;
        netKeyIndex = it->netKeyIndex;
    }
    if (overrideKey)
        key = *overrideKey;
    const uint32_t seq = nextSeq();
    Bytes upper = crypto::ccmEncrypt(key, accessNonce(deviceKey ? nonce::Device : nonce::Application, false, seq, src,
                                                      dst, ivIndex_),
                                     payload, 4);
    sendUpper(src, dst, upper, !deviceKey, aid, netKeyIndex, ttl, seq);
    return true;
}

void SimNode::sendUpper(uint16_t src, uint16_t dst, const Bytes& upper, bool akf, uint8_t aid, uint16_t netKeyIndex,
                        uint8_t ttl, uint32_t seq)
{
    if (upper.size() <= 15) {
        Bytes t{uint8_t((akf ? 0x40 : 0) | aid)};
        t.insert(t.end(), upper.begin(), upper.end());
        emitNetwork(SimNetHeader{false, ttl, seq, src, dst}, t, netKeyIndex, SimPduFault::Kind::Unsegmented, -1);
        return;
    }
    auto tx = std::make_unique<TxTransfer>();
    tx->src = src;
    tx->dst = dst;
    tx->seqAuth = seq;
    tx->netKeyIndex = netKeyIndex;
    tx->ttl = ttl;
    tx->akf = akf;
    tx->aid = aid;
    for (size_t o = 0; o < upper.size(); o += 12)
        tx->segments.push_back(slice(upper, o, 12));
    tx->passesLeft = isUnicast(dst) ? options_.timing.segmentRetransmits : options_.timing.groupSegmentRepeats;
    const uint64_t id = nextTransferId_++;
    TxTransfer& x = *tx;
    transfers_[id] = std::move(tx);
    sendSegments(x, x.all(), true);
    std::weak_ptr<bool> alive = alive_;
    const uint32_t delay = isUnicast(dst) ? options_.timing.segmentRetransmitBaseMs + 50u * ttl
                                          : options_.timing.groupSegmentIntervalMs;
    x.timer = loop_.schedule(delay, [this, alive, id] {
        if (auto a = alive.lock(); a && *a)
            onSegmentTimer(id);
    });
}

void SimNode::sendSegments(TxTransfer& t, uint32_t mask, bool firstPass)
{
    const uint16_t seqZero = t.seqAuth & 0x1FFF;
    const uint8_t segN = uint8_t(t.segments.size() - 1);
    for (uint8_t i = 0; i <= segN; ++i) {
        if (!(mask & (1u << i)))
            continue;
        Bytes lower{uint8_t(0x80 | (t.akf ? 0x40 : 0) | t.aid), uint8_t(seqZero >> 6 & 0x7F),
                    uint8_t((seqZero & 0x3F) << 2 | i >> 3), uint8_t((i & 7) << 5 | segN)};
        lower.insert(lower.end(), t.segments[i].begin(), t.segments[i].end());
        const uint32_t seq = firstPass && i == 0 ? t.seqAuth : nextSeq();
        ++counters_.segmentsSent;
        if (!firstPass)
            ++counters_.segmentRetransmissions;
        emitNetwork(SimNetHeader{false, t.ttl, seq, t.src, t.dst}, lower, t.netKeyIndex, SimPduFault::Kind::Segment, i);
    }
}

void SimNode::onSegmentTimer(uint64_t id)
{
    auto it = transfers_.find(id);
    if (it == transfers_.end())
        return;
    TxTransfer& x = *it->second;
    x.timer = 0;
    const bool unicast = isUnicast(x.dst);
    if (x.passesLeft == 0) {
        finishTransfer(id, !unicast);
        return;
    }
    --x.passesLeft;
    sendSegments(x, unicast ? x.all() & ~x.acked : x.all(), false);
    std::weak_ptr<bool> alive = alive_;
    const uint32_t delay = unicast ? options_.timing.segmentRetransmitBaseMs + 50u * x.ttl
                                   : options_.timing.groupSegmentIntervalMs;
    x.timer = loop_.schedule(delay, [this, alive, id] {
        if (auto a = alive.lock(); a && *a)
            onSegmentTimer(id);
    });
}

void SimNode::finishTransfer(uint64_t id, bool ok)
{
    auto it = transfers_.find(id);
    if (it == transfers_.end())
        return;
    loop_.cancel(it->second->timer);
    transfers_.erase(it);
    if (ok)
        ++counters_.segmentedTxCompleted;
    else
        ++counters_.segmentedTxFailed;
}

} // namespace sim

// Lower transport sending: unsegmented PDUs, segmented transfers with their
// acknowledgement and retransmission timers, received Segment Acknowledgments.
//
// A SarTxCtx enters the SAR TX list in sendTransportPdu and leaves it when all
// segments are acknowledged, when its acknowledgement timer finds nothing
// missing, after the last failed pass, when the access layer completes it by
// token, after its last group pass, or on reset.
#include <algorithm>

#include "mesh/MeshPdu.h"
#include "mesh/Transport.h"
#include "mesh/TransportText.h"

namespace {

// With the 4-octet segment header this makes a 16-octet lower transport PDU, as does the 1-octet
// header with 15 octets of an unsegmented one.
constexpr size_t kSegmentSize = 12;
// One bit per segment in the 32-bit acknowledgement mask; the largest upper transport PDU is
// therefore 32 * 12 = 384 octets.
constexpr size_t kMaxSegments = 32;
constexpr size_t kMaxUnsegmentedUpper = 15;
// The last 256 values of the 24-bit SEQ space, 0xFFFF00 to 0xFFFFFF.
constexpr uint32_t kSeqNearLimit = 0xFFFF00;
constexpr uint64_t kGattAckTimeoutMs = 1500;

}  // namespace

// Picks the path by size: up to 15 octets go out at once without any context, while longer PDUs
// get a SarTxCtx that the timers and acknowledgements then drive. Above 384 octets nothing is
// queued or sent.
void Transport::sendTransportPdu(const std::shared_ptr<TransportPdu>& pdu) {
    // The length alone decides; a force-segmented request changes nothing.
    if (pdu->bytes.size() <= kMaxUnsegmentedUpper) {
        sendUnsegmented(*pdu);
        return;
    }
    // Rounds up: 24 octets need (24 + 11) / 12 = 2 segments, 25 octets need 3.
    const size_t count = (pdu->bytes.size() + kSegmentSize - 1) / kSegmentSize;
    if (count > kMaxSegments) return;

    auto ctx = std::make_shared<SarTxCtx>();
    ctx->akf = pdu->akf;
    ctx->aid = pdu->aid;
    ctx->seq = pdu->seq;
    // The low 13 bits of the SEQ, from which the receiver rebuilds the full one: SEQ 0x012345
    // gives 0x0345. Acknowledgements name the transfer by this value.
    ctx->seqZero = static_cast<uint16_t>(pdu->seq & 0x1FFF);
    ctx->src = pdu->src;
    ctx->dst = pdu->dst;
    // Index of the last segment, not the count, so loops run up to and including segN.
    ctx->segN = static_cast<uint8_t>(count - 1);
    ctx->ttl = pdu->ttl;
    ctx->szmic = 0;
    ctx->ivIndex = pdu->ivIndex;
    ctx->netKeyIndex = pdu->netKeyIndex;
    ctx->onSarFailure = pdu->onSarFailure;
    ctx->reliableToken = pdu->reliableToken;

    log(elapsed() + "[SAR][TX] begin src=0x" + txt::hex(ctx->src) + " dst=0x" + txt::hex(ctx->dst) + " seq=0x" +
        txt::hex(ctx->seq) + " seqZero=0x" + txt::hex(ctx->seqZero) + " iv=0x" + txt::hex(ctx->ivIndex) +
        " netKeyIndex=" + txt::dec(ctx->netKeyIndex) + " reliableToken=" + std::to_string(ctx->reliableToken) +
        " segments=" + txt::dec(count) + " ttl=" + txt::dec(ctx->ttl) + "\n");
    splitSegments(*ctx, pdu->bytes);
    {
        // The context is listed before the first segment leaves, so that a quick acknowledgement
        // already finds it.
        std::lock_guard lock(sarTxMutex_);
        sarTx_.push_back(ctx);
    }
    sendAllSegments(ctx);
    // A unicast address has one receiver that can acknowledge. Other destinations are repeated
    // blindly.
    if (ctx->dst >= 0x0001 && ctx->dst <= 0x7FFF) {
        startAckTimer(ctx);
    } else {
        scheduleGroupRetransmit(ctx);
    }
}

// Encodes under the SEQ the PDU already carries and takes no new one. No context is kept, so
// nothing here waits for an answer or reports a loss.
void Transport::sendUnsegmented(const TransportPdu& pdu) {
    ITransportDb* db = store.load();
    if (!db) return;
    uint8_t lower[1 + kMaxUnsegmentedUpper];
    lower[0] = pdu::unsegmentedHeader(pdu.akf, pdu.aid);
    std::copy(pdu.bytes.begin(), pdu.bytes.end(), lower + 1);
    // Masking to seven bits leaves CTL at 0, which marks an access message.
    const uint8_t ctlTtl = pdu.ttl & 0x7F;
    const auto nonce = pdu::networkNonce(0x00, ctlTtl, pdu.seq, pdu.src, db->ivIndex());
    uint8_t src[2], dst[2], out[32];
    pdu::putBe16(src, pdu.src);
    pdu::putBe16(dst, pdu.dst);
    const size_t n = encodeNetworkPdu(lower, 1 + pdu.bytes.size(), nonce.data(), ctlTtl, src, pdu.seq, dst, out,
                                      pdu.netKeyIndex);
    if (n == 0) return;
    emitNetworkPduRepeated(std::vector<uint8_t>(out, out + n));
    log("[TX] Unsegmented TX seq=" + txt::dec(pdu.seq) + " len=" + txt::dec(pdu.bytes.size()) + "\n\n");
}

// Cuts the upper PDU into pieces of 12 octets, with the rest in the last one: 30 octets give 12,
// 12 and 6. Only payload is stored, since sendSegments builds the headers on each pass.
void Transport::splitSegments(SarTxCtx& ctx, const std::vector<uint8_t>& upper) {
    log("[TX] data.size=" + txt::dec(upper.size()) + "\n");
    for (size_t offset = 0, i = 0; offset < upper.size(); ++i) {
        const size_t len = std::min(kSegmentSize, upper.size() - offset);
        TransportPdu seg;
        seg.segmented = 1;
        seg.segmentIndex = static_cast<uint8_t>(i);
        seg.segmentCount = static_cast<uint8_t>(ctx.segN + 1);
        seg.bytes.assign(upper.begin() + offset, upper.begin() + offset + len);
        offset += len;
        log("[TX] segIdx=" + txt::dec(i) + " offset=" + txt::dec(offset) + " len=" + txt::dec(len) + "\n");
        ctx.segments.push_back(std::move(seg));
    }
}

void Transport::sendAllSegments(const std::shared_ptr<SarTxCtx>& ctx) {
    sendSegments(ctx, pdu::allSegments(ctx->segN + 1u));
}

// Sends the segments whose bit is set in mask, bit 0 being segment 0. Each one is encrypted afresh
// on every pass, because the SEQ is part of the nonce and receivers drop a SEQ they have already
// seen.
void Transport::sendSegments(const std::shared_ptr<SarTxCtx>& ctx, uint32_t mask) {
    ITransportDb* db = store.load();
    if (!db) return;
    bool nearLimit = false;
    for (uint32_t i = 0; i <= ctx->segN && i < ctx->segments.size(); ++i) {
        if (!(mask & (1u << i))) continue;
        const auto& segment = ctx->segments[i].bytes;
        const auto header = pdu::segmentHeader(ctx->akf, ctx->aid, ctx->szmic, ctx->seqZero, static_cast<uint8_t>(i),
                                               ctx->segN);
        uint8_t lower[4 + kSegmentSize];
        std::copy(header.begin(), header.end(), lower);
        std::copy(segment.begin(), segment.end(), lower + 4);
        const size_t lowerLen = 4 + segment.size();

        // Segment 0 of the first pass carries the SEQ of the upper transport
        // nonce; every other transmission takes a SEQ of its own.
        uint32_t seq = ctx->seq;
        if (i != 0 || ctx->segmentsSent) {
            auto next = takeSeq(db, "segment");
            // Without a SEQ the segment is skipped for this pass. In a unicast transfer its bit
            // stays unacknowledged, so a later timeout tries it again.
            if (!next) continue;
            seq = *next;
        }
        const uint8_t ctlTtl = ctx->ttl & 0x7F;
        const auto nonce = pdu::networkNonce(0x00, ctlTtl, seq, ctx->src, db->ivIndex());
        uint8_t src[2], dst[2], out[32];
        pdu::putBe16(src, ctx->src);
        pdu::putBe16(dst, ctx->dst);
        const size_t n = encodeNetworkPdu(lower, lowerLen, nonce.data(), ctlTtl, src, seq, dst, out, ctx->netKeyIndex);
        log(elapsed() + "[SAR][TX] segment src=0x" + txt::hex(ctx->src) + " dst=0x" + txt::hex(ctx->dst) +
            " seq=0x" + txt::hex(seq) + " seqZero=0x" + txt::hex(ctx->seqZero) + " iv=0x" + txt::hex(ctx->ivIndex) +
            " seg=" + txt::dec(i) + "/" + txt::dec(ctx->segN) + " lowerLen=" + txt::dec(lowerLen) +
            " networkLen=" + txt::dec(n) + " retransmit=" + txt::dec(ctx->retransmitCount) + "\n");
        if (n != 0) emitBearerPdu(0, out, n);
        if ((seq & 0xFFFFFF) >= kSeqNearLimit) nearLimit = true;
    }
    // From here on segment 0 also takes a new SEQ. The early return without a store leaves this
    // unset, so the original SEQ is still unused then.
    ctx->segmentsSent = 1;
    if (nearLimit) db->markSeqNearLimit();
}

// Arms one shot for the whole transfer. Outside GATT the wait grows with the TTL, as more hops
// take longer: TTL 5 gives 150 + 50 * 5 = 400 ms.
void Transport::startAckTimer(const std::shared_ptr<SarTxCtx>& ctx) {
    const uint64_t delay = gattMode.load() ? kGattAckTimeoutMs : 150 + 50 * uint64_t(ctx->ttl);
    log(elapsed() + "[SAR][TX] ACK timer armed src=0x" + txt::hex(ctx->src) + " dst=0x" + txt::hex(ctx->dst) +
        " seqZero=0x" + txt::hex(ctx->seqZero) + " blockAck=0x" + txt::hex(ctx->blockAck) +
        " timeoutMs=" + txt::dec(delay) + " retransmit=" + txt::dec(ctx->retransmitCount) + "\n");
    // The callback holds a shared pointer, so the context outlives its removal from the list while
    // a shot is pending.
    auto handle = timers_.schedule(delay, onWorker([this, ctx] { onAckTimer(ctx); }));
    std::lock_guard lock(sarTxMutex_);
    // If the context was abandoned while the timer was being scheduled, the new handle is
    // cancelled here instead of being stored.
    if (ctx->abandoned.load()) {
        timers_.cancel(handle);
        return;
    }
    ctx->ackTimer = std::move(handle);
}

// Takes the SAR TX lock itself, as do removeSarTx, eraseSarTx and sarTxSnapshot; the callers here
// hold no lock when they use them.
void Transport::cancelAckTimer(SarTxCtx& ctx) {
    std::lock_guard lock(sarTxMutex_);
    timers_.cancel(ctx.ackTimer);
}

// Decides what follows a silent interval: clean up a finished transfer, resend what is missing and
// wait again, or give up once retransmitLimit passes have gone by without progress.
void Transport::onAckTimer(const std::shared_ptr<SarTxCtx>& ctx) {
    if (ctx->abandoned.load()) return;  // a shot that fired just before a reset
    log(elapsed() + "[SAR][TX] ACK timer fired src=0x" + txt::hex(ctx->src) + " dst=0x" + txt::hex(ctx->dst) +
        " seqZero=0x" + txt::hex(ctx->seqZero) + " blockAck=0x" + txt::hex(ctx->blockAck) +
        " retransmit=" + txt::dec(ctx->retransmitCount) + " complete=" + txt::boolText(ctx->complete) + "\n");
    if (ctx->complete) {
        cancelAckTimer(*ctx);
        removeSarTx(ctx->seqZero, ctx->ivIndex);
        return;
    }
    if (ctx->retransmitCount < ctx->retransmitLimit) {
        // With four segments the full mask is 0xF; if blockAck is 0x5, the missing mask is 0xA and
        // only segments 1 and 3 are sent again.
        const uint32_t missing = pdu::allSegments(ctx->segN + 1u) & ~ctx->blockAck;
        if (missing == 0) {
            ctx->complete = 1;
            cancelAckTimer(*ctx);
            eraseSarTx(ctx);
            return;
        }
        ++ctx->retransmitCount;
        log(elapsed() + "[TX] ACK timeout --> retransmit mask=0x" + txt::hex(missing) +
            " try=" + txt::dec(ctx->retransmitCount) + "\n");
        sendSegments(ctx, missing);
        startAckTimer(ctx);
        return;
    }
    log(elapsed() + "[TX] SAR TX FAILED seq=" + txt::dec(ctx->seq) + " seqZero=0x" + txt::hex(ctx->seqZero) +
        " blockAck=0x" + txt::hex(ctx->blockAck) + "\n");
    cancelAckTimer(*ctx);
    // The context leaves the list before the failure callback runs, and no lock is held, so the
    // callback finds this transfer already gone.
    eraseSarTx(ctx);
    if (ctx->onSarFailure) ctx->onSarFailure();
}

// Each call books one more full pass, and the timer calls back in here until the limit is reached;
// the next call then removes the context at once. Together with the first pass from
// sendTransportPdu, a limit of 2 means three passes.
void Transport::scheduleGroupRetransmit(const std::shared_ptr<SarTxCtx>& ctx) {
    // Nobody acknowledges a group transfer: it is sent a fixed number of times.
    if (ctx->retransmitCount < ctx->retransmitLimit && !ctx->complete && !ctx->abandoned.load()) {
        ++ctx->retransmitCount;
        const uint64_t delay = gattMode.load() ? kGattAckTimeoutMs : 150 + 50 * uint64_t(ctx->ttl);
        timers_.schedule(delay, onWorker([this, ctx] {
            sendAllSegments(ctx);
            scheduleGroupRetransmit(ctx);
        }));
        return;
    }
    removeSarTx(ctx->seqZero, ctx->ivIndex);
}

// Only parses the PDU and queues the result. The transfer's state is changed later by
// onSegmentAck, in order with the other queued work.
void Transport::handleSegmentAckPdu(const uint8_t* p, size_t length, uint16_t src, uint16_t dst, uint32_t seq,
                                    uint32_t ivIndex) {
    const auto parsed = pdu::parseSegmentAck(p, length);
    if (!parsed) return;
    auto ack = std::make_shared<SegmentAck>();
    ack->src = src;
    ack->dst = dst;
    ack->seq = seq;
    ack->ivIndex = ivIndex;
    ack->blockAck = parsed->blockAck;
    ack->seqZero = parsed->seqZero;  // OBO is not kept
    enqueue(WorkItem::SegmentAckReceived, ack);
    log(elapsed() + "[RX] SegmentAck src=0x" + txt::hex(src) + " dst=0x" + txt::hex(dst) + " seq=0x" + txt::hex(seq) +
        " seqZero=0x" + txt::hex(ack->seqZero) + " iv=0x" + txt::hex(ivIndex) + " mask=0x" + txt::hex(ack->blockAck) +
        "\n");
}

void Transport::onSegmentAck(const SegmentAck& ack) {
    // Works on a copy of the list, because eraseSarTx takes the lock and changes the list itself.
    const auto contexts = sarTxSnapshot();
    log(elapsed() + "[SAR][TX] ACK dispatch src=0x" + txt::hex(ack.src) + " dst=0x" + txt::hex(ack.dst) + " seq=0x" +
        txt::hex(ack.seq) + " seqZero=0x" + txt::hex(ack.seqZero) + " iv=0x" + txt::hex(ack.ivIndex) + " mask=0x" +
        txt::hex(ack.blockAck) + " activeContexts=" + txt::dec(contexts.size()) + "\n");
    bool matched = false;
    for (const auto& ctx : contexts) {
        // The acknowledgement travels backwards, so its source must be our destination and its
        // destination our source. SeqZero alone repeats every 8192 SEQs, hence the IV index and
        // both addresses.
        if (ctx->seqZero != ack.seqZero || ctx->ivIndex != ack.ivIndex || ctx->src != ack.dst ||
            ctx->dst != ack.src || ctx->complete) {
            continue;
        }
        matched = true;
        const uint32_t all = pdu::allSegments(ctx->segN + 1u);
        // Drops bits beyond the last segment, which would otherwise keep blockAck from ever
        // equalling the full mask.
        const uint32_t acked = all & ack.blockAck;
        // Only new bits count as progress. With blockAck 0x3, a mask of 0x7 adds segment 2, while
        // a late 0x1 changes nothing and leaves the running timer alone.
        if (acked & ~ctx->blockAck) {
            ctx->blockAck |= acked;
            // The limit counts passes in a row without progress, so a slow transfer that still
            // advances is not given up.
            ctx->retransmitCount = 0;
            if (ctx->blockAck != all) {
                // Progress: the missing segments go out when the restarted timer fires.
                cancelAckTimer(*ctx);
                startAckTimer(ctx);
                return;
            }
            ctx->complete = 1;
            cancelAckTimer(*ctx);
            log(elapsed() + "[TX] SAR TX COMPLETE seq=" + txt::dec(ctx->seq) + " seqZero=0x" +
                txt::hex(ctx->seqZero) + " mask=0x" + txt::hex(ctx->blockAck) + "\n");
            eraseSarTx(ctx);
            return;
        }
        log(elapsed() + "[SAR][TX] ACK ignored: no new bits seqZero=0x" + txt::hex(ctx->seqZero) +
            " receivedMask=0x" + txt::hex(ack.blockAck) + " accumulatedMask=0x" + txt::hex(ctx->blockAck) + "\n");
    }
    if (matched) return;
    log(elapsed() + "[SAR][TX] ACK rejected: no matching context src=0x" + txt::hex(ack.src) + " dst=0x" +
        txt::hex(ack.dst) + " seqZero=0x" + txt::hex(ack.seqZero) + " iv=0x" + txt::hex(ack.ivIndex) + "\n");
    // Lists the open transfers, so the log shows which field kept the acknowledgement from
    // matching.
    for (const auto& ctx : contexts) {
        log(elapsed() + "[SAR][TX] active context src=0x" + txt::hex(ctx->src) + " dst=0x" + txt::hex(ctx->dst) +
            " seqZero=0x" + txt::hex(ctx->seqZero) + " iv=0x" + txt::hex(ctx->ivIndex) + " blockAck=0x" +
            txt::hex(ctx->blockAck) + " complete=" + txt::boolText(ctx->complete) + "\n");
    }
}

// Lets the access layer end a transfer early: a response proves that the peer has the whole
// message, even if its acknowledgement was lost. Token 0 stands for no token and is refused, since
// it would match a transfer that carries none. The work is posted, not done in the caller.
void Transport::completeSegmentedAccessTx(uint64_t token) {
    if (token == 0) return;
    post([this, token] { completeSarTxByToken(token); });
}

void Transport::completeSarTxByToken(uint64_t token) {
    for (const auto& ctx : sarTxSnapshot()) {
        if (ctx->reliableToken != token) continue;
        // Set before the erase, so that an acknowledgement or timer shot still holding this
        // context treats it as finished.
        ctx->complete = 1;
        cancelAckTimer(*ctx);
        log(elapsed() + "[SAR][TX] completed by access response token=" + std::to_string(token) + " src=0x" +
            txt::hex(ctx->src) + " dst=0x" + txt::hex(ctx->dst) + " seqZero=0x" + txt::hex(ctx->seqZero) + "\n");
        eraseSarTx(ctx);
        return;
    }
}

// Removes by value each context with this SeqZero and IV index, whereas eraseSarTx removes exactly
// the one object it is given. Both do nothing if there is no match.
void Transport::removeSarTx(uint16_t seqZero, uint32_t ivIndex) {
    std::lock_guard lock(sarTxMutex_);
    std::erase_if(sarTx_, [&](const auto& c) { return c->seqZero == seqZero && c->ivIndex == ivIndex; });
}

void Transport::eraseSarTx(const std::shared_ptr<SarTxCtx>& ctx) {
    std::lock_guard lock(sarTxMutex_);
    std::erase(sarTx_, ctx);
}

// Copies the shared pointers, not the contexts: changes made through the snapshot reach the live
// transfers, and an entry stays valid after it has left the list.
std::vector<std::shared_ptr<SarTxCtx>> Transport::sarTxSnapshot() {
    std::lock_guard lock(sarTxMutex_);
    return sarTx_;
}

// Lower transport reception: unsegmented access PDUs pass straight on, segmented
// ones are reassembled in the SAR RX list, keyed by (src, IV index, SeqAuth).
// SeqZero alone repeats every 8192 SEQs of a source, so it cannot tell a new
// message from a late copy of an old one.
//
// A SarRxCtx is created by its first segment; every new segment restarts its
// incomplete timer. It then times out (removed), meets a replay (removed) or
// completes: a complete context stays in the list so that late copies of its
// segments are recognised (acknowledged again, not delivered again), until the
// list limit or a reset drops it.
#include <algorithm>

#include "mesh/MeshPdu.h"
#include "mesh/Transport.h"
#include "mesh/TransportText.h"

namespace {

constexpr size_t kSarRxListLimit = 16;

}  // namespace

void Transport::handleLowerTransportPdu(TransportPdu pdu) {
    if (!pdu.segmented) {
        if (receiveUpperTransport(pdu)) trimSarRxList();
        return;
    }
    ITransportDb* db = store.load();
    if (!db) return;
    const bool wantAck = pdu.dst >= 0x0001 && pdu.dst <= 0x7FFF && db->isLocalElement(pdu.dst);
    const uint32_t seqAuth = pdu::seqAuth(pdu.seq, pdu.seqZero);
    // A first segment before SEQ 0 (the SeqAuth wrapped): no such transfer exists.
    if (seqAuth > pdu.seq) {
        log("[RXSEG] SeqZero before SEQ 0 src=0x" + txt::hex(pdu.src) + " seq=0x" + txt::hex(pdu.seq) +
            " seqZero=0x" + txt::hex(pdu.seqZero) + "\n");
        return;
    }

    std::unique_lock lock(sarRxMutex_);
    auto it = std::find_if(sarRx_.begin(), sarRx_.end(), [&](const auto& c) {
        return c->src == pdu.src && c->ivIndex == pdu.ivIndex && c->seqAuth == seqAuth;
    });
    std::shared_ptr<SarRxCtx> ctx;
    if (it != sarRx_.end()) {
        ctx = *it;
        if (ctx->complete) {
            log("[RXSEG] FULLDATA " + txt::dec(pdu.segmentIndex) + "SZER0: " + txt::dec(pdu.seqZero) + "; 0\n");
            // A copy of a delivered transfer means the sender missed our
            // acknowledgement and will go on resending: acknowledge it again,
            // as fast as any acknowledgement, but deliver nothing twice.
            if (wantAck && ctx->dst == pdu.dst) {
                lock.unlock();
                scheduleSegmentAck(ctx);
            }
            return;
        }
        if (ctx->segmentCount != pdu.segmentCount || ctx->dst != pdu.dst || ctx->netKeyIndex != pdu.netKeyIndex ||
            ctx->akf != pdu.akf || ctx->aid != pdu.aid || ctx->szmic != pdu.szmic) {
            log("[RXSEG] malformed context src=0x" + txt::hex(pdu.src) + " dst=0x" + txt::hex(pdu.dst) +
                " seqZero=0x" + txt::hex(pdu.seqZero) + " seqAuth=0x" + txt::hex(seqAuth) + " expectedSeqAuth=0x" +
                txt::hex(ctx->seqAuth) + " segCount=" + txt::dec(pdu.segmentCount) +
                " expectedSegCount=" + txt::dec(ctx->segmentCount) + " akf=" + txt::dec(pdu.akf) +
                " aid=" + txt::dec(pdu.aid) + " szmic=" + txt::dec(pdu.szmic) + "\n");
            return;
        }
    } else {
        ctx = std::make_shared<SarRxCtx>();
        ctx->ttl = pdu.ttl;
        ctx->seqZero = pdu.seqZero;
        ctx->src = pdu.src;
        ctx->dst = pdu.dst;
        ctx->seqAuth = seqAuth;
        ctx->ivIndex = pdu.ivIndex;
        ctx->segmentCount = pdu.segmentCount;
        ctx->aid = pdu.aid;
        ctx->akf = pdu.akf;
        ctx->szmic = pdu.szmic;
        ctx->segments.resize(pdu.segmentCount);
        ctx->received.assign(pdu.segmentCount, false);
        ctx->netKeyIndex = pdu.netKeyIndex;
        log("[RXSEG] NEWRXSEG; SegCount: " + txt::dec(pdu.segmentCount) + "; segIndex: " +
            txt::dec(pdu.segmentIndex) + "\n");
        sarRx_.push_back(ctx);
        restartRxTimer(ctx);
    }

    if (pdu.segmentIndex < ctx->segmentCount && !ctx->received[pdu.segmentIndex]) {
        log("[RXSEG] ADDSEG; segIndex: " + txt::dec(pdu.segmentIndex) + "SZER0: " + txt::dec(pdu.seqZero) + "\n");
        ctx->segments[pdu.segmentIndex] = pdu.bytes;
        ctx->received[pdu.segmentIndex] = true;
        restartRxTimer(ctx);
    }
    // No acknowledgement for an incomplete transfer: the sender's timer asks again.
    if (std::find(ctx->received.begin(), ctx->received.end(), false) != ctx->received.end()) return;

    ctx->complete = 1;
    log("[RXSEG] SEG_COMPLETE_________ " + txt::dec(pdu.segmentIndex) + "\n");
    std::vector<uint8_t> upper;
    for (const auto& s : ctx->segments) upper.insert(upper.end(), s.begin(), s.end());
    log("[RX][SAR_COMPLETE] src=0x" + txt::hex4(ctx->src) + " dst=0x" + txt::hex4(ctx->dst) + " seqZero=0x" +
        txt::hex4(ctx->seqZero) + " seqAuth=0x" + txt::hexw(ctx->seqAuth, 6) + " completingNetworkSeq=0x" +
        txt::hexw(pdu.seq, 6) + " segments=" + txt::dec(ctx->segmentCount) + " upperLen=" + txt::dec(upper.size()) +
        " security=" + (ctx->akf ? "app" : "device") + " aid=0x" + txt::hex2(ctx->aid) +
        " szmic=" + txt::dec(ctx->szmic) + " netKeyIndex=" + txt::dec(ctx->netKeyIndex) + "\n");

    // The one store call made under the SAR RX lock (lock order: SAR RX, then store).
    if (!db->checkReplay(ctx->src, ctx->ivIndex, ctx->seqAuth)) {
        std::erase(sarRx_, ctx);
        log("[RX] SAR REPLAYCHESK___________ \n");
        return;
    }
    timers_.cancel(ctx->rxTimer);
    lock.unlock();

    if (wantAck) scheduleSegmentAck(ctx);

    TransportPdu complete;
    complete.segmented = 1;
    complete.seq = ctx->seqAuth;
    complete.seqZero = ctx->seqZero;
    complete.szmic = ctx->szmic;
    complete.aid = ctx->aid;
    complete.akf = ctx->akf;
    complete.src = ctx->src;
    complete.dst = ctx->dst;
    complete.ttl = ctx->ttl;
    complete.ivIndex = ctx->ivIndex;
    complete.netKeyIndex = ctx->netKeyIndex;
    complete.segmentCount = ctx->segmentCount;
    complete.hasRssi = pdu.hasRssi;
    complete.rssi = pdu.rssi;
    complete.bytes = std::move(upper);
    if (receiveUpperTransport(complete)) trimSarRxList();
}

// Called with the SAR RX lock held.
void Transport::restartRxTimer(const std::shared_ptr<SarRxCtx>& ctx) {
    timers_.cancel(ctx->rxTimer);
    if (ctx->complete) log("[RX] STOP_________ \n");
    log("[RX] SAR_RESTART RX TIMER \n");
    if (ctx->complete) return;
    const uint32_t generation = ++ctx->rxGeneration;
    const uint64_t delay = uint64_t(ctx->ttl) * 100 + 400;
    ctx->rxTimer = timers_.schedule(delay, onWorker([this, src = ctx->src, dst = ctx->dst, seqAuth = ctx->seqAuth,
                                                     iv = ctx->ivIndex, generation] {
        onRxTimeout(src, dst, seqAuth, iv, generation);
    }));
}

void Transport::onRxTimeout(uint16_t src, uint16_t dst, uint32_t seqAuth, uint32_t ivIndex, uint32_t generation) {
    std::lock_guard lock(sarRxMutex_);
    // An abandoned transfer is dropped without an acknowledgement.
    const auto removed = std::erase_if(sarRx_, [&](const auto& c) {
        return !c->complete && c->src == src && c->dst == dst && c->seqAuth == seqAuth && c->ivIndex == ivIndex &&
               c->rxGeneration == generation;
    });
    if (removed) log("[RX] SAR RX TIMEOUT _________seqZero=" + txt::hex(seqAuth & 0x1FFF) + "\n");
}

void Transport::scheduleSegmentAck(const std::shared_ptr<SarRxCtx>& ctx) {
    std::lock_guard lock(sarRxMutex_);
    // One acknowledgement per delay: the copies that arrive while one is
    // pending (a sender's whole repeat pass) share it.
    if (ctx->ackTimer || ctx->abandoned.load()) return;
    const uint64_t delay = ctx->segmentCount <= 10 ? 25 : 40;
    ctx->ackTimer = timers_.schedule(delay, onWorker([this, ctx] {
        {
            std::lock_guard sent(sarRxMutex_);
            ctx->ackTimer.reset();
        }
        if (!ctx->abandoned.load()) sendSegmentAck(*ctx);
    }));
}

void Transport::sendSegmentAck(const SarRxCtx& ctx) {
    ITransportDb* db = store.load();
    if (!db) return;
    log("[TX] Segment ACK_DELAY:\n");
    uint32_t mask = 0;
    for (uint32_t n = 0; n < ctx.segmentCount && n < 32 && n < ctx.received.size(); ++n) {
        if (ctx.received[n]) mask |= 1u << n;
    }
    log("[ACK] ___________mask=0x" + txt::hex(mask) + " expected=0x" + txt::hex(pdu::allSegments(ctx.segmentCount)) +
        "\n");
    const auto ack = pdu::segmentAck(ctx.seqZero, mask);
    if (auto seq = takeSeq(db, "segment acknowledgment")) {
        const uint8_t ctlTtl = static_cast<uint8_t>(0x80 | (ctx.ttl & 0x7F));
        // Back to the sender: our element is the source, the sender the destination.
        const auto nonce = pdu::networkNonce(0x00, ctlTtl, *seq, ctx.dst, db->ivIndex());
        uint8_t src[2], dst[2], out[32];
        pdu::putBe16(src, ctx.dst);
        pdu::putBe16(dst, ctx.src);
        const size_t n = encodeNetworkPdu(ack.data(), ack.size(), nonce.data(), ctlTtl, src, *seq, dst, out,
                                          ctx.netKeyIndex);
        if (n != 0) emitBearerPdu(0, out, n);
    }
    log("[TX] Segment ACK :::: src=0x" + txt::hex(ctx.src) + " seqZero=" + txt::hex(ctx.seqZero) + " mask=0x" +
        txt::hex(mask) + " ttl=0x" + txt::hex(ctx.ttl) + "\n");
}

void Transport::trimSarRxList() {
    std::lock_guard lock(sarRxMutex_);
    if (sarRx_.size() <= kSarRxListLimit) return;
    auto victim = std::find_if(sarRx_.begin(), sarRx_.end(), [](const auto& c) { return c->complete != 0; });
    if (victim == sarRx_.end()) victim = sarRx_.begin();
    timers_.cancel((*victim)->rxTimer);
    sarRx_.erase(victim);
}

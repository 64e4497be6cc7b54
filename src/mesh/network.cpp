// Network layer: network PDU encryption and obfuscation, the pacing of repeated
// unsegmented PDUs, and reception up to the hand-off to the lower transport.
#include <cstring>

#include "mesh/MeshPdu.h"
#include "mesh/Transport.h"
#include "mesh/TransportCrypto.h"
#include "mesh/TransportText.h"

namespace {

// The shortest access PDU: 1 octet IVI and NID, 6 masked header octets, 2 of DST, 1 of transport
// PDU and a 4-octet MIC.
constexpr size_t kMinNetworkPdu = 14;
// 7 octets in front of the ciphertext, at most 18 of DST and transport PDU, and an 8-octet MIC.
constexpr size_t kMaxNetworkPdu = 33;
constexpr size_t kMaxTransportPdu = 16;

}  // namespace

std::vector<uint32_t> Transport::ivCandidates(const ITransportDb& db) {
    const uint32_t iv = db.ivIndex();
    std::vector<uint32_t> candidates{iv};
    // During an IV Update peers may already send under the next index.
    if (db.ivUpdateFlag()) candidates.push_back(iv + 1);
    return candidates;
}

// Encrypts DST and transport PDU first, then masks CTL|TTL, SEQ and SRC, because the mask is
// computed from the finished ciphertext. The caller's nonce must be built from the same ctlTtl,
// seq, src and IV index as used here: the receiver rebuilds it from the unmasked header, and any
// difference makes its MIC check fail.
size_t Transport::encodeNetworkPdu(const uint8_t* transportPdu, size_t length, const uint8_t nonce[13],
                                   uint8_t ctlTtl, const uint8_t src[2], uint32_t seq, const uint8_t dst[2],
                                   uint8_t* out, uint32_t netKeyIndex) {
    ITransportDb* db = store.load();
    // An empty transport PDU would leave too few octets for the privacy random.
    if (length == 0 || length > kMaxTransportPdu || !db) return 0;
    NetKeyRecord key;
    if (netKeyIndex > 0xFFFF || !db->getNetKey(static_cast<uint16_t>(netKeyIndex), key)) {
        log("[NET] NetKey not found index=" + txt::dec(netKeyIndex) + "\n");
        return 0;
    }
    const uint8_t nid = key.nid & 0x7F;
    log("[NET][KEY_SELECT] encrypt netKeyIndex=" + txt::dec(netKeyIndex) + " nid=0x" + txt::hex2(nid) + "\n");

    // The receiver derives the MIC size from the same CTL bit, so the two sides must agree on this
    // choice.
    const unsigned micBytes = pdu::ctl(ctlTtl) ? 8 : 4;
    uint8_t plain[2 + kMaxTransportPdu];
    plain[0] = dst[0];
    plain[1] = dst[1];
    std::memcpy(plain + 2, transportPdu, length);
    // Ciphertext starts at octet 7, behind the header, and the MIC follows it directly at 9 +
    // length.
    tcrypto::ccmEncrypt(key.encryptionKey.data(), nonce, plain, 2 + length, out + 7, out + 7 + 2 + length, micBytes);

    const uint32_t ivIndex = db->ivIndex();
    // The privacy random is octets 7 to 13 of the PDU. With one transport octet and a 4-octet MIC
    // there are exactly 2 + 1 + 4 = 7 octets to take it from.
    const auto p = tcrypto::pecb(key.privacyKey.data(), ivIndex, out + 7);
    const uint8_t header[6] = {ctlTtl, uint8_t(seq >> 16), uint8_t(seq >> 8), uint8_t(seq), src[0], src[1]};
    // Only the lowest bit of the IV index travels: index 5 with NID 0x68 gives 0xE8.
    out[0] = static_cast<uint8_t>(((ivIndex & 1) << 7) | nid);
    for (int i = 0; i < 6; ++i) out[1 + i] = header[i] ^ p[i];
    // The 9 covers the first octet, the masked header and DST. An access PDU with 16 transport
    // octets comes to 9 + 16 + 4 = 29.
    return 9 + length + micBytes;
}

// Rebuilds the network nonce from the unmasked header and checks the MIC. outLength is set only on
// success, so callers must not read it after false.
bool Transport::decryptNetworkPdu(uint8_t micBits, uint32_t ivIndex, uint8_t ctlTtl, uint32_t seq,
                                  const uint8_t src[2], const uint8_t* enc, size_t encLength,
                                  const uint8_t encryptionKey[16], uint8_t* out, size_t& outLength) {
    const unsigned micBytes = micBits / 8;
    // The first test keeps the unsigned subtraction from wrapping; 40 is the size of the plaintext
    // buffer in decodeNetworkPdu.
    if (encLength < micBytes || encLength - micBytes > 40) return false;
    const auto nonce = pdu::networkNonce(0x00, ctlTtl, seq, pdu::be16(src), ivIndex);
    if (!tcrypto::ccmDecrypt(encryptionKey, nonce.data(), enc, encLength, micBytes, out)) return false;
    outLength = encLength - micBytes;
    return true;
}

// Returns the first pair of key and IV index whose MIC verifies. The header has to be unmasked
// before the MIC can be checked, since CTL, TTL, SEQ and SRC go into the nonce. A wrong pair
// therefore yields arbitrary header values, and nothing read from them counts until
// decryptNetworkPdu succeeds.
std::optional<NetworkPduValue> Transport::decodeNetworkPdu(const uint8_t* p, size_t n, uint8_t pduType) {
    ITransportDb* db = store.load();
    if (!db || !p || n < kMinNetworkPdu || n > kMaxNetworkPdu) return std::nullopt;
    const std::vector<uint32_t> candidates = ivCandidates(*db);

    // Several keys may share the NID; the one whose MIC checks out is the PDU's key.
    for (const NetKeyRecord& key : db->findNetKeysByNid(pdu::nid(p))) {
        for (const uint32_t candidate : candidates) {
            const auto mask = tcrypto::pecb(key.privacyKey.data(), candidate, p + 7);
            uint8_t header[6];
            for (int i = 0; i < 6; ++i) header[i] = p[1 + i] ^ mask[i];
            const uint8_t ctlTtl = header[0];
            const uint32_t seq = pdu::be24(header + 1);
            const bool control = pdu::ctl(ctlTtl);
            const size_t micBytes = control ? 8 : 4;
            // Cannot wrap, as n is at least 14. A 14-octet PDU leaves 7 octets here, enough for a
            // 4-octet MIC but too few for the 8 octets of a control PDU.
            const size_t encLength = n - 7;
            const size_t plainLength = encLength >= micBytes ? encLength - micBytes : 0;

            // A control PDU only travels as a network PDU; on any other bearer type
            // it is a sign of a wrong key or garbage.
            if (encLength < micBytes || (control && pduType != 0)) {
                logErr("[RX][PRE-DECRYPT] suspicious packet ivTry=0x" + txt::hex(candidate) + " ctlttl=0x" +
                       txt::hex(ctlTtl) + " ttl=0x" + txt::hex(pdu::ttl(ctlTtl)) + " seq=0x" + txt::hex(seq) +
                       " src=0x" + txt::hex(header[4]) + txt::hex(header[5]) + " proxyType=" + txt::dec(pduType) +
                       " encLen=" + txt::dec(encLength) + " micBytes=" + txt::dec(micBytes) +
                       " plainLen=" + txt::dec(plainLength) + " control=" + (control ? "1" : "0") + "\n");
                // Goes on to the next candidate instead of giving up, because another key or IV
                // index may still unmask a valid header.
                continue;
            }
            // DST plus at most 16 transport octets. A 33-octet PDU read as an access PDU would
            // give 33 - 7 - 4 = 22 and is skipped.
            if (plainLength < 2 || plainLength > 18) continue;
            uint8_t plain[40];
            size_t plainOut = 0;
            if (!decryptNetworkPdu(static_cast<uint8_t>(micBytes * 8), candidate, ctlTtl, seq, header + 4, p + 7,
                                   encLength, key.encryptionKey.data(), plain, plainOut)) {
                continue;
            }
            NetworkPduValue v;
            v.ctl = control ? 1 : 0;
            v.ttl = pdu::ttl(ctlTtl);
            v.seq = seq;
            v.src = pdu::be16(header + 4);
            v.dst = pdu::be16(plain);
            v.ivIndex = candidate;
            v.netKeyIndex = key.netKeyIndex;
            // The first two plaintext octets are DST; a control PDU may leave nothing after them.
            v.transportPdu.assign(plain + 2, plain + plainOut);
            return v;
        }
    }
    return std::nullopt;
}

// Sorts a received PDU by bearer type, then filters network PDUs by destination and replay state
// before the lower transport sees them. Runs on the worker, where reassembly state may be changed.
void Transport::processBearerPdu(const std::vector<uint8_t>& bytes, uint8_t pduType, bool hasRssi, int8_t rssi) {
    // The hide flag silences network PDUs only; the other types are still traced in GATT mode.
    if (gattMode.load() && (!hideGattRxNetworkLog.load() || pduType != 0)) traceGattRx(bytes, pduType);
    // Taken before the size check, so proxy configuration PDUs are passed on whatever their
    // length.
    if (pduType == 2) {
        handleProxyConfigPdu(bytes.data(), bytes.size());
        return;
    }
    // The limits apply to beacons too; a secure network beacon of 22 octets fits between them.
    if (bytes.size() < kMinNetworkPdu || bytes.size() > kMaxNetworkPdu) return;
    if (pduType == 1) {
        if (bytes[0] == 0x01) handleSecureNetworkBeacon(bytes.data(), bytes.size());
        return;
    }

    ITransportDb* db = store.load();
    if (!db) return;
    auto decoded = decodeNetworkPdu(bytes.data(), bytes.size(), pduType);
    if (!decoded) return;
    NetworkPduValue& net = *decoded;

    // A client node: nothing is relayed.
    if (net.dst >= 0x0001 && net.dst <= 0x7FFF && !db->isLocalElement(net.dst)) {
        if (db->isLocalElement(net.src)) return;  // our own PDU coming back
        log("[NET][RX_DROP] dst not local src=0x" + txt::hex4(net.src) + " dst=0x" + txt::hex4(net.dst) +
            " netKeyIndex=" + txt::dec(net.netKeyIndex) + " seq=" + txt::dec(net.seq) + "\n");
        return;
    }
    // Covers the fixed group addresses up to 0xFFFF as well, so the store also decides about
    // those.
    if (net.dst >= 0xC000 && !db->isListenedGroup(net.dst)) return;
    if (net.dst >= 0x8000 && net.dst <= 0xBFFF) {
        // Label UUIDs are not kept, so no virtual address can be matched.
        log("[NET][RX_DROP] virtual address not matched src=0x" + txt::hex4(net.src) + " dst=0x" +
            txt::hex4(net.dst) + " netKeyIndex=" + txt::dec(net.netKeyIndex) + " seq=" + txt::dec(net.seq) + "\n");
        return;
    }

    const std::vector<uint8_t>& tp = net.transportPdu;
    if (net.ctl) {
        if (pduType != 0) return;
        const bool isAck = pdu::isSegmentAck(tp.data(), tp.size());
        // Control PDUs meet the replay check here, access PDUs further down, where segmented and
        // unsegmented ones are treated differently.
        if (db->checkReplay(net.src, net.ivIndex, net.seq)) {
            // Acknowledgments are not recorded: a node may repeat one with the same SEQ.
            if (!isAck) db->recordReplay(net.src, net.ivIndex, net.seq);
            if (isAck && tp.size() >= pdu::kSegmentAckLength)
                handleSegmentAckPdu(tp.data(), tp.size(), net.src, net.dst, net.seq, net.ivIndex);
        } else if (isAck) {
            log(elapsed() + "[SAR][RX] Segment ACK replay drop src=0x" + txt::hex(net.src) + " dst=0x" +
                txt::hex(net.dst) + " seq=0x" + txt::hex(net.seq) + " iv=0x" + txt::hex(net.ivIndex) + "\n");
        }
        return;
    }

    // A segment has a 4-octet lower transport header, an unsegmented PDU a single octet. Checking
    // this first keeps the header reads and the iterator offsets below within the vector.
    if (tp.empty() || (pdu::seg(tp.data()) && tp.size() < 4)) {
        if (db->isLocalElement(net.dst)) {
            log("[RX][ACK_PROBE] lower parse fail src=0x" + txt::hex4(net.src) + " dst=0x" + txt::hex4(net.dst) +
                " netKeyIndex=" + txt::dec(net.netKeyIndex) + " lowerLen=" + txt::dec(tp.size()) + "\n");
        }
        return;
    }

    TransportPdu rx;
    rx.ttl = net.ttl;
    rx.src = net.src;
    rx.dst = net.dst;
    rx.seq = net.seq;
    rx.ivIndex = net.ivIndex;
    rx.netKeyIndex = net.netKeyIndex;
    rx.hasRssi = hasRssi ? 1 : 0;
    rx.rssi = rssi;
    rx.akf = pdu::akf(tp.data());
    rx.aid = pdu::aid(tp.data());
    rx.segmented = pdu::seg(tp.data()) ? 1 : 0;
    if (rx.segmented) {
        rx.szmic = pdu::szmic(tp.data());
        rx.seqZero = pdu::seqZero(tp.data());
        rx.segmentIndex = pdu::segO(tp.data());
        // SegN is the index of the last segment, so SegN 3 means 4 segments.
        rx.segmentCount = static_cast<uint8_t>(pdu::segN(tp.data()) + 1);
        rx.bytes.assign(tp.begin() + 4, tp.end());
    } else {
        // Recorded before decryption; a segmented transfer meets the check once complete.
        if (!db->checkReplay(net.src, net.ivIndex, net.seq)) return;
        db->recordReplay(net.src, net.ivIndex, net.seq);
        rx.bytes.assign(tp.begin() + 1, tp.end());
    }
    handleLowerTransportPdu(std::move(rx));
}

// Sends the PDU at once and leaves the repetitions to a timer. A count of 2 with 1 step gives
// three transmissions 20 ms apart; without a store the PDU goes out once. The bytes do not change,
// so each repetition carries the same SEQ.
void Transport::emitNetworkPduRepeated(std::vector<uint8_t> bytes) {
    ITransportDb* db = store.load();
    const auto [count, steps] = db ? db->networkTransmit() : std::pair<uint8_t, uint8_t>{0, 0};
    auto ctx = std::make_shared<NetTxCtx>();
    ctx->remaining = count;
    // Steps are 10 ms units counted from zero: 0 means 10 ms and 4 means 50 ms.
    ctx->intervalMs = static_cast<uint64_t>(steps) * 10 + 10;
    ctx->bytes = std::move(bytes);
    emitBearerPdu(0, ctx->bytes.data(), ctx->bytes.size());
    if (ctx->remaining != 0) scheduleNextNetTx(ctx);
}

// Arms one timer per repetition. The expiry only queues the work, so the emission happens on the
// worker, and the next timer starts after that emission. With remaining at 2 it sends, drops to 1
// and arms again, then sends, drops to 0 and stops. The callback's shared pointer keeps the
// context alive in between.
void Transport::scheduleNextNetTx(const std::shared_ptr<NetTxCtx>& ctx) {
    ctx->timer = timers_.schedule(ctx->intervalMs, onWorker([this, ctx] {
        emitBearerPdu(0, ctx->bytes.data(), ctx->bytes.size());
        // Without the guard a zero in this 8-bit counter would wrap to 255 and start a long run of
        // repetitions.
        if (ctx->remaining > 0) --ctx->remaining;
        if (ctx->remaining != 0) scheduleNextNetTx(ctx);
    }));
}

// Upper transport: access messages secured end to end with an application key
// or the device key. Sending selects the key on the caller's thread and queues
// the rest (SEQ, encryption, lower transport) for the worker; reception runs on
// the worker and ends by raising the message and dispatching it by opcode.
#include <array>
#include <cstring>

#include "mesh/MeshCrypto.h"
#include "mesh/MeshPdu.h"
#include "mesh/Transport.h"
#include "mesh/TransportCrypto.h"
#include "mesh/TransportText.h"

namespace {

constexpr size_t kMaxAccessPayload = 380;  // 32 segments of 12 octets, less the TransMIC
constexpr size_t kMaxReceivedUpper = 379;
constexpr size_t kTransMic = 4;

// Opcode octets joined big-endian by the opcode's length, for the trace lines.
uint32_t tracedOpcode(const std::vector<uint8_t>& p) {
    if (p.empty()) return 0;
    if (p[0] >= 0xC0) return p.size() >= 3 ? (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2] : 0;
    if (p[0] >= 0x80) return p.size() >= 2 ? (uint32_t(p[0]) << 8) | p[1] : 0;
    return p[0];
}

// Config AppKey Add/Update and NetKey Add/Update carry a key in the clear
// inside the payload: their trace shows the opcode, the indexes and the length.
std::string accessPayloadTrace(const std::vector<uint8_t>& payload) {
    const uint8_t* p = payload.data();
    const size_t n = payload.size();
    const bool appKeyMsg = n >= 1 && (p[0] == 0x00 || p[0] == 0x01);
    const bool netKeyMsg = n >= 2 && p[0] == 0x80 && (p[1] == 0x40 || p[1] == 0x45);
    if (appKeyMsg) {
        std::string s = "opcode=0x" + txt::hex2(p[0]);
        if (n >= 4) {
            const uint32_t packed = p[1] | (uint32_t(p[2]) << 8) | (uint32_t(p[3]) << 16);
            s += " netKeyIndex=" + txt::dec(packed & 0xFFF) + " appKeyIndex=" + txt::dec(packed >> 12);
        }
        return s + " len=" + txt::dec(n) + " (key not logged)";
    }
    if (netKeyMsg) {
        std::string s = "opcode=0x80" + txt::hex2(p[1]);
        if (n >= 4) s += " netKeyIndex=" + txt::dec((p[2] | (uint32_t(p[3]) << 8)) & 0xFFF);
        return s + " len=" + txt::dec(n) + " (key not logged)";
    }
    return txt::octets(p, n, "", " ");
}

}  // namespace

size_t Transport::encryptUpperTransport(const std::vector<uint8_t>& accessPayload, uint32_t seq, uint16_t src,
                                        uint16_t dst, const uint8_t key[16], uint8_t nonceType, uint32_t ivIndex,
                                        uint8_t* out, size_t capacity) {
    if (accessPayload.empty() || accessPayload.size() > kMaxAccessPayload ||
        accessPayload.size() + kTransMic > capacity) {
        return 0;
    }
    const auto nonce = pdu::accessNonce(nonceType, 0x00, seq, src, dst, ivIndex);
    tcrypto::ccmEncrypt(key, nonce.data(), accessPayload.data(), accessPayload.size(), out,
                        out + accessPayload.size(), kTransMic);
    return accessPayload.size() + kTransMic;
}

void Transport::send(const AccessTxContext& ctx) {
    ITransportDb* db = store.load();
    if (!db) return;

    std::array<uint8_t, 16> key{};
    uint8_t akf = 0, aid = 0;
    uint32_t netKeyIndex = 0;
    if (ctx.useAppKey == 1) {
        AppKeyRecord appKey;
        if (!db->getAppKeyForNet(ctx.appKeyIndex, ctx.netKeyIndex, appKey) && !db->getAppKey(ctx.appKeyIndex, appKey)) {
            log("[TX][KEY_SELECT] AppKey not found appKeyIndex=" + txt::dec(ctx.appKeyIndex) + " dst=0x" +
                txt::hex4(ctx.dst) + "\n");
            return;
        }
        // The message travels on the network key that its AppKey is bound to.
        netKeyIndex = appKey.netKeyIndex;
        akf = 1;
        aid = appKey.aid & 0x3F;
        key = appKey.key;
        meshSecureZero(appKey.key.data(), appKey.key.size());
        log("[TX][KEY_SELECT] security=app dst=0x" + txt::hex4(ctx.dst) + " src=0x" + txt::hex4(ctx.src) +
            " appKeyIndex=" + txt::dec(ctx.appKeyIndex) + " selectedNetKeyIndex=" + txt::dec(netKeyIndex) +
            " aid=0x" + txt::hex2(aid) + "\n");
    } else if (ctx.useAppKey == 0) {
        if (!db->deviceKey(ctx.dst, key.data())) {
            log("[TX] DeviceKey not found for 0x" + txt::hex(ctx.dst) + "\n");
            return;
        }
        netKeyIndex = ctx.netKeyIndex;
        log("[TX][KEY_SELECT] security=device dst=0x" + txt::hex4(ctx.dst) + " src=0x" + txt::hex4(ctx.src) +
            " selectedNetKeyIndex=" + txt::dec(netKeyIndex) + "\n");
    } else {
        return;
    }

    if (ctx.opcode.empty() || ctx.opcode.size() > 3 || ctx.opcode.size() + ctx.params.size() > kMaxAccessPayload) {
        meshSecureZero(key.data(), key.size());
        return;
    }
    std::vector<uint8_t> payload(ctx.opcode);
    payload.insert(payload.end(), ctx.params.begin(), ctx.params.end());
    log("[TXDATA  ]____accessPayload>>>> " + accessPayloadTrace(payload) + "\n");

    // The SEQ is taken and the payload encrypted on the worker, which sends
    // everything in the order it takes SEQs: a PDU overtaken on the way by one
    // with a higher SEQ (a segment acknowledgment, a retransmitted segment)
    // would be dropped by the node's replay protection.
    auto sealed = std::make_shared<SealedAccess>();
    sealed->key = key;
    meshSecureZero(key.data(), key.size());
    // The payload is the one copy of the parameters (an AppKey Add carries a
    // key), so the context itself is not kept.
    sealed->payload = std::move(payload);
    sealed->src = ctx.src;
    sealed->dst = ctx.dst;
    sealed->ttl = ctx.ttl;
    sealed->onSarFailure = ctx.onSarFailure;
    sealed->reliableToken = ctx.reliableToken;
    sealed->akf = akf;
    sealed->aid = aid;
    sealed->netKeyIndex = netKeyIndex;
    post([this, sealed] { encryptAndSend(*sealed); });
}

Transport::SealedAccess::~SealedAccess() {
    meshSecureZero(key.data(), key.size());
    meshSecureZero(payload.data(), payload.size());
}

void Transport::encryptAndSend(SealedAccess& access) {
    ITransportDb* db = store.load();
    if (!db) return;
    const auto seq = takeSeq(db, "access message");
    if (!seq) return;
    const uint32_t ivIndex = db->ivIndex();
    auto pdu = std::make_shared<TransportPdu>();
    pdu->bytes.resize(access.payload.size() + kTransMic);
    const size_t upperLen = encryptUpperTransport(access.payload, *seq, access.src, access.dst, access.key.data(),
                                                  access.akf ? 0x01 : 0x02, ivIndex, pdu->bytes.data(),
                                                  pdu->bytes.size());
    if (upperLen == 0) return;

    pdu->aid = access.aid;
    pdu->akf = access.akf;
    pdu->ttl = access.ttl;
    pdu->src = access.src;
    pdu->dst = access.dst;
    pdu->seq = *seq;
    pdu->ivIndex = ivIndex;
    pdu->netKeyIndex = access.netKeyIndex;
    pdu->onSarFailure = access.onSarFailure;
    pdu->reliableToken = access.reliableToken;
    pdu->szmic = 0;
    log("[TX][ACCESS_PDU] dst=0x" + txt::hex4(access.dst) + " src=0x" + txt::hex4(access.src) + " seq=" + txt::dec(*seq) +
        " security=" + (access.akf ? "app" : "device") + " netKeyIndex=" + txt::dec(access.netKeyIndex) +
        " ttl=" + txt::dec(access.ttl) + " upperLen=" + txt::dec(upperLen) + "\n");
    sendTransportPdu(pdu);
}

bool Transport::receiveUpperTransport(const TransportPdu& pdu) {
    const std::vector<uint8_t>& upper = pdu.bytes;
    if (upper.size() > kMaxReceivedUpper) return false;
    ITransportDb* db = store.load();
    if (!db) return false;
    const bool reassembled = pdu.segmented != 0;
    const char* security = pdu.akf ? "app" : "device";

    std::array<uint8_t, 16> key{};
    uint16_t appKeyIndex = 0;
    bool found = false;
    if (pdu.akf == 0) {
        // Device-key messages come from the node whose key it is.
        found = db->deviceKey(pdu.src, key.data());
    } else {
        AppKeyRecord appKey;
        found = db->findAppKeyByAidAndNet(pdu.aid, static_cast<uint16_t>(pdu.netKeyIndex), appKey) ||
                db->findAppKeyByAid(pdu.aid, appKey);
        if (found) {
            key = appKey.key;
            appKeyIndex = appKey.appKeyIndex;
            meshSecureZero(appKey.key.data(), appKey.key.size());
        }
    }
    if (!found) {
        if (reassembled) {
            std::string line = std::string("[RX][SEG_ACCESS_KEY_MISSING] security=") + security + " src=0x" +
                               txt::hex4(pdu.src) + " dst=0x" + txt::hex4(pdu.dst) + " seqAuth=0x" +
                               txt::hexw(pdu.seq, 6);
            if (pdu.akf) line += " aid=0x" + txt::hex2(pdu.aid);
            log(line + " netKeyIndex=" + txt::dec(pdu.netKeyIndex) + " upperLen=" + txt::dec(upper.size()) + "\n");
        }
        return false;
    }

    const bool bigMic = reassembled && pdu.szmic;
    const unsigned micBytes = bigMic ? 8 : 4;
    const auto nonce =
        pdu::accessNonce(pdu.akf ? 0x01 : 0x02, bigMic ? 0x80 : 0x00, pdu.seq, pdu.src, pdu.dst, pdu.ivIndex);
    uint8_t plain[kMaxReceivedUpper];
    const uint8_t* in = upper.empty() ? plain : upper.data();  // an empty PDU still fails as too short
    const bool ok = tcrypto::ccmDecrypt(key.data(), nonce.data(), in, upper.size(), micBytes, plain);
    meshSecureZero(key.data(), key.size());
    const std::vector<uint8_t> payload = ok ? std::vector<uint8_t>(plain, plain + (upper.size() - micBytes))
                                            : std::vector<uint8_t>();
    const bool localUnicast = pdu.dst >= 0x0001 && pdu.dst <= 0x7FFF && db->isLocalElement(pdu.dst);

    if (!ok) {
        if (reassembled) {
            log(std::string("[RX][SEG_ACCESS_DECRYPT_FAIL] security=") + security + " src=0x" + txt::hex4(pdu.src) +
                " dst=0x" + txt::hex4(pdu.dst) + " seqZero=0x" + txt::hex4(pdu.seqZero) + " seqAuth=0x" +
                txt::hexw(pdu.seq, 6) + " netKeyIndex=" + txt::dec(pdu.netKeyIndex) + " aid=0x" + txt::hex2(pdu.aid) +
                " szmic=" + txt::dec(pdu.szmic) + " transMicBytes=" + txt::dec(micBytes) +
                " upperLen=" + txt::dec(upper.size()) + " status=1\n");
        }
        if (pdu.akf && localUnicast) {
            log("[RX][ACK_PROBE] access decrypt fail src=0x" + txt::hex4(pdu.src) + " dst=0x" + txt::hex4(pdu.dst) +
                " netKeyIndex=" + txt::dec(pdu.netKeyIndex) + " appKeyIndex=" + txt::dec(appKeyIndex) + " aid=0x" +
                txt::hex2(pdu.aid) + " seq=" + txt::dec(pdu.seq) + " upperLen=" + txt::dec(upper.size()) +
                " status=1\n");
        }
        return false;
    }

    if (reassembled) {
        log(std::string("[RX][SEG_ACCESS_DECRYPT_OK] security=") + security + " src=0x" + txt::hex4(pdu.src) +
            " dst=0x" + txt::hex4(pdu.dst) + " seqZero=0x" + txt::hex4(pdu.seqZero) + " seqAuth=0x" +
            txt::hexw(pdu.seq, 6) + " opcode=0x" + txt::hex(tracedOpcode(payload)) +
            " netKeyIndex=" + txt::dec(pdu.netKeyIndex) + " szmic=" + txt::dec(pdu.szmic) +
            " accessLen=" + txt::dec(payload.size()) + "\n");
    }
    if (payload.size() >= 2 && payload[0] == 0x82 && payload[1] == 0x04) {
        std::string line = std::string("[RX][ACCESS_DECRYPT_OK] security=") + security + " src=0x" +
                           txt::hex4(pdu.src) + " dst=0x" + txt::hex4(pdu.dst) +
                           " netKeyIndex=" + txt::dec(pdu.netKeyIndex);
        if (pdu.akf) line += " appKeyIndex=" + txt::dec(appKeyIndex) + " aid=0x" + txt::hex2(pdu.aid);
        log(line + " seq=" + txt::dec(pdu.seq) + " accessLen=" + txt::dec(payload.size()) + "\n");
    } else if (pdu.akf && localUnicast) {
        log("[RX][ACK_PROBE] access ok non-onoff src=0x" + txt::hex4(pdu.src) + " dst=0x" + txt::hex4(pdu.dst) +
            " opcode=0x" + txt::hex(tracedOpcode(payload)) + " netKeyIndex=" + txt::dec(pdu.netKeyIndex) +
            " appKeyIndex=" + txt::dec(appKeyIndex) + " aid=0x" + txt::hex2(pdu.aid) + " seq=" + txt::dec(pdu.seq) +
            " accessLen=" + txt::dec(payload.size()) + "\n");
    }
    db->recordReplay(pdu.src, pdu.ivIndex, pdu.seq);
    return deliverAccessPdu(pdu.src, pdu.dst, payload, static_cast<uint16_t>(pdu.netKeyIndex), pdu.akf, appKeyIndex,
                            pdu.hasRssi, pdu.rssi);
}

bool Transport::deliverAccessPdu(uint16_t src, uint16_t dst, const std::vector<uint8_t>& payload,
                                 uint16_t netKeyIndex, uint8_t appKey, uint16_t appKeyIndex, uint8_t hasRssi,
                                 int8_t rssi) {
    const auto opcode = parseAccessOpcode(payload.data(), payload.size());
    if (!opcode) return false;
    const uint8_t* params = payload.data() + opcode->length;
    const size_t paramsLen = payload.size() - opcode->length;

    if (opcode->value == 0x8204 || opcode->value == 0x803E) {
        std::string line = "[RX][ACCESS_PDU] src=0x" + txt::hex4(src) + " dst=0x" + txt::hex4(dst) + " opcode=0x" +
                           txt::hex(opcode->value) + " netKeyIndex=" + txt::dec(netKeyIndex) +
                           (appKey ? " appKeyIndex=" + txt::dec(appKeyIndex) : std::string(" appKeyIndex=dev")) +
                           " paramsLen=" + txt::dec(paramsLen);
        if (opcode->companyId) line += " companyId=0x" + txt::hex(opcode->companyId);
        if (hasRssi) line += " rssi=" + txt::dec(rssi);
        log(line + "\n[RXDATA  ]____accessPayload<<<< " + txt::octets(payload.data(), payload.size(), "", " ") + "\n");
    }

    if (onAccessRx) {
        AccessRxEvent ev;
        ev.src = src;
        ev.dst = dst;
        ev.opcode = opcode->value;
        ev.companyId = opcode->companyId;
        ev.netKeyIndex = netKeyIndex;
        ev.appKey = appKey;
        ev.appKeyIndex = appKeyIndex;
        ev.hasRssi = hasRssi;
        ev.rssi = rssi;
        ev.params.assign(params, params + paramsLen);
        onAccessRx(ev);
    }
    dispatcher_.dispatch(src, dst, opcode->value, opcode->companyId, params, paramsLen,
                         AccessRxSecurity{appKey, appKeyIndex});
    return true;
}

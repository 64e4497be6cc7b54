// Bearer output (a proxy PDU over GATT, an AD structure for the dongle), the
// trace of PDUs received over GATT, and the proxy configuration messages that
// set the connected proxy's filter and report its status.
#include <cstring>
#include <mutex>

#include "mesh/MeshPdu.h"
#include "mesh/Transport.h"
#include "mesh/TransportCrypto.h"
#include "mesh/TransportText.h"

namespace {

constexpr size_t kMaxAddressesPerMessage = 7;  // 1 + 14 octets fit one unsegmented transport PDU
// Opcodes of the proxy configuration messages, written as the first octet of the transport
// payload. This code sends the first three and accepts only the status when receiving.
constexpr uint8_t kOpSetFilterType = 0x00;
constexpr uint8_t kOpAddAddresses = 0x01;
constexpr uint8_t kOpRemoveAddresses = 0x02;
constexpr uint8_t kOpFilterStatus = 0x03;

const char* pduTypeName(uint8_t type) {
    switch (type) {
    case 0: return "network";
    case 1: return "beacon";
    case 2: return "proxy_config";
    case 3: return "provisioning";
    default: return "unknown";
    }
}

const char* proxyOpcodeName(uint8_t op) {
    switch (op) {
    case kOpSetFilterType: return "set_filter_type";
    case kOpAddAddresses: return "add_addresses";
    case kOpRemoveAddresses: return "remove_addresses";
    case kOpFilterStatus: return "filter_status";
    default: return "unknown";
    }
}

const char* filterTypeName(uint8_t type) {
    switch (type) {
    case 0: return "accept_list";
    case 1: return "reject_list";
    default: return "unknown";
    }
}

// Mesh AD types of the advertising bearer; 0 where a PDU type has none.
uint8_t adType(uint8_t pduType) {
    // Proxy configuration (type 2) falls to the default, so emitBearerPdu sends it over GATT only.
    switch (pduType) {
    case 0: return 0x2A;
    case 1: return 0x2B;
    case 3: return 0x29;
    default: return 0;
    }
}

}  // namespace

// Wraps one finished PDU for the active bearer and hands it to output_. Over GATT a one-octet
// proxy header goes in front; otherwise a length octet and an AD type do. A type the bearer cannot
// carry is dropped without a log line.
void Transport::emitBearerPdu(uint8_t pduType, const uint8_t* pdu, size_t length) {
    if (gattMode.load()) {
        if (pduType > 3) return;
        std::vector<uint8_t> out;
        out.reserve(length + 1);
        out.push_back(pduType);  // SAR 0: a complete proxy PDU
        out.insert(out.end(), pdu, pdu + length);
        std::string line = std::string("[GATT][TX] type=") + pduTypeName(pduType) + "(0x" + txt::hex(pduType) +
                           ") payloadLen=" + txt::dec(length) + " logicalLen=" + txt::dec(length + 1) + " data:";
        for (uint8_t b : out) {
            line += ' ';
            line += txt::hex(b);
        }
        log(line + "\n");
        if (output_) output_(out.data(), static_cast<uint32_t>(out.size()));
        return;
    }
    const uint8_t type = adType(pduType);
    // The AD length octet counts the type octet plus the PDU, but not itself, so a PDU can have at
    // most 254 octets. For example, a 29-octet network PDU starts with 1E 2A and takes 31 octets
    // in all.
    if (length + 1 >= 256 || type == 0) return;
    std::vector<uint8_t> out;
    out.reserve(length + 2);
    out.push_back(static_cast<uint8_t>(length + 1));
    out.push_back(type);
    out.insert(out.end(), pdu, pdu + length);
    if (output_) output_(out.data(), static_cast<uint32_t>(out.size()));
    log("[TX] Sending Segment  len=" + txt::dec(length) + "\n");
}

void Transport::traceGattRx(const std::vector<uint8_t>& bytes, uint8_t pduType) {
    std::string line = std::string("[GATT][RX] type=") + pduTypeName(pduType) + "(0x" + txt::hex(pduType) +
                       ") payloadLen=" + txt::dec(bytes.size()) + " data:";
    for (uint8_t b : bytes) {
        line += ' ';
        line += txt::hex(b);
    }
    log(line + "\n");
}

// Sends one Set Filter Type and then the addresses in groups of seven. The result counts the
// messages passed to the bearer, not those the proxy accepted: 16 addresses give 1 + 3 messages
// (7, 7 and 2 addresses), so 4. A message that fails is not counted and does not stop the later
// ones.
int32_t Transport::setProxyFilterAcceptList(const std::vector<uint16_t>& addresses, uint16_t src) {
    ITransportDb* db = store.load();
    NetKeyRecord key;
    if (!gattMode.load() || addresses.empty() || !db || src == 0 || !db->getNetKey(0, key)) return 0;
    int32_t sent = 0;
    // This must go first: setting the filter type empties the proxy's list, so addresses added
    // before it would be lost.
    if (sendProxyConfig({kOpSetFilterType, 0x00}, src, 0)) ++sent;
    // Sent one after another; the proxy answers each with a Filter Status.
    for (size_t i = 0; i < addresses.size(); i += kMaxAddressesPerMessage) {
        std::vector<uint8_t> msg{kOpAddAddresses};
        for (size_t j = i; j < addresses.size() && j < i + kMaxAddressesPerMessage; ++j) {
            // Addresses travel high octet first: 0xC001 becomes C0 01.
            msg.push_back(static_cast<uint8_t>(addresses[j] >> 8));
            msg.push_back(static_cast<uint8_t>(addresses[j]));
        }
        if (sendProxyConfig(msg, src, 0)) ++sent;
    }
    return sent;
}

// Encrypts one configuration message under the given network key and emits it as proxy PDU type 2.
// True means that the PDU was encoded and handed to the bearer; the proxy's answer arrives
// separately through handleProxyConfigPdu.
bool Transport::sendProxyConfig(const std::vector<uint8_t>& message, uint16_t src, uint32_t netKeyIndex) {
    ITransportDb* db = store.load();
    if (message.empty() || !db || src == 0) return false;
    // Called off the worker (the filter set-up): an IV step on the worker
    // must not fall between taking the SEQ and the IV index it is sent under.
    std::unique_lock seqSpace(seqSpaceMutex_);
    const auto seq = takeSeq(db, "proxy configuration");
    if (!seq) return false;

    const uint8_t op = message[0];
    std::string line = "[GATT][TX][PROXY_CONFIG_PLAIN] netKeyIndex=" + txt::dec(netKeyIndex) +
                       " ctlttl=0x80 seq=0x" + txt::hex(*seq) + " src=0x" + txt::hex(src) + " dst=0x0 opcode=" +
                       proxyOpcodeName(op) + "(0x" + txt::hex(op) + ")";
    if (op == kOpSetFilterType && message.size() >= 2) {
        line += std::string(" filter=") + filterTypeName(message[1]) + "(0x" + txt::hex(message[1]) + ")";
    }
    if ((op == kOpAddAddresses || op == kOpRemoveAddresses) && message.size() >= 3) {
        line += " addresses:";
        // Addresses start after the opcode and are read in pairs; the bound keeps be16 from
        // reading past the end when an odd octet is left over.
        for (size_t i = 1; i + 1 < message.size(); i += 2) {
            line += " 0x";
            line += txt::hex(pdu::be16(&message[i]));
        }
    }
    line += " proxy_transport:" + txt::octets(message.data(), message.size(), " ", "");
    line += " network_plain: 00 00" + txt::octets(message.data(), message.size(), " ", "");
    log(line + "\n");

    // Nonce type 0x03 is the proxy nonce, which has a zero octet where the network nonce has CTL
    // and TTL. handleProxyConfigPdu builds it the same way, and any difference would make the MIC
    // check fail.
    const auto nonce = pdu::networkNonce(0x03, 0x00, *seq, src, db->ivIndex());
    uint8_t srcBytes[2], dst[2] = {0, 0}, out[40];
    pdu::putBe16(srcBytes, src);
    const size_t n = encodeNetworkPdu(message.data(), message.size(), nonce.data(), 0x80, srcBytes, *seq, dst, out,
                                      netKeyIndex);
    // The SEQ and IV index are now bound into the encrypted PDU, so the lock can go before output_
    // runs.
    seqSpace.unlock();
    if (n == 0) return false;
    emitBearerPdu(2, out, n);
    return true;
}

void Transport::handleProxyConfigPdu(const uint8_t* bytes, size_t length) {
    ITransportDb* db = store.load();
    // The smallest PDU has 7 header octets, 2 of DST, 1 of payload and 8 of MIC, which makes 18.
    // At the upper bound of 33 the plaintext is 18 octets and fits the buffer.
    if (!db || length < 18 || length > 33) return;

    constexpr unsigned kMicBytes = 8;
    uint8_t plain[40];
    const size_t encLength = length - 7;
    const size_t plainLength = encLength - kMicBytes;
    std::optional<uint32_t> ivIndex;
    uint32_t seq = 0;
    uint16_t src = 0;
    const std::vector<uint32_t> candidates = ivCandidates(*db);
    // Several keys may share the NID; the one whose MIC checks out is the PDU's key.
    for (const NetKeyRecord& key : db->findNetKeysByNid(pdu::nid(bytes))) {
        for (const uint32_t candidate : candidates) {
            // The mask comes from the privacy key, the IV index and the first seven encrypted
            // octets, so the header can be read before anything is decrypted. A wrong key or IV
            // index usually fails the 0x80 test below, which saves a CCM run.
            const auto mask = tcrypto::pecb(key.privacyKey.data(), candidate, bytes + 7);
            uint8_t header[6];
            for (int i = 0; i < 6; ++i) header[i] = bytes[1 + i] ^ mask[i];
            if (header[0] != 0x80) continue;  // proxy configuration: CTL 1, TTL 0
            // The clear header is CTL/TTL, three octets of SEQ and two of SRC: 80 00 01 02 12 34
            // gives SEQ 0x000102 and SRC 0x1234.
            seq = pdu::be24(header + 1);
            src = pdu::be16(header + 4);
            const auto nonce = pdu::networkNonce(0x03, 0x00, seq, src, candidate);
            if (tcrypto::ccmDecrypt(key.encryptionKey.data(), nonce.data(), bytes + 7, encLength, kMicBytes, plain)) {
                ivIndex = candidate;
                break;
            }
        }
        // The inner break leaves only the candidate loop. Stopping here too keeps seq, src and
        // plain as the matching key left them.
        if (ivIndex) break;
    }
    if (!ivIndex) return;
    // DST 0x0000, then a Filter Status: opcode, filter type, list size (big-endian).
    if (plainLength < 6 || plain[0] != 0 || plain[1] != 0 || plain[2] != kOpFilterStatus) return;
    // Replay state is touched only after the MIC and the message format have passed, so a PDU that
    // fails either cannot advance the recorded SEQ of a source.
    if (!db->checkReplay(src, *ivIndex, seq)) return;
    db->recordReplay(src, *ivIndex, seq);
    if (onProxyFilterStatus) onProxyFilterStatus(ProxyFilterStatusEvent{src, plain[3], pdu::be16(plain + 4)});
}

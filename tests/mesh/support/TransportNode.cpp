/*
 * Drives one Transport for the mesh tests. The hooks installed by the constructor append its
 * output, log text and events to buffers guarded by m_, and the take methods swap those buffers
 * out. Input goes in through receive(), send() and advance(), which block in waitIdle(), so a test
 * can inspect the results as soon as the call returns. db has to be attached before the Transport
 * starts, which start() does in that order.
 */
#include "support/TransportNode.h"

#include <chrono>

#include "mesh/MeshPdu.h"
#include "support/SampleData.h"

// The hooks capture this and write into m_ and the buffers. Those are declared ahead of transport,
// so they already exist when the hooks are installed.
TransportNode::TransportNode()
    : transport(Transport::Options{
          [this](const uint8_t* p, uint32_t n) {
              // Hooks run on the Transport's worker while the test thread may be taking or
              // reading, so both sides lock m_.
              std::lock_guard lock(m_);
              out_.emplace_back(p, p + n);
          },
          [this](const std::string& text, bool) {
              std::lock_guard lock(m_);
              log_ += text;
          },
          &clock}) {
    transport.onAccessRx = [this](const AccessRxEvent& ev) {
        std::lock_guard lock(m_);
        rx_.push_back(ev);
    };
    transport.onProxyFilterStatus = [this](const ProxyFilterStatusEvent& ev) {
        std::lock_guard lock(m_);
        status_.push_back(ev);
    };
}

TransportNode::~TransportNode() { transport.stop(); }

void TransportNode::start() {
    transport.store = &db;
    transport.start();
}

void TransportNode::startInSampleNetwork(uint16_t primary, uint8_t elements) {
    // AppKey 0 is bound to NetKey 0. The store is filled before start() attaches it, so the
    // Transport begins with keys, IV index and local address in place.
    db.addNetKey(0, sampleNetKey());
    db.addAppKey(0, 0, sampleAppKey());
    db.setIvIndex(0x12345678, 0);
    db.setLocal(primary, elements);
    start();
}

void TransportNode::advance(uint64_t ms) {
    // Single steps keep chained timers exact: work due at 10 ms that arms another 10 ms is dated
    // from 10, not from the end of the whole span.
    for (uint64_t i = 0; i < ms; ++i) {
        clock.advance(std::chrono::milliseconds(1));
        transport.waitIdle();
    }
}

void TransportNode::receive(const std::vector<uint8_t>& bytes, uint8_t pduType, bool hasRssi, int8_t rssi) {
    transport.handleNetworkRxRaw(bytes.data(), static_cast<unsigned>(bytes.size()), pduType, hasRssi, rssi);
    transport.waitIdle();
}

void TransportNode::send(const AccessTxContext& ctx) {
    transport.send(ctx);
    transport.waitIdle();
}

std::vector<std::vector<uint8_t>> TransportNode::takeOutput() {
    std::lock_guard lock(m_);
    // The swap happens under the lock and leaves an empty buffer, so later output belongs to the
    // next take and nothing is handed out twice.
    return std::exchange(out_, {});
}

std::vector<std::vector<uint8_t>> TransportNode::takeNetworkPdus() {
    // The mode is read when the output is taken, not when it was sent, so take pending output
    // before switching modes.
    const bool gatt = transport.gattMode.load() != 0;
    std::vector<std::vector<uint8_t>> pdus;
    for (auto& o : takeOutput()) {
        const size_t skip = gatt ? 1 : 2;
        // Entries shorter than the framing are dropped. A 31-octet advertising entry yields 29
        // octets.
        if (o.size() >= skip) pdus.emplace_back(o.begin() + skip, o.end());
    }
    return pdus;
}

std::vector<AccessRxEvent> TransportNode::takeAccessRx() {
    std::lock_guard lock(m_);
    return std::exchange(rx_, {});
}

std::vector<ProxyFilterStatusEvent> TransportNode::takeFilterStatus() {
    std::lock_guard lock(m_);
    return std::exchange(status_, {});
}

std::string TransportNode::logText() const {
    std::lock_guard lock(m_);
    return log_;
}

int TransportNode::countLog(const std::string& needle) const {
    const std::string text = logText();
    int n = 0;
    // The search resumes behind the whole match, so "aa" is counted twice in "aaaa". The needle
    // must not be empty, because its length is what moves the position on.
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
    return n;
}

void TransportNode::clearLog() {
    std::lock_guard lock(m_);
    log_.clear();
}

std::vector<uint8_t> TransportNode::forge(uint8_t ctlTtl, uint32_t seq, uint16_t src, uint16_t dst,
                                          const std::vector<uint8_t>& transportPdu, uint8_t nonceType,
                                          uint32_t netKeyIndex) {
    // Nonce type 0x03 has a zero where the others carry CTL and TTL. The real ctlTtl still goes
    // into the PDU below.
    const auto nonce = pdu::networkNonce(nonceType, nonceType == 0x03 ? 0x00 : ctlTtl, seq, src, db.ivIndex());
    uint8_t s[2], d[2], out[40];
    pdu::putBe16(s, src);
    pdu::putBe16(d, dst);
    const size_t n = transport.encodeNetworkPdu(transportPdu.data(), transportPdu.size(), nonce.data(), ctlTtl, s, seq,
                                                d, out, netKeyIndex);
    return std::vector<uint8_t>(out, out + n);
}

AccessTxContext appMessage(uint16_t src, uint16_t dst, std::vector<uint8_t> opcode, std::vector<uint8_t> params) {
    AccessTxContext ctx;
    ctx.opcode = std::move(opcode);
    ctx.params = std::move(params);
    ctx.src = src;
    ctx.dst = dst;
    ctx.ttl = 3;
    ctx.useAppKey = 1;
    return ctx;
}

std::vector<uint8_t> sampleNetKey() { return sample::hex(sample::caseById("8.2"), "NetKey"); }
std::vector<uint8_t> sampleAppKey() { return sample::hex(sample::caseById("8.2"), "AppKey"); }
std::vector<uint8_t> sampleDevKey() { return sample::hex(sample::caseById("8.2"), "DevKey"); }

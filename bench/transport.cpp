// The Transport: network PDUs encoded and decoded, and sample message #6 sent,
// reassembled and acknowledged through two whole stacks on a loopback bearer.
// Beside each, OpenSSL's libcrypto doing the same AES-CCM and AES block work;
// after the table, one line per pair gives our time over OpenSSL's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "OpenSslAes.h"
#include "RatioReporter.h"
#include "mesh/MeshPdu.h"
#include "mesh/Transport.h"
#include "support/SampleData.h"
#include "support/TestTransportDb.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Returns a reference into the sample data rather than a copy. The case must list at least one
// network PDU, since the first is taken without a check.
const picojson::object& firstNetworkPdu(const char* id) {
    return sample::field(sample::caseById(id), "NetworkPDUs").get<picojson::array>()[0].get<picojson::object>();
}

// One stack on a test store and a manual clock; its trace goes nowhere.
struct BenchNode {
    // The callbacks capture this, so a node must stay where it was built. Keys, IV index and
    // address are put in the store, and the store is attached, before start() lets the transport
    // work.
    explicit BenchNode(uint16_t primary)
        : transport(Transport::Options{[this](const uint8_t* p, uint32_t n) {
                                           // The lock covers the queue shared with take(), as the
                                           // transport may send while the benchmark's thread
                                           // collects.
                                           std::lock_guard lock(m);
                                           // Dropping the two leading bytes leaves the bare
                                           // network PDU that receive() passes to the other stack;
                                           // n must be at least 2.
                                           out.emplace_back(p + 2, p + n);  // AD structure: length, type
                                       },
                                       [](const std::string&, bool) {}, &clock}) {
        const auto& keys = sample::caseById("8.2");
        db.addNetKey(0, sample::hex(keys, "NetKey"));
        db.addAppKey(0, 0, sample::hex(keys, "AppKey"));
        db.setIvIndex(0x12345678, 0);
        db.setLocal(primary, 1);
        transport.onAccessRx = [this](const AccessRxEvent&) { ++received; };
        transport.store = &db;
        transport.start();
    }
    ~BenchNode() { transport.stop(); }

    // Empties the queue under the lock and hands its contents over, so the caller can deliver the
    // PDUs without holding the lock.
    std::vector<Bytes> take() {
        std::lock_guard lock(m);
        return std::exchange(out, {});
    }
    void receive(const Bytes& pdu) {
        transport.handleNetworkRxRaw(pdu.data(), static_cast<unsigned>(pdu.size()), 0, true, -60);
    }

    ManualClock clock;
    TestTransportDb db;
    std::mutex m;
    std::vector<Bytes> out;
    std::atomic<int> received{0};
    // Declared last, so it is built after the clock, store, mutex and queue it uses, and destroyed
    // before them.
    Transport transport;
};

// ---- OpenSSL side ----

// What a network PDU costs: CCM over DST || transport PDU, and PECB.
struct OsslNetwork : OsslAes {
    // The ciphertext goes behind a 7-byte header, and the privacy block is then computed over the
    // first 16 bytes of out, so the sealing must come first. The header itself is neither filled
    // nor masked: only the AES work counts. DoNotOptimize keeps the unused block from being
    // dropped.
    void networkSeal(const NetKeyRecord& k, const uint8_t* nonce, const uint8_t* plain, int len, int mic, uint8_t* out) {
        uint8_t pecb[16];
        seal(k.encryptionKey.data(), nonce, plain, len, out + 7, mic);
        block(k.privacyKey.data(), out, pecb);
        benchmark::DoNotOptimize(pecb);
    }
    // encLen counts ciphertext and MIC together: 17 with an 8-byte MIC leaves 9 bytes of
    // plaintext. The result is that of open, false when the MIC does not match.
    bool networkOpen(const NetKeyRecord& k, const uint8_t* nonce, const uint8_t* pdu, int encLen, int mic,
                     uint8_t* plain) {
        uint8_t pecb[16];
        block(k.privacyKey.data(), pdu, pecb);
        benchmark::DoNotOptimize(pecb);
        return open(k.encryptionKey.data(), nonce, pdu + 7, encLen - mic, plain, mic);
    }
};

// ---- network PDUs: sample message #1 ----

void NetworkEncode_ours(benchmark::State& s) {
    BenchNode node(0x1201);
    const auto& net = firstNetworkPdu("8.3.1");
    const Bytes lower = sample::hex(net, "LowerTransportPDU");
    const Bytes nonce = sample::hex(net, "NetworkNonce");
    const uint8_t src[2] = {0x12, 0x01}, dst[2] = {0xFF, 0xFD};
    uint8_t out[40];
    for (auto _ : s) {
        const size_t n =
            node.transport.encodeNetworkPdu(lower.data(), lower.size(), nonce.data(), 0x80, src, 1, dst, out, 0);
        benchmark::DoNotOptimize(n);
    }
    s.SetItemsProcessed(s.iterations());
}

void NetworkEncode_openssl(benchmark::State& s) {
    BenchNode node(0x1201);
    // The node is needed only for its store, which supplies the encryption and privacy keys.
    // Copying the record here keeps the look-up out of the loop.
    const NetKeyRecord key = node.db.netKey(0);
    const auto& net = firstNetworkPdu("8.3.1");
    Bytes plain{0xFF, 0xFD};
    const Bytes lower = sample::hex(net, "LowerTransportPDU");
    plain.insert(plain.end(), lower.begin(), lower.end());
    const Bytes nonce = sample::hex(net, "NetworkNonce");
    OsslNetwork aes;
    // Zeroed because networkSeal reads the 7 header bytes without having written them.
    uint8_t out[40] = {};
    for (auto _ : s) {
        aes.networkSeal(key, nonce.data(), plain.data(), static_cast<int>(plain.size()), 8, out);
        benchmark::DoNotOptimize(out);
    }
    s.SetItemsProcessed(s.iterations());
}

void NetworkDecode_ours(benchmark::State& s) {
    BenchNode node(0x1201);
    const Bytes pdu = sample::hex(firstNetworkPdu("8.3.1"), "NetworkPDU");
    for (auto _ : s) {
        // The same PDU is decoded each round, so this relies on decodeNetworkPdu accepting a
        // repeat.
        auto v = node.transport.decodeNetworkPdu(pdu.data(), pdu.size(), 0);
        if (!v) s.SkipWithError("decode failed");
        benchmark::DoNotOptimize(v);
    }
    s.SetItemsProcessed(s.iterations());
}

void NetworkDecode_openssl(benchmark::State& s) {
    BenchNode node(0x1201);
    const NetKeyRecord key = node.db.netKey(0);
    const auto& net = firstNetworkPdu("8.3.1");
    const Bytes pdu = sample::hex(net, "NetworkPDU");
    const Bytes nonce = sample::hex(net, "NetworkNonce");
    OsslNetwork aes;
    uint8_t plain[40];
    for (auto _ : s) {
        if (!aes.networkOpen(key, nonce.data(), pdu.data(), static_cast<int>(pdu.size() - 7), 8, plain))
            s.SkipWithError("decode failed");
        benchmark::DoNotOptimize(plain);
    }
    s.SetItemsProcessed(s.iterations());
}

// ---- sample message #6 through two stacks ----

// The provisioner (0x0003) sends Config AppKey Add to 0x1201 in two segments;
// the node reassembles and raises it, acknowledges 25 ms later, and the ack
// completes the transfer at the provisioner.
void Message6Loopback_ours(benchmark::State& s) {
    const auto& msg = sample::caseById("8.3.6");
    const Bytes payload = sample::hex(msg, "AccessPayload");
    const Bytes devKey = sample::hex(msg, "DevKey");
    BenchNode provisioner(0x0003), device(0x1201);
    // Each side stores the same device key under the other's address: the sender looks it up by
    // destination, the receiver by source.
    provisioner.db.addDeviceKey(0x1201, devKey);
    device.db.addDeviceKey(0x0003, devKey);
    // The next number, 3221931, is the one the OpenSSL counterpart puts in its nonce.
    provisioner.db.setSeq(3221930);

    AccessTxContext ctx;
    // The first payload byte is the opcode and the rest are parameters, which holds only for
    // messages with a one-byte opcode.
    ctx.opcode = {payload[0]};
    ctx.params.assign(payload.begin() + 1, payload.end());
    ctx.src = 0x0003;
    ctx.dst = 0x1201;
    ctx.ttl = 4;
    for (auto _ : s) {
        provisioner.transport.send(ctx);
        // Each waitIdle lets a stack finish before its output is collected or the clock moves.
        // Taking too early could miss segments, and advancing before the device has reassembled
        // them could leave the acknowledgement not yet due.
        provisioner.transport.waitIdle();
        for (const auto& p : provisioner.take()) device.receive(p);
        device.transport.waitIdle();
        device.clock.advance(std::chrono::milliseconds(25));
        device.transport.waitIdle();
        for (const auto& p : device.take()) provisioner.receive(p);
        provisioner.transport.waitIdle();
    }
    // Exactly one message must be raised per iteration, so a duplicate fails the check as a loss
    // does.
    if (device.received.load() != static_cast<int>(s.iterations())) s.SkipWithError("a message was lost");
    s.SetItemsProcessed(s.iterations());
}

// The same AES work: upper transport sealed and opened, two segments and the
// acknowledgement each sealed and opened as network PDUs.
void Message6Loopback_openssl(benchmark::State& s) {
    const auto& msg = sample::caseById("8.3.6");
    const Bytes payload = sample::hex(msg, "AccessPayload");
    const Bytes devKey = sample::hex(msg, "DevKey");
    const auto& upper = sample::field(msg, "UpperTransport").get<picojson::object>();
    const Bytes deviceNonce = sample::hex(upper, "DeviceNonce");
    BenchNode node(0x0003);
    const NetKeyRecord key = node.db.netKey(0);
    // One nonce serves all the network PDUs here, as the amount of AES work does not depend on its
    // value. Sealing and opening must use the same one, or the MIC check fails.
    const auto nonce = pdu::networkNonce(0, 4, 3221931, 3, 0x12345678);
    OsslNetwork aes;
    uint8_t up[64], back[64], net[40], plain[40];
    // A segment's plaintext is 2 bytes of destination, 4 of header and 12 of payload; an
    // acknowledgement's is 2 plus 7. Sealed, they fill 7 + 18 + 4 = 29 and 7 + 9 + 8 = 24 bytes of
    // net.
    Bytes segment(18, 0x5A), ack(9, 0x00);
    for (auto _ : s) {
        aes.seal(devKey.data(), deviceNonce.data(), payload.data(), static_cast<int>(payload.size()), up, 4);
        for (int i = 0; i < 2; ++i) {
            aes.networkSeal(key, nonce.data(), segment.data(), 18, 4, net);
            aes.networkOpen(key, nonce.data(), net, 18 + 4, 4, plain);
        }
        aes.open(devKey.data(), deviceNonce.data(), up, static_cast<int>(payload.size()), back, 4);
        aes.networkSeal(key, nonce.data(), ack.data(), 9, 8, net);
        aes.networkOpen(key, nonce.data(), net, 9 + 8, 8, plain);
        benchmark::DoNotOptimize(back);
        benchmark::DoNotOptimize(plain);
    }
    s.SetItemsProcessed(s.iterations());
}

BENCHMARK(NetworkEncode_ours);
BENCHMARK(NetworkEncode_openssl);
BENCHMARK(NetworkDecode_ours);
BENCHMARK(NetworkDecode_openssl);
// Wall time is used because the loop waits for work that the transports may do on other threads,
// which the CPU time of the benchmark's own thread would miss.
BENCHMARK(Message6Loopback_ours)->UseRealTime();
BENCHMARK(Message6Loopback_openssl);

}  // namespace

int main(int argc, char** argv) { return runWithRatios(argc, argv); }

/*
 * Derives the working keys of NetKeys and AppKeys, and turns lower transport PDUs into encrypted
 * network PDUs with a masked header and back. Encoding encrypts first, because the header mask is
 * computed from the encrypted octets; decoding lifts the mask first, because the nonce needs the
 * header. Secure network beacons are built and checked here with the beacon key of the same
 * SimNetKey.
 */
#include "sim/SimNetwork.h"

#include "sim/SimCrypto.h"

namespace sim {

SimNetKey SimNetKey::make(uint16_t index, const Bytes& key)
{
    crypto::NetworkKeys k = crypto::k2(key);
    return SimNetKey{index, key, k.nid, k.encryptionKey, k.privacyKey, crypto::k3(key), crypto::beaconKey(key)};
}

SimAppKey SimAppKey::make(uint16_t index, uint16_t netKeyIndex, const Bytes& key)
{
    return SimAppKey{index, netKeyIndex, key, crypto::k4(key)};
}

Bytes networkNonce(uint8_t type, const SimNetHeader& h, uint32_t ivIndex)
{
    // A control PDU with TTL 5 gives 0x85 here, an access PDU 0x05. With the fields below the
    // nonce comes to 13 octets.
    Bytes n{type, uint8_t(type == nonce::Proxy ? 0 : (h.ctl ? 0x80 : 0) | (h.ttl & 0x7F))};
    putBe24(n, h.seq);
    putBe16(n, h.src);
    putBe16(n, 0);
    putBe32(n, ivIndex);
    return n;
}

Bytes accessNonce(uint8_t type, bool szmic, uint32_t seq, uint16_t src, uint16_t dst, uint32_t ivIndex)
{
    Bytes n{type, uint8_t(szmic ? 0x80 : 0)};
    putBe24(n, seq);
    putBe16(n, src);
    putBe16(n, dst);
    putBe32(n, ivIndex);
    return n;
}

static Bytes pecb(const SimNetKey& key, uint32_t ivIndex, const uint8_t* privacyRandom)
{
    // Five zero octets, four of IV index and seven of encrypted data fill exactly one 16-octet AES
    // block.
    Bytes plain(5, 0);
    putBe32(plain, ivIndex);
    plain.insert(plain.end(), privacyRandom, privacyRandom + 7);
    return crypto::aes(key.privacyKey, plain);
}

Bytes encodeNetworkPdu(const SimNetKey& key, uint32_t ivIndex, const SimNetHeader& h, const Bytes& transport,
                       uint8_t nonceType)
{
    if (transport.empty() || transport.size() > 16)
        return {};
    unsigned mic = h.ctl ? 8 : 4;
    Bytes plain;
    putBe16(plain, h.dst);
    plain.insert(plain.end(), transport.begin(), transport.end());
    Bytes enc = crypto::ccmEncrypt(key.encryptionKey, networkNonce(nonceType, h, ivIndex), plain, mic);
    Bytes header{uint8_t((h.ctl ? 0x80 : 0) | (h.ttl & 0x7F))};
    putBe24(header, h.seq);
    putBe16(header, h.src);
    // The mask reads seven octets of enc; the smallest case, 2 of DST, 1 of transport and 4 of
    // MIC, just supplies them.
    Bytes p = pecb(key, ivIndex, enc.data());
    Bytes out{uint8_t((ivIndex & 1) << 7 | key.nid)};
    for (int i = 0; i < 6; ++i)
        out.push_back(uint8_t(header[size_t(i)] ^ p[size_t(i)]));
    out.insert(out.end(), enc.begin(), enc.end());
    return out;
}

std::optional<SimNetPdu> decodeNetworkPdu(const SimNetKey& key, uint32_t ivIndex, const Bytes& pdu, uint8_t nonceType)
{
    // 1 + 6 header octets, at least 2 DST octets + 1 transport octet, and the MIC.
    if (pdu.size() < 14 || pdu.size() > 33 || (pdu[0] & 0x7F) != key.nid)
        return std::nullopt;
    uint32_t iv = ivIndex;
    // The PDU carries only the low bit of its IV index: at index 6, a set bit means 5. Index 0 has
    // no predecessor.
    if (uint32_t(pdu[0] >> 7) != (ivIndex & 1)) {
        if (ivIndex == 0)
            return std::nullopt;
        iv = ivIndex - 1;
    }
    Bytes p = pecb(key, iv, pdu.data() + 7);
    uint8_t header[6];
    for (int i = 0; i < 6; ++i)
        header[i] = uint8_t(pdu[size_t(1 + i)] ^ p[size_t(i)]);
    SimNetHeader h;
    h.ctl = header[0] & 0x80;
    h.ttl = header[0] & 0x7F;
    h.seq = be24(header + 1);
    h.src = be16(header + 4);
    unsigned mic = h.ctl ? 8 : 4;
    // The exact limits depend on CTL, which is readable only after unmasking: 14 to 29 octets for
    // access PDUs, 18 to 33 for control PDUs.
    if (pdu.size() < 7 + 2 + 1 + mic || pdu.size() > 7 + 2 + 16 + mic)
        return std::nullopt;
    std::optional<Bytes> plain =
        crypto::ccmDecrypt(key.encryptionKey, networkNonce(nonceType, h, iv), slice(pdu, 7), mic);
    if (!plain || plain->size() < 3)
        return std::nullopt;
    h.dst = be16(plain->data());
    return SimNetPdu{h, iv, slice(*plain, 2)};
}

Bytes secureNetworkBeacon(const SimNetKey& key, uint32_t ivIndex, bool keyRefresh, bool ivUpdate)
{
    Bytes body{uint8_t((keyRefresh ? 1 : 0) | (ivUpdate ? 2 : 0))};
    body.insert(body.end(), key.networkId.begin(), key.networkId.end());
    putBe32(body, ivIndex);
    Bytes auth = slice(crypto::cmac(key.beaconKey, body), 0, 8);
    return cat({{0x01}, body, auth});
}

std::optional<SimBeaconInfo> checkSecureNetworkBeacon(const SimNetKey& key, const Bytes& beacon)
{
    if (beacon.size() != 22 || beacon[0] != 0x01 || beacon[1] > 3)
        return std::nullopt;
    if (slice(beacon, 2, 8) != key.networkId)
        return std::nullopt;
    // The CMAC covers flags, network ID and IV index (octets 1 to 13) but not the beacon type; its
    // first 8 octets are octets 14 to 21.
    if (slice(crypto::cmac(key.beaconKey, slice(beacon, 1, 13)), 0, 8) != slice(beacon, 14, 8))
        return std::nullopt;
    return SimBeaconInfo{be32(beacon.data() + 10), bool(beacon[1] & 1), bool(beacon[1] & 2)};
}

} // namespace sim

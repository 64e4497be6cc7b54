// Secure network beacons: authentication against the store's network keys, the
// Key Refresh flag, and the IV index with its IV Update flag. The Transport
// never sends beacons and never starts an IV Update itself.
#include <cstring>
#include <mutex>

#include "mesh/MeshPdu.h"
#include "mesh/Transport.h"
#include "mesh/TransportCrypto.h"
#include "mesh/TransportText.h"

namespace {

constexpr size_t kBeaconLength = 22;
// How far a beacon may move the IV index in one step. A larger jump is more
// likely a forged or foreign beacon than a network that ran ahead of us.
constexpr uint64_t kMaxIvRecoveryStep = 42;

}  // namespace

void Transport::handleSecureNetworkBeacon(const uint8_t* p, size_t length) {
    ITransportDb* db = store.load();
    if (length != kBeaconLength || p[0] != 0x01 || !db || p[1] > 3) return;

    const uint8_t* networkId = p + 2;
    std::optional<uint16_t> netKeyIndex;
    for (const NetKeyRecord& key : db->netKeys()) {
        if (std::memcmp(tcrypto::networkId(key.netKey.data()).data(), networkId, 8) != 0) continue;
        const auto beaconKey = tcrypto::beaconKey(key.netKey.data());
        uint8_t tag[16];
        tcrypto::cmac(beaconKey.data(), p + 1, 13, tag);
        if (std::memcmp(tag, p + 14, 8) == 0) {
            netKeyIndex = key.netKeyIndex;
            break;
        }
    }
    if (!netKeyIndex) return;

    db->setKeyRefreshFlag(*netKeyIndex, p[1] & 0x01);

    const uint32_t beaconIv = pdu::be32(p + 10);
    const uint8_t beaconFlag = (p[1] >> 1) & 0x01;
    const uint32_t localIv = db->ivIndex();
    const uint8_t localFlag = db->ivUpdateFlag();
    if (beaconIv == localIv) {
        if (beaconFlag != localFlag) {
            db->setIvIndex(localIv, beaconFlag);
            log("[IV] Sync IV Update flag = " + txt::dec(beaconFlag) + "\n");
        }
    } else if (beaconIv > localIv && beaconIv <= uint64_t(localIv) + kMaxIvRecoveryStep) {
        log("[IV] IV Recovery: " + txt::dec(localIv) + " -> " + txt::dec(beaconIv) + "\n");
        {
            std::lock_guard lock(seqSpaceMutex_);
            db->setIvIndex(beaconIv, beaconFlag);
            // A new IV index starts a new sequence space, and old replay entries
            // belong to the old one.
            db->resetSeq();
        }
        db->clearReplayCache();
        noteSeqUsedUp(false);
    } else if (beaconIv > localIv) {
        log("[IV] Invalid IV jump ignored: beaconIV=" + txt::dec(beaconIv) + " localIV=" + txt::dec(localIv) + "\n");
    }
    // A lower IV index is stale and ignored.
}

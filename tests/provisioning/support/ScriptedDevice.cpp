/*
 * Plays the device's half of a provisioning exchange in memory: each PDU given to receive() is
 * dispatched on its first byte, and the answers come back as the return value. State builds up
 * from call to call, so the PDUs have to arrive in protocol order. The parameters of Invite, Start
 * and Public Key are kept because Confirmation hashes them, and the keys derived there and in
 * Random are what open Data. The test's switches act last, on finished answers, so the device's
 * own state advances even when it stays silent.
 */
#include "support/ScriptedDevice.h"

#include <algorithm>

#include "mesh/MeshCrypto.h"
#include "mesh/P256.h"

namespace provtest {

namespace {

// MAC over the 32 bytes a then b. Both confirmation values are built this way, with the random as
// a and the auth value as b.
std::array<uint8_t, 16> cmac(const std::array<uint8_t, 16>& key, const std::array<uint8_t, 16>& a,
                             const std::array<uint8_t, 16>& b) {
    uint8_t m[32];
    std::copy(a.begin(), a.end(), m);
    std::copy(b.begin(), b.end(), m + 16);
    std::array<uint8_t, 16> out{};
    MeshCryptoContext ctx;
    aesCmac(ctx, key.data(), m, 32, out.data());
    return out;
}

}  // namespace

std::vector<Pdu> ScriptedDevice::receive(const Pdu& pdu) {
    std::vector<Pdu> out;
    if (pdu.empty()) return out;
    const uint8_t type = pdu[0];
    const Pdu params(pdu.begin() + 1, pdu.end());
    switch (type) {
    case 0x00:  // Invite
        invite_ = params;
        out.push_back(Pdu{0x01});
        out.back().insert(out.back().end(), config_.capabilities.begin(), config_.capabilities.end());
        break;
    case 0x02:  // Start
        start_ = params;
        break;
    case 0x03: {  // Public Key
        provisionerKey_ = params;
        // Only a 64-byte key (X, then Y) yields a new secret. With another length secret_ keeps
        // its old bytes, and the device still answers with its own key.
        if (params.size() == 64) p256ComputeSharedSecret(config_.privateKey.data(), params.data(), params.data() + 32, secret_.data());
        Pdu key{0x03};
        key.insert(key.end(), config_.publicX.begin(), config_.publicX.end());
        key.insert(key.end(), config_.publicY.begin(), config_.publicY.end());
        out.push_back(key);
        break;
    }
    case 0x05: {  // Confirmation
        std::copy_n(params.begin(), std::min<std::size_t>(16, params.size()), provisionerConfirmation_.begin());
        // The order is part of the protocol: both sides must hash Invite, Capabilities, Start, the
        // Provisioner's key, then the device's key, or their salts and confirmations differ.
        std::vector<uint8_t> inputs = invite_;
        inputs.insert(inputs.end(), config_.capabilities.begin(), config_.capabilities.end());
        inputs.insert(inputs.end(), start_.begin(), start_.end());
        inputs.insert(inputs.end(), provisionerKey_.begin(), provisionerKey_.end());
        inputs.insert(inputs.end(), config_.publicX.begin(), config_.publicX.end());
        inputs.insert(inputs.end(), config_.publicY.begin(), config_.publicY.end());
        meshS1(inputs.data(), static_cast<uint32_t>(inputs.size()), confirmationSalt_.data());
        deriveProvisioningKey(secret_.data(), 32, confirmationSalt_.data(), MeshLabel::Prck, confirmationKey_.data());
        confirmation = cmac(confirmationKey_, config_.random, config_.authValue);
        out.push_back(Pdu{0x05});
        out.back().insert(out.back().end(), confirmation.begin(), confirmation.end());
        break;
    }
    case 0x06: {  // Random
        std::array<uint8_t, 16> provisionerRandom{};
        std::copy_n(params.begin(), std::min<std::size_t>(16, params.size()), provisionerRandom.begin());
        // The outcome is only recorded. The device answers with its random either way, so a test
        // has to look at the flag.
        provisionerConfirmationVerified = cmac(confirmationKey_, provisionerRandom, config_.authValue) == provisionerConfirmation_;
        uint8_t saltIn[48];
        std::copy(confirmationSalt_.begin(), confirmationSalt_.end(), saltIn);
        std::copy(provisionerRandom.begin(), provisionerRandom.end(), saltIn + 16);
        std::copy(config_.random.begin(), config_.random.end(), saltIn + 32);
        uint8_t salt[16];
        meshS1(saltIn, 48, salt);
        deriveProvisioningKey(secret_.data(), 32, salt, MeshLabel::Prdk, deviceKey.data());
        uint8_t sessionKey[16], nonceFull[16];
        deriveProvisioningKey(secret_.data(), 32, salt, MeshLabel::Prsk, sessionKey);
        deriveProvisioningKey(secret_.data(), 32, salt, MeshLabel::Prsn, nonceFull);
        std::copy(sessionKey, sessionKey + 16, sessionKey_.begin());
        // The nonce is the last 13 of the 16 derived bytes; the first three are dropped.
        std::copy(nonceFull + 3, nonceFull + 16, sessionNonce_.begin());
        out.push_back(Pdu{0x06});
        out.back().insert(out.back().end(), config_.random.begin(), config_.random.end());
        break;
    }
    case 0x07: {  // Data
        uint32_t plainLength = 0;
        uint8_t plain[33];
        MeshCryptoContext ctx;
        // 25 bytes of data plus an 8-byte MIC make 33. The length test comes first so that
        // decryption never reads past a shorter PDU.
        const bool rejected = params.size() != 33 ||
                              aesCcmDecrypt(ctx, sessionKey_.data(), sessionNonce_.data(), params.data(), 33, 8, plain, &plainLength);
        dataDecrypted = !rejected && plainLength == 25;
        if (dataDecrypted) std::copy(plain, plain + 25, provisioningData.begin());
        out.push_back(dataDecrypted ? Pdu{0x08} : Pdu{0x09, 0x06});
        break;
    }
    case 0x09:
        failedCodes.push_back(params.empty() ? 0 : params[0]);
        break;
    default:
        break;
    }
    // silentOn is matched against the received type: with 0x05 in it the confirmation is computed
    // but not sent.
    if (silentOn.count(type)) out.clear();
    if (tamper) {
        for (auto& p : out) tamper(p);
    }
    return out;
}

}  // namespace provtest

#pragma once
// The device side of the provisioning protocol, for tests of the Provisioner: it
// answers each PDU it receives as a device without OOB public key would, computing
// its own confirmation and checking the Provisioner's. A test can keep it silent
// after a given PDU, or change what it sends.
#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace provtest {

using Pdu = std::vector<uint8_t>;

struct DeviceConfig {
    std::array<uint8_t, 11> capabilities{};
    std::array<uint8_t, 32> privateKey{};
    std::array<uint8_t, 32> publicX{};
    std::array<uint8_t, 32> publicY{};
    std::array<uint8_t, 16> random{};
    std::array<uint8_t, 16> authValue{};  // zeros without OOB
};

class ScriptedDevice {
public:
    explicit ScriptedDevice(DeviceConfig config) : config_(config) {}

    // The device's answers to one PDU from the Provisioner (none, one, or more).
    std::vector<Pdu> receive(const Pdu& pdu);

    // Received PDU types the device does not answer.
    std::set<uint8_t> silentOn;
    // Applied to each answer before it leaves (to corrupt or replace it).
    std::function<void(Pdu&)> tamper;

    // What the device learnt.
    bool provisionerConfirmationVerified = false;
    bool dataDecrypted = false;
    std::array<uint8_t, 25> provisioningData{};
    std::array<uint8_t, 16> deviceKey{};
    std::array<uint8_t, 16> confirmation{};  // the device's own
    std::vector<uint8_t> failedCodes;        // error codes of Provisioning Failed PDUs received

private:
    DeviceConfig config_;
    std::vector<uint8_t> invite_, start_, provisionerKey_;
    std::array<uint8_t, 32> secret_{};
    std::array<uint8_t, 16> confirmationSalt_{}, confirmationKey_{};
    std::array<uint8_t, 16> provisionerConfirmation_{};
    std::array<uint8_t, 16> sessionKey_{};
    std::array<uint8_t, 13> sessionNonce_{};
};

}  // namespace provtest

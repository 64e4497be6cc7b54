#pragma once
// Both sides of the provisioning protocol at the PDU level (type octet followed by its parameters),
// bearer-agnostic: PB-ADV through the simulated dongle and PB-GATT through the simulated Bluetooth LE
// carry the same PDUs. The device side belongs to every simulated node; the provisioner side is what
// the simulated dongle's firmware runs.
#include <functional>
#include <optional>
#include <set>
#include <map>

#include "sim/SimBytes.h"
#include "sim/SimCrypto.h"

namespace sim {

namespace prov {
constexpr uint8_t Invite = 0x00;
constexpr uint8_t Capabilities = 0x01;
constexpr uint8_t Start = 0x02;
constexpr uint8_t PublicKey = 0x03;
constexpr uint8_t InputComplete = 0x04;
constexpr uint8_t Confirmation = 0x05;
constexpr uint8_t Random = 0x06;
constexpr uint8_t Data = 0x07;
constexpr uint8_t Complete = 0x08;
constexpr uint8_t Failed = 0x09;

// Error codes of Provisioning Failed.
constexpr uint8_t InvalidPdu = 0x01;
constexpr uint8_t InvalidFormat = 0x02;
constexpr uint8_t UnexpectedPdu = 0x03;
constexpr uint8_t ConfirmationFailed = 0x04;
constexpr uint8_t OutOfResources = 0x05;
constexpr uint8_t DecryptionFailed = 0x06;
constexpr uint8_t UnexpectedError = 0x07;
constexpr uint8_t CannotAssignAddresses = 0x08;
} // namespace prov

// A primary address that leaves room for all elements in the unicast range.
inline bool isUnicastRange(uint16_t primary, unsigned elements)
{
    return primary >= 1 && elements >= 1 && unsigned(primary) + elements - 1 <= 0x7FFF;
}

// What the Provisioning Data hands to the device.
struct SimProvisioningInfo {
    Bytes netKey;
    uint16_t netKeyIndex = 0;
    uint8_t flags = 0;
    uint32_t ivIndex = 0;
    uint16_t unicast = 0;
    Bytes deviceKey;
};

// Faults the device side can play on request.
struct SimProvisioneeFaults {
    std::set<uint8_t> silentOn;             // PDU types after which the device says nothing more
    std::map<uint8_t, uint8_t> failOn;      // PDU type -> error code of a Provisioning Failed answer
    bool wrongConfirmation = false;         // sends a confirmation that will not verify
};

class SimProvisionee {
public:
    struct Options {
        uint8_t elements = 1;
        uint16_t algorithms = 0x0001;  // FIPS P-256
        bool staticOob = false;
        Bytes staticOobValue;  // 16 bytes when staticOob
        std::optional<Bytes> privateKey;  // fixed key pair (published sample data); else a fresh one per run
        std::function<Bytes(size_t)> random;  // device random; empty: the platform's secure random
    };
    using Send = std::function<void(const Bytes&)>;

    explicit SimProvisionee(Options options);

    void setSend(Send send) { send_ = std::move(send); }
    // One received provisioning PDU.
    void receive(const Bytes& pdu);
    // Forgets a run in progress (the link closed).
    void reset();

    SimProvisioneeFaults& faults() { return faults_; }
    std::function<void(const SimProvisioningInfo&)> onComplete;
    std::function<void(uint8_t errorCode)> onFailed;

    bool inProgress() const { return step_ != Step::Idle; }
    uint8_t lastError() const { return lastError_; }
    // Values of the last run, for checks against published data.
    const Bytes& confirmationKey() const { return confirmationKey_; }
    const Bytes& ecdhSecret() const { return secret_; }
    const Bytes& deviceConfirmation() const { return deviceConfirmation_; }
    const Bytes& sessionKey() const { return sessionKey_; }
    const Bytes& sessionNonce() const { return sessionNonce_; }
    const std::optional<SimProvisioningInfo>& lastData() const { return lastData_; }

private:
    enum class Step { Idle, InviteReceived, StartReceived, PublicKeyExchanged, ConfirmationSent, RandomSent };
    void fail(uint8_t code);
    void sendPdu(uint8_t type, const Bytes& params);
    Bytes authValue() const;
    Bytes randomBytes(size_t n) const;

    Options options_;
    Send send_;
    SimProvisioneeFaults faults_;
    Step step_ = Step::Idle;
    bool silent_ = false;
    uint8_t lastError_ = 0;
    Bytes confirmationInputs_;
    crypto::KeyPair keys_;
    Bytes secret_, confirmationSalt_, confirmationKey_;
    Bytes deviceRandom_, deviceConfirmation_, provisionerConfirmation_;
    Bytes sessionKey_, sessionNonce_, deviceKey_;
    std::optional<SimProvisioningInfo> lastData_;
};

// The provisioner side, as the simulated dongle's firmware runs it.
class SimProvisioner {
public:
    struct Options {
        Bytes netKey;
        uint16_t netKeyIndex = 0;
        uint32_t ivIndex = 0;
        uint8_t flags = 0;
        uint8_t attention = 0;
        bool staticOob = false;
        Bytes staticOobValue;
        std::optional<Bytes> privateKey;
        std::function<Bytes(size_t)> random;
    };
    using Send = std::function<void(const Bytes&)>;

    explicit SimProvisioner(Options options);

    void setSend(Send send) { send_ = std::move(send); }
    // Sends the Invite.
    void start();
    void receive(const Bytes& pdu);
    // The unicast address, once the capabilities are known (may also be given before start).
    void provideAddress(uint16_t unicast);
    // The network values of the Provisioning Data, when they are known only after the start.
    void setNetwork(const Bytes& netKey, uint16_t netKeyIndex, uint32_t ivIndex, uint8_t flags);

    // Raised with the device's 11 capability octets; the address may be given from inside.
    std::function<void(const Bytes& capabilities)> onCapabilities;
    std::function<void(const SimProvisioningInfo&, uint8_t elements)> onComplete;
    // error: the device's error code, or 0 for a failure found on this side (with reason).
    std::function<void(uint8_t error, const char* reason)> onFailed;

    bool done() const { return step_ == Step::Done; }
    bool awaitingAddress() const { return step_ == Step::AwaitingAddress; }
    const Bytes& capabilities() const { return capabilities_; }

private:
    enum class Step { Idle, InviteSent, PublicKeySent, ConfirmationSent, RandomSent, AwaitingAddress, DataSent, Done };
    void fail(uint8_t error, const char* reason, bool tellDevice);
    void sendPdu(uint8_t type, const Bytes& params);
    void sendData();
    Bytes randomBytes(size_t n) const;

    Options options_;
    Send send_;
    Step step_ = Step::Idle;
    uint16_t unicast_ = 0;
    uint8_t elements_ = 0;
    Bytes capabilities_;
    Bytes confirmationInputs_;
    crypto::KeyPair keys_;
    Bytes secret_, confirmationSalt_, confirmationKey_, authValue_;
    Bytes provisionerRandom_, deviceConfirmation_;
    Bytes sessionKey_, sessionNonce_, deviceKey_;
};

} // namespace sim

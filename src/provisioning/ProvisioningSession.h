#pragma once
// The Provisioner's side of the mesh provisioning protocol for one device at a
// time, over a bearer that carries whole provisioning PDUs (PB-GATT). The session
// has no thread: the controller calls it on the host worker, its time-out fires on
// the timer thread. Progress and the single final result leave through the event
// callback, PDUs through the transmit callback.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bearers/BearerRecords.h"
#include "mesh/TimerManager.h"

// The decoded Provisioning Capabilities PDU.
struct ProvisioningCapabilities {
    std::array<uint8_t, 11> raw{};  // the parameters as received
    uint8_t numberOfElements = 0;
    uint16_t algorithms = 0;
    bool publicKeyType = false;
    bool staticOobType = false;
    uint8_t outputOobSize = 0;
    uint16_t outputOobAction = 0;
    uint8_t inputOobSize = 0;
    uint16_t inputOobAction = 0;
};

enum class ProvisioningFailCode : uint8_t {
    None = 0,
    Timeout = 1,
    Protocol = 2,    // PDU in the wrong state, wrong length, empty or unsupported
    Capability = 3,  // the device cannot do what the run needs
    Crypto = 4,      // key pair, random source, the device's key or the shared secret
    ConfirmationMismatch = 5,
    DeviceFailure = 6,  // the device sent Provisioning Failed
    // 7 and 8 are not used
    BearerTxMissing = 9,
};

enum class ProvisioningSessionEventKind : uint8_t { Started = 0, Capabilities = 1, Complete = 2, Failed = 3 };

// Fields that do not belong to the event's kind stay zero or empty.
struct ProvisioningSessionEvent {
    ProvisioningSessionEventKind kind = ProvisioningSessionEventKind::Started;
    ProvisioningCapabilities capabilities;  // Capabilities
    uint16_t unicastAddress = 0;            // Complete
    uint8_t numberOfElements = 0;           // Complete
    uint16_t netKeyIndex = 0;               // Complete
    std::array<uint8_t, 16> deviceKey{};    // Complete
    ProvisioningFailCode failCode = ProvisioningFailCode::None;  // Failed
    uint8_t deviceErrorCode = 0;  // Failed with DeviceFailure: the device's error code
    std::string message;          // Failed
};

enum class ProvisioningSessionState : uint8_t {
    Idle = 0,
    InviteSent = 1,
    PublicKeySent = 2,
    ConfirmationSent = 3,
    RandomSent = 4,
    AwaitingAddress = 5,
    DataSent = 6,
};

// Provisioning PDU types (the whole first octet).
namespace provpdu {
inline constexpr uint8_t Invite = 0x00;
inline constexpr uint8_t Capabilities = 0x01;
inline constexpr uint8_t Start = 0x02;
inline constexpr uint8_t PublicKey = 0x03;
inline constexpr uint8_t Confirmation = 0x05;
inline constexpr uint8_t Random = 0x06;
inline constexpr uint8_t Data = 0x07;
inline constexpr uint8_t Complete = 0x08;
inline constexpr uint8_t Failed = 0x09;
}  // namespace provpdu

// Error codes of a Provisioning Failed PDU.
namespace provfail {
inline constexpr uint8_t InvalidFormat = 0x02;
inline constexpr uint8_t ConfirmationFailed = 0x04;
}  // namespace provfail

// Where a run takes its key pair and its random value. The defaults are the P-256
// key pair and the platform's secure random source; tests give fixed values.
struct ProvisioningEntropy {
    std::function<bool(uint8_t publicX[32], uint8_t publicY[32], uint8_t privateKey[32])> makeKeyPair;
    std::function<bool(uint8_t* out, std::size_t length)> randomBytes;
};

class ProvisioningSession {
public:
    using EventCallback = std::function<void(const ProvisioningSessionEvent&)>;
    using TxCallback = std::function<void(const uint8_t* data, std::size_t length)>;

    static constexpr uint64_t kStepTimeoutMs = 60000;

    explicit ProvisioningSession(TimerManager& timers, ProvisioningEntropy entropy = {});
    ~ProvisioningSession();

    ProvisioningSession(const ProvisioningSession&) = delete;
    ProvisioningSession& operator=(const ProvisioningSession&) = delete;

    void setEventCallback(EventCallback callback);
    void setTxCallback(TxCallback callback);

    // Begins a run: false when one is active, the crypto set-up failed or there is
    // no transmit callback (the last two also raise a Failed event).
    bool start(const ProvisioningStartData& data);
    // One whole received PDU, type octet first. Reports only through events.
    void handlePdu(const uint8_t* data, std::size_t length);
    // The primary element address of the device; sends the Provisioning Data at
    // once when the run waits for it. Ignored while idle and for 0xFFFF.
    void provideUnicastAddress(uint16_t address);
    // Abandons a run silently: no event, nothing sent.
    void stop();

    ProvisioningSessionState state() const;

private:
    struct Anchor;

    bool sendPdu(uint8_t type, const uint8_t* data, std::size_t length);
    void emitEvent(const ProvisioningSessionEvent& event);
    void fail(ProvisioningFailCode code, const std::string& text, uint8_t deviceErrorCode = 0);
    void restartTimeoutLocked();
    void cancelTimeoutLocked();
    void resetLocked();
    void computeConfirmation();
    bool sendProvisioningData();
    void onTimeout();

    void handleCapabilities(const uint8_t* p, std::size_t n);
    void handlePublicKey(const uint8_t* p, std::size_t n);
    void handleConfirmation(const uint8_t* p, std::size_t n);
    void handleRandom(const uint8_t* p, std::size_t n);
    void handleComplete();
    void handleFailed(const uint8_t* p, std::size_t n);
    // Our own AuthValue: the static OOB value, or zeros.
    std::array<uint8_t, 16> authValueLocked() const;

    TimerManager& timers_;
    ProvisioningEntropy entropy_;
    // Shared with pending time-out callbacks: they find the session through it, and
    // the destructor waits on it for a callback that is already running.
    std::shared_ptr<Anchor> anchor_;
    std::recursive_mutex& mutex_;

    EventCallback eventCallback_;
    TxCallback txCallback_;
    std::shared_ptr<TimerManager::TimerHandle> timeout_;
    ProvisioningSessionState state_ = ProvisioningSessionState::Idle;
    ProvisioningStartData data_;
    ProvisioningCapabilities capabilities_;
    bool addressAssigned_ = false;
    uint16_t unicastAddress_ = 0;

    // The five parts of the Confirmation Inputs, as sent and received.
    std::vector<uint8_t> inviteParams_;
    std::vector<uint8_t> capabilitiesParams_;
    std::vector<uint8_t> startParams_;
    std::vector<uint8_t> provisionerPublicKeyParams_;
    std::vector<uint8_t> devicePublicKeyParams_;

    std::array<uint8_t, 32> publicX_{}, publicY_{}, privateKey_{};
    std::array<uint8_t, 32> devicePublicX_{}, devicePublicY_{};
    std::array<uint8_t, 32> ecdhSecret_{};
    std::array<uint8_t, 16> provisionerRandom_{}, deviceRandom_{};
    std::array<uint8_t, 16> provisionerConfirmation_{}, deviceConfirmation_{};
    std::array<uint8_t, 16> confirmationSalt_{}, confirmationKey_{}, provisioningSalt_{}, sessionKey_{};
    std::array<uint8_t, 13> sessionNonce_{};
    std::array<uint8_t, 16> deviceKey_{};
};

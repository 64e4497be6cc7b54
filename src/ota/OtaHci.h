#pragma once
// HCI over the dongle's pass-through mode: the command packets the engine
// sends, the event packets it understands and the reassembly of events that
// the dongle splits over several 0x31 frames. The vendor commands and events
// follow STMicroelectronics' Bluetooth LE ACI numbering.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace hci {

// Dongle frame commands of the pass-through mode.
constexpr uint8_t kFrameMode = 0x80;     // host: 1 byte mode
constexpr uint8_t kFrameCommand = 0x30;  // host: one HCI command packet
constexpr uint8_t kFrameEvent = 0x31;    // dongle: an HCI event packet, whole or in pieces
constexpr uint8_t kModePassThrough = 0x03;
constexpr uint8_t kModeNormal = 0x00;

namespace op {
constexpr uint16_t Reset = 0x0C03;
constexpr uint16_t GattInit = 0xFD01;
constexpr uint16_t GapInit = 0xFC8A;
constexpr uint16_t SetTxPower = 0xFC0F;
constexpr uint16_t StartGeneralDiscovery = 0xFC97;
constexpr uint16_t TerminateGapProcedure = 0xFC9D;
constexpr uint16_t CreateConnection = 0xFC9C;
constexpr uint16_t DiscoverPrimaryServices = 0xFD12;
constexpr uint16_t DiscoverCharacteristics = 0xFD15;
constexpr uint16_t DiscoverDescriptors = 0xFD17;
constexpr uint16_t Terminate = 0xFC93;
constexpr uint16_t ExchangeMtu = 0xFD0B;
constexpr uint16_t SetDataLength = 0x2022;
constexpr uint16_t WriteWithoutResponse = 0xFD23;
constexpr uint16_t ConfirmIndication = 0xFD25;
}  // namespace op

// Vendor event codes (event 0xFF).
namespace vendor {
constexpr uint16_t MtuExchanged = 0x0C03;
constexpr uint16_t FindInformation = 0x0C04;
constexpr uint16_t ReadByType = 0x0C06;
constexpr uint16_t ReadByGroupType = 0x0C0A;
constexpr uint16_t Indication = 0x0C0E;
constexpr uint16_t ProcedureComplete = 0x0C10;
constexpr uint16_t ErrorResponse = 0x0C11;
constexpr uint16_t TxPoolAvailable = 0x0C16;
}  // namespace vendor

// The controller had no free transmit buffer for a write; 0x0C16 follows.
constexpr uint8_t kStatusInsufficientResources = 0x64;
// ATT error "attribute not found": the normal end of a discovery.
constexpr uint8_t kAttAttributeNotFound = 0x0A;

// 01, opcode (little-endian), parameter length, parameters.
std::vector<uint8_t> command(uint16_t opcode, const std::vector<uint8_t>& params = {});

inline void putLe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace hci

enum class HciEventKind : int32_t {
    None = 0,
    CommandResult = 1,
    DataLengthChanged = 2,
    MtuExchanged = 3,
    TxPoolAvailable = 4,
    Indication = 5,
    Disconnected = 7,
    AdvertisingReport = 8,
    ExtendedAdvertisingReport = 9,
    ConnectionComplete = 10,
    EnhancedConnectionComplete = 11,
    GattErrorResponse = 12,
    GattProcedureComplete = 13,
    ReadByGroupTypeResponse = 14,
    ReadByTypeResponse = 15,
    FindInformationResponse = 16,
};

struct HciEvent {
    HciEventKind kind = HciEventKind::None;
    uint16_t opcode = 0;
    uint8_t status = 0;
    uint16_t connectionHandle = 0;
    uint16_t attributeHandle = 0;
    uint16_t mtu = 0;
    std::vector<uint8_t> data;

    bool isResultOf(uint16_t op) const { return kind == HciEventKind::CommandResult && opcode == op; }
};

// An event packet (04, code, length, parameters) as one record; nothing for a
// packet of a kind or a layout the engine does not know.
std::optional<HciEvent> parseHciEvent(const std::vector<uint8_t>& packet);

// The event packets that the dongle splits over 0x31 frames, put together again.
class HciReassembly {
public:
    static constexpr std::size_t kCapacity = 1024;

    // Takes the bytes of a 0x31 payload from the fragment type on; returns a
    // packet once one is complete. Malformed pieces are dropped.
    std::optional<std::vector<uint8_t>> feed(const uint8_t* fragment, std::size_t n);

    bool inProgress() const { return inProgress_; }

private:
    bool inProgress_ = false;
    uint16_t total_ = 0;
    uint16_t received_ = 0;
    std::array<uint8_t, kCapacity> buffer_{};
};

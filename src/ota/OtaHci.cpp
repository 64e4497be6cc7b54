#include "ota/OtaHci.h"

#include <algorithm>

namespace hci {

std::vector<uint8_t> command(uint16_t opcode, const std::vector<uint8_t>& params) {
    std::vector<uint8_t> out{0x01};
    putLe16(out, opcode);
    out.push_back(static_cast<uint8_t>(params.size()));
    out.insert(out.end(), params.begin(), params.end());
    return out;
}

}  // namespace hci

namespace {

constexpr uint8_t kEventIndicator = 0x04;
constexpr uint8_t kEvDisconnectionComplete = 0x05;
constexpr uint8_t kEvCommandComplete = 0x0E;
constexpr uint8_t kEvCommandStatus = 0x0F;
constexpr uint8_t kEvLeMeta = 0x3E;
constexpr uint8_t kEvVendor = 0xFF;

std::vector<uint8_t> from(const std::vector<uint8_t>& p, std::size_t at) {
    return at < p.size() ? std::vector<uint8_t>(p.begin() + static_cast<std::ptrdiff_t>(at), p.end())
                         : std::vector<uint8_t>{};
}

HciEvent withKind(HciEventKind kind) {
    HciEvent e;
    e.kind = kind;
    return e;
}

std::optional<HciEvent> parseLeMeta(const std::vector<uint8_t>& p) {
    const std::size_t total = p.size();
    if (total < 4) return std::nullopt;
    HciEvent e;
    switch (p[3]) {
    case 0x01:  // connection complete
        if (total != 22) return std::nullopt;
        e.kind = HciEventKind::ConnectionComplete;
        e.status = p[4];
        e.data = from(p, 4);
        return e;
    case 0x02:  // advertising report
        if (total < 15) return std::nullopt;
        e.kind = HciEventKind::AdvertisingReport;
        e.data = from(p, 4);
        return e;
    case 0x07:  // data length change
        if (total < 14) return std::nullopt;
        e.kind = HciEventKind::DataLengthChanged;
        e.opcode = hci::op::SetDataLength;
        return e;
    case 0x0A:  // enhanced connection complete
        if (total != 34) return std::nullopt;
        e.kind = HciEventKind::EnhancedConnectionComplete;
        e.status = p[4];
        e.data = from(p, 4);
        return e;
    case 0x0D:  // extended advertising report
        if (total < 28) return std::nullopt;
        e.kind = HciEventKind::ExtendedAdvertisingReport;
        e.data = from(p, 4);
        return e;
    default:
        return std::nullopt;
    }
}

std::optional<HciEvent> parseVendor(const std::vector<uint8_t>& p) {
    const std::size_t total = p.size();
    if (total < 5) return std::nullopt;
    // The GATT/ATT responses carry their connection handle first; `data` keeps it
    // so that data[2] onward is the event's own parameter list.
    const auto attResponse = [&](HciEventKind kind) {
        HciEvent e = withKind(kind);
        e.connectionHandle = hci::le16(&p[5]);
        e.data = from(p, 5);
        return e;
    };
    switch (hci::le16(&p[3])) {
    case hci::vendor::MtuExchanged: {
        if (total != 9) return std::nullopt;
        HciEvent e = withKind(HciEventKind::MtuExchanged);
        e.connectionHandle = hci::le16(&p[5]);
        e.mtu = hci::le16(&p[7]);
        return e;
    }
    case hci::vendor::FindInformation:
        if (total < 9) return std::nullopt;
        return attResponse(HciEventKind::FindInformationResponse);
    case hci::vendor::ReadByType:
        if (total < 9) return std::nullopt;
        return attResponse(HciEventKind::ReadByTypeResponse);
    case hci::vendor::ReadByGroupType:
        if (total < 9) return std::nullopt;
        return attResponse(HciEventKind::ReadByGroupTypeResponse);
    case hci::vendor::Indication: {
        if (total < 10 || total != static_cast<std::size_t>(p[9]) + 10) return std::nullopt;
        HciEvent e = withKind(HciEventKind::Indication);
        e.connectionHandle = hci::le16(&p[5]);
        e.attributeHandle = hci::le16(&p[7]);
        e.data = from(p, 10);
        return e;
    }
    case hci::vendor::ProcedureComplete:
        if (total != 8) return std::nullopt;
        return attResponse(HciEventKind::GattProcedureComplete);
    case hci::vendor::ErrorResponse:
        if (total != 11) return std::nullopt;
        return attResponse(HciEventKind::GattErrorResponse);
    case hci::vendor::TxPoolAvailable:
        return withKind(HciEventKind::TxPoolAvailable);
    default:
        return std::nullopt;
    }
}

}  // namespace

std::optional<HciEvent> parseHciEvent(const std::vector<uint8_t>& p) {
    const std::size_t total = p.size();
    if (total < 3 || p[0] != kEventIndicator) return std::nullopt;
    switch (p[1]) {
    case kEvDisconnectionComplete: {
        if (total != 7) return std::nullopt;
        HciEvent e = withKind(HciEventKind::Disconnected);
        e.status = p[3];
        e.connectionHandle = hci::le16(&p[4]);
        e.data = {p[6]};
        return e;
    }
    case kEvCommandComplete: {
        if (total < 6) return std::nullopt;
        HciEvent e = withKind(HciEventKind::CommandResult);
        e.opcode = hci::le16(&p[4]);
        e.status = total >= 7 ? p[6] : 0;
        e.data = from(p, 7);
        return e;
    }
    case kEvCommandStatus: {
        if (total != 7) return std::nullopt;
        HciEvent e = withKind(HciEventKind::CommandResult);
        e.status = p[3];
        e.opcode = hci::le16(&p[5]);
        return e;
    }
    case kEvLeMeta:
        return parseLeMeta(p);
    case kEvVendor:
        return parseVendor(p);
    default:
        return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> HciReassembly::feed(const uint8_t* c, std::size_t n) {
    if (n == 0) return std::nullopt;
    const auto deliver = [this] {
        inProgress_ = false;
        return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + received_));
    };
    switch (c[0]) {
    case 3: {  // a whole packet
        if (n < 3 || n - 3 != hci::le16(c + 1)) return std::nullopt;
        return std::vector<uint8_t>(c + 3, c + n);
    }
    case 1: {  // first piece: an over-long declaration leaves an earlier reassembly alone
        if (n < 3 || hci::le16(c + 1) > kCapacity) return std::nullopt;
        inProgress_ = true;
        total_ = hci::le16(c + 1);
        if (n - 3 > total_) {
            inProgress_ = false;
            return std::nullopt;
        }
        std::copy(c + 3, c + n, buffer_.begin());
        received_ = static_cast<uint16_t>(n - 3);
        if (received_ == total_) return deliver();
        return std::nullopt;
    }
    case 0:
    case 2: {  // middle and last pieces
        if (!inProgress_ || n < 2) return std::nullopt;
        if (n - 1 > static_cast<std::size_t>(total_ - received_)) {
            inProgress_ = false;
            return std::nullopt;
        }
        std::copy(c + 1, c + n, buffer_.begin() + received_);
        received_ = static_cast<uint16_t>(received_ + n - 1);
        if (c[0] == 2) {
            if (received_ == total_) return deliver();
            inProgress_ = false;
        }
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

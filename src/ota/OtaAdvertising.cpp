// Advertising reports of a scan and the marker of a device that is ready for
// a firmware update.
#include "ota/OtaRunner.h"

namespace {
constexpr std::size_t kMaxLegacyAdData = 31;
constexpr uint8_t kAdManufacturerSpecific = 0xFF;
}  // namespace

bool parseAdvertisingReports(const std::vector<uint8_t>& d, bool extended, std::vector<OtaAdvert>& out) {
    out.clear();
    if (d.empty() || d[0] == 0) return false;
    std::size_t at = 1;
    for (unsigned i = 0; i < d[0]; ++i) {
        // Fields before the data length: legacy event type (1), address type,
        // address; extended event type (2), address type, address, PHYs, set id,
        // power, RSSI, periodic interval (2), direct address type and address.
        const std::size_t head = extended ? 2 + 1 + 6 + 1 + 1 + 1 + 1 + 1 + 2 + 1 + 6 : 1 + 1 + 6;
        if (at + head + 1 > d.size()) return false;
        const std::size_t typeAt = at + (extended ? 2 : 1);
        OtaAdvert a;
        a.device.addressType = d[typeAt];
        a.device.address.assign(d.begin() + static_cast<std::ptrdiff_t>(typeAt + 1),
                                d.begin() + static_cast<std::ptrdiff_t>(typeAt + 7));
        const std::size_t length = d[at + head];
        const std::size_t dataAt = at + head + 1;
        const std::size_t tail = extended ? 0 : 1;  // legacy RSSI after the data
        if (dataAt + length + tail > d.size()) return false;
        a.data.assign(d.begin() + static_cast<std::ptrdiff_t>(dataAt),
                      d.begin() + static_cast<std::ptrdiff_t>(dataAt + length));
        out.push_back(std::move(a));
        at = dataAt + length + tail;
    }
    return true;
}

bool isOtaEligibleAdvertisement(const std::vector<uint8_t>& ad) {
    if (ad.size() > kMaxLegacyAdData) return false;
    std::size_t i = 0;
    while (i + 1 < ad.size()) {
        const std::size_t length = ad[i];
        if (length == 0) {
            ++i;
            continue;
        }
        if (ad[i + 1] == kAdManufacturerSpecific) {
            // Only the first manufacturer-specific structure counts.
            const std::size_t from = i + 2;
            const std::size_t end = std::min(ad.size(), i + 1 + length);
            const std::size_t n = end > from ? end - from : 0;
            return n > 2 && ad[from] == 0x01 && ad[from + 1] == 0x86;
        }
        i += 1 + length;
    }
    return false;
}

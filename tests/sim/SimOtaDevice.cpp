/*
 * Plays the peripheral: it offers an attribute table for discovery and takes a firmware image
 * through write(). An update runs from connected() through enabling indications, a start command,
 * data and a finish command to the reboot indication; takeIndication hands that out, and
 * confirmed() turns its confirmation into a reboot. The flags receiving_, finished_,
 * indicationDue_, indicationSent_ and rebooted_ record how far it got. The methods lock mutex_,
 * apart from the constructor and the two helpers that build the table.
 */
#include "sim/SimOtaDevice.h"

namespace sim {

namespace {

std::vector<uint8_t> uuid16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// 0000FExx-8E22-4541-9D4C-21EDAE82ED19, least significant byte first.
std::vector<uint8_t> otaUuid(uint8_t low) {
    // low lands in byte 12, which tells the service and its characteristics apart.
    return {0x19, 0xED, 0x82, 0xAE, 0xED, 0x21, 0x4C, 0x9D, 0x41, 0x45, 0x22, 0x8E, low, 0xFE, 0x00, 0x00};
}

constexpr uint16_t kPrimaryService = 0x2800;
constexpr uint16_t kCharacteristic = 0x2803;
constexpr uint16_t kCccd = 0x2902;
constexpr uint8_t kPropRead = 0x02, kPropWriteNoResponse = 0x04, kPropWrite = 0x08, kPropIndicate = 0x20;
constexpr uint8_t kStartCommand = 0x02, kFinishCommand = 0x07, kRebootValue = 0x01;

}  // namespace

SimOtaDevice::SimOtaDevice(std::array<uint8_t, 6> address, uint8_t addressType, bool withOtaService)
    : address_(address), addressType_(addressType) {
    // Flags, then the readiness marker as manufacturer data, then a name.
    adData_ = {0x02, 0x01, 0x06, 0x04, 0xFF, 0x01, 0x86, 0x01, 0x05, 0x09, 'T', 'O', 'T', 'A'};
    // Attributes are added in ascending handle order, and discovery reports them in that order
    // without sorting. A service's end must cover its last attribute: here the declaration at
    // 0x0002 puts its value at 0x0003.
    addService(0x0001, uuid16(0x1800), 0x0003);
    addCharacteristic(0x0002, kPropRead, uuid16(0x2A00));
    // addCharacteristic adds the value attribute last, so back() is the device name's value.
    attributes_.back().value = {'T', 'O', 'T', 'A'};
    addService(0x0004, uuid16(0x1801), 0x0007);
    addCharacteristic(0x0005, kPropIndicate, uuid16(0x2A05));
    attributes_.push_back({0x0007, uuid16(kCccd), {0x00, 0x00}, 0});
    if (!withOtaService) return;
    addService(0x0008, otaUuid(0x20), 0x000F);
    addCharacteristic(0x0009, kPropWriteNoResponse | kPropWrite, otaUuid(0x22));
    addCharacteristic(0x000B, kPropIndicate, otaUuid(0x23));
    attributes_.push_back({kCccdHandle, uuid16(kCccd), {0x00, 0x00}, 0});
    addCharacteristic(0x000E, kPropWriteNoResponse, otaUuid(0x24));
}

void SimOtaDevice::addService(uint16_t handle, std::vector<uint8_t> uuid, uint16_t end) {
    attributes_.push_back({handle, uuid16(kPrimaryService), std::move(uuid), end});
}

// Adds two attributes, the declaration and the value right after it. For 0x0009 with properties
// 0x0C the declaration's value starts 0x0C, 0x0A, 0x00, followed by the UUID.
void SimOtaDevice::addCharacteristic(uint16_t declaration, uint8_t properties, std::vector<uint8_t> uuid) {
    const uint16_t valueHandle = static_cast<uint16_t>(declaration + 1);
    std::vector<uint8_t> value{properties, static_cast<uint8_t>(valueHandle), static_cast<uint8_t>(valueHandle >> 8)};
    value.insert(value.end(), uuid.begin(), uuid.end());
    attributes_.push_back({declaration, uuid16(kCharacteristic), std::move(value), 0});
    attributes_.push_back({valueHandle, std::move(uuid), {}, 0});
}

void SimOtaDevice::setAdvertising(bool on) {
    std::lock_guard lock(mutex_);
    advertising_ = on;
}

void SimOtaDevice::setAdvertisingData(std::vector<uint8_t> adData) {
    std::lock_guard lock(mutex_);
    adData_ = std::move(adData);
}

void SimOtaDevice::setServerMtu(uint16_t mtu) {
    std::lock_guard lock(mutex_);
    serverMtu_ = mtu;
}

void SimOtaDevice::setRebootIndication(RebootIndication mode) {
    std::lock_guard lock(mutex_);
    rebootMode_ = mode;
}

void SimOtaDevice::setIndicationOverride(uint16_t handle, std::vector<uint8_t> value) {
    std::lock_guard lock(mutex_);
    indicationOverride_ = std::make_pair(handle, std::move(value));
}

void SimOtaDevice::setDropAfterImageBytes(std::optional<std::size_t> bytes) {
    std::lock_guard lock(mutex_);
    dropAfter_ = bytes;
}

std::vector<uint8_t> SimOtaDevice::receivedImage() const {
    std::lock_guard lock(mutex_);
    return image_;
}

uint32_t SimOtaDevice::startAddress() const {
    std::lock_guard lock(mutex_);
    return startAddress_;
}

bool SimOtaDevice::finishReceived() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool SimOtaDevice::rebooted() const {
    std::lock_guard lock(mutex_);
    return rebooted_;
}

std::vector<uint8_t> SimOtaDevice::cccd() const {
    std::lock_guard lock(mutex_);
    return cccd_;
}

bool SimOtaDevice::advertising() const {
    std::lock_guard lock(mutex_);
    // Nothing here clears rebooted_, so a device that has rebooted stays silent even after
    // setAdvertising(true).
    return advertising_ && !rebooted_;
}

std::vector<uint8_t> SimOtaDevice::advertisingData() const {
    std::lock_guard lock(mutex_);
    return adData_;
}

uint16_t SimOtaDevice::serverMtu() const {
    std::lock_guard lock(mutex_);
    return serverMtu_;
}

// Returns a copy, so the caller can walk the table without holding the lock.
std::vector<SimOtaDevice::Attribute> SimOtaDevice::database() const {
    std::lock_guard lock(mutex_);
    return attributes_;
}

// Indications have to be enabled again on each connection. The image and finished_ are kept, so an
// indication can still be released after a reconnect.
void SimOtaDevice::connected() {
    std::lock_guard lock(mutex_);
    cccd_ = {0x00, 0x00};
    indicationDue_ = indicationSent_ = false;
}

// Returns true when the link is to be dropped after this write.
bool SimOtaDevice::write(uint16_t handle, const std::vector<uint8_t>& value) {
    std::lock_guard lock(mutex_);
    if (handle == kCccdHandle) {
        cccd_ = value;
    } else if (handle == kCtrlHandle && value.size() == 4 && value[0] == kStartCommand) {
        // The address is 24 bits, low byte first: 0x02, 0x00, 0x70, 0x00 gives 0x7000.
        startAddress_ = static_cast<uint32_t>(value[1] | value[2] << 8 | value[3] << 16);
        // A repeated start begins the image afresh.
        image_.clear();
        receiving_ = true;
        finished_ = false;
    } else if (handle == kCtrlHandle && value == std::vector<uint8_t>{kFinishCommand, 0xFF, 0xFF, 0xFF}) {
        receiving_ = false;
        finished_ = true;
        // Bit 0x02 enables indications; an empty written value counts as off. In a mode other than
        // Auto the indication waits for releaseRebootIndication.
        const bool indicationsOn = !cccd_.empty() && (cccd_[0] & 0x02) != 0;
        indicationDue_ = indicationsOn && rebootMode_ == RebootIndication::Auto;
    } else if (handle == kDataHandle && receiving_) {
        image_.insert(image_.end(), value.begin(), value.end());
        // The write that reaches the limit is still stored: with a limit of 600 and 244-byte
        // writes, the third one drops the link at 732 bytes. Clearing the limit lets the next
        // attempt run through.
        if (dropAfter_ && image_.size() >= *dropAfter_) {
            dropAfter_.reset();
            return true;
        }
    }
    return false;
}

std::optional<std::pair<uint16_t, std::vector<uint8_t>>> SimOtaDevice::takeIndication() {
    std::lock_guard lock(mutex_);
    if (!indicationDue_) return std::nullopt;
    indicationDue_ = false;
    indicationSent_ = true;
    // The override stays set, which makes confirmed() ignore the confirmation.
    if (indicationOverride_) return indicationOverride_;
    return std::make_pair(kRebootHandle, std::vector<uint8_t>{kRebootValue});
}

// Only marks the indication as due; the controller sends it at its next flushIndications. Refused
// before the finish command, or once an indication was sent on this connection.
bool SimOtaDevice::releaseRebootIndication() {
    std::lock_guard lock(mutex_);
    if (!finished_ || indicationSent_) return false;
    indicationDue_ = true;
    return true;
}

// The result tells the controller whether to close the link. The reboot is recorded even when the
// link is kept.
bool SimOtaDevice::confirmed() {
    std::lock_guard lock(mutex_);
    if (!indicationSent_ || indicationOverride_) return false;
    rebooted_ = true;
    return !keepsLink_;
}

void SimOtaDevice::setKeepsLinkAfterReboot(bool on) {
    std::lock_guard lock(mutex_);
    keepsLink_ = on;
}

}  // namespace sim

#include "sim/SimDongle.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include "platform/SerialPort.h"

namespace sim {

namespace {
using Clock = std::chrono::steady_clock;

constexpr uint8_t kCmdAdvReport = 0x00;
constexpr uint8_t kCmdIdle = 0x01;
constexpr uint8_t kCmdMesh = 0x20;
constexpr uint8_t kCmdScan = 0x80;
constexpr uint8_t kCmdValue = 0x81;
constexpr uint8_t kCmdAddress = 0x82;
constexpr uint8_t kCmdOpen = 0x83;
constexpr uint8_t kCmdEnd = 0x84;

constexpr uint8_t kStatusTimeout = 0x02;
constexpr uint8_t kStatusError = 0x04;
constexpr uint8_t kStatusWait = 0x08;
constexpr uint8_t kNoLink = 0xFF;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void runAll(const std::vector<std::function<void()>>& calls) {
    for (const auto& call : calls) call();
}
}  // namespace

SimDongle::SimDongle() {
    openLine();
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread_ = std::thread(&SimDongle::loop, this);
}

void SimDongle::openLine() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // Raw both ways before anyone opens the slave: no echo, no line editing.
    termios tio{};
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    char name[128] = {};
    if (ttyname_r(slave_, name, sizeof name) != 0) throw std::runtime_error("ttyname_r failed");
    slavePath_ = name;
    portNumber_ = platform::serialPortNumber(slavePath_);
}

void SimDongle::stopLoop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
}

SimDongle::~SimDongle() {
    stopLoop();
    ::close(wakeFd_);
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

void SimDongle::unplug() {
    stopLoop();
    {
        std::lock_guard lock(writeMutex_);
        // Closing the master end hangs up every open descriptor of the slave.
        ::close(slave_);
        ::close(master_);
        slave_ = master_ = -1;
    }
    std::lock_guard lock(mutex_);
    reader_ = DongleFrameReader{};
    link_.reset();
    scanning_ = false;
    actions_.clear();
}

void SimDongle::plugIn() {
    if (pluggedIn()) return;
    {
        std::lock_guard lock(writeMutex_);
        openLine();
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    thread_ = std::thread(&SimDongle::loop, this);
}

bool SimDongle::pluggedIn() const {
    std::lock_guard lock(writeMutex_);
    return master_ >= 0;
}

void SimDongle::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

uint32_t SimDongle::nowMs() const {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count());
}

// ---- configuration ----

void SimDongle::attach(SimRadioParticipant* participant) {
    std::lock_guard lock(mutex_);
    participants_.push_back(participant);
}

void SimDongle::detach(SimRadioParticipant* participant) {
    std::lock_guard lock(mutex_);
    std::erase(participants_, participant);
}

void SimDongle::addUnprovisionedDevice(const SimUnprovisionedDevice& device) {
    std::lock_guard lock(mutex_);
    unprovisioned_[device.uuid] = device;
}

void SimDongle::removeUnprovisionedDevice(const Uuid& uuid) {
    std::lock_guard lock(mutex_);
    unprovisioned_.erase(uuid);
}

void SimDongle::setBeaconInterval(std::chrono::milliseconds interval) {
    {
        std::lock_guard lock(mutex_);
        beaconInterval_ = interval;
        nextBeacons_ = Clock::now() + interval;
    }
    wake();
}

void SimDongle::setPbAdvTiming(SimPbAdvTiming timing) {
    std::lock_guard lock(mutex_);
    timing_ = timing;
}

void SimDongle::setPbAdvScript(SimPbAdvScript script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

void SimDongle::clearPbAdvScript() {
    std::lock_guard lock(mutex_);
    script_.reset();
}

void SimDongle::setDongleValue(uint32_t value) {
    std::lock_guard lock(mutex_);
    dongleValue_ = value;
}

void SimDongle::setSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

bool SimDongle::isScanning() const {
    std::lock_guard lock(mutex_);
    return scanning_;
}

bool SimDongle::linkRunning() const {
    std::lock_guard lock(mutex_);
    return link_.has_value();
}

// ---- toward the host ----

void SimDongle::writeBytes(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(writeMutex_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return;
        // Nobody reads the line (the port is closed): give it a second, then
        // drop the rest as a radio would.
        pollfd p{master_, POLLOUT, 0};
        if (::poll(&p, 1, 1000) <= 0) return;
    }
}

void SimDongle::sendFrame(uint8_t command, const std::vector<uint8_t>& payload) {
    writeBytes(dongleFrame(command, payload));
}

void SimDongle::sendFrameWithBadCrc(uint8_t command, const std::vector<uint8_t>& payload) {
    writeBytes(dongleFrame(command, payload, true));
}

void SimDongle::sendRaw(const std::vector<uint8_t>& bytes) { writeBytes(bytes); }

void SimDongle::reportAdvertising(const Mac& mac, uint8_t adType, const std::vector<uint8_t>& data,
                                  int8_t rssi) {
    if (adType == kAdTypeProvisioning) return;  // PB-ADV stays inside the dongle
    std::vector<uint8_t> payload(mac.begin(), mac.end());
    payload.push_back(adType);
    payload.insert(payload.end(), data.begin(), data.end());
    putLe32(payload, nowMs());
    payload.push_back(static_cast<uint8_t>(rssi));
    sendFrame(kCmdAdvReport, payload);
}

void SimDongle::reportNetworkPdu(const Mac& mac, const std::vector<uint8_t>& pdu, int8_t rssi) {
    reportAdvertising(mac, kAdTypeNetworkPdu, pdu, rssi);
}

void SimDongle::reportBeacon(const Mac& mac, const std::vector<uint8_t>& beacon, int8_t rssi) {
    if (!beacon.empty() && beacon[0] == 0x00 && !isScanning()) return;
    reportAdvertising(mac, kAdTypeMeshBeacon, beacon, rssi);
}

void SimDongle::reportUnprovisionedBeacons() {
    std::vector<SimUnprovisionedDevice> devices;
    {
        std::lock_guard lock(mutex_);
        if (!scanning_) return;
        for (const auto& [uuid, device] : unprovisioned_) devices.push_back(device);
    }
    for (const auto& d : devices) {
        std::vector<uint8_t> beacon{0x00};
        beacon.insert(beacon.end(), d.uuid.begin(), d.uuid.end());
        beacon.push_back(static_cast<uint8_t>(d.oobInformation >> 8));
        beacon.push_back(static_cast<uint8_t>(d.oobInformation));
        if (d.uriHash) beacon.insert(beacon.end(), d.uriHash->begin(), d.uriHash->end());
        reportAdvertising(d.mac, kAdTypeMeshBeacon, beacon, d.rssi);
    }
}

// ---- what the host sent ----

std::vector<DongleFrame> SimDongle::hostFrames() const {
    std::lock_guard lock(mutex_);
    return hostFrames_;
}

void SimDongle::clearHostFrames() {
    std::lock_guard lock(mutex_);
    hostFrames_.clear();
}

unsigned SimDongle::droppedHostFrames() const {
    std::lock_guard lock(mutex_);
    return reader_.droppedFrames();
}

bool SimDongle::waitForHostFrames(std::optional<uint8_t> command, std::size_t count,
                                  std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return framesChanged_.wait_for(lock, timeout, [&] {
        std::size_t n = 0;
        for (const auto& f : hostFrames_)
            if (!command || f.command == *command) ++n;
        return n >= count;
    });
}

// ---- the firmware ----

void SimDongle::loop() {
    std::vector<uint8_t> buffer(4096);
    for (;;) {
        int timeoutMs = -1;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            auto next = Clock::time_point::max();
            if (!actions_.empty()) next = actions_.begin()->first;
            if (scanning_ && beaconInterval_.count() > 0) next = std::min(next, nextBeacons_);
            if (next != Clock::time_point::max()) {
                auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
                timeoutMs = static_cast<int>(std::clamp<long long>(wait, 0, 60000));
            }
        }
        pollfd p[2] = {{master_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int r = ::poll(p, 2, timeoutMs);
        if (r < 0 && errno != EINTR) return;
        if (p[1].revents & POLLIN) {
            uint64_t v;
            [[maybe_unused]] ssize_t n = ::read(wakeFd_, &v, sizeof v);
        }
        if (p[0].revents & POLLIN) {
            ssize_t n = ::read(master_, buffer.data(), buffer.size());
            std::vector<DongleFrame> frames;
            if (n > 0) {
                std::lock_guard lock(mutex_);
                for (ssize_t i = 0; i < n; ++i)
                    if (auto f = reader_.push(buffer[static_cast<std::size_t>(i)])) frames.push_back(*f);
            }
            for (const auto& f : frames) handleFrame(f);
        }

        std::vector<std::function<void()>> due;
        bool beaconsDue = false;
        {
            std::lock_guard lock(mutex_);
            const auto now = Clock::now();
            while (!actions_.empty() && actions_.begin()->first <= now) {
                due.push_back(std::move(actions_.begin()->second));
                actions_.erase(actions_.begin());
            }
            if (scanning_ && beaconInterval_.count() > 0 && now >= nextBeacons_) {
                nextBeacons_ = now + beaconInterval_;
                beaconsDue = true;
            }
        }
        runAll(due);
        if (beaconsDue) reportUnprovisionedBeacons();
    }
}

void SimDongle::scheduleLocked(uint32_t delayMs, std::function<void()> run) {
    actions_.emplace(Clock::now() + std::chrono::milliseconds(delayMs), std::move(run));
    // Called on the dongle's own thread or under its lock by a caller that
    // wakes it; a spare wake-up costs one loop pass.
    wake();
}

bool SimDongle::linkCurrent(uint64_t tag) const { return link_ && link_->tag == tag; }

void SimDongle::handleFrame(const DongleFrame& frame) {
    After after;
    bool startScanRound = false;
    {
        std::lock_guard lock(mutex_);
        hostFrames_.push_back(frame);
        framesChanged_.notify_all();
        if (silent_) return;
        const auto& p = frame.payload;
        switch (frame.command) {
        case kCmdIdle:
            if (p.size() == 1 && p[0] == 0x01) {
                scanning_ = false;
                endLinkLocked(after);
            }
            break;
        case kCmdMesh:
            // 03 19, then one AD structure: length (type + PDU), type, PDU.
            if (p.size() >= 4 && p[0] == 0x03 && p[1] == 0x19 && p[2] >= 1 &&
                static_cast<std::size_t>(p[2]) + 3 == p.size()) {
                const uint8_t adType = p[3];
                if (adType == kAdTypeNetworkPdu || adType == kAdTypeMeshBeacon) {
                    std::vector<uint8_t> pdu(p.begin() + 4, p.end());
                    for (SimRadioParticipant* participant : participants_)
                        after.push_back([participant, adType, pdu] { participant->onHostAdvertising(adType, pdu); });
                }
            }
            break;
        case kCmdScan:
            if (p.size() == 1 && p[0] == 0x00 && !scanning_) {
                scanning_ = true;
                nextBeacons_ = Clock::now() + beaconInterval_;
                startScanRound = true;
            }
            break;
        case kCmdValue: {
            std::vector<uint8_t> value{0x00};
            putLe32(value, dongleValue_);
            sendFrame(kCmdValue, value);
            break;
        }
        case kCmdAddress:
            handleAddressLocked(p);
            break;
        case kCmdOpen:
            handleOpenLocked(p);
            break;
        case kCmdEnd:
            if (p.size() == 1 && link_ && link_->id == p[0]) endLinkLocked(after);
            break;
        default:
            break;
        }
    }
    runAll(after);
    if (startScanRound) reportUnprovisionedBeacons();
}

void SimDongle::playLocked(const std::vector<SimScriptedAnswer>& answers) {
    uint32_t at = 0;
    for (const auto& a : answers) {
        at += a.delayMs;
        scheduleLocked(at, [this, a] { sendFrame(a.command, a.payload); });
    }
}

void SimDongle::endLinkLocked(After& after) {
    if (!link_) return;
    if (link_->device && link_->device->peer) {
        SimPbAdvPeer* peer = link_->device->peer;
        after.push_back([peer] { peer->pbAdvLinkClosed(); });
    }
    link_.reset();
}

void SimDongle::handleOpenLocked(const std::vector<uint8_t>& p) {
    if (script_) {
        playLocked(script_->afterOpen);
        return;
    }
    if (p.size() != 41) {
        answer({0x02, kNoLink});
        return;
    }
    if (link_) {
        answer({0x01, kNoLink});
        return;
    }
    answer({0x00});

    Link link;
    link.id = nextLinkId_;
    nextLinkId_ = nextLinkId_ >= 0xFE ? 1 : static_cast<uint8_t>(nextLinkId_ + 1);
    link.tag = ++linkTags_;
    std::copy(p.begin() + 25, p.end(), link.uuid.begin());
    if (auto it = unprovisioned_.find(link.uuid); it != unprovisioned_.end()) link.device = it->second;
    const uint64_t tag = link.tag;
    const bool found = link.device.has_value();
    link_ = link;

    if (!found) {  // nobody answers the link open: the run waits for its time-out
        scheduleLocked(timing_.linkOpenTimeoutMs, [this, tag] {
            std::lock_guard lock(mutex_);
            if (!linkCurrent(tag)) return;
            link_.reset();
            answer({0x00, kNoLink, kStatusTimeout});
        });
        return;
    }
    scheduleLocked(timing_.linkOpenMs, [this, tag] {
        std::lock_guard lock(mutex_);
        if (!linkCurrent(tag)) return;
        answer({0x00, link_->id});
        scheduleLocked(timing_.capabilitiesMs, [this, tag] { inviteStep(tag); });
    });
}

void SimDongle::inviteStep(uint64_t tag) {
    SimUnprovisionedDevice device;
    {
        std::lock_guard lock(mutex_);
        if (!linkCurrent(tag)) return;
        device = *link_->device;
    }
    const std::optional<std::array<uint8_t, 11>> caps =
        device.peer ? device.peer->pbAdvInvite() : std::optional(device.capabilities);
    After after;
    std::vector<uint8_t> a;
    {
        std::lock_guard lock(mutex_);
        if (!linkCurrent(tag)) return;
        if (!caps) {
            a = {0x00, link_->id, kStatusTimeout};
            endLinkLocked(after);
        } else {
            link_->capabilities = *caps;
            link_->phase = LinkPhase::WaitingAddress;
            a = {0x00, link_->id, 0x00};
            a.insert(a.end(), caps->begin(), caps->end());
        }
    }
    // The device hears of the closed link before the host hears of the end.
    runAll(after);
    answer(a);
}

void SimDongle::handleAddressLocked(const std::vector<uint8_t>& p) {
    if (script_) {
        playLocked(script_->afterAddress);
        return;
    }
    const uint8_t id = p.size() == 25 ? p[24] : kNoLink;
    if (p.size() != 25 || !link_ || link_->phase != LinkPhase::WaitingAddress || link_->id != id) {
        answer({0x03, id});
        return;
    }
    answer({0x00, id, kStatusWait});
    link_->phase = LinkPhase::Provisioning;
    SimProvisioningData data;
    data.deviceUuid = link_->uuid;
    data.netKeyIndex = le16(&p[0]);
    std::copy(p.begin() + 2, p.begin() + 18, data.netKey.begin());
    data.unicastAddress = le16(&p[18]);
    data.ivIndex = le32(&p[20]);
    data.flags = 0;
    const uint64_t tag = link_->tag;
    scheduleLocked(timing_.completeMs, [this, tag, data] { provisionStep(tag, data); });
}

void SimDongle::provisionStep(uint64_t tag, SimProvisioningData data) {
    SimUnprovisionedDevice device;
    {
        std::lock_guard lock(mutex_);
        if (!linkCurrent(tag)) return;
        device = *link_->device;
    }
    const std::optional<Key> key = device.peer ? device.peer->pbAdvProvision(data) : std::optional(device.deviceKey);
    After after;
    std::vector<uint8_t> a;
    {
        std::lock_guard lock(mutex_);
        if (!linkCurrent(tag)) return;
        if (key) {
            a = {0x00, link_->id, 0x00, static_cast<uint8_t>(data.unicastAddress),
                 static_cast<uint8_t>(data.unicastAddress >> 8), link_->capabilities[0]};
            a.insert(a.end(), key->begin(), key->end());
            unprovisioned_.erase(link_->uuid);  // provisioned devices stop beaconing
        } else {
            a = {0x00, link_->id, kStatusError};
        }
        endLinkLocked(after);
    }
    runAll(after);
    answer(a);
}

}  // namespace sim

/*
 * Parses HCI command packets, runs them against the connected simulated device and sends the
 * results as event packets through emit_. handleCommand is the way in: malformed packets are
 * dropped, then an injected failure or a missing link may answer, and only then does the command
 * run. The command's own answer goes out before the events its work causes. peer_ is the current
 * link, and handle_, interval_ and attMtu_ describe it; handle_ outlives peer_, so a closed link
 * can still be named. Tests also enter through advertisingChanged, flushIndications and disconnect
 * when a device changes by itself.
 */
#include "sim/SimOtaController.h"

#include <algorithm>

#include "sim/SimBytes.h"

namespace sim {

namespace {

namespace op {
constexpr uint16_t Reset = 0x0C03, SetDataLength = 0x2022;
constexpr uint16_t SetTxPower = 0xFC0F, GapInit = 0xFC8A, Terminate = 0xFC93, StartDiscovery = 0xFC97;
constexpr uint16_t CreateConnection = 0xFC9C, TerminateProcedure = 0xFC9D;
constexpr uint16_t GattInit = 0xFD01, ExchangeMtu = 0xFD0B, DiscServices = 0xFD12, DiscChars = 0xFD15;
constexpr uint16_t DiscDescriptors = 0xFD17, WriteNoResponse = 0xFD23, ConfirmIndication = 0xFD25;
}  // namespace op

constexpr uint8_t kOk = 0x00, kUnknownCommand = 0x01, kUnknownConnection = 0x02, kDisallowed = 0x0C;
constexpr uint8_t kInvalidParameters = 0x12, kInsufficientResources = 0x64;
constexpr uint8_t kReasonLocalHost = 0x16, kReasonRemoteUser = 0x13;
constexpr uint16_t kClientMtu = 247;
constexpr uint8_t kAttReadByGroup = 0x10, kAttReadByType = 0x08;
constexpr uint16_t kPrimaryService = 0x2800, kCharacteristic = 0x2803;

// Types are stored least significant byte first, so 0x2803 is compared as {0x03, 0x28}. A 128-bit
// type differs in length and never matches.
bool isType(const SimOtaDevice::Attribute& a, uint16_t type) { return a.type == Bytes{uint8_t(type), uint8_t(type >> 8)}; }

}  // namespace

// Setting an opcode again replaces its entry and restarts the count of uses at zero.
void SimOtaController::failCommand(uint16_t opcode, uint8_t status, unsigned after, unsigned times) {
    failures_[opcode] = Failure{status, after, times, 0};
}

void SimOtaController::setTxPoolFullAt(unsigned index, bool thenAvailable) {
    poolFullAt_ = index;
    poolThenAvailable_ = thenAvailable;
}

// Each call counts as one use, whether or not it fails. With after = 2 and times = 1, uses 0 and 1
// pass, use 2 fails and use 3 passes again; with times = 0, every use from 2 on fails.
std::optional<uint8_t> SimOtaController::injectedFailure(uint16_t opcode) {
    auto it = failures_.find(opcode);
    if (it == failures_.end()) return std::nullopt;
    Failure& f = it->second;
    const unsigned use = f.seen++;
    if (use < f.after || (f.times != 0 && use >= f.after + f.times)) return std::nullopt;
    return f.status;
}

// Lets handleCommand refuse a command with the same kind of event that accepts it. A new command
// whose branch answers with commandStatus has to be listed here too, or its failures would arrive
// as Command Complete.
bool SimOtaController::isStatusCommand(uint16_t opcode) const {
    switch (opcode) {
    case op::StartDiscovery:
    case op::CreateConnection:
    case op::DiscServices:
    case op::DiscChars:
    case op::DiscDescriptors:
    case op::ExchangeMtu:
    case op::Terminate:
        return true;
    default:
        return false;
    }
}

// The length byte covers the leading 0x01, the opcode, the status and ret, so an answer without
// return values has length 4.
void SimOtaController::complete(uint16_t opcode, uint8_t status, const std::vector<uint8_t>& ret) {
    Bytes p{0x01};
    putLe16(p, opcode);
    p.push_back(status);
    p.insert(p.end(), ret.begin(), ret.end());
    emit_(cat({{0x04, 0x0E, uint8_t(p.size())}, p}), {});
}

// Here the status comes first and the opcode last, the reverse of Command Complete. The parameters
// have a fixed size, hence the constant length 4.
void SimOtaController::commandStatus(uint16_t opcode, uint8_t status) {
    emit_({0x04, 0x0F, 0x04, status, 0x01, uint8_t(opcode), uint8_t(opcode >> 8)}, {});
}

void SimOtaController::vendorEvent(uint16_t code, const std::vector<uint8_t>& params) {
    Bytes p;
    putLe16(p, code);
    p.insert(p.end(), params.begin(), params.end());
    // p already holds the two-byte code, so the length byte counts it along with the parameters.
    emit_(cat({{0x04, 0xFF, uint8_t(p.size())}, p}), {});
}

void SimOtaController::leEvent(uint8_t subEvent, const std::vector<uint8_t>& params) {
    emit_(cat({{0x04, 0x3E, uint8_t(params.size() + 1), subEvent}, params}), {});
}

void SimOtaController::handleCommand(const std::vector<uint8_t>& packet) {
    // The length byte must match the rest of the packet exactly. A packet that fails here gets no
    // answer and does not use up an injected failure.
    if (packet.size() < 4 || packet[0] != 0x01 || packet.size() != 4u + packet[3]) return;
    const uint16_t opcode = le16(&packet[1]);
    const Bytes p = slice(packet, 4);
    // These commands begin with a connection handle. Their branches use peer_ without a null check
    // and rely on the test below.
    const bool needsLink = opcode == op::DiscServices || opcode == op::DiscChars || opcode == op::DiscDescriptors ||
                           opcode == op::ExchangeMtu || opcode == op::SetDataLength || opcode == op::WriteNoResponse ||
                           opcode == op::ConfirmIndication || opcode == op::Terminate;
    // Asked before the link check, so a use counts even when the link is gone. An injected status
    // replaces the command's work entirely: even 0x00 would report success with nothing done.
    std::optional<uint8_t> status = injectedFailure(opcode);
    if (!status && needsLink && (p.size() < 2 || !peer_ || le16(p.data()) != handle_))
        status = kUnknownConnection;
    if (status) {
        if (isStatusCommand(opcode)) commandStatus(opcode, *status);
        else complete(opcode, *status);
        return;
    }
    switch (opcode) {
    case op::Reset:
        // The link is dropped without a Disconnection Complete. Injected failures, the data write
        // count and the next connection handle survive a reset.
        scanning_ = false;
        peer_ = nullptr;
        pendingConnection_.reset();
        attMtu_ = 23;
        complete(opcode, kOk);
        return;
    case op::GattInit:
    case op::SetTxPower:
        complete(opcode, kOk);
        return;
    case op::GapInit:  // service, device name and appearance handles
        complete(opcode, p.size() == 3 ? kOk : kInvalidParameters, {0x01, 0x00, 0x02, 0x00, 0x04, 0x00});
        return;
    case op::StartDiscovery:
        if (p.size() != 6) return commandStatus(opcode, kInvalidParameters);
        // Accepted first, because startScan emits its reports before it returns.
        commandStatus(opcode, kOk);
        startScan();
        return;
    case op::TerminateProcedure:
        // Making a connection also ends the scan, so a host that stops scanning after that gets
        // this refusal.
        if (!scanning_) return complete(opcode, kDisallowed);
        scanning_ = false;
        complete(opcode, kOk);
        vendorEvent(0x0407, {0x02, kOk});  // GAP procedure complete, which the host need not know
        return;
    case op::CreateConnection:
        // createConnection reads up to p[19] without checks of its own and depends on this test.
        if (p.size() != 24) return commandStatus(opcode, kInvalidParameters);
        commandStatus(opcode, kOk);
        createConnection(p);
        return;
    case op::DiscServices:
        commandStatus(opcode, kOk);
        discoverServices();
        return;
    case op::DiscChars:
    case op::DiscDescriptors:
        // Connection handle, first and last attribute handle, two bytes each.
        if (p.size() != 6) return commandStatus(opcode, kInvalidParameters);
        commandStatus(opcode, kOk);
        if (opcode == op::DiscChars) discoverCharacteristics(le16(&p[2]), le16(&p[4]));
        else discoverDescriptors(le16(&p[2]), le16(&p[4]));
        return;
    case op::ExchangeMtu: {
        commandStatus(opcode, kOk);
        const uint16_t server = peer_->serverMtu();
        // The smaller of both sides, but not below 23: a server value of 500 gives 247, and one of
        // 10 gives 23. The event below carries the server's own value, so the host has to work out
        // the minimum itself.
        attMtu_ = std::max<uint16_t>(23, std::min(server, kClientMtu));
        Bytes e;
        putLe16(e, handle_);
        putLe16(e, server);
        vendorEvent(0x0C03, e);
        return;
    }
    case op::SetDataLength: {
        Bytes ret;
        putLe16(ret, handle_);
        complete(opcode, kOk, ret);
        Bytes e;
        putLe16(e, handle_);
        putLe16(e, le16(&p[2]));
        putLe16(e, le16(&p[4]));
        // The receive side is reported with fixed values, whatever the host asked for.
        putLe16(e, 251);
        putLe16(e, 2120);
        leEvent(0x07, e);
        return;
    }
    case op::WriteNoResponse:
        writeWithoutResponse(p);
        return;
    case op::ConfirmIndication:
        complete(opcode, kOk);
        // confirmed() is false when no reboot follows or when the device keeps its link; the
        // connection then stays up.
        if (peer_->confirmed()) disconnect(kReasonRemoteUser);  // the device reboots
        return;
    case op::Terminate:
        commandStatus(opcode, kOk);
        // peer_ stays set here, so the link goes on accepting commands. Repeated terminates of one
        // connection build identical packets, and the search keeps just one of them.
        if (withholdDisconnections_) {
            const Bytes e = disconnectionComplete(kReasonLocalHost);
            if (std::find(withheld_.begin(), withheld_.end(), e) == withheld_.end()) withheld_.push_back(e);
            return;
        }
        // The link is gone at once though its event is delayed by interval_: a command sent in
        // between is answered with kUnknownConnection.
        peer_ = nullptr;
        emit_(disconnectionComplete(kReasonLocalHost), interval_);
        return;
    default:
        complete(opcode, kUnknownCommand);
        return;
    }
}

// All reports are sent within the call, repeats_ rounds over the devices in the order they were
// added, so the host sees duplicates by default. A device that starts advertising later is not
// reported until the next scan is started.
void SimOtaController::startScan() {
    scanning_ = true;
    for (unsigned r = 0; r < repeats_; ++r) {
        for (SimOtaDevice* d : devices_) {
            if (!d->advertising()) continue;
            const Bytes ad = d->advertisingData();
            Bytes report{0x01};
            if (extendedReports_) {
                report.insert(report.end(), {0x13, 0x00, d->addressType()});
                const Bytes a = d->address();
                report.insert(report.end(), a.begin(), a.end());
                // In the extended form the signal strength (-60, sent as 0xC4) stands before the
                // data, and the direct address that follows is filled with zeros.
                report.insert(report.end(), {0x01, 0x00, 0xFF, 0x7F, uint8_t(-60), 0x00, 0x00, 0x00});
                report.insert(report.end(), 6, 0x00);
                report.push_back(uint8_t(ad.size()));
                report.insert(report.end(), ad.begin(), ad.end());
                leEvent(0x0D, report);
            } else {
                report.insert(report.end(), {0x00, d->addressType()});
                const Bytes a = d->address();
                report.insert(report.end(), a.begin(), a.end());
                report.push_back(uint8_t(ad.size()));
                report.insert(report.end(), ad.begin(), ad.end());
                // The legacy form puts the signal strength after the data.
                report.push_back(uint8_t(-60));
                leEvent(0x02, report);
            }
        }
    }
}

// Needs the full 24 parameter bytes. Connects to the first advertising device that matches in both
// address type and address; otherwise the parameters are kept for advertisingChanged to try again.
void SimOtaController::createConnection(const std::vector<uint8_t>& p) {
    pendingConnection_.reset();
    const uint8_t type = p[4];
    const Bytes address = slice(p, 5, 6);
    for (SimOtaDevice* d : devices_) {
        if (!d->advertising() || d->addressType() != type || d->address() != address) continue;
        scanning_ = false;
        peer_ = d;
        // A fresh number for each link makes commands that still carry an earlier handle fail the
        // check in handleCommand.
        handle_ = nextHandle_++;
        // The unit is 1.25 ms: a value of 24 gives 30000 microseconds.
        interval_ = std::chrono::microseconds(le16(&p[14]) * 1250);
        attMtu_ = 23;
        d->connected();
        Bytes e{kOk};
        putLe16(e, handle_);
        e.push_back(0x00);  // central
        e.push_back(type);
        e.insert(e.end(), address.begin(), address.end());
        putLe16(e, le16(&p[14]));  // interval
        putLe16(e, le16(&p[16]));  // latency
        putLe16(e, le16(&p[18]));  // supervision time-out
        e.push_back(0x00);
        leEvent(0x01, e);
        return;
    }
    // Nobody there: a controller keeps trying until it is told otherwise.
    pendingConnection_ = p;
}

void SimOtaController::advertisingChanged() {
    if (!pendingConnection_) return;
    // Copied because createConnection clears pendingConnection_ before it reads its argument. If
    // the device is still not there, it stores the parameters again.
    const Bytes p = *pendingConnection_;
    createConnection(p);
}

// Built from handle_ alone, so it works after peer_ has been cleared.
std::vector<uint8_t> SimOtaController::disconnectionComplete(uint8_t reason) const {
    Bytes e{kOk};
    putLe16(e, handle_);
    e.push_back(reason);
    return cat({{0x04, 0x05, uint8_t(e.size())}, e});
}

// Only sends what was stored; peer_ is left as it is.
void SimOtaController::releaseDisconnections() {
    for (Bytes& e : withheld_) emit_(std::move(e), {});
    withheld_.clear();
}

void SimOtaController::respondInBatches(uint16_t code, const std::vector<Bytes>& items, bool formatByte) {
    // Items of one length per response, as many as the MTU takes. The byte after
    // the connection handle is the item length, or for Find Information the
    // format (1: 16-bit types, 2: 128-bit).
    for (std::size_t i = 0; i < items.size();) {
        const std::size_t len = items[i].size();
        // Two bytes of the response go to its header. At MTU 23 that leaves 21: three 7-byte
        // characteristic entries with 16-bit UUIDs, or one 21-byte entry with a 128-bit UUID. The
        // minimum of 1 keeps the outer loop moving when an item is too long. Items must not be
        // empty, since len is the divisor.
        const std::size_t fit = std::max<std::size_t>(1, (attMtu_ - 2) / len);
        Bytes list;
        // A change of length also ends the batch, so lengths 7, 7, 21 need two responses even if
        // all would fit.
        for (std::size_t n = 0; i < items.size() && items[i].size() == len && n < fit; ++i, ++n)
            list.insert(list.end(), items[i].begin(), items[i].end());
        Bytes e;
        putLe16(e, handle_);
        // A 4-byte item is a handle with a 16-bit type.
        e.push_back(formatByte ? uint8_t(len == 4 ? 0x01 : 0x02) : uint8_t(len));
        e.push_back(uint8_t(list.size()));
        vendorEvent(code, cat({e, list}));
    }
}

void SimOtaController::discoverServices() {
    std::vector<Bytes> elements;
    for (const auto& a : peer_->database())
        if (isType(a, kPrimaryService)) {
            Bytes e;
            putLe16(e, a.handle);
            putLe16(e, a.groupEnd);
            elements.push_back(cat({e, a.value}));
        }
    respondInBatches(0x0C0A, elements, false);
    endProcedure(kAttReadByGroup);
}

void SimOtaController::discoverCharacteristics(uint16_t start, uint16_t end) {
    std::vector<Bytes> pairs;
    for (const auto& a : peer_->database())
        if (a.handle >= start && a.handle <= end && isType(a, kCharacteristic)) {
            Bytes e;
            putLe16(e, a.handle);
            pairs.push_back(cat({e, a.value}));
        }
    respondInBatches(0x0C06, pairs, false);
    endProcedure(kAttReadByType);
}

// Lists every attribute in the range, declarations and values included. For 0x0005 to 0x0007 that
// is three 4-byte pairs in one response.
void SimOtaController::discoverDescriptors(uint16_t start, uint16_t end) {
    std::vector<Bytes> pairs;
    for (const auto& a : peer_->database())
        if (a.handle >= start && a.handle <= end) {
            Bytes e;
            putLe16(e, a.handle);
            pairs.push_back(cat({e, a.type}));
        }
    respondInBatches(0x0C04, pairs, true);
    endProcedure(std::nullopt);
}

// Ends a discovery even if it found nothing. The error event is part of a normal end, so the
// procedure still completes with kOk.
void SimOtaController::endProcedure(std::optional<uint8_t> notFoundRequest) {
    Bytes e;
    putLe16(e, handle_);
    if (notFoundRequest) {  // the server's "attribute not found" that ends a list
        Bytes err = e;
        err.push_back(*notFoundRequest);
        putLe16(err, 0x0010);
        err.push_back(0x0A);
        vendorEvent(0x0C11, err);
    }
    e.push_back(kOk);
    vendorEvent(0x0C10, e);
}

void SimOtaController::writeWithoutResponse(const std::vector<uint8_t>& p) {
    // A write spends three bytes of the MTU on its opcode and handle: at most 20 data bytes at MTU
    // 23 and 244 at 247. Refused writes are not counted in dataWrites_.
    if (p.size() < 5 || p.size() != 5u + p[4] || p[4] > attMtu_ - 3)
        return complete(op::WriteNoResponse, kInvalidParameters);
    const uint16_t handle = le16(&p[2]);
    if (handle == SimOtaDevice::kDataHandle) {
        // The refused attempt takes a number as well: if write 5 finds the pool full, its retry is
        // write 6. The device never sees the refused data.
        const unsigned index = dataWrites_++;
        if (poolFullAt_ && *poolFullAt_ == index) {
            poolFullAt_.reset();
            complete(op::WriteNoResponse, kInsufficientResources);
            if (poolThenAvailable_) {
                Bytes e;
                putLe16(e, handle_);
                putLe16(e, 4);
                vendorEvent(0x0C16, e);
            }
            return;
        }
    }
    // The device takes the data first, but a drop is acted on only after the write has been
    // completed, so the host sees success and then the lost link.
    const bool drop = peer_->write(handle, slice(p, 5));
    complete(op::WriteNoResponse, kOk);
    if (drop) return disconnect(0x08);  // connection time-out
    flushIndications();
}

void SimOtaController::flushIndications() {
    if (!peer_) return;
    // takeIndication clears what it hands out, which ends the loop.
    while (auto ind = peer_->takeIndication()) {
        Bytes e;
        putLe16(e, handle_);
        putLe16(e, ind->first);
        e.push_back(uint8_t(ind->second.size()));
        e.insert(e.end(), ind->second.begin(), ind->second.end());
        vendorEvent(0x0C0E, e);
    }
}

// Closes the link from the device's side, without the delay or the withholding that apply to a
// terminate. Without a link nothing is sent.
void SimOtaController::disconnect(uint8_t reason) {
    if (!peer_) return;
    peer_ = nullptr;
    emit_(disconnectionComplete(reason), {});
}

}  // namespace sim

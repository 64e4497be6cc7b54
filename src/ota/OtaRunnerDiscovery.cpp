// The GATT database of a connected device: primary services, then the
// characteristics and descriptors of each service in turn.
#include "ota/OtaRunner.h"

namespace {

// Ties a discovery state to its command, expected response and failure texts, so that one handler
// serves the three phases.
struct Phase {
    OtaRunnerState state;
    uint16_t opcode;
    HciEventKind response;
    const char* startFailure;
    const char* parseFailure;
    const char* errorText;
};

constexpr Phase kPhases[] = {
    {OtaRunnerState::DiscoveringServices, hci::op::DiscoverPrimaryServices, HciEventKind::ReadByGroupTypeResponse,
     "service discovery start failed", "service parse failed", "service discovery error"},
    {OtaRunnerState::DiscoveringCharacteristics, hci::op::DiscoverCharacteristics, HciEventKind::ReadByTypeResponse,
     "char discovery start failed", "char parse failed", "char discovery error"},
    {OtaRunnerState::DiscoveringDescriptors, hci::op::DiscoverDescriptors, HciEventKind::FindInformationResponse,
     "descriptors discovery start failed", "descript parse failed", "descript discovery error"},
};

// Copies n bytes from offset at; the caller must have checked that they lie within d. An n of 0
// gives an empty vector.
std::vector<uint8_t> bytes(const std::vector<uint8_t>& d, std::size_t at, std::size_t n) {
    return {d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + n)};
}

}  // namespace

// Within a phase the command's result comes first, then the responses, then the completion. No
// response restarts the timer, so one step time-out bounds a whole procedure.
void OtaRunner::onDiscoveryEvent(const HciEvent& e) {
    const Phase* phase = nullptr;
    for (const Phase& p : kPhases)
        if (p.state == state) phase = &p;
    if (phase == nullptr) return;
    if (e.isResultOf(phase->opcode)) {
        if (e.status != 0) fail(phase->startFailure);
        return;  // the responses follow
    }
    if (e.kind == HciEventKind::GattErrorResponse) {
        // "Attribute not found" is how a server says that the list has ended.
        if (e.data.size() > 5 && e.data[5] == hci::kAttAttributeNotFound) return;
        fail(phase->errorText);
        return;
    }
    if (e.kind == phase->response) {
        bool ok = false;
        if (state == OtaRunnerState::DiscoveringServices) ok = parseServices(e.data);
        else if (state == OtaRunnerState::DiscoveringCharacteristics) ok = parseCharacteristics(e.data);
        else ok = parseDescriptors(e.data);
        if (!ok) fail(phase->parseFailure);
        return;
    }
    if (e.kind == HciEventKind::GattProcedureComplete) onProcedureComplete();
}

// Characteristics and descriptors take the same parameters: the connection handle and the handle
// range of the service at discoveryIndex, which must be below services.size().
void OtaRunner::sendDiscovery(uint16_t opcode) {
    const GattService& s = services[discoveryIndex];
    std::vector<uint8_t> p;
    hci::putLe16(p, link.handle);
    hci::putLe16(p, s.startHandle);
    hci::putLe16(p, s.endHandle);
    send(opcode, p);
}

// Walks the database one procedure at a time: the services first, then a pass over them for
// characteristics and another for descriptors. Three services take 1 + 3 + 3 = 7 completions
// before Ready.
void OtaRunner::onProcedureComplete() {
    cancel();
    switch (state) {
    case OtaRunnerState::DiscoveringServices:
        // sendDiscovery() below indexes the first service, so there must be one.
        if (services.empty()) {
            fail("no services found");
            return;
        }
        for (GattService& s : services) s.characteristics.clear();
        discoveryIndex = 0;
        sendDiscovery(hci::op::DiscoverCharacteristics);
        report(OtaRunnerState::DiscoveringCharacteristics);
        arm(stepTimeoutMs);
        return;
    case OtaRunnerState::DiscoveringCharacteristics:
        ++discoveryIndex;
        if (discoveryIndex < services.size()) {
            sendDiscovery(hci::op::DiscoverCharacteristics);
            arm(stepTimeoutMs);
            return;
        }
        report(OtaRunnerState::DiscoveringDescriptors);
        discoveryIndex = 0;
        sendDiscovery(hci::op::DiscoverDescriptors);
        arm(stepTimeoutMs);
        return;
    default:  // descriptors
        ++discoveryIndex;
        if (discoveryIndex < services.size()) {
            sendDiscovery(hci::op::DiscoverDescriptors);
            arm(stepTimeoutMs);
            return;
        }
        cancel();
        // The owner is told while the state is still DiscoveringDescriptors; the database is
        // complete by then.
        owner->onRunnerConnected();
        report(OtaRunnerState::Ready);
        return;
    }
}

// The element size is at offset 2, the list length at 3 and the entries start at 4. Size 6 and
// length 12 mean two services with 2-byte UUIDs; size 20 means 16-byte ones.
bool OtaRunner::parseServices(const std::vector<uint8_t>& d) {
    if (d.size() < 4) return false;
    const std::size_t element = d[2], list = d[3];
    // The lower bound on element is tested before the remainder and rules out a division by zero;
    // size() - 4 cannot wrap after the check above.
    if (element < 4 || list > d.size() - 4 || list % element != 0) return false;
    for (std::size_t at = 4; at < 4 + list; at += element) {
        GattService s;
        s.startHandle = hci::le16(&d[at]);
        s.endHandle = hci::le16(&d[at + 2]);
        s.uuid = bytes(d, at + 4, element - 4);
        services.push_back(std::move(s));
    }
    return true;
}

// An entry is a declaration handle, properties, a value handle and the UUID, so 7 bytes carry a
// 2-byte UUID and 21 a 16-byte one. discoveryIndex moves only on completion, so several responses
// can add to the same service.
bool OtaRunner::parseCharacteristics(const std::vector<uint8_t>& d) {
    if (d.size() < 4 || discoveryIndex >= services.size()) return false;
    const std::size_t pair = d[2], list = d[3];
    if (pair < 7 || list < pair || list % pair != 0 || 4 + list > d.size()) return false;
    auto& chars = services[discoveryIndex].characteristics;
    for (std::size_t at = 4; at < 4 + list; at += pair) {
        GattCharacteristic c;
        c.declarationHandle = hci::le16(&d[at]);
        c.properties = d[at + 2];
        c.valueHandle = hci::le16(&d[at + 3]);
        c.uuid = bytes(d, at + 5, pair - 5);
        chars.push_back(std::move(c));
    }
    return true;
}

bool OtaRunner::parseDescriptors(const std::vector<uint8_t>& d) {
    if (d.size() < 4 || discoveryIndex >= services.size()) return false;
    const uint8_t format = d[2];
    const std::size_t list = d[3];
    // Format 1 pairs a handle with a 2-byte UUID, format 2 with a 16-byte one; 0 marks another
    // format and is rejected before it can divide.
    const std::size_t pair = format == 1 ? 4 : format == 2 ? 18 : 0;
    if (pair == 0 || list % 2 != 0 || list != d.size() - 4 || list < pair || list % pair != 0) return false;
    auto& chars = services[discoveryIndex].characteristics;
    for (std::size_t at = 4; at < 4 + list; at += pair) {
        const uint16_t handle = hci::le16(&d[at]);
        // A descriptor belongs to the characteristic whose value it follows and
        // whose successor's declaration comes after it.
        for (std::size_t i = 0; i < chars.size(); ++i) {
            // With value handles 3 and 6 and the second declaration at 5, handle 4 goes to the
            // first characteristic and 7 to the second. The range searched also holds declarations
            // and values: 3, 5 and 6 match neither and are dropped.
            const uint16_t nextDeclaration = i + 1 < chars.size() ? chars[i + 1].declarationHandle : 0xFFFF;
            if (chars[i].valueHandle < handle && nextDeclaration > handle) {
                chars[i].descriptors.push_back({handle, bytes(d, at + 2, pair - 2)});
                break;
            }
        }
    }
    return true;
}

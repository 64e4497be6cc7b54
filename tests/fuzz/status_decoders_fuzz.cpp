// The status decoders of the access layer and the configuration status
// handlers that write what a node reports into its record. Parameters come
// from the air after the opcode.
//
// Input: records [selector][length][parameters], applied in turn to one node
// record (unicast 0x0100, two elements with a few models). A selector of the
// model decoders decodes the parameters; one of the configuration handlers
// first reads its request's fields from the front of the parameters
// (addresses, key indexes, a model id) and hands it the rest.
//
// A decoder's record holds no more octets than it was given, and after the
// input the node record reads back from its stored text unchanged.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "access/ConfigStatusHandlers.h"
#include "access/ReliableClientBase.h"
#include "access/StatusDecoders.h"
#include "mesh/TimerClock.h"
#include "mesh/TimerManager.h"
#include "storage/NetworkModelJson.h"
#include "storage/NodeJson.h"
#include "support/FuzzInput.h"
#include "support/Quiet.h"

namespace {

class NullSender : public IAccessSender {
public:
    void send(const AccessTxContext&) override {}
    void completeSegmentedAccessTx(uint64_t) override {}
};

struct Access {
    NullSender sender;
    AccessDispatcher dispatcher{sender};
    ManualClock clock;
    TimerManager timers{clock};
    ReliableClientBase client{dispatcher, timers, ModelTiming{}};
};

NodeRecord sampleNode() {
    NodeRecord node;
    node.unicast = 0x0100;
    node.numElements = 2;
    node.companyId = 0x0166;
    for (uint16_t i = 0; i < 2; ++i) {
        ElementRecord element;
        element.unicast = static_cast<uint16_t>(0x0100 + i);
        for (uint32_t id : {0x1000u, 0x1300u, 0x01660001u}) {
            ModelRecord model;
            model.modelId = id;
            element.models.push_back(model);
        }
        node.elements.push_back(element);
    }
    return node;
}

void bounded(std::size_t used, uint64_t n) {
    if (used > n) std::abort();
}

// The model decoders: each record may hold only octets it was given.
bool decodeModelStatus(uint8_t which, const uint8_t* p, uint64_t n) {
    switch (which) {
    case 0: { GenericOnOffStatus s; return parseGenericOnOffStatus(p, n, s); }
    case 1: { GenericOnPowerUpStatus s; return parseGenericOnPowerUpStatus(p, n, s); }
    case 2: { LightLightnessStatus s; return parseLightLightnessStatus(p, n, s); }
    case 3: { LightRangeStatus s; return parseLightRangeStatus(p, n, s); }
    case 4: { LightCtlTemperatureStatus s; return parseLightCtlTemperatureStatus(p, n, s); }
    case 5: { LightCtlStatus s; return parseLightCtlStatus(p, n, s); }
    case 6: { LightHslStatus s; return parseLightHslStatus(p, n, s); }
    case 7: {
        LightLcPropertyStatus s;
        const bool ok = parseLightLcPropertyStatus(p, n, s);
        if (ok) bounded(s.value.size() + 2, n);
        return ok;
    }
    case 8: {
        SensorStatus s;
        const bool ok = parseSensorStatus(p, n, s);
        if (ok) {
            std::size_t raw = 0;
            for (const auto& v : s.values) raw += v.raw.size() + 2;
            bounded(raw, n);
        }
        return ok;
    }
    case 9: {
        SensorDescriptorStatus s;
        const bool ok = parseSensorDescriptorStatus(p, n, s);
        if (ok) bounded(s.descriptors.size() * 2, n);
        return ok;
    }
    case 10: {
        SensorSettingStatus s;
        const bool ok = parseSensorSettingStatus(p, n, s);
        if (ok) bounded(s.raw.size() + 4, n);
        return ok;
    }
    case 11: { ModelAppStatus s; return parseModelAppStatus(p, n, s); }
    case 12: { ModelSubscriptionStatus s; return parseModelSubscriptionStatus(p, n, s); }
    case 13: {
        CompositionPage0 s;
        const bool ok = parseCompositionDataPage0(p, n, s);
        if (ok) {
            std::size_t models = 0;
            for (const auto& e : s.elements) models += e.models.size() * 2 + 4;
            bounded(models, n);
        }
        return ok;
    }
    default: { PublicationStatus s; return parsePublicationStatus(p, n, s); }
    }
}
constexpr uint8_t kModelDecoders = 15;

ReliableClientBase::Parser configHandler(uint8_t which, fuzz::Input& request, NodeRecord& node, Access& access) {
    const ConfigStatusScope scope{node, 0x0001, access.client};
    switch (which) {
    case 0: return compositionDataStatusHandler(scope);
    case 1: { const uint16_t net = request.u16(); return appKeyAddStatusHandler(scope, net, request.u16()); }
    case 2: return appKeyListHandler(scope);
    case 3: { const uint16_t net = request.u16(); return appKeyDeleteStatusHandler(scope, net, request.u16()); }
    case 4:
    case 5: {
        const uint16_t element = request.u16();
        const uint16_t appKey = request.u16();
        return modelAppStatusHandler(scope, which == 4, element, appKey, request.u32());
    }
    case 6:
    case 7: {
        const uint16_t element = request.u16();
        const uint16_t address = request.u16();
        return modelSubscriptionStatusHandler(scope, which == 6, element, address, request.u32());
    }
    case 8: {
        const uint16_t element = request.u16();
        const uint16_t publish = request.u16();
        const uint16_t appKey = request.u16();
        return publicationSetStatusHandler(scope, element, publish, appKey, request.u32());
    }
    case 9: return publicationVirtualSetStatusHandler(scope);
    case 10:
    case 11: return gattProxyStatusHandler(scope, which == 10);
    default: return nodeResetStatusHandler();
    }
}
constexpr uint8_t kConfigHandlers = 13;

std::string storedText(const NodeRecord& node) { return serializeJson(nodeToJson(node), false); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzz::silenceStandardStreams(), true);
    (void)quiet;
    static Access access;

    NodeRecord node = sampleNode();
    fuzz::Input in(data, size);
    while (!in.empty()) {
        const uint8_t selector = in.u8() % (kModelDecoders + kConfigHandlers);
        fuzz::Input body = in.record();
        if (selector < kModelDecoders) {
            const std::vector<uint8_t> params = body.rest();
            decodeModelStatus(selector, params.empty() ? nullptr : params.data(), params.size());
            continue;
        }
        auto handler = configHandler(static_cast<uint8_t>(selector - kModelDecoders), body, node, access);
        const std::vector<uint8_t> params = body.rest();
        handler(0x0100, 0x0001, params.empty() ? nullptr : params.data(), params.size());
    }
    normalizeVendorModelIds(node);
    deriveNodeSide(node);

    // What a node reported must survive being stored: the text of the record
    // read back from its text is the same text.
    const std::string text = storedText(node);
    picojson::value doc;
    if (!picojson::parse(doc, text).empty() || !doc.is<picojson::object>()) std::abort();
    if (storedText(nodeFromJson(doc.get<picojson::object>(), true)) != text) std::abort();
    return 0;
}

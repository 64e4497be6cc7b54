// The node's access layer: which model takes a message, answers, publication and local actions.
#include <algorithm>

#include "sim/SimCrypto.h"
#include "sim/SimNode.h"

namespace sim {

namespace {

bool in(uint32_t op, std::initializer_list<uint32_t> ops) { return std::find(ops.begin(), ops.end(), op) != ops.end(); }

// The server model that takes an opcode (vendor opcodes go to the vendor model of their company).
uint32_t serverModelFor(uint32_t op)
{
    if (op > 0xFFFF) {
        const uint16_t company = uint16_t((op & 0xFF) << 8 | (op >> 8 & 0xFF));
        return company == model::VendorCompany ? model::VendorServer : 0xFFFFFFFF;
    }
    if (in(op, {0x8201, 0x8202, 0x8203}))
        return model::GenericOnOffServer;
    if (op == 0x8211)
        return model::GenericPowerOnOffServer;
    if (in(op, {0x8213, 0x8214}))
        return model::GenericPowerOnOffSetupServer;
    if (in(op, {0x824B, 0x824C, 0x824D, 0x824F, 0x8250, 0x8251, 0x8253, 0x8255, 0x8257}))
        return model::LightLightnessServer;
    if (in(op, {0x8259, 0x825A, 0x825B, 0x825C}))
        return model::LightLightnessSetupServer;
    if (in(op, {0x825D, 0x825E, 0x825F, 0x8262, 0x8267}))
        return model::LightCtlServer;
    if (in(op, {0x8269, 0x826A, 0x826B, 0x826C}))
        return model::LightCtlSetupServer;
    if (in(op, {0x8261, 0x8264, 0x8265}))
        return model::LightCtlTemperatureServer;
    if (in(op, {0x826D, 0x8276, 0x8277, 0x8279, 0x827B, 0x827D}))
        return model::LightHslServer;
    if (in(op, {0x827F, 0x8280, 0x8281, 0x8282}))
        return model::LightHslSetupServer;
    if (in(op, {0x826E, 0x826F, 0x8270}))
        return model::LightHslHueServer;
    if (in(op, {0x8272, 0x8273, 0x8274}))
        return model::LightHslSaturationServer;
    if (op >= 0x8291 && op <= 0x829B)
        return model::LightLcServer;
    if (in(op, {0x829D, 0x62, 0x63}))
        return model::LightLcSetupServer;
    if (in(op, {0x8230, 0x8231, 0x8232, 0x8233, 0x8234}))
        return model::SensorServer;
    if (in(op, {0x8235, 0x8236, 0x59, 0x5A}))
        return model::SensorSetupServer;
    return 0xFFFFFFFF;
}

bool isConfigOpcode(uint32_t op)
{
    return in(op, {0x00, 0x01, 0x03}) || (op >= 0x8000 && op <= 0x8050 && op != 0x8002 && op != 0x8003);
}

Bytes opcodeBytes(uint32_t op)
{
    if (op < 0x100)
        return {uint8_t(op)};
    if (op < 0x10000)
        return {uint8_t(op >> 8), uint8_t(op)};
    return {uint8_t(op >> 16), uint8_t(op >> 8), uint8_t(op)};
}

} // namespace

void SimNode::dispatchAccess(const Message& m, uint16_t netKeyIndex)
{
    if (options_.firmwareUpdateModeSilences &&
        std::any_of(elements_.begin(), elements_.end(), [](const SimElement& e) { return e.firmwareUpdateMode; }))
        return;
    if (m.deviceKey) {
        // Configuration messages: device key, primary element only.
        if (m.dst == primary_ && isConfigOpcode(m.opcode))
            handleConfig(m, Reply{0, m.src, true, 0, netKeyIndex, m.opcode});
        return;
    }
    const uint32_t target = serverModelFor(m.opcode);
    if (target == 0xFFFFFFFF)
        return;
    for (size_t i = 0; i < elements_.size(); ++i) {
        const bool unicast = isUnicast(m.dst);
        if (unicast && m.dst != elementAddress(i))
            continue;
        SimModel* model = elements_[i].findModel(target);
        if (!model || std::find(model->appKeys.begin(), model->appKeys.end(), m.appKeyIndex) == model->appKeys.end())
            continue;
        if (!unicast && m.dst != 0xFFFF &&
            std::find(model->subscriptions.begin(), model->subscriptions.end(), m.dst) == model->subscriptions.end())
            continue;
        handleModelMessage(i, *model, m, Reply{i, m.src, false, m.appKeyIndex, netKeyIndex, m.opcode});
    }
}

bool SimNode::handleModelMessage(size_t element, SimModel& model, const Message& m, const Reply& r)
{
    switch (model.id) {
    case model::GenericOnOffServer:
    case model::GenericPowerOnOffServer:
    case model::GenericPowerOnOffSetupServer:
        return handleGeneric(element, m, r);
    case model::LightLcServer:
    case model::LightLcSetupServer:
        return handleLc(element, model, m, r);
    case model::SensorServer:
    case model::SensorSetupServer:
        return handleSensor(element, model, m, r);
    case model::VendorServer:
        return handleVendor(element, m, r);
    default:
        return handleLight(element, model, m, r);
    }
}

void SimNode::reply(const Reply& r, uint32_t opcode, const Bytes& params)
{
    auto it = answerFaults_.find(r.request);
    if (it == answerFaults_.end() || it->second.count == 0)
        it = answerFaults_.find(0);
    const uint8_t ttl = defaultTtl_;
    if (it == answerFaults_.end() || it->second.count == 0) {
        sendFromModel(r.element, r.dst, r.deviceKey, r.appKeyIndex, opcode, params, ttl);
        return;
    }
    SimAnswerFault& f = it->second;
    if (f.count > 0)
        --f.count;
    const Bytes payload = cat({opcodeBytes(opcode), params});
    switch (f.kind) {
    case SimAnswerFault::Kind::Never:
        return;
    case SimAnswerFault::Kind::Late: {
        std::weak_ptr<bool> alive = alive_;
        const uint16_t src = elementAddress(r.element);
        loop_.schedule(f.delayMs, [this, alive, r, src, payload, ttl] {
            if (auto a = alive.lock(); a && *a)
                encryptAccess(src, r.dst, r.deviceKey, r.appKeyIndex, {}, payload, ttl, nullptr);
        });
        return;
    }
    case SimAnswerFault::Kind::WrongKey: {
        Bytes wrong = crypto::cmac(Bytes(16, 0x42), r.deviceKey ? deviceKey_ : Bytes(16, uint8_t(r.appKeyIndex)));
        encryptAccess(elementAddress(r.element), r.dst, r.deviceKey, r.appKeyIndex, {}, payload, ttl, &wrong);
        return;
    }
    case SimAnswerFault::Kind::WrongSource: {
        const uint16_t src = f.source ? f.source : uint16_t(primary_ + 0x20);
        encryptAccess(src, r.dst, r.deviceKey, r.appKeyIndex, {}, payload, ttl, nullptr);
        return;
    }
    }
}

void SimNode::sendFromModel(size_t element, uint16_t dst, bool deviceKey, uint16_t appKeyIndex, uint32_t opcode,
                            const Bytes& params, uint8_t ttl, const Bytes& label)
{
    encryptAccess(elementAddress(element), dst, deviceKey, appKeyIndex, label, cat({opcodeBytes(opcode), params}), ttl,
                  nullptr);
}

void SimNode::sendAccess(size_t element, uint16_t dst, bool deviceKey, uint16_t appKeyIndex, const Bytes& accessPayload,
                         uint8_t ttl)
{
    encryptAccess(elementAddress(element), dst, deviceKey, appKeyIndex, {}, accessPayload,
                  ttl == 0xFF ? defaultTtl_ : ttl, nullptr);
}

void SimNode::publish(size_t element, uint32_t modelId, uint32_t opcode, const Bytes& params)
{
    const SimModel* m = elements_.at(element).findModel(modelId);
    if (!m || m->publication.address == 0)
        return;
    const SimPublication pub = m->publication;
    const uint8_t ttl = pub.ttl == 0xFF ? defaultTtl_ : pub.ttl;
    sendFromModel(element, pub.address, false, pub.appKeyIndex, opcode, params, ttl, pub.label);
    // Publish retransmissions: count in bits 0-2, interval (steps + 1) * 50 ms in bits 3-7.
    const unsigned count = pub.retransmit & 0x07;
    const uint32_t interval = ((pub.retransmit >> 3) + 1u) * 50u;
    std::weak_ptr<bool> alive = alive_;
    for (unsigned i = 1; i <= count; ++i) {
        loop_.schedule(interval * i, [this, alive, element, pub, opcode, params, ttl] {
            if (auto a = alive.lock(); a && *a && provisioned_)
                sendFromModel(element, pub.address, false, pub.appKeyIndex, opcode, params, ttl, pub.label);
        });
    }
}

void SimNode::publishState(size_t element, uint32_t modelId)
{
    uint32_t opcode = 0;
    Bytes params = statusOf(element, modelId, &opcode);
    if (opcode != 0 || !params.empty())
        publish(element, modelId, opcode, params);
}

bool SimNode::freshTransaction(uint16_t src, uint16_t dst, uint32_t modelId, uint8_t tid)
{
    const uint64_t now = loop_.nowMs();
    auto key = std::make_tuple(src, dst, modelId);
    auto it = tids_.find(key);
    if (it != tids_.end() && it->second.tid == tid && now - it->second.atMs < 6000)
        return false;
    tids_[key] = TidEntry{tid, now};
    return true;
}

void SimNode::pressSwitch(size_t element, bool on)
{
    publish(element, model::GenericOnOffClient, 0x8203, {uint8_t(on ? 1 : 0), switchTid_++});
}

void SimNode::setSensorValue(size_t element, uint16_t propertyId, const Bytes& value)
{
    SimSensor* s = elements_.at(element).findSensor(propertyId);
    if (!s)
        return;
    s->value = value;
    publishState(element, model::SensorServer);
}

} // namespace sim

// The node's Generic, Light, Light LC, Sensor and vendor servers.
#include <algorithm>
#include <cmath>

#include "sim/SimNode.h"

namespace sim {

namespace {

// Lays the values out in argument order, low octet first: {0x1234, 0x0001} becomes 34 12 01 00.
Bytes le16Bytes(std::initializer_list<uint16_t> values)
{
    Bytes out;
    for (uint16_t v : values)
        putLe16(out, v);
    return out;
}

// Length of the value of a Light LC property (lux levels, lightness levels, accuracy, coefficients, times).
size_t lcPropertyLength(uint16_t id)
{
    // Ranges are inclusive, and 0 means the id is not in the table. handleLc compares the result
    // with the octets left after the id, so setting property 0x0031 takes 2 + 1 = 3 octets.
    if (id >= 0x002B && id <= 0x002D)
        return 3;
    if (id >= 0x002E && id <= 0x0030)
        return 2;
    if (id == 0x0031)
        return 1;
    if (id >= 0x0032 && id <= 0x0035)
        return 4;
    if (id >= 0x0036 && id <= 0x003C)
        return 3;
    return 0;
}

// Marshalled sensor data: format A where it fits, format B otherwise (length 0x7F: no value).
Bytes marshalSensor(uint16_t propertyId, const Bytes& value)
{
    Bytes out;
    // Format A has 4 bits for the length minus one and 11 for the property id, hence the limits of
    // 16 octets and 0x0800. Property 0x004F with a two-octet value gives 0x09E0 | 0x02 = 0x09E2,
    // sent as E2 09. The low bit stays 0 to mark this format.
    if (!value.empty() && value.size() <= 16 && propertyId < 0x0800) {
        putLe16(out, uint16_t(propertyId << 5 | (value.size() - 1) << 1));
    } else {
        // Format B sets the low bit and has 7 bits for the length minus one: 20 octets give 19 <<
        // 1 | 1 = 0x27. Since 0x7F is taken for "no value", a value may have at most 127 octets.
        const uint8_t length = value.empty() ? 0x7F : uint8_t(value.size() - 1);
        out.push_back(uint8_t(length << 1 | 1));
        putLe16(out, propertyId);
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes sensorDescriptor(const SimSensor& s)
{
    Bytes out;
    putLe16(out, s.propertyId);
    // Two 12-bit tolerances share 24 bits with the positive one low: 0x123 and 0x456 make
    // 0x456123, sent as 23 61 45. The descriptor is 2 + 3 + 3 = 8 octets long.
    const uint32_t tolerances = uint32_t(s.positiveTolerance & 0x0FFF) | uint32_t(s.negativeTolerance & 0x0FFF) << 12;
    putLe24(out, tolerances);
    out.push_back(s.samplingFunction);
    out.push_back(s.measurementPeriod);
    out.push_back(s.updateInterval);
    return out;
}

// Reads six octets from `at` without a length check, so handleVendor first requires 7 octets for
// offset 1 and 8 for offset 2.
SimMac macFromWire(const Bytes& p, size_t at)
{
    SimMac mac{};
    for (size_t i = 0; i < 6; ++i)
        mac[i] = p[at + 5 - i];  // last byte first on the wire
    return mac;
}

// Matches either form of a Set. Callers change the state for both and then compare with the
// acknowledged opcode alone to decide whether to reply.
bool isSet(uint32_t op, uint32_t set, uint32_t unack) { return op == set || op == unack; }

} // namespace

// Colour temperature is kept on the next element if that one has the temperature server, otherwise
// on the CTL element itself. Status, Set, range and defaults all go through here, so they agree on
// where the state is.
size_t SimNode::ctlTemperatureElement(size_t ctlElement) const
{
    if (ctlElement + 1 < elements_.size() && elements_[ctlElement + 1].has(model::LightCtlTemperatureServer))
        return ctlElement + 1;
    return ctlElement;
}

size_t SimNode::hslElementOf(size_t element) const
{
    // Counts down without unsigned wrap-around: for element 2 it visits 2, 1 and 0. The nearest
    // HSL server at or before the element wins, and without one the element's own state is used.
    for (size_t i = element + 1; i-- > 0;)
        if (elements_[i].has(model::LightHslServer))
            return i;
    return element;
}

// The common path for lightness changes from the OnOff, Lightness, CTL and HSL servers. It keeps
// range, last level and on/off state consistent, so writing e.lightness directly would break that
// link.
void SimNode::setLightness(size_t element, uint16_t actual)
{
    SimElement& e = elements_[element];
    // Zero means off and must not be raised to the minimum. With a range of 0x1000 to 0x8000, a
    // request for 1 stores 0x1000 and a request for 0 stores 0. std::clamp needs min <= max, which
    // the range Set enforces.
    if (actual != 0)
        actual = std::clamp(actual, e.lightnessMin, e.lightnessMax);
    e.lightness = actual;
    // Remembers the last level that was not off, so that setOnOff can return to it.
    if (actual != 0)
        e.lightnessLast = actual;
    e.onOff = actual != 0;
}

void SimNode::setOnOff(size_t element, uint8_t on)
{
    SimElement& e = elements_[element];
    // Enough by itself for an element without a lightness server. With one, setLightness below
    // derives the state again from the level.
    e.onOff = on;
    // Switching on prefers a non-zero default level and otherwise restores the last one: default 0
    // and last 0x4000 give 0x4000, subject to the range.
    if (e.has(model::LightLightnessServer))
        setLightness(element, on ? (e.lightnessDefault ? e.lightnessDefault : e.lightnessLast) : 0);
}

// Builds the status payload of a model and stores its opcode through the pointer, which must not
// be null. A model without a status here gives opcode 0 and an empty payload, and an element index
// out of range throws.
Bytes SimNode::statusOf(size_t element, uint32_t modelId, uint32_t* opcode)
{
    SimElement& e = elements_.at(element);
    switch (modelId) {
    case model::GenericOnOffServer:
        *opcode = 0x8204;
        return {e.onOff};
    case model::GenericPowerOnOffServer:
        *opcode = 0x8212;
        return {e.onPowerUp};
    case model::LightLightnessServer:
        *opcode = 0x824E;
        return le16Bytes({e.lightness});
    case model::LightCtlServer: {
        // Lightness comes from the CTL element, but temperature and delta UV may live on the next
        // one.
        const SimElement& t = elements_[ctlTemperatureElement(element)];
        *opcode = 0x8260;
        if (options_.ctlStatusStandardForm) {
            // Present and target values are equal and the remaining time is 0, because changes
            // take effect at once. This form is 9 octets long, the short one below 4, or 6 with
            // delta UV.
            Bytes out = le16Bytes({e.lightness, t.temperature, e.lightness, t.temperature});
            out.push_back(0);
            return out;
        }
        Bytes out = le16Bytes({e.lightness, t.temperature});
        if (options_.ctlStatusWithDeltaUv)
            putLe16(out, uint16_t(t.deltaUv));
        return out;
    }
    case model::LightCtlTemperatureServer:
        *opcode = 0x8266;
        return le16Bytes({e.temperature, uint16_t(e.deltaUv)});
    case model::LightHslServer:
        *opcode = 0x8278;
        return le16Bytes({e.lightness, e.hue, e.saturation});
    case model::LightLcServer:
        *opcode = 0x829C;
        return {e.lcLightOnOff};
    case model::SensorServer: {
        *opcode = 0x52;
        Bytes out;
        for (const SimSensor& s : e.sensors)
            out = cat({out, marshalSensor(s.propertyId, s.value)});
        return out;
    }
    default:
        *opcode = 0;
        return {};
    }
}

bool SimNode::handleGeneric(size_t element, const Message& m, const Reply& r)
{
    SimElement& e = elements_[element];
    const Bytes& p = m.params;
    switch (m.opcode) {
    case 0x8201:  // Generic OnOff Get
        reply(r, 0x8204, {e.onOff});
        return true;
    case 0x8202:
    case 0x8203: {  // Generic OnOff Set (Unacknowledged)
        // The value and the transaction number, optionally followed by two transition octets.
        // Those are accepted but not used: the state changes at once.
        if ((p.size() != 2 && p.size() != 4) || p[0] > 1)
            return false;
        // freshTransaction stands first so that it is called for each valid Set, even one that
        // asks for the current state. Nothing is published unless the value really changes.
        if (freshTransaction(m.src, m.dst, model::GenericOnOffServer, p[1]) && e.onOff != p[0]) {
            setOnOff(element, p[0]);
            publishState(element, model::GenericOnOffServer);
            // setOnOff may have moved the lightness as well, so both models publish.
            publishState(element, model::LightLightnessServer);
        }
        // A repeated transaction is still answered, with the current state, so a sender that
        // missed the first reply gets one.
        if (m.opcode == 0x8202)
            reply(r, 0x8204, {e.onOff});
        return true;
    }
    case 0x8211:  // Generic OnPowerUp Get
        reply(r, 0x8212, {e.onPowerUp});
        return true;
    case 0x8213:
    case 0x8214:  // Generic OnPowerUp Set (Unacknowledged)
        if (p.size() != 1 || p[0] > 2)
            return false;
        e.onPowerUp = p[0];
        if (m.opcode == 0x8213)
            reply(r, 0x8212, {e.onPowerUp});
        return true;
    default:
        return false;
    }
}

// Chooses by model first and opcode second, so an opcode is accepted only by the model that owns
// it. Every refusal returns false before a reply is sent.
bool SimNode::handleLight(size_t element, SimModel& model, const Message& m, const Reply& r)
{
    SimElement& e = elements_[element];
    const Bytes& p = m.params;
    const uint32_t op = m.opcode;
    uint32_t statusOp = 0;
    auto answerState = [&](uint32_t modelId) {
        // Needs a statement of its own: statusOf fills statusOp, and inside the reply call the
        // arguments could be evaluated in the other order.
        Bytes s = statusOf(element, modelId, &statusOp);
        reply(r, statusOp, s);
    };
    // Transactions are told apart by model id too. The octet is read unchecked, so each caller
    // tests the payload length first.
    auto fresh = [&](size_t tidAt) { return freshTransaction(m.src, m.dst, model.id, p[tidAt]); };

    switch (model.id) {
    case model::LightLightnessServer:
        switch (op) {
        case 0x824B:
            answerState(model::LightLightnessServer);
            return true;
        case 0x824C:
        case 0x824D:
            if (p.size() != 3 && p.size() != 5)
                return false;
            // Publishes for each new transaction, even when the level stays the same, unlike the
            // OnOff Set in handleGeneric.
            if (fresh(2)) {
                setLightness(element, le16(p.data()));
                publishState(element, model::LightLightnessServer);
                publishState(element, model::GenericOnOffServer);
            }
            if (op == 0x824C)
                answerState(model::LightLightnessServer);
            return true;
        case 0x824F: {  // Linear Get: linear = actual^2 / 65535, rounded up
            const uint32_t a = e.lightness;
            // Adding 65534 makes the integer division round up: level 1 gives 1, not 0, and 32768
            // gives 16385. Even 65535 squared plus 65534 fits in 32 bits.
            reply(r, 0x8252, le16Bytes({uint16_t((a * a + 65534) / 65535)}));
            return true;
        }
        case 0x8250:
        case 0x8251: {
            if (p.size() != 3 && p.size() != 5)
                return false;
            // Inverse of the conversion above: linear 16384 gives the square root of 16384 *
            // 65535, about 32767.75, rounded to 32768. The product is formed in double, then
            // setLightness applies the range.
            if (fresh(2))
                setLightness(element, uint16_t(std::lround(std::sqrt(double(le16(p.data())) * 65535.0))));
            if (op == 0x8250) {
                // Computed from the stored level, so clamping and rounding show in the reply: a
                // request for 16384 that is not clamped comes back as 16385.
                const uint32_t a = e.lightness;
                reply(r, 0x8252, le16Bytes({uint16_t((a * a + 65534) / 65535)}));
            }
            return true;
        }
        case 0x8253:
            reply(r, 0x8254, le16Bytes({e.lightnessLast}));
            return true;
        case 0x8255:
            reply(r, 0x8256, le16Bytes({e.lightnessDefault}));
            return true;
        case 0x8257:
            // The leading zero is the status octet for success, and the range follows it.
            reply(r, 0x8258, cat({{0x00}, le16Bytes({e.lightnessMin, e.lightnessMax})}));
            return true;
        }
        return false;

    case model::LightLightnessSetupServer:
        if (isSet(op, 0x8259, 0x825A)) {
            if (p.size() != 2)
                return false;
            // Stored without clamping. The range is applied when setOnOff passes the value to
            // setLightness.
            e.lightnessDefault = le16(p.data());
            if (op == 0x8259)
                reply(r, 0x8256, le16Bytes({e.lightnessDefault}));
            return true;
        }
        if (isSet(op, 0x825B, 0x825C)) {
            if (p.size() != 4)
                return false;
            const uint16_t lo = le16(p.data()), hi = le16(p.data() + 2);
            // Zero is reserved for off, so it cannot be a limit, and a reversed pair would break
            // the std::clamp in setLightness. An invalid range is dropped without a reply.
            if (lo == 0 || hi == 0 || lo > hi)
                return false;
            // The current level is not adjusted, so the new range takes effect with the next
            // change of lightness.
            e.lightnessMin = lo;
            e.lightnessMax = hi;
            if (op == 0x825B)
                reply(r, 0x8258, cat({{0x00}, le16Bytes({lo, hi})}));
            return true;
        }
        return false;

    case model::LightCtlServer: {
        // May refer to the same element as e, when no separate temperature element follows.
        SimElement& t = elements_[ctlTemperatureElement(element)];
        switch (op) {
        case 0x825D:
            answerState(model::LightCtlServer);
            return true;
        case 0x825E:
        case 0x825F: {
            if (p.size() != 7 && p.size() != 9)
                return false;
            const uint16_t temperature = le16(p.data() + 2);
            // Values outside the permitted scale are dropped before fresh() is called, so they use
            // up no transaction. Values on the scale but outside the node's own range are clamped
            // below: with a minimum of 2700, a request for 1000 stores 2700.
            if (temperature < 800 || temperature > 20000)
                return false;
            if (fresh(6)) {
                setLightness(element, le16(p.data()));
                t.temperature = std::clamp(temperature, t.temperatureMin, t.temperatureMax);
                // Delta UV is signed and travels as two's complement, so 0xFFFF is -1.
                t.deltaUv = int16_t(le16(p.data() + 4));
                publishState(element, model::LightCtlServer);
            }
            if (op == 0x825E)
                answerState(model::LightCtlServer);
            return true;
        }
        case 0x8262:
            reply(r, 0x8263, cat({{0x00}, le16Bytes({t.temperatureMin, t.temperatureMax})}));
            return true;
        case 0x8267:
            // Mixes two elements: the lightness default from the CTL element, the other two from
            // the temperature element. The setup server writes them with the same split.
            reply(r, 0x8268, le16Bytes({e.lightnessDefault, t.temperatureDefault, uint16_t(t.deltaUvDefault)}));
            return true;
        }
        return false;
    }

    case model::LightCtlSetupServer: {
        SimElement& t = elements_[ctlTemperatureElement(element)];
        if (isSet(op, 0x8269, 0x826A)) {
            if (p.size() != 6)
                return false;
            e.lightnessDefault = le16(p.data());
            t.temperatureDefault = le16(p.data() + 2);
            t.deltaUvDefault = int16_t(le16(p.data() + 4));
            // All three fields were stored unchanged and in the order of the status message, so
            // the request itself serves as the reply.
            if (op == 0x8269)
                reply(r, 0x8268, slice(p, 0));
            return true;
        }
        if (isSet(op, 0x826B, 0x826C)) {
            if (p.size() != 4)
                return false;
            const uint16_t lo = le16(p.data()), hi = le16(p.data() + 2);
            // Requires 800 <= lo <= hi <= 20000, which also keeps the later std::clamp calls
            // valid.
            if (lo < 800 || hi > 20000 || lo > hi)
                return false;
            t.temperatureMin = lo;
            t.temperatureMax = hi;
            if (op == 0x826B)
                reply(r, 0x8263, cat({{0x00}, le16Bytes({lo, hi})}));
            return true;
        }
        return false;
    }

    case model::LightCtlTemperatureServer:
        if (op == 0x8261) {
            answerState(model::LightCtlTemperatureServer);
            return true;
        }
        if (isSet(op, 0x8264, 0x8265)) {
            if (p.size() != 5 && p.size() != 7)
                return false;
            const uint16_t temperature = le16(p.data());
            if (temperature < 800 || temperature > 20000)
                return false;
            if (fresh(4)) {
                // Works on its own element. If that one directly follows the CTL element, the CTL
                // server reads and writes the same fields through ctlTemperatureElement.
                e.temperature = std::clamp(temperature, e.temperatureMin, e.temperatureMax);
                e.deltaUv = int16_t(le16(p.data() + 2));
                publishState(element, model::LightCtlTemperatureServer);
            }
            if (op == 0x8264)
                answerState(model::LightCtlTemperatureServer);
            return true;
        }
        return false;

    case model::LightHslServer:
        switch (op) {
        case 0x826D:
            answerState(model::LightHslServer);
            return true;
        case 0x8279:
            // The target equals the present state, since no transition is ever in progress.
            reply(r, 0x827A, le16Bytes({e.lightness, e.hue, e.saturation}));
            return true;
        case 0x8276:
        case 0x8277:
            if (p.size() != 7 && p.size() != 9)
                return false;
            if (fresh(6)) {
                // Lightness goes through setLightness and takes the on/off state with it. Hue and
                // saturation use the full 16-bit scale and are stored as received.
                setLightness(element, le16(p.data()));
                e.hue = le16(p.data() + 2);
                e.saturation = le16(p.data() + 4);
                publishState(element, model::LightHslServer);
            }
            if (op == 0x8276)
                answerState(model::LightHslServer);
            return true;
        case 0x827B:
            reply(r, 0x827C, le16Bytes({e.lightnessDefault, e.hueDefault, e.saturationDefault}));
            return true;
        case 0x827D:
            // A success octet, then the lowest and highest hue and the lowest and highest
            // saturation: the full scale, fixed for this node.
            reply(r, 0x827E, cat({{0x00}, le16Bytes({0x0000, 0xFFFF, 0x0000, 0xFFFF})}));
            return true;
        }
        return false;

    case model::LightHslSetupServer:
        if (isSet(op, 0x827F, 0x8280)) {
            if (p.size() != 6)
                return false;
            e.lightnessDefault = le16(p.data());
            e.hueDefault = le16(p.data() + 2);
            e.saturationDefault = le16(p.data() + 4);
            if (op == 0x827F)
                reply(r, 0x827C, slice(p, 0));
            return true;
        }
        return false;

    case model::LightHslHueServer:
    case model::LightHslSaturationServer: {
        const bool hue = model.id == model::LightHslHueServer;
        // Hue and saturation servers may sit on elements of their own, while the colour state
        // belongs to the HSL element before them.
        SimElement& h = elements_[hslElementOf(element)];
        // A reference, so a Set here changes the very fields that the HSL server reports.
        uint16_t& value = hue ? h.hue : h.saturation;
        // Each group has four consecutive opcodes: hue 0x826E to 0x8270 with status 0x8271,
        // saturation 0x8272 to 0x8274 with status 0x8275. One branch can therefore serve both
        // models.
        const uint32_t get = hue ? 0x826E : 0x8272, set = get + 1, unack = get + 2, status = hue ? 0x8271 : 0x8275;
        if (op == get) {
            reply(r, status, le16Bytes({value}));
            return true;
        }
        if (isSet(op, set, unack)) {
            if (p.size() != 3 && p.size() != 5)
                return false;
            if (fresh(2))
                value = le16(p.data());
            if (op == set)
                reply(r, status, le16Bytes({value}));
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

bool SimNode::handleLc(size_t element, SimModel& model, const Message& m, const Reply& r)
{
    SimElement& e = elements_[element];
    const Bytes& p = m.params;
    const uint32_t op = m.opcode;
    if (model.id == model::LightLcSetupServer) {
        if (op == 0x829D) {  // Light LC Property Get
            if (p.size() != 2)
                return false;
            auto it = e.lcProperties.find(le16(p.data()));
            // A property the element does not have gets no reply, since false is returned.
            if (it == e.lcProperties.end())
                return false;
            reply(r, 0x64, cat({slice(p, 0, 2), it->second}));
            return true;
        }
        if (isSet(op, 0x62, 0x63)) {  // Light LC Property Set (Unacknowledged)
            // Guards both the read of the id and the subtraction of 2 from the size below, which
            // would wrap on a shorter payload.
            if (p.size() < 2)
                return false;
            const uint16_t id = le16(p.data());
            auto it = e.lcProperties.find(id);
            // A Set can only replace an existing property and must match its length exactly:
            // 0x0032 takes 2 + 4 = 6 octets. No new entries are created.
            if (it == e.lcProperties.end() || p.size() - 2 != lcPropertyLength(id))
                return false;
            it->second = slice(p, 2);
            // Request and status share one layout, id then value, so the payload is sent back
            // unchanged.
            if (op == 0x62)
                reply(r, 0x64, p);
            return true;
        }
        return false;
    }
    // Mode, occupancy mode and the Light OnOff of the controller: Get, Set, Set Unacknowledged, Status.
    struct Field {
        // First of four consecutive opcodes. Set, Set Unacknowledged and Status follow at +1, +2
        // and +3, so 0x8291 implies 0x8292 to 0x8294.
        uint32_t get;
        uint8_t* value;
        // True when a Set carries a transaction number after the value, with two optional
        // transition octets behind it. Otherwise the payload is the value alone.
        bool transaction;
    };
    // Holds pointers into the element, so the table is built anew in each call and writes through
    // it change the node's state.
    const Field fields[] = {{0x8291, &e.lcMode, false}, {0x8295, &e.lcOccupancyMode, false}, {0x8299, &e.lcLightOnOff, true}};
    for (const Field& f : fields) {
        const uint32_t status = f.get + 3;
        if (op == f.get) {
            reply(r, status, {*f.value});
            return true;
        }
        if (isSet(op, f.get + 1, f.get + 2)) {
            const bool sizeOk = f.transaction ? (p.size() == 2 || p.size() == 4) : p.size() == 1;
            if (!sizeOk || p[0] > 1)
                return false;
            // The flag is tested first because p[1] exists only in messages with a transaction
            // number. A repeat keeps the state but is still answered.
            if (!f.transaction || freshTransaction(m.src, m.dst, model.id, p[1]))
                *f.value = p[0];
            if (op == f.get + 1)
                reply(r, status, {*f.value});
            return true;
        }
    }
    return false;
}

bool SimNode::handleSensor(size_t element, SimModel& model, const Message& m, const Reply& r)
{
    SimElement& e = elements_[element];
    const Bytes& p = m.params;
    const uint32_t op = m.opcode;
    if (model.id == model::SensorServer) {
        if (op == 0x8230) {  // Sensor Descriptor Get
            if (p.size() != 0 && p.size() != 2)
                return false;
            Bytes out;
            // An empty request asks for all sensors, whose descriptors are joined in stored order.
            if (p.empty()) {
                for (const SimSensor& s : e.sensors)
                    out = cat({out, sensorDescriptor(s)});
            } else if (SimSensor* s = e.findSensor(le16(p.data()))) {
                out = sensorDescriptor(*s);
            } else {
                // For an unknown property the reply is the two-octet id alone, without a
                // descriptor.
                out = p;
            }
            reply(r, 0x51, out);
            return true;
        }
        if (op == 0x8231) {  // Sensor Get
            if (p.size() != 0 && p.size() != 2)
                return false;
            Bytes out;
            if (p.empty()) {
                for (const SimSensor& s : e.sensors)
                    out = cat({out, marshalSensor(s.propertyId, s.value)});
            } else {
                SimSensor* s = e.findSensor(le16(p.data()));
                // An unknown sensor is sent as having no value, which forces format B: property
                // 0x1234 gives FF 34 12.
                out = marshalSensor(le16(p.data()), s ? s->value : Bytes{});
            }
            reply(r, 0x52, out);
            return true;
        }
        return false;
    }
    // From here on the setup messages are handled. The sensor server has already returned above.
    if (op == 0x8235) {  // Sensor Settings Get
        if (p.size() != 2)
            return false;
        // The reply opens with the requested property id and, if the sensor is unknown, consists
        // of nothing else.
        Bytes out = p;
        if (SimSensor* s = e.findSensor(le16(p.data())))
            for (const auto& [id, setting] : s->settings)
                putLe16(out, id);
        reply(r, 0x58, out);
        return true;
    }
    if (op == 0x8236 || isSet(op, 0x59, 0x5A)) {  // Sensor Setting Get / Set (Unacknowledged)
        // Get is exactly two ids. Set may carry a raw value of any length after them, even an
        // empty one.
        if (p.size() < 4 || (op == 0x8236 && p.size() != 4))
            return false;
        SimSensor* s = e.findSensor(le16(p.data()));
        // Without a sensor there is no map to search, so a default iterator fills in. It is never
        // compared, because the next line tests s first.
        auto it = s ? s->settings.find(le16(p.data() + 2)) : decltype(s->settings.end()){};
        const bool found = s && it != s->settings.end();
        Bytes out = slice(p, 0, 4);
        if (found) {
            SimSensorSetting& setting = it->second;
            const bool writable = setting.access & 0x02;
            // A Set on a read-only setting changes nothing. Its reply then carries the access
            // octet but no value, which is how the sender can tell. A Get returns the value
            // whatever the access bits are.
            if (op != 0x8236 && writable)
                setting.raw = slice(p, 4);
            out.push_back(setting.access);
            if (op == 0x8236 || writable)
                out = cat({out, setting.raw});
        }
        // The unacknowledged Set does all of the above but sends no answer.
        if (op != 0x5A)
            reply(r, 0x5B, out);
        return true;
    }
    return false;
}

bool SimNode::handleVendor(size_t element, const Message& m, const Reply& r)
{
    SimElement& e = elements_[element];
    const Bytes& p = m.params;
    // A vendor opcode has three octets: six bits of opcode, then the company id with its low octet
    // first. 0xEF3412 gives opcode 0x2F and company 0x1234.
    const uint8_t op = uint8_t(m.opcode >> 16 & 0x3F);
    const uint16_t company = uint16_t((m.opcode & 0xFF) << 8 | (m.opcode >> 8 & 0xFF));
    auto answer = [&](const Bytes& payload) {
        // Either a vendor opcode with the company id inside it, 0xDF3412 for company 0x1234, or
        // the one-octet opcode 0x1F with the company id moved to the front of the payload.
        if (options_.vendorAnswerWithVendorOpcode)
            reply(r, 0xDF0000u | uint32_t(company & 0xFF) << 8 | company >> 8, payload);
        else
            reply(r, 0x1F, cat({le16Bytes({company}), payload}));
    };
    if (op == 0x0F) {  // enter firmware-update mode
        // The first and fourth octets must match exactly. The two between them are stored as the
        // block values, and success is not answered.
        if (p.size() < 4 || p[0] != 0xFF || p[3] != 0x01)
            return false;
        e.firmwareUpdateMode = true;
        e.eraseBlocks = p[1];
        e.startBlock = p[2];
        return true;
    }
    if (op != 0x2F && op != 0x3F)
        return false;
    // One octet for the kind of request and six for the device address. Further octets are
    // ignored.
    if (p.size() >= 7 && p[0] == 0x10) {  // statistics request
        auto it = e.statistics.find(macFromWire(p, 1));
        if (it == e.statistics.end()) {
            // A device without statistics gets this single octet in place of the 8-octet record.
            answer({0x30});
            return true;
        }
        const SimDeviceStatistics& s = it->second;
        Bytes out{0x10, uint8_t(s.rssiAvg), uint8_t(s.rssiMin), uint8_t(s.rssiMax)};
        putLe24(out, s.secondsSinceLastTx);
        // The number of devices on record, not of this one's messages. Only the low octet is sent,
        // so 256 entries would read as 0.
        out.push_back(uint8_t(e.statistics.size()));
        answer(out);
        return true;
    }
    // The second octet tells the two clear requests apart: 0x01 needs no address, 0x00 is followed
    // by one.
    if (p.size() >= 2 && p[0] == 0x11 && p[1] == 0x01) {  // clear all statistics
        e.statistics.clear();
        answer({0x11, 0x00});
        return true;
    }
    if (p.size() >= 8 && p[0] == 0x11 && p[1] == 0x00) {  // clear the statistics of one device
        // erase returns how many entries it removed, so the answer ends in 0x00 when the device
        // was on record and 0x01 when it was not.
        const bool erased = e.statistics.erase(macFromWire(p, 2)) != 0;
        answer({0x11, uint8_t(erased ? 0x00 : 0x01)});
        return true;
    }
    return false;
}

} // namespace sim

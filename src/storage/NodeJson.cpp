/*
 * Converts node records to and from the objects of the JSON text. Both directions walk the same
 * tree, from a node to its elements to their models. The readers start from a default record and
 * overwrite only the members that are present with the expected type, so a malformed member leaves
 * its default and does not fail the node. The publish period is one byte in the record but
 * milliseconds in the text, so it goes through the period functions on the way out and back in. An
 * element without a side gets one derived from its models in both directions.
 */
#include "storage/NodeJson.h"

#include <algorithm>
#include <cmath>

#include "storage/NetworkModelJson.h"

namespace {

picojson::value num(int64_t v) { return picojson::value(v); }

template <typename T>
picojson::value listToJson(const std::vector<T>& list) {
    picojson::array out;
    out.reserve(list.size());
    for (const T v : list) out.emplace_back(static_cast<int64_t>(v));
    return picojson::value(std::move(out));
}

// Elements of a number array that are not numbers are skipped.
template <typename T>
void readNumberList(const picojson::object& obj, const std::string& key, std::vector<T>& out) {
    // Appends to `out`, so a missing or mistyped member leaves the list as the caller made it.
    const picojson::array* arr = jsonArrayMember(obj, key);
    if (!arr) return;
    for (const auto& v : *arr) {
        int64_t n;
        if (jsonNumberToI64(v, n)) out.push_back(static_cast<T>(n));
    }
}

// Step lengths in seconds of the four resolutions of the period byte.
constexpr double kStepSeconds[4] = {0.1, 1.0, 10.0, 600.0};

}  // namespace

// The low six bits count steps and the top two choose the step length. 0x4A is resolution 1 with
// 10 steps: 10 * 1.0 s * 1000 = 10000 ms.
double publishPeriodToMs(uint8_t period) {
    const unsigned steps = period & 0x3F;
    const unsigned resolution = period >> 6;
    return steps * kStepSeconds[resolution] * 1000.0;
}

// Takes the nearest step count at each resolution and keeps the one with the smallest error. For
// 100 s the candidates are 6.3 s, 63 s, 100 s (10 steps of 10 s) and 600 s; the third is exact, so
// the byte is 2 * 64 + 10 = 138.
uint8_t encodePublishPeriod(double seconds) {
    // Written as a negation so that NaN gives 0 as well.
    if (!(seconds > 0)) return 0;
    int bestRes = 0;
    long bestSteps = 1;
    double bestPeriod = 0;
    double bestError = 0;
    bool have = false;
    for (int r = 0; r < 4; ++r) {
        const double length = kStepSeconds[r];
        double n = std::round(seconds / length);  // halves away from zero
        // A positive period gets at least one step, since zero steps would read back as 0 ms; 63
        // is the most that six bits hold.
        n = std::clamp(n, 1.0, 63.0);
        const double period = n * length;
        const double error = std::fabs(period - seconds);
        // Smaller error wins, then the shorter period; resolutions run from the
        // smallest step length up, so an equal period keeps the earlier one.
        if (!have || error < bestError || (error == bestError && period < bestPeriod)) {
            have = true;
            bestRes = r;
            bestSteps = static_cast<long>(n);
            bestPeriod = period;
            bestError = error;
        }
    }
    return static_cast<uint8_t>(bestRes * 64 + bestSteps);
}

// The period survives a round trip but the byte may not: 0x41 (one step of 1 s) is written as 1000
// ms and comes back as 0x0A (ten steps of 0.1 s), because the finest resolution is tried first.
uint8_t publishPeriodFromMs(uint32_t ms) {
    const double s = ms / 1000.0;
    for (int r = 0; r < 4; ++r) {
        const double a = s / kStepSeconds[r];
        const double n = std::trunc(a + 0.5);
        // The tolerance absorbs the rounding of a division by 0.1, which has no exact binary form.
        // 0 ms matches at once with zero steps and gives byte 0.
        if (n >= 0 && n <= 63 && std::fabs(a - n) < 1e-9) return static_cast<uint8_t>(r * 64 + static_cast<int>(n));
    }
    // Reached when no resolution fits: 6500 ms would need 65 steps of 0.1 s or 6.5 steps of 1 s,
    // so the nearest period, 63 steps of 0.1 s, is taken.
    return encodePublishPeriod(s);
}

picojson::value nodeAppKeyToJson(const NodeAppKey& key) {
    picojson::object o;
    o["netKeyIndex"] = num(key.netKeyIndex);
    o["appKeyIndex"] = num(key.appKeyIndex);
    return picojson::value(std::move(o));
}

picojson::value modelToJson(const ModelRecord& model) {
    picojson::object o;
    o["modelId"] = num(model.modelId);
    // Written for people reading the text; modelFromJson takes the id alone.
    o["modelName"] = picojson::value(modelDisplayName(model.modelId));
    o["boundAppKeys"] = listToJson(model.boundAppKeys);
    o["subscribeAddr"] = listToJson(model.subscribeAddr);
    o["publicationAddr"] = num(model.publicationAddr);
    o["publicationTtl"] = num(model.publicationTtl);
    o["publicationPeriodMs"] = picojson::value(publishPeriodToMs(model.publicationPeriod));
    o["publicationRetransmit"] = num(model.publicationRetransmit);
    return picojson::value(std::move(o));
}

picojson::value elementToJson(const ElementRecord& element) {
    picojson::object o;
    o["unicast"] = num(element.unicast);
    // A derived side is written like a stored one, so after a reload the two can't be told apart.
    o["side"] = picojson::value(element.side.empty() ? deriveElementSide(element) : element.side);
    picojson::array models;
    models.reserve(element.models.size());
    for (const auto& m : element.models) models.push_back(modelToJson(m));
    o["models"] = picojson::value(std::move(models));
    return picojson::value(std::move(o));
}

picojson::value nodeToJson(const NodeRecord& node) {
    picojson::object o;
    o["name"] = picojson::value(node.name);
    o["side"] = picojson::value(node.side);
    o["deviceUUID"] = picojson::value(bytesToLowerHex(node.deviceUUID));
    std::array<uint8_t, 6> macMsbFirst;
    // The record 01 02 03 04 05 06 is written as "060504030201".
    std::reverse_copy(node.mac.begin(), node.mac.end(), macMsbFirst.begin());
    o["mac"] = picojson::value(bytesToLowerHex(macMsbFirst));
    o["unicast"] = num(node.unicast);
    o["devKey"] = picojson::value(bytesToLowerHex(node.devKey));
    o["companyId"] = num(node.companyId);
    o["productId"] = num(node.productId);
    o["features"] = num(node.features);
    o["crpl"] = num(node.crpl);
    o["numElements"] = num(node.numElements);
    // Empty key lists are left out, and a missing member reads back as an empty list. "elements"
    // is written even when empty.
    if (!node.netKeyIndexes.empty()) o["netKeyIndexes"] = listToJson(node.netKeyIndexes);
    if (!node.appKeyIndexes.empty()) {
        picojson::array keys;
        for (const auto& k : node.appKeyIndexes) keys.push_back(nodeAppKeyToJson(k));
        o["appKeyIndexes"] = picojson::value(std::move(keys));
    }
    picojson::array elements;
    elements.reserve(node.elements.size());
    for (const auto& e : node.elements) elements.push_back(elementToJson(e));
    o["elements"] = picojson::value(std::move(elements));
    return picojson::value(std::move(o));
}

ModelRecord modelFromJson(const picojson::object& obj) {
    ModelRecord m;  // all zero, TTL 3
    uint32_t u32;
    if (readJsonU32(obj, "modelId", u32)) m.modelId = u32;
    readNumberList(obj, "boundAppKeys", m.boundAppKeys);
    readNumberList(obj, "subscribeAddr", m.subscribeAddr);
    if (readJsonU32(obj, "publicationAddr", u32)) m.publicationAddr = u32;
    if (readJsonU32(obj, "publicationTtl", u32)) m.publicationTtl = static_cast<uint8_t>(u32);
    // Milliseconds take precedence; the raw byte is used only when they are missing or not a
    // number.
    if (readJsonU32(obj, "publicationPeriodMs", u32)) {
        m.publicationPeriod = publishPeriodFromMs(u32);
    } else if (readJsonU32(obj, "publicationPeriod", u32)) {
        m.publicationPeriod = static_cast<uint8_t>(u32);
    }
    if (readJsonU32(obj, "publicationRetransmit", u32)) m.publicationRetransmit = static_cast<uint8_t>(u32);
    return m;
}

ElementRecord elementFromJson(const picojson::object& obj) {
    ElementRecord e;
    readJsonU16(obj, "unicast", e.unicast);
    readJsonString(obj, "side", e.side);
    if (const picojson::array* models = jsonArrayMember(obj, "models")) {
        for (const auto& m : *models) {
            if (m.is<picojson::object>()) e.models.push_back(modelFromJson(m.get<picojson::object>()));
        }
    }
    // Must follow the loop above, since the side is derived from the models just read.
    if (e.side.empty()) e.side = deriveElementSide(e);
    return e;
}

NodeRecord nodeFromJson(const picojson::object& obj, bool macMsbFirst) {
    NodeRecord n;
    readJsonString(obj, "name", n.name);
    // "nodeSide" is tried only when "side" is missing or not a string; an empty "side" counts as
    // present.
    if (!readJsonString(obj, "side", n.side)) readJsonString(obj, "nodeSide", n.side);
    std::string text;
    if (readJsonString(obj, "deviceUUID", text)) parseHexExact(text, n.deviceUUID);
    if (readJsonString(obj, "mac", text)) {
        parseHexExact(text, n.mac);
        // The bytes were parsed in text order, so the reversal brings the least significant one to
        // the front.
        if (macMsbFirst) std::reverse(n.mac.begin(), n.mac.end());
    }
    if (readJsonString(obj, "devKey", text)) parseHexExact(text, n.devKey);
    readJsonU16(obj, "unicast", n.unicast);
    readJsonU16(obj, "companyId", n.companyId);
    readJsonU16(obj, "productId", n.productId);
    readJsonU16(obj, "features", n.features);
    readJsonU16(obj, "crpl", n.crpl);
    uint32_t count;
    const bool hasCount = readJsonU32(obj, "numElements", count);
    readNumberList(obj, "netKeyIndexes", n.netKeyIndexes);
    if (const picojson::array* keys = jsonArrayMember(obj, "appKeyIndexes")) {
        for (const auto& k : *keys) {
            if (!k.is<picojson::object>()) continue;
            NodeAppKey key;
            // An entry needs both indexes; one with only half of the pair is dropped.
            if (readJsonU16(k.get<picojson::object>(), "netKeyIndex", key.netKeyIndex) &&
                readJsonU16(k.get<picojson::object>(), "appKeyIndex", key.appKeyIndex)) {
                n.appKeyIndexes.push_back(key);
            }
        }
    }
    if (const picojson::array* elements = jsonArrayMember(obj, "elements")) {
        for (const auto& e : *elements) {
            if (e.is<picojson::object>()) n.elements.push_back(elementFromJson(e.get<picojson::object>()));
        }
    }
    // A stored count wins even when it differs from the number of elements read; without one, the
    // elements are counted. `count` holds a value only when hasCount is true.
    n.numElements = static_cast<uint8_t>(hasCount ? count : n.elements.size());
    return n;
}

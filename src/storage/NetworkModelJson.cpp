/*
 * Turns a NetworkModelState into a picojson document and back, and supplies the stored text of a
 * model. Writing goes from networkModelHeadToJson through networkModelToJson, which adds the
 * nodes, to serializeJson; readNetworkModel goes the other way and fills a state from a parsed
 * document. NetworkModelText answers from its fragments when it has them and otherwise from its
 * own document, and keeps each text form it has built. The readJson helpers share one contract:
 * they return false and leave the output alone when a member is missing or has the wrong type, so
 * callers set their defaults first.
 */
#include "storage/NetworkModelJson.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <iterator>

#include "mesh/ITransportDb.h"
#include "mesh/MeshCrypto.h"
#include "storage/DeviceSettingDefinitions.h"
#include "storage/NetworkModelFragments.h"
#include "storage/JsonText.h"
#include "storage/NodeJson.h"

namespace {

// Picks picojson's int64_t constructor, so the value is held and printed as an integer and not as
// a double.
picojson::value num(int64_t v) { return picojson::value(v); }

// Null when the key is absent. The pointer goes into `obj`, so it is good only while that entry
// exists.
const picojson::value* member(const picojson::object& obj, const std::string& key) {
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &it->second;
}

// Returns -1 for anything that is not a hex digit, which parseHexExact uses to reject the text.
// Both letter cases are accepted, although bytesToLowerHex writes lower case only.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Gives the writers an order that does not depend on how the map iterates. The keys are copies, so
// each value is looked up again with at().
template <typename Map>
std::vector<typename Map::key_type> sortedKeys(const Map& map) {
    std::vector<typename Map::key_type> keys;
    keys.reserve(map.size());
    for (const auto& [k, v] : map) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// A text of optional leading white space, an optional sign and decimal digits.
bool parseDecimalId(const std::string& text, int64_t& value) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // A blank text or a lone sign has no digits and is refused here.
    if (i == text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        // Stops accumulating once v has passed INT32_MAX, so v is at most 21474836479 and cannot
        // overflow 64 bits however long the text is. The loop still runs on, because a later
        // character that is not a digit must make the whole text fail.
        if (v <= INT32_MAX) v = v * 10 + (text[i] - '0');
    }
    // A positive value is capped: "9999999999" gives 2147483647. A negative one keeps its sign,
    // which is all that readGroupAppearanceId looks at.
    value = negative ? -v : std::min<int64_t>(v, INT32_MAX);
    return true;
}

// Output iterator for picojson's serialiser. Copies share one buffer, since
// the serialiser passes the iterator down by value; the buffer grows in
// steps, so a character costs a compare and a store.
struct SinkBuffer {
    // The size of `bytes` is the room available, not the length of the text; only the first `used`
    // characters have been written.
    std::string bytes;
    std::size_t used = 0;
};

class BufferSink {
public:
    using iterator_category = std::output_iterator_tag;
    using value_type = void;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = void;

    // Holds a pointer and not a reference, so that the iterator stays assignable. The buffer must
    // outlive every copy of the sink.
    explicit BufferSink(SinkBuffer& buffer) : buffer_(&buffer) {}
    // Dereferencing and incrementing do nothing, so `*out++ = c` ends up in operator=(char). The
    // position moves there, in the shared `used`, and that is why a copy passed by value continues
    // where the others stopped.
    BufferSink& operator*() { return *this; }
    BufferSink& operator++() { return *this; }
    BufferSink operator++(int) { return *this; }
    BufferSink& operator=(char c) {
        SinkBuffer& b = *buffer_;
        // Also true for the first character, since a new buffer has no room at all.
        if (b.used == b.bytes.size()) [[unlikely]] grow(b);
        b.bytes[b.used++] = c;
        return *this;
    }

private:
    // Doubles and adds 64 KiB, so the sizes run 0, 65536, 196608 and so on. The constant is needed
    // because doubling an empty buffer would leave it empty. Kept out of line so that the path
    // taken for each character stays small.
    [[gnu::noinline]] static void grow(SinkBuffer& b) { b.bytes.resize(b.bytes.size() * 2 + 65536); }

    SinkBuffer* buffer_;
};

// picojson writes a \u escape through an unqualified copy(), found here by
// argument-dependent lookup.
BufferSink copy(const char* first, const char* last, BufferSink out) {
    for (; first != last; ++first) *out++ = *first;
    return out;
}

}  // namespace

std::string serializeJson(const picojson::value& doc, bool pretty) {
    SinkBuffer buffer;
    doc.serialize(BufferSink(buffer), pretty);
    // Cuts off the unused room, which would otherwise end the text in zero bytes.
    buffer.bytes.resize(buffer.used);
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // text would be copied.
    return std::move(buffer.bytes);
}

// Fragments take precedence over doc_ whenever they are set. Both branches have to give the same
// bytes for the same model, so a change to the layout here must be matched in
// NetworkModelFragments.
std::string NetworkModelText::build(bool pretty) const {
    return fragments_ ? fragments_->text(pretty) : serializeJson(doc_, pretty);
}

// Builds the pretty form on the first call and returns the kept string afterwards. A separate flag
// marks it as built, so no content of the string has to mean "not yet". The reference points into
// this object.
const std::string& NetworkModelText::pretty() const {
    if (!havePretty_) {
        pretty_ = build(true);
        havePretty_ = true;
    }
    return pretty_;
}

// Cached apart from the pretty form, so asking for one form does not build the other.
const std::string& NetworkModelText::compact() const {
    if (!haveCompact_) {
        compact_ = build(false);
        haveCompact_ = true;
    }
    return compact_;
}

// Fragments stand for an object by construction, so only doc_ needs its type checked.
bool NetworkModelText::isObject() const { return fragments_ || doc_.is<picojson::object>(); }

// With fragments this is the head, which has no "nodes" member; with a document it is every
// member. Callers must not look for nodes through it. A document that is not an object gives a
// shared empty object, so the reference is valid in each case.
const picojson::object& NetworkModelText::members() const {
    static const picojson::object none;
    if (fragments_) return fragments_->head();
    return doc_.is<picojson::object>() ? doc_.get<picojson::object>() : none;
}

std::vector<std::string> NetworkModelText::deviceUuids() const {
    if (fragments_) return fragments_->deviceUuids();
    std::vector<std::string> out;
    if (const picojson::array* nodes = jsonArrayMember(members(), "nodes")) {
        for (const auto& n : *nodes) {
            // Declared inside the loop so that a node without a readable UUID adds an empty
            // string. The result keeps one entry per array element, in array order.
            std::string uuid;
            if (n.is<picojson::object>()) readJsonString(n.get<picojson::object>(), "deviceUUID", uuid);
            out.push_back(std::move(uuid));
        }
    }
    return out;
}

// parseJsonText reports success with an empty text. `out` is replaced only when the parsed value
// is an object, so a failed call leaves the caller's object as it was.
bool parseJsonObject(const std::string& text, picojson::object& out) {
    picojson::value v;
    if (!parseJsonText(text, v, false).empty() || !v.is<picojson::object>()) return false;
    out = std::move(v.get<picojson::object>());
    return true;
}

// Strict on type: a member held as a double does not match, even when its value is equal, unlike
// the readJson helpers, which convert.
bool jsonIntegerMemberIs(const picojson::object& obj, const std::string& key, int64_t value) {
    const picojson::value* v = member(obj, key);
    return v && v->is<int64_t>() && v->get<int64_t>() == value;
}

// Converts either number type of picojson. The int64_t test has to come first, because
// is<double>() is also true for an integer and going through a double would round values above
// 2^53.
bool jsonNumberToI64(const picojson::value& v, int64_t& out) {
    if (v.is<int64_t>()) {
        out = v.get<int64_t>();
        return true;
    }
    if (!v.is<double>()) return false;
    const double d = v.get<double>();
    // Casting NaN or a value outside the int64_t range is undefined behaviour, so these cases are
    // settled before the cast.
    if (std::isnan(d)) {
        out = 0;
    } else if (d >= 9223372036854775807.0) {
        out = INT64_MAX;
    } else if (d <= -9223372036854775808.0) {
        out = INT64_MIN;
    } else {
        // Drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
        out = static_cast<int64_t>(d);
    }
    return true;
}

// Keeps the low 16 bits without a range check: 65537 is read as 1 and -1 as 65535. A caller that
// needs a narrower range has to test it itself.
bool readJsonU16(const picojson::object& obj, const std::string& key, uint16_t& out) {
    const picojson::value* v = member(obj, key);
    int64_t n;
    if (!v || !jsonNumberToI64(*v, n)) return false;
    out = static_cast<uint16_t>(n);
    return true;
}

bool readJsonU32(const picojson::object& obj, const std::string& key, uint32_t& out) {
    const picojson::value* v = member(obj, key);
    int64_t n;
    if (!v || !jsonNumberToI64(*v, n)) return false;
    out = static_cast<uint32_t>(n);
    return true;
}

// Narrows to the low 32 bits, so 4294967295 is read as -1.
bool readJsonInt(const picojson::object& obj, const std::string& key, int32_t& out) {
    const picojson::value* v = member(obj, key);
    int64_t n;
    if (!v || !jsonNumberToI64(*v, n)) return false;
    out = static_cast<int32_t>(n);
    return true;
}

bool readJsonBool(const picojson::object& obj, const std::string& key, bool& out) {
    const picojson::value* v = member(obj, key);
    if (!v || !v->is<bool>()) return false;
    out = v->get<bool>();
    return true;
}

bool readJsonString(const picojson::object& obj, const std::string& key, std::string& out) {
    const picojson::value* v = member(obj, key);
    if (!v || !v->is<std::string>()) return false;
    out = v->get<std::string>();
    return true;
}

// Null covers both a missing member and one of another type, so callers treat the two alike. The
// pointer goes into `obj`.
const picojson::object* jsonObjectMember(const picojson::object& obj, const std::string& key) {
    const picojson::value* v = member(obj, key);
    return v && v->is<picojson::object>() ? &v->get<picojson::object>() : nullptr;
}

const picojson::array* jsonArrayMember(const picojson::object& obj, const std::string& key) {
    const picojson::value* v = member(obj, key);
    return v && v->is<picojson::array>() ? &v->get<picojson::array>() : nullptr;
}

// Writes the high half of each byte first, so 0xA7 becomes "a7". With n of 0 the result is empty.
std::string bytesToLowerHex(const uint8_t* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return out;
}

// The text must have exactly two digits per byte, with no prefix or separators. A wrong length
// leaves `out` untouched, but a bad digit is found only on the way, when the bytes before it have
// already been written. "a7" gives 10 << 4 | 7, which is 167.
bool parseHexExact(std::string_view text, uint8_t* out, std::size_t n) {
    if (text.size() != 2 * n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const int hi = hexDigit(text[2 * i]);
        const int lo = hexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

picojson::value u16ListToJson(const std::vector<uint16_t>& list) {
    picojson::array out;
    out.reserve(list.size());
    for (const uint16_t v : list) out.emplace_back(static_cast<int64_t>(v));
    return picojson::value(std::move(out));
}

// Writes the values as they are held; limits are applied by clampDefaultSettings and when reading.
// The unit is written out but defaultSettingsFromJson does not read it back.
picojson::value defaultSettingsToJson(const DeviceDefaultSettings& settings) {
    picojson::object out;
    for (const auto& def : deviceSettingDefinitions()) {
        picojson::object entry;
        entry["value"] = num(settings.values[def.index]);
        entry["unit"] = picojson::value(def.unit);
        out[def.key] = picojson::value(std::move(entry));
    }
    return picojson::value(std::move(out));
}

DeviceDefaultSettings clampDefaultSettings(const DeviceDefaultSettings& settings) {
    DeviceDefaultSettings out = settings;
    for (const auto& def : deviceSettingDefinitions()) {
        out.values[def.index] = std::clamp(out.values[def.index], def.minimum, def.maximum);
    }
    return out;
}

// Walks the definitions and not the object, so unknown keys are ignored and a setting without a
// usable "value" keeps what `settings` already held. Values outside a setting's limits are moved
// to the nearest limit.
void defaultSettingsFromJson(const picojson::object& obj, DeviceDefaultSettings& settings) {
    for (const auto& def : deviceSettingDefinitions()) {
        const picojson::object* entry = jsonObjectMember(obj, def.key);
        int32_t value;
        if (!entry || !readJsonInt(*entry, "value", value)) continue;
        settings.values[def.index] = std::clamp(value, def.minimum, def.maximum);
    }
}

// Brings the forms an id can have to one: the number 12, "12" and " +012" all become "group_12".
// Text that already starts with "group_", or is no decimal number, or is negative, is returned
// unchanged. A negative number and any other JSON type give an empty id, which counts as no id.
std::string readGroupAppearanceId(const picojson::object& group) {
    const picojson::value* v = member(group, "id");
    if (!v) return {};
    if (v->is<std::string>()) {
        const std::string& text = v->get<std::string>();
        if (text.empty() || text.rfind("group_", 0) == 0) return text;
        int64_t id;
        if (parseDecimalId(text, id) && id >= 0) return "group_" + std::to_string(id);
        return text;
    }
    int64_t n;
    if (jsonNumberToI64(*v, n)) {
        const int32_t id = static_cast<int32_t>(n);
        return id >= 0 ? "group_" + std::to_string(id) : std::string();
    }
    return {};
}

// Address 0 never gets an appearance. Fields without a value are left out of the object: empty
// texts and a negative applicationId. An applicationId of 0 is written.
void addGroupAppearanceFields(picojson::object& group, uint16_t address,
                              const std::vector<GroupAppearanceRecord>& appearances) {
    if (address == 0) return;
    const GroupAppearanceRecord* found = nullptr;
    for (const auto& a : appearances) {
        // No break, so the last record for an address wins. readNetworkModel relies on this, as it
        // appends appearances without looking for earlier ones.
        if (a.address == address) found = &a;
    }
    if (!found) return;
    if (!found->id.empty()) group["id"] = picojson::value(found->id);
    if (!found->color.empty()) group["color"] = picojson::value(found->color);
    if (!found->icon.empty()) group["icon"] = picojson::value(found->icon);
    if (found->applicationId >= 0) group["applicationId"] = num(found->applicationId);
}

// The context must be initialised before use and cleared afterwards, so for many labels it is
// cheaper to share one, as the group loops do.
uint16_t labelUuidVirtualAddress(const std::array<uint8_t, 16>& labelUuid) {
    MeshCryptoContext ctx;
    ctx.init();
    const uint16_t address = ctx.virtualAddress(labelUuid.data());
    ctx.clear();
    return address;
}

// Builds every member except "nodes". picojson::object is an ordered map, so the members are
// serialised by key and the order of the assignments here does not matter; the order inside the
// arrays does.
picojson::object networkModelHeadToJson(const NetworkModelState& s, int32_t areaId, int32_t projectIndex) {
    picojson::object doc;
    doc["schemaVersion"] = num(kNetworkModelSchemaVersion);
    doc["id"] = num(areaId);
    doc["project_id"] = num(projectIndex);
    doc["nextUnicastAddress"] = num(s.nextUnicastAddress);
    doc["ivIndex"] = num(s.ivIndex);
    doc["ivUpdateFlag"] = picojson::value(s.ivUpdateFlag);
    // The presence of "localNode" is itself the flag: readNetworkModel sets hasLocalNode when it
    // finds the object.
    if (s.hasLocalNode) {
        picojson::object local;
        local["primary"] = num(s.primaryAddress);
        local["elements"] = num(s.elementCount);
        local["listenGroups"] = u16ListToJson(s.listenGroups);
        doc["localNode"] = picojson::value(std::move(local));
    }

    picojson::array netKeys;
    // Keys are written in the order of the vector and are not sorted, so reordering them changes
    // the text.
    for (const auto& k : s.netKeys) {
        picojson::object o;
        o["netKeyIndex"] = num(k.netKeyIndex);
        o["nid"] = num(k.nid);
        o["encryptionKey"] = picojson::value(bytesToLowerHex(k.encryptionKey));
        o["privacyKey"] = picojson::value(bytesToLowerHex(k.privacyKey));
        o["netKey"] = picojson::value(bytesToLowerHex(k.netKey));
        netKeys.emplace_back(std::move(o));
    }
    doc["netKeys"] = picojson::value(std::move(netKeys));

    picojson::array appKeys;
    for (const auto& k : s.appKeys) {
        picojson::object o;
        o["appKeyIndex"] = num(k.appKeyIndex);
        o["netKeyIndex"] = num(k.netKeyIndex);
        o["aid"] = num(k.aid);
        o["key"] = picojson::value(bytesToLowerHex(k.key));
        appKeys.emplace_back(std::move(o));
    }
    doc["appKeys"] = picojson::value(std::move(appKeys));

    // Maps are written in address order, so that the same model always gives
    // the same text.
    picojson::array recoveries;
    for (const uint16_t unicast : sortedKeys(s.recoveries)) {
        const auto& r = s.recoveries.at(unicast);
        picojson::object o;
        o["unicast"] = num(unicast);
        o["deviceUuid"] = picojson::value(bytesToLowerHex(r.deviceUuid));
        o["applicationId"] = num(r.applicationId);
        o["netKeyIndex"] = num(r.netKeyIndex);
        o["appKeyIndex"] = num(r.appKeyIndex);
        o["stage"] = num(static_cast<int64_t>(r.stage));
        o["lastError"] = picojson::value(r.lastError);
        o["updatedAt"] = picojson::value(r.updatedAt);
        o["lightOnPowerUp"] = num(r.lightOnPowerUp);
        o["motionSensorSensitivity"] = num(r.motionSensorSensitivity);
        recoveries.emplace_back(std::move(o));
    }
    doc["provisionRecoveries"] = picojson::value(std::move(recoveries));
    doc["txSeq"] = num(s.txSeq);

    picojson::array groups;
    for (const uint16_t address : sortedKeys(s.groups)) {
        const auto& g = s.groups.at(address);
        picojson::object o;
        o["type"] = picojson::value("addr");
        o["addr"] = num(address);
        o["name"] = picojson::value(g.name);
        addGroupAppearanceFields(o, address, s.groupAppearances);
        groups.emplace_back(std::move(o));
    }
    // Virtual groups follow the address groups in the same array, sorted by label. The crypto
    // context is set up only when there is a label to hash.
    if (!s.virtualGroups.empty()) {
        MeshCryptoContext ctx;
        ctx.init();
        for (const auto& label : sortedKeys(s.virtualGroups)) {
            const auto& g = s.virtualGroups.at(label);
            picojson::object o;
            o["type"] = picojson::value("uuid");
            o["uuid"] = picojson::value(bytesToLowerHex(label));
            o["name"] = picojson::value(g.name);
            // Appearances are found by address, and a virtual group is stored under its label, so
            // its address is computed from the label first.
            addGroupAppearanceFields(o, ctx.virtualAddress(label.data()), s.groupAppearances);
            groups.emplace_back(std::move(o));
        }
        ctx.clear();
    }
    doc["groups"] = picojson::value(std::move(groups));
    doc["default_settings"] = defaultSettingsToJson(s.defaultSettings);
    return doc;
}

picojson::value networkModelToJson(const NetworkModelState& s, int32_t areaId, int32_t projectIndex) {
    picojson::object doc = networkModelHeadToJson(s, areaId, projectIndex);
    picojson::array nodes;
    nodes.reserve(s.nodes.size());
    // Sorted by unicast address, the same order in which the fragments keep their nodes.
    for (const uint16_t unicast : sortedKeys(s.nodes)) nodes.push_back(nodeToJson(s.nodes.at(unicast)));
    doc["nodes"] = picojson::value(std::move(nodes));
    return picojson::value(std::move(doc));
}

// Adds to `s` and does not clear it: absent members leave their fields alone and the key, listen
// group and appearance lists are appended to. Pass a fresh state, or entries will be doubled.
// Malformed array entries are skipped one by one and do not fail the read.
NetworkModelReadInfo readNetworkModel(const picojson::object& doc, NetworkModelState& s) {
    NetworkModelReadInfo info;
    // Stays 0 when the document has no version, so its nodes are read as older than schema 2.
    uint32_t schema = 0;
    readJsonU32(doc, "schemaVersion", schema);
    uint32_t next;
    if (readJsonU32(doc, "nextUnicastAddress", next)) {
        // 0 is the unassigned address in Bluetooth mesh and cannot be given to a node, so counting
        // starts at 1.
        s.nextUnicastAddress = next == 0 ? 1 : next;
        info.nextUnicastPresent = true;
        info.nextUnicastAddress = s.nextUnicastAddress;
    }
    readJsonU32(doc, "ivIndex", s.ivIndex);
    readJsonBool(doc, "ivUpdateFlag", s.ivUpdateFlag);

    if (const picojson::object* local = jsonObjectMember(doc, "localNode")) {
        s.hasLocalNode = true;
        readJsonU16(*local, "primary", s.primaryAddress);
        uint32_t elements = 0;
        readJsonU32(*local, "elements", elements);
        // Only the low 8 bits are kept, so 257 would be read as 1.
        s.elementCount = static_cast<uint8_t>(elements);
        if (const picojson::array* groups = jsonArrayMember(*local, "listenGroups")) {
            for (const auto& g : *groups) {
                int64_t n;
                if (jsonNumberToI64(g, n)) s.listenGroups.push_back(static_cast<uint16_t>(n));
            }
        }
    }

    if (const picojson::array* keys = jsonArrayMember(doc, "netKeys")) {
        for (const auto& v : *keys) {
            if (!v.is<picojson::object>()) continue;
            const auto& o = v.get<picojson::object>();
            NetKeyRecord k;
            std::string enc;
            std::string priv;
            std::string key;
            if (!readJsonU16(o, "netKeyIndex", k.netKeyIndex) || !readJsonString(o, "encryptionKey", enc) ||
                !readJsonString(o, "privacyKey", priv) || !readJsonString(o, "netKey", key)) {
                continue;
            }
            uint16_t nid = 0;
            readJsonU16(o, "nid", nid);
            // A NID has 7 bits, so 0xE8 is kept as 0x68. The member is optional and counts as 0
            // when missing.
            k.nid = static_cast<uint8_t>(nid & 0x7F);
            parseHexExact(enc, k.encryptionKey);
            parseHexExact(priv, k.privacyKey);
            parseHexExact(key, k.netKey);
            s.netKeys.push_back(k);
        }
    }

    if (const picojson::array* keys = jsonArrayMember(doc, "appKeys")) {
        for (const auto& v : *keys) {
            if (!v.is<picojson::object>()) continue;
            const auto& o = v.get<picojson::object>();
            AppKeyRecord k;
            uint16_t aid;
            std::string key;
            if (!readJsonU16(o, "appKeyIndex", k.appKeyIndex) || !readJsonU16(o, "netKeyIndex", k.netKeyIndex) ||
                !readJsonU16(o, "aid", aid) || !readJsonString(o, "key", key)) {
                continue;
            }
            k.aid = static_cast<uint8_t>(aid);
            parseHexExact(key, k.key);
            s.appKeys.push_back(k);
        }
    }

    // Nodes must be read before the recoveries below, which are checked against s.nodes. When two
    // nodes have the same unicast address, the later one replaces the earlier.
    if (const picojson::array* nodes = jsonArrayMember(doc, "nodes")) {
        for (const auto& v : *nodes) {
            if (!v.is<picojson::object>()) continue;
            NodeRecord node = nodeFromJson(v.get<picojson::object>(), schema >= 2);
            const uint16_t unicast = node.unicast;
            s.nodes.insert_or_assign(unicast, std::move(node));
        }
    }

    if (const picojson::array* recoveries = jsonArrayMember(doc, "provisionRecoveries")) {
        for (const auto& v : *recoveries) {
            if (!v.is<picojson::object>()) continue;
            const auto& o = v.get<picojson::object>();
            ProvisionRecoveryRecord r;
            int32_t unicast = 0;
            int32_t applicationId = 0;
            int32_t stage = -1;
            std::string uuid;
            // Tested after narrowing to 16 bits, so 65536 is refused as well as 0.
            if (!readJsonInt(o, "unicast", unicast) || static_cast<uint16_t>(unicast) == 0) continue;
            if (!readJsonString(o, "deviceUuid", uuid) || !parseHexExact(uuid, r.deviceUuid)) continue;
            if (!readJsonInt(o, "applicationId", applicationId) || applicationId < 1 || applicationId > 3) continue;
            if (!readJsonU16(o, "netKeyIndex", r.netKeyIndex) || !readJsonU16(o, "appKeyIndex", r.appKeyIndex)) continue;
            // The range is checked before the cast to the enum further down; the initial -1 is
            // outside it.
            if (!readJsonInt(o, "stage", stage) || stage < 0 || stage > 3) continue;
            r.unicast = static_cast<uint16_t>(unicast);
            r.applicationId = applicationId;
            r.stage = static_cast<ProvisionRecoveryStage>(stage);
            readJsonString(o, "lastError", r.lastError);
            readJsonString(o, "updatedAt", r.updatedAt);
            // Defaults for records without these two members. They are set before reading because
            // a failed read leaves the field as it is.
            r.lightOnPowerUp = 0;
            readJsonInt(o, "lightOnPowerUp", r.lightOnPowerUp);
            r.motionSensorSensitivity = 5;
            readJsonInt(o, "motionSensorSensitivity", r.motionSensorSensitivity);
            const auto node = s.nodes.find(r.unicast);
            // A recovery is kept only if the node at its address is still the same device. Without
            // the UUID test, a record could be applied to another device that has since taken the
            // address.
            if (node == s.nodes.end() || node->second.deviceUUID != r.deviceUuid) continue;
            s.recoveries.insert_or_assign(r.unicast, std::move(r));
        }
    }

    // A negative mark is treated like one that is too large. Taking the maximum avoids sending a
    // sequence number twice, which receivers would drop as a replay. A missing member leaves
    // s.txSeq alone.
    if (const picojson::value* seq = member(doc, "txSeq")) {
        int64_t n;
        // A mark beyond 24 bits (written by an older version) means every SEQ is used.
        if (jsonNumberToI64(*seq, n)) s.txSeq = n >= 0 && n <= kMaxSeq ? static_cast<uint32_t>(n) : kMaxSeq;
    }

    if (const picojson::array* groups = jsonArrayMember(doc, "groups")) {
        MeshCryptoContext ctx;
        ctx.init();
        // Skipped entries use `continue` and never return, so ctx.clear() after the loop is
        // reached for each document.
        for (const auto& v : *groups) {
            if (!v.is<picojson::object>()) continue;
            const auto& o = v.get<picojson::object>();
            std::string type;
            if (!readJsonString(o, "type", type)) continue;
            GroupRecord g;
            readJsonString(o, "name", g.name);
            if (type == "addr") {
                int32_t address;
                if (!readJsonInt(o, "addr", address)) continue;
                g.isVirtual = false;
                g.address = static_cast<uint16_t>(address);
                s.groups.insert_or_assign(g.address, g);
            } else if (type == "uuid") {
                std::string uuid;
                if (!readJsonString(o, "uuid", uuid) || !parseHexExact(uuid, g.labelUuid)) continue;
                g.isVirtual = true;
                // The address is not read from the document but derived from the label, so it
                // matches the one networkModelHeadToJson uses to find the appearance.
                g.address = ctx.virtualAddress(g.labelUuid.data());
                s.virtualGroups.insert_or_assign(g.labelUuid, g);
            } else {
                continue;
            }
            GroupAppearanceRecord a;
            a.id = readGroupAppearanceId(o);
            readJsonString(o, "color", a.color);
            readJsonString(o, "icon", a.icon);
            // -1 stands for no application, so that 0 still counts as a value in the test below.
            a.applicationId = -1;
            readJsonInt(o, "applicationId", a.applicationId);
            a.address = g.address;
            // A group without any appearance field gets no record, so writing it again adds no
            // empty members.
            if (!a.id.empty() || !a.color.empty() || !a.icon.empty() || a.applicationId >= 0) {
                s.groupAppearances.push_back(std::move(a));
            }
        }
        ctx.clear();
    }

    if (const picojson::object* settings = jsonObjectMember(doc, "default_settings")) {
        defaultSettingsFromJson(*settings, s.defaultSettings);
        // Set whenever the object is present, even if none of its entries could be used.
        s.hasDefaultSettings = true;
    }
    return info;
}

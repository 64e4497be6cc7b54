#pragma once
// The one text form of an area's network model: a picojson document with
// "schemaVersion" 6, written pretty to the JSON file and compact to the
// SQLite row, object members sorted by key in both.
#include <picojson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/NetworkModelRecords.h"
#include "storage/NetworkModelState.h"

inline constexpr int kNetworkModelSchemaVersion = 6;

// Member readers: true only when `key` exists in `obj` with the expected JSON
// type; `out` is left unchanged otherwise. Numbers are truncated toward zero.
bool readJsonU16(const picojson::object& obj, const std::string& key, uint16_t& out);
bool readJsonU32(const picojson::object& obj, const std::string& key, uint32_t& out);
bool readJsonInt(const picojson::object& obj, const std::string& key, int32_t& out);
bool readJsonBool(const picojson::object& obj, const std::string& key, bool& out);
bool readJsonString(const picojson::object& obj, const std::string& key, std::string& out);

// Parses `text`; true only when it is a JSON object.
bool parseJsonObject(const std::string& text, picojson::object& out);

// True when member `key` is a JSON integer equal to `value`.
bool jsonIntegerMemberIs(const picojson::object& obj, const std::string& key, int64_t value);

// A JSON number truncated toward zero to 64 bits (saturating, so that no
// stored value can overflow the conversion); false for any other type.
bool jsonNumberToI64(const picojson::value& v, int64_t& out);

// The object member `key` when it is an object / an array, else null.
const picojson::object* jsonObjectMember(const picojson::object& obj, const std::string& key);
const picojson::array* jsonArrayMember(const picojson::object& obj, const std::string& key);

// Bytes as lower-case hexadecimal, first byte first, no separators.
std::string bytesToLowerHex(const uint8_t* bytes, std::size_t n);
template <std::size_t N>
std::string bytesToLowerHex(const std::array<uint8_t, N>& bytes) {
    return bytesToLowerHex(bytes.data(), N);
}

// True only when `text` has exactly 2n characters and every pair is two
// hexadecimal digits of either case. Bytes are written pair by pair; at the
// first bad digit it stops, so bytes before it are already written.
bool parseHexExact(std::string_view text, uint8_t* out, std::size_t n);
template <std::size_t N>
bool parseHexExact(std::string_view text, std::array<uint8_t, N>& out) {
    return parseHexExact(text, out.data(), N);
}

picojson::value u16ListToJson(const std::vector<uint16_t>& list);

// One member per device setting definition: {"value": number, "unit": text}.
picojson::value defaultSettingsToJson(const DeviceDefaultSettings& settings);
// Rows whose member is an object with a numeric "value" take that value,
// clamped to the row's range; the other rows keep what `settings` holds.
void defaultSettingsFromJson(const picojson::object& obj, DeviceDefaultSettings& settings);
// Each value limited to its definition row's minimum and maximum.
DeviceDefaultSettings clampDefaultSettings(const DeviceDefaultSettings& settings);

// The floor map's group key text from a group object's "id" member.
std::string readGroupAppearanceId(const picojson::object& group);

// Adds "id", "color", "icon" and "applicationId" of the last appearance
// record with this address (address 0 never matches).
void addGroupAppearanceFields(picojson::object& group, uint16_t address,
                              const std::vector<GroupAppearanceRecord>& appearances);

// picojson's text of `doc`, byte for byte, written through a buffer that
// grows in steps instead of one character at a time.
std::string serializeJson(const picojson::value& doc, bool pretty);

class NetworkModelFragments;

// The text of one document in its two forms, each serialised on first use:
// the JSON file keeps the pretty one, the database row the compact one. The
// document is a picojson value, or the pieces of a NetworkModelFragments that
// outlives the text.
class NetworkModelText {
public:
    explicit NetworkModelText(picojson::value doc) : doc_(std::move(doc)) {}
    explicit NetworkModelText(const NetworkModelFragments& fragments) : fragments_(&fragments) {}
    const std::string& pretty() const;
    const std::string& compact() const;
    // False when the document is not a JSON object.
    bool isObject() const;
    // The document's members; those of the pieces hold all but "nodes".
    const picojson::object& members() const;
    // Each node's "deviceUUID" text as stored; empty for a node without one.
    std::vector<std::string> deviceUuids() const;

private:
    std::string build(bool pretty) const;

    picojson::value doc_;
    const NetworkModelFragments* fragments_ = nullptr;
    mutable std::string pretty_;
    mutable std::string compact_;
    mutable bool havePretty_ = false;
    mutable bool haveCompact_ = false;
};

// The whole document of a model. `areaId` and `projectIndex` become "id" and
// "project_id".
picojson::value networkModelToJson(const NetworkModelState& state, int32_t areaId, int32_t projectIndex);
// Every member of that document but "nodes".
picojson::object networkModelHeadToJson(const NetworkModelState& state, int32_t areaId, int32_t projectIndex);

struct NetworkModelReadInfo {
    bool nextUnicastPresent = false;
    uint32_t nextUnicastAddress = 0;  // as read (0 already turned into 1)
};

// Reads a parsed document into a reset state. Malformed members are skipped
// as the format allows; nothing here fails.
NetworkModelReadInfo readNetworkModel(const picojson::object& doc, NetworkModelState& state);

// The virtual address of a Label UUID (0x8000..0xBFFF).
uint16_t labelUuidVirtualAddress(const std::array<uint8_t, 16>& labelUuid);

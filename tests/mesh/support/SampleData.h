/*
 * Loads the JSON sample file once and hands out its cases, with fields read as text, octets or
 * numbers. A test finds a case with caseById() and passes it to hex() or number(), which both go
 * through field(). A missing file, case or field throws with its name in the message, so a
 * misspelt id cannot pass as empty data. toHex() turns results back into text for comparison.
 */
#pragma once
// The published sample data (tests/data/mesh-sample-data.json), looked up by case id.
#ifndef PICOJSON_USE_INT64
#define PICOJSON_USE_INT64
#endif
#include <picojson.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace sample {

// The static is initialised on the first call and shared afterwards. If loading throws, it stays
// uninitialised and the next call tries again.
inline const picojson::value& document() {
    static const picojson::value doc = [] {
        std::ifstream in(std::string(TAVRIX_TESTDATA_DIR) + "/mesh-sample-data.json");
        if (!in) throw std::runtime_error("mesh-sample-data.json not found");
        std::stringstream ss;
        ss << in.rdbuf();
        picojson::value v;
        const std::string err = picojson::parse(v, ss.str());
        if (!err.empty()) throw std::runtime_error("mesh-sample-data.json: " + err);
        return v;
    }();
    return doc;
}

// The reference points into the static document, so it stays valid after the call. With duplicate
// ids the first case wins.
inline const picojson::object& caseById(const std::string& id) {
    for (const auto& c : document().get("cases").get<picojson::array>()) {
        if (c.get("id").get<std::string>() == id) return c.get<picojson::object>();
    }
    throw std::runtime_error("no sample case " + id);
}

// Two digits make one octet: "0aff" gives 0x0a, 0xff. Empty text gives an empty vector.
inline std::vector<uint8_t> fromHex(const std::string& text) {
    if (text.size() % 2) throw std::runtime_error("odd hex length: " + text);
    std::vector<uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    return out;
}

inline const picojson::value& field(const picojson::object& c, const std::string& key) {
    auto it = c.find(key);
    if (it == c.end()) throw std::runtime_error("sample case has no field " + key);
    return it->second;
}

inline std::vector<uint8_t> hex(const picojson::object& c, const std::string& key) {
    return fromHex(field(c, key).get<std::string>());
}

inline int64_t number(const picojson::object& c, const std::string& key) { return field(c, key).get<int64_t>(); }

// High nibble first and in lower case, so 0x0a becomes "0a"; comparisons with expected text depend
// on that case.
inline std::string toHex(const uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

template <typename C>
std::string toHex(const C& c) {
    return toHex(c.data(), c.size());
}

}  // namespace sample

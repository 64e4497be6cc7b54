/*
 * Runs picojson and turns both of its ways to fail, the error text and the thrown overflow_error,
 * into one returned string.
 */
#include "storage/JsonText.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

std::string parseJsonText(const std::string& text, picojson::value& out, bool wholeText) {
    std::string err;
    std::string::const_iterator end;
    try {
        end = picojson::parse(out, text.begin(), text.end(), &err);
    } catch (const std::overflow_error&) {
        out = picojson::value();
        return "number out of range";
    }
    if (!err.empty()) return err;
    // The parser stops after the first value, so "{} x" parses and only this test refuses it.
    if (wholeText && !std::all_of(end, text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }))
        return "text after the JSON value";
    return {};
}

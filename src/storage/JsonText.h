#pragma once
// picojson's parser as the storage code uses it. picojson throws for a number
// beyond the range of a double ("1e999"); here that is one more parse error,
// so a stored file holding one is refused like any other text that is not
// JSON instead of ending the process.
#include <picojson.h>

#include <string>

// The error text; empty when `out` holds the value. With `wholeText`, anything
// but white space after the value is an error as well.
std::string parseJsonText(const std::string& text, picojson::value& out, bool wholeText);

#pragma once
// Names of SIG models and texts of the configuration status codes. The model-name
// tables belong to the network model (storage/ModelNameTables.h) and are offered
// here too, so the access layer finds all four tables in one place.
#include <cstdint>
#include <map>
#include <string>

#include "storage/ModelNameTables.h"

// Foundation status codes 0 to 17.
const std::map<uint8_t, std::string>& configStatusNames();

// The text of a status code, or "Unknown" for a code the table lacks.
const std::string& configStatusText(uint8_t status);

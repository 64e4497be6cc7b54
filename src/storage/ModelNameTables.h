#pragma once
// Names of the Bluetooth SIG models, in three read-only tables. The network model
// prints them in model lists and derives element sides from them; the access layer
// reaches them through access/ModelTables.h. They live here because the network model
// sits below the access layer.
#include <cstdint>
#include <map>
#include <string>

const std::map<uint16_t, std::string>& sigServerModelNames();
const std::map<uint16_t, std::string>& sigClientModelNames();
const std::map<uint16_t, std::string>& extraModelNames();

// The name of a SIG model: server table, then client table, then the extra table.
// Null when no table has the id.
const std::string* sigModelName(uint16_t modelId);

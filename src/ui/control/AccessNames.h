#pragma once
// Names of access opcodes and of Bluetooth Mesh device properties, for the
// observed-traffic records, the logs and the sensor views.
#include <QString>
#include <QtGlobal>

#include <optional>
#include <span>

struct OpcodeName {
    quint32 opcode;
    const char* name;
};

struct DevicePropertyName {
    quint16 id;
    const char* name;
};

// The known opcodes, configuration, generic, light, sensor and BLOB models.
std::span<const OpcodeName> opcodeNameTable();
// The device properties in ascending id order.
std::span<const DevicePropertyName> devicePropertyNameTable();

// "GENERIC_ONOFF_STATUS"; "Unknown" for an opcode the table lacks.
QString opcodeNameText(quint32 opcode);
// "motion_sensed"; none for an id the table lacks.
std::optional<QString> devicePropertyName(quint16 id);

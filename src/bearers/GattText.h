#pragma once
// Text forms shared by the Bluetooth LE bearers, and their log channel (the Qt
// debug output).
#include <QString>

#include <cstdint>
#include <string>

#include "platform/ble/Ble.h"

// The error's own text; without one, "<FALLBACK> (0X<CODE>)" in capitals.
QString formatWinrtError(const platform::ble::BleError& error, const QString& fallback);
// A result code as eight upper-case hexadecimal digits.
QString formatErrorCode(uint32_t code);
// "0X" and the 48-bit address as twelve upper-case digits.
QString formatAddressHex(uint64_t address);
// The 48-bit address as six upper-case pairs, most significant first: "C2:11:22:33:44:55".
QString formatAddressMac(uint64_t address);
// A node's GATT Proxy state byte: "0x01:supported", "0X03:RESERVED", ...
QString formatGattProxyState(uint8_t state);
// The address held in six bytes, least significant first.
uint64_t addressFromMac(const uint8_t mac[6]);
QString trimmedText(const std::string& utf8);
// One line on the Qt debug output.
void gattLog(const QString& line);

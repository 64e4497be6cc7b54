#pragma once
// Text forms of numbers, byte strings, keys and MAC addresses as the system shows
// and stores them, their parsers, random keys, and the scaling of raw sensor
// readings by their device property. No state; any thread.
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

// Two hexadecimal digits; lower case unless `upperCase`.
QString formatHexByte(uint8_t value, bool upperCase = false);
// Every byte as two upper-case digits, joined by `separator` ("0A 1B 2C").
QString bytesToHex(std::span<const uint8_t> bytes, char separator = ' ');
// "0X" and four upper-case digits: addresses, key indexes and opcodes in the user
// interface and the logs.
QString formatHex16Text(uint16_t value);
// "0x" and the upper-case digits without leading zeros ("0x1000", "0x2"): model
// identifiers in audit records.
QString formatHex(uint32_t value);
// The same form with 2 digits below 256, 4 below 65536, else 8.
QString formatHexAuto(uint32_t value);
// value / divisor with at most three decimals ("12.5", "3").
QString formatScaledValue(uint64_t value, double divisor);
// 1 to 8 bytes: one little-endian number in decimal; 9 or more: each byte, blank-separated.
QString bytesToDecimalText(std::span<const uint8_t> bytes);
// level of 0..65535 as a percentage with at most one decimal ("50", "12.3").
QString formatLevelPercent(uint16_t level);
// "AA:BB:CC:DD:EE:FF" in stored order.
QString macToString(const std::array<uint8_t, 6>& mac);
// The same, last byte first, for addresses held least significant byte first; all
// zero gives empty text.
QString macToStringReversed(const std::array<uint8_t, 6>& mac);
// Twelve hexadecimal digits, with blanks, ":" or "-" anywhere between them; the first
// pair becomes byte 0. On false `out` is left as it was.
bool parseMac(const QString& text, std::array<uint8_t, 6>& out);
// Exactly 32 hexadecimal digits; every other character is skipped. On false `out` is
// left as it was.
bool hexToBytes(const QString& text, std::array<uint8_t, 16>& out);
// A new random 16-byte key as 32 upper-case hexadecimal digits.
QString randomKeyHex();
// Lets a test choose the keys that randomKeyHex hands out (to force collisions
// with keys in use); an empty function restores the system generator.
void setRandomKeyHexForTesting(std::function<QString()> source);

struct SensorPropertyScale {
    double scale = 1.0;
    std::string unit;  // UTF-8; empty when the property has no unit
    bool isSigned = false;
};

struct DecodedSensorValue {
    bool valid = false;
    int64_t raw = 0;
    double scaled = 0.0;
};

SensorPropertyScale sensorPropertyScale(uint16_t propertyId);
// Reads 1 to 8 little-endian bytes and scales them by the property. Invalid for no
// bytes, more than 8, or an unsigned 8-byte value that does not fit in 63 bits.
DecodedSensorValue decodeSensorValue(uint16_t propertyId, std::span<const uint8_t> raw);

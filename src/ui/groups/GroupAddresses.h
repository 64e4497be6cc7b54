#pragma once
// Group and virtual addresses as the groups show and derive them.
#include <QString>
#include <QtGlobal>

#include "storage/NetworkModelRecords.h"

inline constexpr quint16 kFirstGroupAddress = 0xC000;
inline constexpr quint16 kLastGroupAddress = 0xFEFF;

inline bool isStandardGroupAddress(quint16 address) {
    return address >= kFirstGroupAddress && address <= kLastGroupAddress;
}

// "0X%1" with four hexadecimal digits; empty text for 0.
QString groupAddressText(quint16 address);
// The virtual address (0x8000..0xBFFF) of a Label UUID.
quint16 virtualAddressOf(const Key128& labelUuid);
// The hexadecimal digits of `text` (anything else is dropped) as 16 bytes:
// false unless exactly 32 digits remain and they are not all zero.
bool parseLabelUuidText(const QString& text, Key128& out);
// 32 upper-case hexadecimal digits.
QString labelUuidDigits(const Key128& labelUuid);
// The 8-4-4-4-12 form, upper case.
QString labelUuidDisplayText(const Key128& labelUuid);

/*
 * Folds the digits from left to right into one value and writes out only on success, so a refused
 * text leaves the caller's variable unchanged.
 */
#include "storage/AddressText.h"

bool parseUInt16Digits(QStringView digits, int base, quint16& out) {
    if (digits.isEmpty()) return false;
    uint value = 0;
    for (QChar c : digits) {
        const char16_t u = c.unicode();
        int d;
        if (u >= '0' && u <= '9') {
            d = u - '0';
        } else if (u >= 'a' && u <= 'f') {
            d = u - 'a' + 10;
        } else if (u >= 'A' && u <= 'F') {
            d = u - 'A' + 10;
        } else {
            return false;
        }
        if (d >= base) return false;
        value = value * static_cast<uint>(base) + static_cast<uint>(d);
        // Tested after every digit so that value cannot wrap: before the test it is at most 0xFFFF
        // * 16 + 15.
        if (value > 0xFFFF) return false;
    }
    out = static_cast<quint16>(value);
    return true;
}

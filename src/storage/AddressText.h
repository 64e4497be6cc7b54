#pragma once
// Strict reading of 16-bit addresses from stored documents: digits only, no
// sign, no white space, nothing beyond 0xFFFF.
#include <QStringView>
#include <QtGlobal>

bool parseUInt16Digits(QStringView digits, int base, quint16& out);

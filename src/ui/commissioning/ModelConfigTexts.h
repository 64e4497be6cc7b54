#pragma once
// The texts of the model configuration menu and its questions.
#include <QString>

#include "ui/commissioning/ConfigMenuTarget.h"

// Four lower-case hexadecimal digits: "c001".
QString configHex4(int value);
// "AppKeyIndex 0x0001 (NetKeyIndex 0x0000)"
QString appKeyItemText(int netKeyIndex, int appKeyIndex);
QString appKeyDeleteQuestion(const ConfigMenuTarget& target);
QString bootloaderQuestion(const QString& macText);
// "Kitchen (0xc001)", "Group (0xc002)" for a group without a name.
QString groupItemText(const QString& name, quint16 address);

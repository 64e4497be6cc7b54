#pragma once
// The texts of ownership refusals, as the add-device panel shows them.
#include <QHash>
#include <QString>

#include "host/UiRecords.h"

namespace provtext {

// The device's trimmed name, else MAC, else UUID; "Device %1" when all are blank or unknown.
QString deviceLabel(const UiUnprovDevice* device, int idx);
// The Provisioning cell of a refused row.
QString blockedRowText(const QString& reason, const QString& ownerAreaName);
// The wrapper's message, or a general one when it gave none.
QString blockedReasonText(const QString& message);
// The shared box's text: the one entry alone, or a bulleted list of them all.
QString blockedBoxText(const QHash<int, QString>& messages);

}  // namespace provtext

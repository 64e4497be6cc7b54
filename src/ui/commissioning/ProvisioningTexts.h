#pragma once
// The texts of ownership refusals, as the add-device panel shows them.
#include <QHash>
#include <QString>
#include <QStringList>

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

// Why a configuration request failed. `status` is the node's status code, 0xFF when no
// status came back, -1 when the host never reported an outcome.
// "AppKey Add refused by the node: Insufficient Resources (0x05)."
// "Composition Data Get: no Composition Data Status from the node (timed out)."
QString requestFailureText(const QString& request, const QString& answer, int status);
// A provisioning result without a reason from the host.
QString provisioningFailureText(bool timedOut);
// A configuration run with failed tasks: how many, and the first of them.
QString failedTasksText(int failed, const QStringList& tasks);
// The status line's text of a failed step: "<device>: <stage> failed: <reason>".
QString failureLine(const QString& device, const QString& stage, const QString& reason);

}  // namespace provtext

#pragma once
// The kind and role texts of node classification, candidate matching and the
// context menu.
#include <QSet>
#include <QString>
#include <QStringList>

#include "host/UiRecords.h"
#include "ui/common/MapNodeInfo.h"

namespace tree {

// "LED", "DIMMER", "SENSOR", "OnOff Srv", "SWITCH", "OnOff" or empty, from the model names.
QString modelKindLabel(const UiNodeDetails& node);
// Lower case, blanks, "_" and "-" removed.
QString normalizedKindText(const QString& text);
QSet<QString> normalizedCapabilitySet(const QStringList& entries);
// The strongest capability of a normalised set ("hsl", "ctl", "lightness", "onoff"),
// else its entries sorted and joined with "+".
QString lightingCapabilityText(const QSet<QString>& set);
bool capabilitiesCompatible(const QString& normalizedKind, const QSet<QString>& mesh, const QSet<QString>& map);
// "LED", "DIMMER", "SWITCH", "SENSOR, Air Quality", "SENSOR, Motion" or "SENSOR".
QString mapDeviceRoleLabel(const MapNodeInfo& device);

}  // namespace tree

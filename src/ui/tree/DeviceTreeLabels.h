#pragma once
// The row texts and path keys of the network tree.
#include <QString>

#include "host/UiRecords.h"
#include "ui/tree/NodeClassification.h"

namespace tree {

// The name without a leading "Node_"; "(unnamed)" when nothing is left.
QString nodeDisplayName(const QString& name);
// The MAC alone without a kind label; "LED, 2 Ch, <mac>" style for lights,
// dimmers, switches and sensors; "<kind>, <mac>" otherwise.
QString channelModeNodeLabel(const UiNodeDetails& node, int channelCount, const QString& kindLabel);
QString elementViewNodeLabel(const UiNodeDetails& node, const SensorDescriptors& descriptors);
QString channelViewNodeLabel(const UiNodeDetails& node, const SensorDescriptors& descriptors);
// "srv", "cli", "srv_cli", "cli_srv"; other texts unchanged (trimmed).
QString shortSideText(const QString& side);
// "Elem 0x0002 (3m) (srv)"; "Elem 0x0002, (3m)" without a side.
QString elementRowLabel(const UiElementDetails& element);
// "0XC000".
QString hexAddressTextUpper(quint16 address);
// "AppKeyIndex 0x0005".
QString appKeyIndexText(int index);

QString nodePathKey(int unicast);
QString nodeLinkKey(int unicast);
QString elementLinkKey(quint16 address);

}  // namespace tree

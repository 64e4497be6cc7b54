#pragma once
// What a node of the snapshot is, read from its models: which elements count
// as channels, its device kind and capabilities, and the short label the tree
// shows for it. Pure functions of the node and the sensor descriptors known
// so far.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "host/UiRecords.h"

namespace tree {

namespace model {
constexpr quint32 GenericOnOffServer = 0x1000;
constexpr quint32 GenericOnOffClient = 0x1001;
constexpr quint32 GenericPowerOnOffSetupServer = 0x1007;
constexpr quint32 SensorServer = 0x1100;
constexpr quint32 LightLightnessServer = 0x1300;
constexpr quint32 LightLightnessClient = 0x1302;
constexpr quint32 LightCtlServer = 0x1303;
constexpr quint32 LightCtlClient = 0x1305;
constexpr quint32 LightCtlTemperatureServer = 0x1306;
constexpr quint32 LightHslServer = 0x1307;
constexpr quint32 LightHslClient = 0x1309;
constexpr quint32 LightHslHueServer = 0x130A;
constexpr quint32 LightHslSaturationServer = 0x130B;
constexpr quint32 LightLcServer = 0x130F;
constexpr quint32 LightLcSetupServer = 0x1310;
}  // namespace model

// Sensor property ids per element address, as the descriptor results filled them.
using SensorDescriptors = QHash<quint16, QList<quint16>>;

bool elementHasModel(const UiElementDetails& element, quint32 modelId);
// The element's first model with this identifier, or null.
const UiModelDetails* findModel(const UiElementDetails& element, quint32 modelId);
bool nodeHasModel(const UiNodeDetails& node, quint32 modelId);

// The channel test of one element (channel rows, numbering and counts).
bool elementQualifiesAsChannel(const UiElementDetails& element);
// Some element holds a Sensor Server, none a Generic OnOff or lighting server.
bool isSensorOnlyNode(const UiNodeDetails& node);
// Some element holds a Light Lightness, CTL, CTL Temperature, HSL or LC Server.
bool hasLightingServer(const UiNodeDetails& node);
// Elements that qualify as a channel or hold a Generic OnOff Client; all
// element addresses when none does.
QList<quint16> channelElementAddresses(const UiNodeDetails& node);
// Elements that qualify or hold a Generic OnOff Client; the element count when none.
int nodeChannelCount(const UiNodeDetails& node);

// "Sensor", "LightEncoder", "LightServer" or empty.
QString nodeDeviceKind(const UiNodeDetails& node);
QString elementDeviceKind(const UiNodeDetails& node, quint16 element);
// "OnOff", "Lightness", "CTL", "HSL" sorted ignoring case; ["presence"] or
// ["environment"] for a sensor.
QStringList nodeCapabilities(const UiNodeDetails& node, const SensorDescriptors& descriptors);
// "LED, CTL", "DIM, LL", "SWI", "SEN MOT", ... ; fromKind in the element view.
QString deviceKindLabel(const UiNodeDetails& node, bool fromKind, const SensorDescriptors& descriptors);

}  // namespace tree

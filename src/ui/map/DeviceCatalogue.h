#pragma once
// The device types of the palette: everything a type key implies, the display
// names, the picture folder, the highlight colours and the drop format.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "ui/map/DeviceCardData.h"

struct DeviceTemplate {
    int kind = UnknownKind;
    QString type;     // "LightServer", "LightEncoder", "Sensor", "Nfc"; empty when not valid
    QString profile;  // "ctl", "lightness", "hsl", "onoff", "presence", "environment" or empty
    int channelCount = 1;
    int application = 1;  // 1 Lighting, 2 HVAC, 3 Access Control
    bool valid = false;
};

inline const QString deviceAssetFolder = QStringLiteral(":/DORNAX/assets/devices/");
inline constexpr const char* linkTargetHighlightColour = "#BBF7D0";
inline constexpr const char* cardHighlightColour = "#1772E8";
inline constexpr const char* deviceChannelsMimeType = "application/x-device-channels";

// "dimmer_ctl_2" and the like; keys with an unknown kind give an invalid template.
DeviceTemplate deviceTemplateFromTypeKey(const QString& key);
QStringList lightModelsForTemplate(const DeviceTemplate& t);
// The profile word a list of light model names stands for ("OnOff" + "CTL" is "ctl").
QString profileFromLightModels(const QStringList& models);
// The lower-case kind word, resolved from type and models when the kind is unknown.
QString deviceKindWord(const DeviceCardData& data);
// The catalogue's name of a type key; empty for any other key (exact match).
QString deviceDisplayName(const QString& key);

// The drop format: one JSON object describing the device to place.
QByteArray deviceChannelsMimeData(const DeviceCardData& data);
// False when the bytes are not a JSON object; `out` is then untouched.
bool readDeviceChannelsMimeData(const QByteArray& bytes, DeviceCardData& out);

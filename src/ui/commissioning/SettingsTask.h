#pragma once
// The one device setting a freshly commissioned node gets from the project's
// default settings: a light's On Power Up state or a motion sensor's
// sensitivity. Plain decisions over a node snapshot; nothing is sent here.
#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

#include "host/UiRecords.h"
#include "storage/DeviceSettingDefinitions.h"

class MeshHostWrapper;

struct SettingsTask {
    enum Kind { None = 0, OnPowerUp = 1, Sensitivity = 2 };
    int kind = None;
    int dst = 0;           // the element that takes the message
    int appKeyIndex = -1;  // -1: no key found
    int value = 0;         // On Power Up state 0..2, or the sensitivity 0..15
    int sensorPropertyId = 0;
    QList<quint8> raw;     // the Sensor Gain setting, four bytes
};

inline constexpr quint16 kSensorGainSetting = 0x0074;

using DeviceSettingValues = std::array<int32_t, kDeviceSettingCount>;

// The project's saved default settings, or the built-in block when it holds
// none (also without a host), each value limited to its definition's range.
DeviceSettingValues commissioningSettings(const MeshHostWrapper* host);

// "%1:%2:%3" of unicast, element address and model id: the key of a model
// bound in the current run.
QString modelBindingKey(int unicast, int element, quint32 modelId);
// "%1:%2:%3" of unicast, NetKey index and AppKey index.
QString appKeyPairKey(int unicast, int netKeyIndex, int appKeyIndex);

// The AppKey index for a message to `modelId` on `element`: the key bound in
// this run, else the run's key when the model holds it, else its first bound
// key; -1 for a missing model or one without keys.
int settingsAppKeyIndex(int unicast, const UiElementDetails& element, quint32 modelId, int runAppKeyIndex,
                        const QHash<QString, int>& boundModelKeys);

// What to set on `node`: false when it is neither a light nor has a Sensor Server.
bool planSettingsTask(const UiNodeDetails& node, const DeviceSettingValues& values, int runAppKeyIndex,
                      const QHash<QString, int>& boundModelKeys, SettingsTask& out);

// The motion or presence property that carries the sensitivity, in the order
// of preference, among the properties a node describes; 0 when none.
quint16 preferredMotionProperty(const std::vector<uint16_t>& described);

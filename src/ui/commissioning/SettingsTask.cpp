/*
 * Chooses the one setting message for a node and the AppKey index that goes with it, working only
 * from the snapshot and the values passed in. planSettingsTask looks for a light first and for a
 * sensor only when there is none, and takes its number from the block that commissioningSettings
 * has limited. settingsAppKeyIndex makes each key choice; it looks up the current run's bindings
 * by modelBindingKey, so the map must be filled with keys of that same form.
 */
#include "ui/commissioning/SettingsTask.h"

#include <algorithm>

#include "host/MeshHostWrapper.h"
#include "storage/NetworkModelRecords.h"
#include "ui/commissioning/ProvisionRecoveryController.h"

namespace {

constexpr quint32 kPowerOnOffSetupServer = 0x1007;
constexpr quint32 kSensorServer = 0x1100;
// Light Lightness, Light CTL, Light CTL Temperature and Light LC Servers.
constexpr std::array<quint32, 4> kLightModels = {0x1300, 0x1303, 0x1306, 0x130F};
// Presence Detected, Motion Sensed, Motion Threshold, Motion Threshold Steps,
// Time Since Motion Sensed, Time Since Presence Detected.
constexpr std::array<quint16, 6> kMotionProperties = {0x004D, 0x0042, 0x0043, 0x00B8, 0x0068, 0x0069};
// Positions in DeviceSettingValues; they must follow any reordering of the settings table.
constexpr int kOnPowerUpValue = 8;
constexpr int kSensitivityValue = 0;

// The pointer points into e.models, so it lasts only while that list stays unchanged.
const UiModelDetails* findModel(const UiElementDetails& e, quint32 id) {
    for (const UiModelDetails& m : e.models)
        if (m.modelId == id) return &m;
    return nullptr;
}

bool isLightElement(const UiElementDetails& e) {
    return std::any_of(kLightModels.begin(), kLightModels.end(), [&e](quint32 id) { return findModel(e, id); });
}

}  // namespace

DeviceSettingValues commissioningSettings(const MeshHostWrapper* host) {
    // The built-in block is the settings table's: what a project starts with.
    DeviceSettingValues values = (host && host->hasDefaultSettings()) ? host->defaultSettings().values
                                                                      : DeviceDefaultSettings{}.values;
    const auto& rows = deviceSettingDefinitions();
    // For a row ranging from 0 to 15, a saved 20 becomes 15. std::clamp needs minimum <= maximum
    // in each row.
    for (size_t i = 0; i < values.size() && i < rows.size(); ++i)
        values[i] = std::clamp(values[i], rows[i].minimum, rows[i].maximum);
    return values;
}

QString modelBindingKey(int unicast, int element, quint32 modelId) {
    return QStringLiteral("%1:%2:%3").arg(unicast).arg(element).arg(modelId);
}

QString appKeyPairKey(int unicast, int netKeyIndex, int appKeyIndex) {
    return QStringLiteral("%1:%2:%3").arg(unicast).arg(netKeyIndex).arg(appKeyIndex);
}

int settingsAppKeyIndex(int unicast, const UiElementDetails& element, quint32 modelId, int runAppKeyIndex,
                        const QHash<QString, int>& boundModelKeys) {
    const UiModelDetails* model = findModel(element, modelId);
    if (!model) return -1;
    // Looked up before the snapshot's own list, so a key bound in this run counts even when the
    // snapshot does not show it yet.
    const auto bound = boundModelKeys.constFind(modelBindingKey(unicast, element.unicast, modelId));
    if (bound != boundModelKeys.constEnd()) return bound.value();
    if (model->boundAppKeys.isEmpty()) return -1;
    // With bound keys 2 and 5, run key 5 gives 5, while run key 3 gives 2.
    return model->boundAppKeys.contains(runAppKeyIndex) ? runAppKeyIndex : model->boundAppKeys.first();
}

// True does not promise a key: appKeyIndex may still be -1. On false, out is left untouched.
bool planSettingsTask(const UiNodeDetails& node, const DeviceSettingValues& values, int runAppKeyIndex,
                      const QHash<QString, int>& boundModelKeys, SettingsTask& out) {
    auto keyOf = [&](const UiElementDetails& e, quint32 id) {
        return settingsAppKeyIndex(node.unicast, e, id, runAppKeyIndex, boundModelKeys);
    };
    const bool light = std::any_of(node.elements.begin(), node.elements.end(), isLightElement);
    if (light) {
        for (const UiElementDetails& e : node.elements) {
            // The first element with this server settles the matter, even when its key is -1; the
            // light models are not tried then.
            if (!findModel(e, kPowerOnOffSetupServer)) continue;
            out = {SettingsTask::OnPowerUp, e.unicast, keyOf(e, kPowerOnOffSetupServer), values[kOnPowerUpValue], 0, {}};
            return true;
        }
        // No Power OnOff Setup Server: the node's unicast, with the first key of its light models.
        out = {SettingsTask::OnPowerUp, node.unicast, -1, values[kOnPowerUpValue], 0, {}};
        // Element order counts before the order in kLightModels. If no light model has a key, the
        // task goes out with -1.
        for (const UiElementDetails& e : node.elements) {
            for (quint32 id : kLightModels) {
                const int key = keyOf(e, id);
                if (key < 0) continue;
                out.appKeyIndex = key;
                return true;
            }
        }
        return true;
    }
    for (const UiElementDetails& e : node.elements) {
        if (!findModel(e, kSensorServer)) continue;
        // Limited before use, so the value and the gain bytes derive from the same level.
        const int level = std::clamp(int(values[kSensitivityValue]), 0, 15);
        out = {SettingsTask::Sensitivity, e.unicast, keyOf(e, kSensorServer), level, 0, motionSensitivityGain(level)};
        return true;
    }
    return false;
}

quint16 preferredMotionProperty(const std::vector<uint16_t>& described) {
    // The search walks kMotionProperties, so its order decides, not the node's: 0x0068 and 0x0042
    // described in that order give 0x0042.
    const auto found =
        std::find_first_of(kMotionProperties.begin(), kMotionProperties.end(), described.begin(), described.end());
    return found == kMotionProperties.end() ? 0 : *found;
}

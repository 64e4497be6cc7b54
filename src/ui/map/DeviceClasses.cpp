/*
 * Sorts map nodes into device classes from their type, display profile, light models and channel
 * count, with small shared helpers so that the tests compare in the same way.
 */
#include "ui/map/DeviceClasses.h"

namespace {

bool same(const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

bool hasCtlModel(const MapNode& node) {
    for (const QString& model : node.lightModels) {
        if (same(model, "CTL")) return true;
    }
    return false;
}

bool isEncoder(const MapNode& node) { return node.type == QLatin1String("LightEncoder"); }

}  // namespace

bool isDimmerOrCtlEncoder(const MapNode& node) {
    return isEncoder(node) && (same(node.displayProfile, "Dimmer") || hasCtlModel(node));
}

// Accepts whatever isDimmerOrCtlEncoder accepts, and switches as well.
bool isControllerNode(const MapNode& node) {
    return isEncoder(node) &&
           (same(node.displayProfile, "Dimmer") || same(node.displayProfile, "Switch") || hasCtlModel(node));
}

bool isLightServerNode(const MapNode& node) {
    return node.type == QLatin1String("LightServer") || same(node.displayProfile, "Led");
}

int mapNodeApplication(const MapNode& node) {
    // Tested first, so Nfc wins over Sensor when type and profile disagree. The type ignores case
    // here, unlike in isEncoder.
    if (same(node.displayProfile, "Nfc") || same(node.type, "Nfc")) return 3;
    // A sensor with another channel count falls through to 1.
    if ((same(node.displayProfile, "Sensor") || same(node.type, "Sensor")) && node.numberOfChannels == 4) return 2;
    return 1;
}

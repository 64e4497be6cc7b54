// Live on/off, lightness, colour temperature and HSL of linked elements.
#include <algorithm>

#include "ui/map/Canvas.h"
#include "ui/map/MapLinkStore.h"

namespace {

bool assign(int& field, int value) {
    if (field == value) return false;
    field = value;
    return true;
}

}  // namespace

ChannelLiveStates Canvas::liveStates() const {
    ChannelLiveStates states;
    for (const MapNode& node : mapNodes)
        for (const MapChannel& ch : node.channels)
            states.insert(ch.mapChannelId, {ch.on, ch.lightness, ch.temperature, ch.hue, ch.saturation});
    return states;
}

void Canvas::keepLiveStates(MapNode& node, const ChannelLiveStates& keep) {
    for (MapChannel& ch : node.channels) {
        const auto kept = keep.constFind(ch.mapChannelId);
        if (kept == keep.constEnd()) continue;
        ch.on = kept->on;
        ch.lightness = kept->lightness;
        ch.temperature = kept->temperature;
        ch.hue = kept->hue;
        ch.saturation = kept->saturation;
    }
}

void Canvas::applyLiveState(ushort element, const std::function<bool(MapChannel&)>& change) {
    if (element == 0 || !linkStore_ || !linkStore_->load()) return;
    // The element's channel id, found by its address rather than by asking
    // the links for every channel of the map.
    const QString channelId = linkStore_->mapIdForAddress(element);
    if (channelId.isEmpty()) return;
    for (MapNode& node : mapNodes) {
        bool changed = false;
        for (MapChannel& ch : node.channels) {
            if (ch.mapChannelId == channelId) changed = change(ch) || changed;
        }
        if (changed) {
            applyNodeToCards(node);
            emit nodeStateChanged(node.mapNodeId);
            return;
        }
    }
}

void Canvas::onMeshElementOnOffStateChanged(ushort element, bool on) {
    // A report of a group command arrives from every light at once: each
    // costs its own card, not a new list of the map's devices for the tree.
    applyLiveState(element, [on](MapChannel& ch) {
        if (ch.on == on) return false;
        ch.on = on;
        return true;
    });
}

void Canvas::onMeshElementLightnessStateChanged(ushort element, int lightness) {
    const int value = std::clamp(lightness, 0, 65535);
    applyLiveState(element, [value](MapChannel& ch) { return assign(ch.lightness, value); });
}

void Canvas::onMeshElementTemperatureStateChanged(ushort element, int temperature) {
    const int value = std::clamp(temperature, 800, 20000);
    applyLiveState(element, [value](MapChannel& ch) { return assign(ch.temperature, value); });
}

void Canvas::onMeshElementHslStateChanged(ushort element, int lightness, int hue, int saturation) {
    const int l = std::clamp(lightness, 0, 65535);
    const int h = std::clamp(hue, 0, 65535);
    const int s = std::clamp(saturation, 0, 65535);
    applyLiveState(element, [l, h, s](MapChannel& ch) {
        const bool a = assign(ch.lightness, l);
        const bool b = assign(ch.hue, h);
        const bool c = assign(ch.saturation, s);
        return a || b || c;
    });
}

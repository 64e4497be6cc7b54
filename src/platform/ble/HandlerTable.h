#pragma once
// The event handlers a Bluetooth LE backend keeps by token, in maps that the
// backend's own mutex guards.
#include <map>
#include <mutex>
#include <utility>

#include "platform/ble/Ble.h"

namespace platform::ble {

// Registers `value` under a new token from `next`.
template <class Map>
EventToken addHandler(std::mutex& mutex, EventToken& next, Map& handlers, typename Map::mapped_type value) {
    std::lock_guard<std::mutex> lock(mutex);
    const EventToken token = next++;
    handlers[token] = std::move(value);
    return token;
}

// Removes the handler of `token`. It is destroyed after the lock: what it
// holds (a device or session handle) may take the same lock as it goes.
template <class Map>
void removeHandler(std::mutex& mutex, Map& handlers, EventToken token) {
    typename Map::mapped_type gone;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = handlers.find(token);
    if (it == handlers.end()) return;
    gone = std::move(it->second);
    handlers.erase(it);
}

}  // namespace platform::ble

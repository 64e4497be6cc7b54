#pragma once
// Each area sends for its three applications (1 "Lighting", 2 "HVAC",
// 3 "Access Control") with an application key of its own. The assignment is
// kept in area_application_keys; the open area's copy is a process-wide cache
// that senders read without touching the database.
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

struct CurrentAreaAppKeys {
    int32_t areaId = 0;
    uint16_t lightingAppKeyIndex = 0;  // application 1
    uint16_t netKeyIndex = 0;          // of application 1's row; used for every application
    std::array<uint16_t, 4> appKeyIndexByApplication{};  // by application id; entry 0 unused
    std::array<bool, 4> validByApplication{};
    bool ready = false;  // application 1's key is known
};

// Guarded by currentAreaAppKeysMutex, which is never held during a database
// call or while another lock is taken. Readers copy what they need under it.
extern CurrentAreaAppKeys currentAreaAppKeys;
extern std::mutex currentAreaAppKeysMutex;

// A copy of the cache, taken under its mutex.
CurrentAreaAppKeys currentAreaAppKeysSnapshot();

struct AreaApplicationKeyRow {
    int32_t areaId = 0;
    int32_t applicationId = 0;
    uint16_t appKeyIndex = 0;
    uint16_t netKeyIndex = 0;
};

// Fills the cache for an area (all zero and false when its keys cannot be
// prepared); returns `ready`. -1 clears the cache.
bool setCurrentAreaKeys(int areaId);
void clearCurrentAreaKeys();
// Makes sure the area's state holds an AppKey on NetKey 0 for each
// application (creating those of applications 2 and 3 when needed) and
// records the assignment.
bool ensureAreaApplicationKeys(int areaId);
bool lookupAreaApplicationKey(int areaId, int applicationId, uint16_t& appKeyIndex, uint16_t& netKeyIndex);
std::vector<AreaApplicationKeyRow> listAreaApplicationKeys();
// Adds an AppKey to the open area's state (area 0 when none is open); it
// serves no application until ensureAreaApplicationKeys assigns it.
bool addAppKeyToCurrentArea(uint16_t netKeyIndex, uint16_t appKeyIndex, const std::array<uint8_t, 16>& key);

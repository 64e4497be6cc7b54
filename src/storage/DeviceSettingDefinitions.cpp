/*
 * Supplies the fixed rows that tie each setting to its range and its place in the block. Offsets
 * are four times the index: row 10 starts at byte 40 and ends at 44, the size of eleven 32-bit
 * values.
 */
#include "storage/DeviceSettingDefinitions.h"

// A new row also needs kDeviceSettingCount raised and the next free offset. Callers may keep the
// reference, as the static table lasts until process exit.
const std::vector<DeviceSettingDefinition>& deviceSettingDefinitions() {
    static const std::vector<DeviceSettingDefinition> table = {
        {0, "motion_sensor_sensitivity", "Sensitivity", "", 0, 15, 0},
        {1, "motion_sensor_time_occupancy_delay", "Time Occupancy Delay", "ms", 0, 16777215, 4},
        {2, "motion_sensor_time_fade_on", "Time Fade On", "ms", 0, 16777215, 8},
        {3, "motion_sensor_time_run_on", "Time Run On", "ms", 0, 16777215, 12},
        {4, "motion_sensor_time_fade", "Time Fade", "ms", 0, 16777215, 16},
        {5, "motion_sensor_time_prolong", "Time Prolong", "ms", 0, 16777215, 20},
        {6, "motion_sensor_time_fade_standby_auto", "Time Fade Standby Auto", "ms", 0, 16777215, 24},
        {7, "light_electrical_publish_interval", "Electrical Publish Interval", "secs", 0, 86400, 28},
        {8, "light_on_power_up", "On Power Up", "", 0, 2, 32},
        {9, "env_sensor_publish_interval", "Sensor Publish Interval", "secs", 0, 86400, 36},
        {10, "mesh_ttl", "TTL", "", 0, 127, 40},
    };
    return table;
}

/*
 * Pins the fixed tables and defaults that the network model code builds on: model names, the
 * element side derived from an element's models, hex texts, record defaults, recovery stages and
 * device setting definitions. Most tests run a table of inputs through one free function. The
 * later groups check that separate lists stay in step, such as setting definitions against the
 * built-in values stored at the same index.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "storage/DeviceSettingDefinitions.h"
#include "storage/ModelNameTables.h"
#include "storage/NetworkModelRecords.h"

TEST(ModelDisplayName, names_sig_and_vendor_models_as_the_tables_say) {
    struct Case {
        uint32_t id;
        const char* name;
    };
    // Ids up to 0xFFFF are looked up and fall back to "SIG" with four hex digits. Anything above
    // is a vendor id and is shown with eight digits, without a lookup of its lower half.
    const Case cases[] = {
        {0x0000, "Configuration Server"},
        {0x0001, "Configuration Client"},
        {0x1000, "Generic OnOff Server"},
        {0x1301, "Light Lightness Setup Server"},
        {0x1404, "Firmware Distribution Server"},
        {0x1015, "Generic Property  Client"},  // two blanks, as the table has it
        {0x1405, "Firmware Distribution Client"},
        {0x1312, "IEC 62386-104 Model"},
        {0x12AB, "SIG 0x12ab"},
        {0xFFFF, "SIG 0xffff"},
        {0x0016, "SIG 0x0016"},
        {0x10000, "VENDOR 0x00010000"},
        {0x01661000, "VENDOR 0x01661000"},  // lower half is Generic OnOff Server
        {0xFFFFFFFF, "VENDOR 0xffffffff"},
    };
    for (const Case& c : cases) EXPECT_EQ(modelDisplayName(c.id), c.name) << std::hex << c.id;
}

TEST(ModelDisplayName, tables_are_complete_and_each_id_has_one_table) {
    EXPECT_EQ(sigServerModelNames().size(), 49u);
    EXPECT_EQ(sigClientModelNames().size(), 31u);
    EXPECT_EQ(extraModelNames().size(), 1u);
    std::set<uint16_t> ids;
    for (const auto* t : {&sigServerModelNames(), &sigClientModelNames(), &extraModelNames()}) {
        // insert reports false for an id that is already in the set, so an id repeated in another
        // table fails here. The three tables together hold 81 ids.
        for (const auto& [id, name] : *t) EXPECT_TRUE(ids.insert(id).second) << std::hex << id;
    }
    for (const auto& [id, name] : sigServerModelNames()) EXPECT_NE(name.find("Server"), std::string::npos) << name;
    for (const auto& [id, name] : sigClientModelNames()) EXPECT_NE(name.find("Client"), std::string::npos) << name;
}

TEST(DeriveElementSide, foundation_servers_alone_give_no_side) {
    struct Case {
        std::vector<uint32_t> models;
        const char* side;
    };
    // Configuration, Health and Bridge Configuration Server do not count towards a side, but
    // foundation clients do, as Health Client shows. Any other server beats clients, whatever the
    // order of the models. The full 32 bit id decides, so 0x00011000 is not taken for 0x1000.
    const Case cases[] = {
        {{}, ""},
        {{0x0000, 0x0002}, ""},                        // Configuration and Health Server
        {{0x0000, 0x0002, 0x0008}, ""},                // Bridge Configuration Server too
        {{0x0000, 0x0002, 0x1001}, "client"},          // + Generic OnOff Client
        {{0x1001, 0x1102, 0x1000}, "server"},          // a server anywhere wins
        {{0x0000, 0x1312}, ""},                        // neither word
        {{0x0000, 0x01661000, 0x0003}, "client"},      // vendor model, Health Client
        {{0x00011000}, ""},                            // vendor id, never the SIG server
        {{0x1300}, "server"},
    };
    for (const Case& c : cases) {
        ElementRecord e;
        for (uint32_t id : c.models) {
            ModelRecord m;
            m.modelId = id;
            e.models.push_back(m);
        }
        EXPECT_EQ(deriveElementSide(e), c.side) << ::testing::PrintToString(c.models);
    }
}

TEST(Hex, lower_case_fixed_width_texts) {
    EXPECT_EQ(formatHex16(0), "0x0000");
    EXPECT_EQ(formatHex16(0xABCD), "0xabcd");
    EXPECT_EQ(formatHex32(0x1F), "0x0000001f");
    EXPECT_EQ(formatHex32(0xDEADBEEF), "0xdeadbeef");
}

TEST(Records, defaults_are_the_documented_ones) {
    const NodeRecord node;
    // Reading a node without the member gives the same value, so a change here also changes how
    // stored documents read.
    EXPECT_EQ(node.gattProxyState, 0xFF);
    EXPECT_EQ(node.mac, MacAddress{});
    EXPECT_TRUE(node.name.empty() && node.elements.empty() && node.appKeyIndexes.empty());

    const ModelRecord model;
    EXPECT_EQ(model.publicationTtl, 3);
    EXPECT_EQ(model.publicationAddr, 0u);

    EXPECT_EQ(GroupAppearanceRecord{}.applicationId, -1);
}

TEST(Records, recovery_stage_accepts_only_zero_to_three) {
    EXPECT_EQ(provisionRecoveryStageFromValue(0), ProvisionRecoveryStage::Composition);
    EXPECT_EQ(provisionRecoveryStageFromValue(3), ProvisionRecoveryStage::Settings);
    EXPECT_FALSE(provisionRecoveryStageFromValue(4));
    EXPECT_FALSE(provisionRecoveryStageFromValue(-1));
    // Cut to a byte before the check, 256 would become 0 and pass as Composition.
    EXPECT_FALSE(provisionRecoveryStageFromValue(256));
}

TEST(DeviceSettings, definitions_line_up_with_the_built_in_defaults) {
    const auto& defs = deviceSettingDefinitions();
    // Must stop the test on failure, since the loop below uses the position in defs to index the
    // other lists.
    ASSERT_EQ(defs.size(), kDeviceSettingCount);
    // Each call returns the same object, so a reference to it can be kept.
    EXPECT_EQ(&defs, &deviceSettingDefinitions());

    // The order is part of the contract: values are found by position, for example index 10 for
    // mesh_ttl. A new setting needs its key here too, because keys[i] is not range checked.
    const std::vector<std::string> keys = {
        "motion_sensor_sensitivity",       "motion_sensor_time_occupancy_delay",
        "motion_sensor_time_fade_on",      "motion_sensor_time_run_on",
        "motion_sensor_time_fade",         "motion_sensor_time_prolong",
        "motion_sensor_time_fade_standby_auto", "light_electrical_publish_interval",
        "light_on_power_up",               "env_sensor_publish_interval",
        "mesh_ttl"};
    const DeviceDefaultSettings builtIn;
    for (std::size_t i = 0; i < defs.size(); ++i) {
        EXPECT_EQ(defs[i].index, i);
        EXPECT_EQ(defs[i].key, keys[i]);
        // Each setting takes four bytes, so mesh_ttl at index 10 starts at byte 40.
        EXPECT_EQ(defs[i].byteOffset, 4 * i);
        // With the built-in values inside their ranges, clamping leaves untouched defaults as they
        // are.
        EXPECT_GE(builtIn.values[i], defs[i].minimum) << defs[i].key;
        EXPECT_LE(builtIn.values[i], defs[i].maximum) << defs[i].key;
    }
    EXPECT_EQ(defs[0].label, "Sensitivity");
    EXPECT_EQ(defs[0].unit, "");
    EXPECT_EQ(defs[1].unit, "ms");
    EXPECT_EQ(defs[1].maximum, 16777215);
    EXPECT_EQ(defs[7].unit, "secs");
    EXPECT_EQ(defs[10].label, "TTL");
    EXPECT_EQ(defs[10].maximum, 127);
    // Index 3 is motion_sensor_time_run_on, and 120000 ms is two minutes.
    EXPECT_EQ(builtIn.values[3], 120000);
}

/*
 * Checks how a NetworkModelState and its nodes, elements and models are turned into JSON and read
 * back. A filled model goes through networkModelToJson, picojson text and readNetworkModel and is
 * compared with the original, while smaller tests pin exact text, defaults, clamping and the
 * handling of bad input. The helpers parse text and read it into a fresh state, so members that
 * the reader leaves alone show their defaults.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/NetworkModelJson.h"
#include "storage/NodeJson.h"

namespace {

// A parse error is reported but does not end the test. The type check before get() matters because
// get() on a value of another type is an error in picojson; such text gives an empty object
// instead.
picojson::object parseObject(const std::string& text) {
    picojson::value v;
    const std::string err = picojson::parse(v, text);
    EXPECT_EQ(err, "") << text;
    return v.is<picojson::object>() ? v.get<picojson::object>() : picojson::object{};
}

NetworkModelState readText(const std::string& text) {
    NetworkModelState s;
    readNetworkModel(parseObject(text), s);
    return s;
}

// Gives sixteen consecutive byte values, so a first of 0x20 yields 0x20 to 0x2F. A reversed or
// shifted key therefore never compares equal.
Key128 bytes16(uint8_t first) {
    Key128 k{};
    for (int i = 0; i < 16; ++i) k[i] = static_cast<uint8_t>(first + i);
    return k;
}

// Fields that are not passed keep the record's defaults, such as a publication TTL of 3.
ModelRecord model(uint32_t id, std::vector<uint16_t> bound = {}, std::vector<uint32_t> subs = {}) {
    ModelRecord m;
    m.modelId = id;
    m.boundAppKeys = std::move(bound);
    m.subscribeAddr = std::move(subs);
    return m;
}

// Several NetKeys and AppKeys, nodes of four elements with vendor models,
// address and virtual groups, recovery records and default settings.
NetworkModelState richModel() {
    NetworkModelState s;
    s.hasLocalNode = true;
    s.primaryAddress = 1;
    s.elementCount = 1;
    s.listenGroups = {0xC000, 0xC001};
    s.txSeq = 4711;
    s.ivIndex = 0x12345678;
    s.ivUpdateFlag = true;
    for (uint16_t i = 0; i < 3; ++i) {
        NetKeyRecord k;
        k.netKeyIndex = i;
        k.nid = static_cast<uint8_t>(0x10 + i);
        // Each key field starts from its own base value, so two fields swapped in writing or
        // reading would break the comparison.
        k.encryptionKey = bytes16(0x20 + i);
        k.privacyKey = bytes16(0x40 + i);
        k.netKey = bytes16(0x60 + i);
        s.netKeys.push_back(k);
    }
    for (uint16_t i = 0; i < 4; ++i) {
        AppKeyRecord k;
        k.appKeyIndex = i;
        // AppKeys 0 and 2 go with NetKey 0, AppKeys 1 and 3 with NetKey 1; NetKey 2 has none.
        k.netKeyIndex = i % 2;
        k.aid = static_cast<uint8_t>(0x30 + i);
        k.key = bytes16(0x80 + i);
        s.appKeys.push_back(k);
    }
    for (uint16_t n = 0; n < 5; ++n) {
        NodeRecord node;
        // Nodes start four addresses apart because each has four elements: 0x0010, 0x0014, up to
        // 0x0020. Closer spacing would make element addresses overlap.
        node.unicast = static_cast<uint16_t>(0x0010 + 4 * n);
        // The quote, newline, control byte and backslash all need escaping in JSON. The slash also
        // ends the \x01 escape, which would otherwise swallow any hex digits after it.
        node.name = "Light \"" + std::to_string(n) + "\"\n\x01/\\";
        node.side = n % 2 ? "client_server" : "";
        node.deviceUUID = bytes16(static_cast<uint8_t>(n * 16));
        node.mac = {0x11, 0x22, 0x33, 0x44, 0x55, static_cast<uint8_t>(n)};
        node.devKey = bytes16(static_cast<uint8_t>(0xA0 + n));
        node.numElements = 4;
        node.companyId = 0x0166;
        node.productId = 0x0001;
        node.features = 0x0002;
        node.crpl = 0x0100;
        node.netKeyIndexes = {0, 1};
        node.appKeyIndexes = {{0, 0}, {1, 1}};
        for (uint16_t e = 0; e < 4; ++e) {
            ElementRecord el;
            el.unicast = static_cast<uint16_t>(node.unicast + e);
            // The first element has no side on purpose: the writer fills in the derived one, which
            // the round trip test allows for.
            el.side = e == 0 ? "" : "server";
            el.models.push_back(model(0x1000, {0, 1}, {0xC000, 0x8123}));
            // For the third element this gives 0x1302, the same id as the publishing model below,
            // so a model list with a repeated id has to survive as well.
            el.models.push_back(model(0x1300 + e));
            el.models.push_back(model(0x01660001));  // vendor
            ModelRecord pub = model(0x1302, {2});
            pub.publicationAddr = 0xC001;
            pub.publicationTtl = 7;
            // One period for each element. The top two bits pick the step and the low six count
            // steps: 0x03 is 3 steps of 100 ms, 0xBC is 60 steps of 10 s.
            pub.publicationPeriod = std::array<uint8_t, 4>{0x03, 0x3F, 0x7F, 0xBC}[e];
            pub.publicationRetransmit = 0x21;
            el.models.push_back(pub);
            node.elements.push_back(el);
        }
        s.nodes[node.unicast] = node;
    }
    ProvisionRecoveryRecord r;
    r.unicast = 0x0014;
    // The reader drops a recovery record whose UUID differs from that of the node at the same
    // address, so it is copied from there. The node must already be in the map, since operator[]
    // would otherwise add an empty one.
    r.deviceUuid = s.nodes[0x0014].deviceUUID;
    r.applicationId = 2;
    r.netKeyIndex = 0;
    r.appKeyIndex = 1;
    r.stage = ProvisionRecoveryStage::Configuration;
    r.lastError = "timeout";
    r.updatedAt = "2024-05-01T10:00:00Z";
    r.lightOnPowerUp = 2;
    r.motionSensorSensitivity = 7;
    s.recoveries[r.unicast] = r;
    s.groups[0xC000] = GroupRecord{"Hall", false, 0xC000, {}};
    // This group has no entry in groupAppearances, so the round trip also shows that reading does
    // not invent one.
    s.groups[0xC001] = GroupRecord{"Office", false, 0xC001, {}};
    const Key128 label = bytes16(0xF0);
    // The label is both the map key and a member, and the address is computed from it; all three
    // must agree for the record to read back equal.
    s.virtualGroups[label] = GroupRecord{"Virtual", true, labelUuidVirtualAddress(label), label};
    s.groupAppearances.push_back({"group_1", "#ff0000", "bulb", 1, 0xC000});
    s.groupAppearances.push_back({"group_9", "", "", -1, labelUuidVirtualAddress(label)});
    // The last node starts at 0x0020 and takes four addresses, so 0x0024 is the next one free.
    s.nextUnicastAddress = 0x0024;
    // Index 10 is mesh_ttl. Its built-in value is 3, so 5 can only come back if the setting was
    // really written and read.
    s.defaultSettings.values[10] = 5;
    s.hasDefaultSettings = true;
    return s;
}

TEST(NetworkModelJson, rich_model_reads_back_equal_from_pretty_and_compact_text) {
    const NetworkModelState s = richModel();
    // The two numbers become "id" and "project_id" in the document.
    const picojson::value doc = networkModelToJson(s, 3, 2);
    for (const bool pretty : {true, false}) {
        NetworkModelState back = readText(doc.serialize(pretty));
        EXPECT_EQ(back.hasLocalNode, true);
        EXPECT_EQ(back.primaryAddress, s.primaryAddress);
        EXPECT_EQ(back.elementCount, s.elementCount);
        EXPECT_EQ(back.listenGroups, s.listenGroups);
        EXPECT_EQ(back.txSeq, s.txSeq);
        EXPECT_EQ(back.ivIndex, s.ivIndex);
        EXPECT_EQ(back.ivUpdateFlag, s.ivUpdateFlag);
        EXPECT_EQ(back.netKeys, s.netKeys);
        EXPECT_EQ(back.appKeys, s.appKeys);
        EXPECT_EQ(back.nextUnicastAddress, s.nextUnicastAddress);
        EXPECT_EQ(back.recoveries, s.recoveries);
        EXPECT_EQ(back.groups, s.groups);
        EXPECT_EQ(back.virtualGroups, s.virtualGroups);
        EXPECT_EQ(back.groupAppearances, s.groupAppearances);
        EXPECT_EQ(back.defaultSettings, s.defaultSettings);
        EXPECT_TRUE(back.hasDefaultSettings);
        ASSERT_EQ(back.nodes.size(), s.nodes.size());
        for (const auto& [unicast, node] : s.nodes) {
            NodeRecord expected = node;
            // An empty element side is written (and read) as the derived one.
            for (auto& e : expected.elements) {
                // Element 0 of each node holds 0x1000, a server model, so its expected side
                // becomes "server".
                if (e.side.empty()) e.side = deriveElementSide(e);
            }
            EXPECT_EQ(back.nodes.at(unicast), expected) << unicast;
        }
    }
}

TEST(NetworkModelJson, text_is_stable_byte_for_byte_and_sorted) {
    const picojson::value doc = networkModelToJson(richModel(), 3, 2);
    const std::string pretty = serializeJson(doc, true);
    EXPECT_EQ(pretty, doc.serialize(true));  // exactly picojson's text
    EXPECT_EQ(serializeJson(doc, false), doc.serialize(false));
    const NetworkModelState back = readText(pretty);
    // Writing the model again after reading it gives the same text, because the derived element
    // sides are already in the first text.
    EXPECT_EQ(networkModelToJson(back, 3, 2).serialize(true), pretty);
    const std::string compact = networkModelToJson(back, 3, 2).serialize(false);
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    EXPECT_EQ(compact.find("\": "), std::string::npos);
    // rfind with position 0 tests the start of the text. appKeys comes first because picojson
    // keeps object members in a sorted map.
    EXPECT_EQ(compact.rfind("{\"appKeys\":[", 0), 0u) << compact.substr(0, 40);
}

TEST(NetworkModelJson, pretty_form_of_a_small_model) {
    NetworkModelState s;
    s.hasLocalNode = true;
    s.primaryAddress = 1;
    s.elementCount = 1;
    s.nextUnicastAddress = 2;
    NetKeyRecord k;
    // Shows up in the text below as decimal 104, since numbers are written without hex.
    k.nid = 0x68;
    k.netKey = bytes16(0);
    s.netKeys.push_back(k);
    s.groups[0xC000] = GroupRecord{"Hall", false, 0xC000, {}};
    const std::string text = networkModelToJson(s, 0, 1).serialize(true);
    const std::string head =
        "{\n"
        "  \"appKeys\": [],\n"
        "  \"default_settings\": {\n"
        "    \"env_sensor_publish_interval\": {\n"
        "      \"unit\": \"secs\",\n"
        "      \"value\": 10\n"
        "    },\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // The text between head and tail is the rest of the settings, which the size check and the
    // samples at the end cover.
    const std::string tail =
        "  \"groups\": [\n"
        "    {\n"
        "      \"addr\": 49152,\n"
        "      \"name\": \"Hall\",\n"
        "      \"type\": \"addr\"\n"
        "    }\n"
        "  ],\n"
        "  \"id\": 0,\n"
        "  \"ivIndex\": 0,\n"
        "  \"ivUpdateFlag\": false,\n"
        "  \"localNode\": {\n"
        "    \"elements\": 1,\n"
        "    \"listenGroups\": [],\n"
        "    \"primary\": 1\n"
        "  },\n"
        "  \"netKeys\": [\n"
        "    {\n"
        "      \"encryptionKey\": \"00000000000000000000000000000000\",\n"
        "      \"netKey\": \"000102030405060708090a0b0c0d0e0f\",\n"
        "      \"netKeyIndex\": 0,\n"
        "      \"nid\": 104,\n"
        "      \"privacyKey\": \"00000000000000000000000000000000\"\n"
        "    }\n"
        "  ],\n"
        "  \"nextUnicastAddress\": 2,\n"
        "  \"nodes\": [],\n"
        "  \"project_id\": 1,\n"
        "  \"provisionRecoveries\": [],\n"
        "  \"schemaVersion\": 6,\n"
        "  \"txSeq\": 0\n"
        "}\n";
    // Guards the subtraction below: with a shorter text the unsigned sizes would wrap round and
    // substr would throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // All eleven settings are written, with their units.
    const auto settings = parseObject(text).at("default_settings").get<picojson::object>();
    // settings has to be a copy, because parseObject returns a temporary that is gone after the
    // statement; a reference into it would dangle.
    EXPECT_EQ(settings.size(), 11u);
    EXPECT_EQ(settings.at("motion_sensor_time_fade_on").serialize(), "{\"unit\":\"ms\",\"value\":500}");
    EXPECT_EQ(settings.at("mesh_ttl").serialize(), "{\"unit\":\"\",\"value\":3}");
}

// The finest step that can hold the period is chosen, so 1000 ms becomes 10 steps of 100 ms, 0x0A,
// and not one step of 1 s. 64000 is kept as 63 steps of 1 s, 0x7F, and longer periods than the
// format can hold end at 0xFF. Half steps do not all round one way: 150 gives one step, 250 gives
// three.
TEST(NodeJson, publish_period_from_milliseconds) {
    const struct {
        uint32_t ms;
        uint8_t byte;
    } cases[] = {{300, 0x03}, {1000, 0x0A}, {600000, 0xBC}, {0, 0x00}, {150, 0x01}, {250, 0x03},
                 {6300, 0x3F}, {64000, 0x7F}, {37800000, 0xFF}, {99999999, 0xFF}};
    for (const auto& c : cases) EXPECT_EQ(publishPeriodFromMs(c.ms), c.byte) << c.ms;
    EXPECT_EQ(encodePublishPeriod(-1.0), 0);
    // A tiny positive period still gives one step, because a byte of 0 would mean no periodic
    // publishing.
    EXPECT_EQ(encodePublishPeriod(0.01), 0x01);
}

// The long decimals are what 3 * 0.1 * 1000 gives in double arithmetic, and reading has to land on
// the same step count again. Byte 0x41, one step of 1 s, comes back as 0x0A, ten steps of 100 ms:
// the length survives but the byte does not. A raw 321 keeps its low byte, 321 - 256 = 65 or 0x41.
TEST(NodeJson, publish_period_text_reads_back_as_the_same_period) {
    const struct {
        uint8_t byte;
        const char* text;
        uint8_t readBack;
    } cases[] = {{0x03, "300.00000000000006", 0x03}, {0x3F, "6300.0000000000009", 0x3F},
                 {0x41, "1000", 0x0A}, {0x00, "0", 0x00}, {0xBC, "600000", 0xBC}};
    for (const auto& c : cases) {
        ModelRecord m;
        m.publicationPeriod = c.byte;
        const std::string text = modelToJson(m).serialize();
        // The closing comma pins the whole number, so 1000 cannot match the start of a longer one.
        const std::string expected = std::string("\"publicationPeriodMs\":") + c.text + ",";
        EXPECT_NE(text.find(expected), std::string::npos) << text;
        EXPECT_EQ(modelFromJson(parseObject(text)).publicationPeriod, c.readBack) << text;
    }
    // The raw byte is taken only without the milliseconds.
    EXPECT_EQ(modelFromJson(parseObject(R"({"publicationPeriod": 321})")).publicationPeriod, 0x41);
    EXPECT_EQ(modelFromJson(parseObject(R"({"publicationPeriodMs": 300, "publicationPeriod": 9})")).publicationPeriod,
              0x03);
    const ModelRecord bare = modelFromJson(parseObject("{}"));
    EXPECT_EQ(bare.publicationTtl, 3);
    EXPECT_EQ(bare.publicationPeriod, 0);
}

TEST(NodeJson, mac_text_order_follows_the_schema_flag) {
    const auto obj = parseObject(R"({"mac": "665544332211"})");
    // MacAddress holds the least significant byte first. With the flag set the text is taken as
    // most significant first and reversed, so its last pair, 11, lands in mac[0]; without the flag
    // the pairs are stored in text order.
    EXPECT_EQ(nodeFromJson(obj, true).mac, (MacAddress{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    EXPECT_EQ(nodeFromJson(obj, false).mac, (MacAddress{0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
    const std::string written = nodeToJson(nodeFromJson(obj, true)).serialize();
    EXPECT_NE(written.find("\"mac\":\"665544332211\""), std::string::npos) << written;

    // The document's schema version decides: 2 and later are most significant first.
    for (const auto& [schema, first] : {std::pair{1, 0x66}, std::pair{2, 0x11}, std::pair{6, 0x11}}) {
        const NetworkModelState s = readText(R"({"schemaVersion": )" + std::to_string(schema) +
                                             R"(, "nodes": [{"unicast": 5, "mac": "665544332211"}]})");
        // Looking at one byte is enough, since the two orders put different ends of the text
        // there.
        EXPECT_EQ(s.nodes.at(5).mac[0], first) << schema;
    }
}

TEST(NodeJson, node_members_and_their_defaults) {
    // Without "numElements" the count comes from the element list, and "nodeSide" stands in for a
    // missing "side". When both are given, "numElements" and "side" win, even if the count
    // disagrees with the list as in the second document.
    NodeRecord n = nodeFromJson(parseObject(R"({"elements": [{}, {}, {}], "nodeSide": "client"})"), true);
    EXPECT_EQ(n.numElements, 3);
    EXPECT_EQ(n.elements.size(), 3u);
    EXPECT_EQ(n.side, "client");
    EXPECT_EQ(n.gattProxyState, 0xFF);
    n = nodeFromJson(parseObject(R"({"numElements": 2, "elements": [{}, {}, {}], "side": "server",
                                     "nodeSide": "client"})"),
                     true);
    EXPECT_EQ(n.numElements, 2);
    EXPECT_EQ(n.elements.size(), 3u);
    EXPECT_EQ(n.side, "server");

    // 4096 is 0x1000, Generic OnOff Server, so an empty side is replaced by the derived "server"
    // on reading.
    const ElementRecord e = elementFromJson(parseObject(R"({"side": "", "models": [{"modelId": 4096}]})"));
    EXPECT_EQ(e.side, "server");
    EXPECT_NE(elementToJson(e).serialize().find("\"side\":\"server\""), std::string::npos);

    // Empty key lists are left out; the element list always stays.
    const std::string bare = nodeToJson(NodeRecord{}).serialize();
    EXPECT_EQ(bare.find("netKeyIndexes"), std::string::npos);
    EXPECT_EQ(bare.find("appKeyIndexes"), std::string::npos);
    EXPECT_NE(bare.find("\"elements\":[]"), std::string::npos);
    // The default 0xFF is not written; a document without the member reads back as 0xFF.
    EXPECT_EQ(bare.find("gattProxyState"), std::string::npos);
}

TEST(NetworkModelJson, recovery_records_need_a_matching_node_and_valid_members) {
    const std::string uuid = "000102030405060708090a0b0c0d0e0f";
    const std::string node = R"({"unicast": 16, "deviceUUID": ")" + uuid + R"("})";
    // Builds a document with one node and one recovery record for it. extra is pasted in after the
    // last member, so it must be empty or begin with a comma.
    auto recovery = [&](const std::string& extra) {
        return R"({"nodes": [)" + node + R"(], "provisionRecoveries": [{"unicast": 16, "deviceUuid": ")" + uuid +
               R"(", "applicationId": 1, "netKeyIndex": 0, "appKeyIndex": 0)" + extra + "}]}";
    };
    const NetworkModelState kept = readText(recovery(R"(, "stage": 3)"));
    ASSERT_EQ(kept.recoveries.size(), 1u);
    // Neither setting is in the text, so 5 and 0 are the values a record gets when they are
    // missing.
    EXPECT_EQ(kept.recoveries.at(16).motionSensorSensitivity, 5);
    EXPECT_EQ(kept.recoveries.at(16).lightOnPowerUp, 0);
    EXPECT_EQ(kept.recoveries.at(16).stage, ProvisionRecoveryStage::Settings);

    // Stage 4 lies past the last known stage, and a record with no stage is refused too, not taken
    // as stage 0.
    EXPECT_TRUE(readText(recovery(R"(, "stage": 4)")).recoveries.empty());
    EXPECT_TRUE(readText(recovery("")).recoveries.empty());
    std::string otherUuid = recovery(R"(, "stage": 0)");
    // rfind hits the UUID of the recovery record, which comes after the node's, so the two no
    // longer match.
    otherUuid.replace(otherUuid.rfind("0f"), 2, "ff");
    EXPECT_TRUE(readText(otherUuid).recoveries.empty());
    std::string appZero = recovery(R"(, "stage": 0)");
    // 18 is the length of the quoted name, colon, blank and digit being replaced; an applicationId
    // of 0 drops the record.
    appZero.replace(appZero.find("\"applicationId\": 1"), 18, "\"applicationId\": 0");
    EXPECT_TRUE(readText(appZero).recoveries.empty());
    EXPECT_TRUE(readText(R"({"provisionRecoveries": [{"unicast": 16, "deviceUuid": ")" + uuid +
                         R"(", "applicationId": 1, "netKeyIndex": 0, "appKeyIndex": 0, "stage": 0}]})")
                    .recoveries.empty());
}

TEST(NetworkModelJson, groups_and_appearance_ids) {
    const NetworkModelState s = readText(R"({"groups": [
        {"type": "addr", "addr": 5, "name": "low"},
        {"type": "addr", "addr": 49153, "id": "12"},
        {"type": "addr", "addr": 49154, "id": 12},
        {"type": "addr", "addr": 49155, "id": "group_12"},
        {"type": "addr", "addr": 49156, "id": "abc"},
        {"type": "addr", "addr": 49157, "id": "-3"},
        {"type": "addr", "addr": 49158, "id": -3},
        {"type": "addr", "addr": 49159, "id": " +0042"},
        {"type": "addr", "addr": 49160, "id": "99999999999"},
        {"type": "uuid", "uuid": "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "color": "blue"},
        {"type": "uuid", "uuid": "f0f1"},
        {"type": "other", "addr": 49161},
        {"addr": 49162},
        "not an object"
    ]})");
    // Address 5 and the eight from 49153 to 49160 are kept. The short UUID, the unknown type, the
    // missing type and the bare string add no group.
    EXPECT_EQ(s.groups.size(), 9u);
    EXPECT_EQ(s.groups.at(5).name, "low");
    EXPECT_EQ(s.virtualGroups.size(), 1u);
    std::vector<std::string> ids;
    for (const auto& a : s.groupAppearances) ids.push_back(a.id);
    // Non-negative numbers, given as number or as text, become "group_" plus the value: " +0042"
    // gives group_42, and 99999999999 is held at the largest 32 bit int. Other text stays as it
    // is, so "-3" is kept, while the number -3 leaves no appearance at all. The last, empty id
    // belongs to the virtual group, whose color alone is enough for an entry.
    EXPECT_EQ(ids, (std::vector<std::string>{"group_12", "group_12", "group_12", "abc", "-3", "group_42",
                                             "group_2147483647", ""}));
    EXPECT_EQ(s.groupAppearances.back().color, "blue");
    EXPECT_EQ(s.groupAppearances.back().address, labelUuidVirtualAddress(s.virtualGroups.begin()->first));

    // A group below the group range is written back unchanged.
    const std::string text = networkModelToJson(s, 0, 0).serialize();
    EXPECT_NE(text.find(R"({"addr":5,"name":"low","type":"addr"})"), std::string::npos);
}

TEST(NetworkModelJson, default_settings_are_clamped_on_reading) {
    const NetworkModelState s = readText(R"({"default_settings": {"mesh_ttl": {"value": 500},
        "motion_sensor_sensitivity": {"value": "3"}, "light_on_power_up": 2}})");
    EXPECT_TRUE(s.hasDefaultSettings);
    DeviceDefaultSettings expected;
    // Only the TTL changes, from 500 to its maximum of 127. The other two entries are ignored, one
    // for its text value and one for not being an object, and keep their defaults.
    expected.values[10] = 127;
    EXPECT_EQ(s.defaultSettings, expected);
    // An empty object still counts as settings being present; an array does not.
    EXPECT_TRUE(readText(R"({"default_settings": {}})").hasDefaultSettings);
    EXPECT_FALSE(readText(R"({"default_settings": []})").hasDefaultSettings);

    DeviceDefaultSettings wild;
    wild.values.fill(-5);
    // Lies above the 24 bit maximum of 16777215, which is where it is clamped, while -5 is raised
    // to 0.
    wild.values[1] = 20000000;
    const DeviceDefaultSettings clamped = clampDefaultSettings(wild);
    EXPECT_EQ(clamped.values[0], 0);
    EXPECT_EQ(clamped.values[1], 16777215);
}

// A mark past 24 bits, as an older version stored after the last SEQs, reads
// as every SEQ used, never as a wrapped low value.
TEST(NetworkModelJson, sequence_mark_reads_within_24_bits) {
    // 16777471 is 2^24 + 255 and would read as 255 if cut to 24 bits; 4294967296 is 2^32 and would
    // read as 0 in 32 bits. Both low marks would allow SEQs to be used again.
    const struct {
        const char* text;
        uint32_t mark;
    } cases[] = {
        {R"({"txSeq": 1000})", 1000},
        {R"({"txSeq": 16777215})", 0xFFFFFF},
        {R"({"txSeq": 16777471})", 0xFFFFFF},
        {R"({"txSeq": 4294967296})", 0xFFFFFF},
        {R"({"txSeq": -1})", 0xFFFFFF},
    };
    for (const auto& c : cases) EXPECT_EQ(readText(c.text).txSeq, c.mark) << c.text;
}

TEST(NetworkModelJson, hex_texts) {
    Key128 k{};
    EXPECT_TRUE(parseHexExact("000102030405060708090A0B0C0D0E0f", k));
    EXPECT_EQ(bytesToLowerHex(k), "000102030405060708090a0b0c0d0e0f");
    Key128 partial{};
    // The target is filled while parsing, so after a false result it may hold part of a key and
    // must not be used. A text of the wrong length is refused before any byte is written.
    EXPECT_FALSE(parseHexExact("0102zz030405060708090a0b0c0d0e0f", partial));
    EXPECT_EQ(partial[0], 1);  // written up to the bad digit
    EXPECT_EQ(partial[1], 2);
    EXPECT_EQ(partial[2], 0);
    Key128 untouched{};
    EXPECT_FALSE(parseHexExact("0102", untouched));
    EXPECT_EQ(untouched, Key128{});
}

// Stored rows are read through parseJsonObject; a number beyond the range of
// a double in one once ended the process.
TEST(NetworkModelJson, object_text_with_a_number_beyond_a_double_is_refused) {
    picojson::object obj;
    EXPECT_TRUE(parseJsonObject(R"({"area_id": 1e300})", obj));
    for (const char* text : {R"({"area_id": 1e999})", R"({"a": [-1E400]})", "[1]", "{"}) {
        // Planted so that a refused text can be seen to leave the caller's object alone. "[1]" is
        // valid JSON but still refused, as it is not an object.
        picojson::object untouched{{"kept", picojson::value(true)}};
        EXPECT_FALSE(parseJsonObject(text, untouched)) << text;
        EXPECT_EQ(untouched.size(), 1u) << text;
    }
}

// Members of the wrong type, numbers far outside every range and elements of
// the wrong kind are skipped or truncated; the reader never stops early.
TEST(NetworkModelJson, malformed_members_never_abort_the_read) {
    const NetworkModelState s = readText(R"({
        "schemaVersion": "6", "nextUnicastAddress": 1e300, "ivIndex": -1, "ivUpdateFlag": 1,
        "localNode": {"primary": -1e300, "elements": 300, "listenGroups": [49152, "x", null, 1e30]},
        "netKeys": [1, {"netKeyIndex": 0}, {"netKeyIndex": 7, "encryptionKey": "12", "privacyKey": 5, "netKey": ""},
                    {"netKeyIndex": 70000, "nid": 255, "encryptionKey": "", "privacyKey": "", "netKey": "zz"}],
        "appKeys": [{"appKeyIndex": 1, "netKeyIndex": 0, "aid": 300, "key": "00"}, {"appKeyIndex": 2}],
        "nodes": [{"unicast": "1"}, [], {"elements": [1, {"models": [1, {"modelId": 1e25, "boundAppKeys": ["a", 3],
                  "subscribeAddr": {}, "publicationPeriodMs": -1e300}]}]}],
        "provisionRecoveries": {}, "txSeq": 4294967297, "groups": [{"type": "addr", "addr": 1e300}],
        "default_settings": {"mesh_ttl": {"value": -1e300}}
    })");
    // Huge values end at the limits of the field: 1e300 gives all ones and -1e300 gives 0. Values
    // just past a small field lose their high bits instead, so 300 elements become 300 - 256 = 44.
    EXPECT_EQ(s.nextUnicastAddress, 0xFFFFFFFFu);
    EXPECT_EQ(s.ivIndex, 0xFFFFFFFFu);
    EXPECT_FALSE(s.ivUpdateFlag);
    EXPECT_TRUE(s.hasLocalNode);
    EXPECT_EQ(s.primaryAddress, 0);
    EXPECT_EQ(s.elementCount, 44);
    EXPECT_EQ(s.listenGroups, (std::vector<uint16_t>{0xC000, 0xFFFF}));
    // The key texts must be strings for an entry to count, but need not be valid hex: the last
    // entry is kept despite "zz", and the one with a numeric privacyKey is dropped. Its index
    // 70000 keeps the low 16 bits, 4464.
    ASSERT_EQ(s.netKeys.size(), 1u);
    EXPECT_EQ(s.netKeys[0].netKeyIndex, 70000 & 0xFFFF);
    EXPECT_EQ(s.netKeys[0].nid, 0x7F);
    ASSERT_EQ(s.appKeys.size(), 1u);
    EXPECT_EQ(s.appKeys[0].aid, 300 & 0xFF);
    ASSERT_EQ(s.nodes.size(), 1u);
    // The node without a unicast is stored under 0, and the stray numbers in front of the element
    // and the model are skipped without taking up a position.
    const ModelRecord& m = s.nodes.at(0).elements.at(0).models.at(0);
    EXPECT_EQ(m.boundAppKeys, (std::vector<uint16_t>{3}));
    EXPECT_EQ(s.txSeq, 0xFFFFFFu);  // used up, not wrapped round to SEQs sent before
    EXPECT_EQ(s.groups.size(), 1u);
    EXPECT_EQ(s.defaultSettings.values[10], 0);
}

}  // namespace

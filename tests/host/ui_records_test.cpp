/*
 * Checks the conversions from stored records and stack results to what the user interface shows:
 * node details, group maps, key text, status texts and JSON. Most tests build a record by hand,
 * convert it once and compare the fields. The snapshot converter is the exception: it remembers
 * its last input, so its steps run in order on one object and each is judged against the step
 * before.
 */
#include <gtest/gtest.h>

#include <QMetaType>

#include "access/ModelTables.h"
#include "host/MeshHostWrapperText.h"
#include "host/NodeSnapshots.h"
#include "host/UiRecords.h"
#include "storage/DatabaseConfig.h"

// The company id decides first: 0x56781234 with company 0x1234 has it in the lower half, so the
// halves trade places and give 0x12345678. Only when the company matches neither half, or is 0,
// does 0x0166 in the lower half cause the swap. An id with neither sign stays as it is.
TEST(UiRecords, vendor_model_ids_get_the_company_in_the_upper_half) {
    struct Case {
        quint32 stored;
        quint16 companyId;
        quint32 expected;
    };
    const Case cases[] = {
        {0x56781234, 0x1234, 0x12345678},  // company in the lower half: swapped
        {0x12345678, 0x1234, 0x12345678},  // already right
        {0x0001FFFF, 0x1234, 0x0001FFFF},  // neither half matches, neither is 0x0166
        {0x00010166, 0x0000, 0x01660001},  // no company: 0x0166 in the lower half is swapped
        {0x01660001, 0x0000, 0x01660001},
        {0x00020003, 0x0000, 0x00020003},
        {0x0000FFFF, 0x0000, 0x0000FFFF},  // a SIG id
        {0x00010000, 0x0000, 0x00010000},
        {0x00010166, 0x1234, 0x01660001},  // the company matches neither half: 0x0166 decides
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normaliseVendorModelId(c.stored, c.companyId), c.expected)
            << std::hex << c.stored << " cid " << c.companyId;
    }
}

TEST(UiRecords, node_details_copy_the_stored_node) {
    NodeRecord node;
    node.unicast = 0x0005;
    // The literal is split because a hexadecimal escape takes as many digits as follow: joined,
    // the c of "che" would become part of \xBC.
    node.name = "K\xC3\xBC" "che";
    node.side = "server";
    // Stored with the last byte of the printed form first; the text expected below runs the other
    // way, from 66 to 11.
    node.mac = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    node.numElements = 2;
    node.companyId = 0x1234;
    node.netKeyIndexes = {0, 2};
    node.appKeyIndexes = {{0, 3}, {2, 4}};
    ModelRecord vendor;
    vendor.modelId = 0x56781234;
    vendor.boundAppKeys = {3, 4};
    vendor.subscribeAddr = {0xC001, 0x8123};
    vendor.publicationAddr = 0xC002;
    vendor.publicationTtl = 7;
    vendor.publicationPeriod = 0x4A;
    vendor.publicationRetransmit = 0x21;
    ModelRecord onOff;
    onOff.modelId = 0x1000;
    // The vendor model comes second, so it is models[1] below, and the second element has no
    // models, to show that an empty element is kept.
    node.elements = {ElementRecord{0x0005, "server", {onOff, vendor}}, ElementRecord{0x0006, "", {}}};
    NodeRecord bare;
    bare.unicast = 0x0009;

    const QList<UiNodeDetails> list = buildNodeDetails({node, bare});
    ASSERT_EQ(list.size(), 2);
    const UiNodeDetails& d = list[0];
    EXPECT_EQ(d.unicast, 0x0005);
    EXPECT_EQ(d.name, QString::fromUtf8("K\xC3\xBC" "che"));
    EXPECT_EQ(d.side, "server");
    EXPECT_EQ(d.mac, "66:55:44:33:22:11");
    EXPECT_EQ(d.numElements, 2);
    EXPECT_EQ(d.netKeyIndexes, (QList<quint16>{0, 2}));
    ASSERT_EQ(d.appKeyIndexes.size(), 2);
    EXPECT_EQ(d.appKeyIndexes[1].netKeyIndex, 2);
    EXPECT_EQ(d.appKeyIndexes[1].appKeyIndex, 4);
    ASSERT_EQ(d.elements.size(), 2);
    EXPECT_EQ(d.elements[1].unicast, 0x0006);
    EXPECT_TRUE(d.elements[1].models.isEmpty());
    ASSERT_EQ(d.elements[0].models.size(), 2);
    const UiModelDetails& m = d.elements[0].models[1];
    // Stored as 0x56781234; the node's company id 0x1234 sits in the lower half, so the details
    // carry the swapped id.
    EXPECT_EQ(m.modelId, 0x12345678u);
    EXPECT_EQ(m.boundAppKeys, (QList<int>{3, 4}));
    EXPECT_EQ(m.subscribeAddr, (QList<quint32>{0xC001, 0x8123}));
    EXPECT_EQ(m.publicationAddr, 0xC002u);
    EXPECT_EQ(m.publicationTtl, 7);
    EXPECT_EQ(m.publicationPeriod, 0x4A);  // the raw byte, not 10000 ms
    EXPECT_EQ(m.publicationRetransmit, 0x21);

    EXPECT_EQ(list[1].mac, "");  // no MAC stored
    EXPECT_TRUE(list[1].elements.isEmpty());
    EXPECT_TRUE(buildNodeDetails({}).isEmpty());
}

namespace {

// Gives the node one element with one default model, so that a test can alter a model without
// building the element first.
NodeRecord namedNode(uint16_t unicast, const std::string& name) {
    NodeRecord node;
    node.unicast = unicast;
    node.name = name;
    node.elements = {ElementRecord{unicast, "", {ModelRecord{}}}};
    return node;
}

// Keeps order and duplicates, which the comparison with a step's expected list relies on.
QList<quint16> unicastsOf(const QList<UiNodeDetails>& nodes) {
    QList<quint16> out;
    for (const UiNodeDetails& n : nodes) out << n.unicast;
    return out;
}

}  // namespace

// Conversion and change are counted apart: a node can be reported as changed without being
// converted again, as when it is only hidden, and a removed node is reported although there is
// nothing to convert.
TEST(NodeSnapshotConverter, converts_only_the_records_that_changed_and_names_the_changed_nodes) {
    NodeSnapshotConverter converter;
    const NodeRecord a = namedNode(2, "a");
    const NodeRecord b = namedNode(5, "b");
    const NodeRecord c = namedNode(9, "c");
    const NodeSnapshotConverter::Result first = converter.update({a, b, c}, {});
    // A new converter has no earlier result to build on, so the base is 0 and the three records
    // are converted.
    EXPECT_EQ(first.base, 0u);
    EXPECT_EQ(first.converted, 3);
    EXPECT_EQ(unicastsOf(first.all), (QList<quint16>{2, 5, 9}));

    struct Step {
        const char* what;
        std::vector<NodeRecord> records;
        QSet<quint16> hidden;
        QList<quint16> shown;
        QSet<quint16> changed;
        int converted;
    };
    NodeRecord renamed = b;
    renamed.name = "b2";
    NodeRecord rebound = c;
    // Changes only a field deep inside the record, so comparing names or addresses would not
    // notice it.
    rebound.elements[0].models[0].boundAppKeys = {1};
    // Each row is compared with the row above it. In the fourth, 9 disappears and 12 is new, so
    // both are changed but only 12 is converted. Hiding 5 and showing it again names it each time
    // with 0 conversions. In the last, 12 disappears and the new record takes address 5, so 5 and
    // 12 are changed and one record is converted.
    const Step steps[] = {
        {"nothing changed", {a, b, c}, {}, {2, 5, 9}, {}, 0},
        {"one renamed", {a, renamed, c}, {}, {2, 5, 9}, {5}, 1},
        {"a model of one changed", {a, renamed, rebound}, {}, {2, 5, 9}, {9}, 1},
        {"one removed, one added", {a, renamed, namedNode(12, "d")}, {}, {2, 5, 12}, {9, 12}, 1},
        {"one hidden", {a, renamed, namedNode(12, "d")}, {5}, {2, 12}, {5}, 0},
        {"shown again", {a, renamed, namedNode(12, "d")}, {}, {2, 5, 12}, {5}, 0},
        {"a second record at one address", {a, renamed, namedNode(5, "dup")}, {}, {2, 5, 5}, {5, 12}, 1},
    };
    quint64 generation = first.generation;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const NodeSnapshotConverter::Result r = converter.update(step.records, step.hidden);
        // Results form a chain: the base of each is the generation of the one before.
        EXPECT_EQ(r.base, generation);
        generation = r.generation;
        EXPECT_EQ(unicastsOf(r.shown), step.shown);
        // The full list still counts hidden nodes; only the shown list leaves them out.
        EXPECT_EQ(unicastsOf(r.all).size(), qsizetype(step.records.size()));
        // Compared as a set, so neither the order of the changed addresses nor a repeated one
        // matters.
        EXPECT_EQ(QSet<quint16>(r.changed.begin(), r.changed.end()), step.changed);
        EXPECT_EQ(r.converted, step.converted);
    }

    // An unchanged node's details are the ones made before, not a fresh copy.
    const NodeSnapshotConverter::Result before = converter.update({a, b}, {});
    const NodeSnapshotConverter::Result after = converter.update({a, renamed}, {});
    // Compares the addresses of the character data, not the text: copies of a QString share one
    // buffer until one is modified. The earlier result is still held here, so its buffer cannot
    // have been freed and reused.
    EXPECT_EQ(after.all[0].name.constData(), before.all[0].name.constData());
    EXPECT_EQ(after.all[1].name, "b2");
}

TEST(UiRecords, groups_become_maps_with_the_uuid_of_virtual_groups_only) {
    GroupRecord plain{"Hall", false, 0xC001, {}};
    GroupRecord virt{"Virt", true, 0x8123, {}};
    virt.labelUuid[0] = 0x0A;
    virt.labelUuid[15] = 0xFF;
    const QVariantList list = groupsToVariantList({plain, virt});
    ASSERT_EQ(list.size(), 2);
    const QVariantMap p = list[0].toMap();
    // QVariantMap returns its keys sorted, so this exact list also proves that a plain group has
    // no uuid entry.
    EXPECT_EQ(p.keys(), (QStringList{"addr", "isVirtual", "name"}));
    EXPECT_EQ(p.value("addr").toInt(), 0xC001);
    const QVariantMap v = list[1].toMap();
    EXPECT_EQ(v.value("uuid").toString(), "0a0000000000000000000000000000ff");
    EXPECT_TRUE(v.value("isVirtual").toBool());
    EXPECT_EQ(v.value("addr").toInt(), 0x8123);
}

TEST(UiRecords, key_text_is_lower_case_and_zero_filled) {
    Key128 key{};
    key[0] = 0x0A;
    key[1] = 0xFF;
    // Two bytes make four digits, and the 14 zero bytes left of the 16 make the other 28.
    EXPECT_EQ(keyHex(key), "0aff" + QString(28, '0'));
    EXPECT_EQ(keyToHex(key), keyHex(key));
    EXPECT_FALSE(UiKeyRecord{}.flag);
}

TEST(WrapperText, fallback_texts_of_unknown_codes) {
    EXPECT_EQ(lcTimingPropertyName(0x0036), "Time Fade");
    EXPECT_EQ(lcTimingPropertyName(0x003C), "Time Run On");
    EXPECT_EQ(lcTimingPropertyName(0x0039), "Unknown");
    EXPECT_EQ(vendorStatusName(6), "Busy");
    EXPECT_EQ(vendorStatusName(7), "InvalidResponse");
    EXPECT_EQ(vendorStatusName(200), "InvalidResponse");

    CfgUiEvent proxy;
    proxy.op = CfgOp::GattProxyGet;
    proxy.phase = CfgPhase::Done;
    // The same number means different things by phase: a finished proxy request reads 2 as
    // "not-supported", while the failed one below takes the text for 2 from the configuration
    // status table.
    proxy.status = 2;
    EXPECT_EQ(cfgResultText(proxy), "not-supported");
    proxy.status = 9;
    EXPECT_EQ(cfgResultText(proxy), "unknown");
    proxy.phase = CfgPhase::Fail;  // a failure reads the status table
    proxy.status = 2;
    EXPECT_EQ(cfgResultText(proxy), QString::fromStdString(configStatusText(2)));
    CfgUiEvent bind;
    bind.op = CfgOp::ModelAppBind;
    bind.phase = CfgPhase::Done;
    bind.status = 0;
    EXPECT_EQ(cfgResultText(bind), "Success");
    bind.status = 0xFE;
    EXPECT_EQ(cfgResultText(bind), "Unknown");
}

TEST(WrapperText, vendor_results_as_json) {
    VendorController::StatisticsDataResult stats;
    stats.status = 0;
    stats.src = 0x0005;
    stats.dst = 0x0006;
    // Printed in stored order, unlike the MAC of a node record.
    stats.mac = {0x01, 0x02, 0x03, 0x04, 0x05, 0xAB};
    stats.rssiAvg = -60;
    stats.rssiMin = -80;
    stats.rssiMax = -40;
    // Larger than a signed 32-bit integer can hold (2147483647), so it is read back below with
    // toInteger; toInt would return its default.
    stats.secondsSinceLastTx = 4000000000u;
    stats.deviceCount = 200;
    const QJsonObject s = statisticsDataToJson(stats);
    EXPECT_EQ(s.keys().size(), 10);
    EXPECT_EQ(s.value("status_text").toString(), "Success");
    EXPECT_EQ(s.value("mac").toString(), "01:02:03:04:05:AB");
    EXPECT_EQ(s.value("rssi_min").toInt(), -80);
    EXPECT_EQ(s.value("seconds_since_last_tx").toInteger(), 4000000000LL);
    EXPECT_EQ(s.value("device_count").toInt(), 200);
    EXPECT_EQ(s.value("src").toInt(), 5);

    VendorController::ClearStatisticsDataResult cleared;
    cleared.status = 9;
    cleared.clearAll = true;
    const QJsonObject c = clearStatisticsDataToJson(cleared);
    EXPECT_EQ(c.keys(), (QStringList{"clear_all", "device_status", "dst", "mac", "src", "status", "status_text"}));
    EXPECT_EQ(c.value("status_text").toString(), "InvalidResponse");
    EXPECT_TRUE(c.value("clear_all").toBool());
    // The test never sets the device status, so 255 is the value a fresh result carries.
    EXPECT_EQ(c.value("device_status").toInt(), 255);
}

TEST(WrapperText, storage_description_names_the_backend_and_its_path) {
    DatabaseConfig config;
    // Both paths are filled in, so the flag alone decides which one is named.
    config.useSqliteDb = true;
    config.meshDbPath = "/p/mesh_db.sqlite";
    config.jsonFilePath = "/p/mesh_db.json";
    EXPECT_EQ(storageDescription(config), "SQLite /p/mesh_db.sqlite");
    config.useSqliteDb = false;
    EXPECT_EQ(storageDescription(config), "JSON /p/mesh_db.json");
}

/*
 * Checks how a two-level table of 16-bit addresses is read from JSON, changed in memory and
 * written back. Raw documents go in through the test support, come out through loadConfigInputMap,
 * and are compared with the table; the store path is checked in the other direction, on the stored
 * text. Storing an entry changes the table and saves it at once, while setting one changes the
 * table alone. Both loading and saving depend on currentAreaId, which picks the stored document.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "storage/ConfigInputMap.h"
#include "storage/DataFolders.h"
#include "storage/JsonFile.h"
#include "support/Documents.h"
#include "support/TempExecutableDir.h"

namespace {

const QString kName = QStringLiteral("_config_input_map_data.json");
QJsonDocument parse(const char* text) { return testsupport::parseJson(text); }

class ConfigInputMapTest : public ::testing::Test {
protected:
    testsupport::TempExecutableDir exe;
    // The document is keyed by area, so without a current area there would be nothing to load or
    // save.
    void SetUp() override { currentAreaId = 0; }

    static void storeDocument(const char* text) { testsupport::storeDocument(kName, text); }
    static QJsonDocument storedDocument() { return testsupport::storedDocument(kName); }
};

TEST(ConfigInputAddress, parses_numbers_and_texts) {
    struct Case {
        QJsonValue value;
        bool ok;
        quint16 address;
    };
    // The number 0 is refused but the text "0" is accepted with the value 0, so a result of 0
    // alone does not tell failure from success; the flag does.
    const Case cases[] = {
        {5, true, 5},           {0, false, 0},          {65536, false, 0},       {5.5, false, 0},
        {"0x0005", true, 5},    {"0X00a1", true, 0xA1}, {" 49152 ", true, 0xC000}, {"0", true, 0},
        {"0x", false, 0},       {"0x10000", false, 0},  {"-1", false, 0},        {"lamp", false, 0},
        {QJsonValue(), false, 0}, {true, false, 0},     {QJsonArray{1}, false, 0},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected flag, so a parser that never sets it fails the
        // case.
        bool ok = !c.ok;
        EXPECT_EQ(parseInputMapAddress(c.value, &ok), c.address) << c.value.toVariant().toString().toStdString();
        EXPECT_EQ(ok, c.ok) << c.value.toVariant().toString().toStdString();
    }
    EXPECT_EQ(formatInputMapAddress(0xc001), "0XC001");
    EXPECT_EQ(formatInputMapAddress(5), "0X0005");
}

TEST_F(ConfigInputMapTest, loading_skips_what_does_not_fit_and_keeps_the_rest) {
    // Outer keys 5 and 11 survive. "0" and 70000 are out of range, 0x000A holds a number instead
    // of an object, and 0x0009 goes because its one inner key is unreadable.
    storeDocument(R"({
        "0x0005": {"0X0006": {"subs": [49152, "0xC000", "0xc000", "nope", 0, "0xC001"], "pub": "0xC002"},
                   "7": {"pub": null}, "0": {"subs": [1]}, "0x0008": [1]},
        "0": {"0x0001": {}},
        "70000": {"0x0001": {}},
        "0x0009": {"bad": {}},
        "0x000A": 3,
        "11": {"0x000B": {"subs": "0xC000", "pub": "0"}}
    })");
    ConfigInputTable table;
    ASSERT_TRUE(loadConfigInputMap(table));
    ASSERT_EQ(table.keys(), (QList<quint16>{5, 11}));
    ASSERT_EQ(table[5].keys(), (QList<quint16>{6, 7}));
    // 49152, "0xC000" and "0xc000" are one address and are kept once; "nope" and 0 are dropped.
    EXPECT_EQ(table[5][6].subscriptions, (QList<quint16>{0xC000, 0xC001}));
    EXPECT_EQ(table[5][6].publication, 0xC002);
    EXPECT_TRUE(table[5][7].subscriptions.isEmpty());
    EXPECT_EQ(table[5][7].publication, 0);
    // A text where a list belongs gives no subscriptions, yet the entry itself is kept.
    EXPECT_TRUE(table[11][11].subscriptions.isEmpty());
    EXPECT_EQ(table[11][11].publication, 0);
}

TEST_F(ConfigInputMapTest, store_saves_in_the_upper_case_form_and_drops_empty_nodes) {
    ConfigInputTable table;
    // Address 0 is refused before anything is written, so not even the database file appears.
    storeConfigInputEntry(table, 0, {{1, {{0xC000}, 0}}});
    EXPECT_TRUE(table.isEmpty());
    EXPECT_FALSE(std::filesystem::exists(exe.project(0) / "map_db.sqlite"));

    storeConfigInputEntry(table, 0x0005, {{0x0005, {{0xC000, 0xC001}, 0}}, {0x0006, {{}, 0xC002}}});
    storeConfigInputEntry(table, 0x0010, {{0x0010, {{0xC003}, 0}}});
    // A publication of 0 is written as null, and an empty subscription list as [].
    EXPECT_EQ(storedDocument(), parse(R"({
        "0X0005": {"0X0005": {"subs": ["0XC000", "0XC001"], "pub": null},
                   "0X0006": {"subs": [], "pub": "0XC002"}},
        "0X0010": {"0X0010": {"subs": ["0XC003"], "pub": null}}})"));

    // An empty map removes the address from the table and from the stored document.
    storeConfigInputEntry(table, 0x0010, {});
    EXPECT_EQ(table.keys(), (QList<quint16>{5}));
    ConfigInputTable reloaded;
    ASSERT_TRUE(loadConfigInputMap(reloaded));
    EXPECT_EQ(reloaded.keys(), (QList<quint16>{5}));
    EXPECT_EQ(reloaded[5][5].subscriptions, (QList<quint16>{0xC000, 0xC001}));
    EXPECT_EQ(reloaded[5][6].publication, 0xC002);

    setConfigInputEntry(table, 0x0020, {{0x0020, {}}});
    EXPECT_TRUE(table.contains(0x0020));
    ASSERT_TRUE(loadConfigInputMap(reloaded));
    EXPECT_FALSE(reloaded.contains(0x0020));  // set does not save
}

TEST_F(ConfigInputMapTest, a_missing_document_leaves_the_table) {
    ConfigInputTable table;
    setConfigInputEntry(table, 3, {{3, {}}});
    // With no area the load fails, and entry 3 must survive that.
    currentAreaId = -1;
    EXPECT_FALSE(loadConfigInputMap(table));
    EXPECT_TRUE(table.contains(3));
}

}  // namespace

/*
 * Checks how MeshHostWrapper edits stored keys, groups, the transmit sequence and settings, and
 * what it reports about such edits. A test calls the wrapper, usually runs h.drain() so that
 * queued work finishes, and then compares audit records, log lines, list events and the database
 * behind h.db. The fixture opens area 0 and empties the collected output first, so counts and
 * at(0) refer to calls made since the last clear(). Database contents survive clear(), so later
 * steps of a test build on earlier ones.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>

#include "support/WrapperHarness.h"

using namespace wrappertest;

namespace {

// Thirty-two hex digits and three spaces make 35 characters, and the sixteen colon-separated pairs
// below make 32 + 15 = 47. The audit's key_length counts the raw text, separators included, so a
// change of spacing changes the expected numbers.
const QString kNetKeyText = QStringLiteral("00112233 44556677 8899aabb ccddeeff");
const QString kAppKeyText = QStringLiteral("A0:A1:A2:A3:A4:A5:A6:A7:A8:A9:AA:AB:AC:AD:AE:AF");
const Key128 kNetKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                        0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const Key128 kAppKey = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                        0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

QJsonObject record(const char* action, const QJsonObject& details) {
    return {{"kind", "config"}, {"action", action}, {"details", details}};
}

QString compact(const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

class WrapperStore : public ::testing::Test {
protected:
    WrapperStore() {
        QObject::connect(h.wrapper.get(), &MeshHostWrapper::event, [this](const UiBusEvent& e) {
            if (e.kind == UiBusEvent::NetKeyList || e.kind == UiBusEvent::AppKeyList ||
                e.kind == UiBusEvent::GroupList) {
                lists.push_back({e.kind, e.payload});
            }
        });
        // The listener is already connected when the area opens, so clear() follows to drop
        // whatever opening it reported and start from empty collections.
        h.openArea(0);
        clear();
    }
    // Empties the collected output only. The h.db->writes counter keeps its value, so a check for
    // "nothing saved" has to compare it with an earlier reading.
    void clear() {
        h.audits.clear();
        h.logTexts.clear();
        lists.clear();
    }
    std::vector<int> listIndices(size_t i) const {
        std::vector<int> out;
        for (const QVariant& v : lists.at(i).second.value("indices").toList()) out.push_back(v.toInt());
        return out;
    }
    // No audit record and no log line carries the key digits in any spelling.
    void expectNoKeyMaterial() const {
        QStringList texts = h.logTexts;
        for (const QJsonObject& a : h.audits) texts << compact(a);
        for (const QString& t : texts) {
            // Dropping everything but hex digits joins a key that was printed with spaces or
            // colons: A8:A9:AA:AB:AC:AD becomes a8a9aaabacad. Only twelve digits are searched for,
            // so a partial print of the key that includes them is caught as well.
            const QString digits = QString(t).remove(QRegularExpression("[^0-9A-Fa-f]")).toLower();
            EXPECT_FALSE(digits.contains("8899aabbccdd")) << t.toStdString();
            EXPECT_FALSE(digits.contains("a8a9aaabacad")) << t.toStdString();
        }
    }

    WrapperHarness h;
    std::vector<std::pair<int, QVariantMap>> lists;
};

TEST_F(WrapperStore, net_key_edits_audit_the_length_and_log_the_index) {
    h.wrapper->dbAddNetKey(1, kNetKeyText);
    h.drain();
    ASSERT_EQ(h.audits.size(), 1u);
    EXPECT_EQ(h.audits[0], record("db_add_net_key", {{"net_key_index", 1}, {"key_length", 35}}));
    EXPECT_EQ(h.logTexts, QStringList{"[DB] NetKey add idx=0X0001 OK"});
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].first, UiBusEvent::NetKeyList);
    // NetKey 0 is already there once the area is open, hence two entries after adding index 1.
    EXPECT_EQ(listIndices(0), (std::vector<int>{0, 1}));
    NetKeyRecord stored;
    ASSERT_TRUE(h.db->getNetKey(1, stored));
    EXPECT_EQ(stored, makeNetKeyRecord(1, kNetKey));

    // An index that exists: refused, nothing saved, no new list.
    clear();
    const int writes = h.db->writes.load();
    h.wrapper->dbAddNetKey(1, kNetKeyText);
    h.drain();
    EXPECT_EQ(h.logTexts, QStringList{"[DB] NetKey add idx=0X0001 FAIL"});
    EXPECT_EQ(h.db->writes.load(), writes);
    EXPECT_TRUE(lists.empty());

    // 31 digits: the record is written before the text is read.
    clear();
    // Cutting one character of the 35 leaves 31 digits, and appending one gives 33; both are
    // refused. The checks run without drain(), so the audit record and the log line must exist
    // when the call returns.
    h.wrapper->dbAddNetKey(2, kNetKeyText.left(34));
    EXPECT_EQ(h.audits.at(0), record("db_add_net_key", {{"net_key_index", 2}, {"key_length", 34}}));
    EXPECT_EQ(h.logTexts, QStringList{"[DB] NetKey add invalid hex for idx=0X0002"});
    h.wrapper->dbAddNetKey(2, kNetKeyText + "0");
    EXPECT_EQ(h.logTexts.last(), "[DB] NetKey add invalid hex for idx=0X0002");

    clear();
    h.wrapper->dbRemoveNetKey(1);
    h.drain();
    EXPECT_EQ(h.audits.at(0), record("db_remove_net_key", {{"net_key_index", 1}}));
    EXPECT_EQ(h.logTexts, QStringList{"[DB] NetKey delete idx=0X0001 OK"});
    EXPECT_EQ(listIndices(0), std::vector<int>{0});
    h.wrapper->dbRemoveNetKey(1);
    EXPECT_EQ(h.logTexts.last(), "[DB] NetKey delete idx=0X0001 FAIL");
}

TEST_F(WrapperStore, app_key_edits_need_a_free_index_and_a_stored_net_key) {
    h.wrapper->dbAddAppKey(0, 3, kAppKeyText);
    h.drain();
    EXPECT_EQ(h.audits.at(0), record("db_add_app_key", {{"net_key_index", 0}, {"app_key_index", 3}, {"key_length", 47}}));
    EXPECT_EQ(h.logTexts, QStringList{"[DB] AppKey add app=0X0003 net=0X0000 OK"});
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].first, UiBusEvent::AppKeyList);
    EXPECT_EQ(lists[0].second.value("netKeyIndex").toInt(), 0);
    EXPECT_EQ(listIndices(0), (std::vector<int>{0, 3}));
    AppKeyRecord stored;
    ASSERT_TRUE(h.db->getAppKey(3, stored));
    // The argument order differs: makeAppKeyRecord() takes the AppKey index first, dbAddAppKey()
    // the NetKey index.
    EXPECT_EQ(stored, makeAppKeyRecord(3, 0, kAppKey));

    clear();
    // Three different refusals: index 3 is taken, NetKey 5 is not stored, and A0A1 has 4 digits
    // instead of 32. The first two are logged as FAIL, the last as invalid hex, and none asks for
    // a list.
    h.wrapper->dbAddAppKey(0, 3, kAppKeyText);
    h.wrapper->dbAddAppKey(5, 4, kAppKeyText);
    h.wrapper->dbAddAppKey(0, 6, "A0A1");
    h.drain();
    EXPECT_EQ(h.logTexts, (QStringList{"[DB] AppKey add app=0X0003 net=0X0000 FAIL",
                                       "[DB] AppKey add app=0X0004 net=0X0005 FAIL",
                                       "[DB] AppKey add invalid hex for app=0X0006 net=0X0000"}));
    EXPECT_TRUE(lists.empty());
    EXPECT_FALSE(h.db->getAppKey(4, stored));

    // The list of the NetKey the removed key was bound to is asked for again.
    clear();
    h.wrapper->dbRemoveAppKey(3);
    h.wrapper->dbRemoveAppKey(9);
    h.drain();
    EXPECT_EQ(h.audits.at(0), record("db_remove_app_key", {{"app_key_index", 3}}));
    EXPECT_EQ(h.logTexts,
              (QStringList{"[DB] AppKey delete app=0X0003 OK", "[DB] AppKey delete app=0X0009 FAIL"}));
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].second.value("netKeyIndex").toInt(), 0);
    EXPECT_EQ(listIndices(0), std::vector<int>{0});
}

TEST_F(WrapperStore, key_material_never_reaches_an_audit_record_or_a_log_line) {
    // For both key kinds the calls go through success, an occupied index and a truncated text,
    // then both removals. Eight audits and eight log lines show that refused calls were reported
    // too.
    h.wrapper->dbAddNetKey(1, kNetKeyText);
    h.wrapper->dbAddNetKey(1, kNetKeyText);
    h.wrapper->dbAddNetKey(2, kNetKeyText.left(30));
    h.wrapper->dbAddAppKey(1, 3, kAppKeyText);
    h.wrapper->dbAddAppKey(1, 3, kAppKeyText);
    h.wrapper->dbAddAppKey(1, 4, kAppKeyText.left(30));
    h.wrapper->dbRemoveAppKey(3);
    h.wrapper->dbRemoveNetKey(1);
    h.drain();
    EXPECT_EQ(h.audits.size(), 8u);
    EXPECT_EQ(h.logTexts.size(), 8);
    expectNoKeyMaterial();
}

TEST_F(WrapperStore, group_edits_save_follow_the_listen_groups_and_ask_for_the_list) {
    // Only the low 16 bits of the address are kept: 0x1C001 becomes 0xC001.
    h.wrapper->dbAddGroup(0x1C001, "Hall");
    h.drain();
    EXPECT_EQ(h.audits.at(0), record("db_add_group", {{"addr", "0XC001"}, {"name", "Hall"}}));
    EXPECT_EQ(h.db->listenGroups(), std::vector<uint16_t>{0xC001});
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].first, UiBusEvent::GroupList);
    EXPECT_EQ(h.wrapper->uiStore()->groupName(0xC001), "Hall");
    EXPECT_FALSE(h.db->isDirty());

    // A refused address still asks for the list.
    clear();
    // 0x0005 lies in the unicast range of Bluetooth mesh, so it cannot name a group; the stored
    // count stays at one.
    h.wrapper->dbAddGroup(0x0005, "Low");
    h.drain();
    EXPECT_EQ(lists.size(), 1u);
    EXPECT_EQ(h.db->listGroups().size(), 1u);

    clear();
    h.wrapper->dbRemoveGroup(0xC001);
    h.drain();
    EXPECT_EQ(h.audits.at(0), record("db_remove_group", {{"addr", "0XC001"}}));
    EXPECT_TRUE(h.db->listenGroups().empty());
    EXPECT_EQ(lists.size(), 1u);

    clear();
    GroupRecord a;
    a.name = "A";
    a.address = 0xC010;
    GroupRecord b = a;
    b.name = "B";
    b.address = 0xC011;
    EXPECT_TRUE(h.wrapper->replaceGroups({a, b}));
    h.drain();
    EXPECT_EQ(h.audits.at(0), record("db_replace_groups", {{"count", 2}}));
    EXPECT_EQ(h.db->listenGroups(), (std::vector<uint16_t>{0xC010, 0xC011}));
    EXPECT_EQ(lists.size(), 1u);
}

TEST_F(WrapperStore, the_next_group_address_follows_the_highest_one) {
    EXPECT_EQ(h.wrapper->allocateGroupAddr(), "C000");
    for (uint16_t g : {0xC000, 0xC001, 0xC005}) h.db->setGroupName(g, "g");
    // The gap from C002 to C004 is not filled: the result is the highest address plus one, C005 +
    // 1 = C006.
    EXPECT_EQ(h.wrapper->allocateGroupAddr(), "C006");
    EXPECT_EQ(h.wrapper->allocateGroupAddr(), "C006");  // nothing is reserved
    h.db->setGroupName(0xFEFF, "last");
    // FEFF is the last assignable group address, as Bluetooth mesh keeps FF00 and above for fixed
    // groups; the answer is then an empty string.
    EXPECT_EQ(h.wrapper->allocateGroupAddr(), "");
}

TEST_F(WrapperStore, the_transmit_sequence_only_rises_and_is_audited_after_it_was_saved) {
    h.db->raiseTxSeq(1000);
    h.db->flush();
    EXPECT_FALSE(h.wrapper->saveTxSeq(999));
    EXPECT_FALSE(h.wrapper->saveTxSeq(1000));
    EXPECT_TRUE(h.audits.empty());
    EXPECT_EQ(h.db->txSeq(), 1000u);

    EXPECT_TRUE(h.wrapper->saveTxSeq(1001));
    EXPECT_EQ(h.db->txSeq(), 1001u);
    EXPECT_FALSE(h.db->isDirty());
    // The running host is moved along with the store: after 1001 was saved, the next number to use
    // is 1002.
    EXPECT_EQ(h.wrapper->meshHost()->runtimeDb().nextSeq(), 1002u);
    ASSERT_EQ(h.audits.size(), 1u);
    EXPECT_EQ(h.audits[0], record("tx_seq_save", {{"tx_seq", "1001"}}));
    EXPECT_EQ(h.logTexts, QStringList{"[DB] txSeq saved 1001"});

    // A raise that could not be written is not reported as saved.
    clear();
    h.db->failWrites = true;
    EXPECT_FALSE(h.wrapper->saveTxSeq(5000));
    EXPECT_TRUE(h.audits.empty());
    EXPECT_TRUE(h.logTexts.empty());
    h.db->failWrites = false;
}

TEST_F(WrapperStore, local_listen_groups_take_only_positive_addresses) {
    // Zero and negative entries are dropped and the duplicate collapses into one. Unlike the group
    // edits, this call leaves no audit and no log line.
    h.wrapper->setLocalListenGroups({0, -5, 0xC001, 0xC001});
    h.drain();
    EXPECT_EQ(h.db->listenGroups(), std::vector<uint16_t>{0xC001});
    EXPECT_TRUE(h.audits.empty());
    EXPECT_TRUE(h.logTexts.empty());
}

TEST_F(WrapperStore, keys_snapshot_lists_app_keys_then_unbound_net_keys) {
    h.db->addNetKey(makeNetKeyRecord(1, kNetKey));
    h.answers->useSqlite = true;
    // The first column is the area, followed by the application id and the AppKey index; the third
    // row belongs to area 3 and must be filtered out.
    h.answers->areaKeyRows = {{0, 1, 0, 0}, {0, 2, 5, 0}, {3, 1, 7, 0}};
    currentAreaId.store(-1);
    QList<UiKeyRecord> keys;
    QList<UiNetKeyRecord> netKeys;
    QList<UiAppKeyRecord> appKeys;
    QList<UiAreaKeyMapRecord> areaKeys;
    int order = 0, keysAt = 0, managementAt = 0;
    QObject::connect(h.wrapper.get(), &MeshHostWrapper::keysSnapshotChanged, [&](const QList<UiKeyRecord>& k) {
        keys = k;
        // One counter shared by both slots records their order. Values of exactly 1 and 2 also
        // rule out a repeated signal, since a further call would raise one of them.
        keysAt = ++order;
    });
    QObject::connect(h.wrapper.get(), &MeshHostWrapper::keysManagementSnapshotChanged,
                     [&](const QList<UiNetKeyRecord>& n, const QList<UiAppKeyRecord>& a,
                         const QList<UiAreaKeyMapRecord>& r) {
                         netKeys = n;
                         appKeys = a;
                         areaKeys = r;
                         managementAt = ++order;
                     });
    h.wrapper->requestKeysSnapshot();
    h.drain();
    EXPECT_EQ(keysAt, 1);
    EXPECT_EQ(managementAt, 2);
    const QString net0 = keyHex(hosttest::sampleNetKey());
    const QString net1 = keyHex(kNetKey);
    ASSERT_EQ(keys.size(), 2);
    // AppKey 0 comes with the NetKey it is bound to. NetKey 1 has no AppKey, so it follows as an
    // entry with an empty appKey.
    EXPECT_EQ(keys[0].index, 0);
    EXPECT_EQ(keys[0].netKey, net0);
    EXPECT_EQ(keys[0].appKey, keyHex(hosttest::sampleAppKey()));
    EXPECT_EQ(keys[1].index, 1);
    EXPECT_EQ(keys[1].netKey, net1);
    EXPECT_TRUE(keys[1].appKey.isEmpty());
    EXPECT_FALSE(keys[0].flag || keys[1].flag);
    ASSERT_EQ(netKeys.size(), 2);
    EXPECT_EQ(netKeys[1].key, net1);
    ASSERT_EQ(appKeys.size(), 1);
    EXPECT_EQ(appKeys[0].netKeyIndex, 0);
    // No area open: the rows of area 0.
    ASSERT_EQ(areaKeys.size(), 2);
    EXPECT_EQ(areaKeys[1].applicationId, 2);
    EXPECT_EQ(areaKeys[1].appKeyIndex, 5);
}

TEST_F(WrapperStore, default_settings_are_the_built_in_ones_until_others_are_stored) {
    EXPECT_EQ(h.wrapper->defaultSettings().values,
              (std::array<int32_t, kDeviceSettingCount>{9, 0, 500, 120000, 3000, 30000, 5000, 10, 1, 10, 3}));
    DeviceDefaultSettings saved;
    saved.values[10] = 7;
    h.db->setDefaultSettings(saved);
    EXPECT_TRUE(h.wrapper->hasDefaultSettings());
    EXPECT_EQ(h.wrapper->defaultSettings().values[10], 7);
}

}  // namespace

/*
 * Drives a UiStore through apply, its single entry for bus events, and checks the signals it emits
 * and the state it keeps. Each test starts with a store of its own and attaches its spies before
 * the first event, since a spy counts only what is emitted after it was made. Many events leave
 * out payload keys on purpose, to pin down the defaults the store falls back to.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QSignalSpy>

#include "host/UiStore.h"

namespace {

// Fills only the kind and the payload map; a node snapshot travels in the event's value instead
// and is put together in its own test.
UiBusEvent busEvent(int kind, QVariantMap payload = {}) {
    UiBusEvent e;
    e.kind = kind;
    e.payload = std::move(payload);
    return e;
}

// The receive time is 2 to the power of 40, which 32 bits cannot hold, so a narrowing on the way
// into the row would show.
QVariantMap row(const QString& uuid, const QString& name = {}) {
    return {{"uuid", uuid}, {"name", name}, {"mac", "AA:BB:CC:DD:EE:FF"}, {"rssi", -40},
            {"rxTime", qint64(1) << 40}, {"index", 3}, {"inDb", true}};
}

// Records the names of the store's signals in emission order.
class SignalOrder {
public:
    // Spies on the signals the store's own class declares, for the total, and connects four of
    // them for the order list; other signals are counted but leave no name there. The lambdas hold
    // this object, so it must stay in place and outlive the last event applied to the store.
    explicit SignalOrder(UiStore& store) {
        const QMetaObject* mo = store.metaObject();
        // Starting at methodOffset leaves out inherited signals such as those of QObject.
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
            const QMetaMethod m = mo->method(i);
            if (m.methodType() != QMetaMethod::Signal) continue;
            // A QSignalSpy is a QObject and can be neither copied nor moved, so the growing vector
            // holds pointers to them.
            spies_.push_back({QString::fromLatin1(m.name()), std::make_unique<QSignalSpy>(&store, m)});
        }
        QObject::connect(&store, &UiStore::logLineAdded, [this](const QString&) { order << "logLineAdded"; });
        QObject::connect(&store, &UiStore::scanStateChanged, [this](bool) { order << "scanStateChanged"; });
        QObject::connect(&store, &UiStore::unprovAboutToInsert, [this](int) { order << "unprovAboutToInsert"; });
        QObject::connect(&store, &UiStore::unprovInserted, [this] { order << "unprovInserted"; });
    }
    // Total number of signals emitted.
    int total() const {
        int n = 0;
        for (const auto& s : spies_) n += static_cast<int>(s.spy->count());
        return n;
    }
    QStringList order;

private:
    struct Spy {
        QString name;
        std::unique_ptr<QSignalSpy> spy;
    };
    std::vector<Spy> spies_;
};

}  // namespace

TEST(UiStore, upsert_appends_new_rows_and_updates_known_ones_in_place) {
    UiStore store;
    SignalOrder order(store);
    QSignalSpy aboutToInsert(&store, &UiStore::unprovAboutToInsert);
    QSignalSpy updated(&store, &UiStore::unprovRowUpdated);

    store.apply(busEvent(UiBusEvent::UnprovUpsert, row("aa")));
    store.apply(busEvent(UiBusEvent::UnprovUpsert, row("bb")));
    ASSERT_EQ(aboutToInsert.count(), 2);
    // The argument is the row about to be filled: the first device went to row 0, so the second is
    // announced as 1.
    EXPECT_EQ(aboutToInsert.at(1).at(0).toInt(), 1);
    // The announcement has to come before the row exists and the confirmation after it, the order
    // in which an item model must call beginInsertRows and endInsertRows.
    EXPECT_EQ(order.order, (QStringList{"unprovAboutToInsert", "unprovInserted", "unprovAboutToInsert",
                                        "unprovInserted"}));

    // Known uuid: the row is overwritten whole; missing keys take their defaults.
    store.apply(busEvent(UiBusEvent::UnprovUpsert, {{"uuid", "aa"}, {"idx", 9}}));
    ASSERT_EQ(updated.count(), 1);
    EXPECT_EQ(updated.at(0).at(0).toInt(), 0);
    // Still the two insertions from before: an update in place announces no new row.
    EXPECT_EQ(aboutToInsert.count(), 2);
    ASSERT_EQ(store.unprovRows().size(), 2);
    const UiUnprovDevice& first = store.unprovRows()[0];
    EXPECT_EQ(first.uuid, "aa");
    EXPECT_EQ(first.name, "");
    EXPECT_EQ(first.rssi, 0);
    EXPECT_EQ(first.rxTime, 0);
    EXPECT_FALSE(first.inDb);
    EXPECT_EQ(first.index, 9);  // "idx" stands in for a missing "index"
    const UiUnprovDevice& second = store.unprovRows()[1];
    // The other row keeps its values, so the overwrite touched only the row with the matching
    // uuid.
    EXPECT_EQ(second.rxTime, qint64(1) << 40);
    EXPECT_EQ(second.index, 3);
    EXPECT_TRUE(second.inDb);
    // The index by uuid must agree with the row positions, because an upsert for a known device is
    // reported by row.
    EXPECT_EQ(store.unprovRowByUuid().value("bb"), 1);
}

// Counts over the store's own signals, so an ignored event must be silent as well as leave the
// rows alone.
TEST(UiStore, upsert_without_uuid_and_unknown_kinds_change_nothing) {
    UiStore store;
    SignalOrder order(store);
    store.apply(busEvent(UiBusEvent::UnprovUpsert, {{"name", "x"}}));
    store.apply(busEvent(7));
    // This payload has a text, yet nothing is logged: the kind decides, not the keys that happen
    // to be present.
    store.apply(busEvent(19, {{"text", "ignored"}}));
    EXPECT_EQ(order.total(), 0);
    EXPECT_TRUE(store.unprovRows().isEmpty());

    // Neither "index" nor "idx": -1.
    store.apply(busEvent(UiBusEvent::UnprovUpsert, {{"uuid", "cc"}}));
    EXPECT_EQ(store.unprovRows().at(0).index, -1);
}

TEST(UiStore, clear_resets_rows_and_signals_even_when_empty) {
    UiStore store;
    QSignalSpy reset(&store, &UiStore::unprovReset);
    // Nothing has been stored yet, and this clear still counts as the first of the two resets.
    store.apply(busEvent(UiBusEvent::UnprovClear));
    store.apply(busEvent(UiBusEvent::UnprovUpsert, row("aa")));
    store.apply(busEvent(UiBusEvent::UnprovClear));
    EXPECT_EQ(reset.count(), 2);
    EXPECT_TRUE(store.unprovRows().isEmpty());
    // The index has to be emptied together with the rows; a leftover entry would point at a row
    // that no longer exists.
    EXPECT_TRUE(store.unprovRowByUuid().isEmpty());
    // After a clear the next device is row 0 again.
    store.apply(busEvent(UiBusEvent::UnprovUpsert, row("bb")));
    EXPECT_EQ(store.unprovRowByUuid().value("bb"), 0);
}

// The three events give five entries. The first has a result text, so it is logged with the
// address as four hexadecimal digits and then reported, 0x00AB appearing as 171. The second has no
// text but a failure reason, so it skips the log and is reported with an empty text and address 0
// before the block. The last has no payload and yields only a report with index -1 and address 0.
TEST(UiStore, provisioning_result_logs_then_reports_then_blocks) {
    UiStore store;
    QStringList order;
    QObject::connect(&store, &UiStore::logLineAdded, [&](const QString& t) { order << "log:" + t; });
    QObject::connect(&store, &UiStore::provDoneChanged,
                     [&](const QString& t, int idx, int uni) { order << QString("done:%1/%2/%3").arg(t).arg(idx).arg(uni); });
    QObject::connect(&store, &UiStore::provisioningBlocked,
                     [&](int idx, const QString& reason, int owner, const QString& name, const QString& message) {
                         order << QString("blocked:%1/%2/%3/%4/%5").arg(idx).arg(reason).arg(owner).arg(name, message);
                     });

    store.apply(busEvent(UiBusEvent::ProvDone, {{"resultText", "ProvDone OK"}, {"unicast", 0x00AB}, {"idx", 2}}));
    store.apply(busEvent(UiBusEvent::ProvDone, {{"idx", 1},
                                                {"failureReason", "device_owned_by_other_area"},
                                                {"ownerAreaId", 4},
                                                {"ownerAreaName", "Hall"},
                                                {"failureMessage", "owned"}}));
    store.apply(busEvent(UiBusEvent::ProvDone));
    EXPECT_EQ(order, (QStringList{"log:[PROV] ProvDone OK uni=0x00ab", "done:ProvDone OK/2/171", "done:/1/0",
                                  "blocked:1/device_owned_by_other_area/4/Hall/owned", "done:/-1/0"}));
    EXPECT_EQ(store.lastLogMs(), 0);  // the [PROV] line is not timestamped
}

TEST(UiStore, key_lists_node_snapshot_and_reset_failures) {
    UiStore store;
    QSignalSpy netKeys(&store, &UiStore::netKeysChanged);
    QSignalSpy appKeys(&store, &UiStore::appKeysChanged);
    QSignalSpy nodes(&store, &UiStore::nodesSnapshotChanged);
    QSignalSpy resetFailed(&store, &UiStore::nodeResetFailed);

    store.apply(busEvent(UiBusEvent::NetKeyList, {{"indices", QVariantList{0, 1, 5}}}));
    store.apply(busEvent(UiBusEvent::AppKeyList, {{"netKeyIndex", 0}, {"indices", QVariantList{3}}}));
    EXPECT_EQ(store.netKeyIndexes(), (QList<int>{0, 1, 5}));
    EXPECT_EQ(netKeys.at(0).at(0).value<QList<int>>(), (QList<int>{0, 1, 5}));
    EXPECT_EQ(store.appKeyIndexes(), (QList<int>{3}));
    EXPECT_EQ(appKeys.count(), 1);

    // The node list goes into the value, not the payload, because it is a typed list and not a map
    // of simple fields.
    UiBusEvent snapshot;
    snapshot.kind = UiBusEvent::NodesSnapshot;
    UiNodeDetails node;
    node.unicast = 2;
    snapshot.value = QVariant::fromValue(QList<UiNodeDetails>{node});
    store.apply(snapshot);
    ASSERT_EQ(store.nodeSnapshot().size(), 1);
    EXPECT_EQ(store.nodeSnapshot()[0].unicast, 2);

    snapshot.value = QVariant::fromValue(QList<UiNodeDetails>{});
    store.apply(snapshot);
    EXPECT_TRUE(store.nodeSnapshot().isEmpty());
    snapshot.value = QVariant(42);  // not a node list: empty
    store.apply(snapshot);
    EXPECT_TRUE(store.nodeSnapshot().isEmpty());
    // Each of the three snapshots is signalled, also the empty one and the one whose value is of
    // the wrong type.
    EXPECT_EQ(nodes.count(), 3);

    store.apply(busEvent(UiBusEvent::NodeResetFail, {{"unicast", 7}}));
    // Without an address the failure is still reported, with 0 in its place.
    store.apply(busEvent(UiBusEvent::NodeResetFail));
    ASSERT_EQ(resetFailed.count(), 2);
    EXPECT_EQ(resetFailed.at(0).at(0).toInt(), 7);
    EXPECT_EQ(resetFailed.at(1).at(0).toInt(), 0);
}

// Entries are kept one for one in the order received, duplicates and address 0 included, while the
// name table and the address list are derived from them with rules of their own.
TEST(UiStore, group_list_rebuilds_entries_and_name_tables) {
    UiStore store;
    QSignalSpy changed(&store, &UiStore::groupsChanged);
    const QString label = "00112233445566778899aabbccddeeff";
    // The order matters: 0xC002 comes before 0xC001 to show the sorting, the virtual group at
    // 0xC001 comes after the plain one to show that being later does not let it win, and 0xC002
    // returns at the end to show that a later plain name does.
    QVariantList groups{
        QVariantMap{{"name", "Hall"}, {"isVirtual", false}, {"addr", 0xC002}},
        QVariantMap{{"name", "Desk"}, {"isVirtual", false}, {"addr", 0xC001}},
        QVariantMap{{"name", "Virt"}, {"isVirtual", true}, {"addr", 0x8123}, {"uuid", label}},
        // Same address as a plain group: the plain name wins in groupName.
        QVariantMap{{"name", "Shadow"}, {"isVirtual", true}, {"addr", 0xC001}, {"uuid", label.left(31)}},
        QVariantMap{{"name", "Zero"}, {"isVirtual", false}, {"addr", 0}},
        // The fifth pair is not hexadecimal: bytes 0 to 3 stay.
        QVariantMap{{"name", "Bad"}, {"isVirtual", true}, {"addr", 0x8200}, {"uuid", "00112233zz5566778899aabbccddeeff"}},
        QVariantMap{{"name", "Hall 2"}, {"isVirtual", false}, {"addr", 0xC002}},
    };
    store.apply(busEvent(UiBusEvent::GroupList, {{"groups", groups}}));
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(store.groupEntries().size(), 7);
    EXPECT_EQ(store.groupEntries()[2].labelUuid,
              (Key128{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}));
    // A label one character short is dropped whole, while the one with a bad pair below keeps the
    // bytes read before it.
    EXPECT_EQ(store.groupEntries()[3].labelUuid, Key128{});  // 31 characters
    EXPECT_EQ(store.groupEntries()[5].labelUuid, (Key128{0x00, 0x11, 0x22, 0x33}));
    EXPECT_EQ(store.groupEntries()[4].addr, 0);
    EXPECT_EQ(store.groupName(0xC001), "Desk");
    EXPECT_EQ(store.groupName(0xC002), "Hall 2");  // a later entry replaces the name
    EXPECT_EQ(store.groupName(0x8123), "Virt");
    EXPECT_EQ(store.groupName(0), "");
    // Sorted and without repeats: 0xC002 is listed once although two entries have it, and the
    // virtual groups and address 0 are left out.
    EXPECT_EQ(store.groupAddresses(), (QList<quint16>{0xC001, 0xC002}));

    store.apply(busEvent(UiBusEvent::GroupList, {{"groups", QVariantList{}}}));
    EXPECT_TRUE(store.groupEntries().isEmpty());
    // An empty list also empties the name table, so a deleted group does not keep its name.
    EXPECT_EQ(store.groupName(0xC001), "");
    EXPECT_EQ(changed.count(), 2);
}

TEST(UiStore, scan_state_logs_its_line_before_the_state) {
    UiStore store;
    SignalOrder order(store);
    QSignalSpy lines(&store, &UiStore::logLineAdded);
    QSignalSpy scan(&store, &UiStore::scanStateChanged);
    store.apply(busEvent(UiBusEvent::ScanState, {{"running", true}}));
    // Without the running key the state counts as stopped, so the line ends in 0 and the signal
    // carries false.
    store.apply(busEvent(UiBusEvent::ScanState));
    EXPECT_EQ(order.order, (QStringList{"logLineAdded", "scanStateChanged", "logLineAdded", "scanStateChanged"}));
    EXPECT_EQ(lines.at(0).at(0).toString(), "[STORE] scanning=1");
    EXPECT_EQ(lines.at(1).at(0).toString(), "[STORE] scanning=0");
    EXPECT_TRUE(scan.at(0).at(0).toBool());
    EXPECT_FALSE(scan.at(1).at(0).toBool());
}

TEST(UiStore, log_lines_carry_time_and_delta_and_keep_placeholders) {
    UiStore store;
    // Built as local time, the same way the line prints it, so the expected text does not depend
    // on the time zone of the machine.
    qint64 now = QDateTime(QDate(2026, 3, 4), QTime(13, 5, 7, 89)).toMSecsSinceEpoch();
    // The clock reads the variable by reference, so adding to it below moves the store's time.
    store.setClockForTesting([&] { return now; });
    QSignalSpy lines(&store, &UiStore::logLineAdded);

    store.apply(busEvent(UiBusEvent::LogLine, {{"text", ""}}));
    store.apply(busEvent(UiBusEvent::LogLine));
    EXPECT_EQ(lines.count(), 0);
    // An empty text must not touch the time of the last line, or the first real line would carry a
    // delta.
    EXPECT_EQ(store.lastLogMs(), 0);

    store.apply(busEvent(UiBusEvent::LogLine, {{"text", "first"}}));
    now += 15;
    // The text has placeholder marks of its own, which must come out unchanged and not be filled
    // with the time or the delta.
    store.apply(busEvent(UiBusEvent::LogLine, {{"text", "rate %2 of %1"}}));
    ASSERT_EQ(lines.count(), 2);
    EXPECT_EQ(lines.at(0).at(0).toString(), "[13:05:07.089] first");
    // 89 ms plus 15 gives .104, and the delta is counted from the line before; the first line had
    // none to count from.
    EXPECT_EQ(lines.at(1).at(0).toString(), "[13:05:07.104] +15ms rate %2 of %1");
    EXPECT_EQ(store.lastLogMs(), now);
}

TEST(UiStore, io_and_backend_kinds_become_their_signals) {
    UiStore store;
    QSignalSpy io(&store, &UiStore::ioStateChanged);
    QSignalSpy backend(&store, &UiStore::backendStateChanged);
    // One event of each kind in turn, so each spy should hold exactly two signals, true before
    // false.
    for (int kind : {UiBusEvent::IoOpened, UiBusEvent::IoClosed, UiBusEvent::BackendRunning,
                     UiBusEvent::BackendStopped}) {
        store.apply(busEvent(kind));
    }
    ASSERT_EQ(io.count(), 2);
    EXPECT_TRUE(io.at(0).at(0).toBool());
    EXPECT_FALSE(io.at(1).at(0).toBool());
    ASSERT_EQ(backend.count(), 2);
    EXPECT_TRUE(backend.at(0).at(0).toBool());
    EXPECT_FALSE(backend.at(1).at(0).toBool());
}

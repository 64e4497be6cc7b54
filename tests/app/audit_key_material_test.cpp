// A node commissioned through the real wrapper over the simulated mesh, with
// every record of the run stored: no stored byte may reveal a key.
#include <gtest/gtest.h>

#include <QFile>

#include "app/AuditTrailRecorder.h"
#include "app/AuditTrailWriter.h"
#include "app/UsersManager.h"
#include "sim/SimComposition.h"
#include "support/AuditFolder.h"
#include "support/NoStoredUsers.h"
#include "uisupport/WrapperMesh.h"

namespace {

QByteArray bytes(const sim::Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

// The forms a key could take in a file: raw, hex in either case, hex in byte pairs.
QList<QByteArray> formsOf(const sim::Bytes& key) {
    const QByteArray raw = bytes(key);
    // For key bytes starting 0A FF the text forms start "0aff", "0AFF", "0a ff" and "0A:FF". A
    // form missing from this list is not searched for at all.
    return {raw, raw.toHex(), raw.toHex().toUpper(), raw.toHex(' '), raw.toHex(':').toUpper()};
}

}  // namespace

TEST(AuditKeyMaterial, no_stored_record_of_a_commissioning_run_holds_a_key) {
    audittest::AuditFolder folder;
    std::unique_ptr<UsersManager> users = audittest::makeUsers();
    users->login("ann@example.test", "pw");

    uitest::WrapperMesh m;
    m.addNode({.composition = sim::SimComposition::light(1), .uuidTag = 9});
    AuditTrailRecorder recorder("palvorin", folder.basePath(), nullptr, users.get());
    // Connected before the dongle opens, so the whole run from there on passes the recorder.
    recorder.connectWrapper(&m.wrapper());
    recorder.recordAuditStarted();
    ASSERT_TRUE(m.openDongle());

    QStringList results;
    QObject::connect(&m.wrapper(), &MeshHostWrapper::provDoneChanged,
                     [&](const QString& text, int, int) { results << text; });
    std::vector<CfgUiEvent> cfg;
    QObject::connect(&m.wrapper(), &MeshHostWrapper::cfgUiEventReceived, [&](CfgUiEvent e) { cfg.push_back(e); });
    // Looks through all events so far, so it can wait for an operation number once only: a second
    // run of the same operation would be met by the first one's event. Phase 2 is completion.
    const auto completed = [&](uint8_t op) {
        return std::any_of(cfg.begin(), cfg.end(), [op](const CfgUiEvent& e) { return e.op == op && e.phase == 2; });
    };

    m.wrapper().scanStart();
    ASSERT_TRUE(uitest::pumpUntil([&] { return !m.wrapper().uiStore()->unprovRows().isEmpty(); }));
    const UiUnprovDevice row = m.wrapper().uiStore()->unprovRows().front();
    m.wrapper().provisionSelectedDevice(row.uuid, row.mac, row.name, row.rssi, row.rxTime, row.index, 0);
    // The row passed above stays a copy, and only the latest result text counts here.
    ASSERT_TRUE(uitest::pumpUntil([&] { return !results.isEmpty() && results.back() == "ProvDone OK"; }));
    const uint16_t unicast = m.addressOf(0);
    ASSERT_NE(unicast, 0);

    // Keys handled by the user as well as sent to the node.
    m.wrapper().dbAddNetKey(1, "00112233445566778899AABBCCDDEEFF");
    m.wrapper().dbAddAppKey(1, 1, "FFEEDDCCBBAA99887766554433221100");
    m.wrapper().requestKeysSnapshot();
    m.wrapper().cfgSelectNode(unicast);
    m.wrapper().cfgCompositionGet();
    ASSERT_TRUE(uitest::pumpUntil([&] { return completed(0); }));
    m.wrapper().cfgAppKeyAdd(0, 0);
    ASSERT_TRUE(uitest::pumpUntil([&] { return completed(1); }));
    m.wrapper().cfgModelAppBind(unicast, 0x1000, 0);
    ASSERT_TRUE(uitest::pumpUntil([&] { return completed(4); }));
    m.drain();

    std::vector<sim::Bytes> keys;
    // The keys are taken from the simulated node itself, and copied so that they can be used after
    // the callback returns.
    m.onNodes([&] {
        const sim::SimNode& node = m.node(0);
        keys.push_back(node.deviceKey());
        for (const auto& k : node.netKeys()) keys.push_back(k.key);
        for (const auto& k : node.appKeys()) keys.push_back(k.key);
    });
    // An exact count, because a key missing from this list would let the search pass without
    // having looked for it.
    ASSERT_EQ(keys.size(), 3u);  // device key, NetKey 0, AppKey 0
    keys.push_back(sim::fromHex("00112233445566778899aabbccddeeff"));
    keys.push_back(sim::fromHex("ffeeddccbbaa99887766554433221100"));

    // Records are stored on another thread; without the flush the latest ones might not be in the
    // file yet.
    recorder.writer()->flush();
    const auto rows = folder.rows(QDate::currentDate());
    ASSERT_GT(rows.size(), 20u);
    QStringList actions;
    for (const auto& r : rows) actions << r.actionText;
    // Guards against an empty success: the steps that handle keys must have left records before
    // the absence of keys in them means anything.
    for (const char* a : {"audit_started", "provision_selected_device", "db_add_net_key", "db_add_app_key",
                          "app_key_add", "model_app_bind", "log_line", "prov_done"}) {
        EXPECT_TRUE(actions.contains(a)) << a;
    }
    for (const auto& r : rows) {
        // These columns were read as text, and raw key bytes that are no valid UTF-8 may not
        // survive that. The search of the whole file below compares the bytes as they lie on disk.
        const QByteArray stored = (r.ts + r.source + r.kind + r.actionText + r.detailsText + r.recordJson).toUtf8();
        for (const sim::Bytes& key : keys) {
            for (const QByteArray& form : formsOf(key)) {
                EXPECT_FALSE(stored.contains(form)) << r.recordJson.toStdString();
            }
        }
    }
    // And nothing in the file itself, journal pages and free pages included.
    QFile file(folder.dayFile(QDate::currentDate()));
    // A file that failed to open would read as empty and pass every check below.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    for (const sim::Bytes& key : keys) {
        for (const QByteArray& form : formsOf(key)) EXPECT_FALSE(whole.contains(form));
    }
}

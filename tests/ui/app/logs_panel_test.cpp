/*
 * Drives a LogsPanel over audit day files in a temporary folder and reads the results back from
 * its table, combo boxes and pager. A test first stores the technical-details choice in its own
 * settings, because a panel takes that choice up when it is built, then adds the records it needs,
 * then builds the panel. Records come either from AuditFolder's numbered fill or from writeMorning
 * and writeFailures, which send realistic events through the recorder. Rows are expected newest
 * first, and the same stored records are checked in both the technical and the everyday view.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSettings>
#include <QStyleOptionSlider>
#include <QTableWidget>
#include <QTest>

#include "access/ModelControllerSupport.h"
#include "app/AuditEventRecords.h"
#include "app/AuditStore.h"
#include "app/AuditTrailRecorder.h"
#include "app/AuditTrailWriter.h"
#include "app/UsersManager.h"
#include "app/support/AuditFolder.h"
#include "app/support/NoStoredUsers.h"
#include "ui/app/LogsPanel.h"
#include "uisupport/Screenshot.h"

using audittest::AuditFolder;

namespace {

const QDate kDay(2025, 3, 14);

// The application's settings in a folder of the test's own, with the
// viewer's technical details stored as `technical`.
struct Settings {
    // The member folder exists before this body runs, so its path can be used here. setPath
    // affects only QSettings objects made later, so it has to come before store.
    explicit Settings(bool technical) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.folder());
        QSettings store("DORNAX", "App");
        store.clear();
        store.setValue("ActivityLog/showTechnicalDetails", technical);
    }
    ~Settings() { QSettings("DORNAX", "App").clear(); }
    static bool technical() { return QSettings("DORNAX", "App").value("ActivityLog/showTechnicalDetails").toBool(); }
    AuditFolder folder;  // only its temporary folder
};

// A missing item gives a text of its own, so it cannot pass for an empty cell.
QString cell(const LogsPanel& p, int row, int column) {
    const QTableWidgetItem* item = p.table()->item(row, column);
    return item ? item->text() : QString("<none>");
}

// The message takes up a table row of its own, so a row count of 1 could also be one real record.
// The empty time cell and the pager's flag tell them apart.
bool showsOnly(const LogsPanel& p, const QString& message) {
    return p.table()->rowCount() == 1 && cell(p, 0, 0).isEmpty() && cell(p, 0, 3) == message &&
           p.pager().messageShown();
}

// Pending layout events must run first: the scroll bar's maximum is out of date until the table
// has laid out its new rows. Moving to the end is what makes the panel load its next page, so a
// test calls this once for each page.
void scrollToEnd(LogsPanel& p) {
    QApplication::processEvents();
    QScrollBar* bar = p.table()->verticalScrollBar();
    bar->setValue(bar->maximum());
}

// The rectangle of one part of a scroll bar, as its style lays it out.
QRect scrollBarPart(const QScrollBar* bar, QStyle::SubControl control) {
    // QScrollBar's own initStyleOption is protected, so the option is filled by hand. initFrom
    // copies only general widget state; the range, position and steps must follow, or the slider
    // part would be computed for the wrong range.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    if (bar->orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, control, bar);
}

// Chooses by stored data, not by the text shown. A failed ASSERT leaves only this helper, so the
// calling test goes on with the old choice.
void selectData(QComboBox* box, const QVariant& data) {
    const int i = box->findData(data);
    ASSERT_GE(i, 0) << data.toString().toStdString();
    box->setCurrentIndex(i);
}

// A morning's records as the recorder writes them.
void writeMorning(const QString& basePath, const QDate& day) {
    std::unique_ptr<UsersManager> users = audittest::makeUsers();
    users->login("ann@example.test", "pw");
    AuditTrailRecorder recorder("palvorin", basePath, nullptr, users.get());
    QTime t(9, 26, 53, 589);
    // Stamps a record and then moves the clock on by 1375 ms: the first gets 09:26:53.589, the
    // second 09:26:54.964.
    const auto at = [&](QJsonObject r) {
        r.insert("ts", QDateTime(day, t).toString(Qt::ISODateWithMs));
        t = t.addMSecs(1375);
        return r;
    };
    recorder.submit(at({{"kind", "system"}, {"action", "audit_started"},
                        {"details", QJsonObject{{"database_path", basePath}}}}));
    recorder.submit(at({{"kind", "command"}, {"action", "open_port"}, {"details", QJsonObject{{"com", 3}}}}));
    recorder.submit(at({{"kind", "system"}, {"action", "io_opened"},
                        {"details", QJsonObject{{"bus_type", "io_opened"}, {"data", QJsonObject{{"ok", true}}}}}}));
    recorder.submit(at({{"kind", "command"}, {"action", "scan_start"}}));
    recorder.submit(at({{"kind", "command"}, {"action", "provision_selected_device"},
                        {"details", QJsonObject{{"index", 0}, {"mac", "C0:50:40:30:20:09"}, {"name", "Lamp 1"},
                                                {"net_key_index", 0}}}}));
    recorder.submit(at({{"kind", "system"}, {"action", "log_line"},
                        {"details", QJsonObject{{"line", "[09:27:00.120] +35ms [PROV] done unicast=0x0002"}}}}));
    CfgUiEvent cfg;
    cfg.op = 1;
    cfg.phase = 2;
    cfg.unicast = 0x0002;
    // The fields are changed after each submit, so the first record still has op 1 with element
    // and model 0, the second has op 4 with model 0x1000 and the third op 4 with 0x1001. The
    // everyday view shows them as the application key and the two model binds.
    for (int i = 0; i < 3; ++i) {
        recorder.submit(at(configAuditRecord(cfg)));
        cfg.op = 4;
        cfg.elementAddress = 0x0002;
        cfg.modelId = 0x1000 + i;
    }
    recorder.submit(at({{"kind", "config"}, {"action", "model_app_bind"},
                        {"details", QJsonObject{{"element", "0X0002"}, {"model_id", "0x1000"}, {"app_key_index", 0}}}}));
    GenericUiEvent g;
    g.op = GenericUiEvent::OnOffSet;
    g.phase = GenericUiEvent::Done;
    // A finished set names the answering device in src; the everyday row reads device 0x0002, not
    // 0x0001.
    g.src = 2;
    g.dst = 1;
    g.on = 1;
    g.tid = 4;
    recorder.submit(at({{"kind", "command"}, {"action", "generic_onoff_set"},
                        {"details", QJsonObject{{"dst", "0X0002"}, {"app_key_index", 0}, {"on", true}}}}));
    recorder.submit(at(genericAuditRecord(g)));
    // This record brings its own source, which gives the source list a second name beside the
    // recorder's.
    QJsonObject other{{"kind", "command"}, {"action", "scan_stop"}, {"source", "tools"}};
    recorder.submit(at(other));
}

// An afternoon that mostly goes wrong, with the technical lines around each failure.
void writeFailures(const QString& basePath, const QDate& day) {
    AuditTrailRecorder recorder("palvorin", basePath, nullptr, nullptr);
    QTime t(13, 0);
    // Unlike the helper of the same name in writeMorning, this one also submits the record. Times
    // run in whole seconds from 13:00:00, after the morning's, so on the same day these records
    // sort as newer.
    const auto at = [&](QJsonObject r) {
        r.insert("ts", QDateTime(day, t).toString(Qt::ISODateWithMs));
        t = t.addSecs(1);
        recorder.submit(r);
    };
    const auto bus = [&](UiBusEvent::Kind kind, QVariantMap payload) {
        QJsonObject r;
        ASSERT_TRUE(busEventAuditRecord(UiBusEvent{kind, payload, {}}, r));
        at(r);
    };
    bus(UiBusEvent::IoClosed, {{"ok", false}});
    at(logLineAuditRecord("[13:00:01.000] +2ms [IO] open failed"));
    // The everyday view gives this line's text as the reason for the failed connection, not the
    // vaguer line before it.
    at(logLineAuditRecord("[13:00:02.000] +1ms [IO] Cannot open /dev/pts/99: No such file or directory"));
    // WAIT gets no everyday row of its own; TIMEOUT reads as a failed "Add a device" and OK as a
    // finished one.
    bus(UiBusEvent::ProvDone, {{"resultText", "ProvDone WAIT"}, {"idx", 0}, {"unicast", 0}});
    bus(UiBusEvent::ProvDone, {{"resultText", "ProvDone TIMEOUT"}, {"idx", 0}, {"unicast", 0}});
    bus(UiBusEvent::ProvDone, {{"resultText", "ProvDone OK"}, {"idx", 1}, {"unicast", 4}});  // the next one works
    at({{"kind", "command"}, {"action", "generic_onoff_get"}, {"details", QJsonObject{{"dst", "0X0003"}, {"app_key_index", 0}}}});
    GenericUiEvent g;
    g.op = GenericUiEvent::OnOffSet;
    // src stays unset, so the device 0x0003 in the everyday row comes from dst.
    g.dst = 3;
    g.on = 1;
    at(genericAuditRecord(g));  // its start
    // The same event is sent again as a failure; only this one gets an everyday row, the start
    // only a technical one.
    g.phase = GenericUiEvent::Fail;
    g.status = kModelStatusTimeout;
    at(genericAuditRecord(g));
    CfgUiEvent cfg;
    cfg.op = CfgOp::ModelAppBind;
    cfg.phase = CfgPhase::Fail;
    cfg.status = 0x0D;
    cfg.unicast = 3;
    cfg.elementAddress = 3;
    cfg.modelId = 0x1000;
    at(configAuditRecord(cfg));
    SniffResp sniff;
    sniff.opcodeName = "GENERIC_ONOFF_STATUS";
    at(sniffAuditRecord(sniff));
}

QStringList rowsOf(const LogsPanel& p) {
    QStringList rows;
    for (int r = 0; r < p.table()->rowCount(); ++r) rows << cell(p, r, 1) + " | " + cell(p, r, 2) + " | " + cell(p, r, 3);
    return rows;
}

}  // namespace

TEST(LogsPanel, without_any_audit_file_it_shows_today_all_sources_and_the_no_logs_message) {
    const Settings settings(/*technical=*/true);
    AuditFolder f;
    LogsPanel p(f.basePath());
    EXPECT_EQ(p.windowTitle(), "Activity Log");
    EXPECT_EQ(p.size(), QSize(980, 560));
    ASSERT_EQ(p.dateCombo()->count(), 1);
    EXPECT_EQ(p.dateCombo()->currentText(), QDate::currentDate().toString("yyyy-MM-dd"));
    ASSERT_EQ(p.sourceCombo()->count(), 1);
    EXPECT_EQ(p.sourceCombo()->currentText(), "All Sources");
    EXPECT_TRUE(showsOnly(p, "No logs for the selected date."));
    // Opening the panel has created today's file, though nothing was recorded.
    EXPECT_EQ(f.files(), QStringList{"mesh_log_db_" + QDate::currentDate().toString("yyyy-MM-dd")});
    QStringList headers;
    for (int c = 0; c < p.table()->columnCount(); ++c) headers << p.table()->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, (QStringList{"Time", "Kind", "Action", "Details"}));
    EXPECT_EQ(p.kindFilter()->placeholderText(), "Kind");
    EXPECT_EQ(p.actionFilter()->placeholderText(), "Action");
    EXPECT_EQ(p.detailsFilter()->placeholderText(), "Details");
    EXPECT_FALSE(uitest::saveScreenshot(&p, "activity_log_empty").isEmpty());
}

TEST(LogsPanel, a_day_of_650_records_pages_in_as_300_300_and_50_while_scrolling) {
    const Settings settings(/*technical=*/true);
    AuditFolder f;
    f.fill(kDay, 650);
    LogsPanel p(f.basePath());
    p.show();
    EXPECT_EQ(p.table()->rowCount(), 300);
    // The fill numbers records from 0 and spaces them 10 ms apart from 08:00, so the newest, 649,
    // is at 6.490 s and comes first.
    EXPECT_EQ(cell(p, 0, 2), "action_649");
    EXPECT_EQ(cell(p, 0, 0), "08:00:06.490");
    EXPECT_FALSE(p.table()->item(0, 3)->flags() & Qt::ItemIsEditable);
    // The styled table's scroll bar keeps a handle and shows no bare arrows.
    QApplication::processEvents();
    const QScrollBar* bar = p.table()->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_TRUE(scrollBarPart(bar, QStyle::SC_ScrollBarAddLine).isEmpty());
    EXPECT_TRUE(scrollBarPart(bar, QStyle::SC_ScrollBarSubLine).isEmpty());
    EXPECT_GE(scrollBarPart(bar, QStyle::SC_ScrollBarSlider).width(), 6);
    uitest::saveScreenshot(&p, "activity_log_scrolling");
    scrollToEnd(p);
    EXPECT_EQ(p.table()->rowCount(), 600);
    scrollToEnd(p);
    EXPECT_EQ(p.table()->rowCount(), 650);
    EXPECT_FALSE(p.pager().hasMore());
    scrollToEnd(p);
    EXPECT_EQ(p.table()->rowCount(), 650);
    EXPECT_EQ(cell(p, 649, 2), "action_0");
}

TEST(LogsPanel, each_keystroke_of_a_filter_restarts_from_the_first_page) {
    const Settings settings(/*technical=*/true);
    AuditFolder f;
    // 320 + 5 + 2 = 327 records: more than one page in total, and still more than one when only
    // config remains.
    f.fill(kDay, 320, "palvorin", "config");
    f.fill(kDay, 5, "palvorin", "command");
    f.fill(kDay, 2, "palvorin", "mesh_event");
    LogsPanel p(f.basePath());
    p.show();
    // Both pages are loaded before the first key, so a filter that only hid loaded rows would
    // leave 325 and not 300.
    scrollToEnd(p);
    EXPECT_EQ(p.table()->rowCount(), 327);
    QTest::keyClick(p.kindFilter(), 'c');
    EXPECT_EQ(p.table()->rowCount(), 300);  // config and command, first page again
    EXPECT_EQ(p.pager().loadedRows(), 300);
    // Typed after the c, this makes "con": command drops out, and 320 config records remain, of
    // which the first 300 show.
    QTest::keyClicks(p.kindFilter(), "on");
    EXPECT_EQ(p.table()->rowCount(), 300);
    scrollToEnd(p);
    EXPECT_EQ(p.table()->rowCount(), 320);
    for (int r = 0; r < p.table()->rowCount(); ++r) ASSERT_EQ(cell(p, r, 1), "config");
    QTest::keyClicks(p.detailsFilter(), "no such text");
    EXPECT_TRUE(showsOnly(p, "No logs for the selected date."));
    p.detailsFilter()->clear();
    EXPECT_EQ(p.table()->rowCount(), 300);
    EXPECT_FALSE(p.pager().messageShown());
}

TEST(LogsPanel, the_chosen_source_survives_a_day_switch_when_that_day_has_it) {
    const Settings settings(/*technical=*/true);
    AuditFolder f;
    f.fill(kDay, 3, "palvorin");
    f.fill(kDay, 2, "tools");
    f.fill(kDay.addDays(-1), 4, "tools");
    f.fill(kDay.addDays(-2), 1, "palvorin");
    LogsPanel p(f.basePath());
    // The panel opens on the newest day that has records, not on today.
    EXPECT_EQ(p.dateCombo()->currentData().toDate(), kDay);
    EXPECT_EQ(p.table()->rowCount(), 5);
    selectData(p.sourceCombo(), "tools");
    EXPECT_EQ(p.table()->rowCount(), 2);

    // The new day has only tools records, so the list is All Sources and tools, and the choice
    // stays.
    selectData(p.dateCombo(), kDay.addDays(-1));
    EXPECT_EQ(p.sourceCombo()->count(), 2);  // the sources of the new day
    EXPECT_EQ(p.sourceCombo()->currentData().toString(), "tools");
    EXPECT_EQ(p.table()->rowCount(), 4);

    // This day has no tools records, so the choice falls back to All Sources instead of leaving an
    // empty table.
    selectData(p.dateCombo(), kDay.addDays(-2));
    EXPECT_EQ(p.sourceCombo()->currentText(), "All Sources");
    EXPECT_EQ(p.table()->rowCount(), 1);
}

TEST(LogsPanel, a_page_of_real_records_with_an_unreadable_time_shown_raw) {
    const Settings settings(/*technical=*/true);
    AuditFolder f;
    writeMorning(f.basePath(), QDate::currentDate());
    {
        // A row of another writer whose "ts" is no time at all.
        storage::SqliteConnection db;
        ASSERT_TRUE(openAuditDatabase(f.dayFile(QDate::currentDate()), db));
        // The ts column and the ts inside record_json hold different unreadable texts, so the time
        // cell shows which one the panel uses: the one in record_json.
        const QString sql = QString("INSERT INTO audit_log_records (ts, ts_epoch_ms, log_date, source, kind, "
                                    "action_text, record_json) VALUES ('x', %1, '%2', 'palvorin', 'system', "
                                    "'odd_time', '{\"kind\":\"system\",\"action\":\"odd_time\",\"ts\":\"not a time\"}');")
                                .arg(QDateTime(QDate::currentDate(), QTime(23, 59)).toMSecsSinceEpoch())
                                .arg(QDate::currentDate().toString("yyyy-MM-dd"));
        ASSERT_TRUE(db.exec(sql.toStdString()));
    }
    LogsPanel p(f.basePath());
    p.show();
    ASSERT_EQ(p.table()->rowCount(), 14);
    EXPECT_EQ(p.sourceCombo()->count(), 3);
    // Written last, stamped with the time of its write: the newest.
    EXPECT_EQ(cell(p, 0, 0), "not a time");
    int bind = -1;
    // Looked up by content, so the check does not depend on the row number. The record is the
    // first config event of writeMorning, which is why element and model_id are zero in its
    // details.
    for (int r = 0; r < p.table()->rowCount(); ++r) {
        if (cell(p, r, 1) == "mesh_event" && cell(p, r, 2) == "app_key_add") bind = r;
    }
    ASSERT_GE(bind, 0);
    EXPECT_EQ(cell(p, bind, 3),
              "phase=completed  status=0  src=0X0002  details={\"addr\":\"0X0000\",\"app_key_index\":0,"
              "\"element\":\"0X0000\",\"model_id\":\"0x0\",\"net_key_index\":0,\"page\":0}");
    EXPECT_EQ(cell(p, p.table()->rowCount() - 1, 2), "audit_started");
    EXPECT_EQ(cell(p, p.table()->rowCount() - 1, 0), "09:26:53.589");
    EXPECT_FALSE(uitest::saveScreenshot(&p, "activity_log_page").isEmpty());
    // Row 3 is gone once the source changes, so the reload has to cope with a selection that no
    // longer fits.
    p.table()->selectRow(3);
    selectData(p.sourceCombo(), "tools");
    EXPECT_EQ(p.table()->rowCount(), 1);
}

TEST(LogsPanel, by_default_it_shows_the_users_actions_and_their_results_in_plain_words) {
    const Settings settings(/*technical=*/false);
    AuditFolder f;
    writeMorning(f.basePath(), kDay);
    writeFailures(f.basePath(), kDay);
    LogsPanel p(f.basePath());
    p.resize(1100, 640);
    p.show();
    EXPECT_FALSE(p.technicalDetails()->isChecked());
    EXPECT_EQ(p.technicalDetails()->text(), "Show technical details");
    // Newest first, 16 rows for 24 stored records. Log lines, the audit start, the waiting
    // provisioning step, the generic get, the start of the failed set and the sniffed message have
    // no row of their own. The user is named on the Action rows and not on the Result rows.
    const QStringList everyday{
        "Result | Bind a model to an application key | Failed: the device answered \u201CCannot Bind\u201D, "
        "device 0x0003, Generic OnOff Server on element 0x0003",
        "Result | Switch on | Failed: no answer from the device, device 0x0003",
        "Result | Add a device | Done, device 0x0004",
        "Result | Add a device | Failed: the device stopped answering",
        "Result | Connection | Failed: Cannot open /dev/pts/99: No such file or directory",
        "Action | Stop looking for new devices | by ann@example.test",
        "Result | Switch on | Done, device 0x0002",
        "Action | Switch on | device 0x0002, by ann@example.test",
        "Action | Bind a model to an application key | Generic OnOff Server on element 0x0002, application key 0, "
        "by ann@example.test",
        "Result | Bind a model to an application key | Done, device 0x0002, Generic OnOff Client on element 0x0002",
        "Result | Bind a model to an application key | Done, device 0x0002, Generic OnOff Server on element 0x0002",
        "Result | Give the device an application key | Done, device 0x0002",
        "Action | Add a device | Lamp 1, MAC C0:50:40:30:20:09, by ann@example.test",
        "Action | Look for new devices | by ann@example.test",
        "Result | Connection | Connected",
        "Action | Connect to the dongle | /dev/ttyUSB2, by ann@example.test",
    };
    EXPECT_EQ(rowsOf(p), everyday);
    // A failure reads in red, where the eye goes first.
    EXPECT_NE(p.table()->item(0, 3)->foreground().color(), p.table()->item(2, 3)->foreground().color());
    uitest::saveScreenshot(&p, "activity_log_everyday");
    // It reads whole from the smallest main window up to a full-HD screen.
    for (const QSize size : {QSize(780, 550), QSize(1280, 720), QSize(1920, 1080)}) {
        p.resize(size);
        const QString name = QStringLiteral("activity_log_everyday_%1x%2").arg(size.width()).arg(size.height());
        EXPECT_FALSE(uitest::saveScreenshot(&p, name).isEmpty());
        EXPECT_EQ(uitest::clippedWidgets(&p), QStringList()) << name.toStdString();
    }
    p.resize(1100, 640);

    // One click shows every record as stored, and the choice is kept.
    QTest::mouseClick(p.technicalDetails(), Qt::LeftButton);
    ASSERT_TRUE(p.technicalDetails()->isChecked());
    // Read while the panel is still open: the choice is stored at the click, not at closing.
    EXPECT_TRUE(Settings::technical());
    // All 13 morning and 11 afternoon records, few enough for one page.
    EXPECT_EQ(p.table()->rowCount(), 13 + 11);
    QStringList actions;
    for (int r = 0; r < p.table()->rowCount(); ++r) actions << cell(p, r, 2);
    for (const char* technical : {"log_line", "audit_started", "io_closed", "generic_onoff_get", "GENERIC_ONOFF_STATUS"})
        EXPECT_TRUE(actions.contains(technical)) << technical;
    EXPECT_EQ(cell(p, 0, 1), "mesh_event");
    uitest::saveScreenshot(&p, "activity_log_technical");
    {
        LogsPanel again(f.basePath());
        EXPECT_TRUE(again.technicalDetails()->isChecked());
        EXPECT_EQ(again.table()->rowCount(), 24);
    }
    p.technicalDetails()->setChecked(false);
    EXPECT_EQ(rowsOf(p), everyday);
    EXPECT_FALSE(Settings::technical());
}

TEST(LogsPanel, the_everyday_filters_find_the_words_the_view_shows_and_the_stored_names) {
    const Settings settings(/*technical=*/false);
    AuditFolder f;
    writeMorning(f.basePath(), kDay);
    writeFailures(f.basePath(), kDay);
    LogsPanel p(f.basePath());
    // A row must pass all three filters, and matching takes parts of the text without regard to
    // case: "act" leaves one of the four rows that "bind" finds. Both the words shown and the
    // stored text count: generic_onoff and config are stored names, and phase=failed is a stored
    // form that the failed "Add a device" record does not have. For "fAILED: the device", "Switch
    // on" drops out because its text goes on with "no answer", and "Connection" because its text
    // goes on with "Cannot open".
    const struct {
        const char* kind;
        const char* action;
        const char* details;
        QStringList rows;  // the first two columns of each row
    } cases[] = {
        {"", "switch on", "", {"Result | Switch on", "Result | Switch on", "Action | Switch on"}},
        {"", "generic_onoff", "", {"Action | Switch on"}},
        {"", "connect", "", {"Result | Connection", "Result | Connection", "Action | Connect to the dongle"}},
        {"act", "bind", "", {"Action | Bind a model to an application key"}},
        {"result", "", "0X0003", {"Result | Bind a model to an application key", "Result | Switch on"}},
        {"config", "", "", {"Action | Bind a model to an application key"}},
        {"", "", "phase=failed", {"Result | Bind a model to an application key", "Result | Switch on"}},
        // The word the view shows finds every failure, whatever its case.
        {"", "", "Failed", {"Result | Bind a model to an application key", "Result | Switch on", "Result | Add a device",
                            "Result | Connection"}},
        {"", "", "fAILED: the device", {"Result | Bind a model to an application key", "Result | Add a device"}},
        {"", "", "device 0x0004", {"Result | Add a device"}},
    };
    for (const auto& c : cases) {
        p.kindFilter()->setText(c.kind);
        p.actionFilter()->setText(c.action);
        p.detailsFilter()->setText(c.details);
        QStringList shown;
        for (const QString& row : rowsOf(p)) shown << row.section(" | ", 0, 1);
        EXPECT_EQ(shown, c.rows) << c.kind << " / " << c.action << " / " << c.details;
    }
    p.kindFilter()->clear();
    p.actionFilter()->clear();
    p.detailsFilter()->setText("failed");
    p.resize(1100, 400);
    p.show();
    uitest::saveScreenshot(&p, "activity_log_details_failed");
    // The details filter still says "failed". With no row left, the everyday view words its
    // message differently from the technical view's "No logs" text.
    p.kindFilter()->setText("no such kind");
    EXPECT_TRUE(showsOnly(p, "No actions or results for the selected date."));
}

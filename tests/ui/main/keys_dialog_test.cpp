/*
 * Checks the keys dialog from two inputs: an area context, which supplies the area names, and a
 * snapshot of keys and area mappings, which fills the NetKey and AppKey tables. Most tests hand in
 * the snapshot directly through feed(), and the last one gets it through a real wrapper. The area
 * context provider is shared by all dialogs, so it is set before a dialog is built and cleared
 * afterwards. Questions and file choices are answered from a script queued before the click or
 * call that raises them. The CSV export is compared with the file it leaves on disk.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include "host/support/WrapperHarness.h"
#include "ui/main/KeysDialog.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"

namespace {

const QString kNet0 = QStringLiteral("7dd7364cd842ad18c17c2b820c84c3d6");
const QString kNet1 = QStringLiteral("00112233445566778899aabbccddeeff");
const QString kApp0 = QStringLiteral("63964771734fbd76e3b40519d1d94a48");

// The open area is 4, and its name contains quotes so that the CSV test has something to escape.
// Area 7 has a blank name, which makes the tables fall back to "Area 7".
KeysAreaContext officeArea()
{
    return {4, QStringLiteral("Office \"North\""), {{4, QStringLiteral("Office \"North\"")}, {7, QStringLiteral(" ")}}};
}

// Three applications of area 4 on NetKey 0, one row of area 7 on NetKey 3
// (not in the snapshot) and an unmapped NetKey 10.
void feed(KeysDialog& d)
{
    // A mapping row reads area, application, AppKey index, NetKey index. Applications 1 and 3 of
    // area 4 share AppKey 0 and end up in one table row, while application 2 uses AppKey 1.
    d.onKeysSnapshot({{0, kNet0}, {10, kNet1}}, {{0, 0, kApp0}, {1, 0, kNet1}},
                     {{4, 1, 0, 0}, {4, 3, 0, 0}, {4, 2, 1, 0}, {7, 1, 0, 3}});
}

// Installs the area names for the length of a scope. Declare it before the dialog, so that the
// provider is in place when the dialog is built and is cleared only after the dialog is gone.
struct WithAreas {
    WithAreas() { KeysDialog::setAreaContextProvider([](QWidget*) { return officeArea(); }); }
    ~WithAreas() { KeysDialog::setAreaContextProvider({}); }
};

// Reads one column from top to bottom. A cell without an item gives an empty string, so the result
// does not tell a missing item from an empty one.
QStringList column(QTableWidget* t, int c)
{
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r)
        out << (t->item(r, c) ? t->item(r, c)->text() : QString());
    return out;
}

}  // namespace

TEST(KeysDialog, the_title_names_the_open_area)
{
    {
        WithAreas areas;
        QWidget window;
        KeysDialog d(nullptr, &window);
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Keys (Office \"North\")"));
    }
    {
        // A name made only of spaces counts as no name, and the title uses the id instead. With id
        // -1 no area is open and the title is the bare word.
        KeysDialog::setAreaContextProvider([](QWidget*) { return KeysAreaContext{4, QStringLiteral("  "), {}}; });
        QWidget window;
        KeysDialog d(nullptr, &window);
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Keys (Area 4)"));
        KeysDialog::setAreaContextProvider([](QWidget*) { return KeysAreaContext{-1, QString(), {}}; });
        KeysDialog none(nullptr, &window);
        EXPECT_EQ(none.windowTitle(), QStringLiteral("Keys"));
        KeysDialog::setAreaContextProvider({});
    }
}

TEST(KeysDialog, tables_follow_the_area_map_and_keys_stay_masked_until_asked)
{
    WithAreas areas;
    QWidget window;
    KeysDialog d(nullptr, &window);
    feed(d);
    QTableWidget* net = d.netKeyTable();
    // The rows join the snapshot's keys with the NetKeys named only by a mapping, sorted by index:
    // 0, 3 and 10. The index is shown as four hex digits, so 10 reads 0X000A.
    EXPECT_EQ(column(net, 0), (QStringList{"0X0000", "0X0003", "0X000A"}));
    // NetKey 10 is in the snapshot but no area uses it, so its area cell stays empty.
    EXPECT_EQ(column(net, 2), (QStringList{"Office \"North\" (4)", "Area 7 (7)", ""}));
    // The mask has 32 stars, one for each hex digit of the key.
    EXPECT_EQ(column(net, 1)[0], QString(32, QLatin1Char('*')));
    EXPECT_EQ(column(net, 1)[1], QString());  // NetKey 3 is not in the snapshot
    // The cell also carries the area id as data, separate from the label text.
    EXPECT_EQ(net->item(0, 2)->data(Qt::UserRole).toInt(), 4);
    EXPECT_EQ(column(d.appKeyTable(), 3), (QStringList{"Lighting, Access Control", "HVAC"}));
    EXPECT_EQ(column(d.appKeyTable(), 2), (QStringList{"0X0000", "0X0000"}));

    uitest::DialogScript dialogs;
    dialogs.answer(QMessageBox::No);
    d.maskToggle()->click();  // declined: still masked
    EXPECT_TRUE(d.isMasked());
    // A click flips a checkable button before the question is answered, so a refusal has to set it
    // back. Otherwise the button and isMasked() would disagree.
    EXPECT_FALSE(d.maskToggle()->isChecked());
    dialogs.answer(QMessageBox::Yes);
    d.maskToggle()->click();
    EXPECT_FALSE(d.isMasked());
    EXPECT_EQ(d.maskToggle()->text(), QStringLiteral("Mask"));
    EXPECT_EQ(column(net, 1)[0], kNet0.toUpper());
    d.resize(920, 620);
    uitest::saveScreenshot(&d, QStringLiteral("keys_unmasked"));
    // No answer is queued for this click, because hiding the keys again needs no confirmation.
    d.maskToggle()->click();
    EXPECT_EQ(column(net, 1)[0], QString(32, QLatin1Char('*')));
    EXPECT_EQ(d.maskToggle()->text(), QStringLiteral("Un-Mask"));
    uitest::saveScreenshot(&d, QStringLiteral("keys_masked"));
}

TEST(KeysDialog, one_section_is_open_at_a_time)
{
    KeysDialog d(nullptr, nullptr);
    EXPECT_FALSE(d.netKeyTable()->isHidden());
    EXPECT_TRUE(d.appKeyTable()->isHidden());
    d.sectionToggle(1)->click();
    EXPECT_TRUE(d.netKeyTable()->isHidden());
    EXPECT_FALSE(d.appKeyTable()->isHidden());
    // Clicking the open section closes it and does not open the other, so both may be closed but
    // never both open.
    d.sectionToggle(1)->click();
    EXPECT_TRUE(d.netKeyTable()->isHidden());
    EXPECT_TRUE(d.appKeyTable()->isHidden());
}

TEST(KeysDialog, the_csv_holds_both_sections_quoted_and_only_its_owner_reads_it)
{
    WithAreas areas;
    QWidget window;
    KeysDialog d(nullptr, &window);
    feed(d);
    QTemporaryDir dir;
    uitest::DialogScript dialogs;
    // The confirmation is answered first and the file name second, the order in which the export
    // asks.
    dialogs.answer(QMessageBox::Yes);
    // The chosen name has no extension; the export adds ".csv", as the path below expects.
    dialogs.answerValue(dir.filePath(QStringLiteral("site-keys")));
    d.exportCsv();
    const QString path = dir.filePath(QStringLiteral("site-keys.csv"));
    EXPECT_EQ(dialogs.texts().back(), QStringLiteral("Exported %1.").arg(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file holds the full keys although the dialog is still masked. Every field is quoted and
    // a quote inside a field is doubled, so Office "North" becomes "Office ""North""". NetKey 3
    // keeps its row with an empty key, and an empty line ends each section.
    const QString expected = QStringLiteral(
        "\"NetKey, Area Mapping\"\n"
        "\"NetKeyIndex\",\"NetKey\",\"Area\",\"Action\"\n"
        "\"0X0000\",\"7DD7364CD842AD18C17C2B820C84C3D6\",\"Office \"\"North\"\" (4)\",\"\"\n"
        "\"0X0003\",\"\",\"Area 7 (7)\",\"\"\n"
        "\"0X000A\",\"00112233445566778899AABBCCDDEEFF\",\"\",\"\"\n"
        "\n"
        "\"AppKey, NetKey Mapping\"\n"
        "\"AppKeyIndex\",\"AppKey\",\"NetKeyIndex\",\"Application\",\"Action\"\n"
        "\"0X0000\",\"63964771734FBD76E3B40519D1D94A48\",\"0X0000\",\"Lighting, Access Control\",\"\"\n"
        "\"0X0001\",\"00112233445566778899AABBCCDDEEFF\",\"0X0000\",\"HVAC\",\"\"\n"
        "\n");
    EXPECT_EQ(QString::fromUtf8(file.readAll()), expected);
    // The permission bits are masked down to group and other, so the owner's own bits do not
    // matter here. None of the four may be set.
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                    QFileDevice::WriteOther),
              QFileDevice::Permissions{});
}

TEST(KeysDialog, an_export_asks_first_and_keeps_an_upper_case_extension)
{
    KeysDialog d(nullptr, nullptr);
    QTemporaryDir dir;
    uitest::DialogScript dialogs;
    dialogs.answer(QMessageBox::No);
    d.exportCsv();
    EXPECT_EQ(dialogs.asked().size(), 1);  // declined before any file is chosen

    dialogs.answer(QMessageBox::Yes);
    // The extension is matched without regard to case; otherwise the file would be named
    // KEYS.CSV.csv and the open below would fail.
    dialogs.answerValue(dir.filePath(QStringLiteral("KEYS.CSV")));
    d.exportCsv();
    QFile file(dir.filePath(QStringLiteral("KEYS.CSV")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // No snapshot was fed, so each section consists of its title and header line only. An export
    // without keys still writes a file.
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              QStringLiteral("\"NetKey, Area Mapping\"\n\"NetKeyIndex\",\"NetKey\",\"Area\",\"Action\"\n\n"
                             "\"AppKey, NetKey Mapping\"\n"
                             "\"AppKeyIndex\",\"AppKey\",\"NetKeyIndex\",\"Application\",\"Action\"\n\n"));

    dialogs.answer(QMessageBox::Yes);
    // The folder does not exist, so the file cannot be created and the last message has to report
    // that.
    dialogs.answerValue(dir.filePath(QStringLiteral("missing/folder/keys.csv")));
    d.exportCsv();
    EXPECT_TRUE(dialogs.texts().back().startsWith(QStringLiteral("Could not write ")));
}

TEST(KeysDialog, a_snapshot_of_the_open_area_arrives_through_the_wrapper)
{
    wrappertest::WrapperHarness h;
    h.openArea(0);
    // The dialog is built before the request so that it is there to receive the snapshot, and
    // drain() has to run before the tables are read.
    KeysDialog d(h.wrapper.get(), nullptr);
    h.wrapper->requestKeysSnapshot();
    h.drain();
    ASSERT_GE(d.netKeyTable()->rowCount(), 1);
    EXPECT_EQ(d.netKeyTable()->item(0, 0)->text(), QStringLiteral("0X0000"));
    EXPECT_GE(d.appKeyTable()->rowCount(), 1);
}

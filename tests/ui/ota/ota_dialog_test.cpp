// The "OTA DFU" dialog on the real widgets: when "Perform Now" is enabled,
// the scan refusal box, ticks kept across refills, the file picker, and
// closing while a scan runs.
#include "support/OtaRig.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QTableWidget>

#include <filesystem>

#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"
#include "ui/common/TextButton.h"
#include "ui/ota/OtaDfuPanel.h"
#include "ui/ota/OtaPanelRules.h"
#include "ui/ota/UIOtaDfuController.h"

using namespace std::chrono_literals;
using otatest::OtaDialog;
using otatest::OtaRig;
using otatest::pumpUntil;

namespace {

TEST(OtaPanelRules, perform_now_needs_a_file_a_tick_and_no_running_work)
{
    struct Case {
        const char* path;
        int ticked;
        bool dfu, scan, enabled;
    };
    const Case cases[] = {
        {"/fw/a.bin", 1, false, false, true}, {"", 1, false, false, false},     {"  ", 2, false, false, false},
        {"/fw/a.bin", 0, false, false, false}, {"/fw/a.bin", 1, true, false, false}, {"/fw/a.bin", 1, false, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(otaPerformNowEnabled(QString::fromLatin1(c.path), c.ticked, c.dfu, c.scan), c.enabled)
            << c.path << " " << c.ticked << c.dfu << c.scan;
}

TEST(OtaPanelRules, labels_and_columns)
{
    EXPECT_EQ(otaFirmwareLabel(QString()), QStringLiteral("(not uploaded)"));
    EXPECT_EQ(otaFirmwareLabel(QStringLiteral("/home/x/fw/light_v2.bin")), QStringLiteral("light_v2.bin"));
    EXPECT_EQ(otaPercentText(QStringLiteral("Sending"), 42), QStringLiteral("42%"));
    EXPECT_EQ(otaPercentText(QStringLiteral("Completed"), 100), QString());
    EXPECT_EQ(otaColumnWidths(745), (std::array<int, 3>{74, 298, 373}));
    EXPECT_EQ(otaColumnWidths(0), (std::array<int, 3>{0, 0, 0}));
}

struct Dialog : ::testing::Test {
    OtaRig rig;
    std::unique_ptr<OtaDialog> d;
    UIOtaDfuController* c = nullptr;

    void SetUp() override
    {
        d = std::make_unique<OtaDialog>(rig);
        c = d->panel->controller();
    }

    void addRows(int n)
    {
        for (int i = 0; i < n; ++i)
            c->onEligibleDeviceFound({{uint8_t(0x10 + i), 0x22, 0x33, 0x44, 0x55, 0x66}, 0});
        ASSERT_TRUE(pumpUntil([&] { return d->rowCount() == n; }));
    }
};

TEST_F(Dialog, opens_with_its_texts_and_perform_now_disabled)
{
    d->dialog->resize(760, 520);
    EXPECT_EQ(d->dialog->windowTitle(), QStringLiteral("OTA DFU"));
    EXPECT_EQ(d->panel->scanButton()->text(), QStringLiteral("Scan Devices Ready for DFU"));
    EXPECT_EQ(d->panel->fileNameLabel()->text(), QStringLiteral("(not uploaded)"));
    EXPECT_FALSE(d->panel->performButton()->isEnabled());
    EXPECT_EQ(d->panel->performButton()->property("dialogRole").toString(), QStringLiteral("primary"));
    QTableWidget* table = d->panel->deviceTable();
    ASSERT_EQ(table->columnCount(), 3);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), QStringLiteral("Select"));
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), QStringLiteral("Device"));
    EXPECT_EQ(table->horizontalHeaderItem(2)->text(), QStringLiteral("Status"));
    QStringList texts;
    for (QLabel* l : d->panel->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Over the Air Device Firmware Update")));
    EXPECT_TRUE(texts.contains(QStringLiteral("This will perform firmware update on the selected devices.\n"
                                              "Do not terminate this process.\nDo not switch off the electricity.")));
    EXPECT_FALSE(uitest::saveScreenshot(d->dialog, QStringLiteral("ota_dfu_opened")).isEmpty());
}

TEST_F(Dialog, perform_now_follows_the_file_the_ticks_and_the_scan)
{
    addRows(2);
    EXPECT_FALSE(d->panel->performButton()->isEnabled());
    d->tickBox(1)->click();
    EXPECT_FALSE(d->panel->performButton()->isEnabled());  // no file yet

    uitest::DialogScript script;
    script.answerValue(QString(), false);  // cancelled
    const QString path = QString::fromStdString(otatest::writeImage("light_v2", otatest::randomImage(10)));
    script.answerValue(path);
    d->panel->chooseFileButton()->click();
    EXPECT_TRUE(d->panel->firmwarePath().isEmpty());
    EXPECT_EQ(d->panel->fileNameLabel()->text(), QStringLiteral("(not uploaded)"));
    d->panel->chooseFileButton()->click();
    ASSERT_EQ(script.asked().size(), 2);
    EXPECT_EQ(script.asked()[1].kind, ui::DialogRequest::Kind::OpenFile);
    EXPECT_EQ(script.asked()[1].title, QStringLiteral("Select Firmware"));
    EXPECT_EQ(script.asked()[1].filter, QStringLiteral("Firmware Files (*.bin *.hex *.dfu);;All Files (*.*)"));
    EXPECT_EQ(d->panel->firmwarePath(), path);
    EXPECT_EQ(d->panel->fileNameLabel()->text(), QStringLiteral("ui_ota_light_v2.bin"));  // no folder
    EXPECT_TRUE(d->panel->performButton()->isEnabled());

    d->tickBox(1)->click();
    EXPECT_FALSE(d->panel->performButton()->isEnabled());
    d->tickBox(0)->click();
    EXPECT_TRUE(d->panel->performButton()->isEnabled());

    d->panel->scanButton()->click();
    ASSERT_TRUE(c->scanRunning()) << c->lastError().toStdString();
    EXPECT_EQ(d->panel->scanButton()->text(), QStringLiteral("Stop scan.."));
    EXPECT_FALSE(d->panel->performButton()->isEnabled());
}

TEST_F(Dialog, scan_without_a_port_shows_the_ota_scan_box)
{
    rig.connection.setSelectedPortName(QString());
    uitest::DialogScript script;
    d->panel->scanButton()->click();
    ASSERT_EQ(script.asked().size(), 1);
    EXPECT_EQ(script.asked()[0].kind, ui::DialogRequest::Kind::Warning);
    EXPECT_EQ(script.asked()[0].title, QStringLiteral("OTA scan"));
    EXPECT_EQ(script.asked()[0].text, QStringLiteral("Select a COM port before starting OTA scan."));
    EXPECT_EQ(d->panel->scanButton()->text(), QStringLiteral("Scan Devices Ready for DFU"));
}

TEST_F(Dialog, ticks_survive_a_refill_of_the_table)
{
    addRows(3);
    d->tickBox(1)->click();
    EXPECT_EQ(d->panel->tickedNumbers(), QList<int>{2});
    c->onEligibleDeviceFound({{0x77, 0x22, 0x33, 0x44, 0x55, 0x66}, 0});
    ASSERT_TRUE(pumpUntil([&] { return d->rowCount() == 4; }));
    EXPECT_EQ(d->panel->tickedNumbers(), QList<int>{2});
    EXPECT_TRUE(d->tickBox(1)->isChecked());
    EXPECT_FALSE(d->tickBox(3)->isChecked());
    EXPECT_EQ(d->panel->deviceTable()->item(1, 1)->text(), QStringLiteral("66:55:44:33:22:11"));
}

TEST_F(Dialog, closing_while_scanning_stops_the_scan_and_leaves_pass_through_before_the_port_closes)
{
    sim::SimOtaDevice device{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
    rig.dongle.addDevice(&device);
    d->panel->scanButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return d->rowCount() == 1; }));  // the runner scans
    d->panel->closeButton()->click();
    EXPECT_FALSE(d->dialog->isVisible());
    EXPECT_EQ(c->core(), nullptr);
    EXPECT_FALSE(c->portOpen());
    EXPECT_FALSE(c->scanRunning());
    EXPECT_TRUE(rig.dongle.waitUntil([&] { return !rig.dongle.passThrough(); }, 5s));
    EXPECT_EQ(rig.dongle.modeFrames(), (std::vector<uint8_t>{0x03, 0x00}));
    const auto commands = rig.dongle.hciCommands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), (std::vector<uint8_t>{0x01, 0x9D, 0xFC, 0x01, 0x02}));  // the scan's stop
    EXPECT_EQ(rig.dongle.commandsOutsidePassThrough(), 0u);
}

TEST_F(Dialog, refusals_of_a_file_and_of_perform_now_are_shown_in_the_dialog)
{
    d->dialog->resize(760, 520);
    addRows(2);
    uitest::DialogScript script;
    // An empty image is refused as it is chosen.
    script.answerValue(QString::fromStdString(otatest::writeImage("empty", {})));
    d->panel->chooseFileButton()->click();
    auto* refusal = d->panel->findChild<QLabel*>(QStringLiteral("otaRefusal"));
    ASSERT_NE(refusal, nullptr);
    EXPECT_TRUE(refusal->isVisible());
    EXPECT_EQ(refusal->text(), QStringLiteral("The firmware file ui_ota_empty.bin is empty. Choose another firmware file."));
    EXPECT_TRUE(d->panel->firmwarePath().isEmpty());
    EXPECT_EQ(d->panel->fileNameLabel()->text(), QStringLiteral("(not uploaded)"));

    // A good one is taken; deleted before "Perform Now", it is refused there.
    const std::string path = otatest::writeImage("deleted_later", otatest::randomImage(10));
    script.answerValue(QString::fromStdString(path));
    d->panel->chooseFileButton()->click();
    EXPECT_FALSE(refusal->isVisible());
    d->tickBox(0)->click();
    ASSERT_TRUE(d->panel->performButton()->isEnabled());
    std::filesystem::remove(path);
    d->panel->performButton()->click();
    EXPECT_FALSE(c->dfuRunning());
    EXPECT_TRUE(refusal->isVisible());
    EXPECT_EQ(refusal->text(), QStringLiteral("Select a valid firmware file before starting OTA DFU."));
    EXPECT_FALSE(uitest::saveScreenshot(d->dialog, QStringLiteral("ota_dfu_refusal")).isEmpty());
    // Changing the choice takes the refusal away.
    d->tickBox(1)->click();
    EXPECT_FALSE(refusal->isVisible());
}

}  // namespace

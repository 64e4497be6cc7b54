// The OTA DFU dialog end to end against the simulated dongle and two
// simulated devices: scan, choose the file, tick both, update them one after
// the other, and follow each row; a device that drops mid-upload fails with
// its sentence and the next device still runs.
#include "support/OtaRig.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTableWidget>
#include <QTest>

#include "ota/OtaEngineCloser.h"
#include "uisupport/DialogScript.h"
#include "uisupport/Screenshot.h"
#include "ui/common/TextButton.h"
#include "ui/ota/OtaDfuPanel.h"
#include "ui/ota/UIOtaDfuController.h"

using namespace std::chrono_literals;
using otatest::OtaDialog;
using otatest::OtaRig;
using otatest::pumpUntil;

namespace {

struct DfuEndToEnd : ::testing::Test {
    OtaRig rig;
    sim::SimOtaDevice first{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
    sim::SimOtaDevice second{{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}, 1};
    sim::SimOtaDevice plain{{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}, 0, false};  // no update service; added by its test
    std::unique_ptr<OtaDialog> d;
    UIOtaDfuController* c = nullptr;
    std::vector<uint8_t> image = otatest::randomImage(20000);
    uitest::DialogScript script;
    bool unplugged = false;  // the dongle can no longer be told to leave pass-through

    void SetUp() override
    {
        rig.dongle.addDevice(&first);
        rig.dongle.addDevice(&second);
        // Each answer a little late, so that an upload lasts long enough to be seen.
        rig.dongle.setAnswerLatency(1ms);
        d = std::make_unique<OtaDialog>(rig);
        d->dialog->resize(760, 520);
        c = d->panel->controller();
    }

    void TearDown() override
    {
        d->panel->closeButton()->click();
        EXPECT_TRUE(ota::waitUntilClosed(10s));  // before the devices go
        if (unplugged) return;
        EXPECT_TRUE(rig.dongle.waitUntil([&] { return !rig.dongle.passThrough(); }, 5s));
        EXPECT_EQ(rig.dongle.modeFrames().back(), 0x00);
        EXPECT_EQ(rig.dongle.commandsOutsidePassThrough(), 0u);
    }

    // Scans until every device is a row and the scan has ended on its own,
    // chooses the firmware file and ticks the rows of `ticked` (all: both rows).
    void scanChooseAndTick(const QStringList& ticked = {}, int devices = 2)
    {
        d->panel->scanButton()->click();
        ASSERT_TRUE(c->scanRunning()) << c->lastError().toStdString();
        ASSERT_TRUE(pumpUntil([&] { return d->rowCount() == devices; }));
        rig.clock.advance(10250ms);  // the scan's own end
        ASSERT_TRUE(pumpUntil([&] { return !c->scanRunning(); }));
        EXPECT_EQ(d->panel->scanButton()->text(), QStringLiteral("Scan Devices Ready for DFU"));

        script.answerValue(QString::fromStdString(otatest::writeImage("light_fw_v2", image)));
        d->panel->chooseFileButton()->click();
        for (int row = 0; row < d->rowCount(); ++row) {
            EXPECT_EQ(d->shownStatus(row), QStringLiteral("Ready"));
            if (ticked.isEmpty() || ticked.contains(rowText(row))) d->tickBox(row)->click();
        }
        ASSERT_TRUE(d->panel->performButton()->isEnabled());
    }

    QString rowText(int row) const { return d->panel->deviceTable()->item(row, 1)->text(); }
    int rowOf(const QString& text) const
    {
        for (int row = 0; row < d->rowCount(); ++row)
            if (rowText(row) == text) return row;
        return -1;
    }
    QString controllerStatus(const QString& text) const
    {
        for (const OtaNodeView& n : c->nodes())
            if (n.text == text) return n.status;
        return {};
    }
};

const QString kFirstText = QStringLiteral("66:55:44:33:22:11");
const QString kSecondText = QStringLiteral("A6:A5:A4:A3:A2:A1");

// The box the user sees for a question the script answered.
void saveQuestionPicture(const ui::DialogRequest& r, const QString& name)
{
    QMessageBox box(QMessageBox::Question, r.title, r.text, r.buttons, r.parent);
    box.setDefaultButton(r.defaultButton);
    box.show();
    EXPECT_FALSE(uitest::saveScreenshot(&box, name).isEmpty());
}

TEST_F(DfuEndToEnd, two_devices_are_updated_one_after_the_other_with_progress_in_each_row)
{
    scanChooseAndTick();
    EXPECT_FALSE(uitest::saveScreenshot(d->dialog, QStringLiteral("ota_dfu_before")).isEmpty());

    d->panel->performButton()->click();
    ASSERT_TRUE(c->dfuRunning()) << c->lastError().toStdString();
    EXPECT_FALSE(d->panel->performButton()->isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return d->shownStatus(1) == QStringLiteral("Queued"); }));

    // The first row moves while the second waits its turn.
    ASSERT_TRUE(pumpUntil([&] { return d->shownProgress(0) >= 20; }));
    EXPECT_EQ(d->shownStatus(0), QStringLiteral("Sending"));
    EXPECT_EQ(d->shownPercent(0), QStringLiteral("%1%").arg(d->shownProgress(0)));
    EXPECT_EQ(d->shownStatus(1), QStringLiteral("Queued"));

    // The second upload goes slower than the rows are redrawn, so that the
    // picture catches it half-way.
    ASSERT_TRUE(pumpUntil([&] { return first.receivedImage().size() == image.size(); }));
    rig.dongle.setAnswerLatency(10ms);
    ASSERT_TRUE(pumpUntil([&] { return d->shownStatus(1) == QStringLiteral("Sending") && d->shownProgress(1) >= 30; }));
    EXPECT_EQ(d->shownStatus(0), QStringLiteral("Completed"));
    EXPECT_EQ(d->shownProgress(0), 100);
    EXPECT_EQ(d->shownPercent(0), QString());
    EXPECT_EQ(first.receivedImage(), image);
    EXPECT_FALSE(uitest::saveScreenshot(d->dialog, QStringLiteral("ota_dfu_during")).isEmpty());
    EXPECT_EQ(d->shownStatus(1), QStringLiteral("Sending"));

    ASSERT_TRUE(pumpUntil([&] { return !c->dfuRunning() && d->shownStatus(1) == QStringLiteral("Completed"); }));
    EXPECT_EQ(d->shownProgress(1), 100);
    EXPECT_EQ(second.receivedImage(), image);
    EXPECT_TRUE(first.rebooted());
    EXPECT_TRUE(second.rebooted());
    // Both reboot disconnections were expected: no error. The last one is
    // still on its way when the run ends; nothing announces that it was
    // handled, so a short look for a wrong report has to do.
    ASSERT_TRUE(rig.dongle.waitUntil([&] {
        bool connected = true;
        rig.dongle.withController([&](sim::SimOtaController& s) { connected = s.connected(); });
        return !connected;
    }));
    EXPECT_FALSE(pumpUntil([&] { return !c->lastError().isEmpty(); }, 300)) << c->lastError().toStdString();
    EXPECT_TRUE(d->panel->performButton()->isEnabled());
    EXPECT_FALSE(uitest::saveScreenshot(d->dialog, QStringLiteral("ota_dfu_after")).isEmpty());
}

TEST_F(DfuEndToEnd, a_device_that_drops_mid_upload_shows_its_failure_and_the_next_device_still_runs)
{
    first.setDropAfterImageBytes(15000);
    scanChooseAndTick();
    d->panel->performButton()->click();
    ASSERT_TRUE(c->dfuRunning()) << c->lastError().toStdString();

    ASSERT_TRUE(pumpUntil([&] { return !c->dfuRunning() && d->shownStatus(1) == QStringLiteral("Completed"); }));
    const QString sentence =
        QStringLiteral("Upload started, but the device stopped accepting firmware data before the transfer completed.");
    EXPECT_EQ(d->shownStatus(0), QStringLiteral("Failed: ") + sentence);
    EXPECT_GT(d->shownProgress(0), 0);
    EXPECT_LT(d->shownProgress(0), 100);  // where it stopped
    EXPECT_EQ(d->shownPercent(0), QString());
    EXPECT_EQ(d->shownStatus(1), QStringLiteral("Completed"));
    EXPECT_EQ(d->shownProgress(1), 100);
    EXPECT_LT(first.receivedImage().size(), image.size());
    EXPECT_EQ(second.receivedImage(), image);
    EXPECT_EQ(c->lastError(), sentence);
    EXPECT_FALSE(uitest::saveScreenshot(d->dialog, QStringLiteral("ota_dfu_after_drop")).isEmpty());
}

TEST_F(DfuEndToEnd, closing_during_an_upload_asks_first_and_no_lets_the_whole_image_through)
{
    image = otatest::randomImage(60000);
    scanChooseAndTick({kFirstText});
    d->panel->performButton()->click();
    ASSERT_TRUE(c->dfuRunning()) << c->lastError().toStdString();
    const int row = rowOf(kFirstText);
    ASSERT_TRUE(pumpUntil([&] { return d->shownProgress(row) >= 2; }));

    // Escape, then the title bar's close button: each asks, and No keeps going.
    const qsizetype asked = script.asked().size();
    script.answer(QMessageBox::No);
    script.answer(QMessageBox::No);
    QTest::keyClick(d->dialog, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return script.asked().size() == asked + 1; }));
    d->dialog->close();
    ASSERT_TRUE(pumpUntil([&] { return script.asked().size() == asked + 2; }));
    const ui::DialogRequest question = script.asked()[asked];
    EXPECT_EQ(question.kind, ui::DialogRequest::Kind::Question);
    EXPECT_EQ(question.title, QStringLiteral("OTA DFU"));
    EXPECT_EQ(question.text,
              QStringLiteral("The update of 1 device is in progress. Stop it? The device may need the update again."));
    EXPECT_EQ(question.defaultButton, QMessageBox::No);
    EXPECT_TRUE(d->dialog->isVisible());
    EXPECT_TRUE(c->dfuRunning());
    saveQuestionPicture(question, QStringLiteral("ota_dfu_stop_question"));

    ASSERT_TRUE(pumpUntil([&] { return !c->dfuRunning() && d->shownStatus(row) == QStringLiteral("Completed"); }));
    EXPECT_EQ(first.receivedImage(), image);
    EXPECT_TRUE(first.rebooted());
    EXPECT_TRUE(d->dialog->isVisible());
}

TEST_F(DfuEndToEnd, yes_stops_the_run_and_the_rows_say_so)
{
    image = otatest::randomImage(60000);
    scanChooseAndTick();
    d->panel->performButton()->click();
    ASSERT_TRUE(c->dfuRunning()) << c->lastError().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return d->shownProgress(0) >= 2 || d->shownProgress(1) >= 2; }));
    const QString current = d->shownProgress(0) >= 2 ? rowText(0) : rowText(1);
    const QString queued = current == kFirstText ? kSecondText : kFirstText;

    const qsizetype asked = script.asked().size();
    script.answer(QMessageBox::Yes);
    QTest::keyClick(d->dialog, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !d->dialog->isVisible(); }));
    ASSERT_EQ(script.asked().size(), asked + 1);
    EXPECT_EQ(script.asked()[asked].text,
              QStringLiteral("The update of 2 devices is in progress. Stop it? The devices may need the update again."));
    EXPECT_FALSE(c->dfuRunning());
    EXPECT_EQ(controllerStatus(current), QStringLiteral("Stopped: the device may need the update again"));
    EXPECT_EQ(controllerStatus(queued), QStringLiteral("Ready"));
    // The dongle leaves pass-through; the upload went no further and the
    // queued device was never started.
    EXPECT_TRUE(rig.dongle.waitUntil([&] { return !rig.dongle.passThrough(); }, 5s));
    const sim::SimOtaDevice& stopped = current == kFirstText ? first : second;
    const sim::SimOtaDevice& untouched = current == kFirstText ? second : first;
    EXPECT_LT(stopped.receivedImage().size(), image.size());
    EXPECT_TRUE(untouched.receivedImage().empty());
    ASSERT_TRUE(pumpUntil([&] { return d->shownStatus(rowOf(current)).startsWith(QStringLiteral("Stopped")); }));
}

TEST_F(DfuEndToEnd, a_device_without_the_update_service_fails_with_its_reason_and_the_next_device_is_updated)
{
    rig.dongle.addDevice(&plain);
    const QString plainText = QStringLiteral("0F:0E:0D:0C:0B:0A");
    scanChooseAndTick({plainText, kSecondText}, 3);
    d->panel->performButton()->click();
    ASSERT_TRUE(c->dfuRunning()) << c->lastError().toStdString();
    const QString sentence = QStringLiteral(
        "The device connected, but its OTA GATT service could not be discovered. Verify that the device is in the "
        "correct OTA bootloader mode.");
    // Both rows have ended, whichever went first.
    ASSERT_TRUE(pumpUntil([&] {
        return !c->dfuRunning() && d->shownStatus(rowOf(kSecondText)) == QStringLiteral("Completed") &&
               d->shownStatus(rowOf(plainText)).startsWith(QStringLiteral("Failed"));
    }));
    EXPECT_EQ(d->shownStatus(rowOf(plainText)), QStringLiteral("Failed: ") + sentence);
    EXPECT_EQ(d->shownStatus(rowOf(kFirstText)), QStringLiteral("Ready"));
    EXPECT_EQ(second.receivedImage(), image);
    EXPECT_EQ(c->lastError(), sentence);
    EXPECT_TRUE(d->panel->performButton()->isEnabled());
    EXPECT_FALSE(uitest::saveScreenshot(d->dialog, QStringLiteral("ota_dfu_failed_row")).isEmpty());
}

TEST_F(DfuEndToEnd, a_dongle_pulled_out_mid_upload_ends_the_run_and_every_device_not_updated_says_why)
{
    image = otatest::randomImage(60000);
    scanChooseAndTick();
    d->panel->performButton()->click();
    ASSERT_TRUE(c->dfuRunning()) << c->lastError().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return d->shownProgress(0) >= 2 || d->shownProgress(1) >= 2; }));
    rig.dongle.unplug();
    unplugged = true;

    // At once, with no time-out on the clock: the reason of the connection card.
    const QString reason = QStringLiteral("Dongle disconnected from %1").arg(QString::fromStdString(rig.dongle.slavePath()));
    ASSERT_TRUE(pumpUntil([&] { return !c->dfuRunning(); }));
    ASSERT_TRUE(pumpUntil([&] { return d->shownStatus(0) != QStringLiteral("Queued") && d->shownStatus(1) != QStringLiteral("Queued"); }));
    EXPECT_EQ(d->shownStatus(0), QStringLiteral("Failed: ") + reason);
    EXPECT_EQ(d->shownStatus(1), QStringLiteral("Failed: ") + reason);
    EXPECT_EQ(c->lastError(), reason);
    auto* notice = d->panel->findChild<QLabel*>(QStringLiteral("otaRefusal"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), reason);
    // The engine's port went with the line: the next scan or run opens it afresh.
    EXPECT_FALSE(c->portOpen());
    EXPECT_FALSE(c->hciModeActive());
    EXPECT_EQ(c->core(), nullptr);
    EXPECT_LT(first.receivedImage().size() + second.receivedImage().size(), 2 * image.size());
    EXPECT_FALSE(uitest::saveScreenshot(d->dialog, QStringLiteral("ota_dfu_dongle_lost")).isEmpty());
}

}  // namespace

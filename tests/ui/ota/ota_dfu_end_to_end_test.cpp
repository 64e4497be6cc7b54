// The OTA DFU dialog end to end against the simulated dongle and two
// simulated devices: scan, choose the file, tick both, update them one after
// the other, and follow each row; a device that drops mid-upload fails with
// its sentence and the next device still runs.
#include "support/OtaRig.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>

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
    std::unique_ptr<OtaDialog> d;
    UIOtaDfuController* c = nullptr;
    const std::vector<uint8_t> image = otatest::randomImage(20000);
    uitest::DialogScript script;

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
        EXPECT_TRUE(rig.dongle.waitUntil([&] { return !rig.dongle.passThrough(); }, 5s));
        EXPECT_EQ(rig.dongle.modeFrames().back(), 0x00);
        EXPECT_EQ(rig.dongle.commandsOutsidePassThrough(), 0u);
    }

    // Scans until both devices are rows and the scan has ended on its own,
    // chooses the firmware file and ticks both rows.
    void scanChooseAndTick()
    {
        d->panel->scanButton()->click();
        ASSERT_TRUE(c->scanRunning()) << c->lastError().toStdString();
        ASSERT_TRUE(pumpUntil([&] { return d->rowCount() == 2; }));
        rig.clock.advance(10250ms);  // the scan's own end
        ASSERT_TRUE(pumpUntil([&] { return !c->scanRunning(); }));
        EXPECT_EQ(d->panel->scanButton()->text(), QStringLiteral("Scan Devices Ready for DFU"));

        script.answerValue(QString::fromStdString(otatest::writeImage("light_fw_v2", image)));
        d->panel->chooseFileButton()->click();
        d->tickBox(0)->click();
        d->tickBox(1)->click();
        ASSERT_TRUE(d->panel->performButton()->isEnabled());
        EXPECT_EQ(d->shownStatus(0), QStringLiteral("Ready"));
        EXPECT_EQ(d->shownStatus(1), QStringLiteral("Ready"));
    }
};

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

}  // namespace

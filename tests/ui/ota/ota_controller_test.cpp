// The firmware-update controller without a window: its refusals, the rows of
// a scan, the failure sentences, and how the engine's reports move the rows
// and the queue. Reports are fed in as the engine's worker would give them;
// the engine itself runs on the simulated dongle with a manual clock.
#include "support/OtaRig.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <condition_variable>
#include <mutex>

#include "ota/OtaEngineCloser.h"
#include "ui/ota/OtaFailureSentences.h"
#include "ui/ota/UIOtaDfuController.h"

using otatest::OtaRig;
using otatest::pumpUntil;

namespace {

const std::vector<uint8_t> kFirst{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const std::vector<uint8_t> kSecond{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};

struct Refusal {
    const char* name;
    bool withConnection;
    QString port;
    int state;
    QString error;
};

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, scan_does_not_start_and_says_why)
{
    const Refusal& r = GetParam();
    ComPortController connection(nullptr, nullptr);
    connection.setSelectedPortName(r.port);
    connection.setStateForTesting(r.state, r.state == ComPortController::Open);
    UIOtaDfuController c(r.withConnection ? &connection : nullptr, nullptr);
    QSignalSpy scanning(&c, &UIOtaDfuController::scanRunningChanged);
    EXPECT_FALSE(c.startEligibleScan());
    EXPECT_EQ(c.lastError(), r.error);
    EXPECT_FALSE(c.scanRunning());
    EXPECT_FALSE(c.portOpen());
    EXPECT_TRUE(scanning.isEmpty());
    if (r.state != ComPortController::Idle || r.port.isEmpty()) {
        EXPECT_EQ(c.core(), nullptr);  // nothing opened
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ota, Refusals,
    ::testing::Values(
        Refusal{"no_connection_controller", false, "COM3", 0,
                "OTA scan is unavailable because the COM controller is missing."},
        Refusal{"no_port", true, "", 0, "Select a COM port before starting OTA scan."},
        Refusal{"mesh_session_open", true, "COM3", ComPortController::Open,
                "Wait for the current mesh COM session on COM3 to disconnect before starting OTA scan."},
        Refusal{"mesh_session_opening", true, "COM3", ComPortController::Opening,
                "Wait for the current mesh COM session on COM3 to disconnect before starting OTA scan."},
        Refusal{"letters_after_com", true, "COMx", 0, "Invalid COM port selection: COMx"},
        Refusal{"port_zero", true, "COM0", 0, "Invalid COM port selection: COM0"},
        Refusal{"port_not_there", true, "COM99", 0, "Failed to open COM99 for OTA scan."}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(OtaSentences, upload_failures)
{
    const std::pair<const char*, const char*> cases[] = {
        {"timeout",
         "Upload timed out while waiting for the device to respond. Keep the device powered and try again closer to "
         "the dongle."},
        {" Set Data Length Failed ", "Upload could not start because the BLE link could not be configured for OTA transfer."},
        {"enable indication failed", "Upload could not start because the device did not enable OTA indications."},
        {"start upload failed", "Upload could not start because the device rejected the OTA start command."},
        {"data write failed", "Upload started, but the device stopped accepting firmware data before the transfer completed."},
        {"finish upload failed", "Firmware data was sent, but the device rejected the OTA finish command."},
        {"confirm indication failed",
         "Firmware transfer finished, but the final reboot confirmation was not acknowledged by the device."},
        {"  ", "Upload failed for an unknown reason."},
        {" Odd Thing ", "Upload failed: Odd Thing"},
    };
    for (const auto& [text, sentence] : cases)
        EXPECT_EQ(otaUploadFailureSentence(QString::fromLatin1(text)), QString::fromLatin1(sentence)) << text;
}

TEST(OtaSentences, connection_failures)
{
    const QString discovery = QStringLiteral(
        "The device connected, but its OTA GATT service could not be discovered. Verify that the device is in the "
        "correct OTA bootloader mode.");
    const QString dongle = QStringLiteral("The OTA dongle could not be initialized correctly. Reconnect the dongle and try again.");
    const QString connect = QStringLiteral(
        "Could not connect to the device in OTA mode. Make sure it is still advertising for DFU and try again.");
    const std::pair<const char*, QString> cases[] = {
        {"timeout", QStringLiteral("The OTA process timed out while waiting for the device. Make sure the device stays "
                                   "powered and in OTA mode, then try again.")},
        {"GapDisconnected",
         QStringLiteral("The device disconnected before the upload completed. Move closer to the dongle and try again.")},
        {"Connected failed", connect},
        {"connect failed", connect},
        {"connect report parse failed", QStringLiteral("The device connected, but the OTA session could not read the "
                                                       "connection details needed to continue.")},
        {"No services found", discovery},
        {"service discovery start failed", discovery},
        {"service parse failed", discovery},
        {"service discovery error", discovery},
        {"char discovery start failed", discovery},
        {"char parse failed", discovery},
        {"char discovery error", discovery},
        {"descriptors discovery start failed", discovery},
        {"descript parse failed", discovery},
        {"descript discovery error", discovery},
        {"reset failed", dongle},
        {"gatt init failed", dongle},
        {"gap init failed", dongle},
        {"set tx power failed", dongle},
        {"Disconnect failed", QStringLiteral("The OTA session failed and the device did not disconnect cleanly afterward.")},
        {"ota service not found", discovery},
        {"not any firmware found",
         QStringLiteral("The firmware image is empty. Choose another firmware file and try again.")},
        {"", QStringLiteral("The OTA session failed for an unknown reason.")},
        {" Start Scan failed ", QStringLiteral("The OTA session failed: Start Scan failed")},
    };
    for (const auto& [text, sentence] : cases)
        EXPECT_EQ(otaConnectionFailureSentence(QString::fromLatin1(text)), sentence) << text;
}

TEST(OtaProgressPercent, limited_to_0_to_100)
{
    EXPECT_EQ(otaUploadPercent(0, 0), 0);
    EXPECT_EQ(otaUploadPercent(10, 0), 0);
    EXPECT_EQ(otaUploadPercent(1, 3), 33);
    EXPECT_EQ(otaUploadPercent(300, 100), 100);
    EXPECT_EQ(otaUploadPercent(0xFFFFFFFFu, 0xFFFFFFFFu), 100);  // no overflow on the way
}

struct Controller : ::testing::Test {
    OtaRig rig;
    UIOtaDfuController c{&rig.connection, nullptr};

    void SetUp() override { c.setClockForTesting(rig.clock); }

    void found(const std::vector<uint8_t>& address, uint8_t type = 0) { c.onEligibleDeviceFound({address, type}); }

    QStringList statuses() const
    {
        QStringList out;
        for (const OtaNodeView& n : c.nodes()) out << n.status;
        return out;
    }
    QList<int> progress() const
    {
        QList<int> out;
        for (const OtaNodeView& n : c.nodes()) out << n.progress;
        return out;
    }

    // Two rows, both queued; the engine has sent its connection request to
    // the first device, which nobody answers, and reports nothing more.
    void startTwoDeviceRun()
    {
        ASSERT_TRUE(c.ensureOtaPortOpen());
        found(kFirst);
        found(kSecond, 1);
        ASSERT_TRUE(pumpUntil([&] { return c.nodes().size() == 2; }));
        c.performDfu({1, 2}, QString::fromStdString(otatest::writeImage("run", otatest::randomImage(100))));
        ASSERT_TRUE(c.dfuRunning()) << c.lastError().toStdString();
        ASSERT_TRUE(rig.dongle.waitUntil([&] {
            for (const auto& p : rig.dongle.hciCommands())
                if (p.size() > 2 && p[1] == 0x9C && p[2] == 0xFC) return true;  // create connection
            return false;
        }));
        c.core()->waitIdle();
        ASSERT_EQ(statuses(), (QStringList{"Queued", "Queued"}));
    }

    void pump() { QCoreApplication::processEvents(); }
};

TEST_F(Controller, scan_opens_a_lower_case_port_name_in_pass_through_and_keeps_one_row_per_address)
{
    rig.connection.setSelectedPortName(QStringLiteral("com%1 ").arg(rig.dongle.portNumber()));
    QSignalSpy scanning(&c, &UIOtaDfuController::scanRunningChanged);
    ASSERT_TRUE(c.startEligibleScan());
    EXPECT_TRUE(c.portOpen());
    EXPECT_TRUE(c.hciModeActive());
    EXPECT_TRUE(c.lastError().isEmpty());
    EXPECT_TRUE(rig.dongle.waitUntil([&] { return rig.dongle.passThrough(); }));
    EXPECT_TRUE(c.startEligibleScan());  // already running: nothing new
    ASSERT_EQ(scanning.size(), 1);
    EXPECT_TRUE(scanning[0][0].toBool());

    found(kFirst);
    found(kFirst);  // reported again: no second row
    found({0x01, 0x02});
    ASSERT_TRUE(pumpUntil([&] { return c.nodes().size() == 2; }));
    c.onEligibleScanFinished({});
    ASSERT_TRUE(pumpUntil([&] { return !c.scanRunning(); }));
    const QList<OtaNodeView> rows = c.nodes();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].number, 1);
    EXPECT_EQ(rows[0].text, QStringLiteral("66:55:44:33:22:11"));
    EXPECT_EQ(rows[0].status, QStringLiteral("Ready"));
    EXPECT_EQ(rows[1].number, 2);
    EXPECT_EQ(rows[1].text, QStringLiteral("(unknown)"));
    EXPECT_EQ(scanning.size(), 2);
}

TEST_F(Controller, perform_refuses_until_scan_rows_and_file_are_right)
{
    const QString image = QString::fromStdString(otatest::writeImage("refusals", otatest::randomImage(10)));
    ASSERT_TRUE(c.startEligibleScan());
    c.performDfu({1}, image);
    EXPECT_EQ(c.lastError(), QStringLiteral("Stop the OTA scan before starting OTA DFU."));
    c.onEligibleScanFinished({});
    ASSERT_TRUE(pumpUntil([&] { return !c.scanRunning(); }));
    found(kFirst);
    ASSERT_TRUE(pumpUntil([&] { return c.nodes().size() == 1; }));

    c.performDfu({}, image);
    EXPECT_EQ(c.lastError(), QStringLiteral("Select at least one device before starting OTA DFU."));
    for (const QString& bad : {QString(), QStringLiteral("/no/such/firmware.bin"), QString::fromStdString(::testing::TempDir())}) {
        c.performDfu({1}, bad);
        EXPECT_EQ(c.lastError(), QStringLiteral("Select a valid firmware file before starting OTA DFU.")) << bad.toStdString();
    }
    QSignalSpy changed(&c, &UIOtaDfuController::nodesChanged);
    c.performDfu({5}, image);  // no such row
    EXPECT_EQ(c.lastError(), QStringLiteral("Select at least one eligible device before starting OTA DFU."));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(statuses(), QStringList{"Ready"});
    EXPECT_FALSE(c.dfuRunning());
}

TEST_F(Controller, success_then_the_reboot_disconnection_leaves_no_error_and_the_next_devices_own_drop_fails_its_row)
{
    startTwoDeviceRun();
    QSignalSpy running(&c, &UIOtaDfuController::dfuRunningChanged);
    c.onUploadState(BleOtaUploader::Sending);
    c.onUploadProgress({50, 100});
    ASSERT_TRUE(pumpUntil([&] { return progress() == QList<int>{50, 0}; }));
    EXPECT_EQ(statuses(), (QStringList{"Sending", "Queued"}));

    c.onUploadState(BleOtaUploader::Done);
    c.onUploadDone();
    c.onRunnerFailure("GapDisconnected");  // the device reboots
    ASSERT_TRUE(pumpUntil([&] { return statuses() == QStringList{"Completed", "Queued"}; }));
    pump();
    EXPECT_EQ(progress(), (QList<int>{100, 0}));
    EXPECT_TRUE(c.lastError().isEmpty());
    EXPECT_TRUE(c.dfuRunning());

    // The second device's connection starts; its drop before any data is reported.
    c.onRunnerStateReport(OtaRunnerState::ConnectSent);
    c.onRunnerFailure("GapDisconnected");
    ASSERT_TRUE(pumpUntil([&] { return !c.dfuRunning(); }));
    const QString sentence =
        QStringLiteral("The device disconnected before the upload completed. Move closer to the dongle and try again.");
    EXPECT_EQ(c.lastError(), sentence);
    EXPECT_EQ(statuses(), (QStringList{"Completed", QStringLiteral("Failed: ") + sentence}));
    EXPECT_EQ(running.size(), 1);
}

TEST_F(Controller, failed_first_upload_gets_its_sentence_and_the_second_device_goes_on)
{
    startTwoDeviceRun();
    c.onUploadState(BleOtaUploader::ChunkSent);
    c.onUploadProgress({30, 100});
    c.onRunnerFailure("GapDisconnected");  // the link went; the upload's own failure follows
    c.onUploadState(BleOtaUploader::Failed);
    c.onUploadFailed("data write failed");
    const QString sentence =
        QStringLiteral("Upload started, but the device stopped accepting firmware data before the transfer completed.");
    ASSERT_TRUE(pumpUntil([&] { return statuses()[0] == QStringLiteral("Failed: ") + sentence; }));
    EXPECT_EQ(progress(), (QList<int>{30, 0}));
    EXPECT_EQ(c.lastError(), sentence);
    EXPECT_TRUE(c.dfuRunning());

    c.onRunnerStateReport(OtaRunnerState::ConnectSent);
    c.onUploadState(BleOtaUploader::Sending);
    c.onUploadProgress({7, 10});
    ASSERT_TRUE(pumpUntil([&] { return statuses()[1] == QStringLiteral("Sending"); }));
    EXPECT_EQ(progress()[1], 70);
    c.onUploadState(BleOtaUploader::Done);
    c.onUploadDone();
    ASSERT_TRUE(pumpUntil([&] { return !c.dfuRunning(); }));
    EXPECT_EQ(statuses()[1], QStringLiteral("Completed"));
}

TEST_F(Controller, shutdown_stops_the_run_without_waiting_for_the_engine_to_close)
{
    startTwoDeviceRun();
    EXPECT_EQ(c.stopQuestion(),
              QStringLiteral("The update of 2 devices is in progress. Stop it? The devices may need the update again."));
    QSignalSpy running(&c, &UIOtaDfuController::dfuRunningChanged);
    c.onUploadProgress({1, 100});  // posted, never handled
    // The engine's close is held back: shutdown must not wait for it.
    std::mutex m;
    std::condition_variable cv;
    bool closing = false, release = false;
    ota::setBeforeCloseHookForTesting([&] {
        std::unique_lock lock(m);
        closing = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    c.shutdown();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return closing; }));
    }
    EXPECT_TRUE(rig.dongle.passThrough());  // not closed yet
    EXPECT_EQ(c.core(), nullptr);
    EXPECT_FALSE(c.portOpen());
    EXPECT_FALSE(c.hciModeActive());
    EXPECT_FALSE(c.dfuRunning());
    EXPECT_TRUE(c.stopQuestion().isEmpty());
    ASSERT_EQ(running.size(), 1);
    pump();
    EXPECT_EQ(progress(), (QList<int>{0, 0}));
    EXPECT_EQ(statuses(), (QStringList{"Stopped: the device may need the update again", "Ready"}));
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    ota::setBeforeCloseHookForTesting({});
    EXPECT_TRUE(rig.dongle.waitUntil([&] { return !rig.dongle.passThrough(); }));
    EXPECT_EQ(rig.dongle.modeFrames().back(), 0x00);
    EXPECT_TRUE(ota::waitUntilClosed(std::chrono::seconds(10)));
    EXPECT_EQ(rig.dongle.commandsOutsidePassThrough(), 0u);
}

}  // namespace

// Step 8: the light into firmware-update mode, then "OTA DFU" from the Admin
// menu updates it through the simulated controller of the second dongle.
#include "support/InstallerSteps.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <random>

#include "e2e/support/E2eMesh.h"
#include "sim/SimComposition.h"
#include "host/MeshHostWrapper.h"
#include "mesh/TimerClock.h"
#include "ota/OtaEngineCloser.h"
#include "support/InstallerRun.h"
#include "ui/common/ComPortController.h"
#include "ui/common/TextButton.h"
#include "ui/main/ComPanel.h"
#include "ui/main/MainProvWindow.h"
#include "ui/ota/OtaDfuPanel.h"
#include "ui/ota/UIOtaDfuController.h"

namespace apptest {

namespace {

QByteArray firmwareImage()
{
    std::mt19937 random(44);
    QByteArray image(16000, '\0');
    for (char& b : image) b = char(random());
    return image;
}

QString rowStatus(OtaDfuPanel* panel, int row)
{
    QWidget* cell = panel->deviceTable()->cellWidget(row, 2);
    const QList<QLabel*> labels = cell ? cell->findChildren<QLabel*>() : QList<QLabel*>{};
    return labels.isEmpty() ? QString() : labels.first()->text();
}

QCheckBox* rowTick(OtaDfuPanel* panel, int row)
{
    QWidget* cell = panel->deviceTable()->cellWidget(row, 0);
    return cell ? cell->findChild<QCheckBox*>() : nullptr;
}

}  // namespace

void updateFirmware(ApplicationRun& run, SimulatedSite& site, size_t node, uint16_t unicast)
{
    // What the tree's "Set to Bootloader Mode" sends: the vendor model bound to
    // AppKey 0 (commissioning leaves vendor models unbound), then the request.
    // The light answers by advertising as an update-ready device.
    ComPanel* card = run.window()->sidePanel()->comPanel();
    auto* connect = card->findChild<QPushButton*>(QStringLiteral("pushButton"));
    auto* ports = card->findChild<QComboBox*>(QStringLiteral("comboBox"));
    if (!run.com()->connected()) {  // the backup's import closed the port
        QTest::mouseClick(connect, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&run] { return run.com()->connected() && run.wrapper()->hasNetKeys(); }))
            << "the dongle did not connect again";
    }
    MeshHostWrapper* wrapper = run.wrapper();
    wrapper->cfgSelectNode(unicast);
    wrapper->cfgModelAppBind(unicast, sim::model::VendorServer, 0);
    ASSERT_TRUE(site.waitNodes([&] {
        for (const sim::SimModel& m : site.node(node).element(0).models)
            if (m.id == sim::model::VendorServer) return !m.appKeys.empty();
        return false;
    })) << "the vendor model was not bound";
    wrapper->vendorEnterFirmwareUpdateMode(unicast, 0);
    ASSERT_TRUE(site.waitNodes([&] {
        const sim::SimNode& n = site.node(node);
        for (size_t e = 0; e < n.elementCount(); ++e)
            if (n.element(e).firmwareUpdateMode) return true;
        return false;
    })) << "the light did not enter firmware-update mode";
    const std::array<uint8_t, 6> mac = SimulatedSite::macOf(site.onNodes([&] { return site.node(node).options().uuid[15]; }));
    site.ota.addUpdateReadyDevice(mac);

    // The firmware-update dongle is chosen in the connection card, with the mesh dongle disconnected.
    QTest::mouseClick(connect, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&run] { return run.com()->state() == ComPortController::Idle; }));
    const int otaPort = ports->findText(site.ota.portPath());
    ASSERT_GE(otaPort, 0) << "the firmware-update dongle is not listed";
    ports->setCurrentIndex(otaPort);
    ASSERT_EQ(run.com()->selectedPortName(), site.ota.portPath());

    QAction* ota = adminAction(run, QStringLiteral("OTA DFU"));
    ASSERT_NE(ota, nullptr);
    const QByteArray image = firmwareImage();
    const QString file = run.folder() + QStringLiteral("/light_fw_v2.bin");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(image);
    }
    ManualClock clock;  // the scan's ten seconds and the engine's time-outs pass twenty times faster
    e2e::ClockDriver driver(clock);
    driver.setSpeed(20);
    const bool shown = withModalDialog([ota] { ota->trigger(); }, [&](QDialog* dialog) {
        auto* panel = dialog->findChild<OtaDfuPanel*>();
        ASSERT_NE(panel, nullptr);
        UIOtaDfuController* c = panel->controller();
        c->setClockForTesting(clock);
        dialog->resize(760, 520);
        QTest::mouseClick(panel->scanButton(), Qt::LeftButton);
        ASSERT_TRUE(c->scanRunning()) << c->lastError().toStdString();
        ASSERT_TRUE(waitFor([&] { return panel->deviceTable()->rowCount() == 1; })) << "the light is not found";
        ASSERT_TRUE(waitFor([&] { return !c->scanRunning(); }));
        run.dialogs.answerValue(file);
        QTest::mouseClick(panel->chooseFileButton(), Qt::LeftButton);
        QCheckBox* tick = rowTick(panel, 0);
        ASSERT_NE(tick, nullptr);
        tick->click();
        ASSERT_TRUE(panel->performButton()->isEnabled());
        QTest::mouseClick(panel->performButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !c->dfuRunning() && rowStatus(panel, 0) == QStringLiteral("Completed"); }))
            << "status " << rowStatus(panel, 0).toStdString() << ", error " << c->lastError().toStdString();
        saveStepScreenshot(dialog, QStringLiteral("firmware_update_dialog"));
        QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    });
    // The engine closes in the background, on this step's clock.
    EXPECT_TRUE(ota::waitUntilClosed(std::chrono::seconds(10)));
    ASSERT_TRUE(shown) << "\"OTA DFU\" did not open";
    const std::vector<uint8_t> received = site.ota.receivedImage();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(received.data()), qsizetype(received.size())), image);
    EXPECT_TRUE(site.ota.rebooted());
}

}  // namespace apptest

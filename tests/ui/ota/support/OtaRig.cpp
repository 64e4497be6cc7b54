#include "support/OtaRig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>


#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>
#include <QThread>

#include <fstream>

#include "ota/OtaEngineCloser.h"
#include "ui/ota/OtaDfuPanel.h"
#include "ui/ota/UIOtaDfuController.h"

namespace otatest {

std::string writeImage(const std::string& name, const std::vector<uint8_t>& bytes)
{
    // Test processes run side by side, so each writes files of its own.
    const std::string folder = ::testing::TempDir() + "ui_ota_" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/ui_ota_" + name + ".bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

OtaRig::~OtaRig() { EXPECT_TRUE(ota::waitUntilClosed(std::chrono::seconds(10))); }

bool pumpUntil(const std::function<bool()>& pred, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);  // the engine reports from its worker
    }
    return true;
}

}  // namespace otatest

namespace otatest {

OtaDialog::OtaDialog(OtaRig& rig)
{
    dialog = OtaDfuPanel::createDialog(&rig.connection, nullptr);
    panel = dialog->findChild<OtaDfuPanel*>();
    panel->controller()->setClockForTesting(rig.clock);
    dialog->show();
}

OtaDialog::~OtaDialog()
{
    if (dialog->isVisible()) dialog->reject();
    delete dialog;
}

QCheckBox* OtaDialog::tickBox(int row) const
{
    QWidget* cell = panel->deviceTable()->cellWidget(row, 0);
    return cell ? cell->findChild<QCheckBox*>() : nullptr;
}

static QList<QLabel*> statusLabels(const OtaDfuPanel* panel, int row)
{
    QWidget* cell = panel->deviceTable()->cellWidget(row, 2);
    return cell ? cell->findChildren<QLabel*>() : QList<QLabel*>{};
}

QString OtaDialog::shownStatus(int row) const
{
    const QList<QLabel*> labels = statusLabels(panel, row);
    return labels.size() == 2 ? labels[0]->text() : QString();
}

QString OtaDialog::shownPercent(int row) const
{
    const QList<QLabel*> labels = statusLabels(panel, row);
    return labels.size() == 2 ? labels[1]->text() : QString();
}

int OtaDialog::shownProgress(int row) const
{
    QWidget* cell = panel->deviceTable()->cellWidget(row, 2);
    auto* bar = cell ? cell->findChild<QProgressBar*>() : nullptr;
    return bar ? bar->value() : -1;
}

int OtaDialog::rowCount() const { return panel->deviceTable()->rowCount(); }

}  // namespace otatest

#pragma once
// What the firmware-update tests share: the simulated dongle on its
// pseudo-terminal, a connection controller that has chosen its port, a
// manual clock for the engine's time-outs, firmware files, and waiting with
// the GUI events running.
//
// Include it before any Qt header: the simulated controller names a
// parameter `emit`, which Qt defines as a keyword.
#include "sim/SimOtaDongle.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mesh/TimerClock.h"
#include "ui/common/ComPortController.h"

namespace otatest {

inline std::vector<uint8_t> randomImage(std::size_t n, unsigned seed = 7)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Writes the image under the test temp folder; returns its path.
std::string writeImage(const std::string& name, const std::vector<uint8_t>& bytes);

// Runs the GUI events until pred holds; false after `limitMs`, which only
// guards against a hang.
bool pumpUntil(const std::function<bool()>& pred, int limitMs = 30000);

struct OtaRig {
    ManualClock clock;
    sim::SimOtaDongle dongle;
    ComPortController connection{nullptr, nullptr};

    OtaRig() { connection.setSelectedPortName(portName()); }
    // Engines close in the background, on this clock and this dongle.
    ~OtaRig();
    QString portName() const { return QStringLiteral("COM%1").arg(dongle.portNumber()); }
};

}  // namespace otatest

class OtaDfuPanel;
class QDialog;
class QCheckBox;

namespace otatest {

// The "OTA DFU" dialog on the rig, shown without a modal loop, and what its
// rows show.
struct OtaDialog {
    explicit OtaDialog(OtaRig& rig);
    ~OtaDialog();

    QCheckBox* tickBox(int row) const;
    QString shownStatus(int row) const;
    QString shownPercent(int row) const;
    int shownProgress(int row) const;
    int rowCount() const;

    QDialog* dialog = nullptr;
    OtaDfuPanel* panel = nullptr;
};

}  // namespace otatest

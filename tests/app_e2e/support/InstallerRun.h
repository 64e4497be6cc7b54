#pragma once
// The application as an installer runs it, on a real X server: the main
// window started as main starts it, in folders of the run's own, with the
// simulated dongle on its pseudo-terminal and simulated devices on the air.
// Each workflow step is one test of a suite that shares one run; a step that
// fails names itself and leaves its screenshot.
#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

#include "sim/SimBleNode.h"
#include "sim/SimDongle.h"
#include "sim/SimMesh.h"
#include "ui/main/MainWindow.h"
#include "ui/main/support/MainWindowFixture.h"
#include "support/SimulatedOta.h"
#include "uisupport/DialogScript.h"

class AreasManager;
class ComPortController;
class MeshHostWrapper;
class ProjectsManager;
class QDialog;
namespace commissioningtest { class ScaledDelays; }

namespace apptest {

// Generous guards against hangs; a passing run never reaches them.
constexpr std::chrono::milliseconds kWait{30000};
constexpr std::chrono::milliseconds kCommissionWait{180000};

// Runs the GUI events until `done` holds or `timeout` passed; returns done().
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait);

// Saves a screenshot of `widget` named after the run and its current step
// (app_e2e_03_what); its path.
QString saveStepScreenshot(QWidget* widget, const QString& what);

// Runs `open`, which opens a modal dialog and runs its loop, and `drive` on
// that dialog once it is shown. A dialog that `drive` leaves open is
// rejected, so a failed check never leaves the run stuck. Returns whether a
// modal dialog came up at all.
bool withModalDialog(const std::function<void()>& open, const std::function<void(QDialog*)>& drive,
                     std::chrono::milliseconds timeout = kWait);

// Runs `open`, which pops up a menu and runs its loop, and clicks the
// menu's entry with text `entry` once it shows. Returns whether it was there;
// the menu is closed either way.
bool chooseFromPopupMenu(const std::function<void()>& open, const QString& entry,
                         std::chrono::milliseconds timeout = kWait);

// The simulated side: the dongle on its pseudo-terminal, the devices on the
// air of the dongle and, through the bridge, of the simulated Bluetooth LE.
class SimulatedSite {
public:
    SimulatedSite();
    ~SimulatedSite();
    // A node with device UUID "ui-node-...<tag>"; behind Bluetooth LE too when `ble`.
    size_t addNode(const sim::SimComposition& composition, uint8_t tag, bool ble = false);
    sim::SimNode& node(size_t index) { return mesh.node(index); }
    // Waits until `check` holds on the nodes' thread.
    bool waitNodes(const std::function<bool()>& check, std::chrono::milliseconds timeout = kWait);
    template <class F>
    auto onNodes(F fn)
    {
        decltype(fn()) out{};
        mesh.invoke([&] { out = fn(); });
        return out;
    }
    QString portPath() const { return QString::fromStdString(dongle.slavePath()); }
    // The light's address on Bluetooth LE (as its MAC).
    static std::array<uint8_t, 6> macOf(uint8_t tag) { return {tag, 0x20, 0x30, 0x40, 0x50, 0xC0}; }

    sim::SimDongle dongle;
    sim::SimEventLoop loop{sim::SimEventLoop::Mode::Threaded};
    sim::SimMesh mesh{loop};
    std::shared_ptr<platform::ble::SimBleAdapter> ble;
    std::unique_ptr<sim::SimBleBridge> bridge;
    SimulatedOta ota;
};

// One run of the application: its folders, its dialog answers, its window.
class ApplicationRun {
public:
    // `portPaths` are the application's arguments; the last one is selected.
    explicit ApplicationRun(const QStringList& portPaths);
    ~ApplicationRun();

    // Starts the application as main does, with the port path as its
    // argument, and waits for the end of its deferred start-up.
    bool start();
    // Closes the window as the user does (answering the open-port question
    // with Yes) and ends the run's window; the folders stay.
    bool quit();

    DORNAX* window() const { return window_.get(); }
    MeshHostWrapper* wrapper() const;
    ComPortController* com() const;
    AreasManager* areas() const;
    ProjectsManager* projects() const;
    QString folder() const { return folders_.path(); }

    uitest::DialogScript dialogs;

private:
    QStringList portPaths_;
    maintest::IsolatedFolders folders_;
    std::unique_ptr<commissioningtest::ScaledDelays> delays_;
    std::unique_ptr<DORNAX> window_;
};

// Opens a step: returns from the test when the step is skipped.
#define WORKFLOW_STEP(...)      \
    step(__VA_ARGS__);          \
    if (IsSkipped()) return

// The fixture of a workflow's steps. A step starts with step(n, "what"),
// which skips it when an earlier step it builds on did not pass, and ends with
// done("name"), which saves its screenshot app_e2e_NN_name and marks it passed.
class WorkflowStep : public ::testing::Test {
protected:
    // Skips the step unless every step in `needs` passed.
    void step(int number, const char* title, std::initializer_list<int> needs = {});
    void done(const QString& screenshotName);
    void TearDown() override;

    // The simulated site of a suite; its screenshots are named `prefix`_NN_...
    // (the last run's are removed first).
    static void beginRun(const QString& prefix);
    // Add the nodes, then start the application.
    static void startApplication();
    static void endRun();

    static ApplicationRun* run;
    static SimulatedSite* site;
    static bool passed[16];

private:
    int number_ = 0;
    QString title_;
};

}  // namespace apptest

#include "support/InstallerRun.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <iostream>

#include "app/AreasManager.h"
#include "app/ProjectsManager.h"
#include "platform/ble/Ble.h"
#include "platform/ble/SimBle.h"
#include "storage/DataFolders.h"
#include "storage/DatabaseConfig.h"
#include "ui/commissioning/support/ManualDelays.h"
#include "ui/common/ComPortController.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/Startup.h"
#include "uisupport/Screenshot.h"

namespace apptest {

namespace {
QString runPrefix = QStringLiteral("app_e2e");
int currentStep = 0;
QString stepScreenshotName(int step, const QString& what)
{
    return QStringLiteral("%1_%2_%3").arg(runPrefix).arg(step, 2, 10, QLatin1Char('0')).arg(what);
}
QString failureScreenshotName() { return stepScreenshotName(currentStep, QStringLiteral("failed")); }
}  // namespace

QString saveStepScreenshot(QWidget* widget, const QString& what)
{
    return uitest::saveScreenshot(widget, stepScreenshotName(currentStep, what));
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor(done, int(timeout.count()));
}

bool withModalDialog(const std::function<void()>& open, const std::function<void(QDialog*)>& drive,
                     std::chrono::milliseconds timeout)
{
    QWidget* before = QApplication::activeModalWidget();
    bool shown = false;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog == before || !dialog->isVisible()) return;
        watch.stop();
        shown = true;
        QPointer<QDialog> guard(dialog);
        // Clicks reach a window only once the X server shows it.
        if (!QTest::qWaitForWindowExposed(dialog)) ADD_FAILURE() << "the dialog was never shown";
        else drive(dialog);
        if (guard && ::testing::Test::HasFailure()) uitest::saveScreenshot(guard, failureScreenshotName());
        if (guard && guard->isVisible()) guard->reject();
    });
    watch.start();
    QTimer giveUp;  // a dialog that never comes must not keep the watch running
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &watch, &QTimer::stop);
    giveUp.start(int(timeout.count()));
    open();
    // A dialog opened by a call that `open` queued comes up here.
    if (!shown) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    return shown;
}

bool chooseFromPopupMenu(const std::function<void()>& open, const QString& entry, std::chrono::milliseconds timeout)
{
    bool chosen = false;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible()) return;
        watch.stop();
        for (QAction* action : menu->actions())
            if (action->text() == entry && action->isEnabled()) {
                chosen = true;
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                break;
            }
        if (menu->isVisible()) menu->close();
    });
    watch.start();
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &watch, &QTimer::stop);
    giveUp.start(int(timeout.count()));
    open();
    return chosen;
}

SimulatedSite::SimulatedSite() : ble(std::make_shared<platform::ble::SimBleAdapter>())
{
    dongle.setBeaconInterval(std::chrono::milliseconds(50));
    mesh.connect(dongle);
    ble->setAdvertisingInterval(std::chrono::milliseconds(20));
    platform::ble::setSystemBleAdapter(ble);
    bridge = std::make_unique<sim::SimBleBridge>(mesh, ble);
}

SimulatedSite::~SimulatedSite()
{
    bridge.reset();
    platform::ble::setSystemBleAdapter(nullptr);
    mesh.disconnect();
}

size_t SimulatedSite::addNode(const sim::SimComposition& composition, uint8_t tag, bool ble)
{
    sim::SimNodeOptions o;
    o.uuid = sim::Bytes(16, 0);
    const char name[] = "ui-node-";
    std::copy(name, name + 8, o.uuid.begin());
    o.uuid[15] = tag;
    o.composition = composition;
    mesh.addNode(o, macOf(tag));
    const size_t index = mesh.size() - 1;
    if (ble) bridge->attach(index, sim::SimBleNodeOptions{.name = "sim node " + std::to_string(index)});
    return index;
}

bool SimulatedSite::waitNodes(const std::function<bool()>& check, std::chrono::milliseconds timeout)
{
    return waitFor(
        [&] {
            bool ok = false;
            mesh.invoke([&] { ok = check(); });
            return ok;
        },
        timeout);
}

ApplicationRun::ApplicationRun(const QStringList& portPaths)
    : portPaths_(portPaths),
      // The pauses between commissioning requests pass ten times faster;
      // time-outs of five seconds and more keep real time.
      delays_(std::make_unique<commissioningtest::ScaledDelays>(10, 5000))
{}

ApplicationRun::~ApplicationRun()
{
    window_.reset();
    currentAreaId = -1;
}

bool ApplicationRun::start()
{
    // As at process start: project 0's folder, no network open.
    setCurrentProjectIndex(0);
    setProjectFolderName(0);
    currentAreaId = -1;
    reloadDatabaseConfigForTesting();
    window_ = startup::startApplication(*qApp, QStringList{QStringLiteral("tavrix")} + portPaths_);
    DORNAX* w = window_.get();
    return waitFor([w] { return w->startupFinished(); }) && QTest::qWaitForWindowExposed(w);
}

bool ApplicationRun::quit()
{
    if (!window_) return true;
    dialogs.answer(QMessageBox::Yes);  // "COM Port Active", when the port is still open
    const bool closed = window_->close();
    if (closed) window_.reset();
    return closed;
}

MeshHostWrapper* ApplicationRun::wrapper() const { return window_->sidePanel()->meshHostWrapper(); }
ComPortController* ApplicationRun::com() const { return window_->sidePanel()->comPortController(); }
AreasManager* ApplicationRun::areas() const { return qobject_cast<AreasManager*>(window_->managers().areas); }
ProjectsManager* ApplicationRun::projects() const { return qobject_cast<ProjectsManager*>(window_->projectsManager()); }

ApplicationRun* WorkflowStep::run = nullptr;
SimulatedSite* WorkflowStep::site = nullptr;
bool WorkflowStep::passed[16] = {};

void WorkflowStep::beginRun(const QString& prefix)
{
    runPrefix = prefix;
    QDir shots(QStringLiteral(TAVRIX_SCREENSHOT_DIR));
    for (const QString& old : shots.entryList({prefix + QStringLiteral("_[0-9][0-9]_*.png")}, QDir::Files))
        shots.remove(old);
    site = new SimulatedSite;
}

void WorkflowStep::startApplication()
{
    // The firmware-update dongle first: the mesh dongle, last, is selected.
    run = new ApplicationRun({site->ota.portPath(), site->portPath()});
    if (!run->start()) ADD_FAILURE() << "the application did not finish its start-up";
}

void WorkflowStep::endRun()
{
    if (run) run->quit();
    delete run;
    run = nullptr;
    delete site;
    site = nullptr;
    std::fill(std::begin(passed), std::end(passed), false);
}

void WorkflowStep::step(int number, const char* title, std::initializer_list<int> needs)
{
    number_ = number;
    currentStep = number;
    title_ = QString::fromUtf8(title);
    for (int n : needs)
        if (!passed[n]) GTEST_SKIP() << "step " << n << " did not pass";
    if (!run || !run->window()) GTEST_SKIP() << "the application did not start";
}

void WorkflowStep::done(const QString& screenshotName)
{
    if (HasFailure()) return;
    if (run && run->window())
        uitest::saveScreenshot(run->window(), stepScreenshotName(number_, screenshotName));
    passed[number_] = true;
}

void WorkflowStep::TearDown()
{
    if (!HasFailure() || !run || !run->window()) return;
    const QString path = uitest::saveScreenshot(run->window(), failureScreenshotName() + QStringLiteral("_window"));
    std::cerr << "*** Step " << number_ << " (" << title_.toStdString() << ") failed; its screenshot: "
              << path.toStdString() << "\n";
}

}  // namespace apptest

#pragma once
// The main window as the application builds it, with its settings kept in a
// folder of the test's own and its deferred start-up run to the end.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

#include "ui/main/MainWindow.h"

class AreasManager;
class MenuManager;
class ProjectsManager;
class QAction;

namespace maintest {

// Points every QSettings of the process and the application's folder (its
// "data", "logs" and storage settings) at a fresh temporary folder, so that
// test programs running side by side never share a project.
class IsolatedFolders {
public:
    IsolatedFolders();
    ~IsolatedFolders();
    IsolatedFolders(const IsolatedFolders&) = delete;
    IsolatedFolders& operator=(const IsolatedFolders&) = delete;
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// Runs the GUI events until `done` or about 10 s passed; returns `done()`.
bool pumpUntil(const std::function<bool()>& done);

// A small floor plan (rooms drawn on a light ground) saved as "plan.png" in `folder`.
QString floorPlanFile(const QString& folder);

// The window of createMainWindow, shown, its start-up finished.
std::unique_ptr<DORNAX> startedMainWindow();

// A test on the started window, with its menus and managers at hand.
class StartedWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The menu action of that object name.
    QAction* action(const char* objectName) const;

    IsolatedFolders folders;
    std::unique_ptr<DORNAX> window;
    MenuManager* menus = nullptr;
    AreasManager* areas = nullptr;
    ProjectsManager* projects = nullptr;
};

}  // namespace maintest

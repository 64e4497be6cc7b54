#pragma once
// The main window as the application builds it, with its settings kept in a
// folder of the test's own and its deferred start-up run to the end.
#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

#include "ui/main/MainWindow.h"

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

// The window of createMainWindow, shown, its start-up finished.
std::unique_ptr<DORNAX> startedMainWindow();

}  // namespace maintest

#pragma once
// Runs one backup operation off the GUI thread behind a modal progress
// window, and returns its result once it has finished. The GUI keeps
// painting meanwhile; the modal window keeps the user from starting
// anything else.
#include <QString>

#include <functional>

#include "app/BackupFiles.h"

class BackupRunner;
class QProgressDialog;
class QWidget;

// `start` starts the operation on the runner it is given.
BackupResult runBackupWithProgress(QWidget* parent, const QString& title, const QString& text,
                                   const std::function<bool(BackupRunner&)>& start);

// The progress window itself (0 to 100, no cancel button), for the runner
// above and for its picture in the tests.
QProgressDialog* buildBackupProgress(QWidget* parent, const QString& title, const QString& text);

#include "ui/main/BackupProgress.h"

#include <QEventLoop>
#include <QProgressDialog>

#include <memory>

#include "app/BackupRunner.h"

QProgressDialog* buildBackupProgress(QWidget* parent, const QString& title, const QString& text)
{
    auto* progress = new QProgressDialog(text, QString(), 0, 100, parent ? parent->window() : nullptr, Qt::Dialog);
    progress->setWindowTitle(title);
    progress->setWindowFlag(Qt::WindowCloseButtonHint, false);
    progress->setCancelButton(nullptr);
    progress->setModal(true);
    progress->setMinimumWidth(350);
    progress->setMinimumDuration(0);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setValue(0);
    return progress;
}

BackupResult runBackupWithProgress(QWidget* parent, const QString& title, const QString& text,
                                   const std::function<bool(BackupRunner&)>& start)
{
    BackupRunner runner;
    const std::unique_ptr<QProgressDialog> progress(buildBackupProgress(parent, title, text));
    BackupResult result;
    result.error = QStringLiteral("Another backup operation is still running.");
    QEventLoop loop;
    QObject::connect(&runner, &BackupRunner::progressChanged, progress.get(), &QProgressDialog::setValue);
    QObject::connect(&runner, &BackupRunner::finished, &loop, [&](const BackupResult& done) {
        result = done;
        loop.quit();
    });
    if (!start(runner)) return result;
    progress->show();
    // Ends when the worker's result arrives; the operation has no user step.
    loop.exec();
    return result;
}

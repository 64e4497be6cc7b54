#pragma once
// The dialogs in front of the backups: export with a password and its
// confirmation, import, and "Data is Protected!" at start-up.
#include <QDateTime>
#include <QString>

class QDialog;
class QWidget;

// "Export" ("exportButton") is enabled exactly while "passwordField" and
// "confirmPasswordField" hold the same text; otherwise "errorLabel" says so.
QDialog* buildExportDialog(QWidget* parent);
// "Import" ("importButton") accepts.
QDialog* buildImportDialog(QWidget* parent);
// "Unlock" ("unlockButton") is enabled while "passwordField" holds more than
// spaces. A non-empty `error` ("errorLabel") says why the last unlock failed;
// `password` is the field's first text.
QDialog* buildUnlockDialog(QWidget* parent, const QString& error, const QString& password = QString());

// "data_backup_yyyyMMdd_HHmmss.zip".
QString defaultBackupName(const QDateTime& now);
// A name without any suffix gets ".zip"; any other suffix is kept.
QString withZipSuffix(const QString& path);

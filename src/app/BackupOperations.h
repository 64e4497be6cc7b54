#pragma once
// Backup export of the open project, import of a backup into the data folder,
// and the restore of protected project data ("backup.zip.enc" markers). Each
// runs synchronously on the calling thread (see BackupRunner for the GUI) and
// works in a temporary folder it removes before it returns.
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include "app/BackupFiles.h"
#include "app/ProtectedFile.h"

// An empty password writes a plain zip archive, any other a protected backup.
BackupResult exportProjectBackup(const QString& outputPath, const QString& password,
                                 const ProtectProgress& progress = {});
// A plain zip archive or a protected backup; the password only opens the latter.
BackupResult importProjectBackup(const QString& backupPath, const QString& password,
                                 const ProtectProgress& progress = {});
// A blank marker name means "backup.zip.enc".
BackupResult restoreProtectedData(const QString& password, const QString& markerName,
                                  const ProtectProgress& progress = {});
bool hasProtectedData();

// Free bytes on the disk of a folder, as the import and the restore check
// them before expanding an archive; tests stand in for the file system.
// Empty: the file system's answer.
void setBackupFreeSpaceProbe(std::function<uint64_t(const std::string& folder)> probe);

#pragma once
// The confirmations before a network is deleted or the floor map emptied.
#include <QString>

class QDialog;
class QWidget;

// What a clear empties: the whole map, its devices or its groups.
enum class ClearMode { Canvas = 0, Devices = 1, Groups = 2 };
ClearMode clearModeFrom(int mode);

// "Delete" (object name "confirmButton") is enabled exactly while the
// field ("confirmField") holds DELETE, spaces around it allowed.
QDialog* buildDeleteNetworkDialog(QWidget* parent);
bool isDeleteConfirmed(const QString& typed);
// "Confirm" has the object name "confirmButton".
QDialog* buildClearDialog(QWidget* parent, ClearMode mode);

// "Remove" ("confirmButton") is enabled exactly while the field holds REMOVE.
QDialog* buildRemoveProjectDialog(QWidget* parent, const QString& projectName);
bool isRemoveConfirmed(const QString& typed);

#pragma once
// Pieces shared by the menus' small dialogs: the white button icon, the
// dialog frame, the flat buttons and the button row.
#include <QIcon>
#include <QString>

class QDialog;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class TextButton;
class QWidget;

// The picture `file` (a ":/DORNAX/assets" name such as "/x.svg") tinted
// white for every icon mode and state: the icon of primary dialog buttons.
QIcon whiteIcon(const QString& file);
// The same picture tinted `colour`.
QIcon tintedIcon(const QString& file, const QString& colour);

// A modal dialog with plain dialog flags, minimum width 400 and the
// vertical layout of the menus' confirmations.
QDialog* makeConfirmDialog(QWidget* parent, const QString& title, QVBoxLayout** layout);
// The bold 16 px first line of a dialog.
QLabel* addHeading(QVBoxLayout* layout, const QString& text);
TextButton* makeDialogButton(const QString& text, const QIcon& icon, const char* role, QWidget* parent);
// "Cancel" with the grey cross; it rejects `dialog`.
TextButton* makeCancelButton(QDialog* dialog);
// A row of a stretch and then the given buttons, spacing 10.
QHBoxLayout* makeButtonRow(TextButton* first, TextButton* second);

#pragma once
// The read-only viewer of the Markdown documents shipped beside the
// program, and the About dialog.
#include <QHash>
#include <QString>

class QDialog;
class QTextDocument;
class QWidget;

// The heading's anchor: lower case letters, digits and "_", words joined
// by "-"; repeats get "-1", "-2", ... from `used`.
QString headingAnchorName(const QString& heading, QHash<QString, int>& used);
// Gives every heading its spacing and its anchor name.
void formatDocumentHeadings(QTextDocument* document);

// The viewer of `markdown` (browser "documentBrowser"); images resolve in
// `folder`. Links inside the document scroll, others go to the desktop.
QDialog* buildDocumentViewer(QWidget* parent, const QString& title, const QString& markdown, const QString& folder);
// "Unknown" for an empty version.
QDialog* buildAboutDialog(QWidget* parent, const QString& version);
// The "version" member of `folder`/app_info.json, trimmed; empty when unreadable.
QString readAppVersion(const QString& folder);

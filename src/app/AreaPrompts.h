#pragma once
// What the area manager shows the user. The main window implements it with
// message boxes and the "Saving changes..." overlay; without it the manager
// only logs.
#include <QObject>
#include <QString>

enum class AutosaveFailedChoice { SaveAgain, ContinueWithoutSaving, Cancel };

class AreaPrompts {
public:
    virtual ~AreaPrompts() = default;

    // A warning box with one OK button. `anchor` is the area label (null when
    // none is set): the box's parent is its window.
    virtual void warn(QObject* anchor, const QString& title, const QString& text) = 0;

    // The input-blocking overlay over the window of `anchor`: created, shown,
    // raised and activated; then closed and destroyed.
    virtual void showSavingOverlay(QObject* anchor) = 0;
    virtual void closeSavingOverlay() = 0;

    // The modal "Autosave Failed" question on `parent`: "Save Again" (the
    // default), "Continue Without Saving" and Cancel; closing it is Cancel.
    virtual AutosaveFailedChoice askAutosaveFailed(QObject* parent) = 0;
};

#pragma once
// The area manager's messages on the main window: warnings and the
// "Autosave Failed" question through the dialog seam, and the saving overlay.
#include <QPointer>

#include "app/AreaPrompts.h"

class SavingOverlay;
class QWidget;

class MainAreaPrompts : public AreaPrompts {
public:
    ~MainAreaPrompts() override;

    void warn(QObject* anchor, const QString& title, const QString& text) override;
    void showSavingOverlay(QObject* anchor) override;
    void closeSavingOverlay() override;
    AutosaveFailedChoice askAutosaveFailed(QObject* parent) override;

private:
    QPointer<SavingOverlay> overlay_;
};

#pragma once
// Opens the control window of one control target: a command dialog for
// lights (run modally), or a sensor window for air-quality and motion
// sensors (shown, living on by itself). It fills the window from the model
// controllers' caches, wires its controls to the controllers and the
// controllers' reports back to the window, and asks the device for its state.
#include <QObject>

#include <functional>

#include "ui/control/UICommandTarget.h"

class CommandDialog;
class MeshHostWrapper;
class SniffManager;
class UIGenericController;
class UILightingController;
class UISensorController;
class QWidget;

class UICommandController : public QObject {
    Q_OBJECT
public:
    UICommandController(MeshHostWrapper* wrapper, UIGenericController* generic, UILightingController* lighting,
                        UISensorController* sensor, SniffManager* sniffer, QObject* parent = nullptr);

    // For a command dialog it returns once the dialog has closed; for a
    // sensor window once the window is shown.
    void openDialog(const UICommandTarget& target, QWidget* parent, QWidget* anchor);

    // Tests: runs the wired dialog in place of its modal loop (the dialog is
    // destroyed when the runner returns).
    using DialogRunner = std::function<void(CommandDialog& dialog)>;
    void setDialogRunnerForTesting(DialogRunner runner) { runner_ = std::move(runner); }

private:
    void openCommandDialog(const UICommandTarget& target, QWidget* parent, QWidget* anchor);

    MeshHostWrapper* wrapper_;
    UIGenericController* generic_;
    UILightingController* lighting_;
    UISensorController* sensor_;
    SniffManager* sniffer_;
    DialogRunner runner_;
};

#pragma once
// The on/off toggle of the tree's control rows.
#include <optional>

#include <QString>

class QPushButton;
class QWidget;
struct UICommandTarget;

namespace tree {

// A 22 x 22 button with a centred "onOffIndicator", owned by `parent`.
QPushButton* createOnOffButton(QWidget* parent);
// Shows `on` (yellow lamp) or off (grey); the tool tip names the click's
// action. Clears a failure mark.
void setOnOffButtonState(QPushButton* button, bool on);
// Shows that the device has not reported its state yet (a hollow lamp): a
// click then reads the state before it switches, never switching on a guess. Clears a
// failure mark; "onState" reads off and "stateUnknown" true until a state is shown.
void setOnOffButtonUnknown(QPushButton* button);
bool onOffButtonStateUnknown(const QPushButton* button);
// A red frame and the failure in the tool tip, until the next state shown.
void markOnOffFailure(QPushButton* button, const QString& text);
// The state a toggle shows before any status arrives, from what the generic
// controller caches for the target's on/off element and the lighting
// controller for its lighting element (none: nothing cached or no controller).
// None when neither tells it: the toggle shows it as unknown.
std::optional<bool> displayedOnState(const UICommandTarget& target, std::optional<bool> cachedOnOff,
                      std::optional<int> cachedLightness);

}  // namespace tree

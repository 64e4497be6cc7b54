#pragma once
// The pop-up menu of one network tree row: single configuration requests
// for its node, model, key, subscription or publication. The actions call
// the controller; the menu itself decides nothing but what is enabled.
#include "ui/commissioning/UIConfigController.h"

class QMenu;

// The menu for the target's kind, parented to `parent`; null for a kind without a menu.
QMenu* buildModelConfigMenu(UIConfigController& controller, const ConfigMenuTarget& target, QWidget* parent,
                            const UIConfigController::ConnectionCheck& ensureConnected);

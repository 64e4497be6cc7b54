#pragma once
#include "ui/main/MainProvWindow.h"

// Creates the side panel's widgets into `form`.
void buildMainProvWindowForm(MainProvWindow* panel, MainProvWindow::Form& form);

#pragma once
// The tree builds the control windows' own target record.
#include "ui/control/UICommandTarget.h"

#pragma once
#include <QString>

// "Network 3 - Office"; just "Network 3" when the name is blank or the same.
QString networkMenuLabel(int areaId, const QString& name);

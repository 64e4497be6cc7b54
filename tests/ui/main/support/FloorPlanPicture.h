#pragma once
// A floor-plan picture for the main window's tests.
#include <QSize>
#include <QString>

namespace maintest {

// Walls drawn on a light ground, of that size, saved in `folder`; the path.
QString floorPlanPicture(const QString& folder, QSize size = QSize(800, 500));

}  // namespace maintest

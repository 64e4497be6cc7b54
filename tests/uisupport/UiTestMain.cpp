// main of every user-interface test program: a QApplication on the offscreen
// platform (unless one is chosen) with the application's look.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/common/Look.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::applyLook(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

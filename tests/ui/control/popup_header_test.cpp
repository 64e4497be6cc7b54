// The popups' header strip drags its window with the left button only.
#include <gtest/gtest.h>

#include <QTest>
#include <QVBoxLayout>

#include "ui/common/PopupWindowHeader.h"

namespace {

// Sends the same press, move and release to the header with the right and then the left button,
// and compares the window's position after each.
TEST(PopupWindowHeader, left_button_drags_the_window) {
    QWidget window(nullptr, Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(&window);
    auto* header = new PopupWindowHeader(&window);
    header->setFixedHeight(40);
    layout->addWidget(header);
    window.setGeometry(100, 100, 200, 120);
    window.show();
    EXPECT_EQ(header->objectName(), "popupWindowHeader");
    const QPoint start = window.frameGeometry().topLeft();

    QTest::mousePress(header, Qt::RightButton, {}, QPoint(20, 10));
    QTest::mouseMove(header, QPoint(60, 30));
    QTest::mouseRelease(header, Qt::RightButton, {}, QPoint(60, 30));
    EXPECT_EQ(window.frameGeometry().topLeft(), start);

    QTest::mousePress(header, Qt::LeftButton, {}, QPoint(20, 10));
    QTest::mouseMove(header, QPoint(50, 30));
    QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(50, 30));
    // Mouse positions are relative to the header: from (20, 10) to (50, 30) is (30, 20), and the
    // window must move by exactly that.
    EXPECT_EQ(window.frameGeometry().topLeft(), start + QPoint(30, 20));
}

}  // namespace

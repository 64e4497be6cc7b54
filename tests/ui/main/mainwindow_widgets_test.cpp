// The shared small widgets.
#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QTest>

#include "ui/common/CheckableTextButton.h"
#include "ui/common/CounterLabel.h"
#include "ui/common/EllipsisToolButton.h"
#include "ui/common/PopupWindowHeader.h"
#include "ui/common/ToolTextButton.h"

namespace {

TEST(SmallWidgets, checkable_button_follows_its_state_and_keeps_one_effect)
{
    QWidget window;
    auto* button = new CheckableTextButton(&window);
    EXPECT_TRUE(button->isCheckable());
    EXPECT_TRUE(button->styleSheet().contains(QLatin1String("background-color: #707581")));
    button->toggle();
    EXPECT_TRUE(button->styleSheet().contains(QLatin1String("background-color: #475467")));
    EXPECT_TRUE(button->styleSheet().contains(QLatin1String("border-top: 2px solid #343A46")));
    button->toggle();
    EXPECT_TRUE(button->styleSheet().contains(QLatin1String("background-color: #707581")));

    for (int i = 0; i < 2; ++i) {
        button->setEnabled(false);
        button->setEnabled(true);
    }
    const auto effects = button->findChildren<QGraphicsOpacityEffect*>();
    ASSERT_EQ(effects.size(), 1);
    EXPECT_DOUBLE_EQ(effects.first()->opacity(), 1.0);

    CheckableTextButton own(&window, true);
    own.toggle();
    EXPECT_FALSE(own.styleSheet().contains(QLatin1String("#475467")));
}

TEST(SmallWidgets, tool_and_ellipsis_buttons_and_counter)
{
    ToolTextButton tool;
    EXPECT_EQ(tool.size(), QSize(40, 40));
    EXPECT_EQ(tool.toolButtonStyle(), Qt::ToolButtonIconOnly);

    EllipsisToolButton more;
    EXPECT_EQ(more.text(), QString(QChar(0x22EE)));
    EXPECT_EQ(more.toolTip(), QStringLiteral("More actions"));
    EXPECT_EQ(more.popupMode(), QToolButton::InstantPopup);
    ASSERT_NE(more.menu(), nullptr);
    EXPECT_EQ(more.menu()->parent(), &more);
    EXPECT_EQ(more.size(), QSize(15, 30));

    CounterLabel counter;
    EXPECT_EQ(counter.text(), QStringLiteral("0"));
    EXPECT_EQ(counter.minimumSize(), QSize(32, 24));
    EXPECT_EQ(counter.maximumHeight(), 24);
}

TEST(SmallWidgets, popup_header_moves_its_window_with_the_left_button_only)
{
    QWidget popup(nullptr, Qt::FramelessWindowHint);
    auto* header = new PopupWindowHeader(&popup);
    header->setGeometry(0, 0, 300, 30);
    popup.setGeometry(100, 100, 300, 200);
    popup.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    EXPECT_EQ(header->objectName(), QStringLiteral("popupWindowHeader"));

    const QPoint start = popup.pos();
    QTest::mousePress(header, Qt::RightButton, {}, QPoint(10, 10));
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 40), header->mapToGlobal(QPointF(60, 40)), Qt::NoButton,
                     Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(header, &move);
    EXPECT_FALSE(header->isDragging());
    EXPECT_EQ(popup.pos(), start);
    QTest::mouseRelease(header, Qt::RightButton, {}, QPoint(60, 40));

    QTest::mousePress(header, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(header->isDragging());
    QMouseEvent drag(QEvent::MouseMove, QPointF(60, 40), header->mapToGlobal(QPointF(60, 40)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(header, &drag);
    EXPECT_EQ(popup.pos(), start + QPoint(50, 30));
    QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(60, 40));
    EXPECT_FALSE(header->isDragging());
}

}  // namespace

// The shared small widgets.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QTest>

#include "ui/common/CheckableTextButton.h"
#include "ui/common/CounterLabel.h"
#include "ui/common/EllipsisToolButton.h"
#include "ui/common/PopupWindowHeader.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/common/TextButton.h"
#include "ui/common/ToolTextButton.h"

namespace {

TEST(SmallWidgets, text_button_is_dark_outside_dialogs_only)
{
    QWidget window;
    QDialog dialog;
    TextButton inWindow(&window);
    TextButton inDialog(&dialog);
    EXPECT_TRUE(inWindow.styleSheet().contains(QLatin1String("#707581")));
    EXPECT_TRUE(inDialog.styleSheet().isEmpty());
    TextButton small(&window, true);
    EXPECT_EQ(small.size(), QSize(20, 20));
    EXPECT_EQ(small.iconSize(), QSize(12, 12));
}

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

TEST(SmallWidgets, hidden_spinner_keeps_its_place_and_stops)
{
    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    auto* spinner = new SpinnerWidget(&host);
    layout->addWidget(spinner);
    host.show();
    EXPECT_EQ(spinner->size(), QSize(24, 14));
    EXPECT_TRUE(spinner->sizePolicy().retainSizeWhenHidden());
    spinner->show();
    EXPECT_TRUE(spinner->isAnimating());
    spinner->hide();
    EXPECT_FALSE(spinner->isAnimating());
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

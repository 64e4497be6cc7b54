// The shared small widgets.
#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QMenu>

#include "ui/common/CheckableTextButton.h"
#include "ui/common/CounterLabel.h"
#include "ui/common/EllipsisToolButton.h"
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

}  // namespace

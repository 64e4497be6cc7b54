#include <gtest/gtest.h>

#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QTest>

#include "ui/common/HelperFunc.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/common/TextButton.h"

TEST(TintPixmap, EveryVisiblePixelTakesTheColourAndKeepsItsAlpha)
{
    QImage source(4, 1, QImage::Format_ARGB32);
    source.setPixelColor(0, 0, QColor(10, 20, 30, 255));
    source.setPixelColor(1, 0, QColor(200, 0, 0, 128));
    source.setPixelColor(2, 0, QColor(0, 0, 0, 0));
    source.setPixelColor(3, 0, QColor(255, 255, 255, 255));
    const QImage tinted = HelperFunc::tintPixmap(QPixmap::fromImage(source), QColor("#1772E8")).toImage();
    ASSERT_EQ(tinted.size(), source.size());
    EXPECT_EQ(tinted.pixelColor(0, 0), QColor("#1772E8"));
    EXPECT_EQ(tinted.pixelColor(3, 0), QColor("#1772E8"));
    EXPECT_NEAR(tinted.pixelColor(1, 0).alpha(), 128, 1);
    EXPECT_EQ(tinted.pixelColor(2, 0).alpha(), 0);
    EXPECT_TRUE(HelperFunc::tintPixmap(QPixmap(), Qt::red).isNull());
}

TEST(SpinnerWidget, HiddenItKeepsItsPlaceAndDoesNotAnimate)
{
    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    auto* spinner = new SpinnerWidget(&host);
    layout->addWidget(spinner);
    host.show();
    EXPECT_EQ(spinner->size(), QSize(24, 14));
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_FALSE(spinner->isAnimating());
    EXPECT_TRUE(spinner->sizePolicy().retainSizeWhenHidden());

    spinner->show();
    EXPECT_TRUE(spinner->isAnimating());
    ASSERT_TRUE(QTest::qWaitFor([&] { return spinner->angle() != 0; }, 2000));
    EXPECT_EQ(spinner->angle() % 30, 0);
    spinner->hide();
    EXPECT_FALSE(spinner->isAnimating());
}

TEST(TextButton, DarkLookOnlyOutsideDialogs)
{
    QWidget window;
    TextButton outside(&window);
    EXPECT_TRUE(outside.styleSheet().contains("background-color: #707581"));
    EXPECT_TRUE(outside.isFlat());
    EXPECT_FALSE(outside.isCheckable());
    EXPECT_EQ(outside.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(outside.iconSize(), QSize(16, 16));

    QDialog dialog;
    QWidget inner(&dialog);
    TextButton inside(&inner);
    EXPECT_TRUE(inside.styleSheet().isEmpty());

    TextButton small(&window, true);
    EXPECT_EQ(small.iconSize(), QSize(12, 12));
    EXPECT_EQ(small.size(), QSize(20, 20));
}

TEST(TextButton, DisabledIsFadedWithOneEffect)
{
    TextButton button;
    button.setEnabled(false);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button.graphicsEffect());
    ASSERT_TRUE(effect);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.4);
    button.setEnabled(true);
    button.setEnabled(false);
    button.setEnabled(true);
    effect = qobject_cast<QGraphicsOpacityEffect*>(button.graphicsEffect());
    ASSERT_TRUE(effect);
    EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);
    EXPECT_EQ(button.findChildren<QGraphicsOpacityEffect*>().size(), 1);
}

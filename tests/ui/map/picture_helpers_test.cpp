#include <QAction>
#include <QImage>
#include <QLineEdit>
#include <gtest/gtest.h>

#include "ui/common/HelperFunc.h"

TEST(PictureHelpers, aPngTravelsAsBase64WithoutLosingAPixel) {
    QImage image(5, 3, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    image.setPixelColor(0, 0, QColor(10, 20, 30, 255));
    image.setPixelColor(4, 2, QColor(200, 100, 0, 255));
    image.setPixelColor(2, 1, QColor(0, 0, 0, 128));
    const QString text = HelperFunc::pixmapToBase64(QPixmap::fromImage(image));
    ASSERT_FALSE(text.isEmpty());
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));
    const QImage back = HelperFunc::pixmapFromBase64(text).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(back.size(), image.size());
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) EXPECT_EQ(back.pixel(x, y), image.pixel(x, y)) << x << "," << y;
    }
}

TEST(PictureHelpers, emptyOrForeignTextIsNoPicture) {
    EXPECT_TRUE(HelperFunc::pixmapToBase64(QPixmap()).isEmpty());
    EXPECT_TRUE(HelperFunc::pixmapFromBase64(QString()).isNull());
    EXPECT_TRUE(HelperFunc::pixmapFromBase64(QStringLiteral("bm90IGEgcGljdHVyZQ==")).isNull());
    EXPECT_TRUE(HelperFunc::pixmapFromBase64(QStringLiteral("%%%")).isNull());
}

TEST(PictureHelpers, theHelperIsOneInstance) { EXPECT_EQ(HelperFunc::instance(), HelperFunc::instance()); }

TEST(PasswordToggle, eachTriggerShowsOrHidesTheText) {
    QLineEdit field;
    field.setEchoMode(QLineEdit::Password);
    HelperFunc::instance()->addPasswordToggle(&field);
    ASSERT_EQ(field.actions().size(), 1);
    QAction* toggle = field.actions().first();
    EXPECT_EQ(field.echoMode(), QLineEdit::Password);
    toggle->trigger();
    EXPECT_EQ(field.echoMode(), QLineEdit::Normal);
    toggle->trigger();
    EXPECT_EQ(field.echoMode(), QLineEdit::Password);
}

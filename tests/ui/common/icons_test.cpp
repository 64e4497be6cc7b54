// Every line icon compiled in is a valid picture; the sheet of all of them is
// saved for a look.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include "uisupport/Screenshot.h"

TEST(Icons, every_line_icon_renders_and_the_sheet_is_saved)
{
    const QStringList names = QDir(QStringLiteral(":/DORNAX/assets")).entryList({QStringLiteral("*.svg")});
    ASSERT_GE(names.size(), 40);
    const int columns = 8;
    const int cell = 96;
    QPixmap sheet(columns * cell, int((names.size() + columns - 1) / columns) * cell);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (int i = 0; i < names.size(); ++i) {
        QSvgRenderer svg(QStringLiteral(":/DORNAX/assets/") + names[i]);
        EXPECT_TRUE(svg.isValid()) << names[i].toStdString();
        const QRect box((i % columns) * cell, (i / columns) * cell, cell, cell);
        if (names[i].contains(QLatin1String("white")))
            painter.fillRect(box.adjusted(24, 8, -24, -32), QColor(0x25, 0x63, 0xEB));
        svg.render(&painter, QRectF(box.x() + 36, box.y() + 12, 24, 24));
        painter.drawText(box.adjusted(2, 44, -2, 0), Qt::AlignHCenter | Qt::TextWordWrap, names[i]);
    }
    painter.end();
    QLabel label;
    label.setPixmap(sheet);
    label.resize(sheet.size());
    EXPECT_FALSE(uitest::saveScreenshot(&label, QStringLiteral("icons_sheet")).isEmpty());
}

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QStyle>

#include "ui/common/Look.h"

TEST(Look, windows_font_names_map_to_an_installed_family)
{
    const QString mapped = ui::fontFamily(QStringLiteral("Segoe UI"));
    EXPECT_TRUE(QFontDatabase::families().contains(mapped)) << mapped.toStdString();
    EXPECT_EQ(ui::fontFamily(QStringLiteral("Arial")), mapped);
    EXPECT_EQ(ui::fontFamily(QStringLiteral("Monospace")), QStringLiteral("Monospace"));
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
}

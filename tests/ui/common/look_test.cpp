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
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), QColor(Qt::white));  // the light palette
}

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "uisupport/Screenshot.h"

TEST(Look, the_style_sheet_gives_dialogs_their_looks_by_role)
{
    ASSERT_FALSE(ui::applicationStyleSheet().isEmpty());
    EXPECT_EQ(qApp->styleSheet(), ui::applicationStyleSheet());

    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Looks"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(20, 12, 20, 20);
    auto* title = new QLabel(QStringLiteral("Dialog title"));
    title->setProperty("dialogRole", "title");
    auto* secondary = new QLabel(QStringLiteral("Secondary text explains what the dialog does."));
    secondary->setProperty("dialogRole", "secondary");
    auto* section = new QToolButton;
    section->setProperty("dialogRole", "sectionToggle");
    section->setText(QStringLiteral("Section toggle"));
    section->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    section->setArrowType(Qt::DownArrow);
    section->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* table = new QTableWidget(3, 3);
    table->setHorizontalHeaderLabels({"Index", "Key", "Area"});
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            table->setItem(r, c, new QTableWidgetItem(QStringLiteral("cell %1.%2").arg(r).arg(c)));
    auto* check = new QCheckBox(QStringLiteral("Checked box"));
    check->setChecked(true);
    auto* radio = new QRadioButton(QStringLiteral("Radio"));
    radio->setChecked(true);
    auto* combo = new QComboBox;
    combo->addItems({"COM3", "COM4"});
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* destructive = new QPushButton(QStringLiteral("Delete"));
    destructive->setProperty("dialogRole", "destructive");
    auto* primary = new QPushButton(QStringLiteral("Save"));
    primary->setProperty("dialogRole", "primary");
    auto* disabled = new QPushButton(QStringLiteral("Disabled"));
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    buttons->addWidget(destructive);
    buttons->addWidget(primary);
    buttons->addWidget(new QPushButton(QStringLiteral("Cancel")));
    for (QWidget* w : std::initializer_list<QWidget*>{title, secondary, section, table, check, radio, combo})
        layout->addWidget(w);
    layout->addLayout(buttons);
    dialog.resize(520, 460);
    EXPECT_FALSE(uitest::saveScreenshot(&dialog, QStringLiteral("style_sheet_roles")).isEmpty());
}

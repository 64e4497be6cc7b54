// The main window's form: the palette of the first application, the column
// widths, the erase-mode box and the status bar's place.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLayout>
#include <QLabel>
#include <QStatusBar>
#include <QTest>

#include "support/MainWindowFixture.h"
#include "ui/main/ApplicationStatusBar.h"
#include "ui/main/FullWidthCheckBox.h"
#include "ui/main/MainProvWindow.h"
#include "uisupport/Screenshot.h"

namespace {

class MainWindowForm : public ::testing::Test {
protected:
    void SetUp() override { window = maintest::startedMainWindow(); }

    maintest::IsolatedFolders folders;
    std::unique_ptr<DORNAX> window;
};

TEST_F(MainWindowForm, shows_the_palette_of_the_lighting_application)
{
    DORNAXClass& f = window->form();
    for (QGroupBox* box : {f.led_groupBox, f.dimmer_groupBox, f.switch_groupBox, f.motionsensor_groupBox})
        EXPECT_TRUE(box->isVisible()) << box->objectName().toStdString();
    for (QGroupBox* box : {f.environmentsensor_groupBox, f.nfc_groupBox})
        EXPECT_FALSE(box->isVisible()) << box->objectName().toStdString();
    for (const char* hidden : {"dimmer_ctl_2", "dimmer_ll_2", "switch_2", "switch_4"})
        EXPECT_FALSE(f.paletteButtons.value(QLatin1String(hidden))->isVisible()) << hidden;
    EXPECT_EQ(f.paletteButtons.value(QStringLiteral("led_ctl"))->text(), QStringLiteral("CTL"));
    EXPECT_EQ(f.paletteButtons.value(QStringLiteral("sensor_presence"))->text(), QStringLiteral("Motion Detector"));
    EXPECT_EQ(f.appComboBox->count(), 3);
    EXPECT_EQ(f.appComboBox->itemText(2), QStringLiteral("Access Control"));
    EXPECT_TRUE(f.appComboBox->property("dialogTheme").toBool());
    EXPECT_FALSE(f.selectTool->isVisible());
    EXPECT_EQ(f.createGroupButton->toolTip(), QStringLiteral("Create new group"));
}

TEST_F(MainWindowForm, side_panel_keeps_320_px_and_extra_width_goes_to_the_map)
{
    DORNAXClass& f = window->form();
    QList<int> mapWidths;
    for (int width : {1500, 1700, 1900}) {
        window->resize(width, 900);
        window->layout()->activate();
        f.centralWidget->layout()->activate();
        f.content->layout()->activate();
        EXPECT_EQ(f.provPanel->width(), 320) << width;
        EXPECT_EQ(f.mainProvWindow->width(), 320) << width;
        EXPECT_LE(f.tools->width(), 274) << width;
        mapWidths.append(f.mapLayout->width());
    }
    EXPECT_EQ(mapWidths[1] - mapWidths[0], 200);
    EXPECT_EQ(mapWidths[2] - mapWidths[1], 200);
}

TEST_F(MainWindowForm, at_the_default_size_the_map_and_the_columns_fit_inside_the_window)
{
    DORNAXClass& f = window->form();
    window->resize(1280, 720);
    window->layout()->activate();
    f.centralWidget->layout()->activate();
    f.content->layout()->activate();
    const QRect inside = f.centralWidget->rect();
    for (QWidget* w : {static_cast<QWidget*>(f.graphicsView), static_cast<QWidget*>(f.tools), f.provPanel}) {
        const QRect r(w->mapTo(f.centralWidget, QPoint(0, 0)), w->size());
        EXPECT_TRUE(inside.contains(r)) << w->objectName().toStdString();
    }
}

TEST_F(MainWindowForm, erase_mode_toggles_on_a_click_on_its_padding)
{
    FullWidthCheckBox* erase = window->form().eraseMode;
    ASSERT_FALSE(erase->isChecked());
    QTest::mouseClick(erase, Qt::LeftButton, {}, QPoint(erase->width() - 3, erase->height() - 3));
    EXPECT_TRUE(erase->isChecked());
}

TEST_F(MainWindowForm, status_bar_holds_the_version_line_and_the_connection_chip)
{
    ApplicationStatusBar* bar = window->applicationStatusBar();
    EXPECT_EQ(bar->versionLabel->text(), QStringLiteral("Developed by Dornax. Version: Unknown"));
    EXPECT_FALSE(window->form().statusBar->isSizeGripEnabled());
    EXPECT_EQ(window->form().statusBar->minimumHeight(), 32);
    EXPECT_EQ(bar->connectionLabel->text(), QStringLiteral("Disconnected"));
    window->resize(1280, 720);
    uitest::saveScreenshot(window.get(), QStringLiteral("mainwindow_1280x720"));
}

}  // namespace

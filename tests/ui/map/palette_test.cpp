/*
 * Builds the device palette in code, connects it to the managers and the canvas, and checks
 * selection, counters and layout. A table of boxes and rows yields the widgets; each key becomes a
 * button's object name, and the key with "_label" names its picture. The tests click those widgets
 * and read the button states, the placing state of the channels manager and the final geometry.
 * Since sizes are measured, the window must be shown and its pending events handled before
 * anything is compared.
 */
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "support/MapFixture.h"
#include "uisupport/Screenshot.h"
#include "ui/common/CounterLabel.h"
#include "ui/map/DeviceCatalogue.h"
#include "ui/map/DeviceChannelsManager.h"
#include "ui/map/DevicesManager.h"
#include "ui/map/PaletteWidgets.h"
#include "ui/map/ToolsManager.h"

namespace {

// The key also serves to look the button up later, so it must be unique across all boxes. The
// column is 0 or 1, as it indexes an array of two.
struct Row {
    const char* key;
    const char* text;
    const char* picture;
    int column;
};

struct Box {
    const char* name;
    const char* title;
    QList<Row> rows;
};

// The palette as the main window's form lays it out: the boxes in a scroll
// area 250 px wide whose contents are at most 238 px wide.
class Palette : public maptest::MapFixture {
protected:
    void SetUp() override {
        MapFixture::SetUp();
        auto* outer = new QVBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        scroll = new QScrollArea(&window);
        scroll->setFixedWidth(250);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        auto* contents = new QWidget;
        contents->setMaximumWidth(238);
        auto* column = new QVBoxLayout(contents);
        column->setContentsMargins(0, 8, 0, 0);
        column->setSpacing(5);
        const QList<Box> boxes = {
            {"led_groupBox", "LED", {{"led_hsl", "HSL", "led_hsl.png", 0}, {"led_ctl", "CTL", "led_ctl.png", 0},
                                     {"led_lightness", "LL", "led_ll.png", 0}, {"led_onoff", "On/Off", "led_onoff.png", 0}}},
            {"dimmer_groupBox", "Dimmer", {{"dimmer_ctl_1", "CTL", "dimmer_ctl_1.png", 0}, {"dimmer_ll_1", "LL", "dimmer_ll_1.png", 0},
                                           {"dimmer_ctl_2", "CTL 2", "dimmer_ctl_2.png", 1}, {"dimmer_ll_2", "LL 2", "dimmer_ll_2.png", 1}}},
            {"switch_groupBox", "Switch", {{"switch_1", "On/Off", "switch_1.png", 0}, {"switch_2", "2 Buttons", "switch_2.png", 0},
                                           {"switch_4", "4 Buttons", "switch_4.png", 0}}},
            {"motionsensor_groupBox", "Sensor", {{"sensor_presence", "Motion Detector", "sensor_presence.png", 0}}},
            {"environmentsensor_groupBox", "Sensors", {{"sensor_environment", "Environment Sensor", "sensor_environment.png", 0}}},
            {"nfc_groupBox", "NFC", {{"nfc", "NFC", "nfc.png", 0}}},
        };
        for (const Box& b : boxes) {
            auto* box = new QGroupBox(QString::fromLatin1(b.title), contents);
            box->setObjectName(QString::fromLatin1(b.name));
            auto* grid = new QGridLayout(box);
            // Each column counts its own rows. In the dimmer box the entries land at row 0 and 1
            // of column 0, then at row 0 and 1 of column 1, so the two-channel types stand beside
            // the single ones.
            int rowIndex[2] = {0, 0};
            for (const Row& r : b.rows) {
                auto* frame = new QFrame(box);
                auto* h = new QHBoxLayout(frame);
                h->setContentsMargins(0, 0, 0, 0);
                h->setSpacing(0);
                auto* icon = new VirtualDeviceIcon(frame);
                // The picture is tied to its button by this name, which the tests use to find the
                // pair.
                icon->setObjectName(QString::fromLatin1(r.key) + "_label");
                icon->setPixmap(QPixmap(deviceAssetFolder + QString::fromLatin1(r.picture)));
                auto* button = new VirtualDeviceButton(frame);
                button->setObjectName(QString::fromLatin1(r.key));
                button->setText(QString::fromLatin1(r.text));
                h->addWidget(icon);
                // The stretch gives the button all the width that the picture leaves over.
                h->addWidget(button, 1);
                grid->addWidget(frame, rowIndex[r.column]++, r.column);
                buttons[button->objectName()] = button;
            }
            column->addWidget(box);
            boxWidgets[box->objectName()] = box;
        }
        // Takes up the spare height, so that the boxes stay together at the top when an
        // application shows only a few.
        column->addStretch();
        scroll->setWidget(contents);
        outer->addWidget(scroll);
        tools.canvas = canvas;
        devices = std::make_unique<DevicesManager>(&window);
        devices->toolsManager = &tools;
        // The list counts from 0 but applications count from 1: setApplication(3) shows the boxes
        // at index 2.
        devices->applicationWidgets[0] = {boxWidgets["led_groupBox"], boxWidgets["dimmer_groupBox"],
                                          boxWidgets["switch_groupBox"], boxWidgets["motionsensor_groupBox"]};
        devices->applicationWidgets[1] = {boxWidgets["environmentsensor_groupBox"]};
        devices->applicationWidgets[2] = {boxWidgets["nfc_groupBox"]};
        // Applies the starting application to the boxes just listed, so this has to come after the
        // lists are filled.
        devices->setApplication(devices->currentApplication);
        QList<QAbstractButton*> order;
        // This is not the order of the layout, where led_hsl comes first, so the buttons are
        // fetched by name.
        for (const char* key : {"led_ctl", "led_lightness", "led_onoff", "led_hsl", "dimmer_ctl_1", "dimmer_ctl_2",
                                "dimmer_ll_1", "dimmer_ll_2", "switch_1", "switch_2", "switch_4", "sensor_presence",
                                "sensor_environment", "nfc"}) {
            // The map's index operator adds a null entry for an unknown key, so a misspelt name
            // here would put a null button into the list.
            order.append(buttons[key]);
        }
        devices->setDeviceButtons(order);
        window.setFixedSize(250, 580);
        window.show();
        // Layout sizes are final only once the window is really on screen; a failure here ends the
        // set-up early.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        settle();
        devices->updateDeviceCounters();
    }
    // Polished pictures resize their rows, and the scroll area follows a turn later.
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    // The devices manager goes first, while the canvas and the palette widgets it works with still
    // exist.
    void TearDown() override {
        devices.reset();
        MapFixture::TearDown();
    }

    QWidget window;
    QScrollArea* scroll = nullptr;
    ToolsManager tools;
    std::unique_ptr<DevicesManager> devices;
    QMap<QString, VirtualDeviceButton*> buttons;
    QMap<QString, QWidget*> boxWidgets;
};

}  // namespace

TEST_F(Palette, buttonsAreExclusiveAndCanAllBeOff) {
    place("LightServer", "Led", 1, 500, 500, {"OnOff", "CTL"});
    place("LightServer", "Led", 1, 900, 500, {"OnOff", "CTL"});
    // Sent by hand to bring the counters up to date after placing. Both nodes have the CTL model,
    // so the badge of led_ctl must show 2.
    emit canvas->nodesOnMapChanged();
    QTest::mouseClick(buttons["led_ctl"], Qt::LeftButton);
    EXPECT_TRUE(buttons["led_ctl"]->isChecked());
    EXPECT_TRUE(devices->deviceChannelsManager()->isPlacing());
    EXPECT_EQ(buttons["led_ctl"]->badge->text(), "2");
    uitest::saveScreenshot(&window, "device_palette");

    // Choosing another button releases the first, so at most one device type is being placed.
    QTest::mouseClick(buttons["switch_2"], Qt::LeftButton);
    EXPECT_FALSE(buttons["led_ctl"]->isChecked());
    EXPECT_TRUE(buttons["switch_2"]->isChecked());
    // A plain exclusive button group would keep the last button checked. Here a second click
    // releases it, and placing ends with it.
    QTest::mouseClick(buttons["switch_2"], Qt::LeftButton);
    EXPECT_FALSE(buttons["switch_2"]->isChecked());
    EXPECT_FALSE(devices->deviceChannelsManager()->isPlacing());
}

TEST_F(Palette, aClickOnAPictureClicksItsButton) {
    auto* icon = window.findChild<VirtualDeviceIcon*>("nfc_label");
    // The NFC box belongs to the third application, so it has to be shown before its picture can
    // be clicked and measured.
    devices->setApplication(3);
    settle();
    uitest::saveScreenshot(&window, "device_palette_access_control");
    QTest::mouseClick(icon, Qt::LeftButton);
    EXPECT_TRUE(buttons["nfc"]->isChecked());
    // Squares as tall as the button.
    EXPECT_EQ(icon->width(), buttons["nfc"]->height());
    EXPECT_TRUE(trimToOpaqueSquare(QPixmap()).isNull());
    QPixmap clear(10, 6);
    clear.fill(Qt::transparent);
    // With no opaque pixel there is nothing to trim to, so the picture keeps its 10 by 6 size and
    // is not made square.
    EXPECT_EQ(trimToOpaqueSquare(clear).size(), QSize(10, 6));
}

TEST_F(Palette, fitsTheMainWindowsColumnWithSquarePicturesAsTallAsTheirButtons) {
    for (int application : {1, 2, 3}) {
        devices->setApplication(application);
        settle();
        // Contents wider than the scroll area would bring up this bar, so a hidden bar means that
        // the column fits.
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << application;
        for (VirtualDeviceButton* button : buttons) {
            // Only the boxes of the current application are shown; hidden rows have no settled
            // size worth comparing.
            if (!button->isVisible()) continue;
            const auto* icon = window.findChild<VirtualDeviceIcon*>(button->objectName() + "_label");
            ASSERT_NE(icon, nullptr);
            EXPECT_EQ(icon->size(), QSize(button->height(), button->height())) << button->objectName().toStdString();
            const QWidget* row = button->parentWidget();
            // Both values are in the coordinates of the row's parent box, so they can be compared
            // directly. A row that is too wide would stick out over the box's inner edge even
            // where no scroll bar appears.
            EXPECT_LE(row->geometry().right(), row->parentWidget()->contentsRect().right())
                << button->objectName().toStdString();
        }
    }
}

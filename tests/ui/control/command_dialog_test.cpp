// The command dialog as built from its arguments: slider ranges and texts,
// which pages and parts it has, its own couplings, its size.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "ui/common/TextButton.h"
#include "ui/control/ColorWheelWidget.h"
#include "ui/control/CommandDialog.h"
#include "uisupport/Screenshot.h"

namespace {

struct Args {
    QString title = "Lamp AA:BB:CC:DD:EE:FF";
    QString subtitle = "Elements: 0X0005";
    bool on = true;
    bool onOffAvailable = true;
    int tMin = 800, tMax = 20000, tValue = 800;
    bool tAvailable = true;
    int lMin = 0, lMax = 65535, lValue = 32768;
    bool lAvailable = true;
    int powerUp = 1;
    bool powerUpAvailable = true, powerUpSupported = true;
    bool tSupported = true, lSupported = true, hsl = false;
    int hue = 0, saturation = 0, hslLightness = 32768;
    bool hslAvailable = true;

    std::unique_ptr<CommandDialog> build() const {
        return std::make_unique<CommandDialog>(title, subtitle, on, onOffAvailable, tMin, tMax, tValue, tAvailable, lMin,
                                               lMax, lValue, lAvailable, powerUp, powerUpAvailable, powerUpSupported,
                                               tSupported, lSupported, hsl, hue, saturation, hslLightness,
                                               hslAvailable, nullptr);
    }
};

TEST(CommandDialog, sliders_take_their_ranges_steps_and_texts) {
    Args a;
    a.tMin = 20000;
    a.tMax = 800;
    const auto d = a.build();
    EXPECT_EQ(d->lightnessSlider->singleStep(), 3277);
    EXPECT_EQ(d->lightnessSlider->pageStep(), 3277);
    EXPECT_EQ(d->lightnessSlider->value(), 32768);
    EXPECT_EQ(d->lightnessValueLabel->text(), "50%, 32768");
    EXPECT_EQ(d->temperatureSlider->minimum(), 800);
    EXPECT_EQ(d->temperatureSlider->maximum(), 20000);
    EXPECT_EQ(d->temperatureSlider->singleStep(), 960);
    EXPECT_EQ(d->temperatureValueLabel->text(), "0%, 800");

    a.tValue = 5000;
    EXPECT_EQ(a.build()->temperatureValueLabel->text(), "22%, 5000") << "the exact value";
    a.lMin = a.lMax = a.lValue = 1234;
    const auto flat = a.build();
    EXPECT_EQ(flat->lightnessSlider->singleStep(), 1);
    EXPECT_EQ(flat->lightnessValueLabel->text(), "0%, 1234");
}

TEST(CommandDialog, missing_keys_disable_with_tool_tips) {
    Args a;
    a.onOffAvailable = a.tAvailable = a.lAvailable = a.powerUpAvailable = false;
    a.hsl = true;
    const auto d = a.build();
    EXPECT_FALSE(d->onOffButton->isEnabled());
    EXPECT_EQ(d->onOffButton->toolTip(), "Bind an AppKey to the Generic OnOff Server first.");
    EXPECT_FALSE(d->colorOnOffButton->isEnabled());
    EXPECT_TRUE(d->colorOnOffButton->toolTip().isEmpty());
    EXPECT_EQ(d->temperatureSlider->toolTip(), "Bind an AppKey to a Light CTL Temperature Server first.");
    EXPECT_EQ(d->lightnessSlider->toolTip(), "Bind an AppKey to the Light Lightness Server first.");
    for (QRadioButton* b : {d->powerUpOffButton, d->powerUpOnButton, d->powerUpRestoreButton}) {
        EXPECT_FALSE(b->isEnabled());
        EXPECT_EQ(b->toolTip(), "Bind an AppKey to the Generic Power OnOff Setup Server first.");
    }
}

TEST(CommandDialog, power_up_state_is_set_without_signals) {
    Args a;
    a.powerUp = 7;
    const auto d = a.build();
    EXPECT_TRUE(d->powerUpOnButton->isChecked());
    QSignalSpy off(d->powerUpOffButton, &QRadioButton::toggled);
    QSignalSpy on(d->powerUpOnButton, &QRadioButton::toggled);
    d->setPowerUpState(0);
    EXPECT_TRUE(d->powerUpOffButton->isChecked());
    EXPECT_TRUE(off.isEmpty());
    EXPECT_TRUE(on.isEmpty());
    EXPECT_EQ(d->powerUpGroup->checkedId(), 0);
}

TEST(CommandDialog, pages_follow_the_target) {
    Args a;
    a.hsl = true;
    const auto both = a.build();
    const auto* tabs = both->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(0), "White");
    EXPECT_EQ(tabs->tabText(1), "Color");

    a.tSupported = false;
    const auto colourOnly = a.build();
    EXPECT_EQ(colourOnly->findChild<QTabWidget*>(), nullptr);
    ASSERT_NE(colourOnly->onOffButton, nullptr);
    ASSERT_NE(colourOnly->colorOnOffButton, nullptr);
    EXPECT_EQ(colourOnly->onOffButton->text(), colourOnly->colorOnOffButton->text());
    EXPECT_EQ(colourOnly->onOffButton->isChecked(), colourOnly->colorOnOffButton->isChecked());
    EXPECT_FALSE(colourOnly->onOffButton->parentWidget()->isVisibleTo(colourOnly.get()));

    a.hsl = false;
    const auto white = a.build();
    EXPECT_EQ(white->colorWheel, nullptr);
    EXPECT_EQ(white->colorOnOffButton, nullptr);
    EXPECT_EQ(white->hslLightnessSlider, nullptr);
    EXPECT_EQ(white->hueLabel, nullptr);
    EXPECT_EQ(white->saturationLabel, nullptr);

    a.powerUpSupported = false;
    const auto plain = a.build();
    EXPECT_FALSE(plain->findChild<QToolButton*>("configurationsToggle")->isVisibleTo(plain.get()));
    EXPECT_FALSE(plain->findChild<QWidget*>("configurationsContent")->isVisibleTo(plain.get()));
}

TEST(CommandDialog, configurations_toggle_folds_its_content) {
    const auto d = Args{}.build();
    auto* toggle = d->findChild<QToolButton*>("configurationsToggle");
    auto* content = d->findChild<QWidget*>("configurationsContent");
    EXPECT_EQ(toggle->arrowType(), Qt::DownArrow);
    EXPECT_TRUE(content->isVisibleTo(d.get()));
    toggle->click();
    EXPECT_EQ(toggle->arrowType(), Qt::RightArrow);
    EXPECT_FALSE(content->isVisibleTo(d.get()));
}

TEST(CommandDialog, wheel_couples_to_labels_gradient_and_brightness) {
    Args a;
    a.hsl = true;
    a.hue = a.saturation = 65535;
    const auto d = a.build();
    EXPECT_EQ(d->hueLabel->text(), "Hue: 360°");
    EXPECT_EQ(d->saturationLabel->text(), "Saturation: 100%");
    EXPECT_TRUE(d->hslLightnessSlider->styleSheet().contains("stop:0.5 #ff0000"));

    d->colorWheel->setHsl(21845, 32768, -1);  // green, half saturated
    EXPECT_EQ(d->hueLabel->text(), "Hue: 120°");
    EXPECT_EQ(d->saturationLabel->text(), "Saturation: 50%");
    const QString gradient = d->hslLightnessSlider->styleSheet();

    d->hslLightnessSlider->setValue(10000);
    EXPECT_EQ(d->colorWheel->lightness, 10000);
    EXPECT_EQ(d->colorWheel->hue, 21845);
    EXPECT_EQ(d->hueLabel->text(), "Hue: 120°");
    EXPECT_EQ(d->hslLightnessSlider->styleSheet(), gradient);
}

TEST(CommandDialog, fixed_width_and_content_height) {
    const auto d = Args{}.build();
    EXPECT_EQ(d->width(), 320);
    EXPECT_EQ(d->minimumWidth(), 320);
    EXPECT_GE(d->maximumHeight(), 480);
    EXPECT_LE(d->height(), d->maximumHeight());
    EXPECT_EQ(d->windowTitle(), "Device");
    EXPECT_EQ(d->voltageValueLabel->text(), "--");
    EXPECT_FALSE(d->electricalUpdatedLabel->isVisibleTo(d.get()));
}

TEST(CommandDialog, screenshots) {
    Args a;
    a.hsl = true;
    a.lValue = 45000;
    a.tValue = 4000;
    a.hue = 43690;
    a.saturation = 50000;
    a.hslLightness = 30000;
    const auto d = a.build();
    auto* tabs = d->findChild<QTabWidget*>();
    EXPECT_FALSE(uitest::saveScreenshot(d.get(), "command_dialog_white").isEmpty());
    tabs->setCurrentIndex(1);
    EXPECT_FALSE(uitest::saveScreenshot(d.get(), "command_dialog_color").isEmpty());

    Args lightOnly;
    lightOnly.tSupported = false;
    lightOnly.on = false;
    lightOnly.lValue = 0;
    lightOnly.title = "Lamp";
    lightOnly.subtitle = "Channel 1";
    const auto small = lightOnly.build();
    EXPECT_FALSE(uitest::saveScreenshot(small.get(), "command_dialog_onoff").isEmpty());
}

}  // namespace

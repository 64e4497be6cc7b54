#include "ui/control/ControlSetters.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

#include "ui/control/CommandDialog.h"

namespace {

constexpr int kPositions = 20;
constexpr int kMaxTiming = 0xFFFFFF;

int spanOf(const QSlider* slider) { return std::max(0, slider->maximum() - slider->minimum()); }

}  // namespace

void setOnOffButtonState(QAbstractButton* button, bool on) {
    if (!button) return;
    const QSignalBlocker block(button);
    button->setChecked(on);
    button->setText(on ? QStringLiteral("Turn Off") : QStringLiteral("Turn On"));
}

void setBusyVisible(QWidget* indicator, bool visible) {
    if (indicator) indicator->setVisible(visible);
}

QString sliderValueText(const QSlider* slider, int value) {
    if (!slider) return QStringLiteral("0%, 0");
    const int span = spanOf(slider);
    if (span <= 0) return QStringLiteral("0%, %1").arg(value);
    const long percent = std::clamp(std::lround(double(value - slider->minimum()) * 100.0 / span), 0L, 100L);
    return QStringLiteral("%2%, %1").arg(value).arg(percent);
}

int sliderStepOf(int minimum, int maximum) {
    const int span = std::max(0, maximum - minimum);
    return std::max(1, int(std::lround(span / double(kPositions))));
}

void setSliderValueAndLabel(QSlider* slider, QLabel* label, int value) {
    if (!slider) return;
    {
        const QSignalBlocker block(slider);
        slider->setValue(value);
    }
    if (label) label->setText(sliderValueText(slider, slider->value()));
}

void setSliderRangeAndLabel(QSlider* slider, QLabel* label, int a, int b) {
    if (!slider) return;
    const int minimum = std::min(a, b);
    const int maximum = std::max(a, b);
    const QSignalBlocker block(slider);
    const int old = slider->value();
    slider->setRange(minimum, maximum);
    const int step = sliderStepOf(minimum, maximum);
    slider->setSingleStep(step);
    slider->setPageStep(step);
    slider->setValue(std::clamp(old, minimum, maximum));
    if (label) label->setText(sliderValueText(slider, slider->value()));
}

void setTimingSpinBoxValue(QSpinBox* spinBox, int value) {
    if (!spinBox) return;
    const QSignalBlocker block(spinBox);
    spinBox->setValue(std::clamp(value, 0, kMaxTiming));
}

void setTimingSpinBoxForProperty(CommandDialog* dialog, quint16 propertyId, int value) {
    if (!dialog) return;
    QSpinBox* box = nullptr;
    switch (propertyId) {
    case 0x0036: box = dialog->timeFadeSpinBox; break;
    case 0x0037: box = dialog->timeFadeOnSpinBox; break;
    case 0x0038: box = dialog->timeFadeStandbyAutoSpinBox; break;
    case 0x003A: box = dialog->timeOccupancyDelaySpinBox; break;
    case 0x003B: box = dialog->timeProlongSpinBox; break;
    case 0x003C: box = dialog->timeRunOnSpinBox; break;
    default: break;
    }
    setTimingSpinBoxValue(box, value);
}

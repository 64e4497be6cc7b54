#pragma once
// Setters that keep a control of the control windows and its value label in
// step. Each writes with the control's signals blocked, so that what the code
// shows never echoes back as a request; each does nothing without its widget.
#include <QString>
#include <QtGlobal>

class CommandDialog;
class QAbstractButton;
class QLabel;
class QSlider;
class QSpinBox;
class QWidget;

// Checked and "Turn Off" when on, "Turn On" when off.
void setOnOffButtonState(QAbstractButton* button, bool on);
void setBusyVisible(QWidget* indicator, bool visible);
// "50%, 32768": the position in the range, then the value.
QString sliderValueText(const QSlider* slider, int value);
// Twentieths of the span, at least 1: the arrow and page keys' step.
int sliderStepOf(int minimum, int maximum);
// The exact value, as the device reported it (the slider clamps it to its range).
void setSliderValueAndLabel(QSlider* slider, QLabel* label, int value);
// The bounds in either order.
void setSliderRangeAndLabel(QSlider* slider, QLabel* label, int a, int b);
// Clamped to the three bytes of a Light LC time property.
void setTimingSpinBoxValue(QSpinBox* spinBox, int value);
// The dialog's spin box of a Light LC time property; other ids touch none.
void setTimingSpinBoxForProperty(CommandDialog* dialog, quint16 propertyId, int value);

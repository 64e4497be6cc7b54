#pragma once
// The control popup of one control target: on/off, brightness and colour
// temperature ("White"), on/off, colour wheel and brightness ("Color"), the
// electrical readings and the power-up behaviour. It sends nothing: its opener
// drives the public widgets and listens to their own signals.
#include <QDialog>
#include <QString>

class ColorWheelWidget;
class QButtonGroup;
class QLabel;
class QRadioButton;
class QSlider;
class QSpinBox;
class SpinnerWidget;
class TextButton;

class CommandDialog : public QDialog {
public:
    CommandDialog(const QString& title, const QString& subtitle, bool onOffState, bool onOffAvailable,
                  int temperatureMin, int temperatureMax, int temperatureValue, bool temperatureAvailable,
                  int lightnessMin, int lightnessMax, int lightnessValue, bool lightnessAvailable, int powerUpState,
                  bool powerUpAvailable, bool powerUpSupported, bool temperatureSupported, bool lightnessSupported,
                  bool hslSupported, int hue, int saturation, int hslLightness, bool hslAvailable,
                  QWidget* parent = nullptr);
    ~CommandDialog() override;

    // A state outside 0..2 selects "On"; no radio button emits while it is set.
    void setPowerUpState(int state);
    void setPowerUpEnabled(bool enabled);
    // The status line under the subtitle; an empty text hides it.
    void showStatus(const QString& text, bool failure);

    // Null where the target lacks the feature (the Color page's members without HSL).
    TextButton* onOffButton = nullptr;
    TextButton* colorOnOffButton = nullptr;
    SpinnerWidget* colorOnOffSpinner = nullptr;
    SpinnerWidget* onOffSpinner = nullptr;
    QSlider* temperatureSlider = nullptr;
    QLabel* temperatureValueLabel = nullptr;
    SpinnerWidget* temperatureSpinner = nullptr;
    QButtonGroup* powerUpGroup = nullptr;
    QRadioButton* powerUpOffButton = nullptr;
    QRadioButton* powerUpOnButton = nullptr;
    QRadioButton* powerUpRestoreButton = nullptr;
    SpinnerWidget* powerUpSpinner = nullptr;
    SpinnerWidget* lcTimingSpinner = nullptr;
    QSlider* lightnessSlider = nullptr;
    QLabel* lightnessValueLabel = nullptr;
    SpinnerWidget* lightnessSpinner = nullptr;
    ColorWheelWidget* colorWheel = nullptr;
    QSlider* hslLightnessSlider = nullptr;
    QLabel* hslLightnessValueLabel = nullptr;
    QLabel* hueLabel = nullptr;
    QLabel* saturationLabel = nullptr;
    SpinnerWidget* colorSpinner = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* currentValueLabel = nullptr;
    QLabel* voltageValueLabel = nullptr;
    QLabel* powerValueLabel = nullptr;
    QLabel* electricalUpdatedLabel = nullptr;
    QSpinBox* timeOccupancyDelaySpinBox = nullptr;
    QSpinBox* timeFadeOnSpinBox = nullptr;
    QSpinBox* timeRunOnSpinBox = nullptr;
    QSpinBox* timeFadeSpinBox = nullptr;
    QSpinBox* timeProlongSpinBox = nullptr;
    QSpinBox* timeFadeStandbyAutoSpinBox = nullptr;

private:
    void updateHueSaturationLabels(int hue, int saturation);
    void updateHslLightnessGradient(int hue, int saturation);
};

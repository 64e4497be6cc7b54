#include "ui/control/CommandDialog.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/common/PopupWindowHeader.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/common/TextButton.h"
#include "ui/control/ColorWheelWidget.h"
#include "ui/control/CommandDialogStyle.h"
#include "ui/control/ControlSetters.h"
#include "ui/control/PopupChrome.h"
#include "ui/control/PopupPlacement.h"

namespace {

constexpr int kMax16 = 65535;
constexpr int kMaxTiming = 16777215;
constexpr int kWidth = 320;
constexpr int kSectionGap = 16;

QLabel* makeSectionTitleLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setProperty("dialogRole", "sectionTitle");
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

SpinnerWidget* makeRowSpinner(QWidget* parent) {
    auto* spinner = new SpinnerWidget(parent);
    const QSize own = spinner->size();
    spinner->setFixedSize(int(std::lround(own.width() * 0.9)), int(std::lround(own.height() * 0.9)));
    return spinner;
}

QHBoxLayout* rowLayout(QWidget* row, int spacing) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QWidget* makeSectionHeaderRow(const QString& text, SpinnerWidget* spinner, QLabel* valueLabel) {
    auto* row = new QWidget;
    QHBoxLayout* layout = rowLayout(row, 12);
    layout->addWidget(makeSectionTitleLabel(text));
    layout->addStretch();
    if (spinner) layout->addWidget(spinner, 0, Qt::AlignRight | Qt::AlignVCenter);
    if (valueLabel) layout->addWidget(valueLabel, 0, Qt::AlignRight | Qt::AlignVCenter);
    return row;
}

QWidget* makeSliderRow(QSlider* slider) {
    auto* row = new QWidget;
    rowLayout(row, 12)->addWidget(slider, 1);
    return row;
}

// A header row (caption, busy indicator, value) over its slider's row, both
// shown only when the target has the feature.
void addSliderSection(QVBoxLayout* layout, const QString& caption, SpinnerWidget* spinner, QLabel* valueLabel,
                      QSlider* slider, bool supported) {
    QWidget* header = makeSectionHeaderRow(caption, spinner, valueLabel);
    QWidget* row = makeSliderRow(slider);
    layout->addWidget(header);
    layout->addWidget(row);
    header->setVisible(supported);
    row->setVisible(supported);
}

QWidget* makeCaptionRow(const QString& text, QWidget* value, int captionWidth) {
    auto* row = new QWidget;
    QHBoxLayout* layout = rowLayout(row, 12);
    auto* caption = new QLabel(text);
    caption->setMinimumWidth(captionWidth);
    layout->addWidget(caption);
    layout->addWidget(value, 1);
    return row;
}

QWidget* makeTelemetryRow(const QString& text, QLabel* value) { return makeCaptionRow(text, value, 90); }

QWidget* makeTimingRow(const QString& text, QSpinBox* spinBox) { return makeCaptionRow(text, spinBox, 120); }

void applyGradientSliderStyle(QSlider* slider, const QString& stops) {
    slider->setMinimumHeight(24);
    slider->setStyleSheet(QStringLiteral("QSlider::groove:horizontal {  height: 10px;  border-radius: 5px;  background: "
                                         "qlineargradient(x1:0, y1:0, x2:1, y2:0, %1);}QSlider::handle:horizontal {  "
                                         "width: %2px;  height: %2px;  margin: -6px 0;  border-radius: 11px;  border: "
                                         "%3px solid #C8C8C8;  background: #FFFFFF;}"
                                         // The gradient shows along the whole groove, not only right of the handle.
                                         "QSlider::sub-page:horizontal {  background: transparent;}")
                              .arg(stops)
                              .arg(20)
                              .arg(1));
}

QLabel* makeValueLabel() {
    auto* label = new QLabel;
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// A brightness or temperature slider on the 21 positions of its range.
QSlider* makeRangeSlider(int a, int b, int value, bool available, const char* toolTip, const char* stops,
                         QLabel* valueLabel) {
    auto* slider = new QSlider(Qt::Horizontal);
    const int minimum = std::min(a, b);
    const int maximum = std::max(a, b);
    slider->setRange(minimum, maximum);
    slider->setSingleStep(sliderStepOf(minimum, maximum));
    slider->setPageStep(sliderStepOf(minimum, maximum));
    slider->setMinimumWidth(220);
    slider->setCursor(Qt::PointingHandCursor);
    applyGradientSliderStyle(slider, QLatin1String(stops));
    slider->setValue(std::clamp(value, minimum, maximum));
    slider->setEnabled(available);
    if (!available) slider->setToolTip(QLatin1String(toolTip));
    valueLabel->setText(sliderValueText(slider, slider->value()));
    return slider;
}

TextButton* makeOnOffButton(QWidget* parent, bool on, bool available) {
    auto* button = new TextButton(parent);
    button->setProperty("commandRole", "onOff");
    button->setCheckable(true);
    setOnOffButtonState(button, on);
    button->setEnabled(available);
    return button;
}

QSpinBox* makeTimingSpinBox() {
    auto* box = new QSpinBox;
    box->setRange(0, kMaxTiming);
    box->setSuffix(QStringLiteral(" ms"));
    box->setSingleStep(100);
    box->setAccelerated(true);
    return box;
}

}  // namespace

CommandDialog::CommandDialog(const QString& title, const QString& subtitle, bool onOffState, bool onOffAvailable,
                             int temperatureMin, int temperatureMax, int temperatureValue, bool temperatureAvailable,
                             int lightnessMin, int lightnessMax, int lightnessValue, bool lightnessAvailable,
                             int powerUpState, bool powerUpAvailable, bool powerUpSupported, bool temperatureSupported,
                             bool lightnessSupported, bool hslSupported, int hue, int saturation, int hslLightness,
                             bool hslAvailable, QWidget* parent)
    : QDialog(parent) {
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("Device"));
    setModal(true);
    setObjectName(QStringLiteral("commandDialog"));
    setStyleSheet(commandDialogStyleSheet());

    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(1, 1, 1, 1);
    mainLayout->setSpacing(0);

    // Header: title and close button; drags move the window.
    auto* header = new PopupWindowHeader(this);
    QHBoxLayout* headerLayout = makePopupHeaderLayout(header);
    QLabel* titleLabel = makePopupTitleLabel(title);
    titleLabel->setWordWrap(true);
    headerLayout->addWidget(titleLabel, 1);
    QToolButton* closeButton =
        makePopupCloseButton(QStringLiteral("commandDialogCloseButton"), QStringLiteral("Close device controls"));
    headerLayout->addWidget(closeButton, 0, Qt::AlignTop);
    mainLayout->addWidget(header);
    connect(closeButton, &QToolButton::clicked, this, &QDialog::reject);

    QScrollArea* scroll = makePopupScrollArea(this, QStringLiteral("commandDialogScrollArea"));
    mainLayout->addWidget(scroll);
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("commandDialogContent"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 0, 16, 16);
    contentLayout->setSpacing(0);

    auto* subtitleLabel = new QLabel(subtitle);
    subtitleLabel->setProperty("dialogRole", "secondary");
    subtitleLabel->setProperty("secondary", true);
    subtitleLabel->setWordWrap(true);
    contentLayout->addWidget(subtitleLabel);
    // The outcome of the last command that did not simply succeed.
    statusLabel = new QLabel(content);
    statusLabel->setObjectName(QStringLiteral("commandStatusLabel"));
    statusLabel->setWordWrap(true);
    statusLabel->hide();
    contentLayout->addSpacing(6);
    contentLayout->addWidget(statusLabel);
    contentLayout->addSpacing(12);

    // White page: on/off, brightness, colour temperature.
    auto* whitePage = new QWidget(content);
    auto* whiteLayout = new QVBoxLayout(whitePage);
    whiteLayout->setContentsMargins(0, 0, 0, 0);
    whiteLayout->setSpacing(0);
    onOffSpinner = makeRowSpinner(whitePage);
    whiteLayout->addWidget(makeSectionHeaderRow(QStringLiteral("OnOff"), onOffSpinner, nullptr));
    onOffButton = makeOnOffButton(whitePage, onOffState, onOffAvailable);
    if (!onOffAvailable) onOffButton->setToolTip(QStringLiteral("Bind an AppKey to the Generic OnOff Server first."));
    whiteLayout->addWidget(onOffButton);
    whiteLayout->addSpacing(kSectionGap);

    lightnessSpinner = makeRowSpinner(whitePage);
    lightnessValueLabel = makeValueLabel();
    lightnessSlider = makeRangeSlider(lightnessMin, lightnessMax, lightnessValue, lightnessAvailable,
                                      "Bind an AppKey to the Light Lightness Server first.",
                                      "stop:0 #000000, stop:1 #FFFFFF", lightnessValueLabel);
    addSliderSection(whiteLayout, QStringLiteral("Brightness"), lightnessSpinner, lightnessValueLabel, lightnessSlider,
                     lightnessSupported);
    whiteLayout->addSpacing(kSectionGap);

    temperatureSpinner = makeRowSpinner(whitePage);
    temperatureValueLabel = makeValueLabel();
    temperatureSlider = makeRangeSlider(temperatureMin, temperatureMax, temperatureValue, temperatureAvailable,
                                        "Bind an AppKey to a Light CTL Temperature Server first.",
                                        "stop:0 #FF8A3D, stop:0.5 #FFF4D6, stop:1 #7CB8FF", temperatureValueLabel);
    addSliderSection(whiteLayout, QStringLiteral("Temperature"), temperatureSpinner, temperatureValueLabel,
                     temperatureSlider, temperatureSupported);
    whiteLayout->addSpacing(kSectionGap);
    whiteLayout->addStretch(1);  // the shorter tab keeps its rows together

    // Color page: on/off, colour wheel, HSL lightness.
    QWidget* colorPage = nullptr;
    if (hslSupported) {
        colorPage = new QWidget(content);
        auto* colorLayout = new QVBoxLayout(colorPage);
        colorLayout->setContentsMargins(0, 0, 0, 0);
        colorLayout->setSpacing(0);
        colorOnOffSpinner = makeRowSpinner(colorPage);
        colorLayout->addWidget(makeSectionHeaderRow(QStringLiteral("OnOff"), colorOnOffSpinner, nullptr));
        colorOnOffButton = makeOnOffButton(colorPage, onOffState, onOffAvailable);
        colorLayout->addWidget(colorOnOffButton);
        colorLayout->addSpacing(kSectionGap);

        colorSpinner = makeRowSpinner(colorPage);
        colorLayout->addWidget(makeSectionHeaderRow(QStringLiteral("Color"), colorSpinner, nullptr));
        colorWheel = new ColorWheelWidget(colorPage);
        colorWheel->setMinimumSize(220, 220);
        colorWheel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        colorWheel->setCursor(Qt::CrossCursor);
        colorWheel->setHsl(hue, saturation, hslLightness);
        colorWheel->setEnabled(hslAvailable);
        colorLayout->addWidget(colorWheel, 1, Qt::AlignHCenter);

        auto* hueRow = new QWidget;
        auto* hueLayout = new QHBoxLayout(hueRow);
        hueLayout->setContentsMargins(0, 0, 0, 0);
        hueLabel = new QLabel;
        saturationLabel = new QLabel;
        hueLayout->addWidget(hueLabel);
        hueLayout->addStretch();
        hueLayout->addWidget(saturationLabel);
        colorLayout->addWidget(hueRow);
        updateHueSaturationLabels(colorWheel->hue, colorWheel->saturation);
        colorLayout->addSpacing(kSectionGap);

        hslLightnessValueLabel = makeValueLabel();
        hslLightnessSlider = new QSlider(Qt::Horizontal);
        hslLightnessSlider->setRange(0, kMax16);
        hslLightnessSlider->setSingleStep(sliderStepOf(0, kMax16));
        hslLightnessSlider->setPageStep(sliderStepOf(0, kMax16));
        hslLightnessSlider->setMinimumWidth(220);
        hslLightnessSlider->setValue(std::clamp(hslLightness, 0, kMax16));
        hslLightnessSlider->setEnabled(hslAvailable);
        hslLightnessValueLabel->setText(sliderValueText(hslLightnessSlider, hslLightnessSlider->value()));
        updateHslLightnessGradient(colorWheel->hue, colorWheel->saturation);
        colorWheel->onColorChanged = [this](int h, int s) {
            updateHueSaturationLabels(h, s);
            updateHslLightnessGradient(h, s);
        };
        colorLayout->addWidget(
            makeSectionHeaderRow(QStringLiteral("Brightness"), makeRowSpinner(colorPage), hslLightnessValueLabel));
        colorLayout->addWidget(makeSliderRow(hslLightnessSlider));
        connect(hslLightnessSlider, &QSlider::valueChanged, colorWheel, [wheel = colorWheel](int value) {
            wheel->setHsl(wheel->hue, wheel->saturation, value);
        });
        colorLayout->addSpacing(kSectionGap);
        colorLayout->addStretch(1);
    }

    if (hslSupported && temperatureSupported) {
        auto* tabs = new QTabWidget(content);
        tabs->addTab(whitePage, QStringLiteral("White"));
        tabs->addTab(colorPage, QStringLiteral("Color"));
        // Inside the tab frame the rows keep off its border.
        for (QWidget* page : {whitePage, colorPage}) page->layout()->setContentsMargins(12, 12, 12, 0);
        contentLayout->addWidget(tabs);
    } else if (hslSupported) {
        whitePage->hide();
        contentLayout->addWidget(colorPage);
    } else {
        contentLayout->addWidget(whitePage);
    }

    // Power-up choice (placed in the configurations part below).
    auto* powerUpOptions = new QWidget(content);
    powerUpOptions->setObjectName(QStringLiteral("powerUpOptions"));
    QHBoxLayout* optionsLayout = rowLayout(powerUpOptions, 16);
    powerUpGroup = new QButtonGroup(this);
    powerUpGroup->setExclusive(true);
    powerUpOffButton = new QRadioButton(QStringLiteral("Off"));
    powerUpOnButton = new QRadioButton(QStringLiteral("On"));
    powerUpRestoreButton = new QRadioButton(QStringLiteral("Restore Last State"));
    int id = 0;
    for (QRadioButton* button : {powerUpOffButton, powerUpOnButton, powerUpRestoreButton}) {
        optionsLayout->addWidget(button);
        powerUpGroup->addButton(button, id++);
        if (!powerUpAvailable)
            button->setToolTip(QStringLiteral("Bind an AppKey to the Generic Power OnOff Setup Server first."));
    }
    optionsLayout->addStretch();
    setPowerUpState(powerUpState);
    setPowerUpEnabled(powerUpAvailable);

    // Electrical readings, shown for every target.
    voltageValueLabel = new QLabel(QStringLiteral("--"));
    currentValueLabel = new QLabel(QStringLiteral("--"));
    powerValueLabel = new QLabel(QStringLiteral("--"));
    electricalUpdatedLabel = new QLabel;
    electricalUpdatedLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    electricalUpdatedLabel->hide();
    auto* electricalHeader = new QWidget;
    QHBoxLayout* electricalLayout = rowLayout(electricalHeader, 12);
    electricalLayout->addWidget(makeSectionTitleLabel(QStringLiteral("Electrical")));
    electricalLayout->addStretch();
    electricalLayout->addWidget(electricalUpdatedLabel, 0, Qt::AlignRight | Qt::AlignVCenter);
    contentLayout->addWidget(electricalHeader);
    contentLayout->addWidget(makeTelemetryRow(QStringLiteral("Voltage"), voltageValueLabel));
    contentLayout->addWidget(makeTelemetryRow(QStringLiteral("Current"), currentValueLabel));
    contentLayout->addWidget(makeTelemetryRow(QStringLiteral("Power"), powerValueLabel));
    contentLayout->addSpacing(kSectionGap);

    powerUpSpinner = makeRowSpinner(content);
    QWidget* powerUpHeader = makeSectionHeaderRow(QStringLiteral("On Power Up"), powerUpSpinner, nullptr);
    powerUpOptions->setVisible(powerUpSupported);

    // Light LC timing: built, kept hidden.
    lcTimingSpinner = makeRowSpinner(content);
    QWidget* timingHeader = makeSectionHeaderRow(QStringLiteral("Timing from Sensor"), lcTimingSpinner, nullptr);
    timingHeader->hide();
    auto* timingBlock = new QWidget(content);
    auto* timingLayout = new QVBoxLayout(timingBlock);
    timingLayout->setContentsMargins(18, 8, 0, 0);
    timingLayout->setSpacing(8);
    const std::pair<const char*, QSpinBox**> timingRows[] = {
        {"Time Occupancy Delay", &timeOccupancyDelaySpinBox}, {"Time Fade On", &timeFadeOnSpinBox},
        {"Time Run On", &timeRunOnSpinBox},                   {"Time Fade", &timeFadeSpinBox},
        {"Time Prolong", &timeProlongSpinBox},                {"Time Fade Standby Auto", &timeFadeStandbyAutoSpinBox},
    };
    for (const auto& [caption, member] : timingRows) {
        *member = makeTimingSpinBox();
        timingLayout->addWidget(makeTimingRow(QLatin1String(caption), *member));
    }
    timingBlock->hide();

    auto* toggle = new QToolButton(content);
    toggle->setObjectName(QStringLiteral("configurationsToggle"));
    toggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    toggle->setText(QStringLiteral("Configurations"));
    toggle->setCheckable(true);
    toggle->setChecked(true);
    toggle->setArrowType(Qt::DownArrow);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setVisible(powerUpSupported);

    auto* configurations = new QWidget(content);
    configurations->setObjectName(QStringLiteral("configurationsContent"));
    auto* configurationsLayout = new QVBoxLayout(configurations);
    configurationsLayout->setContentsMargins(18, 12, 18, 16);
    configurationsLayout->setSpacing(12);
    configurationsLayout->addWidget(powerUpHeader);
    powerUpHeader->setVisible(powerUpSupported);
    configurationsLayout->addWidget(powerUpOptions);
    configurationsLayout->addWidget(timingHeader);
    configurationsLayout->addWidget(timingBlock);
    configurations->setVisible(powerUpSupported && toggle->isChecked());
    connect(toggle, &QToolButton::toggled, configurations, [toggle, configurations](bool checked) {
        toggle->setArrowType(checked ? Qt::DownArrow : Qt::RightArrow);
        configurations->setVisible(checked);
    });

    contentLayout->addWidget(toggle);
    contentLayout->addWidget(configurations);
    contentLayout->addSpacing(powerUpSupported ? kSectionGap : 0);
    contentLayout->addStretch(1);
    scroll->setWidget(content);

    // Fit the window to its content, up to the screen's height.
    content->adjustSize();
    const int limit = popupHeightLimit(parent);
    setFixedWidth(kWidth);
    resize(kWidth, std::min(header->sizeHint().height() + content->sizeHint().height() + 2, limit));
    setMaximumHeight(limit);
}

CommandDialog::~CommandDialog() = default;

void CommandDialog::showStatus(const QString& text, bool failure) {
    statusLabel->setText(text);
    statusLabel->setStyleSheet(failure ? QStringLiteral("color: #B42318; font-weight: 600;")
                                       : QStringLiteral("color: #475467;"));
    statusLabel->setVisible(!text.isEmpty());
}

void CommandDialog::setPowerUpState(int state) {
    if (!powerUpGroup) return;
    if (state < 0 || state > 2) state = 1;
    const QSignalBlocker off(powerUpOffButton);
    const QSignalBlocker on(powerUpOnButton);
    const QSignalBlocker restore(powerUpRestoreButton);
    if (QAbstractButton* button = powerUpGroup->button(state)) button->setChecked(true);
}

void CommandDialog::setPowerUpEnabled(bool enabled) {
    for (QRadioButton* button : {powerUpOffButton, powerUpOnButton, powerUpRestoreButton}) {
        if (button) button->setEnabled(enabled);
    }
}

void CommandDialog::updateHueSaturationLabels(int hue, int saturation) {
    if (hueLabel) hueLabel->setText(QStringLiteral("Hue: %1°").arg(std::lround(hue * 360.0 / kMax16)));
    if (saturationLabel)
        saturationLabel->setText(QStringLiteral("Saturation: %1%").arg(std::lround(saturation * 100.0 / kMax16)));
}

void CommandDialog::updateHslLightnessGradient(int hue, int saturation) {
    if (!hslLightnessSlider) return;
    const QColor middle = QColor::fromHslF(float(hue) / kMax16, float(saturation) / kMax16, 0.5f);
    applyGradientSliderStyle(hslLightnessSlider,
                             QStringLiteral("stop:0 #000000, stop:0.5 %1, stop:1 #FFFFFF").arg(middle.name()));
}

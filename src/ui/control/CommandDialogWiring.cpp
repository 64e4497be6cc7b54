// The command dialog's wiring: its constructor arguments from the cached
// states, the user actions that send requests, the reports that move the
// controls, and the initial fetch.
#include <QButtonGroup>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "access/StatusDecoders.h"
#include "host/MeshHostWrapper.h"
#include "mesh/Formatting.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/common/TextButton.h"
#include "ui/control/ColorWheelWidget.h"
#include "ui/control/CommandDialog.h"
#include "ui/control/ControlSetters.h"
#include "ui/control/ControlTargetSupport.h"
#include "ui/control/ControlWiring.h"
#include "ui/control/SniffManager.h"
#include "ui/control/SniffValue.h"
#include "ui/control/UIGenericController.h"
#include "ui/control/UILightingController.h"

namespace controlwiring {

namespace {

constexpr int kMax16 = 65535;

bool powerUpSupportedOf(const UICommandTarget& t) { return t.hasPowerOnOffSetup && t.powerOnOffSetupElement != 0; }

bool lightnessSupportedOf(const UICommandTarget& t) { return t.hasLightness && (!t.hasHsl || t.hasCtl); }

int cachedPowerUp(const UICommandTarget& t, const Controllers& c) {
    if (!c.generic || !c.generic->hasCachedOnPowerUpState(t.powerOnOffSetupElement)) return 1;
    const int state = c.generic->cachedOnPowerUpState(t.powerOnOffSetupElement);
    return state >= 0 && state <= 2 ? state : 1;
}

void setBothOnOff(CommandDialog* d, bool on) {
    setOnOffButtonState(d->onOffButton, on);
    setOnOffButtonState(d->colorOnOffButton, on);
}

void setBothOnOffBusy(CommandDialog* d, bool busy) {
    setBusyVisible(d->onOffSpinner, busy);
    setBusyVisible(d->colorOnOffSpinner, busy);
}

void setOnOffEnabled(CommandDialog* d, bool enabled) {
    if (d->onOffButton) d->onOffButton->setEnabled(enabled);
    if (d->colorOnOffButton) d->colorOnOffButton->setEnabled(enabled);
}

void setHslEnabled(CommandDialog* d, bool enabled) {
    if (d->colorWheel) d->colorWheel->setEnabled(enabled);
    if (d->hslLightnessSlider) d->hslLightnessSlider->setEnabled(enabled);
}

// The wheel shows a hue and saturation the code chose, keeping its lightness.
void showWheelColour(ColorWheelWidget* wheel, int hue, int saturation) {
    wheel->hue = std::clamp(hue, 0, kMax16);
    wheel->saturation = std::clamp(saturation, 0, kMax16);
    wheel->update();
    if (wheel->onColorChanged) wheel->onColorChanged(wheel->hue, wheel->saturation);
}

void restoreHsl(CommandDialog* d, const UICommandTarget& t, const Controllers& c) {
    showWheelColour(d->colorWheel, c.lighting->cachedHue(t.hslElement), c.lighting->cachedSaturation(t.hslElement));
    setSliderValueAndLabel(d->hslLightnessSlider, d->hslLightnessValueLabel,
                           c.lighting->cachedHslLightness(t.hslElement));
}

void sendHsl(CommandDialog* d, const UICommandTarget& t, const Controllers& c) {
    if (!c.lighting || !d->colorWheel || !d->hslLightnessSlider) return;
    const bool sent = c.lighting->setHsl(t.hslElement, t.hslAppKeyIndex, d->hslLightnessSlider->value(),
                                         d->colorWheel->hue, d->colorWheel->saturation);
    setBusyVisible(d->colorSpinner, sent);
    if (!sent) restoreHsl(d, t, c);
}

void connectUserActions(CommandDialog* d, const UICommandTarget& t, const Controllers& c) {
    QObject* ctx = c.context;
    const auto onOffToggled = [d, t, c](bool on) {
        if (c.generic && c.generic->setOnOff(t.onOffElement, t.onOffAppKeyIndex, on)) {
            setBothOnOff(d, on);
            setBothOnOffBusy(d, true);
        } else {
            setBothOnOff(d, c.generic && c.generic->cachedOnOffState(t.onOffElement));
            setBothOnOffBusy(d, false);
        }
    };
    QObject::connect(d->onOffButton, &QAbstractButton::toggled, ctx, onOffToggled);
    if (d->colorOnOffButton) QObject::connect(d->colorOnOffButton, &QAbstractButton::toggled, ctx, onOffToggled);

    int state = 0;
    for (QRadioButton* button : {d->powerUpOffButton, d->powerUpOnButton, d->powerUpRestoreButton}) {
        QObject::connect(button, &QAbstractButton::toggled, ctx, [d, t, c, state](bool checked) {
            if (!checked) return;
            if (c.generic && c.generic->setOnPowerUpState(t.powerOnOffSetupElement, t.powerOnOffSetupAppKeyIndex, state)) {
                setBusyVisible(d->powerUpSpinner, true);
            } else {
                d->setPowerUpState(cachedPowerUp(t, c));
                setBusyVisible(d->powerUpSpinner, false);
            }
        });
        ++state;
    }

    const std::pair<QSpinBox*, quint16> timing[] = {
        {d->timeOccupancyDelaySpinBox, 0x003A}, {d->timeFadeOnSpinBox, 0x0037}, {d->timeRunOnSpinBox, 0x003C},
        {d->timeFadeSpinBox, 0x0036},           {d->timeProlongSpinBox, 0x003B}, {d->timeFadeStandbyAutoSpinBox, 0x0038},
    };
    for (const auto& [box, propertyId] : timing) {
        QObject::connect(box, &QSpinBox::editingFinished, ctx, [d, t, c, box = box, propertyId = propertyId] {
            const int value = box->value();
            if (c.lighting && c.lighting->hasCachedLcProperty(t.lcSetupElement, propertyId) &&
                c.lighting->cachedLcProperty(t.lcSetupElement, propertyId) == value)
                return;
            if (c.lighting && c.lighting->setLcProperty(t.lcSetupElement, t.lcSetupAppKeyIndex, propertyId, value)) {
                setBusyVisible(d->lcTimingSpinner, true);
            } else {
                setTimingSpinBoxValue(box, c.lighting ? c.lighting->cachedLcProperty(t.lcSetupElement, propertyId) : 0);
                setBusyVisible(d->lcTimingSpinner, false);
            }
        });
    }

    QObject::connect(d->temperatureSlider, &QSlider::valueChanged, ctx,
                     [d](int v) { snapSliderAndLabel(d->temperatureSlider, d->temperatureValueLabel, v); });
    QObject::connect(d->temperatureSlider, &QSlider::sliderReleased, ctx, [d, t, c] {
        if (!t.hasCtl) return;
        if (c.lighting && c.lighting->setTemperature(t.ctlElement, t.ctlAppKeyIndex, d->temperatureSlider->value())) {
            setBusyVisible(d->temperatureSpinner, true);
        } else {
            setSliderValueAndLabel(d->temperatureSlider, d->temperatureValueLabel,
                                   c.lighting ? c.lighting->cachedTemperature(t.ctlElement) : 800);
            setBusyVisible(d->temperatureSpinner, false);
        }
    });

    QObject::connect(d->lightnessSlider, &QSlider::valueChanged, ctx,
                     [d](int v) { snapSliderAndLabel(d->lightnessSlider, d->lightnessValueLabel, v); });
    QObject::connect(d->lightnessSlider, &QSlider::sliderReleased, ctx, [d, t, c] {
        const int value = d->lightnessSlider->value();
        bool sent = false;
        if (c.lighting) {
            sent = t.ctlElement != 0 ? c.lighting->setBrightness(t.ctlElement, t.ctlAppKeyIndex, value)
                                     : c.lighting->setLightness(t.lightnessElement, t.lightnessAppKeyIndex, value);
        }
        if (sent) {
            setBusyVisible(d->lightnessSpinner, true);
        } else {
            setSliderValueAndLabel(d->lightnessSlider, d->lightnessValueLabel,
                                   c.lighting ? c.lighting->cachedLightness(levelElementOf(t)) : 0x8000);
            setBusyVisible(d->lightnessSpinner, false);
        }
    });
}

void connectHslActions(CommandDialog* d, const UICommandTarget& t, const Controllers& c) {
    if (!d->colorWheel || !d->hslLightnessSlider) return;
    QObject::connect(d->hslLightnessSlider, &QSlider::valueChanged, c.context,
                     [d](int v) { snapSliderAndLabel(d->hslLightnessSlider, d->hslLightnessValueLabel, v); });
    d->colorWheel->onColorReleased = [d, t, c](int, int) { sendHsl(d, t, c); };
    QObject::connect(d->hslLightnessSlider, &QSlider::sliderReleased, c.context, [d, t, c] { sendHsl(d, t, c); });
}

// Light statuses seen on the air, whoever asked for them.
void onObservedStatus(CommandDialog* d, const UICommandTarget& t, const SniffResp& resp) {
    const bool macMatches = !t.macText.isEmpty() && t.macText.compare(resp.macText, Qt::CaseInsensitive) == 0;
    const ushort src = resp.srcAddr;
    const bool concerns = macMatches || src == t.onOffElement || src == t.ctlElement || src == t.lightnessElement ||
                          src == t.ctlTemperatureElement || src == t.elementAddress;
    if (!concerns) return;
    const std::vector<uint8_t> bytes = hexTextToBytes(resp.valueHex);
    if (bytes.empty()) return;
    const auto from = [&](quint16 element) { return src == element || macMatches; };
    const auto le16 = [&] { return int(bytes[0] | (bytes[1] << 8)); };

    if (resp.opcode == 0x8204 && from(t.onOffElement)) {
        if (bytes.size() > 3) return;
        setBothOnOff(d, (bytes[0] & 0x01) != 0);
        setBusyVisible(d->onOffSpinner, false);
    } else if (resp.opcode == 0x8260 && from(t.ctlElement)) {
        LightCtlStatus status;
        if (!parseLightCtlStatus(bytes.data(), bytes.size(), status)) return;
        setSliderValueAndLabel(d->lightnessSlider, d->lightnessValueLabel, status.presentLightness);
        setOnOffButtonState(d->onOffButton, status.presentLightness != 0);
        setSliderValueAndLabel(d->temperatureSlider, d->temperatureValueLabel, status.presentTemperature);
        setBusyVisible(d->lightnessSpinner, false);
        setBusyVisible(d->temperatureSpinner, false);
    } else if (resp.opcode == 0x824E && from(t.lightnessElement)) {
        if (bytes.size() < 2) return;
        const int lightness = le16();
        setSliderValueAndLabel(d->lightnessSlider, d->lightnessValueLabel, lightness);
        setOnOffButtonState(d->onOffButton, lightness != 0);
        setBusyVisible(d->lightnessSpinner, false);
    } else if (resp.opcode == 0x8266 && from(t.ctlTemperatureElement)) {
        if (bytes.size() < 4) return;
        setSliderValueAndLabel(d->temperatureSlider, d->temperatureValueLabel, le16());
        setBusyVisible(d->temperatureSpinner, false);
    }
}

void connectGenericReports(CommandDialog* d, const UICommandTarget& t, const Controllers& c) {
    UIGenericController* g = c.generic;
    QObject::connect(g, &UIGenericController::onOffStateUpdated, d, [d, t](ushort element, bool on) {
        if (element != t.onOffElement) return;
        setBothOnOff(d, on);
        setBothOnOffBusy(d, false);
    });
    QObject::connect(g, &UIGenericController::onOffRequestFinished, d, [d, t](ushort element, bool) {
        if (element != t.onOffElement) return;
        setOnOffEnabled(d, t.onOffAppKeyIndex >= 0);
        setBothOnOffBusy(d, false);
    });
    QObject::connect(g, &UIGenericController::onPowerUpStateUpdated, d, [d, t](ushort element, int state) {
        if (element != t.powerOnOffSetupElement) return;
        d->setPowerUpState(state);
        setBusyVisible(d->powerUpSpinner, false);
    });
    QObject::connect(g, &UIGenericController::onPowerUpRequestFinished, d, [d, t](ushort element, bool) {
        if (element != t.powerOnOffSetupElement) return;
        d->setPowerUpEnabled(t.powerOnOffSetupAppKeyIndex >= 0);
        setBusyVisible(d->powerUpSpinner, false);
    });
}

void connectLightingReports(CommandDialog* d, const UICommandTarget& t, const Controllers& c) {
    UILightingController* l = c.lighting;
    const quint16 level = levelElementOf(t);
    QObject::connect(l, &UILightingController::brightnessStateUpdated, d, [d, level](ushort element, int lightness) {
        if (element != level) return;
        setSliderValueAndLabel(d->lightnessSlider, d->lightnessValueLabel, lightness);
        setOnOffButtonState(d->onOffButton, lightness > 0);
        setBusyVisible(d->lightnessSpinner, false);
    });
    QObject::connect(l, &UILightingController::brightnessRangeUpdated, d, [d, level](ushort element, int a, int b) {
        if (element == level) setSliderRangeAndLabel(d->lightnessSlider, d->lightnessValueLabel, a, b);
    });
    QObject::connect(l, &UILightingController::brightnessRequestFinished, d, [d, t, level](ushort element, bool) {
        if (element != level) return;
        d->lightnessSlider->setEnabled(t.hasLightness && levelAppKeyIndexOf(t) >= 0);
        setBusyVisible(d->lightnessSpinner, false);
    });
    QObject::connect(l, &UILightingController::temperatureStateUpdated, d, [d, t](ushort element, int kelvin, int) {
        if (element != t.ctlElement) return;
        setSliderValueAndLabel(d->temperatureSlider, d->temperatureValueLabel, kelvin);
        setBusyVisible(d->temperatureSpinner, false);
    });
    QObject::connect(l, &UILightingController::temperatureRangeUpdated, d, [d, t](ushort element, int a, int b) {
        if (element == t.ctlElement) setSliderRangeAndLabel(d->temperatureSlider, d->temperatureValueLabel, a, b);
    });
    QObject::connect(l, &UILightingController::temperatureRequestFinished, d, [d, t](ushort element, bool) {
        if (element != t.ctlElement) return;
        d->temperatureSlider->setEnabled(t.hasCtl && t.ctlAppKeyIndex >= 0);
        setBusyVisible(d->temperatureSpinner, false);
    });
    QObject::connect(l, &UILightingController::hslStateUpdated, d,
                     [d, t](ushort element, int lightness, int hue, int saturation) {
                         if (element != t.hslElement || !d->colorWheel || !d->hslLightnessSlider) return;
                         showWheelColour(d->colorWheel, hue, saturation);
                         setSliderValueAndLabel(d->hslLightnessSlider, d->hslLightnessValueLabel, lightness);
                         setBusyVisible(d->colorSpinner, false);
                     });
    QObject::connect(l, &UILightingController::hslRequestFinished, d, [d, t, c](ushort element, bool ok) {
        if (element != t.hslElement) return;
        if (!ok && c.lighting && d->colorWheel && d->hslLightnessSlider) restoreHsl(d, t, c);
        setHslEnabled(d, t.hslAppKeyIndex >= 0);
        setBusyVisible(d->colorSpinner, false);
    });
    QObject::connect(l, &UILightingController::lcPropertyUpdated, d,
                     [d, t](ushort element, ushort propertyId, int value) {
                         if (element != t.lcSetupElement) return;
                         setTimingSpinBoxForProperty(d, propertyId, value);
                         setBusyVisible(d->lcTimingSpinner, false);
                     });
    QObject::connect(l, &UILightingController::lcPropertyRequestFinished, d, [d, t](ushort element, ushort, bool) {
        if (element == t.lcSetupElement) setBusyVisible(d->lcTimingSpinner, false);
    });
}

// The first Light CTL or Lightness Get, sent straight through the wrapper.
void startLightingFetch(CommandDialog* d, const UICommandTarget& t, const Controllers& c) {
    auto fetch = std::make_shared<UILightingSupport::LightingFetchState>();
    const quint16 level = levelElementOf(t);
    if (c.lighting) {
        QObject::connect(c.lighting, &UILightingController::brightnessRequestFinished, d,
                         [fetch, level](ushort element, bool) {
                             if (element == level && fetch->stage == 1) fetch->stage = 4;
                         });
    }
    d->lightnessSlider->setEnabled(false);
    d->temperatureSlider->setEnabled(false);
    fetch->stage = 1;
    if (!c.lighting) return;
    bool sent = false;
    if (c.lighting->canQuery() && c.wrapper) {
        if (t.ctlElement != 0 && t.ctlAppKeyIndex >= 0) {
            c.wrapper->lightCtlGet(t.ctlElement, t.ctlAppKeyIndex);
            sent = true;
        } else if (t.ctlElement == 0 && t.lightnessElement != 0 && t.lightnessAppKeyIndex >= 0) {
            c.wrapper->lightLightnessGet(t.lightnessElement, t.lightnessAppKeyIndex);
            sent = true;
        }
    }
    if (sent) {
        setBusyVisible(d->lightnessSpinner, true);
        return;
    }
    d->lightnessSlider->setEnabled(t.hasLightness && levelAppKeyIndexOf(t) >= 0);
    d->temperatureSlider->setEnabled(t.hasCtl && t.ctlAppKeyIndex >= 0);
    setBusyVisible(d->lightnessSpinner, false);
    fetch->stage = 4;
}

// Controls whose first Get could not go out come back once the wrapper has
// the key and group lists (the Gets' precondition), rather than staying
// disabled for the dialog's life.
void enableWhenKeysArrive(CommandDialog* d, const UICommandTarget& t, const Controllers& c, bool onOff, bool powerUp) {
    if (!c.wrapper || (!onOff && !powerUp)) return;
    auto waiting = std::make_shared<std::pair<bool, bool>>(onOff, powerUp);
    const auto check = [d, t, wrapper = c.wrapper, waiting] {
        if (!wrapper->hasNetKeys() || !wrapper->hasGroups()) return;
        if (waiting->first) setOnOffEnabled(d, t.onOffAppKeyIndex >= 0);
        if (waiting->second) d->setPowerUpEnabled(t.powerOnOffSetupAppKeyIndex >= 0);
        *waiting = {false, false};
    };
    QObject::connect(c.wrapper, &MeshHostWrapper::netKeysChanged, d, check);
    QObject::connect(c.wrapper, &MeshHostWrapper::groupsChanged, d, check);
}

void runInitialFetch(CommandDialog* d, const UICommandTarget& t, const Controllers& c, QTimer* telemetryTimer) {
    const bool ready = (c.generic && c.generic->canQuery()) || (c.lighting && c.lighting->canQuery());
    if (!ready) return;
    telemetryTimer->start(0);

    bool onOffWaiting = false;
    if (t.onOffElement != 0 && t.onOffAppKeyIndex >= 0) {
        setOnOffEnabled(d, false);
        const bool sent = c.generic && c.generic->requestOnOffState(t.onOffElement, t.onOffAppKeyIndex);
        setBusyVisible(d->onOffSpinner, sent);
        onOffWaiting = !sent;
    }
    if (t.hasHsl && t.hslElement != 0 && t.hslAppKeyIndex >= 0 && d->colorWheel && d->hslLightnessSlider) {
        setHslEnabled(d, false);
        if (c.lighting && c.lighting->requestHslState(t.hslElement, t.hslAppKeyIndex)) {
            setBusyVisible(d->colorSpinner, true);
        } else {
            setBusyVisible(d->colorSpinner, false);
            setHslEnabled(d, true);
        }
    }
    bool powerUpWaiting = false;
    if (powerUpSupportedOf(t) && t.powerOnOffSetupAppKeyIndex >= 0) {
        d->setPowerUpEnabled(false);
        const bool sent =
            c.generic && c.generic->requestOnPowerUpState(t.powerOnOffSetupElement, t.powerOnOffSetupAppKeyIndex);
        setBusyVisible(d->powerUpSpinner, sent);
        powerUpWaiting = !sent;
    }
    enableWhenKeysArrive(d, t, c, onOffWaiting, powerUpWaiting);

    const quint16 level = levelElementOf(t);
    if ((lightnessSupportedOf(t) && level != 0 && levelAppKeyIndexOf(t) >= 0) ||
        (t.hasCtl && t.ctlElement != 0 && t.ctlAppKeyIndex >= 0))
        startLightingFetch(d, t, c);
}

}  // namespace

QString dialogTitle(const UICommandTarget& t) {
    const QString name = t.nodeLabel.isEmpty() ? QStringLiteral("(unnamed)") : t.nodeLabel;
    if (t.macText.trimmed().isEmpty()) return name;
    return QStringLiteral("%1 %2").arg(name, t.macText);
}

QString dialogSubtitle(const UICommandTarget& t) {
    if (!t.title.isEmpty()) return t.title;
    return QStringLiteral("Elements: %1").arg(formatHex16Text(t.elementAddress));
}

CommandDialog* buildCommandDialog(const UICommandTarget& t, const Controllers& c, QWidget* parent) {
    const quint16 level = levelElementOf(t);
    const int levelKey = levelAppKeyIndexOf(t);
    bool on = false;
    if (c.generic && c.generic->cachedOnOffState(t.onOffElement))
        on = true;
    else if (c.lighting && level != 0)
        on = c.lighting->cachedLightness(level) > 0;
    const UILightingController* l = c.lighting;
    const bool lightnessSupported = lightnessSupportedOf(t);
    const bool powerUpSupported = powerUpSupportedOf(t);
    return new CommandDialog(
        dialogTitle(t), dialogSubtitle(t), on, t.onOffAppKeyIndex >= 0,
        l ? l->cachedTemperatureRangeMin(t.ctlElement) : 800, l ? l->cachedTemperatureRangeMax(t.ctlElement) : 20000,
        l ? l->cachedTemperature(t.ctlElement) : 800, t.hasCtl && t.ctlElement != 0 && t.ctlAppKeyIndex >= 0,
        l ? l->cachedLightnessRangeMin(level) : 0, l ? l->cachedLightnessRangeMax(level) : 0xFFFF,
        l ? l->cachedLightness(level) : 0x8000, lightnessSupported && level != 0 && levelKey >= 0,
        cachedPowerUp(t, c), powerUpSupported && t.powerOnOffSetupAppKeyIndex >= 0, powerUpSupported, t.hasCtl,
        lightnessSupported, t.hasHsl, l ? l->cachedHue(t.hslElement) : 0, l ? l->cachedSaturation(t.hslElement) : 0,
        l ? l->cachedHslLightness(t.hslElement) : 0x8000, t.hslElement != 0 && t.hslAppKeyIndex >= 0, parent);
}

void wireCommandDialog(CommandDialog& dialog, const UICommandTarget& t, const Controllers& c) {
    CommandDialog* d = &dialog;
    auto* telemetryTimer = new QTimer(d);
    telemetryTimer->setSingleShot(true);
    telemetryTimer->setObjectName(QStringLiteral("telemetryTimer"));
    if (c.wrapper) {
        // However the dialog closes, what it still waits for is dropped.
        QObject::connect(d, &QDialog::finished, c.context, [wrapper = c.wrapper] { wrapper->cancelLiveControlRequests(); });
    }
    connectUserActions(d, t, c);
    connectHslActions(d, t, c);
    wireElectricalTelemetry(dialog, t, c);
    if (c.sniffer) {
        QObject::connect(c.sniffer, &SniffManager::sniffRespReceived, d,
                         [d, t](const SniffResp& resp) { onObservedStatus(d, t, resp); });
    }
    if (c.generic) connectGenericReports(d, t, c);
    if (c.lighting) connectLightingReports(d, t, c);
    runInitialFetch(d, t, c, telemetryTimer);
}

}  // namespace controlwiring

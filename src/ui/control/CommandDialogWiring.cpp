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
#include "ui/control/RequestOutcome.h"
#include "ui/control/ThrottledSender.h"
#include "ui/control/UIGenericController.h"
#include "ui/control/UILightingController.h"

namespace controlwiring {

namespace {

// Largest unsigned 16-bit value, the ceiling that showWheelColour clamps hue and saturation to.
constexpr int kMax16 = 65535;

// Element address 0 stands for "no such element", so the setup flag alone is not enough. The
// application key is not tested here: buildCommandDialog shows the section on this result and adds
// the key test to decide whether it is enabled.
bool powerUpSupportedOf(const UICommandTarget& t) { return t.hasPowerOnOffSetup && t.powerOnOffSetupElement != 0; }

// A light with HSL but no CTL gets no separate lightness section, since the colour section has a
// brightness slider of its own. With hasLightness set, hasHsl alone gives false, while hasHsl
// together with hasCtl gives true.
bool lightnessSupportedOf(const UICommandTarget& t) { return t.hasLightness && (!t.hasHsl || t.hasCtl); }

// Yields 0, 1 or 2, the same numbers connectUserActions gives to the Off, On and Restore buttons
// in that order. No controller, nothing cached or a value out of range all fall back to 1, so a
// cached 7 selects On.
int cachedPowerUp(const UICommandTarget& t, const Controllers& c) {
    if (!c.generic || !c.generic->hasCachedOnPowerUpState(t.powerOnOffSetupElement)) return 1;
    const int state = c.generic->cachedOnPowerUpState(t.powerOnOffSetupElement);
    return state >= 0 && state <= 2 ? state : 1;
}

// The switch appears twice in the dialog, in the general part and in the colour part. Both are set
// together so that they do not show different states for the same element.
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

bool hslKnown(const UICommandTarget& t, const Controllers& c) {
    return c.lighting && c.lighting->hasCachedHsl(t.hslElement);
}

// The colour controls work only on a colour the light reported: a wheel or
// brightness change sends all three values, and none may be made up.
void enableHslWhenKnown(CommandDialog* d, const UICommandTarget& t, const Controllers& c) {
    // Two conditions must hold: a bound application key (index 0 or above) and a reported colour.
    // The tooltip explains the second alone; without a key the controls are disabled with an empty
    // tooltip.
    const bool known = hslKnown(t, c);
    setHslEnabled(d, t.hslAppKeyIndex >= 0 && known);
    const QString tip = t.hslAppKeyIndex >= 0 && !known ? QStringLiteral("The light has not reported its colour yet.")
                                                        : QString();
    if (d->colorWheel) d->colorWheel->setToolTip(tip);
    if (d->hslLightnessSlider) d->hslLightnessSlider->setToolTip(tip);
}

// The controls of the dialog whose failure the status line can tell.
enum Control : unsigned {
    // The values are single bits, so one failure can name several controls: a failed CTL Set
    // stands for 4 | 8 = 12.
    OnOffControl = 1,
    PowerUpControl = 2,
    LightnessControl = 4,
    TemperatureControl = 8,
    ColourControl = 16,
};

// What the handlers of one dialog share.
struct DialogState {
    // The number of the dialog's last request of each control at its
    // controller (0: none): each spinner ends with the dialog's own request,
    // not with a report or the end of someone else's.
    quint64 onOffRequest = 0;
    quint64 powerUpRequest = 0;
    quint64 lightnessRequest = 0;
    // After the first Light CTL Get this holds the same number as lightnessRequest, because that
    // one request answers for both sliders.
    quint64 temperatureRequest = 0;
    quint64 colourRequest = 0;
    unsigned failedControls = 0;  // the controls the failure line tells of
};
using SharedState = std::shared_ptr<DialogState>;

// The mask is replaced, not added to, because the status line has room for one failure. If an
// on/off failure (1) is followed by a colour failure (16), the mask is 16 and a later on/off
// report leaves the colour text standing.
void showFailure(CommandDialog* d, DialogState& s, unsigned controls, const QString& text) {
    s.failedControls = controls;
    d->showStatus(text, true);
}

void endFailure(CommandDialog* d, DialogState& s) {
    s.failedControls = 0;
    d->showStatus({}, false);
}

// The failure line tells of the last request that failed, until a later one
// succeeds or the device reports the state of the control that failed (a late
// answer among them): then the control shows what is true now.
void clearFailureOn(CommandDialog* d, DialogState& s, bool ok) {
    // A success clears the line whichever control it belongs to. When `ok` is false nothing
    // happens, so that the text written by showFailure stays readable.
    if (ok) endFailure(d, s);
}

void endFailureOnReport(CommandDialog* d, DialogState& s, unsigned control) {
    // A bit test: with a CTL Set failure stored as 12, a temperature report gives 12 & 8 = 8 and
    // ends it, while an on/off report gives 12 & 1 = 0 and does not. With no failure stored the
    // mask is 0 and reports leave the status line untouched.
    if (s.failedControls & control) endFailure(d, s);
}

// The wheel shows a hue and saturation the code chose, keeping its lightness.
void showWheelColour(ColorWheelWidget* wheel, int hue, int saturation) {
    // The fields are written directly, so the repaint and the change callback have to be triggered
    // by hand below. onColorReleased, through which connectHslActions sends, is deliberately not
    // called here: a reported colour must not go back to the light as a new request.
    wheel->hue = std::clamp(hue, 0, kMax16);
    wheel->saturation = std::clamp(saturation, 0, kMax16);
    wheel->update();
    if (wheel->onColorChanged) wheel->onColorChanged(wheel->hue, wheel->saturation);
}

// A level the device never reported reads "unknown"; the handle stays put.
void showReportedLevel(QSlider* slider, QLabel* label, bool known, int value) {
    if (known) {
        setSliderValueAndLabel(slider, label, value);
    } else if (label) {
        label->setText(QStringLiteral("unknown"));
    }
}

void restoreLightness(CommandDialog* d, const UICommandTarget& t, const Controllers& c) {
    // The level element is the one whose lightness the cache holds for this target. The same
    // lookup is used by the report handlers, so what is restored here is what they last received.
    const quint16 level = levelElementOf(t);
    showReportedLevel(d->lightnessSlider, d->lightnessValueLabel, c.lighting && c.lighting->hasCachedLightness(level),
                      c.lighting ? c.lighting->cachedLightness(level) : 0);
}

void restoreTemperature(CommandDialog* d, const UICommandTarget& t, const Controllers& c) {
    showReportedLevel(d->temperatureSlider, d->temperatureValueLabel,
                      c.lighting && c.lighting->hasCachedTemperature(t.ctlElement),
                      c.lighting ? c.lighting->cachedTemperature(t.ctlElement) : 0);
}

void restoreHsl(CommandDialog* d, const UICommandTarget& t, const Controllers& c) {
    // Wheel and slider are needed together, as the three colour values are shown as one state. The
    // hue and saturation labels are optional and checked one by one.
    if (!c.lighting || !d->colorWheel || !d->hslLightnessSlider) return;
    const bool known = hslKnown(t, c);
    if (known) {
        showWheelColour(d->colorWheel, c.lighting->cachedHue(t.hslElement), c.lighting->cachedSaturation(t.hslElement));
    } else {
        if (d->hueLabel) d->hueLabel->setText(QStringLiteral("Hue: unknown"));
        if (d->saturationLabel) d->saturationLabel->setText(QStringLiteral("Saturation: unknown"));
    }
    showReportedLevel(d->hslLightnessSlider, d->hslLightnessValueLabel, known,
                      c.lighting->cachedHslLightness(t.hslElement));
}

// The on/off state the device reported last: its OnOff Server's, else its
// lightness; off when it reported neither.
bool reportedOn(const UICommandTarget& t, const Controllers& c) {
    // A cached OnOff state wins even when it disagrees with the lightness: cached off with
    // lightness 30000 gives off. Without a cached OnOff state, lightness 1 already counts as on. A
    // level element of 0 means there is none, so the cache is not consulted for it.
    if (c.generic && c.generic->hasCachedOnOffState(t.onOffElement)) return c.generic->cachedOnOffState(t.onOffElement);
    const quint16 level = levelElementOf(t);
    return c.lighting && level != 0 && c.lighting->hasCachedLightness(level) && c.lighting->cachedLightness(level) > 0;
}

// While the user holds or is still moving a slider, reports do not pull its handle away.
bool userMoving(const QSlider* slider, const ThrottledSender* sender) {
    // isSliderDown covers a dragged handle. Wheel, key and groove moves do not hold it down, so a
    // value still waiting in the sender counts as moving too. Without a sender the handle alone
    // decides.
    return slider && (slider->isSliderDown() || (sender && sender->hasPending()));
}

bool sendHsl(CommandDialog* d, const UICommandTarget& t, const Controllers& c, DialogState& s, int lightness) {
    // Lightness comes from the caller, but hue and saturation are read from the wheel at the
    // moment of sending. A value that waited in the throttle therefore goes out with the newest
    // wheel position, not the one at the time it was offered.
    if (!hslKnown(t, c) || !d->colorWheel) return false;
    const bool sent = c.lighting->setHsl(t.hslElement, t.hslAppKeyIndex, lightness, d->colorWheel->hue,
                                         d->colorWheel->saturation);
    // The number is fetched straight after the Set, so that hslRequestFinished can tell this
    // request from others on the same element. A refused Set leaves the previous number in place.
    if (sent) s.colourRequest = c.lighting->lastLightingRequest(t.hslElement);
    setBusyVisible(d->colorSpinner, sent);
    return sent;
}

// The senders of the dialog's sliders, owned by the dialog.
struct SliderSenders {
    ThrottledSender* lightness = nullptr;
    ThrottledSender* temperature = nullptr;
    ThrottledSender* hsl = nullptr;
};

// Every way of moving the slider (drag, a click on the groove, the wheel, the
// arrow and page keys) changes its value; each value goes to `sender`.
void sendOnMove(QSlider* slider, QLabel* label, QWidget* spinner, ThrottledSender* sender, QObject* ctx) {
    // The label and spinner change at once, before anything is sent, so the user sees the move
    // while the sender is still holding the value back. Qt drops the connection when either the
    // slider or `ctx` is destroyed.
    QObject::connect(slider, &QSlider::valueChanged, ctx, [slider, label, spinner, sender](int v) {
        if (label) label->setText(sliderValueText(slider, v));
        setBusyVisible(spinner, true);
        sender->offer(v);
    });
}

void connectUserActions(CommandDialog* d, const UICommandTarget& t, const Controllers& c, const SliderSenders& senders,
                        const SharedState& shared) {
    QObject* ctx = c.context;
    // One handler serves both switches. It copies the target, the controllers and the shared
    // state, because it runs long after the references passed to this function have gone. If the
    // request is refused, both switches go back to what the device reported last.
    const auto onOffToggled = [d, t, c, shared](bool on) {
        if (c.generic && c.generic->setOnOff(t.onOffElement, t.onOffAppKeyIndex, on)) {
            shared->onOffRequest = c.generic->lastOnOffRequest(t.onOffElement);
            // Pending: the button shows the request, the spinner that it is not confirmed yet.
            setBothOnOff(d, on);
            setBothOnOffBusy(d, true);
        } else {
            setBothOnOff(d, reportedOn(t, c));
            setBothOnOffBusy(d, false);
        }
    };
    QObject::connect(d->onOffButton, &QAbstractButton::toggled, ctx, onOffToggled);
    if (d->colorOnOffButton) QObject::connect(d->colorOnOffButton, &QAbstractButton::toggled, ctx, onOffToggled);

    // The position in the list below is the state value sent: 0 for Off, 1 for On, 2 for Restore.
    // Each lambda captures its own copy before the increment, so reordering the buttons would
    // change what they send.
    int state = 0;
    for (QRadioButton* button : {d->powerUpOffButton, d->powerUpOnButton, d->powerUpRestoreButton}) {
        QObject::connect(button, &QAbstractButton::toggled, ctx, [d, t, c, state, shared](bool checked) {
            // Choosing another radio button emits toggled twice, once for the button that goes off
            // and once for the one that goes on. Without this return, a change from Off to On
            // would send both 0 and 1.
            if (!checked) return;
            if (c.generic && c.generic->setOnPowerUpState(t.powerOnOffSetupElement, t.powerOnOffSetupAppKeyIndex, state)) {
                shared->powerUpRequest = c.generic->lastOnPowerUpRequest(t.powerOnOffSetupElement);
                setBusyVisible(d->powerUpSpinner, true);
            } else {
                d->setPowerUpState(cachedPowerUp(t, c));
                setBusyVisible(d->powerUpSpinner, false);
            }
        });
        ++state;
    }

    // Pairs each spin box with the id of the light control property it edits. The id is used for
    // the cache lookup and for the Set alike, so a swapped pair would write one timing into
    // another.
    const std::pair<QSpinBox*, quint16> timing[] = {
        {d->timeOccupancyDelaySpinBox, 0x003A}, {d->timeFadeOnSpinBox, 0x0037}, {d->timeRunOnSpinBox, 0x003C},
        {d->timeFadeSpinBox, 0x0036},           {d->timeProlongSpinBox, 0x003B}, {d->timeFadeStandbyAutoSpinBox, 0x0038},
    };
    for (const auto& [box, propertyId] : timing) {
        // The init captures `box = box` and `propertyId = propertyId` are there because structured
        // bindings cannot be captured by plain name before C++20.
        QObject::connect(box, &QSpinBox::editingFinished, ctx, [d, t, c, box = box, propertyId = propertyId] {
            const int value = box->value();
            // editingFinished also fires when the box merely loses focus, so a value equal to the
            // reported one is not sent again. If the property was never reported there is nothing
            // to compare with and the value goes out.
            if (c.lighting && c.lighting->hasCachedLcProperty(t.lcSetupElement, propertyId) &&
                c.lighting->cachedLcProperty(t.lcSetupElement, propertyId) == value)
                return;
            if (c.lighting && c.lighting->setLcProperty(t.lcSetupElement, t.lcSetupAppKeyIndex, propertyId, value)) {
                setBusyVisible(d->lcTimingSpinner, true);
            } else {
                // The request was not accepted, so the box returns to the cached value, or to 0
                // when there is no lighting controller.
                setTimingSpinBoxValue(box, c.lighting ? c.lighting->cachedLcProperty(t.lcSetupElement, propertyId) : 0);
                setBusyVisible(d->lcTimingSpinner, false);
            }
        });
    }

    // Without CTL the temperature slider is left unconnected, so moving it offers nothing to its
    // sender.
    if (t.hasCtl)
        sendOnMove(d->temperatureSlider, d->temperatureValueLabel, d->temperatureSpinner, senders.temperature, ctx);
    sendOnMove(d->lightnessSlider, d->lightnessValueLabel, d->lightnessSpinner, senders.lightness, ctx);
}

SliderSenders makeSliderSenders(CommandDialog* d, const UICommandTarget& t, const Controllers& c,
                                const SharedState& shared) {
    // Each sender gets a function that tries to send a value and returns whether it went out, and
    // a second one that puts the control back to the reported state. The request number is stored
    // inside the first, since a throttled value may be sent well after the slider moved.
    SliderSenders s;
    s.lightness = new ThrottledSender(
        d,
        [t, c, shared](int value) {
            if (!c.lighting) return false;
            // A light with a CTL element is dimmed through that element, otherwise through its
            // Lightness element. The two differ in address and key, so they must be chosen
            // together.
            const bool sent = t.ctlElement != 0
                                  ? c.lighting->setBrightness(t.ctlElement, t.ctlAppKeyIndex, value)
                                  : c.lighting->setLightness(t.lightnessElement, t.lightnessAppKeyIndex, value);
            if (sent) shared->lightnessRequest = c.lighting->lastLightingRequest(levelElementOf(t));
            return sent;
        },
        [d, t, c] {
            restoreLightness(d, t, c);
            setBusyVisible(d->lightnessSpinner, false);
        });
    s.temperature = new ThrottledSender(
        d,
        [t, c, shared](int value) {
            // The Set is also given the separate temperature element and its key, but its request
            // number is looked up under ctlElement. temperatureRequestFinished filters on that
            // same element, so the number and the end of the request match.
            const bool sent = c.lighting && c.lighting->setTemperature(t.ctlElement, t.ctlAppKeyIndex, value,
                                                                       t.ctlTemperatureElement,
                                                                       t.ctlTemperatureAppKeyIndex);
            if (sent) shared->temperatureRequest = c.lighting->lastLightingRequest(t.ctlElement);
            return sent;
        },
        [d, t, c] {
            restoreTemperature(d, t, c);
            setBusyVisible(d->temperatureSpinner, false);
        });
    s.hsl = new ThrottledSender(
        d, [d, t, c, shared](int lightness) { return sendHsl(d, t, c, *shared, lightness); },
        [d, t, c] { restoreHsl(d, t, c); });
    return s;
}

// Wheel and slider share one sender, so a colour change and a brightness change cannot overtake
// each other on separate paths. Releasing the wheel offers the slider's value, say 30000, and
// sendHsl adds the new hue and saturation. If both use the same lightness, the offer still has to
// be made, as the hue is not part of it.
void connectHslActions(CommandDialog* d, const Controllers& c, ThrottledSender* sender) {
    if (!d->colorWheel || !d->hslLightnessSlider) return;
    sendOnMove(d->hslLightnessSlider, d->hslLightnessValueLabel, d->colorSpinner, sender, c.context);
    // Hue and saturation go with the slider's lightness, which holds exactly what the light reported.
    d->colorWheel->onColorReleased = [d, sender](int, int) { sender->offer(d->hslLightnessSlider->value()); };
}

// Light statuses seen on the air, whoever asked for them: only those of this
// dialog's own elements, so that each channel of a device shows its own state.
void onObservedStatus(CommandDialog* d, const UICommandTarget& t, const SliderSenders& senders, const SniffResp& resp) {
    const ushort src = resp.srcAddr;
    // Elements a target lacks have address 0, so a status with source 0 would match one of them in
    // the comparisons below.
    if (src == 0) return;
    const std::vector<uint8_t> bytes = hexTextToBytes(resp.valueHex);
    if (bytes.empty()) return;
    // Mesh status fields are little-endian: bytes 34 12 give 0x1234, which is 4660. It reads two
    // bytes without checking, so the branches that call it test the size first.
    const auto le16 = [&] { return int(bytes[0] | (bytes[1] << 8)); };
    // Whether the user is moving a slider is decided separately for each one: dragging the
    // brightness does not stop the temperature from following the device.
    const bool lightnessFree = !userMoving(d->lightnessSlider, senders.lightness);
    const bool temperatureFree = !userMoving(d->temperatureSlider, senders.temperature);

    // Generic OnOff Status. The first byte is the present state, even when a target state and
    // remaining time follow, which makes three bytes at most.
    if (resp.opcode == 0x8204 && src == t.onOffElement) {
        if (bytes.size() > 3) return;
        setBothOnOff(d, (bytes[0] & 0x01) != 0);
    } else if (resp.opcode == 0x8260 && src == t.ctlElement) {
        // Light CTL Status carries lightness and temperature together. The switch follows the
        // lightness even while the user holds the slider, because that hold protects the handle
        // alone.
        LightCtlStatus status;
        if (!parseLightCtlStatus(bytes.data(), bytes.size(), status)) return;
        if (lightnessFree) setSliderValueAndLabel(d->lightnessSlider, d->lightnessValueLabel, status.presentLightness);
        setOnOffButtonState(d->onOffButton, status.presentLightness != 0);
        if (temperatureFree)
            setSliderValueAndLabel(d->temperatureSlider, d->temperatureValueLabel, status.presentTemperature);
    } else if (resp.opcode == 0x824E && src == levelElementOf(t)) {
        // Light Lightness Status begins with the present lightness in two bytes: 00 80 reads as
        // 0x8000, or 32768, and shows the switch as on.
        if (bytes.size() < 2) return;
        const int lightness = le16();
        if (lightnessFree) setSliderValueAndLabel(d->lightnessSlider, d->lightnessValueLabel, lightness);
        setOnOffButtonState(d->onOffButton, lightness != 0);
    } else if (resp.opcode == 0x8266 && src == t.ctlTemperatureElement) {
        // Light CTL Temperature Status has the temperature in its first two bytes and delta UV in
        // the next two, which are required but not used. A0 0F reads as 0x0FA0, which is 4000
        // kelvin.
        if (bytes.size() < 4) return;
        if (temperatureFree) setSliderValueAndLabel(d->temperatureSlider, d->temperatureValueLabel, le16());
    }
}

QString onOffFailureWhat(bool wasSet) {
    return wasSet ? QStringLiteral("Switching") : QStringLiteral("Reading the on/off state");
}

QString lightingFailureWhat(int op) {
    switch (op) {
    case LightingUiEvent::LightnessSet: return QStringLiteral("Setting the brightness");
    case LightingUiEvent::CtlTemperatureSet: return QStringLiteral("Setting the colour temperature");
    case LightingUiEvent::CtlSet: return QStringLiteral("Setting brightness and colour temperature");
    case LightingUiEvent::HslSet: return QStringLiteral("Setting the colour");
    // The Gets end up here, as does an operation not listed above.
    default: return QStringLiteral("Reading the light's state");
    }
}

void connectGenericReports(CommandDialog* d, const UICommandTarget& t, const Controllers& c, const SharedState& shared) {
    // Must not be null; wireCommandDialog checks it before calling. The connections below use the
    // dialog as context, so they end with it and no handler runs on a destroyed dialog.
    UIGenericController* g = c.generic;
    // A report is not the end of a request: the answer to an earlier one can
    // come while the next is pending, so only the request's end stops the spinner.
    QObject::connect(g, &UIGenericController::onOffStateUpdated, d, [d, t, shared](ushort element, bool on) {
        // The signal carries the address of the element concerned, and other elements of the same
        // controller must not move this dialog's switches.
        if (element != t.onOffElement) return;
        setBothOnOff(d, on);
        endFailureOnReport(d, *shared, OnOffControl);
    });
    // A failure brings back what the device reported last and says why.
    QObject::connect(g, &UIGenericController::onOffRequestFailed, d,
                     [d, t, c, shared](ushort element, bool wasSet, const QString& reason) {
                         if (element != t.onOffElement) return;
                         setBothOnOff(d, reportedOn(t, c));
                         QString text = failedCommandText(onOffFailureWhat(wasSet), reason);
                         // With no cached OnOff state, reportedOn has fallen back to the lightness
                         // or to off, so the text says that the switch position is not a confirmed
                         // state.
                         if (!c.generic->hasCachedOnOffState(element)) text += QStringLiteral(" (state unknown)");
                         showFailure(d, *shared, OnOffControl, text);
                     });
    // The end of an earlier request, the dialog's or another's, leaves a newer one pending.
    QObject::connect(g, &UIGenericController::onOffRequestFinished, d, [d, t, g, shared](ushort element, bool ok) {
        if (element != t.onOffElement) return;
        // This comes before the number check because the line follows the latest outcome on the
        // element, whoever asked. The spinner and the enabling below depend on the dialog's own
        // request.
        clearFailureOn(d, *shared, ok);
        if (!g->onOffRequestEnded(element, shared->onOffRequest)) return;
        // Undoes the disabling by runInitialFetch, on failure as well as success, so that the user
        // can try again after a Get that went unanswered.
        setOnOffEnabled(d, t.onOffAppKeyIndex >= 0);
        setBothOnOffBusy(d, false);
    });
    QObject::connect(g, &UIGenericController::onPowerUpStateUpdated, d, [d, t, shared](ushort element, int state) {
        if (element != t.powerOnOffSetupElement) return;
        d->setPowerUpState(state);
        endFailureOnReport(d, *shared, PowerUpControl);
    });
    QObject::connect(g, &UIGenericController::onPowerUpRequestFailed, d,
                     [d, t, c, shared](ushort element, const QString& reason) {
                         if (element != t.powerOnOffSetupElement) return;
                         // If the device never reported a power-up state, cachedPowerUp selects 1
                         // (On) here.
                         d->setPowerUpState(cachedPowerUp(t, c));
                         showFailure(d, *shared, PowerUpControl,
                                     failedCommandText(QStringLiteral("Power-up behaviour"), reason));
                     });
    QObject::connect(g, &UIGenericController::onPowerUpRequestFinished, d, [d, t, g, shared](ushort element, bool ok) {
        if (element != t.powerOnOffSetupElement) return;
        clearFailureOn(d, *shared, ok);
        if (!g->onPowerUpRequestEnded(element, shared->powerUpRequest)) return;
        d->setPowerUpEnabled(t.powerOnOffSetupAppKeyIndex >= 0);
        setBusyVisible(d->powerUpSpinner, false);
    });
}

// The controls a failed lighting request tells of.
unsigned lightingControlsOf(int op) {
    switch (op) {
    case LightingUiEvent::LightnessGet:
    case LightingUiEvent::LightnessSet: return LightnessControl;
    case LightingUiEvent::CtlTemperatureGet:
    case LightingUiEvent::CtlTemperatureSet: return TemperatureControl;
    case LightingUiEvent::CtlGet:
    case LightingUiEvent::CtlSet: return LightnessControl | TemperatureControl;
    case LightingUiEvent::HslGet:
    case LightingUiEvent::HslSet: return ColourControl;
    // An unlisted operation is charged to all three light controls, 4 + 8 + 16 = 28, so a report
    // of any one of them ends the failure text.
    default: return LightnessControl | TemperatureControl | ColourControl;
    }
}

void connectLightingReports(CommandDialog* d, const UICommandTarget& t, const Controllers& c,
                            const SliderSenders& senders, const SharedState& shared) {
    UILightingController* l = c.lighting;
    // Looked up once and captured, so that the brightness handlers below all compare with the same
    // address.
    const quint16 level = levelElementOf(t);
    QObject::connect(l, &UILightingController::brightnessStateUpdated, d,
                     [d, level, senders, shared](ushort element, int lightness) {
                         if (element != level) return;
                         // Done before the check for a moving slider: the report proves the device
                         // is answering again, even if the handle may not be touched at this
                         // moment.
                         endFailureOnReport(d, *shared, LightnessControl);
                         if (!userMoving(d->lightnessSlider, senders.lightness))
                             setSliderValueAndLabel(d->lightnessSlider, d->lightnessValueLabel, lightness);
                         setOnOffButtonState(d->onOffButton, lightness > 0);
                     });
    QObject::connect(l, &UILightingController::brightnessRangeUpdated, d, [d, level](ushort element, int a, int b) {
        if (element == level) setSliderRangeAndLabel(d->lightnessSlider, d->lightnessValueLabel, a, b);
    });
    // As with on/off, the end of an earlier request, the dialog's or
    // another's, leaves the slider's own request pending.
    QObject::connect(l, &UILightingController::brightnessRequestFinished, d,
                     [d, t, c, l, level, senders, shared](ushort element, bool ok) {
                         if (element != level) return;
                         clearFailureOn(d, *shared, ok);
                         if (!l->lightingRequestEnded(element, shared->lightnessRequest)) return;
                         // Lifts the lock set by startLightingFetch, provided the target has
                         // lightness and a usable key. The result of the request does not matter
                         // here.
                         d->lightnessSlider->setEnabled(t.hasLightness && levelAppKeyIndexOf(t) >= 0);
                         // Runs before finished(), so the test sees the sender as the request left
                         // it. If a newer value is waiting, or the handle is held, the old
                         // reported level must not replace the user's choice.
                         if (!ok && !userMoving(d->lightnessSlider, senders.lightness)) restoreLightness(d, t, c);
                         senders.lightness->finished();
                         // Read after finished(), when the sender has settled what comes next. If
                         // the user moved on during the request, a value is still in flight or
                         // waiting and the spinner goes on turning.
                         setBusyVisible(d->lightnessSpinner, senders.lightness->inFlight() || senders.lightness->hasPending());
                     });
    QObject::connect(l, &UILightingController::temperatureStateUpdated, d,
                     [d, t, senders, shared](ushort element, int kelvin, int) {
                         if (element != t.ctlElement) return;
                         endFailureOnReport(d, *shared, TemperatureControl);
                         // The failure text is already ended above; just the handle and label are
                         // left alone while the user is moving the slider. The signal's last
                         // argument is not used.
                         if (userMoving(d->temperatureSlider, senders.temperature)) return;
                         setSliderValueAndLabel(d->temperatureSlider, d->temperatureValueLabel, kelvin);
                     });
    QObject::connect(l, &UILightingController::temperatureRangeUpdated, d, [d, t](ushort element, int a, int b) {
        if (element == t.ctlElement) setSliderRangeAndLabel(d->temperatureSlider, d->temperatureValueLabel, a, b);
    });
    QObject::connect(l, &UILightingController::temperatureRequestFinished, d,
                     [d, t, c, l, senders, shared](ushort element, bool ok) {
                         if (element != t.ctlElement) return;
                         clearFailureOn(d, *shared, ok);
                         if (!l->lightingRequestEnded(element, shared->temperatureRequest)) return;
                         d->temperatureSlider->setEnabled(t.hasCtl && t.ctlAppKeyIndex >= 0);
                         if (!ok && !userMoving(d->temperatureSlider, senders.temperature)) restoreTemperature(d, t, c);
                         senders.temperature->finished();
                         setBusyVisible(d->temperatureSpinner, senders.temperature->inFlight() || senders.temperature->hasPending());
                     });
    QObject::connect(l, &UILightingController::hslStateUpdated, d,
                     [d, t, senders, shared](ushort element, int lightness, int hue, int saturation) {
                         // Wheel and slider may be missing in a dialog without colour, so they are
                         // checked before the handler uses them.
                         if (element != t.hslElement || !d->colorWheel || !d->hslLightnessSlider) return;
                         endFailureOnReport(d, *shared, ColourControl);
                         if (userMoving(d->hslLightnessSlider, senders.hsl)) return;
                         showWheelColour(d->colorWheel, hue, saturation);
                         setSliderValueAndLabel(d->hslLightnessSlider, d->hslLightnessValueLabel, lightness);
                     });
    QObject::connect(l, &UILightingController::hslRequestFinished, d,
                     [d, t, c, l, senders, shared](ushort element, bool ok) {
        if (element != t.hslElement) return;
        clearFailureOn(d, *shared, ok);
        if (!l->lightingRequestEnded(element, shared->colourRequest)) return;
        if (!ok && !userMoving(d->hslLightnessSlider, senders.hsl)) restoreHsl(d, t, c);
        // It is the end of a request, not the colour report itself, that unlocks the controls.
        // After a failed Get with nothing cached they stay disabled and the tooltip says why.
        enableHslWhenKnown(d, t, c);
        senders.hsl->finished();
        setBusyVisible(d->colorSpinner, senders.hsl->inFlight() || senders.hsl->hasPending());
    });
    QObject::connect(l, &UILightingController::requestFailed, d,
                     [d, t, level, shared](ushort element, int op, const QString& reason) {
                         // The signal is one for all lighting requests, so each of the target's
                         // light elements is accepted and `op` decides which controls the failure
                         // belongs to.
                         if (element != level && element != t.ctlElement && element != t.hslElement) return;
                         showFailure(d, *shared, lightingControlsOf(op),
                                     failedCommandText(lightingFailureWhat(op), reason));
                     });
    // As with on/off, a report (a late answer among them) ends no request: only the end stops the spinner.
    QObject::connect(l, &UILightingController::lcPropertyUpdated, d,
                     [d, t](ushort element, ushort propertyId, int value) {
                         if (element == t.lcSetupElement) setTimingSpinBoxForProperty(d, propertyId, value);
                     });
    QObject::connect(l, &UILightingController::lcPropertyRequestFinished, d,
                     [d, t, shared](ushort element, ushort, bool ok) {
        if (element != t.lcSetupElement) return;
        clearFailureOn(d, *shared, ok);
        setBusyVisible(d->lcTimingSpinner, false);
    });
}

// The first Light CTL or Lightness Get, numbered like the sliders' Sets.
void startLightingFetch(CommandDialog* d, const UICommandTarget& t, const Controllers& c, DialogState& state) {
    auto fetch = std::make_shared<UILightingSupport::LightingFetchState>();
    const quint16 level = levelElementOf(t);
    if (c.lighting) {
        QObject::connect(c.lighting, &UILightingController::brightnessRequestFinished, d,
                         [fetch, level](ushort element, bool) {
                             if (element == level && fetch->stage == 1) fetch->stage = 4;
                         });
    }
    // Both sliders are locked while the first values are fetched, so the user cannot send a level
    // based on a position the device has not confirmed. The request-finished handlers in
    // connectLightingReports unlock them.
    d->lightnessSlider->setEnabled(false);
    d->temperatureSlider->setEnabled(false);
    fetch->stage = 1;
    if (!c.lighting) return;
    bool sent = false;
    if (t.ctlElement != 0 && t.ctlAppKeyIndex >= 0) {
        // One Light CTL Get answers both sliders.
        sent = c.lighting->requestBrightnessState(t.ctlElement, t.ctlAppKeyIndex);
        // Stored for both sliders, so that the brightness and the temperature handler each
        // recognise the end of this one request as their own.
        if (sent) state.lightnessRequest = state.temperatureRequest = c.lighting->lastLightingRequest(t.ctlElement);
    } else if (t.ctlElement == 0 && t.lightnessElement != 0 && t.lightnessAppKeyIndex >= 0) {
        sent = c.lighting->requestLightnessState(t.lightnessElement, t.lightnessAppKeyIndex);
        if (sent) state.lightnessRequest = c.lighting->lastLightingRequest(t.lightnessElement);
    }
    if (sent) {
        setBusyVisible(d->lightnessSpinner, true);
        return;
    }
    // Nothing is pending, so no finished signal will come to unlock the sliders. They are enabled
    // here on the strength of their keys alone.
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
    // Shared by both connections below, so whichever signal completes the pair does the work. The
    // flags are then cleared; otherwise a later key or group change would enable the controls
    // again in the middle of a request.
    auto waiting = std::make_shared<std::pair<bool, bool>>(onOff, powerUp);
    const auto check = [d, t, wrapper = c.wrapper, waiting] {
        // Both lists are required and may arrive in either order, which is why the same check
        // hangs on both signals.
        if (!wrapper->hasNetKeys() || !wrapper->hasGroups()) return;
        if (waiting->first) setOnOffEnabled(d, t.onOffAppKeyIndex >= 0);
        if (waiting->second) d->setPowerUpEnabled(t.powerOnOffSetupAppKeyIndex >= 0);
        *waiting = {false, false};
    };
    QObject::connect(c.wrapper, &MeshHostWrapper::netKeysChanged, d, check);
    QObject::connect(c.wrapper, &MeshHostWrapper::groupsChanged, d, check);
}

void runInitialFetch(CommandDialog* d, const UICommandTarget& t, const Controllers& c, QTimer* telemetryTimer,
                     DialogState& state) {
    // One controller able to query is enough to start. Each request below checks its own
    // controller again, since the other may be missing or not ready.
    const bool ready = (c.generic && c.generic->canQuery()) || (c.lighting && c.lighting->canQuery());
    if (!ready) return;
    // A zero timeout fires when control returns to the event loop, not within this call, so the
    // dialog's setup is complete by then.
    telemetryTimer->start(0);

    bool onOffWaiting = false;
    if (t.onOffElement != 0 && t.onOffAppKeyIndex >= 0) {
        // Locked until the answer arrives. If the Get goes out, onOffRequestFinished unlocks the
        // switches; if not, onOffWaiting passes that task to enableWhenKeysArrive.
        setOnOffEnabled(d, false);
        const bool sent = c.generic && c.generic->requestOnOffState(t.onOffElement, t.onOffAppKeyIndex);
        if (sent) state.onOffRequest = c.generic->lastOnOffRequest(t.onOffElement);
        setBusyVisible(d->onOffSpinner, sent);
        onOffWaiting = !sent;
    }
    if (t.hasHsl && t.hslElement != 0 && t.hslAppKeyIndex >= 0 && d->colorWheel && d->hslLightnessSlider) {
        setHslEnabled(d, false);
        if (c.lighting && c.lighting->requestHslState(t.hslElement, t.hslAppKeyIndex)) {
            state.colourRequest = c.lighting->lastLightingRequest(t.hslElement);
            setBusyVisible(d->colorSpinner, true);
        } else {
            setBusyVisible(d->colorSpinner, false);
            // No answer will come, so the controls are judged at once by the cache: an earlier
            // reported colour makes them usable, otherwise they stay locked with the tooltip.
            enableHslWhenKnown(d, t, c);
        }
    }
    bool powerUpWaiting = false;
    if (powerUpSupportedOf(t) && t.powerOnOffSetupAppKeyIndex >= 0) {
        d->setPowerUpEnabled(false);
        const bool sent =
            c.generic && c.generic->requestOnPowerUpState(t.powerOnOffSetupElement, t.powerOnOffSetupAppKeyIndex);
        if (sent) state.powerUpRequest = c.generic->lastOnPowerUpRequest(t.powerOnOffSetupElement);
        setBusyVisible(d->powerUpSpinner, sent);
        powerUpWaiting = !sent;
    }
    enableWhenKeysArrive(d, t, c, onOffWaiting, powerUpWaiting);

    const quint16 level = levelElementOf(t);
    // Fetching is worthwhile if at least one slider can be used, each needing its feature, an
    // element and a key. Otherwise startLightingFetch is skipped and nothing is locked.
    if ((lightnessSupportedOf(t) && level != 0 && levelAppKeyIndexOf(t) >= 0) ||
        (t.hasCtl && t.ctlElement != 0 && t.ctlAppKeyIndex >= 0))
        startLightingFetch(d, t, c, state);
}

}  // namespace

QString dialogTitle(const UICommandTarget& t) {
    const QString name = t.nodeLabel.isEmpty() ? QStringLiteral("(unnamed)") : t.nodeLabel;
    // An address text of blanks counts as empty. An empty label with the text "AB" gives
    // "(unnamed) AB".
    if (t.macText.trimmed().isEmpty()) return name;
    return QStringLiteral("%1 %2").arg(name, t.macText);
}

QString dialogSubtitle(const UICommandTarget& t) {
    if (!t.title.isEmpty()) return t.title;
    return QStringLiteral("Elements: %1").arg(formatHex16Text(t.elementAddress));
}

// Takes its starting values from the caches and sends nothing. The literals apply when there is no
// lighting controller: 800 to 20000 is the CTL temperature range in kelvin, and 0x8000 (32768) is
// the middle of the 16-bit lightness range. The constructor's arguments are matched by position,
// so neighbouring numbers and flags must keep their order.
CommandDialog* buildCommandDialog(const UICommandTarget& t, const Controllers& c, QWidget* parent) {
    const quint16 level = levelElementOf(t);
    const int levelKey = levelAppKeyIndexOf(t);
    const bool on = reportedOn(t, c);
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
        l ? l->cachedHslLightness(t.hslElement) : 0x8000,
        t.hslElement != 0 && t.hslAppKeyIndex >= 0 && hslKnown(t, c), parent);
}

// The order matters: the senders exist before the handlers that capture them, and the report
// handlers are connected before the first fetch, so that a quick answer or failure finds its
// listener. The target and controllers are copied into the handlers, and the shared state lives as
// long as one of them holds it.
void wireCommandDialog(CommandDialog& dialog, const UICommandTarget& t, const Controllers& c) {
    CommandDialog* d = &dialog;
    auto* telemetryTimer = new QTimer(d);
    telemetryTimer->setSingleShot(true);
    telemetryTimer->setObjectName(QStringLiteral("telemetryTimer"));
    // Closing the dialog cancels nothing of anyone else's and loses nothing of
    // its own: the last value of each slider goes out as it closes, and what
    // it sent ends on its own.
    const auto shared = std::make_shared<DialogState>();
    const SliderSenders senders = makeSliderSenders(d, t, c, shared);
    // finished is emitted while the dialog's widgets still exist, which the colour sender needs:
    // sendHsl reads hue and saturation from the wheel as it sends.
    QObject::connect(d, &QDialog::finished, d, [senders] {
        for (ThrottledSender* sender : {senders.lightness, senders.temperature, senders.hsl}) sender->flush();
    });
    connectUserActions(d, t, c, senders, shared);
    connectHslActions(d, c, senders.hsl);
    wireElectricalTelemetry(dialog, t, c);
    if (c.sniffer) {
        QObject::connect(c.sniffer, &SniffManager::sniffRespReceived, d,
                         [d, t, senders](const SniffResp& resp) { onObservedStatus(d, t, senders, resp); });
    }
    if (c.generic) connectGenericReports(d, t, c, shared);
    if (c.lighting) {
        connectLightingReports(d, t, c, senders, shared);
        // What the light never reported reads "unknown" until its first status.
        restoreLightness(d, t, c);
        if (t.hasCtl) restoreTemperature(d, t, c);
        restoreHsl(d, t, c);
        enableHslWhenKnown(d, t, c);
    }
    // Last, because it locks controls that the steps above have just enabled, and counts on the
    // handlers connected there to unlock them.
    runInitialFetch(d, t, c, telemetryTimer, *shared);
}

}  // namespace controlwiring

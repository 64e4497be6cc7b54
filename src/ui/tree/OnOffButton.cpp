/*
 * Builds a small on/off button and keeps its displayed state in dynamic properties on the button
 * itself. The two state setters record on, off or unknown and restyle the round indicator inside;
 * a failure mark is laid over that state and lasts until either setter runs again. A button
 * without the indicator is coloured as a whole instead. The state to show is worked out separately
 * from cached OnOff and lightness values.
 */
#include "ui/tree/OnOffButton.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>

#include "ui/tree/UICommandTarget.h"

namespace tree {

namespace {

const char* kIndicatorOn =
    "background-color: #e5ce7a;border: 1px solid #B58900;border-top-color: #F4EDCF;border-left-color: #F4EDCF;"
    "border-bottom-color: #B58900;border-right-color: #B58900;border-radius: 5px;";
const char* kIndicatorOff =
    "background-color: #667085;border: 1px solid #475467;border-top-color: #98A2B3;border-left-color: #98A2B3;"
    "border-bottom-color: #475467;border-right-color: #475467;border-radius: 5px;";
const char* kIndicatorUnknown =
    "background-color: #FFFFFF;border: 2px solid #98A2B3;border-radius: 5px;";
// For buttons without the indicator. The QToolTip rule is needed because a tooltip takes on the
// style sheet of its widget.
const char* kButtonOn =
    "QPushButton { background-color: #e5ce7a; border: 1px solid #B58900; border-top-color: #F4EDCF; "
    "border-left-color: #F4EDCF; border-bottom-color: #B58900; border-right-color: #B58900; border-radius: 5px; "
    "padding: 0px;}QToolTip { background-color: white; color: black; border: 1px solid #B58900; padding: 2px 4px;}";
const char* kButtonOff =
    "QPushButton { background-color: #667085; border: 1px solid #475467; border-top-color: #98A2B3; "
    "border-left-color: #98A2B3; border-bottom-color: #475467; border-right-color: #475467; border-radius: 5px; "
    "padding: 0px;}QToolTip { background-color: white; color: black; border: 1px solid #475467; padding: 2px 4px;}";
const char* kFrame =
    "QPushButton { background: #F8FAFC; border: 1px solid #D9DEE7; border-radius: 4px; padding: 0px; }"
    "QPushButton:hover { background: #EEF2F7; border-color: #CBD5E1; }"
    "QPushButton:pressed { background: #E2E8F0; }"
    "QPushButton:disabled { background: #F8FAFC; border-color: #E2E8F0; }";
const char* kFailedFrame =
    "QPushButton { background: #FEF3F2; border: 2px solid #D92D20; border-radius: 4px; padding: 0px; }"
    "QPushButton:hover { background: #FEE4E2; }";

}  // namespace

// The button starts with no recorded state, tooltip or indicator colour, so a setter should
// follow. Until then the unset properties read as false.
QPushButton* createOnOffButton(QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setFixedSize(22, 22);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QLatin1String(kFrame));
    auto* indicator = new QWidget(button);
    // The setters and the failure mark find the indicator by this name. If it changed here alone,
    // they would treat the button as one without an indicator.
    indicator->setObjectName(QStringLiteral("onOffIndicator"));
    indicator->setFixedSize(10, 10);
    // Lets clicks on the indicator reach the button beneath it.
    indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(indicator, 0, Qt::AlignCenter);
    return button;
}

void setOnOffButtonState(QPushButton* button, bool on)
{
    if (!button) return;
    button->setProperty("onState", on);
    if (auto* indicator = button->findChild<QWidget*>(QStringLiteral("onOffIndicator"))) {
        // Set only when it changes: each setting costs a parse and a polish.
        const QLatin1String sheet(on ? kIndicatorOn : kIndicatorOff);
        if (indicator->styleSheet() != sheet) indicator->setStyleSheet(sheet);
        // The normal frame is put back only after a failure, so this must read the property before
        // it is cleared below.
        if (button->property("failed").toBool()) button->setStyleSheet(QLatin1String(kFrame));
    } else {
        button->setStyleSheet(QLatin1String(on ? kButtonOn : kButtonOff));
    }
    // The text names what a click does, which is the opposite of the state shown.
    const QString action = on ? QStringLiteral("Turn Off") : QStringLiteral("Turn On");
    button->setProperty("stateUnknown", false);
    button->setProperty("failed", false);
    button->setToolTip(action);
    button->setAccessibleName(action);
}

namespace {

QString clickText(const QPushButton* button)
{
    if (onOffButtonStateUnknown(button)) return QStringLiteral("State unknown: click to read and switch it");
    return button->property("onState").toBool() ? QStringLiteral("Turn Off") : QStringLiteral("Turn On");
}

}  // namespace

// Without an indicator there is no unknown look, so such a button is shown as off.
void setOnOffButtonUnknown(QPushButton* button)
{
    if (!button) return;
    auto* indicator = button->findChild<QWidget*>(QStringLiteral("onOffIndicator"));
    if (!indicator) {
        setOnOffButtonState(button, false);
        return;
    }
    button->setProperty("onState", false);
    // Must be set before clickText is called, which tests this property ahead of onState.
    button->setProperty("stateUnknown", true);
    if (indicator->styleSheet() != QLatin1String(kIndicatorUnknown)) indicator->setStyleSheet(QLatin1String(kIndicatorUnknown));
    if (button->property("failed").toBool()) button->setStyleSheet(QLatin1String(kFrame));
    button->setProperty("failed", false);
    button->setToolTip(clickText(button));
    button->setAccessibleName(clickText(button));
}

bool onOffButtonStateUnknown(const QPushButton* button)
{
    return button && button->property("stateUnknown").toBool();
}

// Leaves the recorded state alone, so the tooltip still tells what a click does: the text "No
// reply" on a button that is off gives "No reply" above "Turn On". Without an indicator only the
// tooltip changes.
void markOnOffFailure(QPushButton* button, const QString& text)
{
    if (!button) return;
    button->setProperty("failed", true);
    if (button->findChild<QWidget*>(QStringLiteral("onOffIndicator"))) button->setStyleSheet(QLatin1String(kFailedFrame));
    button->setToolTip(QStringLiteral("%1\n%2").arg(text, clickText(button)));
}

// A known off wins over any lightness. Otherwise a cached lightness decides when there is a
// lighting element: on with lightness 0 shows off, and an unknown OnOff with lightness 300 shows
// on. Without a usable lightness the result is the OnOff value, which may be empty for unknown.
std::optional<bool> displayedOnState(const UICommandTarget& target, std::optional<bool> cachedOnOff,
                                     std::optional<int> cachedLightness)
{
    // A cached OnOff value is ignored when the target has no OnOff element.
    const std::optional<bool> onOff = target.onOffElement != 0 ? cachedOnOff : std::nullopt;
    if (onOff && !*onOff) return false;
    if (target.lightingElement() == 0 || !cachedLightness) return onOff;
    return *cachedLightness > 0;
}

}  // namespace tree

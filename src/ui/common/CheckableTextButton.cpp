/*
 * Builds a flat checkable button whose look is a style sheet rebuilt from a two-row colour table
 * at each toggle. With ownStyle set, neither the first sheet nor the toggle connection is made,
 * leaving the look to the subclass.
 */
#include "ui/common/CheckableTextButton.h"

CheckableTextButton::CheckableTextButton(QWidget* parent, bool ownStyle) : TextButton(parent, false)
{
    setCheckable(true);
    setAutoExclusive(false);
    setChecked(false);
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    setIconSize(QSize(16, 16));
    if (ownStyle) return;
    // Set by hand once, because toggled is emitted only when the state changes.
    setStyleSheet(styleFor(false));
    connect(this, &QPushButton::toggled, this, [this](bool checked) { setStyleSheet(styleFor(checked)); });
}

QString CheckableTextButton::styleFor(bool checked)
{
    // background, bottom/right border, top/left border, hover
    const char* const colours[2][4] = {{"#707581", "#3F4652", "#707581", "#606672"},
                                       {"#475467", "#98A2B3", "#343A46", "#3F4957"}};
    // Checked, the bottom and right edges are light and the top and left ones dark, which makes
    // the button look sunken.
    const auto& c = colours[checked ? 1 : 0];
    // replace() fills each occurrence of a marker: %3 and %4 stand for two borders each.
    return QStringLiteral(
               "QPushButton { background-color: %2; border-bottom: 1px solid %3; border-right: 1px solid %3;"
               " border-top: 2px solid %4; border-left: 2px solid %4; border-radius: 6px; padding: 5px;"
               " font-size: 10px; color: #fff; font-weight: bold; }"
               "QPushButton:hover { background-color: %5; }"
               "QPushButton:pressed { background-color: #4F5662; }"
               "QToolTip { background-color: white; color: black; }")
        .replace(QLatin1String("%2"), QLatin1String(c[0]))
        .replace(QLatin1String("%3"), QLatin1String(c[1]))
        .replace(QLatin1String("%4"), QLatin1String(c[2]))
        .replace(QLatin1String("%5"), QLatin1String(c[3]));
}

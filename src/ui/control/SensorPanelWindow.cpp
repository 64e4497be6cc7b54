/*
 * Builds a popup of live readings, one framed section per source, and sizes it to its content.
 * setSections stores the data and then either rewrites label texts or rebuilds the widgets.
 * Rebuilding fills maps keyed by section and then by property, and incoming statuses find their
 * value label through these. Statuses write to the labels alone and leave `sections` as it was.
 * Each sensitivity setter stores its value, and all but the status line pass through
 * refreshSensitivityControl, which brings the widgets in line with the fields.
 */
#include "ui/control/SensorPanelWindow.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/common/PopupWindowHeader.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/control/CommandDialogStyle.h"
#include "ui/control/PopupChrome.h"
#include "ui/control/PopupPlacement.h"
#include "ui/control/SensorValueText.h"

namespace {

constexpr int kWidth = 320;
constexpr int kMinHeight = 300;
const char* const kNeutral = "#F8FAFC";

// Twelve digits are shown in pairs, so "A4C1380F2291" becomes "A4:C1:38:0F:22:91". With any other
// digit count the caller's own text is shown, trimmed and upper-cased.
QString macTitle(const QString& mac, const QString& key) {
    if (key.size() != 12) return mac.trimmed().toUpper();
    QStringList pairs;
    for (int i = 0; i < 12; i += 2) pairs << key.mid(i, 2);
    return pairs.join(QLatin1Char(':'));
}

}  // namespace

// Separators and other characters are dropped, so "a4:c1:38:0f:22:91" and "A4C1380F2291" give the
// same key and meet in the same section. The length is not checked, and text without a hexadecimal
// digit gives an empty key.
QString normalizeMacKey(const QString& text) {
    QString key;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')) key += c.toUpper();
    }
    return key;
}

// This is also used on text already formatted for display, so "Yes" counts as well as "1". A
// number followed by a unit does not parse and reads as false, as does "--".
bool isTruthySensorText(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("yes") || t == QLatin1String("true") || t == QLatin1String("detected") ||
        t == QLatin1String("on"))
        return true;
    bool ok = false;
    const double number = t.toDouble(&ok);
    return ok && number > 0;
}

QString formatSensorValue(const QString& name, const QString& value, double resolution, const QString& unit) {
    const QString v = value.trimmed();
    if (v.isEmpty()) return QStringLiteral("--");
    // The yes/no wording comes before the number, or a presence reading of "1" would be scaled and
    // shown as a number.
    const QString yesNo = sensorBooleanText(name.trimmed(), v);
    if (!yesNo.isEmpty()) return yesNo;
    bool ok = false;
    const double number = v.toDouble(&ok);
    // Text that is not a number is shown as it came, without resolution or unit.
    if (!ok) return v;
    // A raw "47" with resolution 0.5 and unit "C" gives 23.5 and in the end "23.5 C".
    const QString text = formatSensorNumber(resolution * number);
    const QString u = unit.trimmed();
    if (u.isEmpty() || u.compare(QLatin1String("undefined"), Qt::CaseInsensitive) == 0) return text;
    return QStringLiteral("%1 %2").arg(text, u);
}

// The property selector matters because QLabel is itself a QFrame: a plain QFrame rule would draw
// the border around every label in the section too. A highlighted section takes its background
// colour for the border.
QString sensorSectionStyleSheet(const QString& background, bool highlighted) {
    return QStringLiteral("QFrame[sensorSection=\"true\"] { background: %1; border: 1px solid %2; border-radius: 8px; }")
        .arg(background, highlighted ? background : QStringLiteral("#E2E8F0"));
}

// The keys are matched exactly against the `propName` of incoming status entries, so a changed key
// leaves its row at "--". The captions can be changed freely.
QList<SensorPanelRow> defaultAirQualityRows() {
    static const std::pair<const char*, const char*> rows[] = {
        {"present_ambient_temperature", "Temperature"},
        {"present_ambient_relative_humidity", "Relative Humidity"},
        {"present_ambient_carbon_dioxide_concentration", "Carbon Dioxide Concentration"},
        {"present_ambient_volatile_organic_compounds_concentration", "Volatile Organic Compounds Concentration"},
        {"present_ambient_pm1_0", "PM1.0"},
        {"present_ambient_pm2_5", "PM2.5"},
        {"present_ambient_pm4_0", "PM4.0"},
        {"present_ambient_pm10", "PM10"},
        {"present_ambient_nox", "NOX"},
    };
    QList<SensorPanelRow> list;
    for (const auto& [key, label] : rows)
        list.append({QLatin1String(key), QLatin1String(label), QStringLiteral("--")});
    return list;
}

SensorPanelWindow::SensorPanelWindow(const QStringList& macList, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), macs(macList) {
    // Closing the window deletes it, and a popup also closes on a click outside it, so a pointer
    // to it must not be kept past that point.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("Mesh Sensor"));
    setObjectName(QStringLiteral("sensorPanelWindow"));
    setStyleSheet(sensorPanelStyleSheet());

    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(1, 1, 1, 1);
    mainLayout->setSpacing(0);

    header = new PopupWindowHeader(this);
    QHBoxLayout* headerLayout = makePopupHeaderLayout(header);
    titleLabel = makePopupTitleLabel(QStringLiteral("Sensor Status"));
    titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    headerLayout->addWidget(titleLabel);
    headerLayout->addStretch(0);
    QToolButton* closeButton =
        makePopupCloseButton(QStringLiteral("sensorPanelCloseButton"), QStringLiteral("Close sensor status"));
    headerLayout->addWidget(closeButton, 0, Qt::AlignTop);
    connect(closeButton, &QToolButton::clicked, this, &QWidget::close);
    mainLayout->addWidget(header);

    scrollArea = makePopupScrollArea(this, QStringLiteral("sensorPanelScrollArea"));
    scrollArea->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    mainLayout->addWidget(scrollArea);
    content = new QWidget(this);
    content->setObjectName(QStringLiteral("sensorPanelContent"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(16, 0, 16, 16);
    contentLayout->setSpacing(10);

    statusLabel = new QLabel(QStringLiteral("Listening for SENSOR_STATUS..."));
    statusLabel->setProperty("dialogRole", "secondary");
    statusLabel->setProperty("secondary", true);
    QFont statusFont = statusLabel->font();
    statusFont.setBold(false);
    statusLabel->setFont(statusFont);
    statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    sectionsContainer = new QWidget(content);
    // Sections take the full width, while their height follows the rows.
    sectionsContainer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    sectionsLayout = new QVBoxLayout(sectionsContainer);
    sectionsLayout->setContentsMargins(0, 0, 0, 0);
    sectionsLayout->setSpacing(8);
    sectionsLayout->setAlignment(Qt::AlignTop);
    sectionsLayout->setSizeConstraint(QLayout::SetMinimumSize);

    sensitivityHost = new QWidget(content);
    sensitivityHost->setObjectName(QStringLiteral("motionSensitivityHost"));
    sensitivityHost->setAttribute(Qt::WA_StyledBackground);
    auto* hostLayout = new QVBoxLayout(sensitivityHost);
    hostLayout->setContentsMargins(18, 14, 18, 16);
    hostLayout->setSpacing(8);
    auto* settingsLabel = new QLabel(QStringLiteral("Settings"));
    settingsLabel->setProperty("dialogRole", "title");
    makeBoldLarger(settingsLabel, 2);
    hostLayout->addWidget(settingsLabel);
    auto* captionRow = new QHBoxLayout;
    captionRow->setContentsMargins(0, 0, 0, 0);
    captionRow->setSpacing(12);
    auto* caption = new QLabel(QStringLiteral("Sensitivity (the lower the more sensitive)"));
    caption->setProperty("dialogRole", "sectionTitle");
    caption->setWordWrap(true);
    makeBoldLarger(caption, 0);
    captionRow->addWidget(caption);
    captionRow->addStretch();
    sensitivitySpinner = new SpinnerWidget(sensitivityHost);
    // The spinner is scaled to nine tenths of its own size, so 20 pixels become 18.
    sensitivitySpinner->setFixedSize(int(std::lround(sensitivitySpinner->width() * 0.9)),
                                     int(std::lround(sensitivitySpinner->height() * 0.9)));
    captionRow->addWidget(sensitivitySpinner, 0, Qt::AlignRight | Qt::AlignVCenter);
    hostLayout->addLayout(captionRow);
    auto* sliderRow = new QHBoxLayout;
    sliderRow->setContentsMargins(0, 0, 0, 0);
    sliderRow->setSpacing(12);
    sensitivitySlider = new QSlider(Qt::Horizontal, sensitivityHost);
    // Levels run from 0 to 15 in single steps, and the page step is 1 as well, so a click on the
    // groove moves by one level.
    sensitivitySlider->setRange(0, 15);
    sensitivitySlider->setSingleStep(1);
    sensitivitySlider->setPageStep(1);
    sensitivitySlider->setMinimumWidth(150);
    sliderRow->addWidget(sensitivitySlider, 1);
    sensitivityValueLabel = new QLabel(QStringLiteral("--"));
    sliderRow->addWidget(sensitivityValueLabel);
    hostLayout->addLayout(sliderRow);
    sensitivityStatusLabel = new QLabel(sensitivityHost);
    sensitivityStatusLabel->setObjectName(QStringLiteral("sensitivityStatus"));
    sensitivityStatusLabel->setWordWrap(true);
    sensitivityStatusLabel->setStyleSheet(QStringLiteral("color: #B42318; font-weight: 600;"));
    sensitivityStatusLabel->hide();
    hostLayout->addWidget(sensitivityStatusLabel);
    // The number follows the slider while the user drags.
    connect(sensitivitySlider, &QSlider::valueChanged, sensitivityHost, [this](int value) {
        // The field is set before the refresh, which then finds the slider already at this value
        // and leaves it alone. This slot is connected in the constructor, so it runs before the
        // slots an opener connects later.
        sensitivityValue = value;
        sensitivityKnown = true;
        refreshSensitivityControl();
    });
    // Hidden until setSensitivityVisible(true), so a window without the setting never shows the
    // block.
    sensitivityHost->hide();

    contentLayout->addWidget(statusLabel);
    contentLayout->addWidget(sectionsContainer);
    contentLayout->addWidget(sensitivityHost);
    scrollArea->setWidget(content);
    setFixedWidth(kWidth);
    fitToContent();

    // A window given MACs starts with the air-quality rows for each of them. A caller that wants
    // other rows replaces them with setSections, and an empty list leaves the window without
    // sections.
    if (!macs.isEmpty()) {
        QList<SensorPanelSection> list;
        for (const QString& mac : macs) {
            const QString key = normalizeMacKey(mac);
            // A MAC without digits gives an empty key. applySensorStatus ignores that key, so such
            // a section is reached only through applySensorStatusToSection.
            list.append({key, macTitle(mac, key), defaultAirQualityRows()});
        }
        setSections(list);
    }
}

SensorPanelWindow::~SensorPanelWindow() = default;

void SensorPanelWindow::setTitleText(const QString& text) { titleLabel->setText(text); }

void SensorPanelWindow::setStatusText(const QString& text) {
    statusLabel->setText(text);
    // Blank text hides the line instead of leaving an empty gap above the sections.
    statusLabel->setVisible(!text.trimmed().isEmpty());
}

// Compares keys, titles, captions and their order, and stops at the first difference. If only
// values differ, the existing labels are kept and rewritten; otherwise all frames are built anew.
// Either way the given values replace readings that a status had put into the labels.
void SensorPanelWindow::setSections(const QList<SensorPanelSection>& next) {
    bool sameStructure = next.size() == sections.size();
    for (qsizetype i = 0; sameStructure && i < next.size(); ++i) {
        const SensorPanelSection& a = next[i];
        const SensorPanelSection& b = sections[i];
        sameStructure = a.key == b.key && a.title == b.title && a.rows.size() == b.rows.size();
        for (qsizetype r = 0; sameStructure && r < a.rows.size(); ++r)
            sameStructure = a.rows[r].key == b.rows[r].key && a.rows[r].label == b.rows[r].label;
    }
    // Stored before either branch, since both read `sections`.
    sections = next;
    if (sameStructure)
        updateSectionValues();
    else
        rebuildSections();
}

void SensorPanelWindow::rebuildSections() {
    if (!sectionsLayout) return;
    // takeAt() hands over the layout item but not its widget, so both have to be disposed of here.
    // deleteLater() acts only once control is back in the event loop, and hiding keeps the old
    // frame from showing next to the new ones until then.
    while (QLayoutItem* item = sectionsLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The maps hold plain pointers to the labels just given up, so they must be emptied before
    // anything looks them up again.
    sectionFrames.clear();
    nameLabels.clear();
    valueLabels.clear();

    for (const SensorPanelSection& section : std::as_const(sections)) {
        auto* frame = new QFrame(sectionsContainer);
        frame->setProperty("sensorSection", true);
        frame->setFrameShape(QFrame::NoFrame);
        frame->setFrameShadow(QFrame::Plain);
        frame->setLineWidth(0);
        frame->setMidLineWidth(0);
        frame->setAttribute(Qt::WA_StyledBackground);
        // The vertical Maximum policy stops a frame from growing beyond its hint when the window
        // is taller than its content.
        frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
        frame->setStyleSheet(sensorSectionStyleSheet(QLatin1String(kNeutral), false));
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(12, 10, 12, 10);
        layout->setSpacing(4);
        // A blank title adds no label, so the section has no empty heading.
        if (!section.title.trimmed().isEmpty()) {
            auto* title = new QLabel(section.title);
            title->setStyleSheet(QStringLiteral("padding: 0px 4px 4px 4px;"));
            title->setAlignment(Qt::AlignHCenter);
            makeBoldLarger(title, 2);
            layout->addWidget(title);
        }
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(0);
        grid->setVerticalSpacing(0);
        grid->setColumnMinimumWidth(0, 120);
        grid->setColumnMinimumWidth(1, 80);
        // The separators use the text colour at low opacity, which keeps them faint on the palette
        // in use.
        QColor lineColour = frame->palette().color(QPalette::Text);
        if (!lineColour.isValid()) lineColour = QColor(QStringLiteral("#808080"));
        const QString lineStyle = QStringLiteral("border: none; background: rgba(%1, %2, %3, %4);")
                                      .arg(lineColour.red())
                                      .arg(lineColour.green())
                                      .arg(lineColour.blue())
                                      .arg(55);
        QHash<QString, QLabel*> names;
        QHash<QString, QLabel*> values;
        // `g` is the grid row, which runs ahead of `i` because separators take rows of their own.
        // Three readings land in grid rows 0, 2 and 4, with lines in 1 and 3 and none after the
        // last.
        int g = 0;
        for (qsizetype i = 0; i < section.rows.size(); ++i) {
            const SensorPanelRow& row = section.rows[i];
            auto* name = new QLabel(row.label);
            name->setWordWrap(true);
            name->setStyleSheet(QStringLiteral("padding: 6px 4px;"));
            name->setMinimumWidth(120);
            name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            auto* value = new QLabel(row.value.isEmpty() ? QStringLiteral("--") : row.value);
            value->setWordWrap(true);
            value->setStyleSheet(QStringLiteral("padding: 6px 4px;"));
            value->setMinimumWidth(80);
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            grid->addWidget(name, g, 0);
            grid->addWidget(value, g, 1);
            // Property keys should be unique within a section: a repeated key replaces the earlier
            // label in the map, and later updates reach only the last row with it.
            names.insert(row.key, name);
            values.insert(row.key, value);
            if (i + 1 < section.rows.size()) {
                auto* line = new QFrame;
                line->setFrameShape(QFrame::NoFrame);
                line->setFixedHeight(1);
                line->setStyleSheet(lineStyle);
                grid->addWidget(line, g + 1, 0, 1, 2);
                g += 2;
            } else {
                g += 1;
            }
        }
        grid->setColumnStretch(0, 3);
        grid->setColumnStretch(1, 2);
        layout->addLayout(grid);
        // The three maps are filled before the highlight is worked out, because
        // updateSectionHighlight finds the frame and its labels through them.
        sectionFrames.insert(section.key, frame);
        nameLabels.insert(section.key, names);
        valueLabels.insert(section.key, values);
        updateSectionHighlight(section.key);
        sectionsLayout->addWidget(frame);
    }
    // The window's height depends on the new sections, so the control is brought up to date first
    // and the fit comes last.
    refreshSensitivityControl();
    fitNowAndLater();
}

// Rewrites only the labels whose text differs. It relies on setSections having found the same
// structure, and falls back to a full rebuild when a section or label is not in the maps.
void SensorPanelWindow::updateSectionValues() {
    bool changed = false;
    for (const SensorPanelSection& section : std::as_const(sections)) {
        const auto names = nameLabels.constFind(section.key);
        const auto values = valueLabels.constFind(section.key);
        if (names == nameLabels.constEnd() || values == valueLabels.constEnd()) {
            rebuildSections();
            // The rebuild has cleared the maps that `names` and `values` point into and has
            // already shown every section, so the loop must not go on.
            return;
        }
        for (const SensorPanelRow& row : section.rows) {
            QLabel* name = names->value(row.key);
            QLabel* value = values->value(row.key);
            if (!name || !value) {
                rebuildSections();
                return;
            }
            const QString shown = row.value.isEmpty() ? QStringLiteral("--") : row.value;
            if (name->text() != row.label) {
                name->setText(row.label);
                changed = true;
            }
            if (value->text() != shown) {
                value->setText(shown);
                changed = true;
            }
        }
        updateSectionHighlight(section.key);
    }
    // A longer value may wrap onto another line, so the layout is worked out at once, but only
    // when some text changed.
    if (changed && content && content->layout()) content->layout()->activate();
}

void SensorPanelWindow::applySensorStatus(const SniffResp& resp) {
    const QString key = normalizeMacKey(resp.macText);
    // A source without a MAC is never taken for a section: it could be any node.
    if (key.isEmpty()) return;
    applySensorStatusToSection(key, resp);
}

// Takes only a SENSOR_STATUS whose value is an array, and only for a section that exists. Entries
// that are not objects or name a property without a row are skipped, so one message may update
// some rows and leave the others.
void SensorPanelWindow::applySensorStatusToSection(const QString& key, const SniffResp& resp) {
    if (resp.opcodeName != QLatin1String("SENSOR_STATUS") || !resp.value.isArray()) return;
    const auto labels = valueLabels.constFind(key);
    if (labels == valueLabels.constEnd()) return;
    bool changed = false;
    for (const QJsonValue& item : resp.value.toArray()) {
        if (!item.isObject()) continue;
        const QJsonObject entry = item.toObject();
        const QString name = entry.value(QLatin1String("propName")).toString();
        // value() gives null for a property without a row.
        QLabel* label = labels->value(name);
        if (!label) continue;
        const QJsonValue resolution = entry.value(QLatin1String("propResolution"));
        const QString text =
            formatSensorValue(name, entry.value(QLatin1String("propVal")).toString(),
                              resolution.isDouble() ? resolution.toDouble() : 1.0,
                              entry.value(QLatin1String("propUnit")).toString());
        if (label->text() != text) {
            label->setText(text);
            changed = true;
        }
    }
    // The highlight is derived from the label texts, so it is worked out after they have all been
    // written.
    if (changed) updateSectionHighlight(key);
}

// Finds the presence row by its caption, not its key, and judges the value as displayed. A reading
// of "1" shown as "Yes" turns the frame green, while "No" or "--" returns it to neutral. Rewording
// the caption "Presence Detected" in a caller would stop the highlight.
void SensorPanelWindow::updateSectionHighlight(const QString& key) {
    QFrame* frame = sectionFrames.value(key);
    const auto names = nameLabels.constFind(key);
    if (!frame || names == nameLabels.constEnd()) return;
    bool highlighted = false;
    const auto values = valueLabels.constFind(key);
    if (values != valueLabels.constEnd()) {
        for (auto it = names->constBegin(); it != names->constEnd(); ++it) {
            if (it.value()->text().trimmed().compare(QLatin1String("Presence Detected"), Qt::CaseInsensitive) != 0)
                continue;
            const QLabel* value = values->value(it.key());
            if (value && isTruthySensorText(value->text())) highlighted = true;
        }
    }
    frame->setStyleSheet(highlighted ? sensorSectionStyleSheet(QStringLiteral("rgba(5, 148, 103, %1)").arg(75), true)
                                     : sensorSectionStyleSheet(QLatin1String(kNeutral), false));
    // Unpolishing and polishing again makes the style apply its rules to the frame anew.
    frame->style()->unpolish(frame);
    frame->style()->polish(frame);
    frame->update();
}

// Returns early only if both the field and the widget already agree. isVisibleTo(this) is used
// because isVisible() stays false for every child until the window itself is shown. A real change
// alters the height, hence the fit.
void SensorPanelWindow::setSensitivityVisible(bool visible) {
    if (visible == sensitivityVisible && (!sensitivityHost || sensitivityHost->isVisibleTo(this) == visible)) return;
    sensitivityVisible = visible;
    refreshSensitivityControl();
    fitNowAndLater();
}

void SensorPanelWindow::setSensitivityEnabled(bool enabled) {
    if (enabled == sensitivityEnabled && (!sensitivitySlider || sensitivitySlider->isEnabled() == enabled)) return;
    sensitivityEnabled = enabled;
    refreshSensitivityControl();
}

// Sets the number but not whether it is known: with `sensitivityKnown` false, a value of 12 moves
// the slider to 12 while the label reads "unknown".
void SensorPanelWindow::setSensitivityValue(int value) {
    if (value == sensitivityValue && (!sensitivitySlider || sensitivitySlider->value() == value)) return;
    sensitivityValue = value;
    refreshSensitivityControl();
}

void SensorPanelWindow::setSensitivityToolTip(const QString& toolTip) {
    if (toolTip == sensitivityToolTip && (!sensitivitySlider || sensitivitySlider->toolTip() == toolTip)) return;
    sensitivityToolTip = toolTip;
    refreshSensitivityControl();
}

void SensorPanelWindow::setSensitivityKnown(bool known) {
    if (known == sensitivityKnown) return;
    sensitivityKnown = known;
    refreshSensitivityControl();
}

// The window is fitted only when the line appears or disappears. The text is compared as a whole,
// so repeating the same message does nothing.
void SensorPanelWindow::setSensitivityStatus(const QString& text) {
    if (!sensitivityStatusLabel || sensitivityStatusLabel->text() == text) return;
    const bool wasShown = !sensitivityStatusLabel->text().isEmpty();
    sensitivityStatusLabel->setText(text);
    sensitivityStatusLabel->setVisible(!text.isEmpty());
    if (wasShown != !text.isEmpty()) fitNowAndLater();
}

void SensorPanelWindow::setSensitivityBusy(bool busy) {
    if (busy == sensitivityBusy && (!sensitivitySpinner || sensitivitySpinner->isVisibleTo(this) == busy)) return;
    sensitivityBusy = busy;
    refreshSensitivityControl();
}

// Brings each widget in line with its field and touches only those that differ, so it can be
// called after any change.
void SensorPanelWindow::refreshSensitivityControl() {
    if (!sensitivityHost || !sensitivitySlider || !sensitivityValueLabel) return;
    if (sensitivityHost->isVisibleTo(this) != sensitivityVisible) sensitivityHost->setVisible(sensitivityVisible);
    // While the block is hidden its widgets are left as they are. The setters still store their
    // values, and showing the block applies them all.
    if (!sensitivityVisible) return;
    if (sensitivitySlider->value() != sensitivityValue) {
        // Without the blocker, setValue() would emit valueChanged as if the user had moved the
        // slider. The constructor's slot would then mark the level as known, and the opener's
        // listener would take the value for a choice to send.
        const QSignalBlocker block(sensitivitySlider);
        sensitivitySlider->setValue(sensitivityValue);
    }
    if (sensitivitySlider->isEnabled() != sensitivityEnabled) sensitivitySlider->setEnabled(sensitivityEnabled);
    if (sensitivitySlider->toolTip() != sensitivityToolTip) sensitivitySlider->setToolTip(sensitivityToolTip);
    const QString number = sensitivityKnown ? QString::number(sensitivityValue) : QStringLiteral("unknown");
    if (sensitivityValueLabel->text() != number) sensitivityValueLabel->setText(number);
    if (sensitivitySpinner && sensitivitySpinner->isVisibleTo(this) != sensitivityBusy)
        sensitivitySpinner->setVisible(sensitivityBusy);
}

// Sets the height to content plus header, between kMinHeight and the screen's limit. With a limit
// of 1032 and a header of 40, content of 500 gives 542, content of 150 gives 300, and content of
// 1200 is capped at 1032 and scrolls. The limit is at least 480, so it cannot fall below the
// minimum.
void SensorPanelWindow::fitToContent() {
    if (!content) return;
    // The minimum left by the previous fit would keep the content from shrinking after rows or the
    // slider have gone.
    content->setMinimumSize(0, 0);
    if (content->layout()) content->layout()->activate();
    content->adjustSize();
    const int limit = popupHeightLimit(parentWidget());
    setMaximumHeight(limit);
    QSize wanted = content->layout() ? content->layout()->sizeHint() : content->sizeHint();
    // Wrapped captions need more height at the window's width than the plain hint says.
    if (content->hasHeightForWidth()) wanted.setHeight(std::max(wanted.height(), content->heightForWidth(kWidth - 2)));
    // Nor is it ever wider than the window: a wrapped line's hint may be.
    wanted.setWidth(std::min(wanted.width(), kWidth - 2));
    // The content keeps its full height when the window is capped, so the rows are scrolled
    // instead of squeezed.
    content->setMinimumSize(wanted);
    // The 2 is the main layout's one-pixel margin at top and bottom; kWidth - 2 above allows for
    // the same margin at the sides.
    const int hint = wanted.height() + (header ? header->sizeHint().height() : 0) + 2;
    resize(kWidth, std::min(std::max(hint, kMinHeight), limit));
}

// The first fit gives a usable size straight away, even before the window is shown. The timer has
// the window as its context, so the second fit is dropped if the window is deleted first.
void SensorPanelWindow::fitNowAndLater() {
    fitToContent();
    // Measured again once the event loop has laid out the new widgets.
    QTimer::singleShot(0, this, [this] { fitToContent(); });
}

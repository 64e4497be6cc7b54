#pragma once
// The floating window of one sensor target's live readings: a framed section
// per sensor source with its property rows, green while a presence row reads
// as detected, and for motion sensors a sensitivity slider. It sends nothing:
// its opener listens to `sensitivitySlider`.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "ui/control/SniffResp.h"

class PopupWindowHeader;
class QFrame;
class QLabel;
class QScrollArea;
class QSlider;
class QVBoxLayout;
class SpinnerWidget;

struct SensorPanelRow {
    QString key;    // property key, "presence_detected"
    QString label;  // caption
    QString value;  // "--" when empty
};

struct SensorPanelSection {
    QString key;    // normalizeMacKey of the source's MAC, or a key of the caller's
    QString title;  // no heading when blank
    QList<SensorPanelRow> rows;
};

class SensorPanelWindow : public QWidget {
public:
    SensorPanelWindow(const QStringList& macs, QWidget* parent = nullptr);
    ~SensorPanelWindow() override;

    void setTitleText(const QString& text);
    void setStatusText(const QString& text);
    void setSections(const QList<SensorPanelSection>& sections);
    void setSensitivityVisible(bool visible);
    void setSensitivityEnabled(bool enabled);
    void setSensitivityValue(int value);
    void setSensitivityToolTip(const QString& toolTip);
    void setSensitivityBusy(bool busy);
    // False: the number reads "unknown" (the sensor never reported its level)
    // until the user moves the slider or the caller knows the level again.
    void setSensitivityKnown(bool known);
    // The line under the slider that tells why a request failed; empty hides it.
    void setSensitivityStatus(const QString& text);
    void refreshSensitivityControl();
    // The values of a decoded Sensor Status from a source this window has a section for.
    void applySensorStatus(const SniffResp& resp);
    // The same, into the section `sectionKey` whatever the MAC says.
    void applySensorStatusToSection(const QString& sectionKey, const SniffResp& resp);
    void fitToContent();
    void updateSectionHighlight(const QString& sectionKey);

    QStringList macs;
    QLabel* titleLabel = nullptr;
    QLabel* statusLabel = nullptr;
    PopupWindowHeader* header = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* content = nullptr;
    QWidget* sectionsContainer = nullptr;
    QVBoxLayout* sectionsLayout = nullptr;
    QWidget* sensitivityHost = nullptr;
    QList<SensorPanelSection> sections;
    QHash<QString, QFrame*> sectionFrames;
    QHash<QString, QHash<QString, QLabel*>> nameLabels;
    QHash<QString, QHash<QString, QLabel*>> valueLabels;
    bool sensitivityVisible = false;
    bool sensitivityEnabled = false;
    bool sensitivityBusy = false;
    int sensitivityValue = 0;
    QString sensitivityToolTip;
    bool sensitivityKnown = true;
    QSlider* sensitivitySlider = nullptr;
    QLabel* sensitivityValueLabel = nullptr;
    SpinnerWidget* sensitivitySpinner = nullptr;
    QLabel* sensitivityStatusLabel = nullptr;

private:
    void rebuildSections();
    void updateSectionValues();
    void fitNowAndLater();
};

// The hexadecimal digits of a MAC text, upper-cased: "A4C1380F2291".
QString normalizeMacKey(const QString& text);
// "--", "Yes"/"No", or the number times its resolution with its unit.
QString formatSensorValue(const QString& name, const QString& value, double resolution, const QString& unit);
// "yes", "true", "detected", "on" or a number above 0.
bool isTruthySensorText(const QString& text);
QString sensorSectionStyleSheet(const QString& background, bool highlighted);
// The nine rows of an air-quality section, every value "--".
QList<SensorPanelRow> defaultAirQualityRows();

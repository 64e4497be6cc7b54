#pragma once
// The one widget in the main window's status bar: maker and version, the
// autosave failure notice, the running operation with its spinner, the
// counters of the last batch (which open a details popup) and the
// connection chip.
#include <QStringList>
#include <QWidget>

class QFrame;
class QLabel;
class QToolButton;
class StatusSpinner;

// "version" of "app_info.json" in the application's folder, trimmed and
// without one leading "v"/"V"; "Unknown" when missing or empty.
QString readAppVersion();
// The same from "app_info.json" in `folder`.
QString readAppVersionIn(const QString& folder);

class ApplicationStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit ApplicationStatusBar(QWidget* parent = nullptr);

    void setOperationStatus(QString text, bool active, bool isError);
    void setOperationSummary(int successfulTasks, int failedTasks, QStringList successfulTaskTexts,
                             QStringList failedTaskTexts);
    void setConnectionStatus(QString text, bool connected, bool transitioning);
    void setAutosaveFailureVisible(bool visible);
    // Opens the popup (when there is anything to list) and returns it.
    QFrame* showOperationDetails(QWidget* anchor);
    // What a change of the open area does to the operation display.
    void resetOperationDisplay();

    // The popup's HTML for the stored batch.
    QString operationDetailsHtml() const;

    QLabel* versionLabel = nullptr;
    StatusSpinner* spinner = nullptr;
    QLabel* operationLabel = nullptr;
    QLabel* autosaveLabel = nullptr;
    QWidget* summaryBox = nullptr;
    QToolButton* successButton = nullptr;
    QToolButton* failureButton = nullptr;
    QWidget* connectionBox = nullptr;
    QLabel* connectionDot = nullptr;
    QLabel* connectionLabel = nullptr;
    QStringList successTexts;
    QStringList failureTexts;
    int successCount = 0;
    int failureCount = 0;

private:
    void stopSpinner();
};

// Where the popup goes: right edge on the anchor's right edge, bottom 6 px
// above its top, kept inside the screen's available area at the left, right
// and top.
QPoint operationPopupPosition(const QRect& anchorGlobal, const QSize& popup, const QRect& available);

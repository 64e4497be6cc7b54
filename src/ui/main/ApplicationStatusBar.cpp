#include "ui/main/ApplicationStatusBar.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScreen>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/main/StatusSpinner.h"

QString readAppVersion()
{
    return readAppVersionIn(QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                         : QDir::currentPath());
}

QString readAppVersionIn(const QString& folder)
{
    QFile file(QDir(folder).filePath(QStringLiteral("app_info.json")));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("Unknown");
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) return QStringLiteral("Unknown");
    QString version = doc.object().value(QStringLiteral("version")).toString().trimmed();
    if (version.startsWith(QLatin1Char('v'), Qt::CaseInsensitive)) version.remove(0, 1);
    return version.isEmpty() ? QStringLiteral("Unknown") : version;
}

ApplicationStatusBar::ApplicationStatusBar(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(6);

    versionLabel = new QLabel(QStringLiteral("Developed by Dornax. Version: %1").arg(readAppVersion()), this);
    versionLabel->setStyleSheet(QStringLiteral("color: #545E70; font-size: 11px;"));
    layout->addWidget(versionLabel);
    layout->addStretch(1);

    autosaveLabel = new QLabel(QStringLiteral("Autosave failed - changes not saved"), this);
    autosaveLabel->setStyleSheet(QStringLiteral("color: #B42318; font-weight: 600; padding: 0 8px;"));
    autosaveLabel->hide();
    layout->addWidget(autosaveLabel);

    spinner = new StatusSpinner(this);
    spinner->hide();
    layout->addWidget(spinner);

    operationLabel = new QLabel(this);
    operationLabel->setMaximumWidth(700);
    operationLabel->hide();
    layout->addWidget(operationLabel);

    summaryBox = new QWidget(this);
    auto* summaryLayout = new QHBoxLayout(summaryBox);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    summaryLayout->setSpacing(0);
    successButton = new QToolButton(summaryBox);
    failureButton = new QToolButton(summaryBox);
    for (QToolButton* b : {successButton, failureButton}) {
        b->setCursor(Qt::PointingHandCursor);
        b->hide();
        summaryLayout->addWidget(b);
    }
    successButton->setStyleSheet(QStringLiteral(
        "QToolButton { background: transparent; border: none; padding: 3px 1px; color: #334155; }"
        "QToolButton:hover { background: #F1F5F9; border-radius: 3px; }"));
    failureButton->setStyleSheet(QStringLiteral(
        "QToolButton { background: transparent; border: none; padding: 3px 1px; color: #B42318; font-weight: 600; }"
        "QToolButton:hover { background: #FEF3F2; border-radius: 3px; }"
        "QToolButton:disabled { color: #64748B; font-weight: 400; }"));
    summaryBox->hide();
    layout->addWidget(summaryBox);

    connectionBox = new QWidget(this);
    auto* connectionLayout = new QHBoxLayout(connectionBox);
    connectionLayout->setContentsMargins(0, 0, 0, 0);
    connectionLayout->setSpacing(6);
    auto* line = new QFrame(connectionBox);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: #CBD5E1;"));
    connectionLayout->addWidget(line);
    connectionDot = new QLabel(connectionBox);
    connectionDot->setFixedSize(8, 8);
    connectionLayout->addWidget(connectionDot, 0, Qt::AlignVCenter);
    connectionLabel = new QLabel(connectionBox);
    connectionLabel->setMaximumWidth(280);
    connectionLabel->setStyleSheet(QStringLiteral("color: #334155; font-size: 11px;"));
    connectionLayout->addWidget(connectionLabel);
    connectionBox->hide();
    layout->addWidget(connectionBox);

    connect(successButton, &QToolButton::clicked, this, [this] { showOperationDetails(successButton); });
    connect(failureButton, &QToolButton::clicked, this, [this] { showOperationDetails(failureButton); });
}

void ApplicationStatusBar::stopSpinner()
{
    spinner->timer.stop();
    spinner->hide();
}

void ApplicationStatusBar::setOperationStatus(QString text, bool active, bool isError)
{
    const QString t = text.trimmed();
    // A closing line that itself tells the batch outcome leaves the summary on display.
    if (!active && !successButton->isHidden() && t.contains(QLatin1String("success"), Qt::CaseInsensitive)
        && t.contains(QLatin1String("failed"), Qt::CaseInsensitive))
        return;
    if (!t.isEmpty()) {
        summaryBox->hide();
        successButton->hide();
        failureButton->hide();
    }
    if (active) {
        successTexts.clear();
        failureTexts.clear();
        successCount = 0;
        failureCount = 0;
    }
    operationLabel->setText(t);
    operationLabel->setToolTip(t);
    operationLabel->setStyleSheet(isError ? QStringLiteral("color: #B42318; font-weight: 600;")
                                          : QStringLiteral("color: #334155;"));
    operationLabel->setVisible(!t.isEmpty());
    if (active && !t.isEmpty()) {
        if (!spinner->timer.isActive()) spinner->timer.start();
        spinner->show();
    } else {
        stopSpinner();
    }
}

void ApplicationStatusBar::setOperationSummary(int successfulTasks, int failedTasks, QStringList successfulTaskTexts,
                                               QStringList failedTaskTexts)
{
    successTexts = successfulTaskTexts;
    failureTexts = failedTaskTexts;
    successCount = successfulTasks;
    failureCount = failedTasks;
    stopSpinner();
    operationLabel->hide();
    successButton->setText(QStringLiteral("%1 successful,").arg(successfulTasks));
    successButton->setEnabled(successfulTasks > 0);
    successButton->show();
    failureButton->setText(QStringLiteral("%1 failed").arg(failedTasks));
    failureButton->setEnabled(failedTasks > 0);
    failureButton->show();
    summaryBox->show();
}

void ApplicationStatusBar::setConnectionStatus(QString text, bool connected, bool transitioning)
{
    const QString t = text.trimmed();
    const char* colour = connected ? "#059467" : transitioning ? "#D97706" : "#64748B";
    connectionDot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(QLatin1String(colour)));
    connectionLabel->setText(t);
    connectionBox->setToolTip(t);
    connectionBox->setVisible(!t.isEmpty());
}

void ApplicationStatusBar::setAutosaveFailureVisible(bool visible) { autosaveLabel->setVisible(visible); }

void ApplicationStatusBar::resetOperationDisplay()
{
    successTexts.clear();
    failureTexts.clear();
    successCount = 0;
    failureCount = 0;
    stopSpinner();
    operationLabel->clear();
    operationLabel->hide();
    summaryBox->hide();
    successButton->hide();
    failureButton->hide();
}

QString ApplicationStatusBar::operationDetailsHtml() const
{
    QString html = QStringLiteral("<h3>Successful (%1)</h3>").arg(successCount);
    for (const QString& s : successTexts)
        html += QStringLiteral("<p style='margin:3px 0'>&#10003; %1</p>").arg(s.toHtmlEscaped());
    if (successTexts.isEmpty()) html += QStringLiteral("<p>None</p>");
    html += QStringLiteral("<h3 style='color:#B42318'>Failed (%1)</h3>").arg(failureCount);
    for (const QString& s : failureTexts)
        html += QStringLiteral("<p style='margin:3px 0;color:#B42318'>&#10005; %1</p>").arg(s.toHtmlEscaped());
    if (failureTexts.isEmpty()) html += QStringLiteral("<p>None</p>");
    return html;
}

QPoint operationPopupPosition(const QRect& anchorGlobal, const QSize& popup, const QRect& available)
{
    int x = anchorGlobal.topRight().x() - popup.width();
    int y = anchorGlobal.top() - (popup.height() + 6);
    x = qMax(qMin(x, available.right() - popup.width()), available.left());
    y = qMax(y, available.top());
    return {x, y};
}

QFrame* ApplicationStatusBar::showOperationDetails(QWidget* anchor)
{
    if (successTexts.isEmpty() && failureTexts.isEmpty()) return nullptr;
    auto* popup = new QFrame(nullptr, Qt::Popup);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setObjectName(QStringLiteral("operationDetailsPopup"));
    popup->setStyleSheet(QStringLiteral(
        "QFrame#operationDetailsPopup { background: #FFFFFF; border: 1px solid #CBD5E1; border-radius: 6px; }"
        "QTextBrowser { border: none; background: #FFFFFF; color: #334155; padding: 4px; }"));
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Operation details"), popup);
    title->setStyleSheet(QStringLiteral("font-weight: 700; color: #0F172A;"));
    layout->addWidget(title);
    auto* browser = new QTextBrowser(popup);
    browser->setMinimumHeight(120);
    browser->setMaximumHeight(340);
    browser->setHtml(operationDetailsHtml());
    layout->addWidget(browser);
    popup->resize(520, qBound(180, popup->sizeHint().height(), 410));

    const QRect anchorGlobal(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    QScreen* screen = QGuiApplication::screenAt(anchorGlobal.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(-100000, -100000), QSize(200000, 200000));
    popup->move(operationPopupPosition(anchorGlobal, popup->size(), available));
    popup->show();
    return popup;
}

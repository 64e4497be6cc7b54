#include "ui/main/ComPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSerialPortInfo>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/common/ComPortController.h"
#include "ui/common/HelperFunc.h"
#include "ui/common/SpinnerWidget.h"
#include "ui/common/TextButton.h"

namespace {

const char* const kNoPorts = "No COM ports";

QStringList systemPorts()
{
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names << info.portName();
    return names;
}

ComPanel::PortLister& listerSlot()
{
    static ComPanel::PortLister lister = &systemPorts;
    return lister;
}

const QString kPanelStyle = QStringLiteral(
    "ComPanel { background: transparent; color: #0F172A; }"
    "QFrame#statusFrame { background: #E8F5F1; border: none; border-radius: 5px; }"
    "QCheckBox { color: #0F172A; spacing: 5px; }"
    "QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid #94A3B8; border-radius: 3px;"
    " background: white; }"
    "QCheckBox::indicator:hover { border-color: #1772E8; }"
    "QCheckBox::indicator:checked { background: #1772E8; border-color: #1772E8;"
    " image: url(:/DORNAX/assets/check-white.svg); }"
    "QComboBox { min-height: 26px; background: white; border: 1px solid #D9DEE7; border-radius: 5px;"
    " padding: 1px 5px; }"
    "QComboBox::drop-down { width: 22px; border: none; }"
    "QComboBox::down-arrow { image: url(:/DORNAX/assets/chevron-down-dark.svg); width: 12px; height: 12px; }");
const QString kButtonStyle = QStringLiteral(
    "QPushButton { min-height: 26px; background: #707581; border: none; border-radius: 5px; padding: 1px 7px;"
    " color: white; font-weight: 600; }"
    "QPushButton:hover { background: #606672; }"
    "QPushButton:pressed { background: #4F5662; }");

// A notice of a dongle that went away, not of a port that would not open.
bool lineLost(const QString& notice) { return notice.startsWith(QLatin1String("Dongle disconnected")); }

}  // namespace

void ComPanel::setPortListerForTesting(PortLister lister) { listerSlot() = lister ? lister : &systemPorts; }

ComPanel::ComPanel(ComPortController* controller, QWidget* parent) : QWidget(parent), comController(controller)
{
    setObjectName(QStringLiteral("ComPanel"));
    setWindowTitle(QStringLiteral("Form"));
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);

    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(8);
    layout->setContentsMargins(0, 0, 0, 0);

    statusFrame = new QFrame;
    statusFrame->setObjectName(QStringLiteral("statusFrame"));
    statusFrame->setFrameShape(QFrame::NoFrame);
    auto* statusRow = new QHBoxLayout(statusFrame);
    statusRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    statusRow->setSpacing(6);
    statusRow->setContentsMargins(7, 4, 7, 4);
    comIcon = new QLabel;
    comIcon->setObjectName(QStringLiteral("comIcon"));
    comIcon->setFixedSize(16, 16);
    comIcon->setScaledContents(true);
    comIcon->setPixmap(QPixmap(QStringLiteral(":/DORNAX/assets/signal.svg")));
    statusRow->addWidget(comIcon);
    label = new QLabel(QStringLiteral("Disconnected"));
    label->setObjectName(QStringLiteral("label"));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);  // the longer Bluetooth problems take two lines
    // Wrapped, it may be narrower than its one-line width: the card keeps the side panel's.
    label->setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
    statusRow->addWidget(label, 0, Qt::AlignVCenter);
    layout->addWidget(statusFrame);
    notice = new QLabel;
    notice->setObjectName(QStringLiteral("noticeLabel"));
    notice->setWordWrap(true);
    notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notice->setStyleSheet(QStringLiteral("color: #C62828;"));
    notice->hide();
    layout->addWidget(notice);

    auto* bearerLayout = new QHBoxLayout;
    bearerLayout->setObjectName(QStringLiteral("bearerLayout"));
    useDongle = new QCheckBox(QStringLiteral("Use Dongle"));
    useDongle->setObjectName(QStringLiteral("useDongleCheckBox"));
    useDongle->setChecked(true);
    bearerLayout->addWidget(useDongle);
    bearerLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    spinnerWidget = new SpinnerWidget;
    spinnerWidget->setObjectName(QStringLiteral("spinnerWidget"));
    spinnerWidget->hide();
    bearerLayout->addWidget(spinnerWidget);
    layout->addLayout(bearerLayout);

    auto* portLayout = new QHBoxLayout;
    portLayout->setObjectName(QStringLiteral("horizontalLayout"));
    combo = new QComboBox;
    combo->setObjectName(QStringLiteral("comboBox"));
    combo->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    combo->setCursor(Qt::PointingHandCursor);
    // A device path the system does not list (a pseudo-terminal) may be typed in.
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    portLayout->addWidget(combo);
    button = new TextButton(this);
    button->setObjectName(QStringLiteral("pushButton"));
    button->setIcon(QIcon(QStringLiteral(":/DORNAX/assets/radio.svg")));
    button->setText(QStringLiteral("Connect"));
    portLayout->addWidget(button);
    layout->addLayout(portLayout);

    setStyleSheet(kPanelStyle);
    button->setStyleSheet(kButtonStyle);
    button->setIconSize(QSize(14, 14));
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    const int height = qMax(30, combo->sizeHint().height());
    for (QWidget* w : {static_cast<QWidget*>(button), static_cast<QWidget*>(combo), static_cast<QWidget*>(label)})
        w->setFixedHeight(height);

    refreshPorts();

    if (comController) {
        connect(combo, &QComboBox::currentIndexChanged, this, [this](int index) {
            if (index >= 0)
                comController->setSelectedPortName(combo->itemData(index).toString());
        });
        connect(combo->lineEdit(), &QLineEdit::editingFinished, this, [this] {
            const QString typed = combo->currentText().trimmed();
            if (!typed.isEmpty() && typed != QLatin1String(kNoPorts) && combo->findData(typed) < 0)
                addPortPath(typed);
        });
        connect(useDongle, &QCheckBox::toggled, comController, &ComPortController::setUseDongle);
        connect(button, &QPushButton::clicked, this, &ComPanel::onConnectClicked);
        connect(comController, &ComPortController::connectButtonTextChanged, button, &QPushButton::setText);
        connect(comController, &ComPortController::connectButtonEnabledChanged, this, [this] { updateConnectButton(); });
        connect(comController, &ComPortController::useDongleChanged, this, [this](bool on) {
            const QSignalBlocker block(useDongle);
            useDongle->setChecked(on);
            updateComboVisibilityAndWidth();
            updateSpinner();
            updateConnectButton();
        });
        connect(comController, &ComPortController::gattDiscoveryActiveChanged, this, [this] {
            updateSpinner();
            updateComboVisibilityAndWidth();
        });
        connect(comController, &ComPortController::dongleStateChanged, this, &ComPanel::showConnectionState);
        connect(comController, &ComPortController::connectionStateChanged, this, [this] {
            updateComboVisibilityAndWidth();
            updateSpinner();
        });
        const QSignalBlocker block(useDongle);
        useDongle->setChecked(comController->useDongle());
        button->setText(comController->connectButtonText());
    }
    updateConnectButton();
    showConnectionState(comController && comController->connected());
    updateComboVisibilityAndWidth();
    updateSpinner();

    portPollTimer = new QTimer(this);
    portPollTimer->setInterval(1000);
    connect(portPollTimer, &QTimer::timeout, this, &ComPanel::pollPorts);
    portPollTimer->start();
    updateComboVisibilityAndWidth();
    updateSpinner();
    updateConnectButton();
}

QStringList ComPanel::listedPorts() const { return listerSlot()() + extraPorts; }

void ComPanel::refreshPorts()
{
    const QString remembered = comController ? comController->selectedPortName() : QString();
    const QSignalBlocker block(combo);
    combo->clear();
    for (const QString& name : listedPorts())
        combo->addItem(name, name);
    if (combo->count() == 0)
        combo->addItem(QString::fromLatin1(kNoPorts), QString());
    if (comController) {
        const int keep = remembered.isEmpty() ? -1 : combo->findData(remembered);
        if (keep >= 0)
            combo->setCurrentIndex(keep);
        comController->setSelectedPortName(combo->currentData().toString());
    }
    updateComboVisibilityAndWidth();
}

void ComPanel::addPortPath(const QString& path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return;
    if (!extraPorts.contains(trimmed) && !listerSlot()().contains(trimmed))
        extraPorts << trimmed;
    if (comController)
        comController->setSelectedPortName(trimmed);
    refreshPorts();
}

void ComPanel::pollPorts()
{
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        if (!combo->itemData(i).toString().isEmpty())
            shown << combo->itemData(i).toString();
    if (shown != listedPorts())
        refreshPorts();
}

void ComPanel::onConnectClicked()
{
    if (!comController || !comController->connectButtonEnabled())
        return;
    if (comController->state() == ComPortController::Idle && !comController->useDongle() && nodeCount <= 0)
        return;
    if (comController->state() == ComPortController::Open)
        comController->closePort();
    else if (comController->state() == ComPortController::Idle)
        comController->openSelectedPort();
}

void ComPanel::setMeshNodeCount(int count)
{
    nodeCount = qMax(0, count);
    updateConnectButton();
}

void ComPanel::updateConnectButton()
{
    if (!button)
        return;
    const bool hasController = comController != nullptr;
    const bool gattHint = hasController && !comController->useDongle() &&
                          comController->state() == ComPortController::Idle && nodeCount == 0;
    const bool enabled = hasController && comController->connectButtonEnabled() &&
                         (comController->state() != ComPortController::Idle || comController->useDongle() ||
                          nodeCount > 0);
    button->setEnabled(enabled);
    button->setToolTip(gattHint ? QStringLiteral("Add a mesh device before connecting in GATT mode.") : QString());
}

void ComPanel::showConnectionState(bool connected)
{
    // A line that went away, or a computer whose Bluetooth cannot be used, says so on the card
    // where the user looks.
    const QString notice = comController && !connected ? comController->disconnectNotice() : QString();
    const QString problem = comController && !connected ? comController->bluetoothProblem() : QString();
    label->setText(connected            ? QStringLiteral("Connected")
                   : !problem.isEmpty() ? problem
                   : lineLost(notice)   ? QStringLiteral("Dongle disconnected")
                                        : QStringLiteral("Disconnected"));
    statusFrame->setToolTip(notice);
    label->setStyleSheet(connected ? QStringLiteral("color: #059467; font-weight: 700;")
                                   : QStringLiteral("color: #C62828; font-weight: 700;"));
    statusFrame->setStyleSheet(
        connected ? QStringLiteral("QFrame#statusFrame { background: #E8F5F1; border: none; border-radius: 5px; }")
                  : QStringLiteral("QFrame#statusFrame { background: #FEF2F2; border: none; border-radius: 5px; }"));
    const QPixmap icon(QStringLiteral(":/DORNAX/assets") +
                       (connected ? QStringLiteral("/signal.svg") : QStringLiteral("/globe-off.svg")));
    comIcon->setPixmap(HelperFunc::tintPixmap(icon, QColor(connected ? "#059467" : "#C62828")));
    showNotice(connected);
}

void ComPanel::showNotice(bool connected)
{
    // What to do about a Bluetooth that cannot be used comes before why the last connection ended.
    QString text;
    if (comController && !connected)
        text = comController->bluetoothProblem().isEmpty() ? comController->disconnectNotice()
                                                           : comController->bluetoothAdvice();
    notice->setText(text);
    notice->setVisible(!text.isEmpty());
}

void ComPanel::updateComboVisibilityAndWidth()
{
    combo->setVisible(!comController || comController->useDongle());
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = qMax(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
    QStyleOptionComboBox option;
    option.initFrom(combo);
    const QSize contents(widest, combo->height());
    const int styled = combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, combo).width();
    combo->setMinimumWidth(qMax(combo->minimumSizeHint().width(), styled));
}

void ComPanel::updateSpinner()
{
    spinnerWidget->setVisible(comController && !comController->useDongle() &&
                              (comController->state() == ComPortController::Opening ||
                               comController->gattDiscoveryActive()));
}

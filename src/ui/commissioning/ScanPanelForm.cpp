/*
 * Builds the panel's widget tree in code: an application row on top, the result table in the
 * middle, and a row of buttons over a status label at the bottom. setupUi creates all of it under
 * the panel it is given, which then owns it, and keeps in the form's members the widgets that the
 * panel reads and updates later. Those pointers are null until setupUi has run. No signal is
 * connected and no model is set here.
 */
#include "ui/commissioning/ScanPanelForm.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QSpacerItem>
#include <QTableView>
#include <QVBoxLayout>

#include "ui/common/TextButton.h"

namespace {

// Equal minimum and maximum heights fix the button at 40 pixels, while its width may grow beyond
// minWidth.
TextButton* actionButton(QWidget* parent, const char* name, const QString& text, const char* icon, int minWidth)
{
    auto* button = new TextButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(text);
    button->setIcon(QIcon(QLatin1String(icon)));
    button->setMinimumSize(minWidth, 40);
    button->setMaximumHeight(40);
    return button;
}

}  // namespace

// Meant for one call on a panel without a layout: Qt refuses a second layout on the same widget.
// An object name that the panel already has is kept.
void ScanPanelForm::setupUi(QWidget* panel)
{
    if (panel->objectName().isEmpty()) panel->setObjectName(QStringLiteral("ScanPanel"));
    panel->setWindowTitle(QStringLiteral("Form"));

    auto* verticalLayout = new QVBoxLayout(panel);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(10);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    auto* applicationRow = new QHBoxLayout();
    applicationRow->setObjectName(QStringLiteral("horizontalLayoutApplication"));
    applicationRow->setSpacing(8);
    labelApplication = new QLabel(QStringLiteral("Application:"), panel);
    labelApplication->setObjectName(QStringLiteral("labelApplication"));
    comboApplication = new QComboBox(panel);
    comboApplication->setObjectName(QStringLiteral("comboApplication"));
    comboApplication->setMinimumSize(140, 40);
    // The prompt has to stay the first entry, because finishRun returns to it with
    // setCurrentIndex(0).
    comboApplication->addItems({QStringLiteral("Select application..."), QStringLiteral("Lighting"),
                                QStringLiteral("HVAC"), QStringLiteral("Access Control")});
    applicationRow->addWidget(labelApplication);
    applicationRow->addWidget(comboApplication);
    applicationRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addLayout(applicationRow);

    tableScanResults = new QTableView(panel);
    tableScanResults->setObjectName(QStringLiteral("tableScanResults"));
    verticalLayout->addWidget(tableScanResults);

    auto* bottom = new QVBoxLayout();
    bottom->setObjectName(QStringLiteral("verticalLayout_2"));
    bottom->setSpacing(6);
    bottom->setContentsMargins(-1, -1, -1, 0);  // the style's defaults, no bottom margin

    auto* actions = new QHBoxLayout();
    actions->setObjectName(QStringLiteral("horizontalLayoutActions"));
    actions->setSpacing(12);
    btnScanStart = actionButton(panel, "btnScanStart", QStringLiteral("Scan"), ":/DORNAX/assets/search.svg", 104);
    btnScanStop = actionButton(panel, "btnScanStop", QStringLiteral("Stop scan"), ":/DORNAX/assets/octagon-minus.svg", 120);
    btnProvisionSelected = actionButton(panel, "btnProvisionSelected", QStringLiteral("Add Selected"),
                                        ":/DORNAX/assets/plus.svg", 146);
    actions->addWidget(btnScanStart);
    actions->addWidget(btnScanStop);
    // The spacer takes the spare width, which keeps the scan buttons left and Add Selected at the
    // right edge.
    actions->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    actions->addWidget(btnProvisionSelected);
    bottom->addLayout(actions);

    labelStatus = new QLabel(panel);
    labelStatus->setObjectName(QStringLiteral("labelStatus"));
    // font() gives a copy, so the italic version must be set back on the label.
    QFont italic = labelStatus->font();
    italic.setItalic(true);
    labelStatus->setFont(italic);
    // A failure's reason can be long: it wraps rather than widening the dialog.
    labelStatus->setWordWrap(true);
    bottom->addWidget(labelStatus);
    verticalLayout->addLayout(bottom);
}

#include "ui/tree/ProvPanelForm.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QSpacerItem>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/common/TextButton.h"

namespace Ui {

namespace {

template <typename W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

void setActionButtonPolicy(TextButton* button)
{
    button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
}

}  // namespace

void ProvPanel::setupUi(QWidget* panel)
{
    if (panel->objectName().isEmpty()) panel->setObjectName(QStringLiteral("ProvPanel"));
    verticalLayout = named(new QVBoxLayout(panel), "verticalLayout");
    verticalLayout->setSpacing(10);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    horizontalLayoutTopologyFilter = named(new QHBoxLayout(), "horizontalLayoutTopologyFilter");
    labelTopologyFilter = named(new QLabel(panel), "labelTopologyFilter");
    lineEditTopologyFilter = named(new QLineEdit(panel), "lineEditTopologyFilter");
    lineEditTopologyFilter->setClearButtonEnabled(true);
    horizontalLayoutTopologyFilter->addWidget(labelTopologyFilter);
    horizontalLayoutTopologyFilter->addWidget(lineEditTopologyFilter);
    verticalLayout->addLayout(horizontalLayoutTopologyFilter);

    treeViewNodes = named(new QTreeView(panel), "treeViewNodes");
    treeViewNodes->setMinimumSize(0, 0);
    treeViewNodes->setMaximumSize(16777215, 16777215);
    treeViewNodes->setIndentation(20);
    verticalLayout->addWidget(treeViewNodes);

    horizontalLayoutActions = named(new QHBoxLayout(), "horizontalLayoutActions");
    btnInitiateSelected = named(new TextButton(panel), "btnInitiateSelected");
    btnInitiateSelected->setIcon(QIcon(QStringLiteral(":/DORNAX/assets/refresh-ccw.svg")));
    setActionButtonPolicy(btnInitiateSelected);
    btnAssign = named(new TextButton(panel), "btnAssign");
    btnAssign->setIcon(QIcon(QStringLiteral(":/DORNAX/assets/square-mouse-pointer.svg")));
    setActionButtonPolicy(btnAssign);
    horizontalLayoutActions->addWidget(btnInitiateSelected, 0);
    horizontalLayoutActions->addWidget(btnAssign, 0);
    verticalLayout->addLayout(horizontalLayoutActions);

    horizontalLayoutLinkageMode = named(new QHBoxLayout(), "horizontalLayoutLinkageMode");
    checkBoxLinkageMode = named(new QCheckBox(panel), "checkBoxLinkageMode");
    btnLinkageModeInfo = named(new QToolButton(panel), "btnLinkageModeInfo");
    btnLinkageModeInfo->setAutoRaise(true);
    horizontalSpacerLinkageMode = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayoutLinkageMode->addWidget(checkBoxLinkageMode);
    horizontalLayoutLinkageMode->addWidget(btnLinkageModeInfo);
    horizontalLayoutLinkageMode->addItem(horizontalSpacerLinkageMode);
    verticalLayout->addLayout(horizontalLayoutLinkageMode);

    mapReconfigurationAlert = named(new QFrame(panel), "mapReconfigurationAlert");
    mapReconfigurationAlert->hide();
    mapReconfigurationAlert->setStyleSheet(QStringLiteral(
        "QFrame#mapReconfigurationAlert { background: rgba(229, 206, 122, 75); border: 1px solid #B58900; "
        "border-radius: 6px; } QLabel#labelMapReconfigurationTitle, QLabel#labelMapReconfiguration { color: "
        "#5C4300; border: none; background: transparent; }"));
    verticalLayoutMapReconfiguration =
        named(new QVBoxLayout(mapReconfigurationAlert), "verticalLayoutMapReconfiguration");
    verticalLayoutMapReconfiguration->setSpacing(8);
    verticalLayoutMapReconfiguration->setContentsMargins(10, 10, 10, 10);
    labelMapReconfigurationTitle = named(new QLabel(mapReconfigurationAlert), "labelMapReconfigurationTitle");
    QFont bold = labelMapReconfigurationTitle->font();
    bold.setBold(true);
    labelMapReconfigurationTitle->setFont(bold);
    labelMapReconfiguration = named(new QLabel(mapReconfigurationAlert), "labelMapReconfiguration");
    labelMapReconfiguration->setWordWrap(true);
    btnApplyMapReconfiguration = named(new TextButton(mapReconfigurationAlert), "btnApplyMapReconfiguration");
    btnApplyMapReconfiguration->setCursor(Qt::PointingHandCursor);
    verticalLayoutMapReconfiguration->addWidget(labelMapReconfigurationTitle);
    verticalLayoutMapReconfiguration->addWidget(labelMapReconfiguration);
    verticalLayoutMapReconfiguration->addWidget(btnApplyMapReconfiguration);
    verticalLayout->addWidget(mapReconfigurationAlert);

    retranslateUi(panel);
    QMetaObject::connectSlotsByName(panel);
}

void ProvPanel::retranslateUi(QWidget* panel)
{
    auto tr = [](const char* text) { return QCoreApplication::translate("ProvPanel", text); };
    panel->setWindowTitle(tr("Form"));
    labelTopologyFilter->setText(tr("Filter:"));
    btnInitiateSelected->setText(tr("Compose"));
    btnAssign->setText(tr("Configure"));
    checkBoxLinkageMode->setText(tr("Linking Mode"));
    checkBoxLinkageMode->setToolTip(tr("Link the mesh device with the map device"));
    btnLinkageModeInfo->setText(tr("i"));
    btnLinkageModeInfo->setToolTip(
        tr("To link the mesh device with the map device: double-click the mesh device then double-click the map "
           "device."));
    labelMapReconfigurationTitle->setText(tr("Map Changed."));
    labelMapReconfiguration->setText(
        tr("Keep the affected mesh devices nearby and reachable before re-configuration."));
    btnApplyMapReconfiguration->setText(tr("Apply re-configuration"));
}

}  // namespace Ui

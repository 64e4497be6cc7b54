// The side panel's fixed widget tree: the connection card and the devices card.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "ui/common/TextButton.h"
#include "ui/main/MainProvWindow.h"
#include "ui/main/MainProvWindowForm.h"

namespace {

QFrame* card(QWidget* parent, const char* name)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    frame->setStyleSheet(
        QStringLiteral("QFrame#%1 { background: #FFFFFF; border: 1px solid #E2E6EC; border-radius: 6px; }")
            .arg(QLatin1String(name)));
    return frame;
}

}  // namespace

void buildMainProvWindowForm(MainProvWindow* panel, MainProvWindow::Form& f)
{
    panel->setObjectName(QStringLiteral("MainProvWindow"));
    panel->setWindowTitle(QStringLiteral("MainProvWindow"));
    auto* verticalLayout = new QVBoxLayout(panel);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(10);
    verticalLayout->setContentsMargins(2, 0, 2, 0);

    f.connectionCard = card(panel, "connectionCard");
    auto* connectionCardLayout = new QVBoxLayout(f.connectionCard);
    connectionCardLayout->setObjectName(QStringLiteral("connectionCardLayout"));
    connectionCardLayout->setSpacing(8);
    connectionCardLayout->setContentsMargins(12, 12, 12, 12);
    auto* header = new QHBoxLayout();
    header->setObjectName(QStringLiteral("meshNetworkHeaderLayout"));
    header->setSpacing(7);
    f.meshNetworkIcon = new QLabel(f.connectionCard);
    f.meshNetworkIcon->setObjectName(QStringLiteral("meshNetworkIcon"));
    f.meshNetworkIcon->setFixedSize(25, 25);
    f.meshNetworkIcon->setScaledContents(true);
    header->addWidget(f.meshNetworkIcon);
    f.meshNetworkTitle = new QLabel(QStringLiteral("Mesh Network"), f.connectionCard);
    f.meshNetworkTitle->setObjectName(QStringLiteral("meshNetworkTitle"));
    f.meshNetworkTitle->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 700;"));
    header->addWidget(f.meshNetworkTitle);
    header->addStretch(1);
    connectionCardLayout->addLayout(header);
    f.meshNetworkSeparator = new QFrame(f.connectionCard);
    f.meshNetworkSeparator->setObjectName(QStringLiteral("meshNetworkSeparator"));
    f.meshNetworkSeparator->setFrameShape(QFrame::HLine);
    f.meshNetworkSeparator->setFrameShadow(QFrame::Plain);
    f.meshNetworkSeparator->setMaximumHeight(1);
    f.meshNetworkSeparator->setStyleSheet(
        QStringLiteral("QFrame#meshNetworkSeparator { color: #E2E6EC; background: #E2E6EC; border: none; }"));
    connectionCardLayout->addWidget(f.meshNetworkSeparator);
    f.comPanelHost = new QWidget(f.connectionCard);
    f.comPanelHost->setObjectName(QStringLiteral("comPanelHost"));
    auto* hostLayout = new QVBoxLayout(f.comPanelHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    connectionCardLayout->addWidget(f.comPanelHost);
    verticalLayout->addWidget(f.connectionCard);

    f.devicesCard = card(panel, "devicesCard");
    auto* devicesLayout = new QVBoxLayout(f.devicesCard);
    devicesLayout->setObjectName(QStringLiteral("meshNetworkDevicesLayout"));
    devicesLayout->setSpacing(10);
    devicesLayout->setContentsMargins(12, 12, 12, 12);
    f.horizontalLayout = new QHBoxLayout();
    f.horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    f.horizontalLayout->setSpacing(4);
    f.label = new QLabel(QStringLiteral("0 Devices in Network"), f.devicesCard);
    f.label->setObjectName(QStringLiteral("label"));
    QFont bold = f.label->font();
    bold.setBold(true);
    f.label->setFont(bold);
    f.horizontalLayout->addWidget(f.label);
    f.horizontalLayout->addItem(new QSpacerItem(8, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    f.btnRefreshNodeStates = new QPushButton(f.devicesCard);
    f.btnRefreshNodeStates->setObjectName(QStringLiteral("btnRefreshNodeStates"));
    f.btnRefreshNodeStates->setFixedSize(24, 24);
    f.btnRefreshNodeStates->setCursor(Qt::PointingHandCursor);
    f.btnRefreshNodeStates->setToolTip(QStringLiteral("Refresh node states"));
    f.btnRefreshNodeStates->setIcon(QIcon(QStringLiteral(":/DORNAX/assets/refresh-ccw.svg")));
    f.btnRefreshNodeStates->setIconSize(QSize(14, 14));
    f.btnRefreshNodeStates->setStyleSheet(QStringLiteral(
        "QPushButton#btnRefreshNodeStates { background: #F8FAFC; border: 1px solid #D9DEE7; border-radius: 4px;"
        " padding: 3px; } QPushButton#btnRefreshNodeStates:hover { background: #EEF2F7; }"
        " QPushButton#btnRefreshNodeStates:pressed { background: #E2E8F0; }"));
    f.horizontalLayout->addWidget(f.btnRefreshNodeStates);
    devicesLayout->addLayout(f.horizontalLayout);
    f.btnAddDevice = new TextButton(f.devicesCard);
    f.btnAddDevice->setObjectName(QStringLiteral("btnAddDevice"));
    f.btnAddDevice->setMinimumHeight(30);
    f.btnAddDevice->setCursor(Qt::PointingHandCursor);
    f.btnAddDevice->setText(QStringLiteral("Add Device Into Network"));
    f.btnAddDevice->setIcon(QIcon(QStringLiteral(":/DORNAX/assets/plus.svg")));
    devicesLayout->addWidget(f.btnAddDevice);
    f.provPanelHost = new QFrame(f.devicesCard);
    f.provPanelHost->setObjectName(QStringLiteral("provPanelHost"));
    f.provPanelHost->setFrameShape(QFrame::NoFrame);
    auto* treeLayout = new QVBoxLayout(f.provPanelHost);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    devicesLayout->addWidget(f.provPanelHost);
    devicesLayout->setStretch(2, 1);
    verticalLayout->addWidget(f.devicesCard);
    verticalLayout->setStretch(1, 1);
}

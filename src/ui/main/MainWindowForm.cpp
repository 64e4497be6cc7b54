#include "ui/main/MainWindowForm.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <vector>

#include "ui/common/TextButton.h"
#include "ui/groups/GroupToolButtons.h"
#include "ui/main/FullWidthCheckBox.h"
#include "ui/main/MainProvWindow.h"
#include "ui/map/ExclusiveButton.h"
#include "ui/map/PaletteWidgets.h"
#include "ui/map/ZoomableView.h"

namespace {

const QSize kMapMinimum(180, 200);

struct PaletteEntry {
    const char* frame;
    const char* key;
    const char* picture;
    const char* text;
    int row = -1;  // grid position in the dimmer section
    int column = -1;
    bool hidden = false;
};

struct PaletteSection {
    const char* name;
    const char* title;
    const char* layout;
    bool grid;
    bool alignTop;
    std::vector<PaletteEntry> entries;
};

const std::vector<PaletteSection>& paletteSections()
{
    static const std::vector<PaletteSection> sections = {
        {"led_groupBox", "LED", "verticalLayout_2", false, true,
         {{"hslFrame", "led_hsl", "led_hsl", "HSL"},
          {"ctl_frame", "led_ctl", "led_ctl", "CTL"},
          {"lightnessFrame", "led_lightness", "led_ll", "LL"},
          {"led_onoff_frame", "led_onoff", "led_onoff", "On/Off"}}},
        {"dimmer_groupBox", "Dimmer", "dimmerGridLayout", true, true,
         {{"dimmerCtl1Frame", "dimmer_ctl_1", "dimmer_ctl_1", "CTL", 0, 0},
          {"dimmerLL1Frame", "dimmer_ll_1", "dimmer_ll_1", "LL", 1, 0},
          {"dimmerCtl2Frame", "dimmer_ctl_2", "dimmer_ctl_2", "CTL 2", 0, 1, true},
          {"dimmerLL2Frame", "dimmer_ll_2", "dimmer_ll_2", "LL 2", 1, 1, true}}},
        {"switch_groupBox", "Switch", "verticalLayout_4", false, true,
         {{"switch1Frame", "switch_1", "switch_1", "On/Off"},
          {"switch2Frame", "switch_2", "switch_2", "2 Buttons", -1, -1, true},
          {"switch4Frame", "switch_4", "switch_4", "4 Buttons", -1, -1, true}}},
        {"motionsensor_groupBox", "Sensor", "verticalLayout_6", false, false,
         {{"motionFrame", "sensor_presence", "sensor_presence", "Motion Detector"}}},
        {"environmentsensor_groupBox", "Sensors", "verticalLayout_5", false, true,
         {{"environmentFrame", "sensor_environment", "sensor_environment", "Environment Sensor"}}},
        {"nfc_groupBox", "NFC", "verticalLayout_nfc", false, false, {{"nfcFrame", "nfc", "nfc", "NFC"}}},
    };
    return sections;
}

QString tr(const char* text) { return QCoreApplication::translate("DORNAXClass", text); }

void noFrame(QFrame* frame)
{
    frame->setFrameShape(QFrame::NoFrame);
    frame->setFrameShadow(QFrame::Plain);
    frame->setLineWidth(0);
}

QFrame* separator(QWidget* parent, const char* name)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QLatin1String(name));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->hide();
    return line;
}

QLabel* cardIcon(QWidget* parent, const char* name, const char* picture)
{
    auto* icon = new QLabel(parent);
    icon->setObjectName(QLatin1String(name));
    icon->setMinimumSize(25, 25);
    icon->setMaximumSize(25, 25);
    icon->setPixmap(QPixmap(QLatin1String(picture)));
    icon->setScaledContents(true);
    return icon;
}

QLabel* cardTitle(QWidget* parent, const char* name, int pointSize)
{
    auto* title = new QLabel(parent);
    title->setObjectName(QLatin1String(name));
    QFont font = title->font();
    font.setPointSize(pointSize);
    font.setBold(true);
    title->setFont(font);
    return title;
}

QFrame* cardTitleFrame(QWidget* parent, const char* name, const char* layoutName, QLabel* icon, QLabel* title)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    noFrame(frame);
    auto* layout = new QHBoxLayout(frame);
    layout->setObjectName(QLatin1String(layoutName));
    layout->setSpacing(6);
    layout->setContentsMargins(0, 0, 0, 0);
    icon->setParent(frame);
    title->setParent(frame);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    layout->addWidget(title, 0, Qt::AlignVCenter);
    return frame;
}

QVBoxLayout* cardLayout(QWidget* card, const char* name)
{
    auto* layout = new QVBoxLayout(card);
    layout->setObjectName(QLatin1String(name));
    layout->setSpacing(6);
    layout->setContentsMargins(12, 12, 12, 12);
    return layout;
}

TextButton* iconButton(QWidget* parent, const char* name, const char* icon, bool handAndFont)
{
    auto* button = new TextButton(parent);
    button->setObjectName(QLatin1String(name));
    if (handAndFont) {
        QFont font = button->font();
        font.setPointSize(8);
        button->setFont(font);
        button->setCursor(Qt::PointingHandCursor);
    }
    QIcon i;
    i.addFile(QLatin1String(icon), QSize(), QIcon::Normal, QIcon::Off);
    button->setIcon(i);
    return button;
}

}  // namespace

void DORNAXClass::setupUi(QMainWindow* window)
{
    if (window->objectName().isEmpty()) window->setObjectName(QStringLiteral("DORNAXClass"));
    window->resize(1342, 907);
    QSizePolicy windowPolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    windowPolicy.setVerticalStretch(1);
    window->setSizePolicy(windowPolicy);

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    QSizePolicy centralPolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    centralPolicy.setVerticalStretch(1);
    centralWidget->setSizePolicy(centralPolicy);
    verticalLayout_10 = new QVBoxLayout(centralWidget);
    verticalLayout_10->setObjectName(QStringLiteral("verticalLayout_10"));
    verticalLayout_10->setSpacing(6);
    verticalLayout_10->setContentsMargins(11, 0, 11, 0);
    content = new QWidget(centralWidget);
    content->setObjectName(QStringLiteral("content"));
    QSizePolicy contentPolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    contentPolicy.setVerticalStretch(1);
    content->setSizePolicy(contentPolicy);
    verticalLayout_10->addWidget(content);
    horizontalLayout_3 = new QHBoxLayout(content);
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    horizontalLayout_3->setSpacing(15);
    horizontalLayout_3->setContentsMargins(15, 0, 7, 0);
    planningPanel = new QHBoxLayout();
    planningPanel->setObjectName(QStringLiteral("planningPanel"));
    planningPanel->setSpacing(15);
    horizontalLayout_3->addLayout(planningPanel);

    // ---- planning column ----
    tools = new QFrame(content);
    tools->setObjectName(QStringLiteral("tools"));
    // Its full 274 px whenever the window has room; narrower only when it has not.
    QSizePolicy toolsPolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    toolsPolicy.setVerticalStretch(1);
    tools->setSizePolicy(toolsPolicy);
    tools->setMaximumWidth(274);
    verticalLayout = new QVBoxLayout(tools);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(15);
    verticalLayout->setContentsMargins(0, 15, 0, 0);
    planningPanel->addWidget(tools);

    applications = new QWidget(tools);
    applications->setObjectName(QStringLiteral("applications"));
    applications->setStyleSheet(QStringLiteral(
        "QWidget#applications { background: #FFFFFF; border: 1px solid #E2E6EC; border-radius: 6px; }"));
    applications->setAttribute(Qt::WA_StyledBackground);
    applications->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    QVBoxLayout* applicationsLayout = cardLayout(applications, "applicationsLayout");
    applicationsIcon = cardIcon(applications, "applicationsIcon", ":/DORNAX/assets/layers-2.svg");
    applicationsIcon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    applicationsListTitle = cardTitle(applications, "applicationsListTitle", 8);
    applicationsListTitle->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    applicationsTitleFrame = cardTitleFrame(applications, "applicationsTitleFrame", "applicationsTitleLayout",
                                            applicationsIcon, applicationsListTitle);
    applicationsLayout->addWidget(applicationsTitleFrame);
    appComboBox = new QComboBox(applications);
    appComboBox->setObjectName(QStringLiteral("appComboBox"));
    appComboBox->addItems({QString(), QString(), QString()});
    applicationsLayout->addWidget(appComboBox);
    applicationsSeparator = separator(applications, "applicationsSeparator");
    applicationsLayout->addWidget(applicationsSeparator);
    verticalLayout->addWidget(applications);

    devices = new QWidget(tools);
    devices->setObjectName(QStringLiteral("devices"));
    devices->setStyleSheet(QStringLiteral(
        "QWidget#devices { background: #FFFFFF; border: 1px solid #E2E6EC; border-radius: 6px; }"));
    devices->setAttribute(Qt::WA_StyledBackground);
    QSizePolicy devicesPolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    devicesPolicy.setVerticalStretch(1);
    devices->setSizePolicy(devicesPolicy);
    devices->setMaximumHeight(650);
    QVBoxLayout* devicesLayout = cardLayout(devices, "devicesLayout");
    devicesIcon = cardIcon(devices, "devicesIcon", ":/DORNAX/assets/shapes.svg");
    devicesListTitle = cardTitle(devices, "devicesListTitle", 8);
    devicesListTitle->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    devicesTitleFrame =
        cardTitleFrame(devices, "devicesTitleFrame", "devicesTitleLayout", devicesIcon, devicesListTitle);
    devicesLayout->addWidget(devicesTitleFrame);
    scrollArea = new QScrollArea(devices);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    // 250 px where there is room; narrower in a small window, where the
    // palette scrolls sideways rather than being cut at the card's edge.
    QSizePolicy scrollPolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    scrollPolicy.setVerticalStretch(1);
    scrollArea->setSizePolicy(scrollPolicy);
    scrollArea->setMinimumSize(120, 0);
    scrollArea->setMaximumSize(250, 580);
    scrollArea->setStyleSheet(QStringLiteral("background-color: transparent;"));
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea->setWidgetResizable(true);
    scrollArea->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    // A thin bar, so that the 238 px palette fits beside it without a
    // horizontal scroll bar.
    scrollArea->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { width: 8px; background: transparent; margin: 0px; }"
        "QScrollBar::handle:vertical { background: #CBD5E1; border-radius: 4px; min-height: 24px; }"
        "QScrollBar::handle:vertical:hover { background: #94A3B8; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    scrollArea->horizontalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:horizontal { height: 8px; background: transparent; margin: 0px; }"
        "QScrollBar::handle:horizontal { background: #CBD5E1; border-radius: 4px; min-width: 24px; }"
        "QScrollBar::handle:horizontal:hover { background: #94A3B8; }"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; }"
        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }"));
    scrollAreaWidgetContents = new QWidget();
    scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    scrollAreaWidgetContents->setGeometry(QRect(0, 0, 238, 894));
    // The palette keeps its width: a narrow window scrolls it sideways, and its width is what the
    // column asks for wherever there is room.
    scrollAreaWidgetContents->setMinimumSize(238, 0);
    scrollAreaWidgetContents->setMaximumWidth(238);
    devicesGrid = new QGridLayout(scrollAreaWidgetContents);
    devicesGrid->setObjectName(QStringLiteral("devicesGrid"));
    devicesGrid->setHorizontalSpacing(3);
    devicesGrid->setVerticalSpacing(5);
    devicesGrid->setContentsMargins(0, 8, 0, 0);

    QGroupBox** sectionSlots[] = {&led_groupBox, &dimmer_groupBox, &switch_groupBox,
                                  &motionsensor_groupBox, &environmentsensor_groupBox, &nfc_groupBox};
    int row = 0;
    for (const PaletteSection& s : paletteSections()) {
        auto* box = new QGroupBox(scrollAreaWidgetContents);
        box->setObjectName(QLatin1String(s.name));
        *sectionSlots[row] = box;
        QLayout* sectionLayout = nullptr;
        QGridLayout* grid = nullptr;
        if (s.grid) {
            grid = new QGridLayout(box);
            grid->setHorizontalSpacing(8);
            grid->setVerticalSpacing(5);
            sectionLayout = grid;
        } else {
            sectionLayout = new QVBoxLayout(box);
            sectionLayout->setSpacing(6);
        }
        sectionLayout->setObjectName(QLatin1String(s.layout));
        sectionLayout->setContentsMargins(5, 5, 5, 5);
        if (s.alignTop) sectionLayout->setAlignment(Qt::AlignTop);
        const bool stretchButton = row <= 1;  // the LED and dimmer rows
        for (const PaletteEntry& e : s.entries) {
            auto* frame = new QFrame(box);
            frame->setObjectName(QLatin1String(e.frame));
            auto* entryLayout = new QHBoxLayout(frame);
            entryLayout->setSpacing(0);
            entryLayout->setContentsMargins(0, 0, 0, 0);
            const QString key = QLatin1String(e.key);
            auto* icon = new VirtualDeviceIcon(frame);
            icon->setObjectName(key + QStringLiteral("_label"));
            icon->setPixmap(QPixmap(QStringLiteral(":/DORNAX/assets/devices/%1.png").arg(QLatin1String(e.picture))));
            entryLayout->addWidget(icon);
            auto* button = new VirtualDeviceButton(frame);
            button->setObjectName(key);
            entryLayout->addWidget(button, stretchButton ? 1 : 0);
            if (key == QLatin1String("led_onoff")) {
                entryLayout->setObjectName(QStringLiteral("led_onoff_layout"));
                entryLayout->setSizeConstraint(QLayout::SetMaximumSize);
                button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            }
            if (grid)
                grid->addWidget(frame, e.row, e.column);
            else
                sectionLayout->addWidget(frame);
            if (e.hidden) frame->hide();
            paletteFrames.insert(key, frame);
            paletteIcons.insert(key, icon);
            paletteButtons.insert(key, button);
        }
        devicesGrid->addWidget(box, row, 0);
        ++row;
    }
    devicesGrid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), row, 0);
    scrollArea->setWidget(scrollAreaWidgetContents);
    devicesLayout->addWidget(scrollArea);
    devicesLayout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));
    verticalLayout->addWidget(devices);

    devicesAndGroupsSeperator = separator(tools, "devicesAndGroupsSeperator");
    verticalLayout->addWidget(devicesAndGroupsSeperator);

    groupsCard = new QFrame(tools);
    groupsCard->setObjectName(QStringLiteral("groupsCard"));
    groupsCard->setStyleSheet(QStringLiteral(
        "QFrame#groupsCard { background: #FFFFFF; border: 1px solid #E2E6EC; border-radius: 6px; }"));
    groupsCard->setFrameShape(QFrame::NoFrame);
    QVBoxLayout* groupsLayout = cardLayout(groupsCard, "groupsLayout");
    groupTitle = new QFrame(groupsCard);
    groupTitle->setObjectName(QStringLiteral("groupTitle"));
    noFrame(groupTitle);
    auto* titleLayout = new QHBoxLayout(groupTitle);
    titleLayout->setObjectName(QStringLiteral("horizontalLayout_4"));
    titleLayout->setSpacing(6);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    groupsIcon = cardIcon(groupTitle, "groupsIcon", ":/DORNAX/assets/group.svg");
    groupsIcon->setLineWidth(0);
    titleLayout->addWidget(groupsIcon);
    groupsLabel = cardTitle(groupTitle, "groupsLabel", 9);
    groupsLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    titleLayout->addWidget(groupsLabel);
    createGroupButton = iconButton(groupTitle, "createGroupButton", ":/DORNAX/assets/folder-plus.svg", true);
    titleLayout->addWidget(createGroupButton);
    toolButton = new GroupsToolButton(groupTitle);
    toolButton->setObjectName(QStringLiteral("toolButton"));
    titleLayout->addWidget(toolButton);
    groupsLayout->addWidget(groupTitle);
    groupsListWidget = new QListWidget(groupsCard);
    groupsListWidget->setObjectName(QStringLiteral("groupsListWidget"));
    groupsListWidget->setMinimumSize(120, 0);
    groupsListWidget->setMaximumWidth(250);
    groupsListWidget->setFrameShape(QFrame::NoFrame);
    groupsLayout->addWidget(groupsListWidget, 1);
    auto* toolsRow = new QHBoxLayout();
    toolsRow->setObjectName(QStringLiteral("horizontalLayout"));
    toolsRow->setSpacing(6);
    selectTool = new ExclusiveButton(groupsCard);
    selectTool->setObjectName(QStringLiteral("selectTool"));
    selectTool->setIcon(QIcon(QStringLiteral(":/DORNAX/assets/pencil.svg")));
    toolsRow->addWidget(selectTool);
    eraseMode = new FullWidthCheckBox(groupsCard);
    eraseMode->setObjectName(QStringLiteral("eraseMode"));
    eraseMode->setCursor(Qt::PointingHandCursor);
    eraseMode->setIcon(QIcon(QStringLiteral(":/DORNAX/assets/squares-subtract-dark.svg")));
    eraseMode->setIconSize(QSize(24, 24));
    eraseMode->setChecked(false);
    eraseMode->setStyleSheet(QStringLiteral(
        "QCheckBox#eraseMode { background: #F2F4F7; border: 1px solid #E4E7EC; border-radius: 6px; color: #344054;"
        " spacing: 6px; padding: 5px; font-size: 10px; font-weight: bold; }"
        "QCheckBox#eraseMode:hover { background: #EAECF0; }"
        "QCheckBox#eraseMode:checked { background: #E4E7EC; }"
        "QCheckBox#eraseMode::indicator { width: 16px; height: 16px; background: #FFFFFF;"
        " border: 1px solid #3F4652; border-radius: 3px; }"
        "QCheckBox#eraseMode::indicator:hover { border: 1px solid #98A2B3; }"
        "QCheckBox#eraseMode::indicator:checked { image: url(:/DORNAX/assets/check.svg); }"));
    toolsRow->addWidget(eraseMode);
    groupsLayout->addLayout(toolsRow);
    verticalLayout->addWidget(groupsCard);

    // ---- map column ----
    mapLayout = new QFrame(content);
    mapLayout->setObjectName(QStringLiteral("mapLayout"));
    noFrame(mapLayout);
    auto* saveAreaLayout = new QVBoxLayout(mapLayout);
    saveAreaLayout->setObjectName(QStringLiteral("saveAreaLayout"));
    saveAreaLayout->setSpacing(6);
    saveAreaLayout->setContentsMargins(0, 15, 0, 0);
    auto* areaSettings = new QHBoxLayout();
    areaSettings->setObjectName(QStringLiteral("areaSettings"));
    areaSettings->setSpacing(6);
    selectedAreaLabel = new QLabel(mapLayout);
    selectedAreaLabel->setObjectName(QStringLiteral("selectedAreaLabel"));
    QSizePolicy labelPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    labelPolicy.setHorizontalStretch(1);
    selectedAreaLabel->setSizePolicy(labelPolicy);
    selectedAreaLabel->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 700;"));
    selectedAreaLabel->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    areaSettings->addWidget(selectedAreaLabel);
    actionButtons = new QFrame(mapLayout);
    actionButtons->setObjectName(QStringLiteral("actionButtons"));
    noFrame(actionButtons);
    auto* actionsLayout = new QHBoxLayout(actionButtons);
    actionsLayout->setObjectName(QStringLiteral("horizontalLayout_6"));
    actionsLayout->setSpacing(6);
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    saveButton = iconButton(actionButtons, "saveButton", ":/DORNAX/assets/save.svg", true);
    saveAsButton = iconButton(actionButtons, "saveAsButton", ":/DORNAX/assets/save-pen.svg", false);
    cancelButton = iconButton(actionButtons, "cancelButton", ":/DORNAX/assets/refresh-ccw.svg", true);
    for (TextButton* b : {saveButton, saveAsButton, cancelButton}) actionsLayout->addWidget(b);
    areaSettings->addWidget(actionButtons);
    saveAreaLayout->addLayout(areaSettings);
    canvasFrame = new QFrame(mapLayout);
    canvasFrame->setObjectName(QStringLiteral("canvasFrame"));
    noFrame(canvasFrame);
    // The map takes the width the two columns leave: a large floor plan's own size hint would
    // otherwise squeeze the planning column down to its minimum in an ordinary window.
    canvasFrame->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    // Small enough that the map fits whole beside the two columns even in the
    // smallest window (780 x 550) instead of running under its edges.
    canvasFrame->setMinimumSize(kMapMinimum);
    auto* canvasLayout = new QHBoxLayout(canvasFrame);
    canvasLayout->setObjectName(QStringLiteral("horizontalLayout_2"));
    canvasLayout->setSpacing(0);
    canvasLayout->setContentsMargins(0, 0, 0, 0);
    graphicsView = new ZoomableView(canvasFrame);
    graphicsView->setObjectName(QStringLiteral("graphicsView"));
    graphicsView->setMinimumSize(kMapMinimum);
    canvasLayout->addWidget(graphicsView);
    saveAreaLayout->addWidget(canvasFrame, 1);
    planningPanel->addWidget(mapLayout);

    // ---- side panel ----
    provPanel = new QWidget(content);
    provPanel->setObjectName(QStringLiteral("provPanel"));
    QSizePolicy provPolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    provPolicy.setVerticalStretch(1);
    provPanel->setSizePolicy(provPolicy);
    provPanel->setMinimumSize(320, 250);
    provPanel->setMaximumWidth(320);
    provLayout = new QVBoxLayout(provPanel);
    provLayout->setObjectName(QStringLiteral("provLayout"));
    provLayout->setSpacing(6);
    provLayout->setContentsMargins(0, 15, 0, 0);
    mainProvWindow = new MainProvWindow(provPanel);
    mainProvWindow->setObjectName(QStringLiteral("mainProvWindow"));
    provLayout->addWidget(mainProvWindow);
    horizontalLayout_3->addWidget(provPanel);
    window->setCentralWidget(centralWidget);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    menuBar->setGeometry(QRect(0, 0, 1342, 21));
    window->setMenuBar(menuBar);
    mainToolBar = new QToolBar(window);
    mainToolBar->setObjectName(QStringLiteral("mainToolBar"));
    window->addToolBar(Qt::TopToolBarArea, mainToolBar);
    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    window->setStatusBar(statusBar);

    retranslateUi(window);
    QMetaObject::connectSlotsByName(window);
}

void DORNAXClass::retranslateUi(QMainWindow*)
{
    for (QLabel* label : {applicationsIcon, devicesIcon, groupsIcon, selectedAreaLabel}) label->setText(QString());
    applicationsListTitle->setText(tr("Application"));
    appComboBox->setItemText(0, tr("Lighting"));
    appComboBox->setItemText(1, tr("HVAC"));
    appComboBox->setItemText(2, tr("Access Control"));
    devicesListTitle->setText(tr("Map Devices to Floorplan"));
    QGroupBox* sections[] = {led_groupBox, dimmer_groupBox, switch_groupBox,
                             motionsensor_groupBox, environmentsensor_groupBox, nfc_groupBox};
    int i = 0;
    for (const PaletteSection& s : paletteSections()) {
        sections[i++]->setTitle(tr(s.title));
        for (const PaletteEntry& e : s.entries) {
            paletteIcons.value(QLatin1String(e.key))->setText(QString());
            paletteButtons.value(QLatin1String(e.key))->setText(tr(e.text));
        }
    }
    groupsLabel->setText(tr("Groups"));
    createGroupButton->setText(QString());
    toolButton->setText(QString(QChar(0x22EE)));
    selectTool->setText(tr("Draw Group(s)"));
    eraseMode->setToolTip(tr("Enable or disable erase mode"));
    eraseMode->setText(tr("Erase Mode"));
    for (TextButton* b : {saveButton, saveAsButton, cancelButton}) b->setText(QString());
}

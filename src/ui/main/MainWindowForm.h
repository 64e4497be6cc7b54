#pragma once
// The main window's fixed widget tree: the planning column (application
// selector, device palette, groups card), the map column (network title,
// save buttons, floor map) and the mesh side panel, with the menu bar,
// tool bar and status bar. Built in code; the managers populate it.
#include <QMap>
#include <QString>

#include "ui/groups/GroupToolButtons.h"
#include "ui/map/ExclusiveButton.h"
#include "ui/map/PaletteWidgets.h"
#include "ui/map/ZoomableView.h"

class FullWidthCheckBox;
class MainProvWindow;
class QComboBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QMainWindow;
class QMenuBar;
class QScrollArea;
class QStatusBar;
class QToolBar;
class QVBoxLayout;
class QWidget;
class TextButton;

struct DORNAXClass {
    QWidget* centralWidget = nullptr;
    QVBoxLayout* verticalLayout_10 = nullptr;
    QWidget* content = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QHBoxLayout* planningPanel = nullptr;
    QFrame* tools = nullptr;
    QVBoxLayout* verticalLayout = nullptr;

    QWidget* applications = nullptr;
    QFrame* applicationsTitleFrame = nullptr;
    QLabel* applicationsIcon = nullptr;
    QLabel* applicationsListTitle = nullptr;
    QComboBox* appComboBox = nullptr;
    QFrame* applicationsSeparator = nullptr;

    QWidget* devices = nullptr;
    QFrame* devicesTitleFrame = nullptr;
    QLabel* devicesIcon = nullptr;
    QLabel* devicesListTitle = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* scrollAreaWidgetContents = nullptr;
    QGridLayout* devicesGrid = nullptr;
    QGroupBox* led_groupBox = nullptr;
    QGroupBox* dimmer_groupBox = nullptr;
    QGroupBox* switch_groupBox = nullptr;
    QGroupBox* motionsensor_groupBox = nullptr;
    QGroupBox* environmentsensor_groupBox = nullptr;
    QGroupBox* nfc_groupBox = nullptr;
    // Palette entries by device key ("led_ctl", ...): frame, picture, button.
    QMap<QString, QFrame*> paletteFrames;
    QMap<QString, VirtualDeviceIcon*> paletteIcons;
    QMap<QString, VirtualDeviceButton*> paletteButtons;
    QFrame* devicesAndGroupsSeperator = nullptr;

    QFrame* groupsCard = nullptr;
    QFrame* groupTitle = nullptr;
    QLabel* groupsIcon = nullptr;
    QLabel* groupsLabel = nullptr;
    TextButton* createGroupButton = nullptr;
    GroupsToolButton* toolButton = nullptr;
    QListWidget* groupsListWidget = nullptr;
    ExclusiveButton* selectTool = nullptr;
    FullWidthCheckBox* eraseMode = nullptr;

    QFrame* mapLayout = nullptr;
    QLabel* selectedAreaLabel = nullptr;
    QFrame* actionButtons = nullptr;
    TextButton* saveButton = nullptr;
    TextButton* saveAsButton = nullptr;
    TextButton* cancelButton = nullptr;
    QFrame* canvasFrame = nullptr;
    ZoomableView* graphicsView = nullptr;

    QWidget* provPanel = nullptr;
    QVBoxLayout* provLayout = nullptr;
    MainProvWindow* mainProvWindow = nullptr;

    QMenuBar* menuBar = nullptr;
    QToolBar* mainToolBar = nullptr;
    QStatusBar* statusBar = nullptr;

    void setupUi(QMainWindow* window);
    void retranslateUi(QMainWindow* window);
};

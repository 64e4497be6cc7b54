#pragma once
// The device palette: one checkable button per device type, exclusive but
// allowed to be all off, the counts of each type on the map, and the boxes
// of the current application.
#include <QList>
#include <QObject>
#include <array>
#include <memory>

class QAbstractButton;
class QLabel;
class CounterLabel;
class QWidget;
class DeviceChannelsManager;
class ToolsManager;

// The badge named after the button (object name + "_counter"), looked for in
// the container first, then beside the button; null when none.
CounterLabel* findCounterLabel(QObject* container, QWidget* button);

class DevicesManager : public QObject {
    Q_OBJECT
public:
    explicit DevicesManager(QObject* parent = nullptr);
    ~DevicesManager() override;

    QList<QAbstractButton*> deviceButtons;
    std::array<QList<QWidget*>, 3> applicationWidgets;  // applications 1, 2 and 3
    int currentApplication = 1;
    ToolsManager* toolsManager = nullptr;

    DeviceChannelsManager* deviceChannelsManager() const { return deviceChannelsManager_.get(); }

    void setApplication(int application);
    void setDeviceButtons(const QList<QAbstractButton*>& buttons);
    void uncheckDeviceButtons();
    void updateDeviceCounters();
    void onDeviceButtonToggled(QAbstractButton* button, bool checked);

private:
    std::unique_ptr<DeviceChannelsManager> deviceChannelsManager_;
};

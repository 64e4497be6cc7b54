/*
 * Runs the device palette and links it to placement on the map. A button's object name is the key
 * to its device template, from which come its visibility, its tooltip, its count and the data
 * handed to startPlacement. Checking a button starts a placement, and unchecking the last one
 * cancels it; a placement that ends by itself unchecks the buttons in turn. toolsManager and its
 * canvas must be set before setDeviceButtons, which otherwise only stores the list.
 */
#include "ui/map/DevicesManager.h"

#include <QAbstractButton>
#include <QLabel>

#include "ui/common/CounterLabel.h"

#include "ui/map/Canvas.h"
#include "ui/map/DeviceCatalogue.h"
#include "ui/map/DeviceChannelsManager.h"
#include "ui/map/ToolsManager.h"

CounterLabel* findCounterLabel(QObject* container, QWidget* button) {
    if (!button) return nullptr;
    const QString name = button->objectName() + QStringLiteral("_counter");
    if (container) {
        if (auto* label = container->findChild<CounterLabel*>(name)) return label;
    }
    if (QWidget* parent = button->parentWidget()) return parent->findChild<CounterLabel*>(name);
    return nullptr;
}

DevicesManager::DevicesManager(QObject* parent) : QObject(parent) {}

// Defined here because the unique_ptr needs the complete DeviceChannelsManager type to delete it.
DevicesManager::~DevicesManager() = default;

void DevicesManager::setApplication(int application) {
    currentApplication = application >= 1 && application <= 3 ? application : 1;
    // Also cancels a running placement, through the toggled signal of the checked button.
    uncheckDeviceButtons();
    const QList<QWidget*>& shown = applicationWidgets[static_cast<std::size_t>(currentApplication - 1)];
    for (const QList<QWidget*>& widgets : applicationWidgets) {
        for (QWidget* w : widgets) {
            // Visibility follows membership in the shown list, so a widget listed under several
            // applications comes out right whatever the order of the lists.
            if (w) w->setVisible(shown.contains(w));
        }
    }
    for (QAbstractButton* button : deviceButtons) {
        const DeviceTemplate t = deviceTemplateFromTypeKey(button->objectName());
        // A button whose name gives no valid template is hidden in every application.
        const bool visible = t.valid && t.application == currentApplication;
        button->setVisible(visible);
        if (CounterLabel* badge = findCounterLabel(parent(), button)) badge->setVisible(visible);
    }
    updateDeviceCounters();
}

void DevicesManager::setDeviceButtons(const QList<QAbstractButton*>& buttons) {
    deviceButtons = buttons;
    if (!toolsManager || !toolsManager->canvas) return;
    Canvas* canvas = toolsManager->canvas;
    connect(canvas, &Canvas::nodesOnMapChanged, this, &DevicesManager::updateDeviceCounters);
    // Created once and kept when the buttons are set again.
    if (!deviceChannelsManager_) deviceChannelsManager_ = std::make_unique<DeviceChannelsManager>(this, canvas->mapView);
    for (QAbstractButton* button : deviceButtons) {
        const QString name = deviceDisplayName(button->objectName());
        if (!name.isEmpty()) {
            const QString tip = QStringLiteral("%1: Hold Shift key for multiple placements.").arg(name);
            button->setToolTip(tip);
            QWidget* row = button->parentWidget();
            if (auto* picture = row ? row->findChild<QLabel*>(button->objectName() + QStringLiteral("_label")) : nullptr) {
                picture->setToolTip(tip);
            }
        }
        connect(button, &QAbstractButton::toggled, this, [this, button](bool checked) { onDeviceButtonToggled(button, checked); });
    }
    setApplication(currentApplication);
    updateDeviceCounters();
}

void DevicesManager::uncheckDeviceButtons() {
    for (QAbstractButton* button : deviceButtons) {
        if (button->isChecked()) button->setChecked(false);
    }
}

void DevicesManager::onDeviceButtonToggled(QAbstractButton* button, bool checked) {
    if (checked) {
        for (QAbstractButton* other : deviceButtons) {
            // Runs this method again for the other button. That inner call finds the new button
            // already checked and returns, so switching devices does not cancel anything.
            if (other != button && other->isChecked()) other->setChecked(false);
        }
        const DeviceTemplate t = deviceTemplateFromTypeKey(button->objectName());
        if (!t.valid || !deviceChannelsManager_) return;
        DeviceCardData data;
        data.type = t.type;
        data.channelCount = t.channelCount;
        data.lightModels = lightModelsForTemplate(t);
        data.kind = t.kind;
        // One zero byte for each channel.
        data.channelOn = QByteArray(t.channelCount, 0);
        deviceChannelsManager_->startPlacement(data);
        return;
    }
    // Only when no button is left checked does the placement end.
    for (QAbstractButton* b : deviceButtons) {
        if (b->isChecked()) return;
    }
    if (deviceChannelsManager_) deviceChannelsManager_->cancelPlacement();
}

void DevicesManager::updateDeviceCounters() {
    if (!toolsManager || !toolsManager->canvas) return;
    const QList<MapNodeInfo> infos = toolsManager->canvas->collectMapNodes();
    for (QAbstractButton* button : deviceButtons) {
        const DeviceTemplate t = deviceTemplateFromTypeKey(button->objectName());
        if (!t.valid) continue;
        int count = 0;
        for (const MapNodeInfo& info : infos) {
            if (deviceKindFromString(info.displayProfile) != t.kind || info.numberOfChannels != t.channelCount) continue;
            if (info.type.compare(t.type, Qt::CaseInsensitive) != 0) continue;
            // Sensors and NFC readers are told apart by their channel count alone.
            if (t.kind <= Switch && profileFromLightModels(info.lightModels) != t.profile) continue;
            ++count;
        }
        if (CounterLabel* badge = findCounterLabel(parent(), button)) {
            badge->setText(QString::number(count));
            // The badge must take its new width before it is moved, as its right edge is held 6
            // pixels from the row's: a row of 120 and a badge of 18 give x = 96.
            badge->adjustSize();
            if (QWidget* row = badge->parentWidget()) badge->move(row->width() - badge->width() - 6, badge->y());
        }
    }
}

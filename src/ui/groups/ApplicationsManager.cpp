/*
 * Maps the selected text to an application id and passes it to the palette, the groups panel and
 * the signal's listeners, in that order.
 */
#include "ui/groups/ApplicationsManager.h"

#include <QComboBox>

#include "ui/groups/GroupsManager.h"

void ApplicationsManager::setup(QComboBox* box, std::function<void(int)> palette, GroupsManager* groups) {
    comboBox = box;
    setPaletteApplication_ = std::move(palette);
    groupsManager = groups;
    if (box) {
        box->setProperty("dialogTheme", true);
        connect(box, &QComboBox::currentTextChanged, this, &ApplicationsManager::onApplicationTextChanged);
    }
    // The start value is set and announced without reading the box's current text.
    currentApplication = 1;
    if (setPaletteApplication_) setPaletteApplication_(1);
    if (groupsManager) groupsManager->setApplication(1);
    emit currentApplicationChanged(1);
}

void ApplicationsManager::onApplicationTextChanged(const QString& text) {
    int id = 0;
    if (text == QLatin1String("Lighting")) id = 1;
    else if (text == QLatin1String("HVAC")) id = 2;
    else if (text == QLatin1String("Access Control")) id = 3;
    // An unknown or empty text, as when the box is cleared, keeps the current application.
    if (id == 0) return;
    // Stored before anyone is told, so listeners that read currentApplication see the new id.
    currentApplication = id;
    if (setPaletteApplication_) setPaletteApplication_(id);
    if (groupsManager) groupsManager->setApplication(currentApplication);
    emit currentApplicationChanged(currentApplication);
}

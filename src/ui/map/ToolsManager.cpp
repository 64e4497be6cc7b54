#include "ui/map/ToolsManager.h"

#include <QAbstractButton>
#include <QButtonGroup>

#include "ui/common/CheckableTextButton.h"
#include "ui/map/Canvas.h"
#include "ui/map/ExclusiveButton.h"

ToolsManager::ToolsManager(QObject* parent) : QObject(parent) {}

ToolsManager::~ToolsManager() = default;

void ToolsManager::setToolButtons(const QList<QAbstractButton*>& buttons) {
    toolGroup = new QButtonGroup(this);
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        QAbstractButton* button = buttons[i];
        toolGroup->addButton(button, static_cast<int>(i));
        if (auto* exclusive = qobject_cast<ExclusiveButton*>(button)) exclusive->group = toolGroup;
        connect(button, &QAbstractButton::toggled, this, [this, button](bool checked) { onToolButtonToggled(button, checked); });
    }
    toolGroup->setExclusive(true);
    if (groupsManager) {
        connect(groupsManager, SIGNAL(disableLassoSelectTool()), this, SLOT(onDisableLassoSelectTool()));
        connect(groupsManager, SIGNAL(enableLassoSelectTool()), this, SLOT(onEnableLassoSelectTool()));
    }
}

void ToolsManager::uncheckEraseMode() {
    if (eraseModeButton && eraseModeButton->isChecked()) eraseModeButton->setChecked(false);
}

void ToolsManager::onToolButtonToggled(QObject* button, bool checked) {
    if (!ready()) return;
    if (checked) {
        if (button) uncheckEraseMode();
        currentTool = button;
        canvas->activeLassoTool = qobject_cast<CheckableTextButton*>(button);
    } else if (button == currentTool) {
        currentTool = nullptr;
        canvas->activeLassoTool = nullptr;
    }
}

void ToolsManager::onEnableLassoSelectTool() {
    auto* owner = parent();
    auto* selectTool = owner ? owner->findChild<CheckableTextButton*>(QStringLiteral("selectTool")) : nullptr;
    if (!ready()) return;
    if (selectTool) uncheckEraseMode();
    currentTool = selectTool;
    canvas->activeLassoTool = selectTool;
}

void ToolsManager::onDisableLassoSelectTool() {
    if (!ready()) return;
    currentTool = nullptr;
    canvas->activeLassoTool = nullptr;
}

void ToolsManager::onEraseModeToggled(bool checked) {
    if (!ready()) return;
    canvas->eraseMode = checked;
    if (!checked) return;
    canvas->activeLassoTool = nullptr;
    currentTool = nullptr;
    if (clearGroupSelection) clearGroupSelection();
}

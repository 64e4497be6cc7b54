#pragma once
#include <QString>

// The groups list's style sheet, shared with the create dialog's colour list.
inline QString groupsListStyleSheet() {
    return QStringLiteral(
        "\n        QListWidget { outline: none; padding: 0px; }\n        QListWidget::item:selected { border: none; }\n"
        "        QListWidget::item { padding: 0px; margin: 0px; }\n    ");
}

/*
 * Keeps a queue of prepared answers and feeds them to the application's dialogs through a callback
 * installed for the object's lifetime. Each request is recorded before the queue is looked at. An
 * answer by button text is stored as text and turned into an index only when the dialog is asked,
 * because its buttons are known only then.
 */
#include "uisupport/DialogScript.h"

namespace uitest {

DialogScript::DialogScript()
{
    ui::setDialogAnswerer([this](const ui::DialogRequest& request) {
        asked_.append(request);
        if (answers_.isEmpty()) return ui::DialogAnswer{};
        auto [answer, buttonText] = answers_.takeFirst();
        if (!buttonText.isEmpty()) {
            // Clears the standard choice so that only the custom button counts. If several buttons
            // share the text, the last one is taken.
            answer.button = QMessageBox::NoButton;
            answer.accepted = false;
            for (qsizetype i = 0; i < request.customButtons.size(); ++i)
                if (request.customButtons[i].text == buttonText) answer.customButton = int(i);
        }
        return answer;
    });
}

// The callback captures `this`, so it must be gone before the object is.
DialogScript::~DialogScript() { ui::setDialogAnswerer({}); }

void DialogScript::answer(QMessageBox::StandardButton button)
{
    ui::DialogAnswer a;
    a.button = button;
    a.accepted = button == QMessageBox::Ok || button == QMessageBox::Yes;
    answers_.append({a, QString()});
}

void DialogScript::answerButton(const QString& text) { answers_.append({ui::DialogAnswer{}, text}); }

void DialogScript::answerValue(const QVariant& value, bool accepted)
{
    ui::DialogAnswer a;
    a.value = value;
    a.accepted = accepted;
    a.button = accepted ? QMessageBox::Ok : QMessageBox::Cancel;
    answers_.append({a, QString()});
}

QStringList DialogScript::titles() const
{
    QStringList out;
    for (const ui::DialogRequest& r : asked_)
        out << r.title;
    return out;
}

QStringList DialogScript::texts() const
{
    QStringList out;
    for (const ui::DialogRequest& r : asked_)
        out << r.text;
    return out;
}

}  // namespace uitest

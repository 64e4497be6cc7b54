#include "uisupport/DialogScript.h"

namespace uitest {

DialogScript::DialogScript()
{
    ui::setDialogAnswerer([this](const ui::DialogRequest& request) {
        asked_.append(request);
        return answers_.isEmpty() ? ui::DialogAnswer{} : answers_.takeFirst();
    });
}

DialogScript::~DialogScript() { ui::setDialogAnswerer({}); }

void DialogScript::answer(QMessageBox::StandardButton button)
{
    ui::DialogAnswer a;
    a.button = button;
    a.accepted = button == QMessageBox::Ok || button == QMessageBox::Yes;
    answers_.append(a);
}

void DialogScript::answerValue(const QVariant& value, bool accepted)
{
    ui::DialogAnswer a;
    a.value = value;
    a.accepted = accepted;
    a.button = accepted ? QMessageBox::Ok : QMessageBox::Cancel;
    answers_.append(a);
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

#pragma once
// Answers the dialogs of ui::askDialog in order from a script, and records
// every request, while it lives. A dialog asked with no answer left gets the
// default answer (Ok / accepted with an empty value) and is still recorded.
#include <QList>
#include <QPair>
#include <QStringList>

#include "ui/common/Dialogs.h"

namespace uitest {

class DialogScript {
public:
    DialogScript();
    ~DialogScript();
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;

    void answer(QMessageBox::StandardButton button);
    void answerValue(const QVariant& value, bool accepted = true);
    void answer(const ui::DialogAnswer& answer) { answers_.append({answer, QString()}); }
    // Chooses the box's custom button with that text (none when it has no such button).
    void answerButton(const QString& text);

    const QList<ui::DialogRequest>& asked() const { return asked_; }
    QStringList titles() const;
    QStringList texts() const;

private:
    // An answer, or the text of the custom button to choose.
    QList<QPair<ui::DialogAnswer, QString>> answers_;
    QList<ui::DialogRequest> asked_;
};

}  // namespace uitest

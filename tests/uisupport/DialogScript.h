#pragma once
// Answers the dialogs of ui::askDialog in order from a script, and records
// every request, while it lives. A dialog asked with no answer left gets the
// default answer (Ok / accepted with an empty value) and is still recorded.
#include <QList>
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
    void answer(const ui::DialogAnswer& answer) { answers_.append(answer); }

    const QList<ui::DialogRequest>& asked() const { return asked_; }
    QStringList titles() const;
    QStringList texts() const;

private:
    QList<ui::DialogAnswer> answers_;
    QList<ui::DialogRequest> asked_;
};

}  // namespace uitest

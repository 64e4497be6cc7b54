/*
 * Appends a copy of each wrapper call to a list through an observer, and answers queries by
 * walking that list. The observer captures `this`, so the destructor removes it before the list is
 * destroyed.
 */
#include "uisupport/WrapperCallLog.h"

namespace uitest {

WrapperCallLog::WrapperCallLog()
{
    ui::setWrapperCallObserver([this](const ui::WrapperCall& call) { calls_.append(call); });
}

WrapperCallLog::~WrapperCallLog() { ui::setWrapperCallObserver({}); }

QStringList WrapperCallLog::slotNames() const
{
    QStringList names;
    for (const ui::WrapperCall& c : calls_)
        names << QString::fromLatin1(c.slot);
    return names;
}

QList<ui::WrapperCall> WrapperCallLog::callsOf(const QByteArray& slot) const
{
    QList<ui::WrapperCall> out;
    for (const ui::WrapperCall& c : calls_)
        if (c.slot == slot)
            out.append(c);
    return out;
}

}  // namespace uitest

#pragma once
// Records every request the user interface sends the wrapper by slot name,
// while it lives (one at a time).
#include <QList>
#include <QStringList>

#include "ui/common/WrapperCall.h"

namespace uitest {

class WrapperCallLog {
public:
    WrapperCallLog();
    ~WrapperCallLog();
    WrapperCallLog(const WrapperCallLog&) = delete;
    WrapperCallLog& operator=(const WrapperCallLog&) = delete;

    const QList<ui::WrapperCall>& calls() const { return calls_; }
    // The slot names in call order.
    QStringList slotNames() const;
    // The calls of one slot, in order.
    QList<ui::WrapperCall> callsOf(const QByteArray& slot) const;
    int count(const QByteArray& slot) const { return int(callsOf(slot).size()); }
    void clear() { calls_.clear(); }

private:
    QList<ui::WrapperCall> calls_;
};

}  // namespace uitest

#include "ui/common/WrapperCall.h"

#include <QDebug>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

namespace ui {
namespace {
QMutex observerMutex;
WrapperCallObserver& observerSlot()
{
    static WrapperCallObserver observer;
    return observer;
}
}  // namespace

void setWrapperCallObserver(WrapperCallObserver observer)
{
    QMutexLocker lock(&observerMutex);
    observerSlot() = std::move(observer);
}

namespace detail {

QMetaMethod findWrapperSlot(const QObject* target, const char* slot, const QMetaType* types, int count)
{
    const QMetaObject* meta = target->metaObject();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        if (m.methodType() != QMetaMethod::Slot || m.name() != slot || m.parameterCount() != count)
            continue;
        bool same = true;
        for (int p = 0; p < count && same; ++p)
            same = m.parameterMetaType(p) == types[p];
        if (same)
            return m;
    }
    qWarning().noquote() << "[UI] wrapper has no slot" << slot << "taking these" << count << "arguments";
    return {};
}

void reportWrapperCall(const char* slot, QVariantList args, bool delivered)
{
    WrapperCallObserver observer;
    {
        QMutexLocker lock(&observerMutex);
        observer = observerSlot();
    }
    if (observer)
        observer(WrapperCall{QByteArray(slot), std::move(args), delivered});
}

}  // namespace detail
}  // namespace ui

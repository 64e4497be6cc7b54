#pragma once
// Queued requests to the mesh host wrapper by slot name.
//
// Every request that the user interface sends by name goes through
// invokeWrapper, which finds the slot by its name and argument types before
// queueing it, so a misspelt name or a wrong argument type is a logged
// failure instead of a silent no-op. Tests observe every call here.
#include <QByteArray>
#include <QMetaMethod>
#include <QMetaType>
#include <QObject>
#include <QVariant>
#include <QVariantList>

#include <array>
#include <functional>

namespace ui {

struct WrapperCall {
    QByteArray slot;
    QVariantList args;
    bool delivered = false;  // the slot was found and the call queued
};
using WrapperCallObserver = std::function<void(const WrapperCall&)>;

// Tests: sees every call (delivered or not). Pass {} to remove.
void setWrapperCallObserver(WrapperCallObserver observer);

namespace detail {
QMetaMethod findWrapperSlot(const QObject* target, const char* slot, const QMetaType* types, int count);
void reportWrapperCall(const char* slot, QVariantList args, bool delivered);
}  // namespace detail

template <typename... Args>
bool invokeWrapper(QObject* target, const char* slot, const Args&... args)
{
    bool delivered = false;
    if (target) {
        const std::array<QMetaType, sizeof...(Args)> types{QMetaType::fromType<Args>()...};
        const QMetaMethod method = detail::findWrapperSlot(target, slot, types.data(), int(types.size()));
        if (method.isValid())
            delivered = method.invoke(target, Qt::QueuedConnection,
                                      QGenericArgument(QMetaType::fromType<Args>().name(), &args)...);
    }
    detail::reportWrapperCall(slot, QVariantList{QVariant::fromValue(args)...}, delivered);
    return delivered;
}

}  // namespace ui

#pragma once
// The lines written to the Qt debug output while a capture lives.
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace hosttest {

class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    QStringList taken() const;
    // The lines that begin with `prefix`, in order.
    QStringList startingWith(const QString& prefix) const;

private:
    QtMessageHandler previous_ = nullptr;
};

}  // namespace hosttest

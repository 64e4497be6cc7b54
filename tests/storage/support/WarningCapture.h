#pragma once
// Collects what goes to Qt's message log while it lives.
#include <QString>
#include <QStringList>

namespace testsupport {

class WarningCapture {
public:
    WarningCapture();
    ~WarningCapture();
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;

    const QStringList& lines() const;
    bool contains(const QString& text) const;  // some line holds `text`
    void clear();
};

}  // namespace testsupport

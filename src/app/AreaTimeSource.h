#pragma once
// The area manager's time: the autosave shot and the saving overlay's
// stopwatch. Tests move it on instead of waiting.
#include <QObject>

#include <functional>
#include <memory>

class AreaTimeSource {
public:
    virtual ~AreaTimeSource() = default;

    // The single autosave shot: starting replaces a pending one.
    virtual void startShot(int ms, std::function<void()> fire) = 0;
    virtual void stopShot() = 0;
    virtual bool shotActive() const = 0;

    // A monotonic clock in milliseconds, and a pause on the GUI thread.
    virtual qint64 nowMs() const = 0;
    virtual void sleep(int ms) = 0;
};

// QTimer (a child of `parent`), QElapsedTimer and a real sleep.
std::unique_ptr<AreaTimeSource> makeQtAreaTimeSource(QObject* parent);

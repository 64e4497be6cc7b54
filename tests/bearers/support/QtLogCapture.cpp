#include "support/QtLogCapture.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace {

struct Sink {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> lines;
    int users = 0;
    QtMessageHandler previous = nullptr;
};

Sink& sink() {
    static Sink s;
    return s;
}

void handler(QtMsgType, const QMessageLogContext&, const QString& message) {
    Sink& s = sink();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.lines.push_back(message.toStdString());
    }
    s.cv.notify_all();
}

}  // namespace

QtLogCapture::QtLogCapture() {
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.users++ == 0) {
        s.lines.clear();
        s.previous = qInstallMessageHandler(handler);
    }
}

QtLogCapture::~QtLogCapture() {
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (--s.users == 0) qInstallMessageHandler(s.previous);
}

std::vector<std::string> QtLogCapture::lines() const {
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.lines;
}

std::vector<std::string> QtLogCapture::linesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& l : lines()) {
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
}

bool QtLogCapture::waitForLine(const std::string& line, std::chrono::milliseconds timeout) const {
    Sink& s = sink();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.cv.wait_for(lock, timeout, [&] { return std::find(s.lines.begin(), s.lines.end(), line) != s.lines.end(); });
}

bool QtLogCapture::waitForPrefix(const std::string& prefix, std::chrono::milliseconds timeout) const {
    Sink& s = sink();
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.cv.wait_for(lock, timeout, [&] {
        return std::any_of(s.lines.begin(), s.lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    });
}

void QtLogCapture::clear() {
    Sink& s = sink();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.lines.clear();
}

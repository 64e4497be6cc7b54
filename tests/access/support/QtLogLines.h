#pragma once
// Collects the lines written to Qt's message log while it lives (one at a
// time; the lines of the test thread and of threads the test waits for).
#include <QString>
#include <QStringList>

class QtLogLines {
public:
    QtLogLines();
    ~QtLogLines();
    QtLogLines(const QtLogLines&) = delete;
    QtLogLines& operator=(const QtLogLines&) = delete;

    // Every line so far that contains `needle` (all lines for an empty one).
    QStringList lines(const QString& needle = {}) const;
    bool contains(const QString& line) const { return lines().contains(line); }
    void clear();
};

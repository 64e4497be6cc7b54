#pragma once
// Captures the lines written to the Qt debug output while it lives (from any
// thread), and lets a test wait for one.
#include <chrono>
#include <string>
#include <vector>

class QtLogCapture {
public:
    QtLogCapture();
    ~QtLogCapture();
    QtLogCapture(const QtLogCapture&) = delete;
    QtLogCapture& operator=(const QtLogCapture&) = delete;

    std::vector<std::string> lines() const;
    // Lines that begin with `prefix`, in order.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const;
    bool waitForLine(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool waitForPrefix(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    void clear();
};

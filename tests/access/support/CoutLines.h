#pragma once
// Captures the standard output for the life of the object and hands back its
// lines. Writers on other threads must be quiet (the test thread waits for
// them) whenever the lines are read.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

class CoutLines {
public:
    CoutLines() : old_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CoutLines() { std::cout.rdbuf(old_); }
    CoutLines(const CoutLines&) = delete;
    CoutLines& operator=(const CoutLines&) = delete;

    // Every line so far that contains `needle` (all lines for an empty one).
    std::vector<std::string> lines(const std::string& needle = "") const {
        std::vector<std::string> out;
        std::istringstream in(text_.str());
        for (std::string line; std::getline(in, line);) {
            if (line.find(needle) != std::string::npos) out.push_back(line);
        }
        return out;
    }
    bool contains(const std::string& needle) const { return text_.str().find(needle) != std::string::npos; }
    void clear() { text_.str(""); }

private:
    std::ostringstream text_;
    std::streambuf* old_;
};

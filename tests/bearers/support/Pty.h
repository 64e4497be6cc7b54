#pragma once
// A bare pseudo-terminal for tests that look at the bytes on the line.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class TestPty {
public:
    TestPty();
    ~TestPty();
    TestPty(const TestPty&) = delete;
    TestPty& operator=(const TestPty&) = delete;

    const std::string& path() const { return path_; }
    unsigned portNumber() const { return portNumber_; }

    // Writes to the far end of the line (towards the port that opened the slave).
    void write(const std::vector<uint8_t>& bytes);
    // Reads what the port sent until `count` bytes arrived or the time-out passed.
    std::vector<uint8_t> read(std::size_t count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // True once the port has sent something (nothing is read).
    bool waitOutput(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True once the port has read every byte written towards it (the queue
    // stayed empty for 20 ms).
    bool waitInputDrained(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The far end goes away, as a pulled adapter: the port's line hangs up.
    void hangUp();

private:
    int master_ = -1;
    int slave_ = -1;  // held so that the line stays up between opens
    std::string path_;
    unsigned portNumber_ = 0;
};

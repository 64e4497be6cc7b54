#pragma once
// The host's end of a simulated dongle's line, raw POSIX, for tests of the simulated devices alone.
#include <chrono>
#include <optional>
#include <string>

#include "sim/SimDongleFrames.h"

class HostLine {
public:
    explicit HostLine(const std::string& path);
    ~HostLine();
    HostLine(const HostLine&) = delete;
    HostLine& operator=(const HostLine&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    void send(uint8_t command, const std::vector<uint8_t>& payload);
    // The next frame from the dongle, or nothing within the time-out.
    std::optional<sim::DongleFrame> next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The next frame of `command` (others are skipped).
    std::optional<sim::DongleFrame> nextOf(uint8_t command, std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    int fd_ = -1;
    sim::DongleFrameReader reader_;
};

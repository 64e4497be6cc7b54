#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bearers/ComPortList.h"
#include "bearers/ComPortWin.h"
#include "platform/SerialPort.h"
#include "support/Pty.h"

using namespace std::chrono_literals;

namespace {

// Collects what the port's callbacks report.
struct PortEvents {
    std::mutex m;
    std::condition_variable cv;
    std::vector<bool> statuses;
    std::vector<uint8_t> received;

    void install(ComPortWin& port) {
        port.setStatusCallback([this](bool ok) {
            std::lock_guard lock(m);
            statuses.push_back(ok);
            cv.notify_all();
        });
        port.setRxCallback([this](const std::list<uint8_t>& chunk) {
            std::lock_guard lock(m);
            received.insert(received.end(), chunk.begin(), chunk.end());
            cv.notify_all();
        });
    }
    bool waitStatuses(std::size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 5s, [&] { return statuses.size() >= n; });
    }
    bool waitReceived(std::size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 5s, [&] { return received.size() >= n; });
    }
};

ComPortSettings settingsFor(unsigned portNumber) {
    ComPortSettings s;
    s.portNumber = portNumber;
    return s;
}

double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

}  // namespace

TEST(SerialPortPaths, numbers_map_to_device_paths_both_ways) {
    EXPECT_EQ(platform::serialPortPath(1), "/dev/ttyUSB0");
    EXPECT_EQ(platform::serialPortPath(100), "/dev/ttyUSB99");
    EXPECT_EQ(platform::serialPortPath(101), "/dev/ttyACM0");
    EXPECT_EQ(platform::serialPortPath(0), "");
    EXPECT_EQ(platform::serialPortPath(500), "");
    EXPECT_EQ(platform::serialPortNumber("/dev/ttyUSB3"), 4u);
    EXPECT_EQ(platform::serialPortNumber("/dev/ttyACM2"), 103u);

    const unsigned pts = platform::serialPortNumber("/dev/pts/77");
    EXPECT_GE(pts, 1001u);
    EXPECT_EQ(platform::serialPortNumber("/dev/pts/77"), pts);
    EXPECT_EQ(platform::serialPortPath(pts), "/dev/pts/77");
    // Not the fixed form of ttyUSB1: must not alias port 2.
    EXPECT_GE(platform::serialPortNumber("/dev/ttyUSB01"), 1001u);
}

TEST(ComPortWin, open_fails_on_missing_path_then_opens_a_real_one_exclusively) {
    TestPty pty;
    ComPortWin port;
    EXPECT_FALSE(port.open(settingsFor(platform::serialPortNumber("/dev/no-such-serial-device"))));
    EXPECT_FALSE(port.isOpen());
    ASSERT_TRUE(port.open(settingsFor(pty.portNumber())));
    EXPECT_FALSE(port.open(settingsFor(pty.portNumber()))) << "already open";

    ComPortWin other;
    EXPECT_FALSE(other.open(settingsFor(pty.portNumber()))) << "the device is taken";
    port.close();
    EXPECT_TRUE(other.open(settingsFor(pty.portNumber())));
}

TEST(SerialDevice, a_failed_open_keeps_the_systems_reason_for_its_thread) {
    TestPty pty;
    const std::string plainFile = ::testing::TempDir() + "serial_open_reason_plain_file";
    { std::FILE* f = std::fopen(plainFile.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    auto taken = platform::SerialDevice::open(pty.path(), {});
    ASSERT_TRUE(taken);
    EXPECT_EQ(platform::SerialDevice::lastOpenError(), "");
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {"/dev/no-such-serial-device", "No such file or directory"},
        {plainFile, "Inappropriate ioctl for device"},
        {pty.path(), "Device or resource busy"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(platform::SerialDevice::open(c.path, {})) << c.path;
        EXPECT_EQ(platform::SerialDevice::lastOpenError(), c.reason) << c.path;
        std::string elsewhere = "unset";
        std::thread([&] { elsewhere = platform::SerialDevice::lastOpenError(); }).join();
        EXPECT_EQ(elsewhere, "") << "another thread's open is not this one's";
    }
    std::remove(plainFile.c_str());
}

TEST(ComPortWin, writes_reach_the_line_in_order_each_with_one_status) {
    TestPty pty;
    ComPortWin port;
    PortEvents events;
    events.install(port);
    ASSERT_TRUE(port.open(settingsFor(pty.portNumber())));

    const std::vector<uint8_t> a{0xFD, 0x01, 0x03, 0x01, 0x99, 0xCB};
    const std::vector<uint8_t> b{0x10, 0x11, 0x12};
    ASSERT_TRUE(port.write(a.data(), a.size()));
    ASSERT_TRUE(port.write(b.data(), b.size()));

    std::vector<uint8_t> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(pty.read(expected.size()), expected);
    ASSERT_TRUE(events.waitStatuses(2));
    port.close();
    EXPECT_EQ(events.statuses, (std::vector<bool>{true, true}));
}

TEST(ComPortWin, refuses_empty_null_and_closed_writes) {
    TestPty pty;
    ComPortWin port;
    const uint8_t byte = 0x42;
    EXPECT_FALSE(port.write(&byte, 1)) << "closed";
    ASSERT_TRUE(port.open(settingsFor(pty.portNumber())));
    EXPECT_FALSE(port.write(&byte, 0));
    EXPECT_FALSE(port.write(nullptr, 1));
    port.close();
    EXPECT_FALSE(port.write(&byte, 1));
    port.close();  // a second close is harmless
}

TEST(ComPortWin, delivers_received_bytes_and_drops_them_while_no_callback_is_set) {
    TestPty pty;
    ComPortWin port;
    PortEvents events;
    events.install(port);
    ASSERT_TRUE(port.open(settingsFor(pty.portNumber())));

    pty.write({1, 2, 3});
    ASSERT_TRUE(events.waitReceived(3));

    port.setRxCallback(nullptr);
    pty.write({4, 5});
    ASSERT_TRUE(pty.waitInputDrained());  // read while no callback was set
    events.install(port);
    pty.write({6});
    ASSERT_TRUE(events.waitReceived(4));
    port.close();
    EXPECT_EQ(events.received, (std::vector<uint8_t>{1, 2, 3, 6}));
}

TEST(ComPortWin, close_joins_an_idle_writer_and_one_stuck_mid_write) {
    TestPty pty;
    ComPortWin port;
    PortEvents events;
    events.install(port);

    ASSERT_TRUE(port.open(settingsFor(pty.portNumber())));
    port.close();  // idle writer
    EXPECT_FALSE(port.isOpen());

    ASSERT_TRUE(port.open(settingsFor(pty.portNumber())));
    // Nobody reads the line: the first buffer fills it and the writer waits.
    const std::vector<uint8_t> big(1 << 20, 0x11);
    const std::vector<uint8_t> queued(64, 0xEE);
    ASSERT_TRUE(port.write(big.data(), big.size()));
    ASSERT_TRUE(port.write(queued.data(), queued.size()));
    ASSERT_TRUE(port.write(queued.data(), queued.size()));
    ASSERT_TRUE(pty.waitOutput()) << "the writer has started on the big buffer";
    port.close();
    EXPECT_FALSE(port.isOpen());
    ASSERT_TRUE(events.waitStatuses(1));
    EXPECT_EQ(events.statuses, std::vector<bool>{false}) << "the cut write fails, the queued ones never run";

    // Buffers queued for the old session never go out after the next open.
    pty.read(big.size(), 200ms);
    ASSERT_TRUE(port.open(settingsFor(pty.portNumber())));
    const uint8_t marker = 0x55;
    ASSERT_TRUE(port.write(&marker, 1));
    std::vector<uint8_t> got;
    while (std::find(got.begin(), got.end(), marker) == got.end()) {
        auto more = pty.read(1, 2s);
        ASSERT_FALSE(more.empty());
        got.insert(got.end(), more.begin(), more.end());
    }
    EXPECT_EQ(std::count(got.begin(), got.end(), 0xEE), 0);
    port.close();
}

TEST(ComPortWin, an_idle_open_port_does_not_spin) {
    TestPty pty;
    ComPortWin port;
    ASSERT_TRUE(port.open(settingsFor(pty.portNumber())));
    const double before = processCpuMs();
    std::this_thread::sleep_for(200ms);  // nothing to wait for: idleness is the point
    const double used = processCpuMs() - before;
    port.close();
    EXPECT_LT(used, 20.0) << "the reader or writer is busy while nothing happens";
}

TEST(SerialDevice, a_hung_up_line_waits_as_hangup_not_as_readable) {
    TestPty pty;
    auto device = platform::SerialDevice::open(pty.path(), {});
    ASSERT_TRUE(device);
    platform::WakeEvent wake;
    EXPECT_EQ(device->waitReadable(wake, 0), platform::SerialWait::TimedOut);
    pty.hangUp();
    EXPECT_EQ(device->waitReadable(wake, 1000), platform::SerialWait::Hangup);
    EXPECT_EQ(device->waitWritable(wake, 1000), platform::SerialWait::Hangup);
}

TEST(ComPortWin, a_line_whose_far_end_goes_is_reported_once_and_costs_no_cpu) {
    auto pty = std::make_unique<TestPty>();
    ComPortWin port;
    PortEvents events;
    events.install(port);
    std::mutex m;
    std::condition_variable cv;
    int lostCalls = 0;
    port.setLineLostCallback([&] {
        std::lock_guard lock(m);
        ++lostCalls;
        cv.notify_all();
    });
    ASSERT_TRUE(port.open(settingsFor(pty->portNumber())));
    pty->write({1, 2, 3});
    ASSERT_TRUE(events.waitReceived(3));
    EXPECT_FALSE(port.lineLost());

    pty->hangUp();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return lostCalls > 0; }));
    }
    EXPECT_TRUE(port.lineLost());
    const uint8_t byte = 0x42;
    EXPECT_FALSE(port.write(&byte, 1)) << "nothing is queued for a line that has gone";

    const double before = processCpuMs();
    std::this_thread::sleep_for(200ms);  // nothing to wait for: idleness is the point
    EXPECT_LT(processCpuMs() - before, 20.0) << "the reader spins on the hung-up line";
    {
        std::lock_guard lock(m);
        EXPECT_EQ(lostCalls, 1);
    }
    port.close();
    EXPECT_FALSE(port.isOpen());

    // The device back, on a new line: the same port object opens it and reads.
    pty = std::make_unique<TestPty>();
    ASSERT_TRUE(port.open(settingsFor(pty->portNumber())));
    EXPECT_FALSE(port.lineLost());
    pty->write({4});
    ASSERT_TRUE(events.waitReceived(4));
    port.close();
    std::lock_guard lock(m);
    EXPECT_EQ(lostCalls, 1) << "a normal close is not a lost line";
}

TEST(ComPortList, every_listed_port_maps_back_to_its_path) {
    for (const ComPortEntry& e : availableComPorts()) {
        EXPECT_NE(e.portNumber, 0u);
        EXPECT_EQ(platform::serialPortPath(e.portNumber), e.path);
    }
}

/*
 * Feeds decoded dongle frames to a scanner for unprovisioned devices and checks the commands it
 * sends, the events it raises, the list it keeps and the line it prints. The fixture works without
 * a serial line: a lambda takes the commands, and both commands and events are noted in one
 * sequence so that their order can be compared. Frames count only between startScan and stopScan,
 * and devices are told apart by UUID. The last test joins scanner, bearer and simulated dongle, so
 * there events also come from the port's reader thread and the shared list needs a lock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "bearers/DongleBearerIo.h"
#include "bearers/DongleUnprovScanner.h"
#include "sim/SimDongle.h"
#include "support/FrameCollector.h"

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// Holds a copy of the payload, because the scanner hands over only a pointer and a length. The
// defaulted comparison lets whole command lists be checked at once.
struct SentCommand {
    uint8_t command;
    Bytes payload;
    bool operator==(const SentCommand&) const = default;
};

// A scanner whose commands and events are recorded in one sequence.
struct ScannerFixture : ::testing::Test {
    std::vector<std::string> sequence;
    std::vector<SentCommand> sent;
    std::vector<UiEvent> events;
    // Declared after the vectors its lambda writes to, so they are built before the scanner and
    // destroyed after it.
    DongleUnprovScanner scanner{[this](uint8_t c, const uint8_t* p, std::size_t n) {
        sent.push_back({c, Bytes(p, p + n)});
        sequence.push_back("cmd " + std::to_string(c));
    }};

    void SetUp() override {
        // With no stop wait, stopScan does not slow the tests down.
        scanner.setStopWait(0ms);
        scanner.setResultCallback([this](const UiEvent& e) {
            events.push_back(e);
            sequence.push_back("event " + std::to_string(static_cast<int>(e.kind)));
        });
    }

    // A decoded 0x00 frame carrying an Unprovisioned Device beacon.
    static Bytes beaconFrame(uint8_t uuidByte, uint8_t macByte, int8_t rssi, uint32_t rxTime,
                             std::size_t extra = 0) {
        // Payload layout: MAC at 0 to 5, AD type 0x2B at 6, beacon type 0x00 at 7, UUID at 8 to
        // 23, OOB information at 24 and 25, then the optional extra bytes, four bytes of receive
        // time and one of RSSI. Without extra bytes that is 31.
        Bytes payload{macByte, 0x22, 0x33, 0x44, 0x55, 0x66, 0x2B, 0x00};
        for (int i = 0; i < 16; ++i) payload.push_back(static_cast<uint8_t>(uuidByte + i));
        payload.push_back(0x00);  // OOB information
        payload.push_back(0x00);
        payload.insert(payload.end(), extra, 0xAA);
        // Low byte first: 0x01020304 goes in as 04 03 02 01. Time and RSSI stay the last five
        // bytes even when extra bytes are put before them.
        for (int i = 0; i < 4; ++i) payload.push_back(static_cast<uint8_t>(rxTime >> (8 * i)));
        payload.push_back(static_cast<uint8_t>(rssi));
        // The length is payload + 2, which equals the size of the decoded frame: 31 + 2 = 33 both
        // ways.
        Bytes frame{0x00, static_cast<uint8_t>(payload.size() + 2)};
        frame.insert(frame.end(), payload.begin(), payload.end());
        return frame;
    }
};

}  // namespace

TEST_F(ScannerFixture, start_raises_before_sending_and_stop_sends_before_raising) {
    scanner.startScan();
    EXPECT_TRUE(scanner.isScanning());
    scanner.stopScan();
    EXPECT_FALSE(scanner.isScanning());
    // Commands appear in decimal, so 128 is 0x80. The first event and command come from startScan,
    // the other two commands and event 1 from stopScan.
    EXPECT_EQ(sequence, (std::vector<std::string>{"event 0", "cmd 128", "cmd 128", "cmd 1", "event 1"}));
    EXPECT_EQ(sent, (std::vector<SentCommand>{{0x80, {0x00}}, {0x80, {0x00}}, {0x01, {0x01}}}));
}

TEST_F(ScannerFixture, lists_a_beaconing_device_with_mac_rssi_and_receive_time) {
    scanner.startScan();
    testing::internal::CaptureStdout();
    scanner.onDongleFrame(beaconFrame(0xA0, 0x11, -61, 0x01020304));
    const std::string out = testing::internal::GetCapturedStdout();
    // The readable MAC is the received one with its bytes reversed, while macRaw keeps the order
    // of the frame. The receive time 0x01020304 is printed as 16909060.
    EXPECT_EQ(out,
              "[SCAN][RAW] uuid=A0A1A2A3A4A5A6A7A8A9AAABACADAEAF mac=66:55:44:33:22:11 "
              "macRaw=112233445566 rssi=-61 rxTime=16909060\n");

    // The first event is the one startScan raised, so the device is at index 1.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, UiEventKind::DeviceFound);
    ASSERT_TRUE(events[1].device);
    const FoundDevice& d = *events[1].device;
    EXPECT_EQ(d.mac, (std::array<uint8_t, 6>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    EXPECT_EQ(d.uuid[0], 0xA0);
    EXPECT_EQ(d.uuid[15], 0xAF);
    EXPECT_EQ(d.rssi, -61);
    EXPECT_EQ(d.rxTime, 0x01020304u);
    EXPECT_EQ(d.index, 0);
    EXPECT_TRUE(d.name.empty());
}

TEST_F(ScannerFixture, keeps_one_entry_per_uuid_with_its_first_index) {
    scanner.startScan();
    testing::internal::CaptureStdout();
    scanner.onDongleFrame(beaconFrame(0x50, 0x01, -40, 1));
    scanner.onDongleFrame(beaconFrame(0x10, 0x02, -41, 2));
    scanner.onDongleFrame(beaconFrame(0x50, 0x09, -70, 3));  // first device again, other address
    // Google Test allows one stdout capture at a time, so this one has to end before the next
    // begins, even though its text is not needed.
    testing::internal::GetCapturedStdout();

    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].kind, UiEventKind::DeviceUpdated);
    // An update takes over the new address, RSSI and time but keeps the index from the first
    // sighting.
    EXPECT_EQ(events[3].device->mac[0], 0x09);
    EXPECT_EQ(events[3].device->index, 0);
    EXPECT_EQ(events[3].device->rxTime, 3u);

    const auto list = scanner.results();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].uuid[0], 0x10) << "in UUID order";
    EXPECT_EQ(list[0].index, 1);
    EXPECT_EQ(list[1].index, 0);

    // Clearing does not stop the scan: the next beacon is accepted without another startScan.
    scanner.clearResults();
    EXPECT_TRUE(scanner.results().empty());
    testing::internal::CaptureStdout();
    scanner.onDongleFrame(beaconFrame(0x10, 0x02, -41, 4));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(events.back().kind, UiEventKind::DeviceFound);
    EXPECT_EQ(events.back().device->index, 0) << "numbering restarts after a clear";
}

TEST_F(ScannerFixture, ignores_reports_that_are_not_unprovisioned_beacons) {
    Bytes tooShort = beaconFrame(0x10, 0x01, -40, 1);
    // Offset 2 skips command and length, so this removes payload byte 24, the first OOB byte. The
    // length byte is then corrected, which leaves the short payload as the only reason to refuse
    // the frame.
    tooShort.erase(tooShort.begin() + 2 + 24);  // 30 payload bytes
    tooShort[1] = static_cast<uint8_t>(tooShort.size());
    Bytes secureBeacon = beaconFrame(0x10, 0x01, -40, 1);
    secureBeacon[2 + 7] = 0x01;
    Bytes networkPdu = beaconFrame(0x10, 0x01, -40, 1);
    networkPdu[2 + 6] = 0x2A;
    Bytes lengthMismatch = beaconFrame(0x10, 0x01, -40, 1);
    // Claims 34 while the frame has 33 bytes.
    lengthMismatch[1] += 1;
    Bytes otherCommand = beaconFrame(0x10, 0x01, -40, 1);
    otherCommand[0] = 0x83;

    testing::internal::CaptureStdout();
    scanner.onDongleFrame(beaconFrame(0x10, 0x01, -40, 1));  // not scanning yet
    scanner.startScan();
    // The last entry is a lone command byte: it has no length byte, so the size must be checked
    // before that is read.
    for (const Bytes& f : {tooShort, secureBeacon, networkPdu, lengthMismatch, otherCommand, Bytes{0x00}})
        scanner.onDongleFrame(f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(events.size(), 1u) << "only ScanStarted";
    EXPECT_TRUE(scanner.results().empty());

    testing::internal::CaptureStdout();
    scanner.onDongleFrame(beaconFrame(0x10, 0x01, -40, 1, 4));  // with a URI hash
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(scanner.results().size(), 1u);
}

TEST(DongleScannerOverTheLine, finds_the_devices_the_simulated_dongle_sees) {
    sim::SimDongle dongle;
    sim::SimUnprovisionedDevice device;
    device.mac = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    device.uuid[0] = 0x77;
    device.rssi = -55;
    dongle.addUnprovisionedDevice(device);

    ComPortWin port;
    DongleBearerIo bearer(port);
    DongleUnprovScanner scanner(
        [&](uint8_t c, const uint8_t* p, std::size_t n) { bearer.sendCommand(c, p, n); });
    scanner.setStopWait(0ms);
    std::mutex m;
    std::vector<FoundDevice> found;
    std::condition_variable cv;
    scanner.setResultCallback([&](const UiEvent& e) {
        // Start and stop events arrive on the test thread and device events on the reader thread,
        // so found is changed only under this lock.
        std::lock_guard lock(m);
        if (e.device) found.push_back(*e.device);
        cv.notify_all();
    });
    // The reader thread stands in for the host worker that feeds the scanner.
    ASSERT_TRUE(ComDongleIo::open(bearer, static_cast<int>(dongle.portNumber()),
                                  [&](const uint8_t* d, std::size_t n) { scanner.onDongleFrame(Bytes(d, d + n)); }));

    testing::internal::CaptureStdout();
    // Unprovisioned beacons before the scan starts are not reported.
    dongle.reportUnprovisionedBeacons();
    scanner.startScan();
    {
        // The lock must be released before stopScan, which raises its event on this thread; the
        // callback would then wait for a mutex its own thread holds.
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return !found.empty(); }));
    }
    scanner.stopScan();
    // Command 0x01 is the last one a stop sends. Once it has arrived, the 0x80 before it has too,
    // and the dongle's scan state can be checked.
    ASSERT_TRUE(dongle.waitForHostFrames(0x01, 1));
    EXPECT_FALSE(dongle.isScanning());
    // Closed before the capture ends and before found is read without the lock, because the reader
    // thread prints and adds to the list while the port is up.
    bearer.close();
    testing::internal::GetCapturedStdout();

    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].uuid, device.uuid);
    EXPECT_EQ(found[0].mac, device.mac);
    EXPECT_EQ(found[0].rssi, -55);
}

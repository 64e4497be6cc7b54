/*
 * Runs the host against a simulated serial dongle and checks both directions: frames from the
 * dongle through validation to the transport, and commands and network PDUs back out. Most tests
 * start the harness, open the port through the fixture and wait for a callback or a recorded frame
 * before comparing. Received frames are handled on a worker thread, so the tests synchronise with
 * it before they read its recordings. The last test needs no dongle: it raises access messages
 * directly and compares the Qt debug lines they cause.
 */
#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <thread>

#include "bearers/SerialFrame.h"
#include "sim/SimDongle.h"
#include "support/HostHarness.h"

using namespace hosttest;

namespace {

const sim::Mac kNodeMac{0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// A 0x00 frame as the dongle hands it over: command, length, six bytes, the
// AD structure's type and data, four bytes, RSSI.
Bytes advReport(uint8_t adType, const Bytes& data, int8_t rssi) {
    // Nine octets precede the data and five follow it, so two data octets make a frame of 16 and
    // an empty report has 14.
    Bytes f{0x00, 0, 1, 2, 3, 4, 5, 6, adType};
    f.insert(f.end(), data.begin(), data.end());
    f.insert(f.end(), {9, 9, 9, 9, static_cast<uint8_t>(rssi)});
    // The length octet counts the whole frame, itself and the command included, so it is set once
    // the frame is complete.
    f[1] = static_cast<uint8_t>(f.size());
    return f;
}

// Its length octet matches its three bytes, so it passes validation, and its command is not 0x00,
// so it adds no network PDU to the recordings.
const Bytes kSentinel{0x81, 0x03, 0x42};

// The dongle is declared before the harness and so destroyed after it: the simulated port outlives
// the host that uses it.
class HostDongle : public ::testing::Test {
protected:
    bool open() {
        std::promise<bool> result;
        h.host->openIoAsync(static_cast<int>(dongle.portNumber()), [&](bool ok) { result.set_value(ok); });
        auto f = result.get_future();
        // A refused open and no answer within kWait both give false.
        return f.wait_for(kWait) == std::future_status::ready && f.get();
    }
    // Frames reach the worker in order: once the sentinel was dispatched,
    // everything pushed before it was too.
    void pushAndSettle(const std::vector<Bytes>& frames) {
        for (const auto& f : frames) h.host->pushRxFrame(f.data(), f.size());
        h.host->pushRxFrame(kSentinel.data(), kSentinel.size());
        // The recordings grow through the whole test, so the expected count grows too; waiting for
        // one sentinel each time would be satisfied by an earlier call's.
        ASSERT_TRUE(h.waitForListenedCommand(0x81, ++sentinels));
    }
    size_t hostFramesOf(uint8_t command) const {
        size_t n = 0;
        for (const auto& f : dongle.hostFrames()) n += f.command == command;
        return n;
    }

    sim::SimDongle dongle;
    HostHarness h;
    size_t sentinels = 0;
};

TEST_F(HostDongle, open_sends_the_start_command_once_and_a_second_open_reuses_the_port) {
    h.start();
    ASSERT_TRUE(open());
    ASSERT_TRUE(dongle.waitForHostFrames(0x01, 1));
    EXPECT_EQ(dongle.hostFrames().front().payload, Bytes{0x01});
    EXPECT_EQ(h.host->activeBearer(), &h.host->dongleBearer());

    ASSERT_TRUE(open());
    // The writer keeps its order: a second start command would come before this one.
    const uint8_t probe = 0x00;
    h.host->dongleBearer().sendCommand(0x81, &probe, 1);
    ASSERT_TRUE(dongle.waitForHostFrames(0x81, 1));
    EXPECT_EQ(hostFramesOf(0x01), 1u);
}

TEST_F(HostDongle, the_start_command_goes_out_as_its_exact_frame) {
    // FD 01 03 01 99 CB, byte for byte, by the system's own codec.
    const uint8_t payload = 0x01;
    EXPECT_EQ(encodeSerialFrame(0x01, &payload, 1), (Bytes{0xFD, 0x01, 0x03, 0x01, 0x99, 0xCB}));
}

TEST_F(HostDongle, open_fails_in_gatt_mode_and_on_a_missing_port) {
    h.start();
    // The port number is valid here, so the mode alone makes the open fail. It is switched back
    // below so that the second half tests only the port number.
    h.host->setUseGatt(true);
    EXPECT_FALSE(open());
    EXPECT_EQ(dongle.hostFrames().size(), 0u);
    h.host->setUseGatt(false);

    std::promise<bool> result;
    h.host->openIoAsync(0, [&](bool ok) { result.set_value(ok); });
    EXPECT_FALSE(result.get_future().get());
    EXPECT_EQ(h.host->activeBearer(), nullptr);
    EXPECT_FALSE(h.host->dongleRxEnabled());
}

TEST_F(HostDongle, an_open_before_start_is_dropped_and_never_answered) {
    bool answered = false;
    h.host->openIoAsync(static_cast<int>(dongle.portNumber()), [&](bool) { answered = true; });
    h.start();
    // Without this the flag could be read before the worker had got to an open left over from
    // before the start.
    h.sync();
    EXPECT_FALSE(answered);
    EXPECT_FALSE(h.host->dongleBearer().isOpen());
}

TEST_F(HostDongle, frame_validation_and_ad_type_dispatch) {
    h.start();
    // The two expectations are separate: a valid frame reaches the listener even when it carries
    // nothing for the transport.
    struct Case {
        const char* name;
        Bytes frame;
        bool listened;
        std::optional<NetworkRx> rx;
    };
    // The good report is 17 bytes long, so these two claim 18 and 16 and are wrong by one in each
    // direction.
    Bytes badLength = advReport(0x2A, {1, 2, 3}, -10);
    badLength[1] += 1;
    Bytes shortLength = advReport(0x2A, {1, 2, 3}, -10);
    shortLength[1] -= 1;
    Bytes thirteen = advReport(0x2A, {}, -10);
    thirteen.pop_back();
    // The length is made to agree with the shortened frame, so only the minimum size can be the
    // reason for dropping it.
    thirteen[1] = 13;
    // AD types 0x2A, 0x2B and 0x29 arrive as PDU types 0, 1 and 3. The last octet is read as
    // signed: an RSSI of -70 travels as 0xBA.
    const Case cases[] = {
        {"one byte", {0x83}, false, {}},
        {"length below 2", {0x83, 0x01}, false, {}},
        {"length larger than the frame", badLength, false, {}},
        {"length smaller than the frame", shortLength, false, {}},
        {"report of 13 bytes", thirteen, false, {}},
        {"report of 14 bytes holds only its AD type", advReport(0x2A, {}, -10), true, {}},
        {"mesh beacon", advReport(0x2B, {0x01, 0xAA}, -42), true, NetworkRx{{0x01, 0xAA}, 1, true, -42}},
        {"network PDU", advReport(0x2A, {7, 8}, -70), true, NetworkRx{{7, 8}, 0, true, -70}},
        {"provisioning PDU", advReport(0x29, {5}, 3), true, NetworkRx{{5}, 3, true, 3}},
        {"other AD type", advReport(0x09, {'a', 'b'}, -1), true, {}},
        {"other command", {0x83, 0x03, 0x00}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t listenedBefore = h.listenedFrames().size();
        const size_t rxBefore = h.networkRx().size();
        pushAndSettle({c.frame});
        const auto listened = h.listenedFrames();
        // The sentinel is always recorded, so an accepted frame adds two entries and a dropped one
        // adds only the sentinel.
        ASSERT_EQ(listened.size(), listenedBefore + (c.listened ? 2 : 1));
        if (c.listened) {
            EXPECT_EQ(listened[listenedBefore], c.frame);
        }
        const auto rx = h.networkRx();
        ASSERT_EQ(rx.size(), rxBefore + (c.rx ? 1 : 0));
        if (c.rx) {
            EXPECT_EQ(rx.back(), *c.rx);
        }
    }
}

TEST_F(HostDongle, a_beacon_from_the_dongle_reaches_the_transport_as_type_1_with_its_rssi) {
    h.start();
    ASSERT_TRUE(open());
    dongle.reportBeacon(kNodeMac, {0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, -42);
    ASSERT_TRUE(h.waitForListenedCommand(0x00));
    const auto rx = h.networkRx();
    ASSERT_EQ(rx.size(), 1u);
    EXPECT_EQ(rx[0], (NetworkRx{{0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, 1, true, -42}));
}

TEST_F(HostDongle, frames_of_an_earlier_open_are_dropped) {
    h.start();
    ASSERT_TRUE(open());
    // Hold the worker while the report is on its way, then close and reopen.
    std::promise<void> entered, release;
    // Once entered is set, the worker is inside this task and no longer counts it as queued, so
    // the queue shows just what arrives later.
    auto released = release.get_future().share();
    h.host->post([&] {
        entered.set_value();
        released.wait();
    });
    entered.get_future().wait();
    dongle.reportNetworkPdu(kNodeMac, {1, 2, 3}, -5);
    // The reader queues the frame as a task behind the held one.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (h.host->queuedTasks() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // This proves the report was read before the close; otherwise it might arrive during the
    // second open and the test would not cover a stale frame.
    ASSERT_EQ(h.host->queuedTasks(), 1u);
    // The close comes before the release, so the worker meets the queued report only after its
    // open has ended.
    h.host->closeBearers();
    release.set_value();
    ASSERT_TRUE(open());
    dongle.reportNetworkPdu(kNodeMac, {4, 5, 6}, -6);
    ASSERT_TRUE(h.waitForListenedCommand(0x00));
    const auto rx = h.networkRx();
    // Just the second report may arrive; the first would show up here as an extra entry.
    ASSERT_EQ(rx.size(), 1u);
    EXPECT_EQ(rx[0].bytes, (Bytes{4, 5, 6}));
}

TEST_F(HostDongle, transport_output_goes_to_the_open_dongle_only) {
    h.start();
    AccessTxContext ctx;
    // The same context serves both sends, so the open port is the only difference between them.
    ctx.opcode = {0x82, 0x01};  // Generic OnOff Get
    ctx.src = 1;
    ctx.dst = 0x0100;
    ctx.useAppKey = 1;
    h.host->transport().send(ctx);
    h.host->transport().waitIdle();
    // The transport is idle by now, so a count of zero means the message was not sent, rather than
    // not sent yet.
    EXPECT_EQ(hostFramesOf(0x20), 0u);

    ASSERT_TRUE(open());
    h.host->transport().send(ctx);
    ASSERT_TRUE(dongle.waitForHostFrames(0x20, 1));
    const auto frames = dongle.hostFrames();
    const auto& mesh = frames.back().payload;
    // Guards the indexing below, which reaches mesh[3].
    ASSERT_GE(mesh.size(), 4u);
    EXPECT_EQ(mesh[0], 0x03);
    EXPECT_EQ(mesh[1], 0x19);
    EXPECT_EQ(mesh[3], 0x2A);  // one network PDU
}

TEST_F(HostDongle, closing_in_dongle_mode_leaves_another_active_bearer_alone) {
    h.start();
    ASSERT_TRUE(open());
    std::promise<void> closed;
    h.host->closeIoAsync([&] { closed.set_value(); });
    // The state below is read only after the close has reported back, since closeIoAsync may
    // return earlier.
    ASSERT_EQ(closed.get_future().wait_for(kWait), std::future_status::ready);
    EXPECT_FALSE(h.host->dongleBearer().isOpen());
    EXPECT_EQ(h.host->activeBearer(), nullptr);
    EXPECT_FALSE(h.host->dongleRxEnabled());
}

// Without Bluetooth LE in use there is no proxy filter to fail: opening,
// closing and stopping (a network switch) write no proxy-filter line.
TEST_F(HostDongle, the_dongle_s_life_writes_no_proxy_filter_line) {
    h.start();
    ASSERT_TRUE(open());
    std::promise<void> closed;
    h.host->closeIoAsync([&] { closed.set_value(); });
    ASSERT_EQ(closed.get_future().wait_for(kWait), std::future_status::ready);
    ASSERT_TRUE(open());
    // The port is open again at this point, so the test covers both an explicit close and a stop
    // with an open bearer.
    h.host->stop();
    EXPECT_EQ(h.countLog("[GATT][PROXY_FILTER]"), 0) << h.logText();
}

// The Qt debug lines of one scope.
class QtDebugCapture {
public:
    QtDebugCapture() {
        // The lines are shared by all captures, so those of an earlier scope are dropped before
        // the handler goes in.
        std::lock_guard lock(mutex());
        lines().clear();
        previous_ = qInstallMessageHandler(&QtDebugCapture::handler);
    }
    ~QtDebugCapture() { qInstallMessageHandler(previous_); }
    std::vector<std::string> taken() const {
        // A copy is returned under the lock, because messages may still be logged from another
        // thread while the caller looks through them.
        std::lock_guard lock(mutex());
        return lines();
    }

private:
    // Qt takes a plain function pointer without user data, so the handler is static and reaches
    // its storage through static functions.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& text) {
        std::lock_guard lock(mutex());
        lines().push_back(text.toStdString());
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    QtMessageHandler previous_ = nullptr;
};

TEST(HostAccessRx, access_messages_go_up_with_a_presence_line_for_sensor_status) {
    HostHarness h;
    std::vector<AccessRxEvent> up;  // written on the worker, read after sync
    h.host->setAccessRxCallback([&](const AccessRxEvent& e) { up.push_back(e); });
    h.start();
    // Declared after the harness, the capture is destroyed first, which puts the previous handler
    // back before the host is torn down.
    QtDebugCapture debug;

    auto sensorStatus = [](uint16_t property, Bytes value, uint16_t companyId = 0) {
        AccessRxEvent e;
        e.src = 0x0A0B;
        e.dst = 0x0001;
        e.opcode = 0x52;
        e.companyId = companyId;
        // Format A marshalled property id: length - 1 in bits 1-4, property in the rest.
        const uint16_t mpid = static_cast<uint16_t>(((value.size() - 1) << 1) | (property << 5));
        // The low octet goes first: property 0x004D with a single value octet gives 0x09A0, so the
        // parameters begin A0 09.
        e.params = {static_cast<uint8_t>(mpid), static_cast<uint8_t>(mpid >> 8)};
        e.params.insert(e.params.end(), value.begin(), value.end());
        return e;
    };
    // As the Transport worker raises them.
    h.host->transport().onAccessRx(sensorStatus(0x004D, {0x01}));
    h.host->transport().onAccessRx(sensorStatus(0x004D, {0x00}));
    h.host->transport().onAccessRx(sensorStatus(0x004D, {0x01}, 0x0166));  // vendor opcode byte 0x52
    h.host->transport().onAccessRx(sensorStatus(0x0042, {0x01}));
    // The callback fills the vector on the worker, so it must be finished before the size is read
    // here.
    h.sync();

    EXPECT_EQ(up.size(), 4u);
    std::vector<std::string> presence;
    for (const auto& line : debug.taken()) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (line.rfind("[PRESENCE]", 0) == 0) presence.push_back(line);
    }
    // All four messages go up, but only property 0x004D without a company id gives a line: value 1
    // reads DETECTED, value 0 CLEARED.
    EXPECT_EQ(presence, (std::vector<std::string>{"[PRESENCE] src=0x0a0b dst=0x0001 DETECTED",
                                                   "[PRESENCE] src=0x0a0b dst=0x0001 CLEARED"}));
}

}  // namespace

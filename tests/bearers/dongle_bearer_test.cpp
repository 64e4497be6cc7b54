/*
 * Drives a dongle bearer through a serial port object, with a pseudo-terminal or a simulated
 * dongle at the far end of the line. Host commands go in through send and sendCommand and are
 * checked as they come out on the line; frames from the line reach the consumer given to
 * ComDongleIo::open, here a FrameCollector. On the line a frame is 0xFD, command, length byte,
 * payload and two CRC bytes; the consumer gets it without the 0xFD and the CRC. A test that passes
 * its own port declares it before the bearer, so it outlives the bearer and can still be examined
 * after a close.
 */
#include <gtest/gtest.h>

#include <vector>

#include "bearers/DongleBearerIo.h"
#include "bearers/SerialFrame.h"
#include "sim/SimDongle.h"
#include "support/FrameCollector.h"
#include "support/Pty.h"

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

TEST(DongleBearerIo, send_frames_one_advertising_structure_as_command_0x20) {
    TestPty pty;
    ComPortWin port;
    DongleBearerIo bearer(port);
    FrameCollector frames;
    ASSERT_TRUE(ComDongleIo::open(bearer, static_cast<int>(pty.portNumber()), frames.consumer()));
    EXPECT_TRUE(bearer.isOpen());
    EXPECT_EQ(port.currentSettings().inputQueueSize, 65536u);

    const uint8_t ad[] = {0x02, 0x2A, 0x00};
    bearer.send(ad, sizeof ad);
    // Two bytes, 0x03 0x19, go in front of the three in ad, so the payload is 5 bytes and the
    // length byte 5 + 2 = 7. With three header and two CRC bytes that makes the 10 bytes read
    // here.
    EXPECT_EQ(pty.read(10), (Bytes{0xFD, 0x20, 0x07, 0x03, 0x19, 0x02, 0x2A, 0x00, 0xDB, 0x9F}));

    const uint8_t idle = 0x01;
    bearer.sendCommand(0x01, &idle, 1);
    EXPECT_EQ(pty.read(6), (Bytes{0xFD, 0x01, 0x03, 0x01, 0x99, 0xCB}));
    bearer.close();
}

// The length byte holds payload + 2: a longer payload would wrap it and put a frame
// on the line that the dongle reads as something else. Nothing goes out for it.
TEST(DongleBearerIo, payloads_the_length_byte_cannot_hold_send_nothing) {
    TestPty pty;
    ComPortWin port;
    DongleBearerIo bearer(port);
    FrameCollector frames;
    ASSERT_TRUE(ComDongleIo::open(bearer, static_cast<int>(pty.portNumber()), frames.consumer()));

    // Long enough for the longest call below: kSerialFrameMaxPayload is 253, as 253 + 2 = 255
    // fills the length byte, and the two bytes send adds leave 251 for kMeshFrameMaxData.
    const Bytes big(254, 0x01);
    bearer.send(big.data(), kMeshFrameMaxData + 1);
    bearer.sendCommand(0x81, big.data(), kSerialFrameMaxPayload + 1);
    // A short valid frame follows the two refused calls. If it is the first thing read, they wrote
    // nothing, and no timeout is needed to show it.
    const uint8_t idle = 0x01;
    bearer.sendCommand(0x01, &idle, 1);
    EXPECT_EQ(pty.read(6), (Bytes{0xFD, 0x01, 0x03, 0x01, 0x99, 0xCB})) << "only the idle frame is on the line";

    bearer.send(big.data(), kMeshFrameMaxData);  // the largest that fits
    const Bytes line = pty.read(kSerialFrameMaxPayload + 5);
    ASSERT_EQ(line.size(), kSerialFrameMaxPayload + 5);
    EXPECT_EQ(line[2], 255);
    bearer.close();
}

TEST(DongleBearerIo, a_frame_split_over_two_chunks_is_delivered_once) {
    TestPty pty;
    ComPortWin port;
    DongleBearerIo bearer(port);
    FrameCollector frames;
    ASSERT_TRUE(ComDongleIo::open(bearer, static_cast<int>(pty.portNumber()), frames.consumer()));

    pty.write({0xFD, 0x01, 0x03});
    // The first half must be taken off the line before the second is written, or both could arrive
    // in one read and the split would not be exercised.
    ASSERT_TRUE(pty.waitInputDrained());
    EXPECT_TRUE(frames.frames().empty());
    pty.write({0x01, 0x99, 0xCB});
    ASSERT_TRUE(frames.waitFor(1));
    EXPECT_EQ(frames.frames(), std::vector<Bytes>{(Bytes{0x01, 0x03, 0x01})});
    bearer.close();
}

TEST(DongleBearerIo, only_good_frames_from_a_noisy_line_reach_the_consumer) {
    sim::SimDongle dongle;
    ComPortWin port;
    DongleBearerIo bearer(port);
    FrameCollector frames;
    ASSERT_TRUE(ComDongleIo::open(bearer, static_cast<int>(dongle.portNumber()), frames.consumer()));

    dongle.sendRaw({0x13, 0x37, 0x00, 0xFE});
    dongle.sendFrameWithBadCrc(0x81, {0x00, 1, 2, 3, 4});
    // A start byte followed by length 0, which is below the minimum of 2. The reader must give
    // this up without swallowing the good frame sent right after it.
    dongle.sendRaw({0xFD, 0x05, 0x00});
    dongle.sendFrame(0x81, {0x00, 0x2A, 0x00, 0x00, 0x00});
    ASSERT_TRUE(frames.waitFor(1));
    EXPECT_EQ(frames.frames(), std::vector<Bytes>{(Bytes{0x81, 0x07, 0x00, 0x2A, 0x00, 0x00, 0x00})});

    // The dongle answers the host's commands on the same line.
    dongle.setDongleValue(0x01020304);
    bearer.sendCommand(0x81, nullptr, 0);
    // The collector's count runs on from the first frame, so the answer is the second one. Its
    // value comes low byte first: 0x01020304 arrives as 04 03 02 01.
    ASSERT_TRUE(frames.waitFor(2));
    EXPECT_EQ(frames.frames()[1], (Bytes{0x81, 0x07, 0x00, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(dongle.droppedHostFrames(), 0u);
    bearer.close();
}

TEST(DongleBearerIo, a_second_open_is_refused_and_the_first_stays_usable) {
    sim::SimDongle dongle;
    ComPortWin port;
    DongleBearerIo bearer(port);
    FrameCollector first, second;
    ASSERT_TRUE(ComDongleIo::open(bearer, static_cast<int>(dongle.portNumber()), first.consumer()));
    EXPECT_FALSE(ComDongleIo::open(bearer, static_cast<int>(dongle.portNumber()), second.consumer()));
    EXPECT_TRUE(bearer.isOpen());

    // Sent after the refused open, so its arrival at first shows that the refusal replaced neither
    // the link nor the consumer.
    dongle.sendFrame(0x82, {0x00});
    ASSERT_TRUE(first.waitFor(1));
    EXPECT_TRUE(second.frames().empty());

    bearer.close();
    EXPECT_FALSE(port.isOpen()) << "the port can still be closed";
}

TEST(DongleBearerIo, after_close_nothing_is_delivered_or_sent) {
    sim::SimDongle dongle;
    ComPortWin port;
    DongleBearerIo bearer(port);
    FrameCollector frames;
    ASSERT_TRUE(ComDongleIo::open(bearer, static_cast<int>(dongle.portNumber()), frames.consumer()));
    bearer.close();
    EXPECT_FALSE(bearer.isOpen());
    bearer.close();

    const uint8_t ad[] = {0x02, 0x2A, 0x00};
    bearer.send(ad, sizeof ad);
    bearer.sendCommand(0x81, nullptr, 0);
    // Carries 1, 2, 3, 4 while the dongle's own value is still 0, so this frame and the answer to
    // the later command cannot be confused.
    dongle.sendFrame(0x81, {0x00, 1, 2, 3, 4});

    // Reopen and prove the line works: only what follows the reopen arrives.
    ASSERT_TRUE(ComDongleIo::open(bearer, static_cast<int>(dongle.portNumber()), frames.consumer()));
    bearer.sendCommand(0x81, nullptr, 0);
    ASSERT_TRUE(frames.waitFor(1));
    EXPECT_EQ(frames.frames(), std::vector<Bytes>{(Bytes{0x81, 0x07, 0x00, 0, 0, 0, 0})})
        << "the frame sent while closed is not delivered";
    // The one host frame is the command sent after the reopen; a send or sendCommand that had got
    // out while closed would raise the count.
    EXPECT_EQ(dongle.hostFrames().size(), 1u);
    bearer.close();
}

TEST(DongleBearerIo, failed_open_leaves_the_bearer_closed) {
    ComPortWin port;
    DongleBearerIo bearer(port);
    FrameCollector frames;
    EXPECT_FALSE(ComDongleIo::open(bearer, 0, frames.consumer()));
    // Port numbers are one above the device number, so 99 maps to ttyUSB98.
    EXPECT_FALSE(ComDongleIo::open(bearer, 99, frames.consumer())) << "/dev/ttyUSB98 is not there";
    EXPECT_FALSE(bearer.isOpen());
    bearer.close();
    EXPECT_FALSE(port.isOpen());
}

TEST(DongleBearerIo, the_process_wide_port_is_the_default) {
    sim::SimDongle dongle;
    DongleBearerIo bearer;
    FrameCollector frames;
    ASSERT_TRUE(ComDongleIo::open(bearer, static_cast<int>(dongle.portNumber()), frames.consumer()));
    EXPECT_TRUE(dongleComPort().isOpen());
    // This port is shared by the whole process, so it has to be closed again before another test
    // uses it.
    bearer.close();
    EXPECT_FALSE(dongleComPort().isOpen());
}

TEST(DongleBearerIo, destroying_an_open_bearer_takes_the_port_down) {
    sim::SimDongle dongle;
    ComPortWin port;
    FrameCollector frames;
    {
        // The inner scope ends the bearer while the port and the collector live on, so the port's
        // state can be checked after the destructor.
        DongleBearerIo bearer(port);
        ASSERT_TRUE(ComDongleIo::open(bearer, static_cast<int>(dongle.portNumber()), frames.consumer()));
    }
    EXPECT_FALSE(port.isOpen());
    dongle.sendFrame(0x81, {0x00, 1, 2, 3, 4});  // would reach a freed bearer if the port were still up
}

/*
 * Exercises DonglePbAdvLinkIo alone, at both of its edges. The first test gives it a recording
 * sender, makes each kind of request and compares the command bytes and payloads with sequences
 * built by hand, multi-byte values low byte first. The second feeds received frames in and lists
 * which ones reach the frame handler.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "provisioning/DonglePbAdvLinkIo.h"

using Bytes = std::vector<uint8_t>;

namespace {
struct Sent {
    uint8_t command;
    Bytes payload;
    bool operator==(const Sent&) const = default;
};

ProvisionData sampleData() {
    ProvisionData d;
    for (int i = 0; i < 16; ++i) {
        d.deviceUuid[i] = static_cast<uint8_t>(0xC0 + i);
        d.netKey[i] = static_cast<uint8_t>(0x10 + i);
    }
    // The bytes within each value differ, so a wrong byte order would show: 0x0102 has to come out
    // as 02 01, and 0x11223344 as 44 33 22 11.
    d.netKeyIndex = 0x0102;
    d.unicastAddress = 0;
    d.ivIndex = 0x11223344;
    return d;
}
}  // namespace

TEST(DonglePbAdvLinkIo, formats_the_provisioning_commands) {
    std::vector<Sent> sent;
    DonglePbAdvLinkIo link([&](uint8_t c, const uint8_t* p, std::size_t n) { sent.push_back({c, Bytes(p, p + n)}); });
    const ProvisionData d = sampleData();

    testing::internal::CaptureStdout();
    link.openLink(d);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[PROV][DONGLE_START] uuid=C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF netKeyIndex=258 requestLinkId=0 "
              "cmd=0x83 payloadLen=41\n");
    link.continueWithAddress(d, 0x07, 0x1234);
    link.stopLink();
    link.requestValue();
    link.endLink(0x07);
    const uint8_t raw[] = {0xAB};
    link.sendRawCommand(0x99, raw, 1);

    Bytes open{0x02, 0x01};
    open.insert(open.end(), d.netKey.begin(), d.netKey.end());
    // 2 + 16 + 7 + 16 = 41 bytes, the payloadLen of the log line. The two leading zeros are the
    // unset address, the last one the requested link id.
    open.insert(open.end(), {0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x00});
    open.insert(open.end(), d.deviceUuid.begin(), d.deviceUuid.end());
    Bytes address{0x02, 0x01};
    address.insert(address.end(), d.netKey.begin(), d.netKey.end());
    // The address is the argument 0x1234, not the 0 in d.
    address.insert(address.end(), {0x34, 0x12, 0x44, 0x33, 0x22, 0x11, 0x07});

    // Six calls give seven commands, because stopLink sends both 0x80 and 0x01.
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[0], (Sent{0x83, open}));
    EXPECT_EQ(sent[1], (Sent{0x82, address}));
    EXPECT_EQ(sent[2], (Sent{0x80, {0x00}}));
    EXPECT_EQ(sent[3], (Sent{0x01, {0x01}}));
    EXPECT_EQ(sent[4], (Sent{0x81, {}}));
    EXPECT_EQ(sent[5], (Sent{0x84, {0x07}}));
    EXPECT_EQ(sent[6], (Sent{0x99, {0xAB}}));
}

TEST(DonglePbAdvLinkIo, passes_on_only_frames_that_are_not_advertising_reports) {
    std::vector<Bytes> handled;
    DonglePbAdvLinkIo link(nullptr);
    testing::internal::CaptureStdout();
    link.openLink(sampleData());  // no sender: nothing to send, no crash
    testing::internal::GetCapturedStdout();
    link.setFrameHandler([&](const Bytes& f) { handled.push_back(f); });
    link.onDongleFrame({0x00, 0x03, 0x01});
    link.onDongleFrame({0x83});
    link.onDongleFrame({});
    link.onDongleFrame({0x83, 0x03, 0x00});
    link.onDongleFrame({0x81, 0x02});
    EXPECT_EQ(handled, (std::vector<Bytes>{{0x83, 0x03, 0x00}, {0x81, 0x02}}));
}

#include <gtest/gtest.h>

#include <list>
#include <vector>

#include "bearers/SerialFrame.h"
#include "sim/SimDongleFrames.h"

namespace {
using Bytes = std::vector<uint8_t>;
using Frames = std::list<std::list<uint8_t>>;

std::list<uint8_t> L(const Bytes& b) { return {b.begin(), b.end()}; }
Frames F(std::initializer_list<Bytes> frames) {
    Frames out;
    for (const auto& f : frames) out.push_back(L(f));
    return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kFrame01{0xFD, 0x01, 0x03, 0x01, 0x99, 0xCB};
}  // namespace

TEST(CrcA, matches_the_published_check_values) {
    const uint8_t zeros[2] = {0, 0};
    EXPECT_EQ(crcA(zeros, 2), 0x1EA0);
    EXPECT_EQ(crcA(kFrame01.data(), 4), 0xCB99);
    EXPECT_EQ(crcA(kFrame01.data(), kFrame01.size()), 0) << "a whole frame checks to zero";
    // The simulated dongle's own bitwise CRC agrees.
    EXPECT_EQ(sim::dongleCrc(kFrame01.data(), 4), 0xCB99);
}

TEST(SerialFrameEncoder, writes_the_frames_of_the_protocol_examples) {
    uint8_t out[300];
    ASSERT_EQ(encodeSerialFrame(0x81, nullptr, 0, out), 5u);
    EXPECT_EQ(Bytes(out, out + 5), (Bytes{0xFD, 0x81, 0x02, 0x59, 0x60}));

    const uint8_t zero = 0x00;
    ASSERT_EQ(encodeSerialFrame(0x80, &zero, 1, out), 6u);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{0xFD, 0x80, 0x03, 0x00, 0x20, 0x8C}));

    const uint8_t ad[] = {0x02, 0x2A, 0x00};
    ASSERT_EQ(encodeMeshFrame(ad, 3, out), 10u);
    EXPECT_EQ(Bytes(out, out + 10), (Bytes{0xFD, 0x20, 0x07, 0x03, 0x19, 0x02, 0x2A, 0x00, 0xDB, 0x9F}));

    // The simulated dongle frames the same bytes.
    EXPECT_EQ(encodeSerialFrame(0x20, ad, 3), sim::dongleFrame(0x20, {0x02, 0x2A, 0x00}));
}

TEST(SerialFrameEncoder, refuses_payloads_the_length_byte_cannot_hold) {
    std::vector<uint8_t> payload(254, 0xAB);
    std::vector<uint8_t> out(300, 0xCC);
    EXPECT_EQ(encodeSerialFrame(0x20, payload.data(), 254, out.data()), 0u);
    EXPECT_EQ(out[0], 0xCC) << "nothing written";
    EXPECT_EQ(encodeSerialFrame(0x20, payload.data(), 253, out.data()), 258u);
    EXPECT_EQ(out[2], 255);
    EXPECT_EQ(encodeMeshFrame(payload.data(), 252, out.data()), 0u);
    EXPECT_EQ(encodeMeshFrame(payload.data(), 251, out.data()), 258u);
    EXPECT_TRUE(encodeSerialFrame(0x20, payload.data(), std::size_t{254}).empty());
}

TEST(SerialFrameParser, decodes_a_frame_in_one_call_or_byte_by_byte) {
    SerialFrameParser whole;
    EXPECT_EQ(whole.feed(L(kFrame01)), F({{0x01, 0x03, 0x01}}));

    SerialFrameParser bytewise;
    for (std::size_t i = 0; i < kFrame01.size(); ++i) {
        Frames got = bytewise.feed({kFrame01[i]});
        if (i + 1 < kFrame01.size())
            EXPECT_TRUE(got.empty()) << "byte " << i;
        else
            EXPECT_EQ(got, F({{0x01, 0x03, 0x01}}));
    }
}

TEST(SerialFrameParser, skips_garbage_bad_crcs_and_empty_lengths) {
    const Bytes value81{0xFD, 0x81, 0x02, 0x59, 0x60};
    const Bytes swapped{0xFD, 0x01, 0x03, 0x01, 0xCB, 0x99};
    struct Case {
        const char* name;
        Bytes stream;
        Frames expected;
    } cases[] = {
        {"garbage before the start byte", cat({{0x00, 0x13, 0x37, 0xFE}, kFrame01}), F({{0x01, 0x03, 0x01}})},
        {"two frames in one chunk", cat({kFrame01, value81}), F({{0x01, 0x03, 0x01}, {0x81, 0x02}})},
        {"swapped CRC, then a good frame", cat({swapped, kFrame01}), F({{0x01, 0x03, 0x01}})},
        {"length 0 abandons the frame", cat({{0xFD, 0x05, 0x00}, kFrame01}), F({{0x01, 0x03, 0x01}})},
        {"0xFD inside a frame is data", sim::dongleFrame(0x83, {0xFD, 0xFD}), F({{0x83, 0x04, 0xFD, 0xFD}})},
        {"a bad frame's bytes are not searched again",
         cat({sim::dongleFrame(0x83, {0xFD, 0x01, 0x03, 0x01, 0x99, 0xCB}, true)}), F({})},
    };
    for (const auto& c : cases) {
        SerialFrameParser parser;
        EXPECT_EQ(parser.feed(L(c.stream)), c.expected) << c.name;
    }
}

TEST(SerialFrameParser, keeps_an_unfinished_frame_for_the_next_call) {
    SerialFrameParser parser;
    EXPECT_TRUE(parser.feed({0xFD, 0x05, 0x00}).empty());
    EXPECT_EQ(parser.currentState(), SerialFrameParser::WaitStart);
    EXPECT_TRUE(parser.feed({0xFD, 0x01, 0x03}).empty());
    EXPECT_EQ(parser.currentState(), SerialFrameParser::WaitBody);
    EXPECT_EQ(parser.feed({0x01, 0x99, 0xCB, 0xFD}), F({{0x01, 0x03, 0x01}}));
    EXPECT_EQ(parser.currentState(), SerialFrameParser::WaitCommand);
    parser.reset();
    EXPECT_EQ(parser.currentState(), SerialFrameParser::WaitStart);
}

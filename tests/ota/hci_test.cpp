// The frames of the pass-through mode, the reassembly of split event packets
// and the parsing of every event the engine understands.
#include <gtest/gtest.h>

#include "bearers/SerialFrame.h"
#include "ota/OtaHci.h"
#include "sim/SimBytes.h"

using sim::Bytes;
using sim::fromHex;

namespace {

// Gives the complete wire form, so the expectations below pin the header, the length and the two
// trailing bytes, not just the payload.
Bytes frame(uint8_t command, const Bytes& payload) { return encodeSerialFrame(command, payload.data(), payload.size()); }

TEST(OtaFrames, mode_and_reset_frames_have_the_dongles_bytes) {
    // The third byte counts the payload plus two trailing bytes: one mode byte gives 03, and the
    // four-byte reset command below gives 06. The trailing pair changes with the payload, as the
    // next frame shows.
    EXPECT_EQ(frame(hci::kFrameMode, {hci::kModePassThrough}), fromHex("FD 80 03 03 BB BE"));
    EXPECT_EQ(frame(hci::kFrameMode, {hci::kModeNormal}), fromHex("FD 80 03 00 20 8C"));
    EXPECT_EQ(frame(hci::kFrameCommand, hci::command(hci::op::Reset)), fromHex("FD 30 06 01 03 0C 00 0E 98"));
}

TEST(OtaFrames, command_packet_is_indicator_opcode_length_parameters) {
    // The opcode goes out low byte first, so 0xFD23 becomes 23 FD. The 07 after it counts the
    // parameters alone.
    EXPECT_EQ(hci::command(0xFD23, {0x01, 0x08, 0x0D, 0x00, 0x02, 0x02, 0x00}),
              fromHex("01 23 FD 07 01 08 0D 00 02 02 00"));
}

// ---- reassembly ----

std::vector<Bytes> feedAll(HciReassembly& r, const std::vector<Bytes>& pieces) {
    // The reassembler comes in by reference, so a packet begun in one call can be finished in a
    // later one. An empty result means that no piece completed a packet.
    std::vector<Bytes> out;
    for (const Bytes& p : pieces)
        if (auto packet = r.feed(p.data(), p.size())) out.push_back(*packet);
    return out;
}

TEST(OtaReassembly, whole_packet_needs_its_declared_length) {
    HciReassembly r;
    // Marker 03 is a packet in one piece, followed by its length, low byte first: 04 00 announces
    // the four bytes after it. The cases below declare one too many, one too few, and break off
    // inside the length field.
    EXPECT_EQ(feedAll(r, {fromHex("03 04 00 04 0E 01 02")}), std::vector<Bytes>{fromHex("04 0E 01 02")});
    EXPECT_TRUE(feedAll(r, {fromHex("03 05 00 04 0E 01 02")}).empty());
    EXPECT_TRUE(feedAll(r, {fromHex("03 03 00 04 0E 01 02")}).empty());
    EXPECT_TRUE(feedAll(r, {fromHex("03 00")}).empty());
}

TEST(OtaReassembly, pieces_one_zero_zero_two_make_one_packet) {
    HciReassembly r;
    // Marker 01 opens with the total, here 8, and its first data; 00 continues and 02 ends. The
    // pieces hold two data bytes each, so the count runs 2, 4, 6, 8 and matches the total exactly
    // at the last one.
    const auto out = feedAll(r, {fromHex("01 08 00 04 FF"), fromHex("00 05 16"), fromHex("00 0C 01"), fromHex("02 08 04")});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], fromHex("04 FF 05 16 0C 01 08 04"));
    EXPECT_FALSE(r.inProgress());
}

TEST(OtaReassembly, short_last_piece_delivers_nothing_and_ends_the_reassembly) {
    HciReassembly r;
    // Six bytes are declared but only 2 + 1 arrive before the end marker.
    EXPECT_TRUE(feedAll(r, {fromHex("01 06 00 04 FF"), fromHex("02 05")}).empty());
    EXPECT_FALSE(r.inProgress());
    EXPECT_TRUE(feedAll(r, {fromHex("02 16 0C 01")}).empty());  // nothing to continue
}

TEST(OtaReassembly, overflowing_pieces_are_dropped) {
    HciReassembly r;
    EXPECT_TRUE(feedAll(r, {fromHex("01 02 00 04 0E 01")}).empty());  // first piece beyond its total
    EXPECT_FALSE(r.inProgress());
    // One byte plus three exceeds the declared three. The middle piece itself ends the reassembly,
    // without waiting for a last piece.
    EXPECT_TRUE(feedAll(r, {fromHex("01 03 00 04"), fromHex("00 0E 01 02")}).empty());
    EXPECT_FALSE(r.inProgress());
}

TEST(OtaReassembly, middle_piece_without_a_first_is_ignored) {
    HciReassembly r;
    // The last piece must not deliver either, since the middle piece before it may not open a
    // reassembly.
    EXPECT_TRUE(feedAll(r, {fromHex("00 04 0E"), fromHex("02 04 0E")}).empty());
    EXPECT_FALSE(r.inProgress());
}

TEST(OtaReassembly, first_piece_over_1024_is_ignored_and_keeps_the_earlier_one) {
    HciReassembly r;
    EXPECT_TRUE(feedAll(r, {fromHex("01 04 00 04 0E")}).empty());
    EXPECT_TRUE(feedAll(r, {fromHex("01 01 04 AA BB")}).empty());  // 1025 bytes declared
    EXPECT_TRUE(r.inProgress());
    // The two bytes held since the first call plus these two reach the declared four, which proves
    // that the refused piece left both buffer and total untouched.
    EXPECT_EQ(feedAll(r, {fromHex("02 01 02")}), std::vector<Bytes>{fromHex("04 0E 01 02")});
}

TEST(OtaReassembly, a_packet_of_exactly_1024_bytes_fits) {
    HciReassembly r;
    // 00 04 is 0x0400, or 1024, the largest total accepted. The data adds up as 200 + 3 * 200 +
    // 224 = 1024.
    Bytes first = fromHex("01 00 04");
    first.insert(first.end(), 200, 0xAB);
    std::vector<Bytes> pieces{first};
    for (int i = 0; i < 4; ++i) {
        // The marker is 0 for the three middle pieces and 2 for the last.
        Bytes p{static_cast<uint8_t>(i == 3 ? 2 : 0)};
        p.insert(p.end(), i == 3 ? 224 : 200, 0xCD);
        pieces.push_back(p);
    }
    const auto out = feedAll(r, pieces);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), 1024u);
}

// ---- parsing ----

TEST(OtaHciParse, command_results) {
    // After indicator, event code and length come a packet count, the opcode low byte first (03 0C
    // is 0x0C03) and the status. The ASSERT before each group of checks stops the test before an
    // empty result is dereferenced.
    auto e = parseHciEvent(fromHex("04 0E 04 01 03 0C 00"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, HciEventKind::CommandResult);
    EXPECT_EQ(e->opcode, 0x0C03);
    EXPECT_EQ(e->status, 0);

    // Data starts after the status byte, so the 00 is not part of it.
    e = parseHciEvent(fromHex("04 0E 06 01 8A FC 00 01 00"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->opcode, 0xFC8A);
    EXPECT_EQ(e->data, fromHex("01 00"));

    // A status of 0 therefore also stands for an absent status byte.
    e = parseHciEvent(fromHex("04 0E 03 01 23 FD"));  // exactly 6 bytes: no status, no data
    ASSERT_TRUE(e);
    EXPECT_EQ(e->opcode, 0xFD23);
    EXPECT_EQ(e->status, 0);
    EXPECT_TRUE(e->data.empty());

    // Command Status puts the status first, ahead of the count and opcode, yet yields the same
    // kind as Command Complete.
    e = parseHciEvent(fromHex("04 0F 04 0C 01 9C FC"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, HciEventKind::CommandResult);
    EXPECT_EQ(e->opcode, 0xFC9C);
    EXPECT_EQ(e->status, 0x0C);
    EXPECT_FALSE(parseHciEvent(fromHex("04 0F 03 00 01 9C")));  // Command Status of 6 bytes
}

TEST(OtaHciParse, link_events) {
    // Status, handle and reason follow the length; only the reason 0x13 is left in the data. One
    // extra byte is refused below.
    auto e = parseHciEvent(fromHex("04 05 04 00 01 08 13"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, HciEventKind::Disconnected);
    EXPECT_EQ(e->connectionHandle, 0x0801);
    EXPECT_EQ(e->data, Bytes{0x13});
    EXPECT_FALSE(parseHciEvent(fromHex("04 05 05 00 01 08 13 00")));

    // The data is everything after the sub-event code: 19 parameter bytes less one gives 18. The
    // packet below lacks the final byte and is refused.
    e = parseHciEvent(fromHex("04 3E 13 01 00 01 08 00 00 11 22 33 44 55 66 40 00 00 00 5E 01 00"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, HciEventKind::ConnectionComplete);
    EXPECT_EQ(e->data.size(), 18u);
    EXPECT_FALSE(parseHciEvent(fromHex("04 3E 12 01 00 01 08 00 00 11 22 33 44 55 66 40 00 00 00 5E 01")));

    Bytes enhanced = fromHex("04 3E 1F 0A 00 01 08 00 00 11 22 33 44 55 66");
    // The enhanced form has two more six-byte addresses before the connection interval, hence 30
    // data bytes instead of 18.
    enhanced.insert(enhanced.end(), 12, 0x00);
    enhanced.insert(enhanced.end(), {0x40, 0x00, 0x00, 0x00, 0x5E, 0x01, 0x00});
    e = parseHciEvent(enhanced);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, HciEventKind::EnhancedConnectionComplete);
    EXPECT_EQ(e->data.size(), 30u);

    e = parseHciEvent(fromHex("04 3E 0B 07 01 08 A0 00 48 08 FB 00 48 08"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, HciEventKind::DataLengthChanged);
    // The packet carries no opcode; the parser supplies 0x2022, the standard's LE Set Data Length
    // command.
    EXPECT_EQ(e->opcode, 0x2022);
    EXPECT_FALSE(parseHciEvent(fromHex("04 3E 01 99")));  // unknown sub-event
}

TEST(OtaHciParse, vendor_events) {
    // Vendor events begin with a two-byte code, low byte first. This one, 0x0C03, equals the reset
    // opcode but sits in a different field, so the two must not be confused.
    auto e = parseHciEvent(fromHex("04 FF 06 03 0C 01 08 F7 00"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, HciEventKind::MtuExchanged);
    EXPECT_EQ(e->connectionHandle, 0x0801);
    EXPECT_EQ(e->mtu, 247);

    // Connection handle, attribute handle and a value length of 01 precede the value, and only the
    // value reaches the data.
    e = parseHciEvent(fromHex("04 FF 08 0E 0C 01 08 0C 00 01 01"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, HciEventKind::Indication);
    EXPECT_EQ(e->attributeHandle, 0x000C);
    EXPECT_EQ(e->data, Bytes{0x01});
    EXPECT_FALSE(parseHciEvent(fromHex("04 FF 08 0E 0C 01 08 0C 00 02 01")));  // value length disagrees

    e = parseHciEvent(fromHex("04 FF 09 11 0C 01 08 10 10 00 0A"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, HciEventKind::GattErrorResponse);
    // Unlike an indication, the data here keeps everything after the event code, connection handle
    // included.
    EXPECT_EQ(e->data, fromHex("01 08 10 10 00 0A"));

    e = parseHciEvent(fromHex("04 FF 05 10 0C 01 08 00"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, HciEventKind::GattProcedureComplete);

    // This event has nothing after its code, so a minimum length that expects a connection handle
    // must not apply to it.
    e = parseHciEvent(fromHex("04 FF 02 16 0C"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, HciEventKind::TxPoolAvailable);

    const std::pair<const char*, HciEventKind> responses[] = {
        {"04 FF 0A 0A 0C 01 08 06 06 01 00 03 00", HciEventKind::ReadByGroupTypeResponse},
        {"04 FF 06 06 0C 01 08 07 00", HciEventKind::ReadByTypeResponse},
        {"04 FF 06 04 0C 01 08 01 00", HciEventKind::FindInformationResponse},
    };
    for (const auto& [hex, kind] : responses) {
        e = parseHciEvent(fromHex(hex));
        ASSERT_TRUE(e) << hex;
        EXPECT_EQ(e->kind, kind);
        EXPECT_EQ(e->connectionHandle, 0x0801);
        EXPECT_EQ(e->data[0], 0x01);  // data keeps the connection handle
    }
    // One byte follows the connection handle here, where the accepted sample of the same event has
    // two.
    EXPECT_FALSE(parseHciEvent(fromHex("04 FF 05 04 0C 01 08 01")));  // too short
    EXPECT_FALSE(parseHciEvent(fromHex("04 FF 02 07 04")));            // unknown vendor event
    EXPECT_FALSE(parseHciEvent(fromHex("02 0E 04 01 03 0C 00")));      // not an event packet
    EXPECT_FALSE(parseHciEvent(fromHex("04 0E")));
}

}  // namespace

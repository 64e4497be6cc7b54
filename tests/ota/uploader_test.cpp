// The upload state machine driven directly: the link set-up, the chunks, the
// transmit-pool retry, the reboot indication and every failure text.
#include <gtest/gtest.h>

#include <numeric>

#include "sim/SimBytes.h"
#include "support/OtaOutlets.h"

using namespace ota_test;
using sim::Bytes;
using sim::fromHex;

namespace {

constexpr uint16_t kConn = 0x0801, kCtrl = 0x0A, kData = 0x0F, kReboot = 0x0C, kCccd = 0x0D;

Bytes image(std::size_t n) {
    // The bytes count up from 0 and wrap after 255, so chunks that are swapped, repeated or
    // shifted show up when they are joined again.
    Bytes b(n);
    std::iota(b.begin(), b.end(), uint8_t{0});
    return b;
}

HciEvent mtu(uint16_t value) {
    HciEvent e = event(HciEventKind::MtuExchanged);
    e.mtu = value;
    return e;
}

HciEvent indication(uint16_t handle, Bytes value) {
    HciEvent e = event(HciEventKind::Indication, std::move(value));
    e.attributeHandle = handle;
    return e;
}

struct UploadRig {
    UploadOutlet out;
    BleOtaUploader up{&out};

    // Runs the set-up up to the point where the first data chunk has been sent and awaits its
    // result.
    void begin(Bytes bytes, uint16_t reportedMtu = 247) {
        ASSERT_TRUE(up.configure({}, kCtrl, kData, kReboot, kCccd, kConn, 0x7000, std::move(bytes)));
        ASSERT_TRUE(up.start());
        up.onHciEvent(mtu(reportedMtu));
        up.onHciEvent(result(hci::op::SetDataLength));  // status 0 is only noted
        up.onHciEvent(event(HciEventKind::DataLengthChanged));
        // The CCCD, start, data and finish writes share one opcode, so a result does not say which
        // write it answers. The uploader's state decides that, and the order of these calls
        // matters.
        up.onHciEvent(result(hci::op::WriteWithoutResponse));  // CCCD written
        up.onHciEvent(result(hci::op::WriteWithoutResponse));  // start written
    }
    // Accepts every data write until the finish command goes out.
    std::vector<Bytes> acceptChunks() {
        std::vector<Bytes> values;
        while (up.currentState() == BleOtaUploader::ChunkSent) {
            const Bytes& c = out.sent.back();
            // Skips the 9 bytes before the value: packet type, opcode (2), parameter length,
            // connection handle (2), attribute handle (2) and value length. The copy is made
            // before the next event, as that appends to out.sent and may leave c dangling.
            values.emplace_back(c.begin() + 9, c.end());
            up.onHciEvent(result(hci::op::WriteWithoutResponse));
        }
        return values;
    }
    void finish() {
        up.onHciEvent(result(hci::op::WriteWithoutResponse));  // finish written
        up.onHciEvent(indication(kReboot, {0x01}));
        up.onHciEvent(result(hci::op::ConfirmIndication));
    }
};

struct Uploader : UploadRig, ::testing::Test {};

TEST_F(Uploader, whole_upload_sends_the_commands_in_order_with_their_bytes) {
    begin(image(300));
    const auto chunks = acceptChunks();
    finish();
    // Stops the test before the fixed indexes below could reach past the end.
    ASSERT_GE(out.sent.size(), 5u);
    EXPECT_EQ(out.sent[0], fromHex("01 0B FD 02 01 08"));
    EXPECT_EQ(out.sent[1], fromHex("01 22 20 06 01 08 A0 00 48 08"));
    EXPECT_EQ(out.sent[2], fromHex("01 23 FD 07 01 08 0D 00 02 02 00"));     // CCCD 02 00
    // After the 02 comes the address 0x7000 as three bytes with the high byte first, 00 70 00,
    // unlike the handles, which have their low byte first.
    EXPECT_EQ(out.sent[3], fromHex("01 23 FD 09 01 08 0A 00 04 02 00 70 00"));  // start 02 00 70 00
    const std::size_t n = out.sent.size();
    EXPECT_EQ(out.sent[n - 2], fromHex("01 23 FD 09 01 08 0A 00 04 07 FF FF FF"));  // finish
    EXPECT_EQ(out.sent[n - 1], fromHex("01 25 FD 02 01 08"));
    // An MTU of 247 would leave room for 244 bytes, but a chunk is capped at 152, so 300 bytes go
    // as 152 + 148.
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].size(), 152u);
    Bytes joined;
    for (const Bytes& c : chunks) joined.insert(joined.end(), c.begin(), c.end());
    EXPECT_EQ(joined, image(300));
    EXPECT_EQ(out.done, 1);
    EXPECT_EQ(up.currentState(), BleOtaUploader::Done);
    ASSERT_FALSE(out.progress.empty());
    EXPECT_EQ(out.progress.back().sent, 300u);
    EXPECT_EQ(out.progress.back().total, 300u);
    EXPECT_EQ(out.progress.front().sent, 152u);
}

TEST(UploaderChunks, chunk_size_follows_the_reported_mtu) {
    // The chunk is the MTU less 3, kept between 20 and 152: 100 gives 97 and 517 is capped at 152.
    // MTUs of 0, 2 and 3 leave nothing after the subtraction, or would wrap below zero, and get
    // 20. The image of 1000 bytes makes the first chunk a full one in each case.
    const std::pair<uint16_t, uint16_t> cases[] = {{0, 20}, {23, 20}, {517, 152}, {100, 97}, {3, 20}, {2, 20}};
    for (const auto& [reported, chunk] : cases) {
        UploadRig r;
        r.begin(image(1000), reported);
        EXPECT_EQ(r.up.currentChunkSize(), chunk) << reported;
        const auto chunks = r.acceptChunks();
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks.front().size(), chunk) << reported;
    }
}

TEST_F(Uploader, one_byte_image_is_one_chunk_then_finish) {
    begin(image(1));
    const auto chunks = acceptChunks();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], Bytes{0x00});
    EXPECT_EQ(up.currentState(), BleOtaUploader::FinishSent);
    ASSERT_EQ(out.progress.size(), 1u);
    EXPECT_EQ(out.progress[0].sent, 1u);
}

TEST_F(Uploader, chunk_without_a_buffer_goes_again_after_the_pool_event) {
    begin(image(400));
    // A copy, because the vector it comes from grows with the next command.
    const Bytes first = out.sent.back();
    up.onHciEvent(result(hci::op::WriteWithoutResponse, hci::kStatusInsufficientResources));
    EXPECT_EQ(up.currentState(), BleOtaUploader::WaitingForBuffers);
    EXPECT_EQ(out.armed.back().second, 2000u);
    // Progress counts accepted chunks, not sent ones. Otherwise the repeated chunk would be
    // counted twice and the total would pass 400.
    EXPECT_TRUE(out.progress.empty());
    up.onHciEvent(event(HciEventKind::TxPoolAvailable));
    EXPECT_EQ(out.sent.back(), first);  // byte for byte the same chunk
    acceptChunks();
    EXPECT_EQ(out.progress.back().sent, 400u);
}

TEST_F(Uploader, no_pool_event_within_2000_ms_is_a_timeout) {
    begin(image(400));
    up.onHciEvent(result(hci::op::WriteWithoutResponse, hci::kStatusInsufficientResources));
    up.onTimeout(out.armed.back().first);
    EXPECT_EQ(out.failures, std::vector<std::string>{"timeout"});
    EXPECT_EQ(up.currentState(), BleOtaUploader::Failed);
}

TEST_F(Uploader, wrong_indications_are_ignored_and_the_reboot_wait_is_15000_ms) {
    begin(image(10));
    acceptChunks();
    up.onHciEvent(result(hci::op::WriteWithoutResponse));
    ASSERT_EQ(up.currentState(), BleOtaUploader::WaitingForReboot);
    EXPECT_EQ(out.armed.back().second, 15000u);
    // Three near misses: the right value on the wrong handle, a wrong value on the right handle,
    // and an empty value that must not be read.
    up.onHciEvent(indication(kCtrl, {0x01}));
    up.onHciEvent(indication(kReboot, {0x02}));
    up.onHciEvent(indication(kReboot, {}));
    EXPECT_EQ(up.currentState(), BleOtaUploader::WaitingForReboot);
    up.onTimeout(out.armed.back().first - 1);  // a stale id changes nothing
    EXPECT_TRUE(out.failures.empty());
    up.onTimeout(out.armed.back().first);
    EXPECT_EQ(out.failures, std::vector<std::string>{"timeout"});
}

TEST(UploaderFailures, each_rejected_step_has_its_text) {
    struct Case {
        // Image 5 fits in one chunk, so the writes are CCCD, start, data and finish in that order.
        // With 2 accepted, the third one, the data write, is refused.
        int acceptedWrites;  // writes accepted before the failing result
        const char* failure;
    };
    const Case cases[] = {{0, "enable indication failed"}, {1, "start upload failed"}, {2, "data write failed"},
                          {3, "finish upload failed"}};
    for (const Case& c : cases) {
        UploadRig r;
        ASSERT_TRUE(r.up.configure({}, kCtrl, kData, kReboot, kCccd, kConn, 0x7000, image(5)));
        r.up.start();
        r.up.onHciEvent(mtu(247));
        // This event alone moves the uploader on to the CCCD write; the command's own result is
        // not needed first.
        r.up.onHciEvent(event(HciEventKind::DataLengthChanged));
        for (int i = 0; i < c.acceptedWrites; ++i) r.up.onHciEvent(result(hci::op::WriteWithoutResponse));
        r.up.onHciEvent(result(hci::op::WriteWithoutResponse, 0x41));
        EXPECT_EQ(r.out.failures, std::vector<std::string>{c.failure});
        EXPECT_TRUE(r.up.canStart());  // ready for the next device
    }
    UploadRig r;
    r.up.configure({}, kCtrl, kData, kReboot, kCccd, kConn, 0x7000, image(5));
    r.up.start();
    r.up.onHciEvent(mtu(247));
    // Accepted, this result changes nothing, but a refusal ends the upload, as the data length
    // event would then not be coming.
    r.up.onHciEvent(result(hci::op::SetDataLength, 0x12));
    EXPECT_EQ(r.out.failures, std::vector<std::string>{"set data length failed"});

    UploadRig confirm;
    confirm.begin(image(5));
    confirm.acceptChunks();
    confirm.up.onHciEvent(result(hci::op::WriteWithoutResponse));
    confirm.up.onHciEvent(indication(kReboot, {0x01}));
    confirm.up.onHciEvent(result(hci::op::ConfirmIndication, 0x0C));
    EXPECT_EQ(confirm.out.failures, std::vector<std::string>{"confirm indication failed"});
}

TEST_F(Uploader, start_needs_handles_connection_address_and_image) {
    EXPECT_FALSE(up.start());
    // configure() takes incomplete values without complaint, here a CCCD of 0 and further down an
    // empty image. It is start() that refuses them.
    ASSERT_TRUE(up.configure({}, kCtrl, kData, kReboot, 0, kConn, 0x7000, image(5)));
    EXPECT_FALSE(up.start());
    ASSERT_TRUE(up.configure({}, kCtrl, kData, kReboot, kCccd, kConn, 0x7000, {}));
    EXPECT_FALSE(up.start());
    ASSERT_TRUE(up.configure({}, kCtrl, kData, kReboot, kCccd, kConn, 0x7000, image(5)));
    EXPECT_TRUE(up.start());
    EXPECT_FALSE(up.start());  // busy
    // A running upload also refuses new settings, so its image and handles cannot change under it.
    EXPECT_FALSE(up.configure({}, kCtrl, kData, kReboot, kCccd, kConn, 0x7000, image(5)));
}

}  // namespace

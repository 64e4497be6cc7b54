/*
 * Exercises ModelClient, which sends access messages through a dispatcher and hands incoming
 * statuses both to the request that waits for them and to raw listeners. Requests go out through
 * the fake sender, and statuses come in through the real dispatcher, so opcode registration and
 * the key check are covered too. The vendor helpers are tested by the octets they send and the
 * line they log. The last tests destroy the client with a request in flight, once quietly and once
 * with statuses arriving on a second thread.
 */
#include "access/ModelClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mesh/TimerManager.h"
#include "platform/DebugSink.h"
#include "support/FakeAccessSender.h"

using namespace std::chrono_literals;

namespace {

constexpr uint16_t kLocal = 0x0001;
constexpr uint16_t kNode = 0x0100;
constexpr uint32_t kLightnessStatus = 0x824E;
// The leading 1 marks a message received under an application key; the same pair with 0 there is
// refused below.
const AccessRxSecurity kAppKey0{1, 0};

// The value 11 is the request type that comes back in the events, as in "11:0".
enum class LightRequest : uint32_t { LightnessGet = 11 };

// The two lists are declared after the client and would be destroyed before it, while its
// listeners still write into them. TearDown() therefore destroys the client first, and only then
// stops the timers.
struct ModelClientTest : ::testing::Test {
    ManualClock clock;
    TimerManager timers{clock};
    FakeAccessSender sender;
    AccessDispatcher dispatcher{sender};
    std::unique_ptr<ModelClient> client;
    std::vector<RawStatusEvent> raw;
    std::vector<std::string> events;

    void SetUp() override {
        timers.start();
        // The time-out is 1000 ms for an unsegmented request and 3000 ms for a segmented one, with
        // 3 retries.
        client = std::make_unique<ModelClient>(dispatcher, timers, ModelTiming{1000, 3000, 3}, kLocal);
        client->addRawListener([this](const RawStatusEvent& e) { raw.push_back(e); });
        client->setEventHandler([this](uint32_t type, ReliableEventType t) {
            // Events are kept as "type:event", where the event is 0 for started, 1 for completed
            // and 2 for failed.
            events.push_back(std::to_string(type) + ":" + std::to_string(static_cast<int>(t)));
        });
    }
    void TearDown() override {
        client.reset();
        timers.stop();
    }

    // Returns what the dispatcher returns: whether a handler took the message, not whether a
    // request was completed by it.
    bool receive(uint32_t opcode, std::vector<uint8_t> params, uint16_t companyId = 0,
                 AccessRxSecurity security = kAppKey0) {
        return dispatcher.dispatch(kNode, kLocal, opcode, companyId, params.data(), params.size(), security);
    }
};

TEST_F(ModelClientTest, registered_status_reaches_the_engine_then_the_raw_listeners_once) {
    // Registering the same opcode twice must leave a single handler, or each status would reach
    // the listeners twice.
    client->registerStatusOpcode(kLightnessStatus);
    client->registerStatusOpcode(kLightnessStatus);

    std::vector<LightLightnessStatus> decoded;
    sendReliableParsed<LightLightnessStatus>(
        *client, LightRequest::LightnessGet, kNode, LightLightnessGetMessage(0x0005), kLightnessStatus,
        [&](uint16_t src, uint16_t dst, const LightLightnessStatus& s) {
            EXPECT_EQ(src, kNode);
            EXPECT_EQ(dst, kLocal);
            decoded.push_back(s);
            events.push_back("callback");
        });
    ASSERT_EQ(sender.sentCount(), 1u);
    EXPECT_TRUE(client->isBusy());

    // One octet cannot hold a 16-bit lightness, so decoding fails and the callback is not run. The
    // result is still true because the handler did receive the status.
    EXPECT_TRUE(receive(kLightnessStatus, {0x34}));  // too short: refused, still pending
    EXPECT_TRUE(client->isBusy());
    EXPECT_TRUE(receive(kLightnessStatus, {0x34, 0x12}));
    EXPECT_FALSE(client->isBusy());

    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].presentLightness, 0x1234);
    // The decoded status is handed over before the completion event, so code that reacts to
    // completion already finds the result.
    EXPECT_EQ(events, (std::vector<std::string>{"11:0", "callback", "11:1"}));
    // Both statuses reached the listeners, the refused one too, each once.
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0].params, (std::vector<uint8_t>{0x34}));
    EXPECT_EQ(raw[1].opcode, kLightnessStatus);
    EXPECT_EQ(raw[1].src, kNode);
    EXPECT_EQ(raw[1].dst, kLocal);

    // With nothing pending a status still reaches the listeners.
    EXPECT_TRUE(receive(kLightnessStatus, {0x00, 0x00}));
    EXPECT_EQ(raw.size(), 3u);
}

TEST_F(ModelClientTest, model_statuses_are_taken_only_under_an_application_key) {
    client->registerStatusOpcode(kLightnessStatus);
    // The opcode is registered, so only the missing application key can be the reason for the
    // refusal.
    EXPECT_FALSE(receive(kLightnessStatus, {0x34, 0x12}, 0, AccessRxSecurity{0, 0}));
    EXPECT_TRUE(raw.empty());
}

TEST_F(ModelClientTest, sent_context_carries_the_message_and_the_client) {
    // The network key index is a setting of the client, while the application key index travels
    // with the message. The two differ here, 2 and 7, so a mix-up would show.
    client->netKeyIndex = 0x0002;
    client->sendUnacknowledged(kNode, GenericOnOffSetUnackMessage(0x0007, 1, 0x10));
    EXPECT_FALSE(client->isBusy());
    ASSERT_EQ(sender.sentCount(), 1u);
    const AccessTxContext tx = sender.sentAt(0);
    EXPECT_EQ(tx.opcode, (std::vector<uint8_t>{0x82, 0x03}));
    EXPECT_EQ(tx.params, (std::vector<uint8_t>{0x01, 0x10}));
    EXPECT_EQ(tx.src, kLocal);
    EXPECT_EQ(tx.dst, kNode);
    EXPECT_EQ(tx.ttl, 3);
    EXPECT_EQ(tx.useAppKey, 1);
    EXPECT_EQ(tx.forceSegmented, 0);
    EXPECT_EQ(tx.appKeyIndex, 0x0007);
    EXPECT_EQ(tx.netKeyIndex, 0x0002);
    EXPECT_EQ(tx.keyRef, nullptr);
    EXPECT_FALSE(tx.onSarFailure);
    // No token and no failure callback, since an unacknowledged message has no request that could
    // be retried.
    EXPECT_EQ(tx.reliableToken, 0u);

    // Nothing is re-sent: there is no lane.
    clock.advance(5000ms);
    EXPECT_EQ(sender.sentCount(), 1u);
    EXPECT_TRUE(events.empty());
}

TEST_F(ModelClientTest, reliable_send_fails_after_four_transmissions) {
    client->sendReliable(3, kNode, LightCtlGetMessage(0), 0x8260, {});
    // Transmissions happen at 0, 1000, 2000 and 3000 ms; the step to 4000 ms reports the failure.
    for (int i = 0; i < 4; ++i) clock.advance(1000ms);
    EXPECT_EQ(sender.sentCount(), 4u);
    EXPECT_EQ(events, (std::vector<std::string>{"3:0", "3:2"}));
}

// Captures what is written to std::cout and to the debug sink for as long as it lives. The stream
// buffer must be declared before the saved pointer, whose initialiser already puts it in place.
struct VendorLog {
    std::ostringstream out;
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    std::vector<std::string> debug;
    VendorLog() {
        platform::setDebugSink([this](const std::string& text) { debug.push_back(text); });
    }
    ~VendorLog() {
        // The sink holds a pointer to this object and std::cout points at its buffer, so both are
        // undone here, before the members are destroyed.
        platform::setDebugSink(nullptr);
        std::cout.rdbuf(old);
    }
};

TEST_F(ModelClientTest, vendor_messages_go_out_with_the_company_id_and_are_logged) {
    {
        VendorLog log;
        // The low six bits of the opcode are combined with 0xC0, so 0x0F goes out as CF. The
        // company follows low octet first: 0x0166 becomes 66 01.
        sendVendorMessage(*client, 0x0ABC, 0x0001, 0x0F, {}, 0x0166);
        EXPECT_EQ(log.out.str(), "[VENDOR TX] dst=0x0abc appKey=0x0001 company=0x0166 bytes=cf6601\n");
        EXPECT_EQ(log.debug, (std::vector<std::string>{"[VENDOR TX] dst=0x0abc appKey=0x0001 company=0x0166 "
                                                       "bytes=cf6601\n"}));
    }
    {
        VendorLog log;
        // 0x4F has the same low six bits as 0x0F and also gives CF. The new capture in its own
        // block holds only the line of this message.
        sendVendorMessage(*client, 0x0ABC, 0x0001, 0x4F, {0xAA, 0x0B}, 0x1234);
        EXPECT_EQ(log.out.str(), "[VENDOR TX] dst=0x0abc appKey=0x0001 company=0x1234 bytes=cf3412aa0b\n");
    }
    // The company id counts as part of a three-octet opcode, and the payload stays apart in the
    // parameters.
    ASSERT_EQ(sender.sentCount(), 2u);
    EXPECT_EQ(sender.sentAt(0).opcode, (std::vector<uint8_t>{0xCF, 0x66, 0x01}));
    EXPECT_TRUE(sender.sentAt(0).params.empty());
    EXPECT_EQ(sender.sentAt(1).opcode, (std::vector<uint8_t>{0xCF, 0x34, 0x12}));
    EXPECT_EQ(sender.sentAt(1).appKeyIndex, 0x0001);
    EXPECT_FALSE(client->isBusy());
}

TEST_F(ModelClientTest, vendor_clear_statistics_payload) {
    VendorLog log;
    const std::array<uint8_t, 6> mac = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    // The two calls swap the last two flags. The first gives opcode octet EF and the address in
    // reverse order, 06 down to 01; the second gives FF and leaves the address out. The fourth
    // argument becomes the second parameter octet, 00 and then 03.
    sendVendorClearStatistics(*client, kNode, 0, 0, mac, 0x0166, true, false);
    sendVendorClearStatistics(*client, kNode, 0, 3, mac, 0x0166, false, true);
    ASSERT_EQ(sender.sentCount(), 2u);
    EXPECT_EQ(sender.sentAt(0).opcode, (std::vector<uint8_t>{0xEF, 0x66, 0x01}));
    EXPECT_EQ(sender.sentAt(0).params, (std::vector<uint8_t>{0x11, 0x00, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(sender.sentAt(1).opcode, (std::vector<uint8_t>{0xFF, 0x66, 0x01}));
    EXPECT_EQ(sender.sentAt(1).params, (std::vector<uint8_t>{0x11, 0x03}));
}

TEST_F(ModelClientTest, vendor_statuses_are_keyed_by_company) {
    client->registerVendorStatusOpcode(0x0166, 0x1F);
    client->registerVendorStatusOpcode(0x0166, 0xDF);  // same 6-bit opcode: already there
    // A vendor status is looked up by the company shifted left by eight plus the opcode octet:
    // 0x0166 and 0x1F give 0x1661F. Registering 0xDF reduces to the same 0x1F.
    EXPECT_TRUE(receive((0x0166u << 8) | 0x1F, {0x01}, 0x0166));
    // The same opcode octet from another company has a different key and finds no handler.
    EXPECT_FALSE(receive((0x0059u << 8) | 0x1F, {0x01}, 0x0059));
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].opcode, (0x0166u << 8) | 0x1F);
}

TEST_F(ModelClientTest, destroyed_client_leaves_no_handler_and_no_timer) {
    client->registerStatusOpcode(kLightnessStatus);
    client->registerVendorStatusOpcode(0x0166, 0x1F);
    client->sendReliable(1, kNode, LightLightnessGetMessage(0), kLightnessStatus, {});
    // Destroyed with a request in flight and its timer armed. The request ends without a Failed
    // event, which is why only "1:0" is expected below.
    client.reset();

    EXPECT_FALSE(receive(kLightnessStatus, {0x34, 0x12}));
    EXPECT_FALSE(receive((0x0166u << 8) | 0x1F, {0x01}, 0x0166));
    clock.advance(10000ms);
    EXPECT_EQ(sender.sentCount(), 1u);
    EXPECT_TRUE(raw.empty());
    EXPECT_EQ(events, (std::vector<std::string>{"1:0"}));

    // A new client starts from scratch on the same dispatcher.
    client = std::make_unique<ModelClient>(dispatcher, timers, ModelTiming{}, kLocal);
    // Succeeds on the dispatcher the old client used, because the old registration went away with
    // that client.
    client->registerStatusOpcode(kLightnessStatus);
    EXPECT_TRUE(receive(kLightnessStatus, {0x34, 0x12}));
}

// Statuses keep arriving on another thread while the client goes away: a
// handler already under way finishes before the client is taken apart.
TEST(ModelClientLifetime, destroying_while_statuses_arrive_is_safe) {
    ManualClock clock;
    TimerManager timers{clock};
    timers.start();
    FakeAccessSender sender;
    AccessDispatcher dispatcher{sender};
    std::atomic<int> heard{0};
    std::atomic<bool> stop{false};

    for (int round = 0; round < 20; ++round) {
        auto client = std::make_unique<ModelClient>(dispatcher, timers, ModelTiming{}, kLocal);
        client->registerStatusOpcode(kLightnessStatus);
        client->addRawListener([&](const RawStatusEvent&) { heard.fetch_add(1); });
        // The parser refuses every status, so the request stays pending and the client is
        // destroyed with work still open.
        client->sendReliable(1, kNode, LightLightnessGetMessage(0), kLightnessStatus,
                             [](uint16_t, uint16_t, const uint8_t*, uint64_t) { return false; });
        // Has to be cleared before the thread starts. Left true from the previous round, the
        // thread would end at once and the wait for ten statuses would never finish.
        stop = false;
        const int before = heard.load();
        std::thread air([&] {
            const uint8_t params[] = {0x34, 0x12};
            while (!stop) dispatcher.dispatch(kNode, kLocal, kLightnessStatus, 0, params, 2, kAppKey0);
        });
        while (heard.load() < before + 10) std::this_thread::yield();
        // Runs while the other thread is still dispatching; the stop flag is set only afterwards,
        // so that the destruction overlaps incoming statuses.
        client.reset();
        stop = true;
        // The thread uses locals of the round by reference, so it must have ended before the next
        // round begins.
        air.join();
    }
    timers.stop();
}

}  // namespace

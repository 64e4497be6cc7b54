/*
 * Checks how a received access message finds its handler and how an opcode is read from raw bytes.
 * The dispatcher tests register recording handlers, feed in messages with addresses, opcode,
 * company id, parameters and key, and compare the return value with what was recorded. Each of
 * them starts with a fresh dispatcher and an empty record. The opcode parser is tested by itself.
 */
#include "access/AccessDispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct NullSender : IAccessSender {
    void send(const AccessTxContext&) override {}
    void completeSegmentedAccessTx(uint64_t) override {}
};

// The first field tells the key kinds apart: 0 is the device key, 1 an AppKey whose index is the
// second field.
const AccessRxSecurity kDevKey{0, 0};
AccessRxSecurity appKey(uint16_t index) { return {1, index}; }

struct DispatcherTest : ::testing::Test {
    NullSender sender;
    AccessDispatcher dispatcher{sender};
    std::vector<std::string> calls;

    // Writes one string per call with the opcode in decimal, so 0x8003 with three parameter bytes
    // under "b" gives "b:32771:3". The handler captures the fixture and must not outlive it.
    AccessHandler recorder(const std::string& name) {
        return [this, name](uint16_t, uint16_t, uint32_t opcode, const uint8_t*, uint64_t len) {
            calls.push_back(name + ":" + std::to_string(opcode) + ":" + std::to_string(len));
        };
    }
};

TEST_F(DispatcherTest, second_registration_replaces_first) {
    dispatcher.registerHandler(0x8003, AccessKeyFilter::deviceKey(), recorder("a"));
    dispatcher.registerHandler(0x8003, AccessKeyFilter::deviceKey(), recorder("b"));
    const uint8_t params[] = {0, 1, 2};
    EXPECT_TRUE(dispatcher.dispatch(1, 2, 0x8003, 0, params, 3, kDevKey));
    EXPECT_EQ(calls, (std::vector<std::string>{"b:32771:3"}));
}

TEST_F(DispatcherTest, vendor_handlers_are_keyed_by_company_and_six_bit_opcode) {
    // 0xDF is a whole first byte of a vendor opcode. Its low six bits, 0xDF & 0x3F, are 0x1F,
    // which is how the message below carries it. The next line registers the six-bit form
    // directly.
    dispatcher.registerVendorHandler(0x0166, 0xDF, AccessKeyFilter::appKey(), recorder("v166"));
    dispatcher.registerVendorHandler(0x0059, 0x1F, AccessKeyFilter::appKey(), recorder("v59"));
    dispatcher.registerHandler(0x1F, AccessKeyFilter::appKey(), recorder("sig"));

    dispatcher.dispatch(1, 2, (0x0166u << 8) | 0x1F, 0x0166, nullptr, 0, appKey(0));
    dispatcher.dispatch(1, 2, (0x0059u << 8) | 0x1F, 0x0059, nullptr, 0, appKey(0));
    // A vendor opcode of company 0 is looked up among the SIG handlers.
    dispatcher.dispatch(1, 2, 0x1F, 0, nullptr, 0, appKey(0));
    EXPECT_EQ(calls, (std::vector<std::string>{"v166:" + std::to_string((0x0166u << 8) | 0x1F) + ":0",
                                               "v59:" + std::to_string((0x0059u << 8) | 0x1F) + ":0",
                                               "sig:31:0"}));

    // Registered as 0xDF and removed as 0x1F: both must lead to the same entry.
    dispatcher.unregisterVendorHandler(0x0166, 0x1F);
    EXPECT_FALSE(dispatcher.dispatch(1, 2, (0x0166u << 8) | 0x1F, 0x0166, nullptr, 0, appKey(0)));
}

TEST_F(DispatcherTest, unknown_opcode_calls_nothing) {
    EXPECT_FALSE(dispatcher.dispatch(1, 2, 0x8204, 0, nullptr, 0, appKey(0)));
    EXPECT_TRUE(calls.empty());
}

TEST_F(DispatcherTest, message_under_unexpected_key_is_not_dispatched) {
    dispatcher.registerHandler(0x8003, AccessKeyFilter::deviceKey(), recorder("cfg"));
    dispatcher.registerHandler(0x8204, AccessKeyFilter::appKey(), recorder("onoff"));
    dispatcher.registerHandler(0x824E, AccessKeyFilter::appKey(7), recorder("lightness"));

    // All three opcodes have a handler, so these are turned down on the key alone.
    EXPECT_FALSE(dispatcher.dispatch(1, 2, 0x8003, 0, nullptr, 0, appKey(0)));   // config status under an AppKey
    EXPECT_FALSE(dispatcher.dispatch(1, 2, 0x8204, 0, nullptr, 0, kDevKey));     // model status under a device key
    EXPECT_FALSE(dispatcher.dispatch(1, 2, 0x824E, 0, nullptr, 0, appKey(6)));   // another AppKey index
    EXPECT_TRUE(calls.empty());

    // The same opcodes under fitting keys: the filter without an index accepts AppKey 3, the one
    // for index 7 accepts 7.
    EXPECT_TRUE(dispatcher.dispatch(1, 2, 0x8003, 0, nullptr, 0, kDevKey));
    EXPECT_TRUE(dispatcher.dispatch(1, 2, 0x8204, 0, nullptr, 0, appKey(3)));
    EXPECT_TRUE(dispatcher.dispatch(1, 2, 0x824E, 0, nullptr, 0, appKey(7)));
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(DispatcherTest, handler_may_unregister_itself_while_running) {
    int runs = 0;
    dispatcher.registerHandler(0x01, AccessKeyFilter::appKey(), [&](uint16_t, uint16_t, uint32_t, const uint8_t* p,
                                                                    uint64_t n) {
        dispatcher.unregisterHandler(0x01);
        // Its own captures are still alive: it runs on a copy.
        ++runs;
        EXPECT_EQ(n, 1u);
        EXPECT_EQ(p[0], 0x42);
        // Registering from inside a running handler has to work as well; the dispatch of 0x02
        // below shows that the entry took effect.
        dispatcher.registerHandler(0x02, AccessKeyFilter::appKey(), recorder("later"));
    });
    const uint8_t param = 0x42;
    EXPECT_TRUE(dispatcher.dispatch(1, 2, 0x01, 0, &param, 1, appKey(0)));
    EXPECT_FALSE(dispatcher.dispatch(1, 2, 0x01, 0, &param, 1, appKey(0)));
    EXPECT_TRUE(dispatcher.dispatch(1, 2, 0x02, 0, nullptr, 0, appKey(0)));
    EXPECT_EQ(runs, 1);
}

TEST(AccessOpcode, parses_the_three_opcode_forms) {
    const uint8_t one[] = {0x52, 0xAA};
    const uint8_t two[] = {0x80, 0x03};
    // The company id follows the first byte with its low byte first, so 66 01 is 0x0166. 0xC1 &
    // 0x3F gives opcode 1, and the last byte is a parameter, outside the length of 3.
    const uint8_t vendor[] = {0xC1, 0x66, 0x01, 0x09};
    const uint8_t reserved[] = {0x7F};
    const uint8_t shortTwo[] = {0x80};
    const uint8_t shortVendor[] = {0xC1, 0x66};

    auto o = parseAccessOpcode(one, sizeof one);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->value, 0x52u);
    EXPECT_EQ(o->length, 1);
    o = parseAccessOpcode(two, sizeof two);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->value, 0x8003u);
    EXPECT_EQ(o->length, 2);
    o = parseAccessOpcode(vendor, sizeof vendor);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->companyId, 0x0166);
    EXPECT_EQ(o->value, 0x0166u * 256 + 1);
    EXPECT_EQ(o->length, 3);
    // No opcode results from 0x7F, from a form cut off before its last byte, or from empty input
    // with a null pointer.
    EXPECT_FALSE(parseAccessOpcode(reserved, 1));
    EXPECT_FALSE(parseAccessOpcode(shortTwo, 1));
    EXPECT_FALSE(parseAccessOpcode(shortVendor, 2));
    EXPECT_FALSE(parseAccessOpcode(nullptr, 0));
}

}  // namespace

/*
 * Tests the client that sends configuration requests to one node and applies the statuses to that
 * node's record. A fake sender records what goes out, reply feeds a status into the dispatcher,
 * and a manual clock drives time-outs and retries. Most tests send a request, answer it with raw
 * octets, then check the events, the record and the log. A status completes the request only when
 * its source, key, length and contents fit what is pending. The record belongs to the fixture and
 * is changed in place by the client.
 */
#include "access/ConfigClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access/ConfigStatusHandlers.h"
#include "mesh/TimerManager.h"
#include "support/CoutLines.h"
#include "support/FakeAccessSender.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

// Addresses go out with the low octet first, so the node's address appears as 00 01 in the
// payloads below.
constexpr uint16_t kLocal = 0x0001;
constexpr uint16_t kNode = 0x0100;

// Fields other than the id keep their defaults, so a comparison with such a record also checks
// that nothing is bound, subscribed or published.
ModelRecord model(uint32_t id) {
    ModelRecord m;
    m.modelId = id;
    return m;
}

// A two-element light: Configuration Server, OnOff Server and one vendor
// model on the primary element, Lightness Server on the second.
NodeRecord lightNode() {
    // The company 0x0166 matches the upper half of the vendor model id 0x01660001; the test of
    // foreign vendor ids changes it.
    NodeRecord node;
    node.unicast = kNode;
    node.devKey.fill(0x5A);
    node.netKeyIndexes = {0};
    node.numElements = 2;
    node.companyId = 0x0166;
    ElementRecord e0;
    e0.unicast = kNode;
    e0.models = {model(0x0000), model(0x1000), model(0x01660001)};
    ElementRecord e1;
    e1.unicast = kNode + 1;
    e1.models = {model(0x1300)};
    node.elements = {e0, e1};
    return node;
}

// The client works on the dispatcher, the timers and the node record of this fixture, so it must
// go before them.
struct ConfigClientTest : ::testing::Test {
    ManualClock clock;
    TimerManager timers{clock};
    FakeAccessSender sender;
    AccessDispatcher dispatcher{sender};
    NodeRecord node = lightNode();
    std::mutex m;
    std::vector<ModelEvent> events;
    std::unique_ptr<ConfigClient> client;
    CoutLines out;

    void SetUp() override {
        timers.start();
        makeClient();
    }
    // The client is destroyed while the timers still run, so a pending request can be dropped
    // before they stop.
    void TearDown() override {
        client.reset();
        timers.stop();
    }

    // The timing is the normal time-out, the time-out for long exchanges and the number of
    // retries, so an unanswered request goes out four times.
    void makeClient(ModelTiming timing = {1000, 8000, 3}) {
        // Without this the new client would be built while the old one still exists, as
        // make_unique runs before the assignment frees the old object. The dispatcher would then
        // know both at once.
        client.reset();
        client = std::make_unique<ConfigClient>(dispatcher, timers, kLocal, node, timing);
        client->eventCallback = [this](const ModelEvent& e) {
            std::lock_guard lock(m);
            events.push_back(e);
        };
    }
    // Returns a copy made under the lock, so a test can look through it while the callback adds
    // more.
    std::vector<ModelEvent> eventsSoFar() {
        std::lock_guard lock(m);
        return events;
    }
    // A status from the node under its device key, as the Transport hands it over.
    bool reply(uint32_t opcode, const Bytes& params, uint16_t src = kNode, AccessRxSecurity security = {}) {
        return dispatcher.dispatch(src, kLocal, opcode, 0, params.data(), params.size(), security);
    }
    Bytes lastPayload() {
        // At least one message must have been sent; with none the index would wrap around.
        const AccessTxContext tx = sender.sentAt(sender.sentCount() - 1);
        Bytes all = tx.opcode;
        all.insert(all.end(), tx.params.begin(), tx.params.end());
        return all;
    }
    // The request completed with `status` after a single Started.
    void expectCompleted(uint32_t kind, uint8_t status) {
        // Expects exactly two events, so clear the list first when a test makes more than one
        // request. The phases here are 0 started, 1 completed and 2 failed, unlike the
        // controller's UI events, where 2 is done and 3 is failed.
        const auto e = eventsSoFar();
        ASSERT_EQ(e.size(), 2u);
        EXPECT_EQ(e[0].requestType, kind);
        EXPECT_EQ(e[0].phase, 0u);
        EXPECT_EQ(e[1].requestType, kind);
        EXPECT_EQ(e[1].phase, 1u);
        EXPECT_EQ(e[1].status, status);
        EXPECT_FALSE(client->isBusy());
    }
};

// Builds page 0 with an 11-octet header: page, company, product 0x5678, version 0x0001, replay
// list size 0x000A and features, each low octet first. Company 0x0166 becomes 66 01. The elements
// follow as raw octets.
Bytes compositionOf(uint16_t cid, const std::vector<Bytes>& elements, uint16_t features = 0x0003) {
    Bytes c = {0x00, static_cast<uint8_t>(cid), static_cast<uint8_t>(cid >> 8), 0x78, 0x56, 0x01, 0x00, 0x0A, 0x00,
               static_cast<uint8_t>(features), static_cast<uint8_t>(features >> 8)};
    for (const Bytes& e : elements) c.insert(c.end(), e.begin(), e.end());
    return c;
}

// ---- requests ----

TEST_F(ConfigClientTest, every_request_sends_its_message_and_completes_on_its_status) {
    std::array<uint8_t, 16> key{};
    key.fill(0xC3);
    PublicationVirtualParams virt;
    virt.labelUuid.fill(0x77);
    virt.appKeyIndex = 1;
    virt.ttl = 5;
    virt.period = 0x41;
    virt.retransmitCount = 2;
    // The count takes the low three bits and the interval steps the upper five: 3 * 8 + 2 = 26,
    // which is the 0x1A in the payload below.
    virt.retransmitIntervalSteps = 3;
    // Opcode 0x00, then two 12-bit indexes packed in three octets: NetKey 0 and AppKey 1 give
    // 0x001000, sent as 00 10 00.
    Bytes addPayload = {0x00, 0x00, 0x10, 0x00};
    addPayload.insert(addPayload.end(), key.begin(), key.end());
    // Opcode 0x801A and the element; the full label takes the place of the 16-bit address used by
    // the plain Publication Set.
    Bytes virtPayload = {0x80, 0x1A, 0x00, 0x01};
    virtPayload.insert(virtPayload.end(), virt.labelUuid.begin(), virt.labelUuid.end());
    virtPayload.insert(virtPayload.end(), {0x01, 0x00, 0x05, 0x41, 0x1A, 0x00, 0x10});

    // A case holds the call, the kind reported in its events, the exact octets sent, and the
    // status that ends it. The completed status is kept apart because for the proxy requests it is
    // the reported state.
    struct Case {
        const char* name;
        std::function<void(ConfigClient&)> send;
        uint32_t kind;
        Bytes payload;
        uint32_t statusOpcode;
        Bytes statusParams;
        uint8_t completedStatus;
    };
    // An index has 12 bits, so the AppKey Get with 0xF001 must go out as 01 00. The status octets
    // repeat the fields of the request where it has to be matched by them.
    const Case cases[] = {
        {"composition", [](ConfigClient& c) { c.sendCompositionDataGet(0); }, 1, {0x80, 0x08, 0x00}, 0x02,
         compositionOf(0x0166, {{0x00, 0x00, 0x01, 0x00, 0x00, 0x00}}), 0},
        {"appkey add", [&](ConfigClient& c) { c.sendAppKeyAdd(0, 1, key); }, 2, addPayload, 0x8003,
         {0x00, 0x00, 0x10, 0x00}, 0},
        {"appkey get", [](ConfigClient& c) { c.sendAppKeyGet(0xF001); }, 3, {0x80, 0x01, 0x01, 0x00}, 0x8002,
         {0x00, 0x01, 0x00}, 0},
        {"appkey delete", [](ConfigClient& c) { c.sendAppKeyDelete(0, 1); }, 5, {0x80, 0x00, 0x00, 0x10, 0x00},
         0x8003, {0x00, 0x00, 0x10, 0x00}, 0},
        {"bind", [](ConfigClient& c) { c.sendModelAppBind(kNode, 1, 0x1000); }, 6,
         {0x80, 0x3D, 0x00, 0x01, 0x01, 0x00, 0x00, 0x10}, 0x803E, {0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x10}, 0},
        {"unbind", [](ConfigClient& c) { c.sendModelAppUnbind(kNode, 1, 0x1000); }, 7,
         {0x80, 0x3F, 0x00, 0x01, 0x01, 0x00, 0x00, 0x10}, 0x803E, {0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x10}, 0},
        {"sub add", [](ConfigClient& c) { c.sendModelSubAdd(kNode, 0x1000, 0xC000); }, 8,
         {0x80, 0x1B, 0x00, 0x01, 0x00, 0xC0, 0x00, 0x10}, 0x801F, {0x00, 0x00, 0x01, 0x00, 0xC0, 0x00, 0x10}, 0},
        {"sub delete", [](ConfigClient& c) { c.sendModelSubDelete(kNode, 0x1000, 0xC000); }, 9,
         {0x80, 0x1C, 0x00, 0x01, 0x00, 0xC0, 0x00, 0x10}, 0x801F, {0x00, 0x00, 0x01, 0x00, 0xC0, 0x00, 0x10}, 0},
        {"publication", [](ConfigClient& c) { c.sendModelPublicationSet(kNode, 0xC001, 1, 5, 0x41, 0x12, 0x1000); },
         15, {0x03, 0x00, 0x01, 0x01, 0xC0, 0x01, 0x00, 0x05, 0x41, 0x12, 0x00, 0x10}, 0x8019,
         {0x00, 0x00, 0x01, 0x01, 0xC0, 0x01, 0x00, 0x05, 0x41, 0x12, 0x00, 0x10}, 0},
        {"virtual publication", [&](ConfigClient& c) { c.sendModelPublicationVirtualSet(kNode, 0x1000, virt); }, 16,
         virtPayload, 0x8019, {0x00, 0x00, 0x01, 0x34, 0x92, 0x01, 0x00, 0x05, 0x41, 0x1A, 0x00, 0x10}, 0},
        {"proxy get", [](ConfigClient& c) { c.sendGattProxyGet(); }, 22, {0x80, 0x12}, 0x8014, {0x01}, 1},
        {"proxy set", [](ConfigClient& c) { c.sendGattProxySet(0); }, 23, {0x80, 0x13, 0x00}, 0x8014, {0x00}, 0},
        // Node Reset Status carries no status code.
        {"node reset", [](ConfigClient& c) { c.sendNodeReset(); }, 32, {0x80, 0x49}, 0x804A, {}, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned in place, so the record keeps its address, and a fresh client and record keep
        // one case from affecting the next.
        node = lightNode();
        makeClient();
        {
            std::lock_guard lock(m);
            events.clear();
        }
        // The sender is shared by the cases, so its count goes on growing and is compared with the
        // value before the send.
        const size_t before = sender.sentCount();
        c.send(*client);
        ASSERT_EQ(sender.sentCount(), before + 1);
        EXPECT_EQ(lastPayload(), c.payload);
        const AccessTxContext tx = sender.sentAt(before);
        EXPECT_EQ(tx.src, kLocal);
        EXPECT_EQ(tx.dst, kNode);
        EXPECT_EQ(tx.ttl, 3);
        EXPECT_EQ(tx.useAppKey, 0);
        // Configuration messages are secured with the device key, so no application key is named.
        EXPECT_EQ(tx.appKeyIndex, 0xFFFF);
        EXPECT_EQ(tx.netKeyIndex, 0);
        // Compares pointers: the sender is given the key inside the node record, so the record has
        // to outlive the send.
        EXPECT_EQ(tx.keyRef, &node.devKey);
        EXPECT_TRUE(client->isBusy());
        ASSERT_TRUE(reply(c.statusOpcode, c.statusParams));
        expectCompleted(c.kind, c.completedStatus);
    }
}

// An access message of up to 11 octets fits into one unsegmented PDU. A Publication Set has 12,
// one of opcode and 11 of parameters, and waits 8000 ms; a bind has 8 and waits the short time.
TEST_F(ConfigClientTest, long_requests_wait_the_segmented_time_out) {
    client->sendModelPublicationSet(kNode, 0xC001, 1, 5, 0, 0, 0x1000);
    clock.advance(7999ms);
    EXPECT_EQ(sender.sentCount(), 1u);
    clock.advance(1ms);
    EXPECT_EQ(sender.sentCount(), 2u);
    client.reset();

    // The second half repeats the check with the short time-out at 3000 ms. The sender's count
    // already stands at 2, so the bind is the third message.
    makeClient({3000, 10000, 3});  // GATT proxy timing
    client->sendModelAppBind(kNode, 1, 0x1000);
    clock.advance(2999ms);
    EXPECT_EQ(sender.sentCount(), 3u);
    clock.advance(1ms);
    EXPECT_EQ(sender.sentCount(), 4u);
}

// The request has just three octets but still waits the long time-out, as its reply can be long.
// After three waits it has been sent four times and is still pending; the fourth wait ends it.
TEST_F(ConfigClientTest, unanswered_composition_get_is_sent_four_times_then_fails_with_ff) {
    client->sendCompositionDataGet(0);
    for (int i = 0; i < 3; ++i) clock.advance(8000ms);
    EXPECT_EQ(sender.sentCount(), 4u);
    EXPECT_TRUE(client->isBusy());
    clock.advance(8000ms);
    EXPECT_EQ(sender.sentCount(), 4u);
    const auto e = eventsSoFar();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1].phase, 2u);
    // Status 0xFF means that no valid status came in, so it is the failure value and not something
    // the node sent.
    EXPECT_EQ(e[1].status, 0xFF);
    // Compares the complete log of the request, so a line added for the retries or a changed
    // wording shows up here.
    EXPECT_EQ(out.lines("[CFG]"),
              (std::vector<std::string>{
                  "[CFG][KEY_SELECT] buildCfgTx dst=0x0100 src=0x0001 security=device selectedNetKeyIndex=0 "
                  "nodeNetKeyIndexes=[0]",
                  "[CFG] CompositionGet TX dst=0x0100 src=0x0001 page=0x00 bytes=800800",
                  "[CFG] CompositionGet started dst=0x0100 src=0x0001",
                  "[CFG] CompositionGet timeout/fail dst=0x0100 src=0x0001 status=0xff (0xFF usually means no "
                  "valid status reply)",
              }));
}

// The first index in the list is used, not the lowest: {3, 0} selects 3. A node without any listed
// NetKey falls back to index 0.
TEST_F(ConfigClientTest, key_selection_takes_the_first_net_key_or_zero) {
    node.netKeyIndexes = {3, 0};
    client->sendGattProxyGet();
    EXPECT_EQ(sender.sentAt(0).netKeyIndex, 3);
    EXPECT_TRUE(out.contains("selectedNetKeyIndex=3 nodeNetKeyIndexes=[3,0]\n"));
    client.reset();

    node.netKeyIndexes.clear();
    makeClient();
    client->sendGattProxyGet();
    EXPECT_EQ(sender.sentAt(1).netKeyIndex, 0);
    EXPECT_TRUE(out.contains("selectedNetKeyIndex=0 nodeNetKeyIndexes=[]\n"));
}

// The bind stays unanswered, so the five requests after it meet a busy client. None is queued for
// later or raises an event.
TEST_F(ConfigClientTest, busy_client_sends_nothing_and_logs_only_appkey_add_and_composition) {
    client->sendModelAppBind(kNode, 1, 0x1000);
    // Drops the log lines of the bind itself, so the comparison below sees only what the refused
    // requests print.
    out.clear();
    client->sendAppKeyAdd(0, 1, {});
    client->sendCompositionDataGet(0);
    client->sendModelAppBind(kNode + 1, 1, 0x1300);
    client->sendGattProxyGet();
    client->sendNodeReset();
    EXPECT_EQ(sender.sentCount(), 1u);
    EXPECT_EQ(out.lines(), (std::vector<std::string>{
                               "[CFG] AppKeyAdd skipped: reliable busy dst=0x0100 src=0x0001 netKey=0x0000 "
                               "appKey=0x0001",
                               "[CFG] CompositionGet skipped: reliable busy dst=0x0100 src=0x0001",
                           }));
    EXPECT_EQ(eventsSoFar().size(), 1u);  // the bind's Started only
}

// The state to set is 0 or 1. A bad value is stopped before anything is sent, so the client stays
// idle and no started event appears.
TEST_F(ConfigClientTest, gatt_proxy_set_above_one_is_not_sent) {
    client->sendGattProxySet(2);
    EXPECT_EQ(sender.sentCount(), 0u);
    EXPECT_FALSE(client->isBusy());
    EXPECT_TRUE(eventsSoFar().empty());
}

TEST_F(ConfigClientTest, appkey_add_logs_indexes_but_never_the_key) {
    std::array<uint8_t, 16> key{};
    key.fill(0xC3);
    // Index values with different digits reveal a wrong packing: 0x0123 and 0x0456 form 0x456123,
    // sent as 23 61 45. The logged bytes look alike in both directions because the opcode and the
    // success status are both 00.
    client->sendAppKeyAdd(0x0123, 0x0456, key);
    ASSERT_TRUE(reply(0x8003, {0x00, 0x23, 0x61, 0x45}));
    expectCompleted(2, 0);
    EXPECT_EQ(out.lines("[CFG] AppKeyAdd"),
              (std::vector<std::string>{
                  "[CFG] AppKeyAdd TX dst=0x0100 src=0x0001 netKey=0x0123 appKey=0x0456 bytes=00236145",
                  "[CFG] AppKeyAdd started dst=0x0100 src=0x0001",
                  "[CFG] AppKeyAdd RX src=0x0100 dst=0x0001 status=0x00 Success netKey=0x0123 appKey=0x0456 "
                  "bytes=00236145",
                  "[CFG] AppKeyAdd completed dst=0x0100 src=0x0001 status=0x00 Success",
              }));
    // The key consists of octets C3, so even two of them printed in hex would be found.
    EXPECT_FALSE(out.contains("c3c3"));
    EXPECT_EQ(node.appKeyIndexes, (std::vector<NodeAppKey>{{0x0123, 0x0456}}));
}

TEST_F(ConfigClientTest, statuses_no_request_waits_for_complete_nothing) {
    client->sendModelAppBind(kNode, 1, 0x1000);
    // Returns true because the client is registered for this opcode, yet the pending bind does not
    // wait for it.
    EXPECT_TRUE(reply(0x800B, {0x01}));  // Beacon Status reaches the client
    // The same status from another node, or under an application key, is not ours.
    EXPECT_FALSE(reply(0x803E, {0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x10}, kNode, {1, 0}));
    reply(0x803E, {0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x10}, 0x0200);
    EXPECT_TRUE(client->isBusy());
    EXPECT_EQ(eventsSoFar().size(), 1u);
}

// A client may go while a request is pending. Its timer must go too, or a retry would run on a
// destroyed object.
TEST_F(ConfigClientTest, destroying_the_client_with_a_request_pending_raises_nothing) {
    client->sendCompositionDataGet(0);
    client.reset();
    // Longer than the four waits of 8000 ms that an unanswered request takes, so a surviving retry
    // or failure would have shown by now.
    clock.advance(40000ms);
    EXPECT_EQ(sender.sentCount(), 1u);
    EXPECT_EQ(eventsSoFar().size(), 1u);
    // Its registrations went with it.
    EXPECT_FALSE(reply(0x02, compositionOf(0x0166, {})));
}

// ---- status handling and the node record ----

TEST_F(ConfigClientTest, composition_of_another_page_is_rejected_and_the_request_waits) {
    client->sendCompositionDataGet(0);
    Bytes page1 = compositionOf(0x0166, {});
    // The page number is the first octet. The header alone gives the length 11 in the log.
    page1[0] = 0x01;
    reply(0x02, page1);
    EXPECT_TRUE(client->isBusy());
    EXPECT_TRUE(out.contains("[CFG] CompositionGet rx rejected dst=0x0100 src=0x0001 len=11 page=0x01\n"));
    // An empty status has no page octet to read, so the log shows 0xff in its place.
    reply(0x02, {});
    EXPECT_TRUE(out.contains("[CFG] CompositionGet rx rejected dst=0x0100 src=0x0001 len=0 page=0xff\n"));
}

TEST_F(ConfigClientTest, composition_of_a_four_element_light_replaces_the_elements) {
    // The old company and the binding, subscription and publication set here must be gone after
    // the reply. The elements are rebuilt from the composition, not merged with it.
    node.companyId = 0;
    node.elements[0].models[1].boundAppKeys = {1};
    node.elements[0].models[1].subscribeAddr = {0xC000};
    node.elements[0].models[1].publicationAddr = 0xC001;
    client->sendCompositionDataGet(0);
    const Bytes composition = compositionOf(
        0x1234,
        {
            // Config Server, Health Server, Lightness Server; our vendor model and one of the node's company.
            {0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x13, 0x66, 0x01, 0x01, 0x00, 0x34, 0x12, 0x05,
             0x00},
            {0x00, 0x00, 0x01, 0x00, 0x00, 0x10},  // OnOff Server
            {0x00, 0x00, 0x01, 0x00, 0x00, 0x10},
            {0x00, 0x00, 0x01, 0x01, 0x01, 0x10, 0x34, 0x12, 0x00, 0x00},  // OnOff Client, vendor model 0
        },
        0x0007);
    ASSERT_TRUE(reply(0x02, composition));
    expectCompleted(1, 0);

    EXPECT_EQ(node.companyId, 0x1234);
    EXPECT_EQ(node.productId, 0x5678);
    EXPECT_EQ(node.crpl, 0x000A);
    EXPECT_EQ(node.features, 0x0007);
    EXPECT_EQ(node.numElements, 4);
    ASSERT_EQ(node.elements.size(), 4u);
    // SIG ids keep their 16 bits. Vendor ids put the company in the upper half, so the octets 66
    // 01 01 00 become 0x01660001.
    const std::vector<std::vector<uint32_t>> models = {
        {0x0000, 0x0002, 0x1300, 0x01660001, 0x12340005}, {0x1000}, {0x1000}, {0x1001, 0x12340000}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const ElementRecord& e = node.elements[i];
        // The composition carries no addresses; the elements follow each other from the node's
        // unicast address.
        EXPECT_EQ(e.unicast, kNode + i);
        ASSERT_EQ(e.models.size(), models[i].size());
        for (size_t j = 0; j < e.models.size(); ++j) {
            ModelRecord expected;
            expected.modelId = models[i][j];
            EXPECT_EQ(e.models[j], expected);  // publication TTL 3, nothing bound, subscribed or published
        }
    }
    // Element 0 has servers only. Element 3 has the OnOff Client and a vendor model, and the
    // vendor model does not stop it from counting as a client. Together they make the node both.
    EXPECT_EQ(node.elements[0].side, "server");
    EXPECT_EQ(node.elements[3].side, "client");
    EXPECT_EQ(deriveNodeSide(node), "client_server");
    EXPECT_TRUE(out.contains("[CFG] CompositionGet RX ok dst=0x0100 cid=0x1234 pid=0x5678 elements=4\n"));
    // Features 0x0007 include the proxy bit 0x0002. That tells that the node supports it, not that
    // it is switched on, so the state stays unknown until it is read.
    EXPECT_TRUE(out.contains("[CFG] CompositionData proxy feature dst=0x0100 features=0x0007 support=yes "
                             "enabled=unknown (Config GattProxyGet not read)\n"));
    EXPECT_TRUE(out.contains("[CFG] CompositionGet completed dst=0x0100 src=0x0001\n"));
}

TEST_F(ConfigClientTest, appkey_list_replaces_the_pairs_of_its_net_key) {
    // The pair {0, 7} is missing from the reply and must go; {1, 9} belongs to another NetKey and
    // has to stay.
    node.appKeyIndexes = {{0, 7}, {1, 9}};
    client->sendAppKeyGet(0);
    // Indexes 1 and 2 packed in three octets, then 3 alone in two.
    ASSERT_TRUE(reply(0x8002, {0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0x03, 0x00}));
    expectCompleted(3, 0);
    // The kept pair comes first and the reported ones are added behind it. The octets 01 20 00
    // form 0x002001: index 1 in the low 12 bits, index 2 above them.
    EXPECT_EQ(node.appKeyIndexes, (std::vector<NodeAppKey>{{1, 9}, {0, 1}, {0, 2}, {0, 3}}));
}

TEST_F(ConfigClientTest, appkey_add_waits_for_its_own_pair) {
    client->sendAppKeyAdd(0, 1, {});
    // Packed as 0x002000, this names AppKey 2, while the request was for AppKey 1.
    reply(0x8003, {0x00, 0x00, 0x20, 0x00});  // AppKey 2
    reply(0x8003, {0x00, 0x00, 0x10});        // too short
    EXPECT_TRUE(client->isBusy());
    EXPECT_TRUE(out.contains("[CFG] AppKeyAdd rx rejected src=0x0100 dst=0x0001 len=3 bytes=000010\n"));
    // Already stored: completes with the status, the record is not changed.
    ASSERT_TRUE(reply(0x8003, {0x06, 0x00, 0x10, 0x00}));
    expectCompleted(2, 0x06);
    EXPECT_TRUE(node.appKeyIndexes.empty());
}

// A deleted key can no longer be used, so the client also removes it from the bindings and clears
// publications that rely on it. Models that use another key keep theirs.
TEST_F(ConfigClientTest, appkey_delete_drops_the_key_from_bindings_and_publications) {
    node.appKeyIndexes = {{0, 1}, {0, 2}};
    ModelRecord& onoff = node.elements[0].models[1];
    onoff.boundAppKeys = {1, 2};
    onoff.publicationAddr = 0xC001;
    onoff.publicationAppKeyIndex = 1;
    onoff.publicationTtl = 7;
    onoff.publicationPeriod = 0x41;
    onoff.publicationRetransmit = 0x12;
    ModelRecord& lightness = node.elements[1].models[0];
    lightness.boundAppKeys = {2};
    lightness.publicationAddr = 0xC002;
    lightness.publicationAppKeyIndex = 2;

    client->sendAppKeyDelete(0, 1);
    ASSERT_TRUE(reply(0x8003, {0x00, 0x00, 0x10, 0x00}));
    expectCompleted(5, 0);
    EXPECT_EQ(node.appKeyIndexes, (std::vector<NodeAppKey>{{0, 2}}));
    EXPECT_EQ(onoff.boundAppKeys, (std::vector<uint16_t>{2}));
    EXPECT_EQ(onoff.publicationAddr, 0u);
    EXPECT_EQ(onoff.publicationPeriod, 0);
    EXPECT_EQ(onoff.publicationRetransmit, 0);
    // The TTL is left as it was, unlike in a publication cleared by a Publication Set, where it
    // returns to 3.
    EXPECT_EQ(onoff.publicationTtl, 7);
    EXPECT_EQ(lightness.publicationAddr, 0xC002u);
    EXPECT_TRUE(out.contains("[CFG] AppKeyDelete RX status=0x00 Success src=0x0100 dst=0x0001 netKey=0x0000 "
                             "appKey=0x0001 bytes=00001000\n"));
}

TEST_F(ConfigClientTest, bind_and_unbind_update_the_model) {
    ModelRecord& onoff = node.elements[0].models[1];
    const Bytes status = {0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x10};

    client->sendModelAppBind(kNode, 1, 0x1000);
    ASSERT_TRUE(reply(0x803E, status));
    // Binding the same key again is answered with success, but the record must not list the key
    // twice.
    client->sendModelAppBind(kNode, 1, 0x1000);
    ASSERT_TRUE(reply(0x803E, status));
    EXPECT_EQ(onoff.boundAppKeys, (std::vector<uint16_t>{1}));
    EXPECT_TRUE(out.contains("[CFG] ModelAppBind RX src=0x0100 dst=0x0001 status=0x00 Success elem=0x0100 "
                             "appKey=0x0001 model=0x00001000 bytes=00000101000010\n"));
    EXPECT_TRUE(out.contains("[CFG] ModelAppBind completed dst=0x0100 src=0x0001 status=0x00 Success\n"));

    // This publication uses the key that is about to be unbound, so the unbind has to clear it as
    // well.
    onoff.publicationAddr = 0xC001;
    onoff.publicationAppKeyIndex = 1;
    onoff.publicationTtl = 7;
    onoff.publicationPeriod = 0x41;
    client->sendModelAppUnbind(kNode, 1, 0x1000);
    ASSERT_TRUE(reply(0x803E, status));
    EXPECT_TRUE(onoff.boundAppKeys.empty());
    EXPECT_EQ(onoff.publicationAddr, 0u);
    EXPECT_EQ(onoff.publicationPeriod, 0);
    EXPECT_EQ(onoff.publicationTtl, 7);
    // The key index and the TTL remain; the address 0 is what marks the publication as off.
    EXPECT_EQ(onoff.publicationAppKeyIndex, 1);
}

TEST_F(ConfigClientTest, model_app_status_for_another_element_is_ignored) {
    client->sendModelAppBind(kNode, 1, 0x1000);
    // The element is 0x0101 here and 0x0100 in the request, so this answers some other request and
    // must not end the pending one.
    reply(0x803E, {0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x10});
    EXPECT_TRUE(client->isBusy());
    EXPECT_TRUE(out.contains("[CFG] ModelAppBind RX ignored: pending elem=0x0100 appKey=0x0001 model=0x00001000\n"));
    // An ignored status leaves no trace in the last status, which still says that none has been
    // received.
    EXPECT_EQ(client->lastStatus(), 0xFF);
    reply(0x803E, {0x00, 0x01});
    EXPECT_TRUE(out.contains("[CFG] ModelAppBind rx rejected src=0x0100 dst=0x0001 len=2 bytes=0001\n"));

    // An error status completes the bind and changes nothing.
    ASSERT_TRUE(reply(0x803E, {0x02, 0x00, 0x01, 0x01, 0x00, 0x00, 0x10}));
    expectCompleted(6, 0x02);
    EXPECT_TRUE(node.elements[0].models[1].boundAppKeys.empty());
}

// A vendor id may be stored with its halves swapped. Sending, matching and storing go by the
// canonical form, with the company in the upper half.
TEST_F(ConfigClientTest, vendor_ids_of_another_company_compare_in_canonical_form) {
    node.companyId = 0x1234;
    node.elements[0].models[2].modelId = 0x00011234;  // model number in the upper half
    client->sendModelAppBind(kNode, 1, 0x00011234);
    // The message carries company 0x1234, model 0x0001.
    EXPECT_EQ(lastPayload(), (Bytes{0x80, 0x3D, 0x00, 0x01, 0x01, 0x00, 0x34, 0x12, 0x01, 0x00}));
    EXPECT_TRUE(out.contains(" model=0x12340001 bytes="));
    ASSERT_TRUE(reply(0x803E, {0x00, 0x00, 0x01, 0x01, 0x00, 0x34, 0x12, 0x01, 0x00}));
    expectCompleted(6, 0);
    // The record still holds the swapped id at this point, so the model can only be found if both
    // sides are compared in canonical form.
    EXPECT_EQ(node.elements[0].models[2].boundAppKeys, (std::vector<uint16_t>{1}));

    // Rewrites the stored ids themselves: 0x00011234 becomes 0x12340001, while the SIG id 0x1000
    // is not touched.
    normalizeVendorModelIds(node);
    EXPECT_EQ(node.elements[0].models[2].modelId, 0x12340001u);
    EXPECT_EQ(node.elements[0].models[1].modelId, 0x1000u);
}

TEST_F(ConfigClientTest, subscriptions_are_added_once_and_deleted_everywhere) {
    ModelRecord& onoff = node.elements[0].models[1];
    onoff.subscribeAddr = {0xC001};
    client->sendModelSubAdd(kNode, 0x1000, 0xC000);
    reply(0x801F, {0x00, 0x00, 0x01, 0x02, 0xC0, 0x00, 0x10});  // another address
    EXPECT_TRUE(client->isBusy());
    ASSERT_TRUE(reply(0x801F, {0x00, 0x00, 0x01, 0x00, 0xC0, 0x00, 0x10}));
    // A second add of the same address succeeds but must not create a second entry, and the order
    // of the existing ones stays.
    client->sendModelSubAdd(kNode, 0x1000, 0xC000);
    ASSERT_TRUE(reply(0x801F, {0x00, 0x00, 0x01, 0x00, 0xC0, 0x00, 0x10}));
    EXPECT_EQ(onoff.subscribeAddr, (std::vector<uint32_t>{0xC001, 0xC000}));

    // A record may already contain duplicates. Removing only the first match would leave a
    // subscription that the node no longer has.
    onoff.subscribeAddr = {0xC000, 0xC001, 0xC000};
    client->sendModelSubDelete(kNode, 0x1000, 0xC000);
    ASSERT_TRUE(reply(0x801F, {0x00, 0x00, 0x01, 0x00, 0xC0, 0x00, 0x10}));
    EXPECT_EQ(onoff.subscribeAddr, (std::vector<uint32_t>{0xC001}));
}

TEST_F(ConfigClientTest, publication_status_must_match_the_request) {
    ModelRecord& onoff = node.elements[0].models[1];
    client->sendModelPublicationSet(kNode, 0xC001, 1, 5, 0x41, 0x12, 0x1000);
    const Bytes ok = {0x00, 0x00, 0x01, 0x01, 0xC0, 0x01, 0x00, 0x05, 0x41, 0x12, 0x00, 0x10};
    Bytes otherKey = ok;
    // Octet 0 is the status, 1 and 2 the element, 3 and 4 the address, 5 and 6 the key index. The
    // two copies thus differ from the request in the key and in the address.
    otherKey[5] = 0x02;
    Bytes otherAddress = ok;
    otherAddress[3] = 0x02;
    reply(0x8019, otherKey);
    reply(0x8019, otherAddress);
    // One octet short of the 12 that a status with a SIG model has.
    reply(0x8019, Bytes(ok.begin(), ok.end() - 1));
    EXPECT_TRUE(client->isBusy());
    ASSERT_TRUE(reply(0x8019, ok));
    expectCompleted(15, 0);
    EXPECT_EQ(onoff.publicationAddr, 0xC001u);
    EXPECT_EQ(onoff.publicationTtl, 5);
    EXPECT_EQ(onoff.publicationPeriod, 0x41);
    EXPECT_EQ(onoff.publicationRetransmit, 0x12);
    EXPECT_EQ(onoff.publicationAppKeyIndex, 1);
}

TEST_F(ConfigClientTest, clearing_a_publication_resets_ttl_period_and_retransmit) {
    ModelRecord& onoff = node.elements[0].models[1];
    onoff.publicationAddr = 0xC001;
    onoff.publicationTtl = 7;
    onoff.publicationPeriod = 0x41;
    onoff.publicationRetransmit = 0x12;
    // Address 0 turns the publication off. The status below returns key index 0 although 1 was
    // sent, so the key cannot be part of the match in this case.
    client->sendModelPublicationSet(kNode, 0, 1, 0, 0, 0, 0x1000);
    // A cleared publication may come back with another key index.
    ASSERT_TRUE(reply(0x8019, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07, 0x41, 0x12, 0x00, 0x10}));
    expectCompleted(15, 0);
    EXPECT_EQ(onoff.publicationAddr, 0u);
    // The values 7, 0x41 and 0x12 from the status are not taken over. A cleared publication goes
    // back to the default TTL 3, with no period and no retransmission.
    EXPECT_EQ(onoff.publicationTtl, 3);
    EXPECT_EQ(onoff.publicationPeriod, 0);
    EXPECT_EQ(onoff.publicationRetransmit, 0);
    EXPECT_EQ(onoff.publicationAppKeyIndex, 0);
}

TEST_F(ConfigClientTest, gatt_proxy_status_sets_the_state_and_completes_with_it) {
    client->sendGattProxyGet();
    // A proxy status is one octet long; a longer one is rejected and the request keeps waiting.
    reply(0x8014, {0x02, 0x00});
    EXPECT_TRUE(client->isBusy());
    ASSERT_TRUE(reply(0x8014, {0x02}));
    // The completed status is the reported state, so 0x02 means not supported here and is no error
    // code.
    expectCompleted(22, 0x02);
    EXPECT_EQ(node.gattProxyState, 2);
    EXPECT_TRUE(out.contains("[CFG] GattProxyGet RX dst=0x0100 state=not-supported raw=0x02\n"));
}

TEST_F(ConfigClientTest, node_reset_status_with_parameters_is_rejected) {
    client->sendNodeReset();
    // The status has no parameters, so a single extra octet is enough to reject it. Accepting it
    // would report a reset that the node has not confirmed.
    reply(0x804A, {0x00});
    EXPECT_TRUE(client->isBusy());
}

TEST(ConfigRecord, node_side_follows_the_element_sides) {
    NodeRecord node;
    // Without elements there is nothing to judge by, and the side stays empty.
    EXPECT_EQ(deriveNodeSide(node), "");
    ElementRecord client;
    client.side = "client";
    ElementRecord server;
    server.side = "server";
    node.elements = {client};
    EXPECT_EQ(deriveNodeSide(node), "client");
    node.elements = {client, server};
    EXPECT_EQ(deriveNodeSide(node), "client_server");
    // An element without a side of its own is judged by its models.
    ElementRecord derived;
    // No side is set on this element, but 0x1000 is the OnOff Server, so the node counts as a
    // server.
    derived.models = {model(0x1000)};
    node.elements = {derived};
    EXPECT_EQ(deriveNodeSide(node), "server");
}

}  // namespace

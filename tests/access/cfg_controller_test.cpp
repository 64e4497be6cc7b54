/*
 * Runs the controller against a simulated node and compares the UI events it raises, the node
 * records it stores and the messages the node received. A test selects a node, starts an
 * operation, lets bench time pass until a DONE or FAIL arrives, then reads the results. Scripts on
 * the node drop or alter replies to force retries, errors and follow-up requests. The order
 * matters: a second operation started before the first has ended is refused, and a new selection
 * waits for the pending request. The last test uses a SQLite store of its own to make saves fail.
 */
#include "access/CfgController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mesh/MeshCrypto.h"
#include "platform/ExecutableDir.h"
#include "storage/DatabaseConfig.h"
#include "storage/ProjectSqliteDb.h"
#include "support/ConfigBench.h"
#include "support/CoutLines.h"

using namespace cfgbench;

namespace {

// Sets just the four fields that these events share. Key, element, model and address fields keep
// their defaults unless withKeys or withModel fills them in.
CfgUiEvent ev(uint8_t op, uint8_t phase, uint16_t unicast, uint8_t status) {
    CfgUiEvent e;
    e.op = op;
    e.phase = phase;
    e.unicast = unicast;
    e.status = status;
    return e;
}

// Takes the event by value, so it can wrap a temporary from ev and leave a stored event untouched.
CfgUiEvent withKeys(CfgUiEvent e, uint16_t net, uint16_t app) {
    e.netKeyIndex = net;
    e.appKeyIndex = app;
    return e;
}

// The address stays 0 for binds; subscription and publication events pass the group or virtual
// address as the last argument.
CfgUiEvent withModel(CfgUiEvent e, uint16_t element, uint32_t modelId, uint16_t app, uint32_t address = 0) {
    e.elementAddress = element;
    e.modelId = modelId;
    e.appKeyIndex = app;
    e.address = address;
    return e;
}

// Prints four fields only. Two events that differ just in key index, element, model or address
// look the same in this text, so equal lines under a failure point to one of those fields.
std::string describe(const std::vector<CfgUiEvent>& events) {
    std::string out;
    for (const auto& e : events) {
        out += "{op " + std::to_string(e.op) + " phase " + std::to_string(e.phase) + " uni " +
               std::to_string(e.unicast) + " st " + std::to_string(e.status) + "} ";
    }
    return out;
}

// Variadic because the expected events are separated by commas. The first argument is evaluated
// once and kept in got_, which matters for takeEvents: it hands the events over, and a second call
// for the failure text would no longer see them.
#define EXPECT_EVENTS(actual, ...)                                                                        \
    do {                                                                                                  \
        const std::vector<CfgUiEvent> got_ = (actual);                                                    \
        const std::vector<CfgUiEvent> want_ = {__VA_ARGS__};                                              \
        EXPECT_EQ(got_, want_) << "got " << describe(got_) << "\nwant " << describe(want_);               \
    } while (0)

// Computes the expected virtual address from the label, so the tests need no hard-coded hash
// values.
uint16_t virtualAddressOf(const Key128& label) {
    MeshCryptoContext ctx;
    ctx.init();
    return ctx.virtualAddress(label.data());
}

// The reference cfg is bound to the controller that bench owns, so bench has to be declared first.
// Once a test resets bench.controller, cfg dangles and must not be used again.
struct CfgControllerTest : ::testing::Test {
    CoutLines out;  // keeps the stack's lines out of the test output
    ConfigBench bench;
    CfgController& cfg = *bench.controller;

    // Leaves requests with this opcode unanswered, while the node goes on answering the others as
    // usual. Silenced requests still arrive and are counted, which is how the tests see retries.
    void silence(uint32_t opcode) {
        bench.node->setScript([this, opcode](const Request& r) -> std::optional<Reply> {
            if (r.opcode == opcode) return std::nullopt;
            return bench.node->defaultReply(r);
        });
    }
    // Runs until the next DONE or FAIL.
    void awaitResult(uint64_t maxMs = 60000) {
        // The count is taken on entry, so call this after starting an operation and before its
        // result has been handled; otherwise it waits for yet another result. A failed ASSERT
        // leaves this helper only, and the calling test carries on.
        const size_t before = bench.results().size();
        ASSERT_TRUE(bench.runUntil([&] { return bench.results().size() > before; }, maxMs));
    }
};

// Runs seven operations against one node, waiting for each result, since a request started too
// early would be refused as busy. The events, the stored record and the sent messages are then
// checked together at the end.
TEST_F(CfgControllerTest, each_operation_reports_start_and_done_and_stores_the_node) {
    // A four-element light: foundation and Lightness servers with two vendor
    // models, two OnOff Servers, and an OnOff Client with a vendor model.
    bench.node->composition = compositionOf(
        0x1234, {{0x00, 0x00, 0x03, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x13, 0x66, 0x01, 0x01, 0x00, 0x34, 0x12,
                  0x05, 0x00},
                 {0x00, 0x00, 0x01, 0x00, 0x00, 0x10},
                 {0x00, 0x00, 0x01, 0x00, 0x00, 0x10},
                 {0x00, 0x00, 0x01, 0x01, 0x01, 0x10, 0x34, 0x12, 0x00, 0x00}});
    cfg.selectNode(kNode);
    EXPECT_EQ(cfg.selectedUnicast(), kNode);

    cfg.compositionGet();
    awaitResult();
    cfg.appKeyAdd(0, 1);
    awaitResult();
    // The model id holds the company in the upper half and the model number in the lower: octets
    // 34 12 05 00 in the composition become 0x12340005.
    cfg.modelAppBind(kNode, 0x12340005, 1);
    awaitResult();
    // The second element has a single model, the OnOff Server 0x1000, so the subscription and the
    // publication below both end up in elements[1].models[0].
    cfg.modelSubAdd(kNode + 1, 0x1000, 0xC000);
    awaitResult();
    // After the address come AppKey index 1, TTL 5, period 0x41 and retransmit 0x12; the model id
    // is last.
    cfg.modelPublicationSet(kNode + 1, 0xC001, 1, 5, 0x41, 0x12, 0x1000);
    awaitResult();
    cfg.gattProxyGet();
    awaitResult();
    cfg.gattProxySet(0);
    awaitResult();

    // Start events of key and model operations carry status 0xFF, as no status is known yet. The
    // composition, proxy and reset operations start with 0.
    const CfgUiEvent add = withKeys(ev(1, 0, kNode, 0xFF), 0, 1);
    const CfgUiEvent bind = withModel(ev(4, 0, kNode, 0xFF), kNode, 0x12340005, 1);
    const CfgUiEvent sub = withModel(ev(6, 0, kNode, 0xFF), kNode + 1, 0x1000, 0, 0xC000);
    const CfgUiEvent pub = withModel(ev(9, 0, kNode, 0xFF), kNode + 1, 0x1000, 1, 0xC001);
    // A DONE event repeats the fields of its start event and differs only in phase and status, so
    // it is derived from a copy.
    auto done = [](CfgUiEvent e, uint8_t status) {
        e.phase = CfgPhase::Done;
        e.status = status;
        return e;
    };
    EXPECT_EVENTS(bench.takeEvents(), ev(0, 0, kNode, 0), ev(0, 2, kNode, 0), add, done(add, 0), bind,
                  done(bind, 0), sub, done(sub, 0), pub, done(pub, 0), ev(11, 0, kNode, 0),
                  ev(11, 2, kNode, 1),  // the GATT Proxy state, enabled
                  ev(12, 0, kNode, 0), ev(12, 2, kNode, 0));

    const NodeRecord stored = bench.storedNode(kNode);
    EXPECT_EQ(stored.companyId, 0x1234);
    EXPECT_EQ(stored.numElements, 4);
    ASSERT_EQ(stored.elements.size(), 4u);
    // The fourth element holds the client model 0x1001 and the others hold servers, which makes
    // the node both.
    EXPECT_EQ(stored.side, "client_server");
    EXPECT_EQ(stored.appKeyIndexes, (std::vector<NodeAppKey>{{0, 1}}));
    // Three SIG models and two vendor models, in the order of the composition, so index 4 is the
    // second vendor model.
    ASSERT_EQ(stored.elements[0].models.size(), 5u);
    EXPECT_EQ(stored.elements[0].models[4].modelId, 0x12340005u);
    EXPECT_EQ(stored.elements[0].models[4].boundAppKeys, (std::vector<uint16_t>{1}));
    EXPECT_EQ(stored.elements[3].models[1].modelId, 0x12340000u);
    const ModelRecord& onoff = stored.elements[1].models[0];
    EXPECT_EQ(onoff.subscribeAddr, (std::vector<uint32_t>{0xC000}));
    EXPECT_EQ(onoff.publicationAddr, 0xC001u);
    EXPECT_EQ(onoff.publicationTtl, 5);
    EXPECT_EQ(stored.gattProxyState, 0);

    // What the node was sent: the bind names the vendor model in wire order,
    // the AppKey Add carries the key of AppKey 1.
    const auto requests = bench.node->requests();
    // One message for each operation, in call order: index 0 is the Composition Get, 1 the AppKey
    // Add and 2 the bind.
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests[1].opcode, 0x00u);
    const Key128 key = benchAppKey(1);
    // The first three octets are the packed NetKey and AppKey indexes; the 16 octets of the key
    // follow.
    EXPECT_EQ(Bytes(requests[1].params.begin() + 3, requests[1].params.end()), Bytes(key.begin(), key.end()));
    EXPECT_EQ(requests[2].params, (Bytes{0x00, 0x01, 0x01, 0x00, 0x34, 0x12, 0x05, 0x00}));
    EXPECT_FALSE(cfg.isBusy());
}

// The unanswered Composition Get keeps the client busy for the whole test. Later operations end at
// once with FAIL and status 0x0E, without a start event and without a message to the node.
TEST_F(CfgControllerTest, a_request_under_way_refuses_the_next_at_once) {
    silence(0x8008);
    cfg.selectNode(kNode);
    cfg.compositionGet();
    bench.settle();
    cfg.modelAppBind(kNode, 0x1000, 1);
    cfg.compositionGet();
    cfg.batchSetPublicationTtl(5);
    bench.settle();
    EXPECT_EVENTS(bench.takeEvents(), ev(0, 0, kNode, 0), withModel(ev(4, 3, kNode, 0x0E), kNode, 0x1000, 1),
                  ev(0, 3, kNode, 0x0E));
    // The progress fields read done, total, failed, finished. A refused batch counts one failure,
    // which tells it apart from a batch that had nothing to do.
    EXPECT_EQ(bench.progress(), (std::vector<ConfigBench::Progress>{{0, 0, 1, true}}));
    EXPECT_EQ(bench.node->count(0x803D), 0u);
    EXPECT_TRUE(cfg.isBusy());
}

// Failures found before anything is sent carry status 0xFF, not the 0x0E of a busy client. A
// caller that waits for DONE or FAIL therefore gets its answer here too.
TEST_F(CfgControllerTest, operations_that_cannot_start_still_end_with_fail) {
    cfg.compositionGet();  // no node selected
    // The selection stays empty, so the bind that follows still reports unicast 0 although it
    // names an element of a known node.
    cfg.selectNode(0x0300);  // not in the network: nothing changes
    cfg.modelAppBind(kNode, 0x1000, 1);
    cfg.selectNode(kNode);
    cfg.appKeyAdd(0, 7);  // no such AppKey
    // Only 0 and 1 can be set; 2 is a state that a node may report but not one to ask for.
    cfg.gattProxySet(2);
    bench.settle();
    EXPECT_EVENTS(bench.takeEvents(), ev(0, 3, 0, 0xFF), withModel(ev(4, 3, 0, 0xFF), kNode, 0x1000, 1),
                  withKeys(ev(1, 3, kNode, 0xFF), 0, 7), ev(12, 3, kNode, 0xFF));
    EXPECT_TRUE(bench.node->requests().empty());
    EXPECT_FALSE(cfg.isBusy());
}

TEST_F(CfgControllerTest, error_status_completes_with_done_and_changes_nothing) {
    bench.node->setScript([this](const Request& r) -> std::optional<Reply> {
        // Status 0x02 followed by the element, key and model of the pending bind. They have to
        // match, or the status would not be taken as the answer to this request.
        if (r.opcode == 0x803D) return Reply{0x803E, Bytes{0x02, 0x00, 0x01, 0x01, 0x00, 0x00, 0x10}};
        return bench.node->defaultReply(r);
    });
    cfg.selectNode(kNode);
    cfg.modelAppBind(kNode, 0x1000, 1);
    awaitResult();
    // A reply with an error status completes the request: DONE with the status.
    EXPECT_EQ(bench.results().back(), withModel(ev(4, 2, kNode, 0x02), kNode, 0x1000, 1));
    // The node answered, but with an error, so the binding must not show up in the record of the
    // OnOff Server.
    EXPECT_TRUE(bench.storedNode(kNode).elements[0].models[1].boundAppKeys.empty());
}

// Switching nodes in the middle of a request would assign the outcome to the wrong node. The new
// selection is remembered and takes effect when the request has ended, here by running out of
// retries.
TEST_F(CfgControllerTest, a_new_selection_waits_until_the_pending_request_ends) {
    silence(0x803D);
    cfg.selectNode(kNode);
    cfg.modelAppBind(kNode, 0x1000, 1);
    bench.settle();
    cfg.selectNode(kOtherNode);
    EXPECT_EQ(cfg.selectedUnicast(), kNode);
    awaitResult();
    // The failure still names the node the request was sent to, even though the selection has
    // moved on by the time it is checked.
    EXPECT_EQ(bench.results().back(), withModel(ev(4, 3, kNode, 0xFF), kNode, 0x1000, 1));
    EXPECT_EQ(cfg.selectedUnicast(), kOtherNode);
    EXPECT_EQ(cfg.selectedNode().name, "switch");
    EXPECT_EQ(bench.node->count(0x803D), 4u);  // three retries
}

// Covers the gap between the client going idle and the host handling the completion. Looking at
// the client alone would let the selection change too early, and the bind would miss the record it
// belongs to.
TEST_F(CfgControllerTest, a_selection_made_before_the_completion_is_handled_waits_for_it) {
    cfg.selectNode(kNode);
    cfg.modelAppBind(kNode, 0x1000, 1);
    // The reply is in and the client idle, but the host has not seen the
    // completion yet when the next selection comes.
    bench.settleTransports();
    cfg.selectNode(kOtherNode);
    EXPECT_EQ(cfg.selectedUnicast(), kNode);
    // Now the queued completion runs: the bind is stored for the old node first, then the waiting
    // selection is applied.
    bench.settle();
    EXPECT_EQ(bench.results(), (std::vector<CfgUiEvent>{withModel(ev(4, 2, kNode, 0), kNode, 0x1000, 1)}));
    EXPECT_EQ(bench.storedNode(kNode).elements[0].models[1].boundAppKeys, (std::vector<uint16_t>{1}));
    EXPECT_EQ(cfg.selectedUnicast(), kOtherNode);
}

TEST_F(CfgControllerTest, without_a_poster_events_are_handled_where_they_arrive) {
    // The completion runs inside the client's own status callback, which must
    // not destroy the client under itself.
    cfg.post = nullptr;
    cfg.selectNode(kNode);
    cfg.modelAppBind(kNode, 0x1000, 1);
    awaitResult();
    // A second operation shows that the client is still usable after a completion that ran inside
    // its own callback.
    cfg.modelSubAdd(kNode, 0x1000, 0xC000);
    awaitResult();
    const auto results = bench.results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].phase, CfgPhase::Done);
    EXPECT_EQ(results[1].phase, CfgPhase::Done);
    EXPECT_EQ(bench.storedNode(kNode).elements[0].models[1].subscribeAddr, (std::vector<uint32_t>{0xC000}));
}

// A lost reply is noticed after 1000 ms in mode 0 and after 3000 ms in mode 1. With 1000 ms the
// sends fall at 0, 1000, 2000 and 3000 ms, and the FAIL comes at 4000 ms.
TEST_F(CfgControllerTest, time_outs_follow_the_bearer) {
    struct Case {
        uint8_t gattMode;
        uint64_t timeoutMs;
    };
    for (const Case c : {Case{0, 1000}, Case{1, 3000}}) {
        SCOPED_TRACE(c.timeoutMs);
        ConfigBench b;
        // The controller already exists at this point, so the mode has to be read later than its
        // construction for this to have an effect.
        b.local->gattMode = c.gattMode;
        b.node->setScript([](const Request&) { return std::optional<Reply>{}; });
        b.controller->selectNode(kNode);
        b.controller->gattProxyGet();
        // Stops 10 ms short of the time-out to show that no retry is sent early; the next 10 ms
        // bring the second send.
        b.advance(c.timeoutMs - 10);
        EXPECT_EQ(b.node->count(0x8012), 1u);
        b.advance(10);
        EXPECT_EQ(b.node->count(0x8012), 2u);
        b.advance(3 * c.timeoutMs);
        EXPECT_EQ(b.results(), (std::vector<CfgUiEvent>{ev(11, 3, kNode, 0xFF)}));
    }
}

// A missing status leaves open whether the node has the key. After four unanswered sends the
// controller asks once for the AppKey List and lets that decide between DONE and FAIL.
TEST_F(CfgControllerTest, appkey_add_without_reply_is_settled_by_the_appkey_list) {
    struct Case {
        const char* name;
        bool nodeTookKey;
        CfgUiEvent result;
    };
    const Case cases[] = {
        {"key arrived", true, withKeys(ev(1, 2, kNode, 0), 0, 1)},
        {"key lost", false, withKeys(ev(1, 3, kNode, 0xFF), 0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigBench b;
        b.node->setScript([&b, took = c.nodeTookKey](const Request& r) -> std::optional<Reply> {
            if (r.opcode != 0x00) return b.node->defaultReply(r);
            // The reply is thrown away on purpose; the call is made for its effect on the
            // simulated node, whose key list must contain the key later.
            if (took) b.node->defaultReply(r);  // stores the key, but the status is lost
            return std::nullopt;
        });
        b.controller->selectNode(kNode);
        b.controller->appKeyAdd(0, 1);
        ASSERT_TRUE(b.runUntil([&] { return b.hasResult(); }));
        EXPECT_EQ(b.results(), (std::vector<CfgUiEvent>{c.result}));
        EXPECT_EQ(b.node->count(0x00), 4u);
        EXPECT_EQ(b.node->count(0x8001), 1u);
        const auto keys = b.storedNode(kNode).appKeyIndexes;
        // The record follows the list: the key is stored only where the node reported it.
        EXPECT_EQ(keys.size(), c.nodeTookKey ? 1u : 0u);
        EXPECT_FALSE(b.controller->isBusy());
    }
}

// A node that has reset may have dropped the keys it would need to answer a repeated request, so
// silence counts as success here, unlike for the other operations.
TEST_F(CfgControllerTest, node_reset_without_reply_removes_the_node) {
    silence(0x8049);
    cfg.selectNode(kNode);
    cfg.nodeReset();
    awaitResult();
    EXPECT_EVENTS(bench.takeEvents(), ev(13, 0, kNode, 0), ev(13, 2, kNode, 0));
    NodeRecord gone;
    EXPECT_FALSE(bench.db.getNode(kNode, gone));
    // Only the node that was reset may disappear from the database.
    EXPECT_TRUE(bench.db.getNode(kOtherNode, gone));
}

// Two moments for the host's reset: first with the reply in and its completion still queued, then
// with the request waiting for a reply. Neither may lead to a result event.
TEST_F(CfgControllerTest, reset_drops_the_pending_request_without_an_event) {
    cfg.selectNode(kNode);
    cfg.modelAppBind(kNode, 0x1000, 1);
    // The reply is in, its completion queued for the host, when the host resets.
    bench.settleTransports();
    cfg.reset();
    bench.advance(5000);
    EXPECT_EVENTS(bench.takeEvents(), withModel(ev(4, 0, kNode, 0xFF), kNode, 0x1000, 1));
    EXPECT_EQ(cfg.selectedUnicast(), 0);
    EXPECT_FALSE(cfg.isBusy());
    // The node did accept the bind, but the dropped completion was what would have stored it.
    EXPECT_TRUE(bench.storedNode(kNode).elements[0].models[1].boundAppKeys.empty());

    silence(0x803D);
    // The reset also cleared the selection, so the node has to be selected again.
    cfg.selectNode(kNode);
    cfg.modelAppBind(kNode, 0x1000, 1);
    bench.settle();
    cfg.reset();
    bench.advance(5000);
    // One send from each half of the test. With the retries still running, 5000 ms would have
    // brought several more.
    EXPECT_EQ(bench.node->count(0x803D), 2u);
    EXPECT_TRUE(bench.results().empty());
}

// Completions reach the controller through the host's queue; one still queued when
// the controller goes must find nothing to call into.
TEST_F(CfgControllerTest, a_completion_queued_when_the_controller_goes_does_nothing) {
    cfg.selectNode(kNode);
    cfg.modelAppBind(kNode, 0x1000, 1);
    bench.settleTransports();
    // From here on cfg refers to a destroyed object, so the checks below go through bench only.
    bench.controller.reset();
    bench.advance(5000);
    EXPECT_EVENTS(bench.takeEvents(), withModel(ev(4, 0, kNode, 0xFF), kNode, 0x1000, 1));
}

// Replay entries exist per source address, and a node sends from each of its elements. Clearing
// must cover the second element as well, and must leave other nodes protected.
TEST_F(CfgControllerTest, only_the_selected_node_loses_its_replay_entries) {
    bench.store.recordReplay(kOtherNode, 0, 1000);
    bench.store.recordReplay(kNode + 1, 0, 1000);
    cfg.selectNode(kNode);
    cfg.gattProxyGet();
    awaitResult();
    EXPECT_FALSE(bench.store.checkReplay(kOtherNode, 0, 1000));
    // Sequence number 1 is far below the recorded 1000, so it can only pass if the entry is gone.
    EXPECT_TRUE(bench.store.checkReplay(kNode + 1, 0, 1));
}

// Both values have bit 7 set, so the batch ends before it looks at a node. It reports no failure
// either, unlike a batch refused because the client is busy.
TEST_F(CfgControllerTest, batch_ttl_with_bit_seven_finishes_at_once) {
    cfg.batchSetPublicationTtl(0x80);
    cfg.batchSetPublicationTtl(0xFF);
    EXPECT_EQ(bench.progress(), (std::vector<ConfigBench::Progress>{{0, 0, 0, true}, {0, 0, 0, true}}));
    EXPECT_TRUE(bench.node->requests().empty());
}

// Three publications are stored: one the node refuses, one it accepts and one that cannot be sent.
// No node is selected, as the batch works through the nodes of the network by itself.
TEST_F(CfgControllerTest, batch_ttl_rewrites_every_publication_it_can) {
    const Key128 label = [] {
        Key128 k{};
        k.fill(0x3C);
        return k;
    }();
    Key128 strayLabel{};
    strayLabel.fill(0x4D);
    // A virtual address is a hash and cannot be turned back into its label, but the message needs
    // the label. The batch finds it through this group.
    ASSERT_TRUE(bench.db.replaceGroups({GroupRecord{"hall", true, 0, label}}));

    // This is a copy of the stored record. The changes made through the references below reach the
    // database only with the upsert.
    NodeRecord light = bench.storedNode(kNode);
    ModelRecord& onoff = light.elements[0].models[1];
    onoff.publicationAddr = 0xC001;
    onoff.publicationAppKeyIndex = 1;
    onoff.publicationPeriod = 0x41;
    onoff.publicationRetransmit = 0x12;
    ModelRecord& lightness = light.elements[1].models[0];
    lightness.publicationAddr = virtualAddressOf(label);
    lightness.publicationAppKeyIndex = 1;
    lightness.publicationRetransmit = 0x1A;
    bench.db.upsertNode(light);
    // A virtual publication whose Label UUID the network does not know is left out.
    NodeRecord sw = bench.storedNode(kOtherNode);
    ModelRecord stray;
    stray.modelId = 0x1001;
    stray.publicationAddr = virtualAddressOf(strayLabel);
    sw.elements[0].models = {stray};
    bench.db.upsertNode(sw);

    // The OnOff Server refuses its parameters; the batch goes on.
    bench.node->setScript([this](const Request& r) -> std::optional<Reply> {
        if (r.opcode == 0x03) {
            // A publication status is the status code followed by the fields of the request, so
            // echoing the parameters makes it match the pending request.
            Bytes status = {0x07};
            status.insert(status.end(), r.params.begin(), r.params.end());
            return Reply{0x8019, status};
        }
        return bench.node->defaultReply(r);
    });
    cfg.batchSetPublicationTtl(9);
    ASSERT_TRUE(bench.runUntil([&] { return !bench.progress().empty() && bench.progress().back().finished; }));
    // The total is 2, not 3, since the stray publication is left out of the count. The refused one
    // raises both done and failed, giving 1, 2, 1.
    EXPECT_EQ(bench.progress(), (std::vector<ConfigBench::Progress>{
                                    {0, 2, 0, false}, {1, 2, 1, false}, {2, 2, 1, false}, {2, 2, 1, true}}));

    const auto requests = bench.node->requests();
    ASSERT_EQ(requests.size(), 2u);
    // Element 0x0100, address 0xC001, AppKey 1, the new TTL 9, then period 0x41 and retransmit
    // 0x12 as stored, and model 0x1000. Only the TTL may change.
    EXPECT_EQ(requests[0].params, (Bytes{0x00, 0x01, 0x01, 0xC0, 0x01, 0x00, 0x09, 0x41, 0x12, 0x00, 0x10}));
    ASSERT_EQ(requests[1].opcode, 0x801Au);
    Bytes virt = {0x01, 0x01};
    virt.insert(virt.end(), label.begin(), label.end());
    // After the label come AppKey 1, TTL 9, period 0, retransmit 0x1A and model 0x1300.
    virt.insert(virt.end(), {0x01, 0x00, 0x09, 0x00, 0x1A, 0x00, 0x13});
    EXPECT_EQ(requests[1].params, virt);

    const NodeRecord stored = bench.storedNode(kNode);
    EXPECT_EQ(stored.elements[1].models[0].publicationTtl, 9);
    EXPECT_EQ(stored.elements[0].models[1].publicationTtl, 3);  // refused: unchanged
    const auto results = bench.results();
    ASSERT_EQ(results.size(), 2u);
    // A refusal by the node is still DONE, with the node's status 0x07; the progress counts it as
    // failed.
    EXPECT_EQ(results[0], withModel(ev(9, 2, kNode, 0x07), kNode, 0x1000, 1, 0xC001));
    EXPECT_EQ(results[1], withModel(ev(9, 2, kNode, 0), kNode + 1, 0x1300, 1, virtualAddressOf(label)));
}

// Storage settings with the SQLite backend in a folder of their own, standing
// in for the executable's folder while the test runs.
struct SqliteSettings {
    testsupport::TempFolder exe;
    // The temporary stream is closed at the end of its statement, so the settings are on disk
    // before the reload reads them.
    SqliteSettings() {
        std::ofstream(exe.path() / "DB_Config.json") << R"({"useSqliteDb": true})";
        platform::setExecutableDirForTesting(exe.path().string());
        reloadDatabaseConfigForTesting();
    }
    // This body runs before the member exe is destroyed, so the settings are reloaded while the
    // folder still exists.
    ~SqliteSettings() {
        platform::setExecutableDirForTesting("");
        reloadDatabaseConfigForTesting();
    }
    // A copy would run the destructor's change to the process-wide settings a second time.
    SqliteSettings(const SqliteSettings&) = delete;
    SqliteSettings& operator=(const SqliteSettings&) = delete;
};

ProjectStoreDescriptor sqliteArea(int32_t areaId) {
    ProjectStoreDescriptor d;
    d.backendKind = ProjectStoreDescriptor::kSqliteBackend;
    d.areaId = areaId;
    return d;
}

// Area 0 stores a node with the light's device UUID.
void anotherAreaOwnsTheLight(const SqliteSettings&) {
    // Opens the store of area 0, while the bench in the test below works in area 1 of the same
    // settings.
    ProjectSqliteDb other(areaStoreDescriptor(0));
    ASSERT_TRUE(other.load());
    Key128 key{};
    key.fill(0x5A);
    ASSERT_TRUE(other.addNetKey(makeNetKeyRecord(0, key)));
    NodeRecord copy = benchNode();
    // The copy gets an address of its own and a single element, so the device UUID is what it
    // shares with the light.
    copy.unicast = 0x0010;
    copy.numElements = 1;
    copy.elements.resize(1);
    copy.elements[0].unicast = copy.unicast;
    other.upsertNode(copy);
    ASSERT_TRUE(other.save());
}

// The mesh database cannot be opened any more: its folder is a file now.
void databaseCannotBeRead(const SqliteSettings& settings) {
    const auto data = settings.exe.path() / "data";
    // The folder has to go first, as a file of the same name cannot be created beside it.
    std::filesystem::remove_all(data);
    std::ofstream(data) << "not a folder";
}

// When the store refuses the record, the operation must end with FAIL even though the node
// accepted it. Both causes run through a plain bind and through an AppKey Add that is settled by
// the list.
TEST(CfgControllerOwnership, a_node_the_store_refuses_to_keep_fails_the_operation) {
    struct Case {
        const char* what;
        void (*cause)(const SqliteSettings&);
    };
    for (const Case& c : {Case{"owned by another area", anotherAreaOwnsTheLight},
                          Case{"ownership cannot be checked", databaseCannotBeRead}}) {
        SCOPED_TRACE(c.what);
        CoutLines out;
        // Declared before the bench, so the bench and its store are gone when the settings and
        // their folder are removed.
        SqliteSettings settings;
        ConfigBench bench(sqliteArea(1));  // its node writes are checked against the other areas
        CfgController& cfg = *bench.controller;
        // While nothing stands in the way, a bind is stored and DONE.
        cfg.selectNode(kNode);
        cfg.modelAppBind(kNode, 0x1000, 1);
        ASSERT_TRUE(bench.runUntil([&] { return bench.hasResult(); }));
        EXPECT_EVENTS(bench.takeEvents(), withModel(ev(4, 0, kNode, 0xFF), kNode, 0x1000, 1),
                      withModel(ev(4, 2, kNode, 0), kNode, 0x1000, 1));

        c.cause(settings);
        testing::internal::CaptureStderr();  // the refused saves say why
        // Uses AppKey 0, not 1, so that a save that went through would show up as a second
        // binding.
        cfg.modelAppBind(kNode, 0x1000, 0);
        ASSERT_TRUE(bench.runUntil([&] { return bench.hasResult(); }));
        // Ends the capture; GoogleTest allows one stderr capture at a time, and another one starts
        // below.
        testing::internal::GetCapturedStderr();
        EXPECT_EVENTS(bench.takeEvents(), withModel(ev(4, 0, kNode, 0xFF), kNode, 0x1000, 0),
                      withModel(ev(4, 3, kNode, 0xFF), kNode, 0x1000, 0));
        EXPECT_EQ(bench.storedNode(kNode).elements[0].models[1].boundAppKeys, (std::vector<uint16_t>{1}));

        // An AppKey Add whose status is lost is settled by the AppKey List,
        // whose record the store refuses as well.
        bench.node->setScript([&bench](const Request& r) -> std::optional<Reply> {
            // The node handles the request before the status is dropped, so it holds the key and
            // the list will contain it. The FAIL can then only come from the store.
            const std::optional<Reply> reply = bench.node->defaultReply(r);
            if (r.opcode == 0x00) return std::nullopt;
            return reply;
        });
        testing::internal::CaptureStderr();
        cfg.appKeyAdd(0, 1);
        ASSERT_TRUE(bench.runUntil([&] { return bench.hasResult(); }));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(bench.node->count(0x8001), 1u);
        EXPECT_EQ(bench.results(), (std::vector<CfgUiEvent>{withKeys(ev(1, 3, kNode, 0xFF), 0, 1)}));
        EXPECT_TRUE(bench.storedNode(kNode).appKeyIndexes.empty());
    }
}

}  // namespace

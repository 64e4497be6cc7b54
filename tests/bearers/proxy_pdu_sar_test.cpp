/*
 * Checks the two halves of the proxy PDU format as plain functions of octets, with no link or
 * threads: cutting a payload into segments with headers, and joining segments back. The
 * reassembler is stateful, taking one notification per push and returning a PDU when one is
 * complete, so each case starts with a new one. It works under one of two rules, which differ in
 * how they treat a lone last segment and PDUs of other types.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "bearers/ProxyPduSar.h"

using proxypdu::Reassembler;

namespace {

using Bytes = std::vector<uint8_t>;

// Starts at 1 by default and wraps after 255, so neighbouring octets always differ and a misplaced
// chunk shows in the comparison.
Bytes counting(std::size_t n, uint8_t from = 1) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), from);
    return b;
}

// Builds a notification as it would arrive: the header octet, then the payload.
Bytes seg(uint8_t header, const Bytes& part) {
    Bytes s{header};
    s.insert(s.end(), part.begin(), part.end());
    return s;
}

}  // namespace

TEST(ProxyPduSegment, splits_by_max_chunk_with_the_type_in_every_header) {
    // The top two bits of a header mark complete, first, continuation or last, and the low six
    // keep the type. With 39 octets and a chunk of 19 the parts are 19, 19 and 1 under 0x40, 0x80
    // and 0xC0. A chunk size of 0 gives no segments at all, while an empty payload still gives
    // one.
    struct Case {
        uint8_t type;
        std::size_t length;
        int maxChunk;
        std::vector<std::pair<uint8_t, std::size_t>> expected;  // header, payload octets
    } cases[] = {
        {0x00, 19, 19, {{0x00, 19}}},
        {0x00, 20, 19, {{0x40, 19}, {0xC0, 1}}},
        {0x00, 38, 19, {{0x40, 19}, {0xC0, 19}}},
        {0x00, 39, 19, {{0x40, 19}, {0x80, 19}, {0xC0, 1}}},
        {0x02, 25, 19, {{0x42, 19}, {0xC2, 6}}},
        {0x43, 3, 19, {{0x03, 3}}},  // the SAR bits of the given type octet are ignored
        {0x00, 0, 19, {{0x00, 0}}},  // a bare type octet goes out alone
        {0x03, 3, 1, {{0x43, 1}, {0x83, 1}, {0xC3, 1}}},
        {0x00, 5, 0, {}},
    };
    for (const auto& c : cases) {
        const Bytes payload = counting(c.length);
        const auto out = proxypdu::segment(c.type, payload, c.maxChunk);
        // Has to be an ASSERT, because the loop below indexes both lists by the same position.
        ASSERT_EQ(out.size(), c.expected.size()) << "length " << c.length;
        Bytes joined;
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i][0], c.expected[i].first) << "length " << c.length << " segment " << i;
            EXPECT_EQ(out[i].size() - 1, c.expected[i].second) << "length " << c.length << " segment " << i;
            joined.insert(joined.end(), out[i].begin() + 1, out[i].end());
        }
        // The case with chunk size 0 sends nothing although its payload has five octets, so there
        // is nothing to compare.
        if (!out.empty()) {
            EXPECT_EQ(joined, payload);
        }
    }
}

TEST(ProxyPduReassembly, proxy_rule_joins_after_a_first_segment_only) {
    const Bytes a{1, 2}, b{3, 4}, c{5};
    // Under this rule a join begins with a first segment, and a continuation or last without one
    // is dropped. A new first or a complete PDU discards what was collected: after 0x40 {1, 2},
    // the sequence 0x42 {3, 4} and 0xC0 {5} gives type 2 with {3, 4, 5}.
    struct Case {
        const char* name;
        std::vector<Bytes> notifications;
        std::optional<proxypdu::JoinedPdu> expected;  // from the last notification
    } cases[] = {
        {"first continuation last", {seg(0x40, a), seg(0x80, b), seg(0xC0, c)}, proxypdu::JoinedPdu{0x00, {1, 2, 3, 4, 5}}},
        {"first then last", {seg(0x40, a), seg(0xC0, c)}, proxypdu::JoinedPdu{0x00, {1, 2, 5}}},
        {"type of the first segment wins", {seg(0x41, a), seg(0xC3, c)}, proxypdu::JoinedPdu{0x01, {1, 2, 5}}},
        {"lone continuation", {seg(0x80, b)}, std::nullopt},
        {"lone last", {seg(0xC0, c)}, std::nullopt},
        {"continuation then last", {seg(0x80, b), seg(0xC0, c)}, std::nullopt},
        {"empty beacon", {Bytes{0x01}}, proxypdu::JoinedPdu{0x01, {}}},
        {"complete drops a partial one", {seg(0x40, a), seg(0x02, b)}, proxypdu::JoinedPdu{0x02, {3, 4}}},
        {"new first restarts", {seg(0x40, a), seg(0x42, b), seg(0xC0, c)}, proxypdu::JoinedPdu{0x02, {3, 4, 5}}},
    };
    for (const auto& c : cases) {
        Reassembler r(Reassembler::Rule::Proxy);
        std::optional<proxypdu::JoinedPdu> got;
        // Each push overwrites the result, so what remains is the answer to the last notification.
        for (const auto& n : c.notifications) got = r.push(n);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->type, c.expected->type) << c.name;
            EXPECT_EQ(got->bytes, c.expected->bytes) << c.name;
        }
        // Holds for rejected input too: stray segments must not leave a join open for the next
        // PDU.
        EXPECT_FALSE(r.inProgress()) << c.name;
    }
}

TEST(ProxyPduReassembly, pb_gatt_rule_takes_provisioning_pdus_and_a_lone_last_segment) {
    struct Case {
        const char* name;
        std::vector<Bytes> notifications;
        // An empty PDU and no PDU are different results here: a bare 0x03 yields zero octets, a
        // lone continuation yields nothing.
        std::optional<Bytes> expected;
    } cases[] = {
        {"empty complete", {Bytes{0x03}}, Bytes{}},
        {"lone continuation", {seg(0x83, {7})}, std::nullopt},
        {"lone last delivers its payload", {seg(0xC3, {9, 9})}, Bytes{9, 9}},
        {"other types are ignored", {seg(0x01, {1})}, std::nullopt},
        {"joined", {seg(0x43, {1}), seg(0x83, {2}), seg(0xC3, {3})}, Bytes{1, 2, 3}},
        {"a foreign type does not break a join", {seg(0x43, {1}), seg(0x00, {8}), seg(0xC3, {3})}, Bytes{1, 3}},
    };
    // Unlike the proxy rule, this one skips a complete PDU of another type in the middle of a join
    // and keeps the partial data, so {1}, a foreign {8} and {3} give {1, 3}.
    for (const auto& c : cases) {
        Reassembler r(Reassembler::Rule::PbGatt);
        std::optional<proxypdu::JoinedPdu> got;
        for (const auto& n : c.notifications) got = r.push(n);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->type, 0x03) << c.name;
            EXPECT_EQ(got->bytes, *c.expected) << c.name;
        }
    }
}

TEST(ProxyPduReassembly, an_oversized_pdu_is_dropped_whole_and_the_next_one_joins) {
    // The length bound must hold under both rules. The lone last segment matters most for PbGatt,
    // which would otherwise deliver the tail of a dropped PDU.
    for (auto rule : {Reassembler::Rule::Proxy, Reassembler::Rule::PbGatt}) {
        Reassembler r(rule);
        // A public key PDU at the bound joins.
        const Bytes key = counting(proxypdu::kMaxJoinedLength);
        std::optional<proxypdu::JoinedPdu> got;
        for (const auto& s : proxypdu::segment(0x03, key, 20)) got = r.push(s);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes, key);

        // One octet more: nothing is delivered, not even the tail as a lone last segment.
        const Bytes tooLong = counting(proxypdu::kMaxJoinedLength + 1);
        got.reset();
        // Every push is checked, since a PDU delivered midway would be hidden by a later empty
        // result.
        for (const auto& s : proxypdu::segment(0x03, tooLong, 20)) {
            auto out = r.push(s);
            if (out) got = out;
        }
        EXPECT_FALSE(got);
        EXPECT_FALSE(r.inProgress());

        // An endless stream of continuations holds no more than the bound.
        r.push(seg(0x43, counting(19)));
        // With the first segment this offers 1001 × 19 = 19019 octets. The join is given up on the
        // way, and the continuations that follow must not start a new one.
        for (int i = 0; i < 1000; ++i) EXPECT_FALSE(r.push(seg(0x83, counting(19))));
        EXPECT_FALSE(r.inProgress());

        // Dropping a PDU must leave the reassembler usable, so the next complete one is delivered
        // whole.
        got = r.push(seg(0x03, {1, 2}));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes, (Bytes{1, 2}));
    }
}

// test_ej_create_join.cpp: the creation calls of the hash join, hash link and nested-loop
// join ejectors, on the fixture of the creation tests: the own fields each request
// carries (the hash link's comparison fields only when it compares), the ejectors built
// here with what the request carried (each with its own expressions), the senders
// installed where the operators call them, dead nodes refused unsent, and unsound
// requests answered with an error that builds nothing.
#include "cluster/ejectors/ej_create_join.h"

#include <map>

#include "ej_create_fixture.h"
#include "exec/join/hash_join_ej.h"
#include "exec/join/nest_join_ej.h"
#include "exec/subquery/hash_link_ej.h"
#include "types/registry.h"
#include "types/registry_setup.h"

namespace {

// The kinds' node tags (nodes/nodes.h, whose node record the transport fixtures' name
// would hide).
constexpr int TAG_NEST_JOIN = 860, TAG_HASH_JOIN = 861, TAG_HASH_LINK = 864;

// The type registry is needed because the hash link test expects the comparators that sys_dtypes
// holds for the types it sends. The install call makes the senders reachable through dist_calls,
// as the operators call them.
struct EjCreJoin : EjCreate {
    void SetUp() override {
        EjCreate::SetUp();
        ensure_type_registry();
        install_ej_create_join();
    }
};

// Makes n column references numbered upwards, so cols(10, 2) gives columns 10 and 11. With n = 0
// the vector is empty, and its data() goes to the sender together with a count of 0.
std::vector<Eval*> cols(int from, int n) {
    std::vector<Eval*> v;
    for (int i = 0; i < n; i++) v.push_back(wire_test_col(from + i));
    return v;
}

// Turns a built expression array back into column numbers so that it can be compared with seq().
// With n = 0 it does not touch the pointer, so it may be called for a side without keys.
std::vector<int> col_nos(Eval** a, int n) {
    std::vector<int> v;
    for (int i = 0; i < n; i++) v.push_back(ej_test_col_of(a[i]));
    return v;
}

// The expected counterpart of cols(): seq(20, 2) is {20, 21}, the numbers that cols(20, 2) put
// into its expressions.
std::vector<int> seq(int from, int n) {
    std::vector<int> v;
    for (int i = 0; i < n; i++) v.push_back(from + i);
    return v;
}

// Inner keys count from column 10 and outer keys from column 20, and the two producer counts
// differ as well, so an ejector that swapped the sides could not pass.
TEST_F(EjCreJoin, HashJoinBuildsWithItsKeysTypeAndProducers) {
    struct Case {
        const char* what;
        bool many;
        // The number of key pairs. One count serves the inner and the outer keys, so both lists
        // are made with the same length.
        int k;
        int jtype;
        bool join_filter;
    } cases[] = {
        {"one-node full join with two keys", false, 2, JOIN_FULL, true},
        {"one-node right join without keys: empty key arrays", false, 0, JOIN_RIGHT, false},
        {"many-node inner join through the operators' table", true, 1, JOIN_INNER, true},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        // Both places are units of this node. The many-node form builds on each of them; the
        // one-node form builds on its target, unit 1, and takes the list as its consumers.
        std::vector<int16_t> pes = {1, 0, 1, 1};
        EXPECT_EQ(on_thread([&] {
                      auto t = cols(1, 3), in = cols(10, c.k), out = cols(20, c.k);
                      Eval* jf = c.join_filter ? wire_test_const("j") : nullptr;
                      if (c.many)
                          dist_calls->rmc_cre_hashjoin_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 4, 2, pes.data(),
                                                          PE{0, 0}, 0, nullptr, 3, t.data(), nullptr, jf, c.k,
                                                          in.data(), out.data(), c.jtype, 5, 7);
                      else
                          rfc_cre_hashjoin_ej(nullptr, PE{1, 1}, q, STEP, AIM_STEP, AIM_PIPE, 4, 2, pes.data(),
                                              PE{0, 0}, 0, nullptr, 3, t.data(), nullptr, jf, c.k, in.data(),
                                              out.data(), c.jtype, 5, 7);
                  }),
                  0)
            << c.what;
        // This just looks, before take collects the ejectors below. Unit 0 has one in the
        // many-node case alone, because the one-node target is PE{1, 1}.
        EXPECT_EQ(get_data_ej(q, STEP, 0) != nullptr, c.many) << c.what << ": one per element of this node";
        std::vector<HashJoinEj*> built;
        for (uint8_t lpu : {uint8_t(0), uint8_t(1)})
            if (DataEj* e = take(q, STEP, lpu)) built.push_back(static_cast<HashJoinEj*>(e));
        // The loop below would pass without checking anything if nothing had been built, so the
        // number of ejectors must be settled first.
        ASSERT_EQ(built.size(), c.many ? 2u : 1u) << c.what;
        for (HashJoinEj* e : built) {
            EXPECT_EQ(e->tag, TAG_HASH_JOIN) << c.what;
            EXPECT_EQ(e->jtype, c.jtype) << c.what;
            EXPECT_EQ(e->hash_key_num, c.k) << c.what;
            ASSERT_NE(e->inner_keys, nullptr) << c.what << ": made even for no key";
            ASSERT_NE(e->outer_keys, nullptr) << c.what;
            EXPECT_EQ(col_nos(e->inner_keys, c.k), seq(10, c.k)) << c.what;
            EXPECT_EQ(col_nos(e->outer_keys, c.k), seq(20, c.k)) << c.what;
            EXPECT_EQ(e->join_filter != nullptr, c.join_filter) << c.what;
            EXPECT_EQ(e->target_num, 3) << c.what;
            // The call passes the inner count 5 before the outer count 7, yet the outer side has
            // the first pipe. So in_pipes[0] waits for 7 producers and in_pipes[1] for 5. The
            // messages number the pipes from 1.
            ASSERT_EQ(e->in_num, 2) << c.what;
            EXPECT_EQ(e->in_pipes[0].pending, 7) << c.what << ": outer producers on in-pipe 1";
            EXPECT_EQ(e->in_pipes[1].pending, 5) << c.what << ": inner producers on in-pipe 2";
        }
        // Sharing can be tested just where two ejectors were built and there is at least one key.
        // The one-node cases and k = 0 have nothing to compare.
        if (built.size() == 2 && c.k) {
            EXPECT_NE(built[0]->inner_keys[0], built[1]->inner_keys[0]) << "each its own expressions";
        }
    }
}

// One call is checked from both ends: the place on node 2 yields the request to read, and the
// place on node 1 yields a built ejector. The count of comparisons decides whether expressions,
// positions and types are written at all.
TEST_F(EjCreJoin, HashLinkCarriesItsComparisonsOnlyWhenItCompares) {
    struct Case {
        const char* what;
        int c;
        int kind, op, reverse;
    } cases[] = {
        {"two comparisons", 2, 4, 1, 0},
        {"no comparison: no expressions, no blocks", 0, 0, 1, 1},
        // the planner's EXISTS and NOT EXISTS: comparison 0 (none), nothing compared
        {"EXISTS", 0, 0, 0, 0},
        {"NOT EXISTS", 0, 2, 0, 1},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        // Node 2 unit 0 receives the captured request, and unit 4 of this node gets the ejector
        // that is taken further down.
        std::vector<int16_t> pes = {2, 0, 1, 4};
        int err = -1;
        auto req = serve2(
            [&] {
                auto cmp = cols(5, c.c), hk = cols(8, 1);
                // The positions run against the order of the expressions, {1, 0}, so a receiver
                // that used the index in place of the value would be noticed. In the cases without
                // comparisons these arrays are still passed, and must not travel.
                int pos[] = {1, 0};
                TypeID types[] = {TYPE_I4, TYPE_R8};
                // The filter "f" comes before the link filter "l", then kind, operator, comparison
                // count and lists, 1 hash key, and five numbers. Of those, 3 is the outer producer
                // count, 2 the sub-query producer count and the last one the reverse flag.
                dist_calls->rmc_cre_hashlink_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 1, 2, pes.data(), PE{0, 0}, 0,
                                                nullptr, 0, nullptr, wire_test_const("f"), wire_test_const("l"), c.kind,
                                                c.op, c.c, cmp.data(), pos, types, 1, hk.data(), 11, 12, 3, 2,
                                                c.reverse);
            },
            std::vector<uint8_t>(8, 0), &err);
        ASSERT_FALSE(req.empty()) << c.what;
        EXPECT_EQ(err, 0) << c.what;
        EXPECT_EQ(get_u16le(&req[MSG_OFF_CODE]), EJ_RMC_CRE_HASHLINK) << c.what;
        MsgBuff* m = readable(req);
        expect_fixed(m, false, q, 0, 1, PE{0, 0}, pes, c.what);
        EXPECT_EQ(read_exprs(m), std::vector<int>{}) << c.what;
        EXPECT_EQ(read_exprs(m), std::vector<int>{}) << c.what << ": no output expressions";
        // Two reads for two expressions: the first takes the row filter, the second the link
        // filter. Each read moves on in the request, so neither can be dropped.
        EXPECT_NE(msg_get_eval(m), nullptr) << c.what;
        EXPECT_NE(msg_get_eval(m), nullptr) << c.what << ": the link filter";
        EXPECT_EQ(msg_get_i4(m), c.kind) << c.what;
        EXPECT_EQ(msg_get_i4(m), c.op) << c.what;
        EXPECT_EQ(msg_get_i4(m), c.c) << c.what;
        // With two comparisons, two expressions follow the count, then two blocks that each start
        // with a length in bytes: 2 positions of 4 bytes make 8, and so do 2 type numbers. With
        // none, the hash key count comes directly after the 0.
        if (c.c) {
            EXPECT_EQ(ej_test_col_of(msg_get_eval(m)), 5) << c.what;
            EXPECT_EQ(ej_test_col_of(msg_get_eval(m)), 6) << c.what;
            EXPECT_EQ(msg_get_ui2(m), 8) << c.what;
            EXPECT_EQ(msg_get_i4(m), 1) << c.what;
            EXPECT_EQ(msg_get_i4(m), 0) << c.what;
            EXPECT_EQ(msg_get_ui2(m), 8) << c.what;
            EXPECT_EQ(msg_get_i4(m), TYPE_I4) << c.what;
            EXPECT_EQ(msg_get_i4(m), TYPE_R8) << c.what;
        }
        EXPECT_EQ(msg_get_i4(m), 1) << c.what;
        EXPECT_EQ(ej_test_col_of(msg_get_eval(m)), 8) << c.what;
        // The five closing numbers stand in the request in the same order as in the call.
        for (int v : {11, 12, 3, 2, c.reverse}) EXPECT_EQ(msg_get_i4(m), v) << c.what;
        EXPECT_EQ(msg_cursor(m), int32_t(req.size()) - MSG_HDR_SIZE) << c.what << ": nothing else";
        free_udp_buff(m);

        auto* e = static_cast<HashLinkEj*>(take(q, STEP, 4));
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(e->tag, TAG_HASH_LINK) << c.what;
        EXPECT_EQ(e->sublk_type, c.kind) << c.what;
        EXPECT_EQ(e->rop, c.op) << c.what;
        EXPECT_EQ(e->cmp_num, c.c) << c.what;
        // Without comparisons the arrays are null, so the element checks have to depend on the
        // count.
        if (c.c) {
            EXPECT_EQ(col_nos(e->cmp_exprs, 2), (std::vector<int>{5, 6})) << c.what;
            EXPECT_EQ(e->cmp_cols[0], 1) << c.what;
            EXPECT_EQ(e->cmp_cols[1], 0) << c.what;
            // The request carries the type numbers, and the receiver turns them into functions
            // from its own registry. A function address would mean nothing on another node.
            EXPECT_EQ(e->cmp_funcs[0], sys_dtypes[TYPE_I4]->cmp) << c.what;
            EXPECT_EQ(e->cmp_funcs[1], sys_dtypes[TYPE_R8]->cmp) << c.what;
            // The caller's pos array was a local of the lambda and is gone by now, so the
            // positions must be a copy held in the ejector's own memory.
            EXPECT_EQ(mc_owner(e->cmp_cols), e->mem) << c.what;
        } else {
            EXPECT_EQ(e->cmp_exprs, nullptr) << c.what;
            EXPECT_EQ(e->cmp_funcs, nullptr) << c.what;
        }
        EXPECT_EQ(e->hash_key_num, 1) << c.what;
        EXPECT_EQ(ej_test_col_of(e->hash_keys[0]), 8) << c.what;
        EXPECT_NE(e->link_filter, nullptr) << c.what;
        EXPECT_NE(e->filter, nullptr) << c.what;
        EXPECT_EQ(e->reverse, c.reverse) << c.what;
        ASSERT_EQ(e->in_num, 2) << c.what;
        EXPECT_EQ(e->in_pipes[0].pending, 3) << c.what << ": outer producers";
        EXPECT_EQ(e->in_pipes[1].pending, 2) << c.what << ": sub-query producers";
    }
}

// The argument order is the inner producer count first and the outer count, 4, last, while the
// pipes stand the other way round. A join without inner producers gets just the outer pipe.
TEST_F(EjCreJoin, NestedLoopJoinBuildsOnTheTargetOrOnEveryUnitOfThisNode) {
    struct Case {
        const char* what;
        bool many;
        int jtype;
        // Decides the number of in-pipes: 2 or 3 inner producers give a second pipe that waits for
        // that many, and 0 gives none, so in_num is 1.
        int inner_p;
    } cases[] = {
        {"one-node full join", false, JOIN_FULL, 2},
        {"many-node left join through the operators' table", true, JOIN_LEFT, 3},
        {"one-node inner join with no inner producers: one in-pipe", false, JOIN_INNER, 0},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        std::vector<int16_t> pes = {1, 0, 1, 2};
        EXPECT_EQ(on_thread([&] {
                      auto t = cols(1, 2);
                      if (c.many)
                          dist_calls->rmc_cre_nestjoin_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 2, pes.data(),
                                                          PE{0, 0}, 0, nullptr, 2, t.data(), nullptr,
                                                          wire_test_const("j"), c.jtype, c.inner_p, 4);
                      else
                          dist_calls->rfc_cre_nestjoin_ej(nullptr, PE{1, 2}, q, STEP, AIM_STEP, AIM_PIPE, 5, 2,
                                                          pes.data(), PE{0, 0}, 0, nullptr, 2, t.data(), nullptr,
                                                          wire_test_const("j"), c.jtype, c.inner_p, 4);
                  }),
                  0)
            << c.what;
        EXPECT_EQ(get_data_ej(q, STEP, 0) != nullptr, c.many) << c.what;
        // Unit 2 is checked in both forms: it is the one-node target PE{1, 2} and also the second
        // place of the list.
        auto* e = static_cast<NestJoinEj*>(take(q, STEP, 2));
        // The many-node form also built on unit 0. That ejector is taken away so that it does not
        // stay behind; in the one-node cases there is none, and the result is not used.
        take(q, STEP, 0);
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(e->tag, TAG_NEST_JOIN) << c.what;
        EXPECT_EQ(e->jtype, c.jtype) << c.what;
        EXPECT_NE(e->join_filter, nullptr) << c.what;
        EXPECT_EQ(e->out_num, 2) << c.what;
        ASSERT_EQ(e->in_num, c.inner_p ? 2 : 1) << c.what;
        EXPECT_EQ(e->in_pipes[0].pending, 4) << c.what;
        if (c.inner_p) {
            EXPECT_EQ(e->in_pipes[1].pending, c.inner_p) << c.what;
        }
    }
}

// All the senders get the same bad place, once as a node that is down and once as node 0, which
// does not exist. The refusal must come before a message goes out and before this node builds its
// own share.
TEST_F(EjCreJoin, ADeadOrMissingNodeRefusesEverySenderUnsent) {
    using Send = std::function<void(PE, int, const int16_t*, uint64_t)>;
    struct Case {
        const char* what;
        Send send;
    } cases[] = {
        {"hash join, one node",
         [](PE t, int n, const int16_t* p, uint64_t q) {
             // The target is the bad place. The many-node senders ignore this parameter and meet
             // the bad node in the list instead, which lets one signature serve both forms.
             rfc_cre_hashjoin_ej(nullptr, t, q, STEP, AIM_STEP, AIM_PIPE, 5, n, p, PE{0, 0}, 0, nullptr, 0, nullptr,
                                 nullptr, nullptr, 0, nullptr, nullptr, 0, 1, 1);
         }},
        {"hash join, many nodes",
         [](PE, int n, const int16_t* p, uint64_t q) {
             rmc_cre_hashjoin_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, n, p, PE{0, 0}, 0, nullptr, 0, nullptr,
                                 nullptr, nullptr, 0, nullptr, nullptr, 0, 1, 1);
         }},
        {"hash link, one node",
         [](PE t, int n, const int16_t* p, uint64_t q) {
             rfc_cre_hashlink_ej(nullptr, t, q, STEP, AIM_STEP, AIM_PIPE, 5, n, p, PE{0, 0}, 0, nullptr, 0, nullptr,
                                 nullptr, nullptr, 0, 1, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 1, 1, 0);
         }},
        {"hash link, many nodes",
         [](PE, int n, const int16_t* p, uint64_t q) {
             rmc_cre_hashlink_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, n, p, PE{0, 0}, 0, nullptr, 0, nullptr,
                                 nullptr, nullptr, 0, 1, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 1, 1, 0);
         }},
        {"nested-loop join, one node",
         [](PE t, int n, const int16_t* p, uint64_t q) {
             rfc_cre_nestjoin_ej(nullptr, t, q, STEP, AIM_STEP, AIM_PIPE, 5, n, p, PE{0, 0}, 0, nullptr, 0, nullptr,
                                 nullptr, nullptr, 0, 1, 1);
         }},
        {"nested-loop join, many nodes",
         [](PE, int n, const int16_t* p, uint64_t q) {
             rmc_cre_nestjoin_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, n, p, PE{0, 0}, 0, nullptr, 0, nullptr,
                                 nullptr, nullptr, 0, 1, 1);
         }},
    };
    for (const Case& c : cases) {
        for (PE dead : {PE{3, 0}, PE{0, 0}}) {
            inbox2().clear();
            uint64_t q = ej_new_query_id();
            // This node's unit 0 comes first and the bad place second, so a many-node sender that
            // worked through the list as it checked would leave an ejector here. The 2 passed
            // along counts places, not numbers.
            std::vector<int16_t> pes = {1, 0, dead.node, dead.unit};
            int err = on_thread([&] { c.send(dead, 2, pes.data(), q); });
            EXPECT_EQ(err, ERR_NODE_FAILED) << c.what << " node " << dead.node;
            EXPECT_TRUE(inbox2().next(-1, 100).empty()) << c.what << ": nothing sent";
            EXPECT_EQ(get_data_ej(q, STEP, 0), nullptr) << c.what << ": nothing built here";
        }
    }
}

// Each case starts from a request that this node accepts, changes one field and sends it again.
// The three unchanged requests must build, so a failure elsewhere comes from the changed field.
TEST_F(EjCreJoin, UnsoundOwnFieldsAreAnsweredWithAnErrorAndBuildNothing) {
    // sound one-node requests of node 2, replayed to this node with their own fields
    // spoiled (offsets from the end of the request)
    std::vector<int16_t> pes = {2, 0};
    // The request is addressed to node 2 but replayed to node 1. Its list need not be changed,
    // because in the one-node form the ejector is built by the node that receives the request.
    // Query id 1 is a placeholder that each case overwrites.
    auto capture = [&](int code) {
        auto req = serve2(
            [&] {
                auto k = cols(3, 1);
                int pos[] = {0};
                TypeID types[] = {TYPE_I4};
                if (code == EJ_RFC_CRE_HASHJOIN)
                    rfc_cre_hashjoin_ej(nullptr, PE{2, 0}, 1, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0,
                                        nullptr, 0, nullptr, nullptr, nullptr, 1, k.data(), k.data(), JOIN_LEFT, 1, 1);
                else if (code == EJ_RFC_CRE_HASHLINK)
                    rfc_cre_hashlink_ej(nullptr, PE{2, 0}, 1, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0,
                                        nullptr, 0, nullptr, nullptr, nullptr, 4, 1, 1, k.data(), pos, types, 0,
                                        nullptr, 0, 0, 1, 1, 0);
                else
                    rfc_cre_nestjoin_ej(nullptr, PE{2, 0}, 1, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0,
                                        nullptr, 0, nullptr, nullptr, nullptr, JOIN_FULL, 1, 1);
            },
            {}, nullptr, 0, 0, 42);
        return std::vector<uint8_t>(req.begin() + MSG_HDR_SIZE, req.end());
    };
    // hash link's own fields from the end: c = 1 with one column reference (its bytes
    // are counted from the captured request), blocks 2+4 and 2+4, k = 0, five i32
    const int link_tail = 6 + 6 + 4 + 20;
    // where kind 4, operator 1 and c = 1 stand, before the comparison expression
    auto link_codes = [](const std::vector<uint8_t>& b) {
        // The numbers 4, 1 and 1 as they stand in the request, four bytes each with the lowest
        // byte first.
        const uint8_t codes[12] = {4, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        // The comparison expression between these codes and the end has no fixed length here, so
        // the place is searched for and not computed. The search starts at the last position where
        // 12 bytes still fit and goes backwards.
        for (size_t i = b.size() - 12; i > 0; i--)
            if (memcmp(&b[i], codes, 12) == 0) return i;
        ADD_FAILURE() << "no sub-link codes";
        return size_t(0);
    };
    // Both joins end in join type, inner count and outer count, so the type is 12 bytes from the
    // end and the last count 4. The hash link's tail is 6 + 6 + 4 + 20 = 36 bytes: the position
    // block's length stands 36 bytes from the end, the position itself at 34, and the type number
    // at 28, after the second block's length.
    struct Case {
        const char* what;
        int code;
        std::function<void(std::vector<uint8_t>&)> spoil;
        bool sound;
    } cases[] = {
        {"a sound hash join", EJ_RFC_CRE_HASHJOIN, [](auto&) {}, true},
        {"a sound hash link", EJ_RFC_CRE_HASHLINK, [](auto&) {}, true},
        {"a sound nested-loop join", EJ_RFC_CRE_NESTJOIN, [](auto&) {}, true},
        {"a hash join type of 4", EJ_RFC_CRE_HASHJOIN, [](auto& b) { put_u32le(&b[b.size() - 12], 4); }, false},
        {"a negative hash join producer count", EJ_RFC_CRE_HASHJOIN,
         [](auto& b) { put_u32le(&b[b.size() - 4], uint32_t(-1)); }, false},
        {"a nested-loop right join", EJ_RFC_CRE_NESTJOIN, [](auto& b) { put_u32le(&b[b.size() - 12], 3); }, false},
        {"a nested-loop join cut short", EJ_RFC_CRE_NESTJOIN, [](auto& b) { b.resize(b.size() - 3); }, false},
        {"a sub-link kind of 9", EJ_RFC_CRE_HASHLINK, [&](auto& b) { put_u32le(&b[link_codes(b)], 9); }, false},
        {"an operator of 7", EJ_RFC_CRE_HASHLINK, [&](auto& b) { put_u32le(&b[link_codes(b) + 4], 7); }, false},
        {"a position block of the wrong length", EJ_RFC_CRE_HASHLINK,
         [&](auto& b) { put_u16le(&b[b.size() - link_tail], 8); }, false},
        {"a negative column position", EJ_RFC_CRE_HASHLINK,
         [&](auto& b) { put_u32le(&b[b.size() - link_tail + 2], uint32_t(-1)); }, false},
        {"a column type without a comparator", EJ_RFC_CRE_HASHLINK,
         [&](auto& b) { put_u32le(&b[b.size() - link_tail + 8], 1009); }, false},
    };
    // Each kind is captured once, and the cases work on copies, so the damage of one case does not
    // reach the next.
    std::map<int, std::vector<uint8_t>> sound;
    for (int code : {EJ_RFC_CRE_HASHJOIN, EJ_RFC_CRE_HASHLINK, EJ_RFC_CRE_NESTJOIN}) {
        sound[code] = capture(code);
        ASSERT_FALSE(sound[code].empty()) << code;
    }
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        auto b = sound[c.code];
        // In the one-node form of these kinds the common block opens the body, so the query id is
        // at offset 4. In the many-node form the transaction header would stand before it.
        put_u64le(&b[4], q);
        c.spoil(b);
        auto r = ask1(c.code, b, 42);
        ASSERT_FALSE(r.empty()) << c.what;
        EXPECT_EQ(err_number(r), c.sound ? 0 : ERR_RPC_PARAM_BAD) << c.what;
        // Checks both directions: a sound request must leave an ejector on unit 0, and a spoiled
        // one must not, even if its bad field is read late.
        EXPECT_EQ(take(q, STEP, 0) != nullptr, c.sound) << c.what;
    }
}

// The one place is on node 2, which is alive, so nothing but the arguments can hold these calls
// back. They must fail in the sender, before the request goes out.
TEST_F(EjCreJoin, ArgumentsThatCannotTravelAreRefusedUnsent) {
    std::vector<int16_t> pes = {2, 0};
    struct Case {
        const char* what;
        std::function<void(uint64_t)> send;
    } cases[] = {
        {"a hash join type of 4",
         [&](uint64_t q) {
             // The 4 after the empty key lists is the join type; the two producer counts of 1
             // behind it are sound.
             rmc_cre_hashjoin_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0, nullptr, 0,
                                 nullptr, nullptr, nullptr, 0, nullptr, nullptr, 4, 1, 1);
         }},
        {"a nested-loop right join (it travels as a left join)",
         [&](uint64_t q) {
             rmc_cre_nestjoin_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0, nullptr, 0,
                                 nullptr, nullptr, nullptr, JOIN_RIGHT, 1, 1);
         }},
        {"a sub-link kind of 9",
         [&](uint64_t q) {
             rmc_cre_hashlink_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0, nullptr, 0,
                                 nullptr, nullptr, nullptr, 9, 1, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 1, 1,
                                 0);
         }},
        {"values compared without a comparison",
         [&](uint64_t q) {
             // The arguments 4, 0, 1 are kind 4, operator 0 and one comparison. Operator 0 is
             // accepted for EXISTS and NOT EXISTS, where the count is 0; together with a value to
             // compare it makes no sense.
             auto e = cols(1, 1);
             int pos[] = {0};
             TypeID types[] = {TYPE_I4};
             rmc_cre_hashlink_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0, nullptr, 0,
                                 nullptr, nullptr, nullptr, 4, 0, 1, e.data(), pos, types, 0, nullptr, 0, 0, 1, 1, 0);
         }},
        {"comparisons without their columns",
         [&](uint64_t q) {
             // The count is 1 but positions and types are null. The sender has to notice this
             // before it writes the blocks, or it would read through a null pointer.
             auto e = cols(1, 1);
             rmc_cre_hashlink_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0, nullptr, 0,
                                 nullptr, nullptr, nullptr, 4, 1, 1, e.data(), nullptr, nullptr, 0, nullptr, 0, 0, 1, 1,
                                 0);
         }},
        {"a hash link with output expressions",
         [&](uint64_t q) {
             // One target is passed, while the sound hash link calls in these tests pass a target
             // count of 0.
             auto t = cols(1, 1);
             rmc_cre_hashlink_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0, nullptr, 1,
                                 t.data(), nullptr, nullptr, 0, 1, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 1, 1,
                                 0);
         }},
    };
    for (const Case& c : cases) {
        inbox2().clear();
        uint64_t q = ej_new_query_id();
        int err = on_thread([&] { c.send(q); });
        // The receiver answers unsound fields with the same error number, so this check alone does
        // not tell who refused. The empty inbox does.
        EXPECT_EQ(err, ERR_RPC_PARAM_BAD) << c.what;
        EXPECT_TRUE(inbox2().next(-1, 100).empty()) << c.what << ": nothing sent";
    }
}

}  // namespace

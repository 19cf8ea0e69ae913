// test_ej_create_sort.cpp: the creation calls of the sort group, distinct and order
// ejectors, on the fixture of the creation tests: the own fields each request carries,
// the ejectors built here from this node's and node 2's requests with what the request
// carried (sort items rebuilt as one chain with their comparators, blocks copied into the
// ejector's own memory), the senders installed where the operators call them, dead nodes
// refused unsent, and unsound requests answered with an error that builds nothing.
#include "cluster/ejectors/ej_create_sort.h"

#include "ej_create_fixture.h"
#include "exec/group/sort_grp_ej.h"
#include "exec/order/order_ej.h"
#include "exec/row_set/distinct_ej.h"
#include "storage/sort/sort.h"
#include "types/registry.h"
#include "types/registry_setup.h"
#include "types/value.h"

namespace {

// Adds the sort ejectors' calls to the creation fixture. The base set-up runs first and the type
// registry is filled before a test body starts, because Items looks its comparators up there.
struct EjCreSort : EjCreate {
    void SetUp() override {
        EjCreate::SetUp();
        ensure_type_registry();
        install_ej_create_sort();
    }
};

// Reads the comparator straight from the registry entry, with no null check, so t must be a
// registered type and ensure_type_registry() must have run.
SortCmpFn cmp_of(TypeID t) { return sys_dtypes[t]->cmp; }

// Two items chained in array order; the second's pointer fields are left as they are.
struct Items {
    // v[0] points at v[1] inside the same object, so a copy of Items would still chain into the
    // original. The tests build it in place and pass items.v.
    CmpItem v[2]{};
    Items() {
        // The two items differ in column, direction, comparator and null order, so a swapped or
        // repeated item shows up in expect_items.
        v[0] = CmpItem{&v[1], 1, 1, cmp_of(TYPE_I4), false, nullptr};
        v[1] = CmpItem{nullptr, 0, 0, cmp_of(TYPE_R8), true, nullptr};
    }
};

// Walks the rebuilt chain beside a fresh Items, so n may be at most 2. A failed ASSERT leaves this
// helper but not the test that called it.
void expect_items(const CmpItem* got, int n, const char* what) {
    Items want;
    for (int i = 0; i < n; i++, got = got->next) {
        ASSERT_NE(got, nullptr) << what << " item " << i;
        EXPECT_EQ(got->col, want.v[i].col) << what << " item " << i;
        EXPECT_EQ(got->dir, want.v[i].dir) << what << " item " << i;
        EXPECT_EQ(got->cmp, want.v[i].cmp) << what << " item " << i;
        EXPECT_EQ(got->nulls_first, want.v[i].nulls_first) << what << " item " << i;
    }
    // With n = 0 the loop is skipped and this line demands that the head pointer itself is null.
    EXPECT_EQ(got, nullptr) << what << ": the chain ends after the last item";
}

// Makes n column expressions numbered from 1. The number identifies each one on the wire, where
// cols(4) is read back as 1, 2, 3, 4.
std::vector<Eval*> cols(int n) {
    std::vector<Eval*> v;
    for (int i = 1; i <= n; i++) v.push_back(wire_test_col(i));
    return v;
}

// Sends a one-node request to this node's own unit 1 and inspects what was built. The second and
// third cases drop the keys or the aggregates, where null pointers are expected in place of empty
// arrays.
TEST_F(EjCreSort, SortGroupBuildsWhatTheRequestCarried) {
    struct Case {
        const char* what;
        // Numbers of group keys, carried columns and aggregates. Together they must equal the
        // number of targets, for example 2 + 1 + 2 = 5 in the first case.
        int g, c, a;
    } cases[] = {
        {"keys, carried columns and aggregates", 2, 1, 2},
        {"no group keys: one group of all rows", 0, 1, 1},
        {"no aggregates: no ids, no flags", 2, 0, 0},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        // Node and unit pairs: {1, 0} and {1, 1} are two consumers, hence the out_num of 2
        // expected below.
        std::vector<int16_t> pes = {1, 0, 1, 1};
        EXPECT_EQ(on_thread([&] {
                      // The items, ids and flags live on this lambda's stack and are gone when the
                      // checks run, so an ejector that kept the caller's pointers would be left
                      // with dangling ones.
                      Items items;
                      int ids[] = {3, 5};
                      bool flags[] = {true, false};
                      auto t = cols(c.g + c.c + c.a);
                      // The ids and flags are passed even when there are no aggregates. The count
                      // of 0 then decides, and the ejector must hold null for both.
                      rfc_cre_sort_grp_ej(nullptr, PE{1, 1}, q, STEP, AIM_STEP, AIM_PIPE, 5, 2, pes.data(), PE{0, 0}, 0,
                                          nullptr, int(t.size()), t.data(), wire_test_const("h"), c.g, c.c, c.a,
                                          c.g ? items.v : nullptr, ids, flags, 6);
                  }),
                  0)
            << c.what;
        // The cast is made on trust before the tag is compared two lines on, so a wrong kind of
        // ejector is reported by the tag check.
        auto* e = static_cast<SortGrpEj*>(take(q, STEP, 1));
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(e->tag, EJ_TAG_SORT_GRP) << c.what;
        EXPECT_EQ(e->group_num, c.g) << c.what;
        EXPECT_EQ(e->carried_num, c.c) << c.what;
        EXPECT_EQ(e->aggr_num, c.a) << c.what;
        EXPECT_EQ(e->target_num, c.g + c.c + c.a) << c.what;
        expect_items(e->items, c.g, c.what);
        if (c.g) {
            // The chain must belong to the ejector's own memory context, so that it lives and goes
            // with the ejector.
            EXPECT_EQ(mc_owner(e->items), e->mem) << c.what << ": the items are the ejector's own";
        }
        if (c.a) {
            ASSERT_NE(e->aggr_ids, nullptr) << c.what;
            ASSERT_NE(e->distinct, nullptr) << c.what;
            for (int i = 0; i < c.a; i++) {
                // Expects ids 3 and 5 with flags true and false, in the order given. Unlike values
                // make a reversed or repeated copy fail.
                EXPECT_EQ(e->aggr_ids[i], i ? 5 : 3) << c.what;
                EXPECT_EQ(e->distinct[i], i == 0) << c.what;
            }
            EXPECT_EQ(mc_owner(e->aggr_ids), e->mem) << c.what;
        } else {
            EXPECT_EQ(e->aggr_ids, nullptr) << c.what;
            EXPECT_EQ(e->distinct, nullptr) << c.what;
        }
        EXPECT_NE(e->filter, nullptr) << c.what;
        ASSERT_EQ(e->in_num, 1) << c.what;
        // The last argument of the call, the number of producers, becomes the count of ends the
        // single in-pipe still waits for.
        EXPECT_EQ(e->in_pipes[0].pending, 6) << c.what;
        EXPECT_EQ(e->out_num, 2) << c.what;
        // Unit 0 is listed as a consumer in pes but is not the target of the request, so no
        // ejector may appear there.
        EXPECT_EQ(get_data_ej(q, STEP, 0), nullptr) << c.what << ": only the target's unit";
    }
}

// Reads a u16-length block.
std::vector<uint8_t> read_block(MsgBuff* m) {
    // The length sizes the vector. An empty block skips the read, as data() of an empty vector may
    // be null.
    std::vector<uint8_t> b(msg_get_ui2(m));
    if (!b.empty()) msg_get_any(m, b.data(), int(b.size()));
    return b;
}

// Covers both halves of a many-node call: the request node 2 receives is read field by field, then
// the two ejectors built on this node are compared with each other.
TEST_F(EjCreSort, ManyNodeSortGroupThroughTheOperatorsTableSendsItsFieldsAndBuildsOnePerUnit) {
    uint64_t q = ej_new_query_id();
    // Three pairs: node 1 unit 0, node 2 unit 0 and node 1 unit 1. Node 2 gets a request, while
    // units 0 and 1 are built here.
    std::vector<int16_t> pes = {1, 0, 2, 0, 1, 1};
    // Starts at -1 so that the 0 expected below must really have been stored by the call.
    int err = -1;
    auto req = serve2(
        [&] {
            Items items;
            int ids[] = {7};
            bool flags[] = {true};
            auto t = cols(4);
            // Goes through the dist_calls table and not the function's name, so it also fails if
            // the install step did not put the sender there.
            dist_calls->rmc_cre_sort_grp_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 1, 3, pes.data(), PE{0, 0}, 0,
                                            nullptr, 4, t.data(), nullptr, 2, 1, 1, items.v, ids, flags, 9);
        },
        std::vector<uint8_t>(8, 0), &err);
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(err, 0);
    EXPECT_EQ(get_u16le(&req[MSG_OFF_CODE]), EJ_RMC_CRE_SORT_GRP);
    MsgBuff* m = readable(req);
    expect_fixed(m, false, q, 0, 1, PE{0, 0}, pes, "sort group");
    // The reads move the message cursor, so they must stay in wire order: an empty expression
    // list, the four targets, the absent filter, then the sort group's own fields.
    EXPECT_EQ(read_exprs(m), std::vector<int>{});
    EXPECT_EQ(read_exprs(m), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(msg_get_eval(m), nullptr);
    EXPECT_EQ(msg_get_i4(m), 2);
    EXPECT_EQ(msg_get_i4(m), 1);
    EXPECT_EQ(msg_get_i4(m), 1);
    // One block holds both 48-byte images, the second starting at byte 48. Within an image the
    // column is at 8, the direction at 12, the type number at 16 and the null order at 44.
    auto img = read_block(m);
    ASSERT_EQ(img.size(), 96u) << "two 48-byte images";
    EXPECT_EQ(get_u32le(&img[8]), 1u);
    EXPECT_EQ(get_u32le(&img[12]), 1u);
    // The comparator crosses as the number of its type, since a function address means nothing in
    // another process. The receiver looks the comparator up again from that number.
    EXPECT_EQ(get_u32le(&img[16]), uint32_t(TYPE_I4));
    EXPECT_EQ(img[44], 0);
    EXPECT_EQ(get_u32le(&img[48 + 16]), uint32_t(TYPE_R8));
    EXPECT_EQ(img[48 + 44], 1);
    // One aggregate gives a 4-byte id block and, after it, a 1-byte flag block.
    auto ids = read_block(m);
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(get_u32le(ids.data()), 7u);
    EXPECT_EQ(read_block(m), std::vector<uint8_t>{1});
    EXPECT_EQ(msg_get_i4(m), 9);
    // The cursor counts from the end of the header, so it must equal the body's length once the
    // producer count is read. A field added to the request has to be read above as well.
    EXPECT_EQ(msg_cursor(m), int32_t(req.size()) - MSG_HDR_SIZE) << "nothing else";
    free_udp_buff(m);

    auto* a = static_cast<SortGrpEj*>(take(q, STEP, 0));
    auto* b = static_cast<SortGrpEj*>(take(q, STEP, 1));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (SortGrpEj* e : {a, b}) {
        expect_items(e->items, 2, "unit");
        EXPECT_EQ(e->in_pipes[0].pending, 9);
        EXPECT_EQ(e->out_num, 3);
    }
    // Both units are built from one call, yet they must not share arrays or expressions, because
    // each ejector has its own memory.
    EXPECT_NE(a->items, b->items) << "each ejector its own images";
    EXPECT_NE(a->aggr_ids, b->aggr_ids);
    EXPECT_NE(a->distinct, b->distinct);
    EXPECT_NE(a->targets[0], b->targets[0]) << "and its own expressions";
}

// The same arguments go through both forms. The one-node form names unit 3 and must leave unit 0
// empty, while the many-node form builds on both units listed in pes.
TEST_F(EjCreSort, DistinctBuildsWithItsProducersAndBuckets) {
    struct Case {
        const char* what;
        bool many;
    } cases[] = {{"one-node", false}, {"many-node through the operators' table", true}};
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        // Both pairs are on node 1, so the many-node case has no other node to ask.
        std::vector<int16_t> pes = {1, 0, 1, 3};
        EXPECT_EQ(on_thread([&] {
                      auto t = cols(2);
                      if (c.many)
                          dist_calls->rmc_cre_distinct_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 3, 2, pes.data(),
                                                          PE{0, 0}, 0, nullptr, 2, t.data(), nullptr, 4, 64);
                      else
                          rfc_cre_distinct_ej(nullptr, PE{1, 3}, q, STEP, AIM_STEP, AIM_PIPE, 3, 2, pes.data(),
                                              PE{0, 0}, 0, nullptr, 2, t.data(), nullptr, 4, 64);
                  }),
                  0)
            << c.what;
        for (uint8_t lpu : {uint8_t(0), uint8_t(3)}) {
            auto* e = static_cast<DistinctEj*>(take(q, STEP, lpu));
            // The absent ejector is the expected result here, and continue keeps the null pointer
            // away from the checks below.
            if (!c.many && lpu == 0) {
                EXPECT_EQ(e, nullptr) << c.what;
                continue;
            }
            ASSERT_NE(e, nullptr) << c.what << " unit " << int(lpu);
            EXPECT_EQ(e->tag, EJ_TAG_DISTINCT) << c.what;
            EXPECT_EQ(e->n_buckets, 64u) << c.what;
            EXPECT_EQ(e->in_pipes[0].pending, 4) << c.what;
            EXPECT_EQ(e->target_num, 2) << c.what;
        }
    }
}

// The many-node sender has no type parameter, so its case expects a merge whatever the caller
// wants. The one-node form must keep the type it was given.
TEST_F(EjCreSort, OrderRebuildsTheChainAndTheManyNodeFormAlwaysMerges) {
    struct Case {
        const char* what;
        bool many;
        bool items;
        int type;  // what the caller asked (the one-node form)
    } cases[] = {
        {"one-node sort over two chained items", false, true, ORDER_EJ_SORT},
        {"one-node merge without items", false, false, ORDER_EJ_MERGE},
        {"many-node: a merge", true, true, ORDER_EJ_MERGE},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        std::vector<int16_t> pes = {1, 2};
        EXPECT_EQ(on_thread([&] {
                      Items items;
                      auto t = cols(2);
                      // A null chain is a valid request for an order ejector and must come out as
                      // null sort_keys.
                      CmpItem* it = c.items ? items.v : nullptr;
                      if (c.many)
                          rmc_cre_order_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 6, 1, pes.data(), PE{2, 0}, 0, nullptr,
                                           2, t.data(), nullptr, it, true, false, 10, 3);
                      else
                          dist_calls->rfc_cre_order_ej(nullptr, PE{1, 2}, q, STEP, AIM_STEP, AIM_PIPE, 6, 1, pes.data(),
                                                       PE{2, 0}, 0, nullptr, 2, t.data(), nullptr, it, true, false, 10,
                                                       3, c.type);
                  }),
                  0)
            << c.what;
        auto* e = static_cast<OrderEj*>(take(q, STEP, 2));
        ASSERT_NE(e, nullptr) << c.what;
        EXPECT_EQ(e->tag, EJ_TAG_ORDER) << c.what;
        // The request names no key count of its own in the call: the length is taken from the
        // chain, so 2 or 0 is expected here.
        expect_items(e->sort_keys, c.items ? 2 : 0, c.what);
        EXPECT_TRUE(e->distinct) << c.what;
        EXPECT_FALSE(e->sort_flag) << c.what;
        EXPECT_EQ(e->limit, 10) << c.what;
        EXPECT_EQ(e->source_num, 3) << c.what;
        EXPECT_EQ(e->type, c.type) << c.what;
        ASSERT_EQ(e->out_num, 1) << c.what;
        // The consumer comes from the separate PE{2, 0} argument. The pes list holds just {1, 2},
        // which is on node 1.
        EXPECT_EQ(e->out_pipes[0].node, 2) << c.what << ": the single consumer";
    }
}

// Runs all six senders against two unusable nodes. Their other arguments are minimal but
// consistent, for instance 0 keys, 0 carried columns and 0 aggregates for 0 targets, so the node
// is what gets refused.
TEST_F(EjCreSort, ADeadOrMissingNodeRefusesEverySenderUnsent) {
    using Send = std::function<void(PE, int, const int16_t*, uint64_t)>;
    // The one-node senders aim at the PE they are handed. The many-node ones ignore it and find
    // the bad node in the pair list.
    struct Case {
        const char* what;
        Send send;
    } cases[] = {
        {"sort group, one node",
         [](PE t, int n, const int16_t* p, uint64_t q) {
             rfc_cre_sort_grp_ej(nullptr, t, q, STEP, AIM_STEP, AIM_PIPE, 5, n, p, PE{0, 0}, 0, nullptr, 0, nullptr,
                                 nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 1);
         }},
        {"sort group, many nodes",
         [](PE, int n, const int16_t* p, uint64_t q) {
             rmc_cre_sort_grp_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, n, p, PE{0, 0}, 0, nullptr, 0, nullptr,
                                 nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 1);
         }},
        {"distinct, one node",
         [](PE t, int n, const int16_t* p, uint64_t q) {
             rfc_cre_distinct_ej(nullptr, t, q, STEP, AIM_STEP, AIM_PIPE, 5, n, p, PE{0, 0}, 0, nullptr, 0, nullptr,
                                 nullptr, 1, 8);
         }},
        {"distinct, many nodes",
         [](PE, int n, const int16_t* p, uint64_t q) {
             rmc_cre_distinct_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, n, p, PE{0, 0}, 0, nullptr, 0, nullptr,
                                 nullptr, 1, 8);
         }},
        {"order, one node",
         [](PE t, int n, const int16_t* p, uint64_t q) {
             rfc_cre_order_ej(nullptr, t, q, STEP, AIM_STEP, AIM_PIPE, 5, n, p, PE{0, 0}, 0, nullptr, 0, nullptr,
                              nullptr, nullptr, false, false, 0, 1, 1);
         }},
        {"order, many nodes",
         [](PE, int n, const int16_t* p, uint64_t q) {
             rmc_cre_order_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, n, p, PE{0, 0}, 0, nullptr, 0, nullptr, nullptr,
                              nullptr, false, false, 0, 1);
         }},
    };
    for (const Case& c : cases) {
        for (PE dead : {PE{3, 0}, PE{0, 0}}) {
            inbox2().clear();
            uint64_t q = ej_new_query_id();
            // This node's unit 0 stands before the bad node in the list. A sender that built
            // locally before checking all nodes would leave an ejector behind, which the last
            // check would find.
            std::vector<int16_t> pes = {1, 0, dead.node, dead.unit};
            int err = on_thread([&] { c.send(dead, 2, pes.data(), q); });
            EXPECT_EQ(err, ERR_NODE_FAILED) << c.what << " node " << dead.node;
            // Waits a while for a message of any type, as a wrongly sent one may arrive late. The
            // inbox was cleared first so that leftovers from an earlier case do not count.
            EXPECT_TRUE(inbox2().next(-1, 100).empty()) << c.what << ": nothing sent";
            EXPECT_EQ(get_data_ej(q, STEP, 0), nullptr) << c.what << ": nothing built here";
        }
    }
}

TEST_F(EjCreSort, UnsoundOwnFieldsAreAnsweredWithAnErrorAndBuildNothing) {
    // a sound one-node sort group request: 2 keys, 1 carried column, 1 aggregate over 4
    // targets; its own fields end the request: g c a | 2+96 | 2+4 | 2+1 | senders
    std::vector<int16_t> pes = {2, 0};
    // Lets the real sender write a sound request to node 2 and keeps its bytes, so the spoiled
    // cases differ from true wire data in just the field they touch.
    auto capture = [&](bool order) {
        auto req = serve2(
            [&] {
                Items items;
                int ids[] = {1};
                bool flags[] = {false};
                auto t = cols(4);
                if (order)
                    rfc_cre_order_ej(nullptr, PE{2, 0}, 1, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0,
                                     nullptr, 4, t.data(), nullptr, items.v, false, true, 0, 1, 1);
                else
                    rfc_cre_sort_grp_ej(nullptr, PE{2, 0}, 1, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0,
                                        nullptr, 4, t.data(), nullptr, 2, 1, 1, items.v, ids, flags, 1);
            },
            {}, nullptr, 0, 0, 42);
        // Drops the message header, so offsets into the saved bytes count from the start of the
        // body.
        return std::vector<uint8_t>(req.begin() + MSG_HDR_SIZE, req.end());
    };
    const std::vector<uint8_t> grp = capture(false), ord = capture(true);
    ASSERT_FALSE(grp.empty());
    ASSERT_FALSE(ord.empty());
    // offsets from the end of each request
    const size_t g_own = 4 * 3 + 2 + 96 + 2 + 4 + 2 + 1 + 4;  // sort group's own fields
    // These 116 bytes are the key count, the image block with its length, the distinct and sort
    // flags, the limit, the producer count and the type. Counted from the end, the type is thus at
    // 4, the producer count at 8 and the limit at 12.
    const size_t o_own = 4 + 2 + 96 + 1 + 1 + 4 + 4 + 4;      // order's
    struct Case {
        const char* what;
        bool order;
        // Receives the size of the request's own fields, so b.size() - own is where they begin,
        // however long the shared part before them is.
        std::function<void(std::vector<uint8_t>&, size_t own)> spoil;
    } cases[] = {
        {"the sound sort group request", false, [](auto&, size_t) {}},
        {"the sound order request", true, [](auto&, size_t) {}},
        {"counts that do not add up to the targets", false,
         [](auto& b, size_t own) { put_u32le(&b[b.size() - own + 4], 2); }},
        {"a negative carried count", false,
         [](auto& b, size_t own) { put_u32le(&b[b.size() - own + 4], uint32_t(-1)); }},
        {"an image block shorter than its count", false,
         [](auto& b, size_t own) { put_u16le(&b[b.size() - own + 12], 48); }},
        {"a type number no type has", false,
         [](auto& b, size_t own) { put_u32le(&b[b.size() - own + 14 + 16], 1010); }},
        {"a sort column outside the targets", false,
         [](auto& b, size_t own) { put_u32le(&b[b.size() - own + 14 + 8], 4); }},
        {"an id block of the wrong length", false,
         [](auto& b, size_t own) { put_u16le(&b[b.size() - own + 14 + 96], 8); }},
        {"cut before the producer count", false, [](auto& b, size_t) { b.resize(b.size() - 2); }},
        {"an order type of 3", true, [](auto& b, size_t) { put_u32le(&b[b.size() - 4], 3); }},
        {"an order key count past the images", true, [](auto& b, size_t own) { put_u32le(&b[b.size() - own], 3); }},
        {"a negative limit", true, [](auto& b, size_t) { put_u32le(&b[b.size() - 12], uint32_t(-5)); }},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        // Works on a copy, so one case's damage does not reach the next.
        auto b = c.order ? ord : grp;
        // Overwrites the captured query id of 1, at byte 4 of the body, with a fresh one. An
        // ejector from another case can then not be mistaken for this one's.
        put_u64le(&b[4], q);
        c.spoil(b, c.order ? o_own : g_own);
        auto r = ask1(c.order ? EJ_RFC_CRE_ORDER : EJ_RFC_CRE_SORT_GRP, b, 42);
        ASSERT_FALSE(r.empty()) << c.what;
        // The expectation hangs on the first nine characters of the case name, so a sound case
        // must keep a name that starts this way. The two sound cases show that a replayed request
        // is accepted when nothing is spoiled.
        bool sound = strncmp(c.what, "the sound", 9) == 0;
        EXPECT_EQ(err_number(r), sound ? 0 : ERR_RPC_PARAM_BAD) << c.what;
        EXPECT_EQ(take(q, STEP, 0) != nullptr, sound) << c.what;
    }
}

// The counterpart on the sending side: node 2 is alive here, so the error must come from checking
// the arguments, before a message leaves.
TEST_F(EjCreSort, ArgumentsThatCannotTravelAreRefusedUnsent) {
    std::vector<int16_t> pes = {2, 0};
    struct Case {
        const char* what;
        std::function<void(uint64_t)> send;
    } cases[] = {
        {"sort group counts that do not add up to the targets",
         [&](uint64_t q) {
             // Two targets but counts of 0 + 1 + 0 = 1.
             auto t = cols(2);
             rmc_cre_sort_grp_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0, nullptr, 2,
                                 t.data(), nullptr, 0, 1, 0, nullptr, nullptr, nullptr, 1);
         }},
        {"a sort group chain shorter than its key count",
         [&](uint64_t q) {
             // The counts agree with the 3 targets, but the chain ends after 2 items. The sender
             // must notice the null link and not follow it for the third key.
             Items items;
             auto t = cols(3);
             rmc_cre_sort_grp_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0, nullptr, 3,
                                 t.data(), nullptr, 3, 0, 0, items.v, nullptr, nullptr, 1);
         }},
        {"aggregates without their ids",
         [&](uint64_t q) {
             auto t = cols(1);
             rmc_cre_sort_grp_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0, nullptr, 1,
                                 t.data(), nullptr, 0, 0, 1, nullptr, nullptr, nullptr, 1);
         }},
        {"an order type of 3",
         [&](uint64_t q) {
             rfc_cre_order_ej(nullptr, PE{2, 0}, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0, nullptr, 0,
                              nullptr, nullptr, nullptr, false, false, 0, 1, 3);
         }},
        {"a sort item whose comparator no type has",
         [&](uint64_t q) {
             // The comparator is a local function that no registry entry holds, so there is no
             // type number to send for it. Column 0 is valid for the one target, which leaves the
             // comparator as the cause.
             CmpItem it{nullptr, 0, 1, [](const void*, int, const void*, int) { return 0; }, false, nullptr};
             auto t = cols(1);
             rfc_cre_order_ej(nullptr, PE{2, 0}, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0, nullptr, 1,
                              t.data(), nullptr, &it, false, false, 0, 1, 1);
         }},
    };
    for (const Case& c : cases) {
        inbox2().clear();
        uint64_t q = ej_new_query_id();
        int err = on_thread([&] { c.send(q); });
        // Expects the same error number that the receiving side answers for unsound requests.
        EXPECT_EQ(err, ERR_RPC_PARAM_BAD) << c.what;
        EXPECT_TRUE(inbox2().next(-1, 100).empty()) << c.what << ": nothing sent";
    }
}

}  // namespace

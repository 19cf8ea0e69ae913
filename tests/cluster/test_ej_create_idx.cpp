// test_ej_create_idx.cpp: the creation calls of the index join, index sub-link and set
// operation ejectors, node 1 real and node 2 scripted on loopback (node 3 dead): where the
// plan and the kind's fields stand in each form, ejectors built here with the fields the
// request carried (each with its own plan and expressions), dead nodes refused before
// anything is sent, and unsound requests answered with an error that builds nothing.
#include "cluster/ejectors/ej_create_idx.h"

#include "cluster/calls/plan_wire_msg.h"
#include "ej_create_fixture.h"
#include "exec/join/idx_join_ej.h"
#include "exec/subquery/idx_link_ej.h"
#include "exec/row_set/set_oper_ej.h"
#include "cluster/rows/rrow_frame.h"
#include "txn/trans/trans_hdr.h"
#include "types/registry_setup.h"

// ej_create_plans.cpp
Scan* ej_test_bt_scan(int tab, int n);
// Serves below as the plan that is no index scan. The index join refuses it, and so does the index
// sub-link when sub-query rows arrive.
Scan* ej_test_seq_scan(int tab, int n);
int ej_test_scan_tag(const Scan* s);
int ej_test_scan_cols(const Scan* s);
// Ties the expression to the scan object itself rather than to a loose column number.
// ej_test_scan_of reads that tie back, which lets a test see whether a rebuilt expression points
// at the rebuilt plan or at some other scan.
Eval* ej_test_scan_col(Scan* s, int col);
Scan* ej_test_scan_of(const Eval* e);

namespace {

constexpr int BT_TAG = 813;  // a B-tree index scan
// node tags of the ejectors (nodes/nodes.h, whose node record the transport fixtures shadow)
constexpr int T_IdxJoinEj = 862, T_SetOperEj = 863, T_IdxLinkEj = 865;

// The registry has to be filled because the sub-link test compares each built comparator with the
// one get_sys_type gives. The install call puts the senders of these kinds into dist_calls,
// through which several tests call them.
struct EjCreateIdx : EjCreate {
    void SetUp() override {
        EjCreate::SetUp();
        ensure_type_registry();
        install_ej_create_idx();
    }
};

// The senders take the result as a bare Eval** from data(), so the vector has to stay alive in the
// caller until the call has returned.
std::vector<Eval*> cols_of(std::initializer_list<int> v) {
    std::vector<Eval*> out;
    for (int c : v) out.push_back(wire_test_col(c));
    return out;
}

// The standard leaves open whether data() of an empty vector is null. Choosing null here makes the
// "no keys" and "no comparison" cases pass the same arguments on each run.
Eval** data_or_null(std::vector<Eval*>& v) { return v.empty() ? nullptr : v.data(); }

// Node 1 sends, and serve2 hands back the bytes node 2 received. The test then reads them field by
// field with the message getters. Each getter moves the cursor, so the reads must stand in exactly
// the order of the fields: plan, common block, transaction header, then the join's own fields.
TEST_F(EjCreateIdx, TheOneNodeIndexJoinRequestBeginsWithThePlan) {
    uint64_t q = ej_new_query_id();
    TransCtl* trans = new_trans(2);
    trans->trans_id = 6060;
    // Places are listed as pairs of node and unit, so {2, 0} is one consumer, and the count passed
    // to the call is 1, not 2.
    std::vector<int16_t> pes = {2, 0};
    int err = -1;
    auto req = serve2(
        [&] {
            // The header in the request comes from the bound transaction. With none bound, the id
            // 6060 looked for below would not be there; the set operation test shows 0 in that
            // case.
            bind_trans(trans);
            auto probes = cols_of({4, 5});
            auto outer = cols_of({6});
            auto index = cols_of({7});
            // After the plan come 2 probe keys, one count for both hash key lists, the arriving
            // side's keys, the index side's keys, the join condition, join type 3 and 4 producers
            // of arriving rows. The column numbers 4, 5, 6 and 7 all differ, so a swapped list
            // shows up when the request is read.
            rfc_cre_idxjoin_ej(nullptr, PE{2, 1}, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0, nullptr,
                               0, nullptr, nullptr, ej_test_bt_scan(12, 3), 2, probes.data(), 1, outer.data(),
                               index.data(), wire_test_const("c"), 3, 4);
            bind_trans(nullptr);
        },
        {}, &err, 0, 0, 42);
    // Must be an ASSERT: the next lines index into req, which would run past the end of an empty
    // vector.
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(err, 0);
    EXPECT_EQ(get_u16le(&req[MSG_OFF_CODE]), EJ_RFC_CRE_IDXJOIN);
    MsgBuff* m = readable(req);
    Scan* plan = msg_get_plan(m);
    EXPECT_EQ(ej_test_scan_tag(plan), BT_TAG) << "the plan comes first";
    EXPECT_EQ(ej_test_scan_cols(plan), 3);
    expect_fixed(m, true, q, 1, 5, PE{0, 0}, pes, "one-node index join");
    // The two empty lists and the null expression match the 0 and null arguments of the call; the
    // second list is the targets, the single expression the filter. Absent fields still take their
    // place in the request, so leaving out one of these reads would shift all that follow.
    EXPECT_EQ(read_exprs(m), std::vector<int>{});
    EXPECT_EQ(read_exprs(m), std::vector<int>{});
    EXPECT_EQ(msg_get_eval(m), nullptr);
    EXPECT_EQ(rrow_get_trans_hdr(m).trans_id, 6060u) << "the header after the common block";
    EXPECT_EQ(read_exprs(m), (std::vector<int>{4, 5}));
    // One count covers both hash key lists, so 1 here means two expressions follow: column 6 for
    // the arriving side, then column 7 for the index side.
    EXPECT_EQ(msg_get_i4(m), 1);
    EXPECT_EQ(ej_test_col_of(msg_get_eval(m)), 6) << "the arriving side's keys first";
    EXPECT_EQ(ej_test_col_of(msg_get_eval(m)), 7);
    // The condition was made as a constant, and ej_test_col_of gives -1 for an expression that is
    // no column reference.
    EXPECT_EQ(ej_test_col_of(msg_get_eval(m)), -1) << "the join condition";
    EXPECT_EQ(msg_get_i4(m), 3);
    EXPECT_EQ(msg_get_i4(m), 4);
    // The cursor does not count the message header, hence the subtraction. Equality shows that the
    // reads above used up the whole body, so a field added to the request without a matching read
    // fails here.
    EXPECT_EQ(msg_cursor(m), int32_t(req.size()) - MSG_HDR_SIZE);
    free_udp_buff(m);
    // The stubs go first because they are reached through the control, which must still exist at
    // that point.
    trans_release_proxy_stubs(trans);
    release_trans_ctl(trans);
}

// Here the transaction header opens the request, the common block with the consumer list follows,
// and the plan comes after that. The join's own fields keep the order they have in the one-node
// form.
TEST_F(EjCreateIdx, TheManyNodeIndexJoinRequestPutsThePlanAfterTheConsumers) {
    uint64_t q = ej_new_query_id();
    // Both places are units of node 2. None belongs to node 1, so nothing is built here and there
    // is no ejector to take away afterwards.
    std::vector<int16_t> pes = {2, 0, 2, 1};
    int err = -1;
    auto req = serve2(
        [&] {
            rmc_cre_idxjoin_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 2, pes.data(), PE{0, 0}, 0, nullptr, 0,
                               nullptr, nullptr, ej_test_bt_scan(3, 1), 0, nullptr, 0, nullptr, nullptr, nullptr, 0,
                               2);
        },
        std::vector<uint8_t>(8, 0), &err);
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(err, 0);
    MsgBuff* m = readable(req);
    // The result is not needed, but the call is: it moves the cursor past the header so that
    // expect_fixed starts at the common block.
    rrow_get_trans_hdr(m);
    expect_fixed(m, false, q, 0, 5, PE{0, 0}, pes, "many-node index join");
    EXPECT_EQ(ej_test_scan_tag(msg_get_plan(m)), BT_TAG);
    EXPECT_EQ(read_exprs(m), std::vector<int>{});
    EXPECT_EQ(read_exprs(m), std::vector<int>{});
    EXPECT_EQ(msg_get_eval(m), nullptr);
    EXPECT_EQ(read_exprs(m), std::vector<int>{}) << "no probe keys";
    EXPECT_EQ(msg_get_i4(m), 0) << "no hash keys, and no expressions for them";
    EXPECT_EQ(msg_get_eval(m), nullptr);
    // Join type 0 and then 2 producers end the request, matching the last two arguments of the
    // call.
    EXPECT_EQ(msg_get_i4(m), 0);
    EXPECT_EQ(msg_get_i4(m), 2);
    EXPECT_EQ(msg_cursor(m), int32_t(req.size()) - MSG_HDR_SIZE);
    free_udp_buff(m);
}

// One call has to build an ejector on each listed unit of this node, while node 2 answers for its
// own. The test checks that both ejectors hold the same values but share no plan, and that the key
// arrays exist even without keys.
TEST_F(EjCreateIdx, IndexJoinEjectorsAreBuiltHereEachWithItsOwnPlanAndKeys) {
    struct Case {
        // Both lists of a case must have the same length, since the call passes outer.size() as
        // the count for the two of them.
        const char* what;
        std::vector<int> outer, index;  // hash keys
    } cases[] = {
        {"one hash key: the index side's reaches the ejector first", {2}, {3}},
        {"no hash keys: two empty arrays all the same", {}, {}},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        // Three places: node 1 unit 0, node 2 unit 0 and node 1 unit 1. This node's units stand on
        // either side of node 2's, so a builder that stopped at the first foreign entry would miss
        // unit 1.
        std::vector<int16_t> pes = {1, 0, 2, 0, 1, 1};
        int err = -1;
        serve2(
            [&] {
                std::vector<Eval*> outer, index;
                for (int k : c.outer) outer.push_back(wire_test_col(k));
                for (int k : c.index) index.push_back(wire_test_col(k));
                auto probes = cols_of({1});
                auto targets = cols_of({1, 2});
                // through the table the index join's distributed form calls
                dist_calls->rmc_cre_idxjoin_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 6, 3, pes.data(), PE{2, 0}, 0,
                                               nullptr, 2, targets.data(), nullptr, ej_test_bt_scan(4, 2), 1,
                                               probes.data(), int(c.outer.size()), data_or_null(outer),
                                               data_or_null(index), nullptr, 3, 5);
            },
            std::vector<uint8_t>(8, 0), &err);
        EXPECT_EQ(err, 0) << c.what;
        std::vector<IdxJoinEj*> built;
        for (uint8_t lpu : {0, 1}) {
            DataEj* d = take(q, STEP, lpu);
            // Stops before the cast pointer is used. Without it, a missing ejector would crash the
            // test instead of failing it.
            ASSERT_NE(d, nullptr) << c.what;
            auto* e = static_cast<IdxJoinEj*>(d);
            built.push_back(e);
            EXPECT_EQ(e->tag, T_IdxJoinEj) << c.what;
            EXPECT_EQ(e->lpu, lpu) << c.what;
            EXPECT_EQ(ej_test_scan_tag(e->index), BT_TAG) << c.what;
            EXPECT_EQ(e->probe_num, 1) << c.what;
            EXPECT_EQ(ej_test_col_of(e->probe_keys[0]), 1) << c.what;
            EXPECT_EQ(e->hash_num, int(c.outer.size())) << c.what;
            // Holds for both cases: with a count of 0 the arrays are still made, only with nothing
            // in them.
            ASSERT_NE(e->index_hash_keys, nullptr) << c.what;
            ASSERT_NE(e->outer_hash_keys, nullptr) << c.what;
            // With no hash keys there is no element to look at, neither in the ejector's arrays
            // nor in c.index, whose [0] would read past an empty vector.
            if (!c.outer.empty()) {
                EXPECT_EQ(ej_test_col_of(e->index_hash_keys[0]), c.index[0]) << c.what;
                EXPECT_EQ(ej_test_col_of(e->outer_hash_keys[0]), c.outer[0]) << c.what;
            }
            EXPECT_EQ(e->jtype, 3) << c.what;
            EXPECT_EQ(e->target_num, 2) << c.what;
            // The arriving rows' producers are looked for on the second in-pipe, in_pipes[1], so
            // the number of pipes must be certain first. The 5 is the last argument of the call,
            // right after join type 3.
            ASSERT_EQ(e->in_num, 2) << c.what;
            EXPECT_EQ(e->in_pipes[1].pending, 5) << c.what << ": the arriving rows' producers";
            EXPECT_EQ(e->running, 0) << c.what;
            // A plan owned by another memory context could be freed while the ejector still uses
            // it, or stay behind after the ejector is gone.
            EXPECT_EQ(mc_owner(e->index), e->mem) << c.what << ": the plan lives in the ejector's memory";
            EXPECT_GT(e->work_len, 0) << c.what << ": the rebuilt scan's run-time state is in its workspace";
        }
        // Both plans come from the one scan passed to the call. If the ejectors shared it, the
        // run-time changes or the teardown of one unit would reach the other.
        EXPECT_NE(built[0]->index, built[1]->index) << c.what << ": each its own plan";
        // The 2 in the place list is a node number. Unit 2 of this node was not named, so nothing
        // may stand there.
        EXPECT_EQ(get_data_ej(q, STEP, 2), nullptr) << c.what;
    }
}

// Comparisons travel as three parallel lists under one count: an expression, a column position and
// a type number for each. The test builds ejectors on two units of this node, once with two
// comparisons and once with none.
TEST_F(EjCreateIdx, IndexSubLinkEjectorsCarryTheirComparisonsOnlyWhenThereAreAny) {
    struct Case {
        const char* what;
        std::vector<int> cmp_cols;
        std::vector<TypeID> types;
        // As the cases show, 1 means the main rows arrive and 0 means the sub-query rows do.
        int dir;
    } cases[] = {
        {"two compared columns, main rows arriving", {0, 1}, {TYPE_I4, TYPE_CHAR}, 1},
        {"no comparison, sub-query rows arriving", {}, {}, 0},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        std::vector<int16_t> pes = {1, 0, 1, 1};
        int err = on_thread([&] {
            std::vector<Eval*> cmps;
            // Gives columns 8 and 9, while the compared positions are 0 and 1. An ejector that
            // mixed up expressions and positions would therefore fail the checks below.
            for (size_t i = 0; i < c.cmp_cols.size(); i++) cmps.push_back(wire_test_col(int(i) + 8));
            std::vector<int> cc = c.cmp_cols;
            std::vector<TypeID> types = c.types;
            auto hash = cols_of({2});
            auto probes = cols_of({3});
            // In argument order: the filter, kind 4, operator 1, the comparison count with its
            // three lists, 1 hash expression, two numbers of which the second, 6, is the producer
            // count, the direction, the scan, and 1 probe key. No targets are passed, which
            // target_num 0 confirms below.
            dist_calls->rmc_cre_idxlink_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 2, pes.data(), PE{0, 0}, 0,
                                           nullptr, 0, nullptr, wire_test_const("link"), 4, 1, int(cmps.size()),
                                           data_or_null(cmps), cc.empty() ? nullptr : cc.data(),
                                           types.empty() ? nullptr : types.data(), 1, hash.data(), 77, 6, c.dir,
                                           ej_test_bt_scan(5, 2), 1, probes.data());
        });
        EXPECT_EQ(err, 0) << c.what;
        std::vector<IdxLinkEj*> built;
        for (uint8_t lpu : {0, 1}) {
            DataEj* d = take(q, STEP, lpu);
            ASSERT_NE(d, nullptr) << c.what;
            auto* e = static_cast<IdxLinkEj*>(d);
            built.push_back(e);
            EXPECT_EQ(e->tag, T_IdxLinkEj) << c.what;
            EXPECT_EQ(e->kind, 4) << c.what;
            EXPECT_EQ(e->rop, 1) << c.what;
            EXPECT_EQ(e->dir, c.dir) << c.what;
            ASSERT_EQ(e->cmp_num, int(c.cmp_cols.size())) << c.what;
            for (size_t i = 0; i < c.cmp_cols.size(); i++) {
                EXPECT_EQ(ej_test_col_of(e->cmp_exprs[i]), int(i) + 8) << c.what;
                EXPECT_EQ(e->cmp_cols[i], c.cmp_cols[i]) << c.what;
                // The caller gives type numbers, not functions, so the ejector must have looked
                // the comparator up in the registry. For the first case these are the comparators
                // of TYPE_I4 and TYPE_CHAR.
                EXPECT_EQ(e->cmp_funcs[i], get_sys_type(c.types[i])->cmp) << c.what << ": the type's comparator";
            }
            // Unlike the index join's hash keys, which are empty arrays when there are none, a
            // sub-link without comparisons leaves this pointer null. Code that uses it has to go
            // by cmp_num.
            if (c.cmp_cols.empty()) {
                EXPECT_EQ(e->cmp_funcs, nullptr) << c.what;
            }
            EXPECT_EQ(e->hash_num, 1) << c.what;
            EXPECT_EQ(ej_test_col_of(e->hash_exprs[0]), 2) << c.what;
            EXPECT_EQ(e->probe_num, 1) << c.what;
            EXPECT_EQ(ej_test_col_of(e->probe_exprs[0]), 3) << c.what;
            // The condition was passed in the filter position right after the empty target list.
            // The index sub-link takes no second filter argument, while the hash link has one for
            // the link condition and one for the rows.
            ASSERT_NE(e->filter, nullptr) << c.what << ": the link condition";
            EXPECT_EQ(ej_test_scan_tag(e->scan), BT_TAG) << c.what;
            EXPECT_EQ(e->target_num, 0) << c.what;
            EXPECT_EQ(mc_owner(e->scan), e->mem) << c.what;
        }
        EXPECT_NE(built[0]->scan, built[1]->scan) << c.what;
    }
}

// Covers both forms with the same consumer list and checks three things that depend on the
// arguments: which units get an ejector, how many in-pipes it has, and which producer count waits
// on which pipe.
TEST_F(EjCreateIdx, SetOperationEjectorsTakeTheOperationAndBothProducerCounts) {
    struct Case {
        const char* what;
        bool many;
        // In these cases 1 is UNION, 2 INTERSECT and 3 EXCEPT; a 4 is refused in the test of
        // unsound requests. ALL travels as a flag of its own.
        int op;
        bool all;
        // p1 counts the left producers and p2 the right ones. With p1 = 3 and p2 = 2 the pipes
        // wait for 3 and 2; with p1 = 2 and p2 = 0 no second pipe is made, so in_num is 1.
        int p1, p2;
        int in_num;
    } cases[] = {
        {"many-node UNION ALL", true, 1, true, 3, 2, 2},
        {"one-node EXCEPT", false, 3, false, 1, 4, 2},
        {"INTERSECT without right producers: one in-pipe", true, 2, false, 2, 0, 1},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        // The list has two roles. In the many-node form an ejector is built on each place in it;
        // in the one-node form it names just the consumers, and the ejector stands on the target
        // PE{1, 1}. That is why out_num is 2 in both.
        std::vector<int16_t> pes = {1, 0, 1, 1};
        int err = on_thread([&] {
            if (c.many)
                dist_calls->rmc_cre_setoper_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 3, 2, pes.data(), PE{0, 0}, 0,
                                               nullptr, 0, nullptr, nullptr, c.op, c.all, c.p1, c.p2);
            else
                rfc_cre_setoper_ej(nullptr, PE{1, 1}, q, STEP, AIM_STEP, AIM_PIPE, 3, 2, pes.data(), PE{0, 0}, 0,
                                   nullptr, 0, nullptr, nullptr, c.op, c.all, c.p1, c.p2);
        });
        EXPECT_EQ(err, 0) << c.what;
        for (uint8_t lpu : {0, 1}) {
            DataEj* d = take(q, STEP, lpu);
            // Unit 0 is on the consumer list but is not the target, so the one-node form must
            // leave it empty.
            if (!c.many && lpu == 0) {
                EXPECT_EQ(d, nullptr) << c.what << ": one ejector, on the target's unit";
                continue;
            }
            ASSERT_NE(d, nullptr) << c.what;
            auto* e = static_cast<SetOperEj*>(d);
            EXPECT_EQ(e->tag, T_SetOperEj) << c.what;
            EXPECT_EQ(e->op, c.op) << c.what;
            EXPECT_EQ(e->all, c.all) << c.what;
            ASSERT_EQ(e->in_num, c.in_num) << c.what;
            EXPECT_EQ(e->in_pipes[0].pending, c.p1) << c.what;
            if (c.in_num == 2) {
                EXPECT_EQ(e->in_pipes[1].pending, c.p2) << c.what;
            }
            EXPECT_EQ(e->out_num, 2) << c.what;
            EXPECT_EQ(e->trans_id, 0u) << c.what << ": no transaction travels";
        }
    }
}

// Two sorts of bad node are tried: node 3, which is down, and node 0, which does not exist. Each
// sender must find it before its first step that has an effect, leaving no message sent, no
// ejector built and no participant noted in the transaction.
TEST_F(EjCreateIdx, ADeadOrMissingNodeRefusesEveryFormBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        std::function<void(uint64_t)> call;
    } cases[] = {
        {"one-node index join to a dead node",
         [](uint64_t q) {
             int16_t pes[] = {3, 0};
             rfc_cre_idxjoin_ej(nullptr, PE{3, 0}, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr, 0,
                                nullptr, nullptr, ej_test_bt_scan(1, 1), 0, nullptr, 0, nullptr, nullptr, nullptr, 0,
                                1);
         }},
        {"many-node index join with a dead node",
         [](uint64_t q) {
             // Nodes 1 and 2 are alive and stand before the dead node 3. A sender that checked
             // each place just before using it would already have built here or sent to node 2 by
             // the time it failed.
             int16_t pes[] = {1, 0, 2, 0, 3, 0};
             rmc_cre_idxjoin_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 3, pes, PE{0, 0}, 0, nullptr, 0, nullptr,
                                nullptr, ej_test_bt_scan(1, 1), 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 1);
         }},
        {"many-node index sub-link with node 0",
         [](uint64_t q) {
             // Node 0 comes after this node's own unit 0, so a local build made too early would be
             // found by the check below.
             int16_t pes[] = {1, 0, 0, 0};
             rmc_cre_idxlink_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 2, pes, PE{0, 0}, 0, nullptr, 0, nullptr,
                                nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, 1, 0,
                                ej_test_bt_scan(1, 1), 0, nullptr);
         }},
        {"one-node index sub-link to a dead node",
         [](uint64_t q) {
             // The consumer on node 1 is fine; it is the target PE{3, 1} alone that must cause the
             // refusal.
             int16_t pes[] = {1, 0};
             rfc_cre_idxlink_ej(nullptr, PE{3, 1}, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr, 0,
                                nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, 1, 0,
                                ej_test_bt_scan(1, 1), 0, nullptr);
         }},
        {"many-node set operation with a dead node",
         [](uint64_t q) {
             // Here the dead node stands first and this node second, the reverse of the index join
             // case.
             int16_t pes[] = {3, 0, 1, 0};
             rmc_cre_setoper_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 3, 2, pes, PE{0, 0}, 0, nullptr, 0, nullptr,
                                nullptr, 1, false, 1, 1);
         }},
        {"one-node set operation to node 0",
         [](uint64_t q) {
             int16_t pes[] = {1, 0};
             rfc_cre_setoper_ej(nullptr, PE{0, 0}, q, STEP, AIM_STEP, AIM_PIPE, 3, 1, pes, PE{0, 0}, 0, nullptr, 0,
                                nullptr, nullptr, 1, false, 1, 1);
         }},
    };
    for (const Case& c : cases) {
        // The cases share one inbox, so a message left from an earlier case would be taken for one
        // of this case.
        inbox2().clear();
        uint64_t q = ej_new_query_id();
        TransCtl* trans = new_trans(1);
        trans->trans_id = 778;
        std::vector<uint16_t> listed;
        int err = on_thread([&] {
            bind_trans(trans);
            // The participants are read at the moment of failure, while the transaction is still
            // bound. The exception is then thrown on, because on_thread turns it into the error
            // number checked below.
            try {
                c.call(q);
            } catch (OMEx&) {
                listed = participants(trans);
                bind_trans(nullptr);
                throw;
            }
        });
        EXPECT_EQ(err, ERR_NODE_FAILED) << c.what;
        EXPECT_TRUE(inbox2().next(-1, 200).empty()) << c.what << ": nothing sent";
        EXPECT_EQ(get_data_ej(q, STEP, 0), nullptr) << c.what << ": nothing built here";
        // A node that was never asked must not be listed, or the end of the transaction would have
        // to deal with a node that took no part in it. The list is filled in the catch block, so
        // this check relies on the error check above.
        EXPECT_EQ(listed, std::vector<uint16_t>{}) << c.what;
        trans_release_proxy_stubs(trans);
        release_trans_ctl(trans);
    }
}

// Each request names this node alone, which is alive, so the error can come from nothing but the
// one bad argument. The other arguments are kept as small as the call allows.
TEST_F(EjCreateIdx, UnsoundRequestsEndInAnErrorAtTheCallerAndBuildNothing) {
    struct Case {
        const char* what;
        std::function<void(uint64_t)> call;
    } cases[] = {
        {"an index join whose plan is no index scan",
         [](uint64_t q) {
             int16_t pes[] = {1, 0};
             rfc_cre_idxjoin_ej(nullptr, PE{1, 0}, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr, 0,
                                nullptr, nullptr, ej_test_seq_scan(1, 1), 0, nullptr, 0, nullptr, nullptr, nullptr, 0,
                                1);
         }},
        {"an index join of join type 4",
         [](uint64_t q) {
             // The 4 before the final producer count is the join type. Type 3 is accepted in the
             // tests above, so this is the first number past it.
             int16_t pes[] = {1, 0};
             rmc_cre_idxjoin_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr, 0, nullptr,
                                nullptr, ej_test_bt_scan(1, 1), 0, nullptr, 0, nullptr, nullptr, nullptr, 4, 1);
         }},
        {"an index sub-link of kind 9",
         [](uint64_t q) {
             // Kind 9 stands with operator 1 and no comparisons. Kinds 0 and 4 pass elsewhere in
             // these tests with the same operator.
             int16_t pes[] = {1, 0};
             rmc_cre_idxlink_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr, 0, nullptr,
                                nullptr, 9, 1, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, 1, 0,
                                ej_test_bt_scan(1, 1), 0, nullptr);
         }},
        {"an index sub-link compared by a type number that names no type",
         [](uint64_t q) {
             // The comparison is complete, with one expression, one position and one type, so the
             // refusal rests on type number 1000, for which the registry can give no comparator.
             int16_t pes[] = {1, 0};
             Eval* cmp[] = {wire_test_col(1)};
             int cols[] = {0};
             TypeID types[] = {1000};
             rfc_cre_idxlink_ej(nullptr, PE{1, 0}, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr, 0,
                                nullptr, nullptr, 4, 1, 1, cmp, cols, types, 0, nullptr, 0, 1, 1,
                                ej_test_bt_scan(1, 1), 0, nullptr);
         }},
        {"an index sub-link probing a sequential scan for arriving sub-query rows",
         [](uint64_t q) {
             // The direction is the 0 just before the plan, meaning that sub-query rows arrive.
             // The plan is then what gets probed, so it has to be an index scan.
             int16_t pes[] = {1, 0};
             rmc_cre_idxlink_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr, 0, nullptr,
                                nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0, 1, 0,
                                ej_test_seq_scan(1, 1), 0, nullptr);
         }},
        {"a set operation 4",
         [](uint64_t q) {
             int16_t pes[] = {1, 0};
             rmc_cre_setoper_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 3, 1, pes, PE{0, 0}, 0, nullptr, 0, nullptr,
                                nullptr, 4, false, 1, 1);
         }},
        {"a set operation with negative producers",
         [](uint64_t q) {
             // The right side's count is -2. A count of 0 is sound and merely drops the second
             // in-pipe, so the limit lies just below zero.
             int16_t pes[] = {1, 0};
             rfc_cre_setoper_ej(nullptr, PE{1, 0}, q, STEP, AIM_STEP, AIM_PIPE, 3, 1, pes, PE{0, 0}, 0, nullptr, 0,
                                nullptr, nullptr, 1, false, 1, -2);
         }},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        int err = on_thread([&] { c.call(q); });
        EXPECT_EQ(err, ERR_RPC_PARAM_BAD) << c.what;
        EXPECT_EQ(get_data_ej(q, STEP, 0), nullptr) << c.what;
    }
}

// The request is captured as node 2 would receive it, changed to name node 1, and sent to this
// node as if node 2 had made it. The sound copy must build an ejector, which shows that the other
// cases fail through their damage and not through the replay.
TEST_F(EjCreateIdx, ATruncatedOrDamagedRequestOfAnotherNodeBuildsNothing) {
    // node 2's many-node index sub-link request for this node's unit 0, as this node writes it
    uint64_t q = ej_new_query_id();
    std::vector<int16_t> pes = {2, 0};
    auto req = serve2(
        [&] {
            Eval* cmp[] = {wire_test_col(1)};
            int cols[] = {0};
            TypeID types[] = {TYPE_I4};
            rmc_cre_idxlink_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0, nullptr, 0,
                               nullptr, nullptr, 4, 1, 1, cmp, cols, types, 0, nullptr, 0, 1, 1,
                               ej_test_bt_scan(1, 1), 0, nullptr);
        },
        std::vector<uint8_t>(8, 0));
    ASSERT_FALSE(req.empty());
    // Drops the message header, since ask1 is given a body. In the many-node form the body starts
    // with the transaction header, which is why the offsets used here begin at TRANS_HDR_LEN.
    std::vector<uint8_t> sound(req.begin() + MSG_HDR_SIZE, req.end());
    // the list names this node instead
    put_u16le(&sound[TRANS_HDR_LEN + 30], 1);
    // The body ends with the producer count and the direction, four bytes each. The producers
    // therefore start at n - 8, and cutting four bytes removes exactly the direction.
    const size_t n = sound.size();
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
        int error;
    } cases[] = {
        {"sound", [](std::vector<uint8_t>&) {}, 0},
        {"cut before the direction", [](std::vector<uint8_t>& b) { b.resize(b.size() - 4); }, ERR_RPC_PARAM_BAD},
        {"cut inside the plan", [n](std::vector<uint8_t>& b) { b.resize(n / 2); }, ERR_RPC_PARAM_BAD},
        {"negative producers", [n](std::vector<uint8_t>& b) { put_u32le(&b[n - 8], uint32_t(-1)); }, ERR_RPC_PARAM_BAD},
    };
    for (const Case& c : cases) {
        uint64_t q2 = ej_new_query_id();
        auto b = sound;
        // Gives each case its own query id, at its fixed place in the common block. With the
        // captured id, an ejector of one case could be mistaken for that of the next.
        put_u64le(&b[TRANS_HDR_LEN + 4], q2);
        c.spoil(b);
        auto r = ask1(EJ_RMC_CRE_IDXLINK, b);
        ASSERT_FALSE(r.empty()) << c.what;
        EXPECT_EQ(err_number(r), c.error) << c.what;
        EXPECT_EQ(take(q2, STEP, 0) != nullptr, c.error == 0) << c.what;
    }
}

// A scan and the expressions that read it must still belong together after the trip. If the
// receiver made a second scan for them, the expressions would read columns of a scan that the
// ejector does not run.
TEST_F(EjCreateIdx, ExpressionsAfterThePlanReferToTheRebuiltScan) {
    // one numbering of objects runs over the whole request: targets, join condition and
    // probe keys that read the index scan's columns name the plan written before them
    struct Case {
        const char* what;
        bool many;
    } cases[] = {{"one-node: the plan before the common block", false},
                 {"many-node: the plan after the consumer list", true}};
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        std::vector<int16_t> pes = {1, 0};
        int err = on_thread([&] {
            // This one object is passed as the plan and is also used inside a target, the index
            // side's key and the join condition, so all three refer to it when the request is
            // written.
            Scan* index = ej_test_bt_scan(6, 2);
            Eval* targets[] = {wire_test_col(1), ej_test_scan_col(index, 1)};
            Eval* idx_keys[] = {ej_test_scan_col(index, 0)};
            Eval* outer_keys[] = {wire_test_col(1)};
            Eval* probes[] = {wire_test_col(2)};
            if (c.many)
                rmc_cre_idxjoin_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0, nullptr, 2,
                                   targets, nullptr, index, 1, probes, 1, outer_keys, idx_keys,
                                   ej_test_scan_col(index, 1), 0, 1);
            else
                rfc_cre_idxjoin_ej(nullptr, PE{1, 0}, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0,
                                   nullptr, 2, targets, nullptr, index, 1, probes, 1, outer_keys, idx_keys,
                                   ej_test_scan_col(index, 1), 0, 1);
        });
        EXPECT_EQ(err, 0) << c.what;
        // A null from take stays null through the cast, so the ASSERT that follows still catches a
        // missing ejector.
        auto* e = static_cast<IdxJoinEj*>(take(q, STEP, 0));
        ASSERT_NE(e, nullptr) << c.what;
        // Compares pointers, not contents: an equal but separate copy of the scan would fail.
        // Target 0, the probe key and the outer key are loose columns and have no scan to check.
        EXPECT_EQ(ej_test_scan_of(e->targets[1]), e->index) << c.what;
        EXPECT_EQ(ej_test_scan_of(e->index_hash_keys[0]), e->index) << c.what;
        EXPECT_EQ(ej_test_scan_of(e->join_filter), e->index) << c.what;
    }
}

TEST_F(EjCreateIdx, InstallingChangesOnlyItsOwnEntriesOfTheTableInForce) {
    // Static because dist_calls is made to point at it, and a pointer to an ordinary local would
    // dangle once the test body ends.
    static DistCallOps other;
    other = dist_calls_default;
    // A sender that no other table holds. If the install started from the default table instead of
    // the one in force, this entry would be lost and the first check would fail.
    other.rmc_cre_hashjoin_ej = [](auto...) {};
    dist_calls = &other;
    install_ej_create_idx();
    EXPECT_EQ(dist_calls->rmc_cre_hashjoin_ej, other.rmc_cre_hashjoin_ej);
    EXPECT_EQ(dist_calls->rmc_cre_idxjoin_ej, &rmc_cre_idxjoin_ej);
    EXPECT_EQ(dist_calls->rmc_cre_idxlink_ej, &rmc_cre_idxlink_ej);
    EXPECT_EQ(dist_calls->rmc_cre_setoper_ej, &rmc_cre_setoper_ej);
    // Since other began as a copy of the default, the two entries stay equal as long as the
    // install writes to neither. Putting the new sender straight into the table it found would
    // break this.
    EXPECT_EQ(dist_calls_default.rmc_cre_setoper_ej, other.rmc_cre_setoper_ej) << "the default stays refusing";
}

}  // namespace

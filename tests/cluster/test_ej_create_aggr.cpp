// test_ej_create_aggr.cpp: the creation calls of the aggregate, hash group and
// grouping-sets ejectors, node 1 real and node 2 scripted (node 3 dead): the kinds' own
// fields after the common block (empty arrays as a zero length, one flag byte per
// target, the grouping request's bucket count before its producers), ejectors built here
// with what the request carried (arrays kept in the ejector's own memory, the grouping
// tables reserved from a workspace counter of their own), a created aggregate ejector
// that runs, dead nodes refused before anything is sent, damaged requests refused, and
// the installed entries of the operators' call table.
#include <gtest/gtest.h>

#include <functional>

#include "cluster/ejectors/ej_create_aggr.h"
#include "cluster/ejectors/ej_create_scan.h"
#include "cluster/ejectors/ej_wire_state.h"
#include "ej_create_fixture.h"
#include "exec/group/aggr_ej.h"
#include "exec/group/grping_ej.h"
#include "exec/group/hash_group.h"
#include "exec/group/hash_grp_ej.h"
#include "types/registry.h"
#include "types/registry_setup.h"

namespace {

// The tests reach the creation calls through dist_calls, so each test needs
// install_ej_create_aggr() to have run first. The type registry has to be ready as well, because
// the grouping tests dereference SysTypeI4 and SysTypeI8 to get their type ids.
struct EjCreAggr : EjCreate {
    void SetUp() override {
        EjCreate::SetUp();
        ensure_type_registry();
        install_ej_create_aggr();
    }
};


// Reads an array sent as a two-byte length in bytes followed by four-byte integers: {1, 5, 9}
// travels as length 12 and comes back as three values, and length 0 gives an empty vector. A
// length that is no multiple of 4 would leave bytes unread, which the callers' closing cursor
// checks would show.
std::vector<int32_t> i4_block(MsgBuff* m) {
    uint16_t len = msg_get_ui2(m);
    std::vector<int32_t> v;
    for (int i = 0; i < len / 4; i++) v.push_back(msg_get_i4(m));
    return v;
}

// A one-core grouping: ROLLUP over key columns 0 and 1 (levels 2, 1, 0).
struct Cores {
    // core[0] points into these two arrays of the same object, so a Cores must stay alive while a
    // call reads it. A copied Cores would still point at the arrays of its source.
    int32_t cols[2] = {0, 1};
    int32_t levels[3] = {2, 1, 0};
    GroupingCore core[2]{};
    Cores() {
        core[0] = GroupingCore{2, 3, cols, levels};
        core[1] = GroupingCore{0, 0, nullptr, nullptr};  // no columns, no levels
    }
};

// Each case sends a one-node request to node 2 and then reads it back by hand, field by field.
// Every read moves the cursor, so the reads must follow the wire order exactly; a field skipped
// here would shift all the checks after it.
TEST_F(EjCreAggr, TheAggregateRequestCarriesOneIdAndOneFlagPerTargetThenSendersAndMode) {
    struct Case {
        const char* what;
        std::vector<int32_t> ids;
        std::vector<uint8_t> flags;  // empty: no flag array passed
        std::vector<uint8_t> want_flags;
    } cases[] = {
        {"three aggregates, the second DISTINCT", {1, 5, 9}, {0, 1, 0}, {0, 1, 0}},
        {"no DISTINCT array: a zero flag per target still", {4, 4}, {}, {0, 0}},
        {"no aggregates: two zero lengths", {}, {}, {}},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        // Unit lists are flat pairs of node and unit, so {2, 0} is one entry, and the count passed
        // with the list is 1, not 2.
        std::vector<int16_t> pes = {2, 0};
        int err = -1;
        auto req = serve2(
            [&] {
                std::vector<Eval*> targets;
                for (size_t i = 0; i < c.ids.size(); i++) targets.push_back(wire_test_col(int(i) + 1));
                std::vector<int> ids(c.ids.begin(), c.ids.end());
                // Three slots are enough for the largest case. A case with more flags needs a
                // larger array, since the loop below writes one slot per entry of c.flags.
                bool flags[3] = {};
                for (size_t i = 0; i < c.flags.size(); i++) flags[i] = c.flags[i] != 0;
                // Empty arrays are passed as null pointers together with a target count of 0. In
                // the second case only the flag pointer is null while two targets remain, so the
                // sender itself has to supply the two zero flags.
                dist_calls->rfc_cre_aggr_ej(nullptr, PE{2, 0}, q, STEP, AIM_STEP, AIM_PIPE, 6, 1, pes.data(),
                                            PE{2, 0}, 0, nullptr, int(targets.size()),
                                            targets.empty() ? nullptr : targets.data(), nullptr,
                                            ids.empty() ? nullptr : ids.data(), c.flags.empty() ? nullptr : flags, 7,
                                            AGGR_EJ_COMPLETE);
            },
            {}, &err, 0, 0, 42);
        // This must stop the test when no request arrived, because the next checks index into req.
        ASSERT_FALSE(req.empty()) << c.what;
        EXPECT_EQ(err, 0) << c.what;
        EXPECT_EQ(get_u16le(&req[MSG_OFF_CODE]), EJ_RFC_CRE_AGGR) << c.what;
        MsgBuff* m = readable(req);
        expect_fixed(m, true, q, 0, 6, PE{2, 0}, pes, c.what);
        // The first list holds the expressions passed ahead of the targets, none in this test, and
        // the second holds the targets. It must be read even when empty to bring the cursor to the
        // targets.
        read_exprs(m);
        EXPECT_EQ(read_exprs(m).size(), c.ids.size()) << c.what;
        msg_get_eval(m);
        EXPECT_EQ(i4_block(m), c.ids) << c.what << ": no transaction before the kind's fields";
        // The length counts bytes, and a flag takes one byte, so here the length is also the
        // number of flags.
        uint16_t n = msg_get_ui2(m);
        std::vector<uint8_t> flags;
        for (int i = 0; i < n; i++) flags.push_back(msg_get_ui1(m));
        EXPECT_EQ(flags, c.want_flags) << c.what;
        EXPECT_EQ(msg_get_i4(m), 7) << c.what;
        EXPECT_EQ(msg_get_i4(m), AGGR_EJ_COMPLETE) << c.what;
        // The cursor counts from the end of the header, so equality means that the mode was the
        // last field and no byte was left over.
        EXPECT_EQ(msg_cursor(m), int32_t(req.size()) - MSG_HDR_SIZE) << c.what;
        free_udp_buff(m);
    }
}

// The number of aggregates a is 2 and then 0. With one key column and one carried column the call
// has 2 + a targets, that is 4 and then 2, and the id block holds a entries.
TEST_F(EjCreAggr, TheHashGroupRequestCarriesCountsIdsSendersBucketsAndMode) {
    for (int a : {2, 0}) {
        uint64_t q = ej_new_query_id();
        // Two entries, units 0 and 1 of node 2; the common block is expected to hold the list as
        // it was passed.
        std::vector<int16_t> pes = {2, 0, 2, 1};
        int err = -1;
        auto req = serve2(
            [&] {
                Eval* targets[] = {wire_test_col(1), wire_test_col(2), wire_test_col(3), wire_test_col(4)};
                int ids[] = {3, 8};
                // The array serves twice: its first element is the single expression sent ahead of
                // the targets, and its first 2 + a elements are the targets. That is why the first
                // list below reads back as {1}. For a == 0 the ids go in as a null pointer.
                dist_calls->rmc_cre_hashgrp_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 1, 2, pes.data(), PE{0, 0}, 1,
                                               targets, 2 + a, targets, nullptr, 1, 1, a, a ? ids : nullptr, 5, 300,
                                               HASH_GRP_EJ_PARTIAL);
            },
            std::vector<uint8_t>(8, 0), &err);
        ASSERT_FALSE(req.empty()) << a;
        EXPECT_EQ(err, 0) << a;
        EXPECT_EQ(get_u16le(&req[MSG_OFF_CODE]), EJ_RMC_CRE_HASHGRP) << a;
        MsgBuff* m = readable(req);
        expect_fixed(m, false, q, 0, 1, PE{0, 0}, pes, "hash group");
        EXPECT_EQ(read_exprs(m), std::vector<int>{1}) << a;
        EXPECT_EQ(read_exprs(m).size(), size_t(2 + a)) << a;
        msg_get_eval(m);
        // One key, one carried column and a aggregates come as three plain integers ahead of the
        // id block, so a reader can compare the block's length with the count: two ids take 8
        // bytes.
        EXPECT_EQ(msg_get_i4(m), 1) << a;
        EXPECT_EQ(msg_get_i4(m), 1) << a;
        EXPECT_EQ(msg_get_i4(m), a) << a;
        EXPECT_EQ(i4_block(m), a ? std::vector<int32_t>({3, 8}) : std::vector<int32_t>{}) << a;
        EXPECT_EQ(msg_get_i4(m), 5) << a;
        EXPECT_EQ(msg_get_i4(m), 300) << a;
        EXPECT_EQ(msg_get_i4(m), HASH_GRP_EJ_PARTIAL) << a;
        EXPECT_EQ(msg_cursor(m), int32_t(req.size()) - MSG_HDR_SIZE) << a;
        free_udp_buff(m);
    }
}

// This request has no targets; the column types travel as type ids instead. With 2 keys, 0 carried
// columns and 1 aggregate there are two type ids, one per key, and one aggregate id.
TEST_F(EjCreAggr, TheGroupingRequestCarriesTypesIdsCoresAndTheBucketsBeforeTheSenders) {
    uint64_t q = ej_new_query_id();
    std::vector<int16_t> pes = {2, 0};
    int err = -1;
    auto req = serve2(
        [&] {
            Cores cs;
            int types[] = {int(SysTypeI4->type_id), int(SysTypeI8->type_id)};
            int ids[] = {6};
            // The bucket count of 4000000000 lies above 2147483647, the largest int32_t, so it
            // survives only if it is handled as unsigned all the way. The call takes the senders
            // (4) before the buckets, while the message holds them the other way round.
            dist_calls->rfc_cre_grping_ej(nullptr, PE{2, 0}, q, STEP, AIM_STEP, AIM_PIPE, 6, 1, pes.data(), PE{2, 0},
                                          0, nullptr, 0, nullptr, nullptr, 2, 0, 1, types, ids, 2, cs.core, 4,
                                          4000000000u);
        },
        {}, &err, 0, 0, 42);
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(err, 0);
    EXPECT_EQ(get_u16le(&req[MSG_OFF_CODE]), EJ_RFC_CRE_GRPING);
    MsgBuff* m = readable(req);
    expect_fixed(m, true, q, 0, 6, PE{2, 0}, pes, "grouping");
    read_exprs(m);
    EXPECT_EQ(read_exprs(m), std::vector<int>{}) << "no targets";
    msg_get_eval(m);
    EXPECT_EQ(msg_get_i4(m), 2);
    EXPECT_EQ(msg_get_i4(m), 0);
    EXPECT_EQ(msg_get_i4(m), 1);
    EXPECT_EQ(i4_block(m), (std::vector<int32_t>{int(SysTypeI4->type_id), int(SysTypeI8->type_id)}));
    EXPECT_EQ(i4_block(m), std::vector<int32_t>{6});
    EXPECT_EQ(msg_get_i4(m), 2);
    // the core without columns or levels: two zero counts with zero lengths
    GroupingCore* cores = msg_get_grping_cores(m, 2);
    // The reader is given the core count that was read just before. The checks below look inside
    // the returned array, so a null result has to end the test here.
    ASSERT_NE(cores, nullptr);
    EXPECT_EQ(cores[0].n_levels, 3);
    EXPECT_EQ(cores[0].level_sizes[1], 1);
    EXPECT_EQ(cores[1].n_keys, 0);
    EXPECT_EQ(cores[1].key_cols, nullptr);
    EXPECT_EQ(cores[1].level_sizes, nullptr);
    EXPECT_EQ(msg_get_ui4(m), 4000000000u) << "the bucket count first";
    EXPECT_EQ(msg_get_i4(m), 4) << "then the senders";
    EXPECT_EQ(msg_cursor(m), int32_t(req.size()) - MSG_HDR_SIZE);
    free_udp_buff(m);
}

// The first half creates an ejector on node 1 itself by a one-node call and runs it to its end.
// The second half uses the many-node call, which must both build the ejectors of node 1 and send a
// request to node 2.
TEST_F(EjCreAggr, AggregateEjectorsAreBuiltWithTheirIdsFlagsAndModeAndTheOneNodeOneRuns) {
    // one-node here with mode 6 to node 2, then many-node with this node twice
    uint64_t q = ej_new_query_id();
    std::vector<int16_t> one = {2, 0};
    int ids[] = {1, 7};
    bool flags[] = {false, true};
    EXPECT_EQ(on_thread([&] {
                  Eval* targets[] = {wire_test_col(1), wire_test_col(2)};
                  dist_calls->rfc_cre_aggr_ej(nullptr, PE{1, 3}, q, STEP, AIM_STEP, AIM_PIPE, 6, 1, one.data(),
                                              PE{2, 0}, 0, nullptr, 2, targets, nullptr, ids, flags, 0,
                                              AGGR_EJ_COMPLETE);
              }),
              0);
    // The ejector is looked up by query, step and unit; unit 3 comes from the PE{1, 3} passed as
    // the target of the call.
    auto* e = dynamic_cast<AggrEj*>(take(q, STEP, 3));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->n_aggrs, 2);
    // Aggregate ids start at 1 and the table at 0, so id 1 is entry 0 and id 7 is entry 6.
    EXPECT_EQ(e->descs[0], buildin_aggrs[0]);
    EXPECT_EQ(e->descs[1], buildin_aggrs[6]);
    ASSERT_NE(e->distinct, nullptr);
    EXPECT_FALSE(e->distinct[0]);
    EXPECT_TRUE(e->distinct[1]);
    EXPECT_NE(e->distinct, flags) << "a copy";
    EXPECT_EQ(mc_owner(e->distinct), e->mem) << "kept in the ejector's memory";
    EXPECT_EQ(e->mode, AGGR_EJ_COMPLETE);
    // The pending count starts as the number of senders given to the call, 0 here, so the ejector
    // has nobody to wait for when it is fired.
    EXPECT_EQ(e->in_pipes[0].pending, 0);
    // no producers: fired, it sends its one row of an empty input and ends
    inbox2().clear();
    on_fire_ejector(q, STEP, 3);
    EXPECT_FALSE(inbox2().next(EJ_MSG_DATA).empty()) << "the one row";
    EXPECT_FALSE(inbox2().next(EJ_MSG_END).empty());
    // The ejector goes away some time after its end message, so the lookup is repeated until it
    // finds nothing. From here on e must not be used.
    EXPECT_TRUE(eventually([&] { return get_data_ej(q, STEP, 3) == nullptr; }));
    made.clear();

    uint64_t q2 = ej_new_query_id();
    // Three entries: unit 0 of node 1, unit 0 of node 2 and unit 1 of node 1. Node 1 is named
    // twice with node 2 in between, so its units are not adjacent in the list.
    std::vector<int16_t> pes = {1, 0, 2, 0, 1, 1};
    int err = -1;
    auto req = serve2(
        [&] {
            Eval* targets[] = {wire_test_col(1)};
            int id[] = {4};
            dist_calls->rmc_cre_aggr_ej(nullptr, q2, STEP, AIM_STEP, AIM_PIPE, 6, 3, pes.data(), PE{2, 0}, 0, nullptr,
                                        1, targets, nullptr, id, nullptr, 3, AGGR_EJ_PARTIAL);
        },
        std::vector<uint8_t>(8, 0), &err);
    ASSERT_FALSE(req.empty());
    EXPECT_EQ(err, 0);
    EXPECT_EQ(get_u16le(&req[MSG_OFF_CODE]), EJ_RMC_CRE_AGGR);
    for (uint8_t lpu : {0, 1}) {
        auto* p = dynamic_cast<AggrEj*>(take(q2, STEP, lpu));
        ASSERT_NE(p, nullptr) << int(lpu);
        EXPECT_EQ(p->n_aggrs, 1);
        EXPECT_EQ(p->descs[0], buildin_aggrs[3]);
        // The call passed no flag array, yet the ejector has one with a false for its target, so
        // the array can be read without a null check.
        ASSERT_NE(p->distinct, nullptr);
        EXPECT_FALSE(p->distinct[0]);
        EXPECT_EQ(mc_owner(p->distinct), p->mem);
        EXPECT_EQ(p->mode, AGGR_EJ_PARTIAL);
        EXPECT_EQ(p->in_pipes[0].pending, 3);
    }
    // Two units of one node each get a memory context of their own, so neither depends on the
    // lifetime of the other's arrays.
    EXPECT_NE(get_data_ej(q2, STEP, 0)->mem, get_data_ej(q2, STEP, 1)->mem);
}

// work_len is what an ejector's table reserved. It must start from 0 for each ejector, whatever
// the calling thread had counted before and however many ejectors one call builds.
TEST_F(EjCreAggr, HashGroupEjectorsReserveTheirTablesFromTheirOwnWorkspaceCounter) {
    struct Case {
        const char* what;
        bool many;
        std::vector<int16_t> pes;
        // The units of node 1 that must hold an ejector after the call, taken from the pairs in
        // pes.
        std::vector<uint8_t> here;
    } cases[] = {
        {"many-node, this node listed with two units", true, {1, 0, 2, 0, 1, 1}, {0, 1}},
        {"one-node", false, {1, 2}, {2}},
    };
    for (const Case& c : cases) {
        uint64_t q = ej_new_query_id();
        int err = -1;
        auto run = [&] {
            // Three targets match one key, one carried column and one aggregate; refuse_no is
            // expected to stay 0 for such a request.
            Eval* targets[] = {wire_test_col(1), wire_test_col(2), wire_test_col(3)};
            int ids[] = {1};
            if (c.many)
                rmc_cre_hashgrp_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 1, 3, c.pes.data(), PE{0, 0}, 1, targets, 3,
                                   targets, nullptr, 1, 1, 1, ids, 6, 500, HASH_GRP_EJ_PARTIAL);
            else
                rfc_cre_hashgrp_ej(nullptr, PE{1, 2}, q, STEP, AIM_STEP, AIM_PIPE, 6, 1, c.pes.data(), PE{2, 0}, 0,
                                   nullptr, 3, targets, nullptr, 1, 1, 1, ids, 6, 500, HASH_GRP_EJ_MERGE);
        };
        if (c.many) {
            EXPECT_FALSE(serve2(run, std::vector<uint8_t>(8, 0), &err).empty()) << c.what;
        } else {
            err = on_thread([&] {
                // The counter belongs to the thread, so it is set in the same lambda that makes
                // the call. If the ejector went on counting from it, work_len would come out at
                // 4096 or more and fail the upper bound below.
                _curr_thd->ws_len = 4096;  // the caller's own plan reserved this much
                run();
            });
        }
        EXPECT_EQ(err, 0) << c.what;
        std::vector<int32_t> lens;
        for (uint8_t lpu : c.here) {
            auto* e = dynamic_cast<HashGrpEj*>(take(q, STEP, lpu));
            ASSERT_NE(e, nullptr) << c.what << " unit " << int(lpu);
            EXPECT_EQ(e->refuse_no, 0) << c.what << ": a sound request";
            EXPECT_EQ(e->n_keys, 1) << c.what;
            EXPECT_EQ(e->n_carry, 1) << c.what;
            EXPECT_EQ(e->n_aggrs, 1) << c.what;
            EXPECT_EQ(e->descs[0], buildin_aggrs[0]) << c.what;
            EXPECT_EQ(e->mode, c.many ? HASH_GRP_EJ_PARTIAL : HASH_GRP_EJ_MERGE) << c.what;
            EXPECT_EQ(e->in_pipes[0].pending, 6) << c.what;
            EXPECT_GT(e->work_len, 0) << c.what << ": the table's state is counted";
            EXPECT_LT(e->work_len, 4096) << c.what << ": from 0, not from the caller's counter";
            lens.push_back(e->work_len);
        }
        // Only the many-node case collects two lengths. If the second ejector continued from the
        // first one's count, its length would be larger than the first.
        if (lens.size() == 2) {
            EXPECT_EQ(lens[0], lens[1]) << c.what << ": each from 0";
        }
    }
}

// Both call forms run with this node as the only one listed, so no request to node 2 is involved
// and the ejector can be inspected at once.
TEST_F(EjCreAggr, AGroupingEjectorKeepsItsCoresInItsOwnMemory) {
    for (bool many : {false, true}) {
        uint64_t q = ej_new_query_id();
        std::vector<int16_t> pes = {1, 0};
        // Declared outside the lambda so that it is still alive when the ejector's cores are
        // compared with it below.
        Cores cs;
        EXPECT_EQ(on_thread([&] {
                      int types[] = {int(SysTypeI4->type_id), int(SysTypeI8->type_id)};
                      int ids[] = {1, 4};
                      if (many)
                          rmc_cre_grping_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 6, 1, pes.data(), PE{2, 0}, 0,
                                            nullptr, 0, nullptr, nullptr, 2, 1, 2, types, ids, 2, cs.core, 3, 250);
                      else
                          rfc_cre_grping_ej(nullptr, PE{1, 0}, q, STEP, AIM_STEP, AIM_PIPE, 6, 1, pes.data(),
                                            PE{2, 0}, 0, nullptr, 0, nullptr, nullptr, 2, 1, 2, types, ids, 2, cs.core,
                                            3, 250);
                  }),
                  0)
            << many;
        auto* e = dynamic_cast<GroupingEj*>(take(q, STEP, 0));
        ASSERT_NE(e, nullptr) << many;
        EXPECT_EQ(e->refuse_no, 0) << many;
        EXPECT_EQ(e->n_keys, 2) << many;
        EXPECT_EQ(e->n_carry, 1) << many;
        EXPECT_EQ(e->n_aggrs, 2) << many;
        EXPECT_EQ(e->key_types[1], SysTypeI8->type_id) << many;
        // The second aggregate id is 4, which selects entry 3.
        EXPECT_EQ(e->descs[1], buildin_aggrs[3]) << many;
        ASSERT_EQ(e->n_cores, 2) << many;
        EXPECT_NE(e->cores, cs.core) << many;
        // The outer array and the arrays it points to are checked separately: copying only the
        // GroupingCore structs would leave level_sizes pointing into cs.
        EXPECT_EQ(mc_owner(e->cores), e->mem) << many;
        EXPECT_EQ(mc_owner(e->cores[0].level_sizes), e->mem) << many;
        EXPECT_EQ(e->cores[0].level_sizes[0], 2) << many;
        EXPECT_EQ(e->cores[1].key_cols, nullptr) << many;
        EXPECT_EQ(e->in_pipes[0].pending, 3) << many;
        EXPECT_GT(e->work_len, 0) << many;
    }
}

TEST_F(EjCreAggr, ADeadOrMissingNodeRefusesEveryFormBeforeAnythingIsSent) {
    // These are static so that the lambdas below can use them without a capture.
    static int ids[] = {1};
    static int types[] = {4};
    struct Case {
        const char* what;
        std::function<void(uint64_t)> call;
    } cases[] = {
        {"aggregate, one-node to a dead node",
         [](uint64_t q) {
             int16_t pes[] = {3, 0};
             rfc_cre_aggr_ej(nullptr, PE{3, 0}, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr, 0,
                             nullptr, nullptr, nullptr, nullptr, 1, 1);
         }},
        {"aggregate, many-node with a dead node",
         [](uint64_t q) {
             // The live node comes first, so the list has to be checked to its end before anything
             // is done for its first entry.
             int16_t pes[] = {1, 0, 3, 0};
             rmc_cre_aggr_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 2, pes, PE{0, 0}, 0, nullptr, 0, nullptr,
                             nullptr, nullptr, nullptr, 1, 2);
         }},
        {"hash group, one-node to node 0",
         [](uint64_t q) {
             // The list names only the live node 1, so the refusal has to come from the target
             // PE{0, 0}. The trailing PE{0, 0} is not the cause: the same value with mode 5 goes
             // through in the requests captured by the next test.
             int16_t pes[] = {1, 0};
             rfc_cre_hashgrp_ej(nullptr, PE{0, 0}, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr, 0,
                                nullptr, nullptr, 0, 0, 1, ids, 1, 100, 2);
         }},
        {"hash group, many-node with a dead node",
         [](uint64_t q) {
             // The dead node stands last, after node 2, so a check made entry by entry while
             // sending would already have sent a request to node 2.
             int16_t pes[] = {1, 0, 2, 0, 3, 0};
             rmc_cre_hashgrp_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 3, pes, PE{0, 0}, 0, nullptr, 0, nullptr,
                                nullptr, 0, 0, 1, ids, 1, 100, 1);
         }},
        {"grouping, one-node to a dead node",
         [](uint64_t q) {
             int16_t pes[] = {1, 0};
             rfc_cre_grping_ej(nullptr, PE{3, 1}, q, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes, PE{0, 0}, 0, nullptr, 0,
                               nullptr, nullptr, 1, 0, 1, types, ids, 0, nullptr, 1, 100);
         }},
        {"grouping, many-node with node 0",
         [](uint64_t q) {
             int16_t pes[] = {1, 0, 0, 0};
             rmc_cre_grping_ej(nullptr, q, STEP, AIM_STEP, AIM_PIPE, 5, 2, pes, PE{0, 0}, 0, nullptr, 0, nullptr,
                               nullptr, 1, 0, 1, types, ids, 0, nullptr, 1, 100);
         }},
    };
    for (const Case& c : cases) expect_refused_unsent(c.call, c.what);
}

// Each case changes one sound request and expects ERR_RPC_PARAM_BAD as the answer. The sound
// requests are sent at the end as well, which shows that the errors come from the changes and not
// from the way the requests were captured.
TEST_F(EjCreAggr, DamagedRequestsAreAnsweredWithAnErrorAndBuildNothing) {
    // genuine one-node requests, captured as node 1 sends them to node 2
    std::vector<int16_t> pes = {2, 0};
    // Makes one of the three calls, chosen by code, towards node 2 and keeps the request without
    // its header. The offsets used below therefore count within the body.
    auto capture = [&](int code) {
        auto req = serve2(
            [&] {
                Eval* targets[] = {wire_test_col(1), wire_test_col(2)};
                int ids[] = {1};
                bool flags[] = {false};
                int types[] = {int(SysTypeI4->type_id)};
                Cores cs;
                if (code == EJ_RFC_CRE_AGGR)
                    rfc_cre_aggr_ej(nullptr, PE{2, 0}, 1, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0,
                                    nullptr, 1, targets, nullptr, ids, flags, 1, AGGR_EJ_COMPLETE);
                else if (code == EJ_RFC_CRE_HASHGRP)
                    rfc_cre_hashgrp_ej(nullptr, PE{2, 0}, 1, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0,
                                       nullptr, 2, targets, nullptr, 1, 0, 1, ids, 1, 100, HASH_GRP_EJ_MERGE);
                else
                    rfc_cre_grping_ej(nullptr, PE{2, 0}, 1, STEP, AIM_STEP, AIM_PIPE, 5, 1, pes.data(), PE{0, 0}, 0,
                                      nullptr, 0, nullptr, nullptr, 1, 0, 1, types, ids, 1, cs.core, 1, 100);
            },
            {}, nullptr, 0, 0, 42);
        return std::vector<uint8_t>(req.begin() + MSG_HDR_SIZE, req.end());
    };
    const std::vector<uint8_t> aggr = capture(EJ_RFC_CRE_AGGR), hash = capture(EJ_RFC_CRE_HASHGRP),
                               grp = capture(EJ_RFC_CRE_GRPING);
    ASSERT_FALSE(aggr.empty());
    ASSERT_FALSE(hash.empty());
    ASSERT_FALSE(grp.empty());
    using Spoil = std::function<void(std::vector<uint8_t>&)>;
    // Overwrites the four bytes that begin back bytes before the end. For the hash group, mode,
    // buckets, senders and id take 16 bytes and the id length 2, so the aggregate count begins at
    // 22. For the grouping, senders, buckets and the core take 40, so the core count begins at 44,
    // and the key count at 68. Any change to a tail moves these offsets.
    auto i4_at_end = [](size_t back, uint32_t v) -> Spoil {
        return [=](std::vector<uint8_t>& b) { put_u32le(&b[b.size() - back], v); };
    };
    // Takes off exactly the last integer: the mode of the aggregate and hash group requests, the
    // senders of the grouping request.
    auto cut = [](std::vector<uint8_t>& b) { b.resize(b.size() - 4); };
    // aggregate tail: u2 4, i4 id, u2 1, u1 flag, i4 senders, i4 mode
    // hash group tail: i4 k, i4 c, i4 a, u2 4, i4 id, i4 senders, i4 buckets, i4 mode
    // grouping tail: i4 k, i4 c, i4 a, u2 4, i4 type, u2 4, i4 id, i4 g, the core (32
    // bytes: two columns, three levels), u4 buckets, i4 senders
    struct Case {
        const char* what;
        int code;
        // Points at one of the captured vectors, which are const and shared by several cases, so a
        // change must be made to a copy.
        const std::vector<uint8_t>* base;
        Spoil spoil;
    } cases[] = {
        {"aggregate cut before its mode", EJ_RFC_CRE_AGGR, &aggr, cut},
        {"aggregate mode 4", EJ_RFC_CRE_AGGR, &aggr, i4_at_end(4, 4)},
        {"aggregate negative senders", EJ_RFC_CRE_AGGR, &aggr, i4_at_end(8, uint32_t(-3))},
        {"aggregate flag byte 2", EJ_RFC_CRE_AGGR, &aggr, [](std::vector<uint8_t>& b) { b[b.size() - 9] = 2; }},
        {"aggregate ids for fewer aggregates than targets", EJ_RFC_CRE_AGGR, &aggr,
         [](std::vector<uint8_t>& b) {
             size_t at = b.size() - 17;  // drop the id and the flag, lengths 0
             b.erase(b.begin() + long(at), b.begin() + long(at) + 11);
             b.insert(b.begin() + long(at), {0, 0, 0, 0});
         }},
        {"hash group cut before its mode", EJ_RFC_CRE_HASHGRP, &hash, cut},
        {"hash group negative aggregate count", EJ_RFC_CRE_HASHGRP, &hash, i4_at_end(22, uint32_t(-1))},
        {"hash group ids length for another count", EJ_RFC_CRE_HASHGRP, &hash, i4_at_end(22, 2)},
        {"hash group negative senders", EJ_RFC_CRE_HASHGRP, &hash, i4_at_end(12, uint32_t(-1))},
        {"grouping cut before its senders", EJ_RFC_CRE_GRPING, &grp, cut},
        {"grouping key types for another key count", EJ_RFC_CRE_GRPING, &grp, i4_at_end(68, 2)},
        {"grouping core count past the message", EJ_RFC_CRE_GRPING, &grp, i4_at_end(44, 1000)},
        {"grouping negative senders", EJ_RFC_CRE_GRPING, &grp, i4_at_end(4, uint32_t(-1))},
    };
    for (const Case& c : cases) expect_error_answer(c.code, *c.base, c.spoil, ERR_RPC_PARAM_BAD, c.what);
    // and the requests themselves build
    for (int code : {EJ_RFC_CRE_AGGR, EJ_RFC_CRE_HASHGRP, EJ_RFC_CRE_GRPING}) {
        // All three requests were captured with query id 1 and share the step and the unit. Each
        // gets a fresh id here, written at byte 4 of the body, so that every ejector can be looked
        // up under its own key.
        uint64_t q = ej_new_query_id();
        auto b = code == EJ_RFC_CRE_AGGR ? aggr : code == EJ_RFC_CRE_HASHGRP ? hash : grp;
        put_u64le(&b[4], q);
        auto r = ask1(code, b, 42);
        // Success is answered with a bare header and no body.
        EXPECT_EQ(r.size(), size_t(MSG_HDR_SIZE)) << code;
        EXPECT_NE(take(q, STEP, 0), nullptr) << code;
    }
}

TEST_F(EjCreAggr, InstallingChangesOnlyTheKindsOwnEntriesOfTheTableInForce) {
    // Static, so the table stays valid for as long as dist_calls points to it.
    static DistCallOps other;
    other = dist_calls_default;
    other.rmc_cre_distinct_ej = [](auto...) {};
    // This has to come before the two installs, since the test is about installing on top of a
    // table that is already in use.
    dist_calls = &other;
    install_ej_create_scan();
    install_ej_create_aggr();
    EXPECT_EQ(dist_calls->rmc_cre_distinct_ej, other.rmc_cre_distinct_ej) << "another owner's entry stays";
    // The scan calls were installed before the aggregate ones, so finding them here shows that the
    // second install kept the entries of the first.
    EXPECT_EQ(dist_calls->rfc_cre_bt_scan_ej, &rfc_cre_bt_scan_ej);
    EXPECT_EQ(dist_calls->rfc_cre_window_ej, &rfc_cre_window_ej);
    EXPECT_EQ(dist_calls->rfc_cre_aggr_ej, &rfc_cre_aggr_ej);
    EXPECT_EQ(dist_calls->rmc_cre_aggr_ej, &rmc_cre_aggr_ej);
    EXPECT_EQ(dist_calls->rfc_cre_hashgrp_ej, &rfc_cre_hashgrp_ej);
    EXPECT_EQ(dist_calls->rmc_cre_hashgrp_ej, &rmc_cre_hashgrp_ej);
    EXPECT_EQ(dist_calls->rfc_cre_grping_ej, &rfc_cre_grping_ej);
    EXPECT_EQ(dist_calls_default.rfc_cre_aggr_ej, other.rfc_cre_aggr_ej) << "the default still refuses";
}

}  // namespace

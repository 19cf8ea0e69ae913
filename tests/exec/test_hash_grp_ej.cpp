// test_hash_grp_ej.cpp: the hash group ejector: its phases (rows dealt by key hash, partial
// groupers merged by a final one) agreeing on the groups, NULL and empty keys, the group
// filter, empty input (no row), refused work memory and bad requests reaching the consumer.
#include <algorithm>

#include "aggr_ej_fixture.h"
#include "exec/group/hash_grp_ej.h"

using exprtest::k_i8;
using exprtest::op;

namespace {

using HashGrpEjTest = AggrEjFixture;

// The request shared by the phase and error tests. By position, target 0 is the key, target 1 the
// carried column and targets 2 to 5 the arguments of the four aggregates, so ids, out and
// targets() must keep the same order.
struct Grouped {
    std::vector<int32_t> ids;
    std::vector<TypeID> out = {TYPE_I8, TYPE_CHAR, TYPE_I8, TYPE_R8, TYPE_R8, TYPE_CHAR};
    Grouped() {
        ids = {agg_no("COUNT", TYPE_I1), agg_no("SUM", TYPE_R8), agg_no("VAR", TYPE_R8), agg_no("MAX", TYPE_CHAR)};
    }
    Eval** targets() const {
        return arr(
            {col(0, TYPE_I8), col(1, TYPE_CHAR), col(2, TYPE_R8), col(2, TYPE_R8), col(2, TYPE_R8), col(1, TYPE_CHAR)});
    }
};

// Groups keyed by their first column (the carried column is that of some row of the group).
std::map<std::string, std::string> by_key(const std::vector<std::string>& rows) {
    std::map<std::string, std::string> m;
    for (const std::string& r : rows) {
        // Cuts at the first two commas: a row "1,'a',3,9,4,'c'" is stored as "3,9,4,'c'" under
        // "1", and the carried 'a' is dropped.
        size_t a = r.find(','), b = r.find(',', a + 1);
        // Checked before the store, because the assignment would silently overwrite the earlier
        // row and hide a group that was split between two groupers.
        EXPECT_EQ(m.count(r.substr(0, a)), 0u) << "two rows for one key: " << r;
        m[r.substr(0, a)] = r.substr(b + 1);
    }
    return m;
}

TEST_F(HashGrpEjTest, PhasesAgreeOnTheGroups) {
    Grouped g;
    // NULL keys form one group; the carried column is left out of the comparison (the
    // variance of one value is 0)
    const std::map<std::string, std::string> want = {
        {"1", "3,9,4,'c'"}, {"2", "1,2,0,'a'"}, {"N", "2,10,2,'y'"}, {"3", "1,7,0,'z'"}};
    // Reads q when called, so a block that takes a new query id must do so before building its
    // groupers.
    auto grp = [&](uint16_t step, uint16_t aim_step, uint8_t lpu, int senders, int mode, int npe) {
        return made<HashGrpEj>([&] {
            return ej_new<HashGrpEj>(q, step, aim_step, lpu, 1, 6, 0, npe, npe == 2 ? two.data() : one.data(), 1 << 16,
                                     0, nullptr, 6, g.targets(), nullptr, 1, 1, 4, g.ids.data(), senders, 100, mode);
        });
    };
    {
        SCOPED_TRACE("one stage: rows dealt by key hash to two groupers");
        Sink* s = sink(9, 2);
        HashGrpEj* a = grp(5, 9, 0, 1, HASH_GRP_EJ_HASHED, 2);
        HashGrpEj* b = grp(5, 9, 1, 1, HASH_GRP_EJ_HASHED, 2);
        // Dealing on the grouping column sends all rows of one key to the same grouper. Each group
        // is therefore finished where it lands, and the sink only has to collect from two senders.
        feed(5, kRows, 0, 1, {col(0, TYPE_I8)});
        run(a);
        run(b);
        EXPECT_EQ(by_key(drain(s, g.out)), want);
    }
    {
        SCOPED_TRACE("two stages: partial groupers on halves, one merging grouper");
        // The blocks reuse steps 5 and 9, so a new query id keeps their ejectors and messages
        // apart.
        q = ej_new_query_id();
        Sink* s = sink(9, 1);
        // Expects two senders, the partial groupers below, which aim at step 6 instead of the
        // sink's step 9.
        HashGrpEj* m = grp(6, 9, 0, 2, HASH_GRP_EJ_MERGE, 2);
        HashGrpEj* a = grp(5, 6, 0, 1, HASH_GRP_EJ_PARTIAL, 2);
        HashGrpEj* b = grp(5, 6, 1, 1, HASH_GRP_EJ_PARTIAL, 2);
        feed(5, kFirstHalf, 0);
        feed(5, kSecondHalf, 1);
        run(a);
        run(b);
        // Runs last, since its input is what the two partial groupers send.
        run(m);
        EXPECT_EQ(by_key(drain(s, g.out)), want);
    }
    {
        SCOPED_TRACE("empty input: no row at all");
        q = ej_new_query_id();
        Sink* s = sink(9, 1);
        HashGrpEj* a = grp(5, 9, 0, 1, HASH_GRP_EJ_HASHED, 1);
        feed(5, {});
        run(a);
        // Starts at -1 so that the 0 expected below has to come from drain.
        int err = -1;
        EXPECT_TRUE(drain(s, g.out, &err).empty());
        EXPECT_EQ(err, 0);
    }
}

TEST_F(HashGrpEjTest, KeysFilterAndEmptyStrings) {
    int32_t ids[] = {agg_no("COUNT", TYPE_I1)};
    // partial rows: the key and COUNT's 8-byte state, merged into finished counts
    Rows rows = {{S("a"), I(1)}, {Nul(), I(1)}, {S(""), I(1)}, {S("a"), I(1)}, {S(""), I(1)}};
    struct Case {
        const char* name;
        bool empty_is_null;
        Eval* filter;
        std::map<std::string, std::string> want;
    };
    // The input holds 'a' twice, NULL once and '' twice. With '' read as NULL, the last two join
    // into one group of 1 + 2 = 3. The filter sees finished counts, so 'a' with 2 fails "> 2" and
    // only the NULL group stays.
    std::vector<Case> cases = {
        {"'' is a value", false, nullptr, {{"'a'", "2"}, {"N", "1"}, {"''", "2"}}},
        {"'' is NULL", true, nullptr, {{"'a'", "2"}, {"N", "3"}}},
        {"groups of more than two rows", true, op(">", col(1, TYPE_I8), k_i8(2)), {{"N", "3"}}},
    };
    // The flag is global, so it is put back after the loop to keep later tests unaffected.
    bool saved = g_empty_str_as_null;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_empty_str_as_null = c.empty_is_null;
        q = ej_new_query_id();
        Sink* s = sink(9, 1);
        HashGrpEj* e = made<HashGrpEj>([&] {
            // One key, no carried column and one aggregate account for the two targets.
            return ej_new<HashGrpEj>(q, 5, 9, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 2,
                                     arr({col(0, TYPE_CHAR), col(1, TYPE_I8)}), c.filter, 1, 0, 1, ids, 1, 100,
                                     HASH_GRP_EJ_MERGE);
        });
        feed(5, rows);
        run(e);
        std::map<std::string, std::string> got;
        for (const std::string& r : drain(s, {TYPE_CHAR, TYPE_I8})) {
            size_t a = r.find(',');
            got[r.substr(0, a)] = r.substr(a + 1);
        }
        EXPECT_EQ(got, c.want);
    }
    g_empty_str_as_null = saved;
}

TEST_F(HashGrpEjTest, ErrorsEndTheRunAtTheConsumer) {
    Grouped g;
    Rows many;
    // Each row has its own key, so every one opens a new group and the work memory needed grows
    // with the input.
    for (int i = 0; i < 5000; i++) many.push_back({I(i), S("s"), D(1)});
    // Changed in a copy, because the other cases still point into g.ids.
    std::vector<int32_t> bad_ids = g.ids;
    bad_ids[1] = 9999;
    struct Case {
        const char* name;
        int mode;
        const int32_t* ids;
        // The number of key columns. With one carried column and four aggregates, 1 gives 1 + 1 +
        // 4 = 6, matching the six targets, while 2 gives 7 and the request is refused.
        int k;
        Rows rows;
        bool cap;
        int error;
    };
    std::vector<Case> cases = {
        {"work memory refused", HASH_GRP_EJ_PARTIAL, g.ids.data(), 1, many, true, ERR_SGA_ALLOC},
        {"unknown mode", 7, g.ids.data(), 1, kRows, false, ERR_RPC_PARAM_BAD},
        {"counts against the targets", HASH_GRP_EJ_HASHED, g.ids.data(), 2, kRows, false, ERR_RPC_PARAM_BAD},
        {"unknown aggregate", HASH_GRP_EJ_HASHED, bad_ids.data(), 1, kRows, false, ERR_BAD_PARAMETER},
        {"unsound partial row",
         HASH_GRP_EJ_MERGE,
         g.ids.data(),
         1,
         {{I(1), S("c"), I(1), I(2), I(3), I(4)}},
         false,
         ERR_RPC_PARAM_BAD},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        q = ej_new_query_id();
        if (c.cap) refuse_sga_after(2);
        Sink* s = sink(9, 1);
        HashGrpEj* e = made<HashGrpEj>([&] {
            return ej_new<HashGrpEj>(q, 5, 9, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 6, g.targets(), nullptr,
                                     c.k, 1, 4, c.ids, 1, 100, c.mode);
        });
        feed(5, c.rows);
        run(e);
        // Every case expects a nonzero error, so a run that reports none fails the comparison.
        int err = 0;
        drain(s, g.out, &err);
        EXPECT_EQ(err, c.error);
        // Work memory must be given back even when the run ended in an error.
        EXPECT_EQ(sga_blocks_held(), 0);
    }
}

// The senders hash the keys' bytes to route them; here NUMERIC 1.0 and 1.00 (other bytes,
// other sender hashes) still meet in one group, as the type's equality says.
TEST_F(HashGrpEjTest, KeysEqualByTheirTypeAreOneGroupWhateverTheSendersHash) {
    int32_t ids[] = {agg_no("COUNT", TYPE_I1)};
    Sink* s = sink(9, 1);
    HashGrpEj* e = made<HashGrpEj>([&] {
        return ej_new<HashGrpEj>(q, 5, 9, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 2,
                                 arr({col(0, TYPE_NUM), col(1, TYPE_R8)}), nullptr, 1, 0, 1, ids, 1, 100,
                                 HASH_GRP_EJ_HASHED);
    });
    // There is a single grouper, so every row reaches it whatever its hash, and the result depends
    // only on how the grouper itself compares keys.
    feed(5, {{Num("1.0"), D(1)}, {Num("1.00"), D(2)}, {Num("2"), D(3)}}, 0, 1, {col(0, TYPE_NUM)}, 1);
    run(e);
    std::vector<std::string> counts;
    // Keeps only the count, as the key of the merged group may be written as either 1.0 or 1.00.
    for (const std::string& r : drain(s, {TYPE_NONE, TYPE_I8})) counts.push_back(r.substr(r.find(',') + 1));
    std::sort(counts.begin(), counts.end());
    // The count 2 is 1.0 with 1.00, and the 1 is the key 2. Had the equal keys stayed apart, there
    // would be three counts of 1.
    EXPECT_EQ(counts, (std::vector<std::string>{"1", "2"}));
}

}  // namespace

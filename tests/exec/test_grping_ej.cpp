// test_grping_ej.cpp: the grouping-sets ejector after either first stage of hash group
// ejectors: ROLLUP order and bitmasks, two cores each with its grand total, empty input (no
// row), NULL and '' one key, text aggregates rolled up, and bad requests refused.
#include "aggr_ej_fixture.h"
#include "exec/group/grping_ej.h"
#include "exec/group/hash_group.h"
#include "exec/group/hash_grp_ej.h"

using exprtest::k_i8;
using exprtest::op;

namespace {

using GrpingEjTest = AggrEjFixture;

struct Sets {
    // keys a, b (BIGINT), carried c (CHAR), SUM(d) and COUNT(d) over rows (a, b, c, d)
    std::vector<int32_t> ids = {agg_no("SUM", TYPE_R8), agg_no("COUNT", TYPE_I1)};
    int32_t key_types[2] = {TYPE_I8, TYPE_I8};
    std::vector<TypeID> out = {TYPE_I8, TYPE_I8, TYPE_CHAR, TYPE_R8, TYPE_I8, TYPE_I4};
    Eval** targets() const {
        return arr({col(0, TYPE_I8), col(1, TYPE_I8), col(2, TYPE_CHAR), col(3, TYPE_R8), col(3, TYPE_R8)});
    }
};

const Rows kSetRows = {{I(1), I(1), S("x"), D(1)},
                       {I(2), I(1), S("x"), D(2)},
                       {I(1), I(2), S("x"), D(3)},
                       {I(1), I(1), S("x"), D(4)},
                       {I(2), Nul(), S("x"), D(5)}};

TEST_F(GrpingEjTest, RollUpAfterBothFirstStages) {
    Sets st;
    int32_t cols_ab[] = {0, 1}, cols_b[] = {1};
    int32_t rollup[] = {2, 1, 0}, single[] = {1, 0};
    GroupingCore roll{2, 3, cols_ab, rollup};
    GroupingCore cores2[] = {roll, {1, 2, cols_b, single}};
    // ROLLUP(a, b): details in order, each subtotal after its last detail, the grand total
    // last; the bitmask has bit 1 for a and bit 0 for b
    const std::vector<std::string> rollup_rows = {"1,1,'x',5,2,g0", "1,2,'x',3,1,g0", "1,N,'x',8,3,g1",
                                                  "2,1,'x',2,1,g0", "2,N,'x',5,1,g0", "2,N,'x',7,2,g1",
                                                  "N,N,'x',15,5,g3"};
    // a second core by b alone: its own groups (NULL b last) and a second grand total
    std::vector<std::string> two_cores = rollup_rows;
    for (const char* r : {"N,1,'x',7,3,g2", "N,2,'x',3,1,g2", "N,N,'x',5,1,g2", "N,N,'x',15,5,g3"})
        two_cores.push_back(r);
    struct Case {
        const char* name;
        int first_mode;
        int n_cores;
        GroupingCore* cores;
        Rows rows;
        std::vector<std::string> want;
    };
    std::vector<Case> cases = {
        {"dealt round robin, ROLLUP", HASH_GRP_EJ_SETS_DEALT, 1, &roll, kSetRows, rollup_rows},
        {"dealt by key hash, two cores", HASH_GRP_EJ_SETS_HASHED, 2, cores2, kSetRows, two_cores},
        {"empty input: not even a grand total", HASH_GRP_EJ_SETS_DEALT, 1, &roll, {}, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        q = ej_new_query_id();
        Sink* s = sink(9, 1);
        GroupingEj* top = made<GroupingEj>([&] {
            return ej_new<GroupingEj>(q, 6, 9, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 0, nullptr, nullptr, 2,
                                      1, 2, st.key_types, st.ids.data(), 2, c.n_cores, c.cores, 100u);
        });
        std::vector<HashGrpEj*> firsts;
        for (uint8_t u = 0; u < 2; u++)
            firsts.push_back(made<HashGrpEj>([&] {
                return ej_new<HashGrpEj>(q, 5, 6, u, 1, 6, 0, 2, two.data(), 1 << 16, 0, nullptr, 5, st.targets(),
                                         nullptr, 2, 1, 2, st.ids.data(), 1, 100, c.first_mode);
            }));
        if (c.first_mode == HASH_GRP_EJ_SETS_HASHED) {
            feed(5, c.rows, 0, 1, {col(0, TYPE_I8), col(1, TYPE_I8)});
        } else {
            Rows even, odd;
            for (size_t i = 0; i < c.rows.size(); i++) (i % 2 ? odd : even).push_back(c.rows[i]);
            feed(5, even, 0);
            feed(5, odd, 1);
        }
        for (HashGrpEj* f : firsts) run(f);
        run(top);
        int err = -1;
        EXPECT_EQ(drain(s, st.out, &err), c.want);
        EXPECT_EQ(err, 0);
    }
}

TEST_F(GrpingEjTest, NullAndEmptyKeysAreOneGroupAndBadRequestsAreRefused) {
    int32_t ids[] = {agg_no("COUNT", TYPE_I1)};
    int32_t text_key[] = {TYPE_CHAR};
    int32_t cols0[] = {0}, levels[] = {1, 0};
    GroupingCore core{1, 2, cols0, levels};
    {
        SCOPED_TRACE("NULL and '' share a group that reads NULL");
        Sink* s = sink(9, 1);
        GroupingEj* top = made<GroupingEj>([&] {
            return ej_new<GroupingEj>(q, 6, 9, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 0, nullptr, nullptr, 1,
                                      0, 1, text_key, ids, 1, 1, &core, 100u);
        });
        // partial rows as the first stage sends them: the key, then COUNT's 8-byte state
        feed(6, {{S("a"), I(2)}, {Nul(), I(1)}, {S(""), I(4)}});
        run(top);
        EXPECT_EQ(drain(s, {TYPE_CHAR, TYPE_I8, TYPE_I4}), (std::vector<std::string>{"'a',2,g0", "N,5,g0", "N,7,g1"}));
    }
    std::vector<int32_t> many_types(33, TYPE_I8);
    int32_t bad_col[] = {3};
    GroupingCore bad_core{1, 2, bad_col, levels};
    int32_t no_type[] = {TYPE_OBJECT};
    struct Case {
        const char* name;
        int k;
        const int32_t* types;
        GroupingCore* core;
        int error;
    };
    std::vector<Case> cases = {
        {"33 keys", 33, many_types.data(), &core, ERR_GROUP_COLUMN_RANGE},
        {"a core column past the keys", 1, text_key, &bad_core, ERR_RPC_PARAM_BAD},
        {"a key type without a comparator", 1, no_type, &core, ERR_RPC_PARAM_BAD},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        q = ej_new_query_id();
        Sink* s = sink(9, 1);
        GroupingEj* top = made<GroupingEj>([&] {
            return ej_new<GroupingEj>(q, 6, 9, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 0, nullptr, nullptr, c.k,
                                      0, 1, c.types, ids, 1, 1, c.core, 100u);
        });
        feed(6, {{S("a"), I(2)}});
        run(top);
        int err = 0;
        EXPECT_TRUE(drain(s, {TYPE_CHAR}, &err).empty());
        EXPECT_EQ(err, c.error);
    }
}

// A text aggregate's partial rows carry its transfer form (a 4-byte count, then the bytes);
// the roll-up merges the groups' states through the same form.
V T(const std::string& s) {
    uint32_t n = uint32_t(s.size());
    return S(std::string(reinterpret_cast<const char*>(&n), 4) + s);
}

TEST_F(GrpingEjTest, TextAggregatesRollUp) {
    int32_t ids[] = {agg_no("MAX", TYPE_CHAR)};
    int32_t text_key[] = {TYPE_CHAR};
    int32_t cols0[] = {0}, levels[] = {1, 0};
    GroupingCore core{1, 2, cols0, levels};
    Sink* s = sink(9, 1);
    GroupingEj* top = made<GroupingEj>([&] {
        return ej_new<GroupingEj>(q, 6, 9, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 0, nullptr, nullptr, 1, 0, 1,
                                  text_key, ids, 1, 1, &core, 100u);
    });
    feed(6, {{S("a"), T("q")}, {S("a"), T("r")}, {S("b"), T("p")}});
    run(top);
    int err = -1;
    EXPECT_EQ(drain(s, {TYPE_CHAR, TYPE_CHAR, TYPE_I4}, &err),
              (std::vector<std::string>{"'a','r',g0", "'b','p',g0", "N,'r',g1"}));
    EXPECT_EQ(err, 0);
}

}  // namespace

// test_hash_group.cpp: hash grouping: groups by comparator equality (NULL keys one group,
// NUMERIC 1.0 and 1.00 one group, '' with NULL under the empty-string mode), carried values
// from the first row, HAVING dropping NULL and FALSE groups within one next, the bucket rule,
// the 16-bit item limit, begin again with and without stop, LISTAGG's separator, and the
// work-memory cap ending the statement with nothing left held.
#include "core/settings.h"
#include "exec/group/hash_group.h"
#include "group_test_util.h"
#include "spill_fixture.h"

#include <deque>

using namespace grouptest;
using exectest::sorted;

namespace {

struct HashGroupTest : PlanTest {
    // GROUP BY column 0 of the source (its type), carrying column 1, with the aggregates
    // over column 2 (NUMERIC).
    HashGroup* group(TypedSource* in, std::vector<const char*> aggs, double est = 10, bool carry = true) {
        std::vector<Eval*> ex = {in->col(0)};
        if (carry) ex.push_back(in->col(1));
        std::vector<Aggre*> ds;
        for (const char* a : aggs) {
            ex.push_back(in->col(2));
            ds.push_back(agg(a, SysTypeNum));
        }
        TypeID kt = in->types[0];
        return own(new HashGroup(curr_mem(), in, 1, carry ? 1 : 0, int(aggs.size()), arr<Eval*>(ex), arr<TypeID>({kt}),
                                 arr<RawCmpFn>({get_sys_type(kt)->cmp}), arr<Aggre*>(ds), est, 1, 1, nullptr));
    }
};

TEST_F(HashGroupTest, GroupsCarriedValuesAndEquality) {
    auto* in = own(new TypedSource({TYPE_NUM, TYPE_I8, TYPE_NUM}, {{"1.0", "10", "5"},
                                                                   {nullptr, "20", "1"},
                                                                   {"2", "30", nullptr},
                                                                   {"1.00", "40", "7"},
                                                                   {nullptr, "50", "2"},
                                                                   {"1", "60", nullptr}}));
    HashGroup* g = group(in, {"SUM", "COUNT"});
    EXPECT_EQ(sorted(run_rows(g, pb->done(), {NUM_SCALED, TYPE_I8, TYPE_NUM, TYPE_I8})),
              (std::vector<std::string>{"1@1,10,12,2", "2@0,30,N,0", "N,20,3,2"}));
    // an empty input: no group, no row
    auto* none = own(new TypedSource({TYPE_NUM, TYPE_I8, TYPE_NUM}, {}));
    int begun = 0;
    HashGroup* e = group(none, {"COUNT"});
    char* ws = new_ws(pb->done());
    e->init(ws);
    EXPECT_TRUE(pass(e, ws, {TYPE_NUM}, &begun).empty());
    EXPECT_EQ(begun, 1);
    e->stop(ws);
    e->clean(ws);
}

TEST_F(HashGroupTest, EmptyStringAsNull) {
    std::vector<Cells> rows = {{"", "1", "1"}, {nullptr, "2", "2"}, {"", "3", "4"}};
    bool saved = g_empty_str_as_null;
    for (bool mode : {false, true}) {
        g_empty_str_as_null = mode;
        HashGroup* g = group(own(new TypedSource({TYPE_CHAR, TYPE_I8, TYPE_NUM}, rows)), {"SUM"});
        auto got = sorted(run_rows(g, pb->done(), {TYPE_CHAR, TYPE_I8, TYPE_NUM}));
        EXPECT_EQ(got, mode ? (std::vector<std::string>{"N,1,7"}) : (std::vector<std::string>{",1,5", "N,2,2"}));
    }
    g_empty_str_as_null = saved;
}

// HAVING SUM > 2: a group whose SUM is NULL or 2 is dropped and the next group comes in the
// same next. A second begin without stop re-delivers without the input; stop and begin
// build the groups again.
TEST_F(HashGroupTest, HavingAndBeginAgain) {
    auto* in = own(new TypedSource({TYPE_I8, TYPE_I8, TYPE_NUM},
                                   {{"1", "0", nullptr}, {"2", "0", "2"}, {"3", "0", "5"}, {"1", "0", nullptr}}));
    HashGroup* g = group(in, {"SUM"});
    g->having = exprtest::op(">", make_scan_data(curr_mem(), g, 2, TYPE_NUM), exprtest::k_num("2"));
    char* ws = new_ws(pb->done());
    g->init(ws);
    for (int round = 0; round < 3; round++) {
        EXPECT_EQ(pass(g, ws, {TYPE_I8, TYPE_I8, TYPE_NUM}), std::vector<std::string>{"3,0,5"}) << round;
        EXPECT_EQ(g->state(ws)->n_rows, 2);  // the dropped groups cost no next call of their own
        if (round == 1) g->stop(ws);
    }
    EXPECT_EQ(in->begins, 2);
    g->stop(ws);
    g->clean(ws);
}

TEST_F(HashGroupTest, BucketsAndItemLimit) {
    int saved = g_max_hash_size;
    g_max_hash_size = 3000000;
    EXPECT_EQ(hash_group_buckets(40), 100);
    EXPECT_EQ(hash_group_buckets(5000000), 3000000);
    g_max_hash_size = saved;
    // one CHAR key, nothing else: the item is 28 bytes plus the key
    for (int len : {32739, 32740}) {
        std::string big(size_t(len), 'x');
        auto* in = own(new TypedSource({TYPE_CHAR, TYPE_I8, TYPE_NUM}, {{big.c_str(), "1", "1"}}));
        HashGroup* g = group(in, {}, 10, false);
        int err = numtest::raised([&] {
            auto rows = run_rows(g, pb->done(), {TYPE_CHAR});
            EXPECT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0], big);
        });
        EXPECT_EQ(err, len == 32739 ? 0 : ERR_REC_LEN) << len;
    }
    EXPECT_EQ(hash_group_dist_levels(4, 3), 2);
    EXPECT_EQ(hash_group_dist_levels(4, 4), 1);
}

// LISTAGG with its separator in the group's state; the text states are released at stop.
TEST_F(HashGroupTest, ListaggSeparator) {
    auto* in = own(new TypedSource({TYPE_I8, TYPE_CHAR}, {{"1", "a"}, {"2", "b"}, {"1", "c"}}));
    Aggre* la = agg("LISTAGG", SysTypeChar);
    auto* g = own(new HashGroup(curr_mem(), in, 1, 0, 1, arr<Eval*>({in->col(0), in->col(1)}), arr<TypeID>({TYPE_I8}),
                                arr<RawCmpFn>({SysTypeI8->cmp}), arr<Aggre*>({la}), 2, 1, 1,
                                arr<List*>({lappend(nullptr, exprtest::k_text("+"))})));
    EXPECT_EQ(sorted(run_rows(g, pb->done(), {TYPE_I8, TYPE_CHAR})), (std::vector<std::string>{"1,a+c", "2,b"}));
    char* ws = new_ws(pb->done());
    EXPECT_EQ(numtest::raised([&] { g->run(ws, 1, 2, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr); }),
              ERR_NO_SUPPORT);
    EXPECT_FALSE(g->is_grouping_sets());
}

// Under the lowered cap the groups do not fit: ERR_SGA_ALLOC, and stop leaves no block held.
TEST_F(HashGroupTest, WorkMemoryCapEndsWith1040) {
    std::vector<Cells> rows;
    std::deque<std::string> keep;
    for (int i = 0; i < 5000; i++) {
        keep.push_back(std::to_string(i));
        rows.push_back({keep.back().c_str(), "0", "1"});
    }
    refuse_sga_after(2);
    HashGroup* g = group(own(new TypedSource({TYPE_I8, TYPE_I8, TYPE_NUM}, rows)), {"SUM", "COUNT"});
    EXPECT_EQ(numtest::raised([&] { run_rows(g, pb->done(), {TYPE_I8}); }), ERR_SGA_ALLOC);
}

}  // namespace

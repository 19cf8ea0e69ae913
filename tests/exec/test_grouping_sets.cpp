// test_grouping_sets.cpp: grouping sets: ROLLUP delivered level by level (coarser sets first
// where groups end together) with their grouping ids, CUBE in two cores, no row over an
// empty input, HAVING dropping rows of any set, NULL and '' one key, NUMERIC scales one
// group, a text aggregate rolled up, begin after stop, and the work-memory cap.
#include "exec/group/hash_group.h"
#include "group_test_util.h"
#include "spill_fixture.h"

#include <deque>

using namespace grouptest;
using exectest::sorted;

namespace {

struct GroupingSets : PlanTest {
    static GroupingCore core(std::vector<int32_t> keys, std::vector<int32_t> sizes) {
        return GroupingCore{int32_t(keys.size()), int32_t(sizes.size()), arr<int32_t>(keys), arr<int32_t>(sizes)};
    }
    // GROUP BY over keys a, b (columns 0 and 1 of the source, of type t) with SUM(column 2).
    HashGrouping* grouping(TypedSource* in, std::vector<GroupingCore> cores, TypeID t = TYPE_I8) {
        RawCmpFn cmp = get_sys_type(t)->cmp;
        return own(new HashGrouping(curr_mem(), in, 2, 0, 1, arr<Eval*>({in->col(0), in->col(1), in->col(2)}),
                                    arr<TypeID>({t, t}), arr<RawCmpFn>({cmp, cmp}),
                                    arr<Aggre*>({agg("SUM", SysTypeNum)}), int(cores.size()), arr<GroupingCore>(cores),
                                    10, 1, 1));
    }
    TypedSource* src(std::vector<Cells> rows, TypeID t = TYPE_I8) {
        return own(new TypedSource({t, t, TYPE_NUM}, rows));
    }
};

TEST_F(GroupingSets, RollupOrderAndGroupingIds) {
    HashGrouping* g = grouping(src({{"1", "1", "1"}, {"1", "2", "10"}, {"2", "1", "100"}}), {core({0, 1}, {0, 1, 2})});
    EXPECT_EQ(run_rows(g, pb->done(), {TYPE_I8, TYPE_I8, TYPE_NUM, TYPE_I8}),
              (std::vector<std::string>{"1,1,1,0", "1,N,11,1", "1,2,10,0", "N,N,111,3", "2,N,100,1", "2,1,100,0"}));
    EXPECT_TRUE(g->is_grouping_sets());
    EXPECT_EQ(g->tag, TAG_HASH_GROUP);
}

TEST_F(GroupingSets, CubeInTwoCores) {
    HashGrouping* g = grouping(src({{"1", "1", "1"}, {"1", "2", "10"}, {"2", "1", "100"}}),
                               {core({0, 1}, {0, 1, 2}), core({1}, {1})});
    EXPECT_EQ(
        sorted(run_rows(g, pb->done(), {TYPE_I8, TYPE_I8, TYPE_NUM, TYPE_I8})),
        sorted({"1,1,1,0", "1,2,10,0", "2,1,100,0", "1,N,11,1", "2,N,100,1", "N,N,111,3", "N,1,101,2", "N,2,10,2"}));
    // no row over an empty input, not even the grand total
    HashGrouping* e = grouping(src({}), {core({0, 1}, {0, 1, 2})});
    EXPECT_TRUE(run_rows(e, pb->done(), {TYPE_I8}).empty());
}

// A text aggregate rolls up from the finest groups' states (through its transfer form).
TEST_F(GroupingSets, TextAggregateRollsUp) {
    TypedSource* in = src({{"a", "q", "1"}, {"a", "r", "1"}, {"b", "p", "1"}}, TYPE_CHAR);
    RawCmpFn cmp = get_sys_type(TYPE_CHAR)->cmp;
    GroupingCore c = core({0}, {1, 0});
    HashGrouping* g = own(new HashGrouping(curr_mem(), in, 1, 0, 1, arr<Eval*>({in->col(0), in->col(1)}),
                                           arr<TypeID>({TYPE_CHAR}), arr<RawCmpFn>({cmp}),
                                           arr<Aggre*>({agg("MAX", get_sys_type(TYPE_CHAR))}), 1, &c, 10, 1, 1));
    EXPECT_EQ(sorted(run_rows(g, pb->done(), {TYPE_CHAR, TYPE_CHAR, TYPE_I8})), sorted({"a,r,0", "b,p,0", "N,r,1"}));
}

// NULL and '' are one key (read NULL); NUMERIC 1.0 and 1.00 one group.
TEST_F(GroupingSets, EmptyKeysAndEqualValues) {
    HashGrouping* g = grouping(src({{"", "x", "1"}, {nullptr, "x", "2"}, {"a", "x", "4"}}, TYPE_CHAR),
                               {core({0, 1}, {2})}, TYPE_CHAR);
    EXPECT_EQ(sorted(run_rows(g, pb->done(), {TYPE_CHAR, TYPE_CHAR, TYPE_NUM, TYPE_I8})),
              (std::vector<std::string>{"N,x,3,0", "a,x,4,0"}));
    HashGrouping* n = grouping(src({{"1.0", "2", "1"}, {"1.00", "2.0", "2"}}, TYPE_NUM), {core({0, 1}, {2})}, TYPE_NUM);
    EXPECT_EQ(run_rows(n, pb->done(), {TYPE_NUM, TYPE_NUM, TYPE_NUM, TYPE_I8}), std::vector<std::string>{"1,2,3,0"});
}

// HAVING SUM > 5 drops rows of any level and goes on with the next ended level in the same
// next; a second begin re-delivers; begin after stop builds the groups again.
TEST_F(GroupingSets, HavingAndBeginAgain) {
    TypedSource* in = src({{"1", "1", "1"}, {"1", "2", "10"}, {"2", "1", "100"}});
    HashGrouping* g = grouping(in, {core({0, 1}, {0, 1, 2})});
    g->having = exprtest::op(">", make_scan_data(curr_mem(), g, 2, TYPE_NUM), exprtest::k_num("5"));
    char* ws = new_ws(pb->done());
    g->init(ws);
    for (int round = 0; round < 3; round++) {
        EXPECT_EQ(pass(g, ws, {TYPE_I8, TYPE_I8, TYPE_NUM, TYPE_I8}),
                  (std::vector<std::string>{"1,N,11,1", "1,2,10,0", "N,N,111,3", "2,N,100,1", "2,1,100,0"}));
        EXPECT_EQ(g->state(ws)->n_rows, 6);  // the dropped (1, 1) took no next of its own
        if (round == 1) g->stop(ws);
    }
    EXPECT_EQ(in->begins, 2);
    g->stop(ws);
    g->clean(ws);
}

// The finest group's offsets are 16-bit as in hash grouping: two CHAR keys and SUM's state
// (a 32-byte head, the keys, padding to 8, 24 bytes of state): 32,704 key bytes make an
// item of 32,760 bytes, accepted; one more makes 32,768, refused with ERR_REC_LEN.
TEST_F(GroupingSets, ItemLimit) {
    for (int len : {32704, 32705}) {
        std::string big(size_t(len), 'k');
        HashGrouping* g = grouping(src({{big.c_str(), "", "1"}}, TYPE_CHAR), {core({0, 1}, {2})}, TYPE_CHAR);
        int err = numtest::raised([&] { EXPECT_EQ(run_rows(g, pb->done(), {TYPE_I8}).size(), 1u); });
        EXPECT_EQ(err, len == 32704 ? 0 : ERR_REC_LEN) << len;
    }
}

TEST_F(GroupingSets, WorkMemoryCapEndsWith1040) {
    std::deque<std::string> keep;
    std::vector<Cells> rows;
    for (int i = 0; i < 5000; i++) {
        keep.push_back(std::to_string(i));
        rows.push_back({keep.back().c_str(), "0", "1"});
    }
    refuse_sga_after(2);
    HashGrouping* g = grouping(src(rows), {core({0, 1}, {0, 2})});
    EXPECT_EQ(numtest::raised([&] { run_rows(g, pb->done(), {TYPE_I8}); }), ERR_SGA_ALLOC);
}

}  // namespace

// test_sort_group.cpp: sort grouping: groups in key order closed by the keys' comparator
// equality (NULL keys one group, NUMERIC 1.0 and 1.00 one group as in hash grouping),
// per-group DISTINCT and MEDIAN sorts that start empty, NULL arguments skipped with 964
// (ordered aggregates too), HAVING dropping a group within one next, carried values from the
// first sorted row, begin again, and a spilled group sort giving the unspilled result.
#include "core/base/thd.h"
#include "exec/group/hash_group.h"
#include "exec/group/sort_group.h"
#include "group_test_util.h"
#include "spill_fixture.h"
#include "storage/sort/sort.h"

#include <deque>

using namespace grouptest;
using exectest::sorted;

namespace {

struct SortGroupTest : PlanTest {
    static CmpItem* item(int col, TypeID t, int dir = 1) {
        auto* k = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
        k->col = col;
        k->dir = dir;
        k->cmp = get_sys_type(t)->cmp;
        return k;
    }
    // GROUP BY column 0, carrying column 1, the aggregates (name, DISTINCT) over column 2.
    SortGroup* group(TypedSource* in, std::vector<std::pair<const char*, bool>> aggs) {
        std::vector<Eval*> ex = {in->col(0), in->col(1)};
        std::vector<Aggre*> ds;
        std::vector<bool> dist;
        for (auto& [name, d] : aggs) {
            ex.push_back(in->col(2));
            ds.push_back(agg(name, SysTypeNum));
            dist.push_back(d);
        }
        bool* flags = static_cast<bool*>(mc_alloc0(curr_mem(), dist.size() + 1));
        for (size_t i = 0; i < dist.size(); i++) flags[i] = dist[i];
        return own(new SortGroup(curr_mem(), in, 1, 1, int(aggs.size()), arr<Eval*>(ex), item(0, in->types[0]),
                                 arr<Aggre*>(ds), flags, 10, 1, 1, nullptr, nullptr, 0));
    }
};

TEST_F(SortGroupTest, GroupsDistinctMedianAndNulls) {
    auto* in = own(new TypedSource({TYPE_NUM, TYPE_I8, TYPE_NUM}, {{"2", "1", "4"},
                                                                   {"1.0", "2", "3"},
                                                                   {nullptr, "3", "8"},
                                                                   {"1.00", "4", "3"},
                                                                   {"2", "5", "4"},
                                                                   {"1", "6", nullptr},
                                                                   {"2", "7", "10"},
                                                                   {nullptr, "8", nullptr}}));
    _curr_thd->err_no = 0;
    SortGroup* g = group(in, {{"SUM", true}, {"MEDIAN", false}, {"COUNT", false}});
    auto rows = run_rows(g, pb->done(), {NUM_SCALED, TYPE_I8, TYPE_NUM, TYPE_NUM, TYPE_I8});
    EXPECT_EQ(_curr_thd->err_no, ERR_AGG_NULLS_IGNORED);
    ASSERT_EQ(rows.size(), 3u);
    // NULL sorts last; 1.0, 1.00 and 1 are one group; the carried value is the first sorted
    // row's (the sort keeps no input order among equal keys)
    auto tail = [](const std::string& r, int from) {
        size_t p = 0;
        for (int i = 0; i < from; i++) p = r.find(',', p) + 1;
        return r.substr(p);
    };
    EXPECT_EQ(tail(rows[0], 2), "3,3,2");
    EXPECT_NE(std::string(",2,4,6,").find("," + tail(rows[0], 1).substr(0, 1) + ","), std::string::npos);
    EXPECT_EQ(rows[1].substr(0, 4), "2@0,");
    EXPECT_EQ(tail(rows[1], 2), "14,4,3");
    EXPECT_EQ(tail(rows[2], 2), "8,8,1");
    // an empty input: begin false
    auto* none = own(new TypedSource({TYPE_NUM, TYPE_I8, TYPE_NUM}, {}));
    SortGroup* e = group(none, {{"COUNT", false}});
    char* ws = new_ws(pb->done());
    e->init(ws);
    int begun = 1;
    EXPECT_TRUE(pass(e, ws, {TYPE_NUM}, &begun).empty());
    EXPECT_EQ(begun, 0);
    e->stop(ws);
    e->clean(ws);
}

// The same keys group alike in hash and sort plans: 1.0, 1.00 and 1 are one group.
TEST_F(SortGroupTest, HashAndSortAgreeOnNumericScales) {
    std::vector<Cells> rows = {
        {"1.0", "0", "1"}, {"1.00", "0", "2"}, {"1", "0", "4"}, {"2.50", "0", "8"}, {"2.5", "0", "16"}};
    SortGroup* s = group(own(new TypedSource({TYPE_NUM, TYPE_I8, TYPE_NUM}, rows)), {{"SUM", false}});
    auto* hin = own(new TypedSource({TYPE_NUM, TYPE_I8, TYPE_NUM}, rows));
    auto* h = own(new HashGroup(curr_mem(), hin, 1, 1, 1, arr<Eval*>({hin->col(0), hin->col(1), hin->col(2)}),
                                arr<TypeID>({TYPE_NUM}), arr<RawCmpFn>({SysTypeNum->cmp}),
                                arr<Aggre*>({agg("SUM", SysTypeNum)}), 10, 1, 1, nullptr));
    std::vector<TypeID> t = {TYPE_NUM, TYPE_I8, TYPE_NUM};
    EXPECT_EQ(run_rows(s, pb->done(), t), (std::vector<std::string>{"1,0,7", "2.5,0,24"}));
    EXPECT_EQ(sorted(run_rows(h, pb->done(), t)), (std::vector<std::string>{"1,0,7", "2.5,0,24"}));
}

// HAVING COUNT > 1 drops the single-row groups within the same next; LISTAGG ... WITHIN
// GROUP (ORDER BY o DESC) per group, its NULL argument skipped; begin again without and
// with stop.
TEST_F(SortGroupTest, HavingOrderedAggregateAndBeginAgain) {
    auto* in = own(new TypedSource(
        {TYPE_I8, TYPE_CHAR, TYPE_I8},
        {{"1", "a", "1"}, {"2", "x", "1"}, {"1", "b", "3"}, {"3", nullptr, "1"}, {"1", "c", "2"}, {"3", "y", "2"}}));
    CmpItem* ord = item(3, TYPE_I8, 0);  // column 3: the ORDER BY expression
    auto* g = own(new SortGroup(curr_mem(), in, 1, 0, 2, arr<Eval*>({in->col(0), in->col(1), in->col(1), in->col(2)}),
                                item(0, TYPE_I8), arr<Aggre*>({agg("LISTAGG", SysTypeChar), agg("COUNT", SysTypeChar)}),
                                nullptr, 3, 1, 1, arr<CmpItem*>({ord, nullptr}),
                                arr<List*>({lappend(nullptr, exprtest::k_text("-")), nullptr}), 1));
    g->having = exprtest::op(">", make_scan_data(curr_mem(), g, 2, TYPE_I8), exprtest::k_i8(1));
    char* ws = new_ws(pb->done());
    g->init(ws);
    for (int round = 0; round < 3; round++) {
        _curr_thd->err_no = 0;
        EXPECT_EQ(pass(g, ws, {TYPE_I8, TYPE_CHAR, TYPE_I8, TYPE_I8}), (std::vector<std::string>{"1,b-c-a,3,N"}))
            << round;
        EXPECT_EQ(_curr_thd->err_no, ERR_AGG_NULLS_IGNORED) << round;  // the NULL word of group 3, ordered or not
        EXPECT_EQ(g->state(ws)->n_rows, 2);
        if (round == 1) g->stop(ws);
    }
    EXPECT_EQ(in->begins, 2);
    g->stop(ws);
    g->clean(ws);
}

// 20,000 rows into 500 groups: under the lowered cap the group sort spills, and the groups
// are those of the unspilled run.
TEST_F(SortGroupTest, SpilledGroupSort) {
    std::deque<std::string> keep;
    std::vector<Cells> rows;
    for (int i = 0; i < 20000; i++) {
        keep.push_back(std::to_string((i * 7919) % 500));
        const char* k = keep.back().c_str();
        keep.push_back(std::to_string(i % 13));
        rows.push_back({k, "0", keep.back().c_str()});
    }
    std::vector<std::string> results[2];
    for (int spill = 0; spill < 2; spill++) {
        refuse_sga_after(spill ? 2 : 1000);
        SortGroup* g =
            group(own(new TypedSource({TYPE_I8, TYPE_I8, TYPE_NUM}, rows)), {{"SUM", true}, {"MEDIAN", false}});
        results[spill] = run_rows(g, pb->done(), {TYPE_I8, TYPE_I8, TYPE_NUM, TYPE_NUM});
    }
    EXPECT_EQ(results[0].size(), 500u);
    EXPECT_EQ(results[0][0], "0,0,78,6");
    EXPECT_EQ(results[1], results[0]);
}

}  // namespace

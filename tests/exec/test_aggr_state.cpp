// test_aggr_state.cpp: the aggregate state: the median's middle items (in memory and
// spilled), each distinct value once by the type's comparator, the rows of an ordered
// aggregate in sort order (DISTINCT keeping the first), NULL handling and warning 964,
// and restarting and releasing a state that holds a buffer.
#include "core/base/thd.h"
#include "exec/group/aggr_state.h"
#include "exec_test_util.h"
#include "spill_fixture.h"
#include "storage/sort/sort.h"

using namespace exectest;
using numtest::cell_num;
using numtest::num_text;

namespace {

// A descriptor that records the values it is stepped with (as text, NUMERIC canonical).
std::vector<std::string> g_stepped;
TypeID g_rec_type = TYPE_NUM;
void rec_init(void* s) { memset(s, 0, 8); }
void rec_step(void*, OMVar* v) {
    if (g_rec_type == TYPE_NUM) g_stepped.push_back(num_text(*v));
    else g_stepped.emplace_back(static_cast<const char*>(var_data(v)), var_len(v));
}
void rec_final(void*) {}
void rec_result(void*, OMVar* r) { var_set_null(r); }
Aggre recorder(int32_t kind) {
    Aggre a{};
    a.name = "REC";
    a.init = rec_init;
    a.step = rec_step;
    a.final = rec_final;
    a.result = rec_result;
    a.state_size = 8;
    a.kind = kind;
    a.sorted_input = kind == 1;
    return a;
}

struct AggrState : OpSpillFixture {
    void SetUp() override {
        OpSpillFixture::SetUp();
        g_stepped.clear();
        g_rec_type = TYPE_NUM;
    }
    // Adds NUMERIC values through aggr_var_add and finishes the aggregate.
    static void feed(Aggre* d, AggrVar* av, const std::vector<const char*>& vals) {
        aggr_var_start(d, av, nullptr, nullptr);
        for (const char* v : vals) {
            OMVar c = v ? cell_num(v) : OMVar{};
            aggr_var_add(d, av, &c);
            var_clear(&c);
        }
        aggr_var_finish(d, av, 0);
    }
};

TEST_F(AggrState, MedianStepsTheMiddleItems) {
    struct Case {
        std::vector<const char*> in;
        std::vector<std::string> stepped;
        std::string median;
    } cases[] = {
        {{}, {}, "N"},
        {{"7"}, {"7"}, "7"},
        {{"9", "1"}, {"1", "9"}, "5"},
        {{"10", "1", "3", "2"}, {"2", "3"}, "2.5"},
        {{"5", "4", "3", "2", "1"}, {"3"}, "3"},
    };
    Aggre rec = recorder(1);
    Aggre* median = get_aggregate("MEDIAN", SysTypeNum);
    ASSERT_NE(median, nullptr);
    for (const Case& c : cases) {
        g_stepped.clear();
        AggrVar av{};
        aggr_var_setup(&rec, &av, TYPE_NUM, false, nullptr);
        ASSERT_NE(av.sort, nullptr);
        feed(&rec, &av, c.in);
        EXPECT_EQ(g_stepped, c.stepped) << c.in.size();
        aggr_var_release(&rec, &av);

        AggrVar m{};
        aggr_var_setup(median, &m, TYPE_NUM, false, nullptr);
        feed(median, &m, c.in);
        OMVar out{};
        aggr_var_result(median, &m, &out);
        EXPECT_EQ(cell_text(&out, TYPE_NUM), c.median) << c.in.size();
        var_clear(&out);
        aggr_var_release(median, &m);
    }
}

// 40,001 values do not fit one block of work memory: the sort spills, and the median read
// from the file is the one read from memory.
TEST_F(AggrState, MedianOverSpilledSort) {
    Aggre* median = get_aggregate("MEDIAN", SysTypeNum);
    std::vector<std::string> texts;
    for (int i = 0; i < 40001; i++) texts.push_back(std::to_string((i * 7919) % 40001));
    std::vector<const char*> vals;
    for (auto& t : texts) vals.push_back(t.c_str());
    std::string results[2];
    for (int spill = 0; spill < 2; spill++) {
        refuse_sga_after(spill ? 1 : 1000);
        AggrVar m{};
        aggr_var_setup(median, &m, TYPE_NUM, false, nullptr);
        aggr_var_start(median, &m, nullptr, nullptr);
        for (const char* v : vals) {
            OMVar c = cell_num(v);
            aggr_var_add(median, &m, &c);
            var_clear(&c);
        }
        do_sort(m.sort);
        EXPECT_EQ((m.sort->kind & SORT_SPILLED) != 0, spill == 1);
        aggr_func_median(median, &m);
        median->final(m.state);
        OMVar out{};
        aggr_var_result(median, &m, &out);
        results[spill] = cell_text(&out, TYPE_NUM);
        var_clear(&out);
        aggr_var_release(median, &m);
    }
    EXPECT_EQ(results[0], "20000");
    EXPECT_EQ(results[1], results[0]);
}

// DISTINCT: each value once in ascending order, equal by the comparator (1.0 = 1.00, the
// first met shown); NULLs record warning 964 and never enter the sort.
TEST_F(AggrState, DistinctValuesStepOnceEach) {
    Aggre rec = recorder(0);
    AggrVar av{};
    aggr_var_setup(&rec, &av, TYPE_NUM, true, nullptr);
    _curr_thd->err_no = 0;
    feed(&rec, &av, {"2", "1", nullptr, "1", "2", "3"});
    EXPECT_EQ(g_stepped, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(_curr_thd->err_no, ERR_AGG_NULLS_IGNORED);
    g_stepped.clear();
    feed(&rec, &av, {"1.00", "1.0", "1", "0.5"});
    EXPECT_EQ(g_stepped.size(), 2u);
    g_stepped.clear();
    feed(&rec, &av, {});
    EXPECT_TRUE(g_stepped.empty());
    aggr_var_release(&rec, &av);

    Aggre* count = get_aggregate("COUNT", SysTypeNum);
    ASSERT_NE(count, nullptr);
    AggrVar c{};
    aggr_var_setup(count, &c, TYPE_NUM, true, nullptr);
    feed(count, &c, {"1", "1", "2", "2", "3"});
    OMVar out{};
    aggr_var_result(count, &c, &out);
    EXPECT_EQ(out.val.i8, 3);
    aggr_var_release(count, &c);
}

// An ordered aggregate: rows (value, key) sorted on the key; the value column stepped in
// key order, NULLs skipped; DISTINCT keeps the first of equal values in that order.
TEST_F(AggrState, RowSortStepsInKeyOrder) {
    g_rec_type = TYPE_CHAR;
    CmpItem key{};
    key.col = 1;
    key.dir = 1;
    key.cmp = SysTypeI8->cmp;
    struct Case {
        bool distinct;
        std::vector<std::pair<const char*, int64_t>> rows;
        std::vector<std::string> stepped;
    } cases[] = {
        {true, {{"b", 1}, {"b", 3}, {"a", 2}}, {"b", "a"}},
        {false, {{"b", 3}, {"a", 2}, {"b", 1}}, {"b", "a", "b"}},
        {true, {{"long value past eight", 2}, {"long value past eight", 1}}, {"long value past eight"}},
        {false, {{nullptr, 1}, {nullptr, 2}}, {}},
    };
    Aggre rec = recorder(0);
    for (const Case& c : cases) {
        g_stepped.clear();
        AggrVar av{};
        aggr_var_setup(&rec, &av, TYPE_CHAR, c.distinct, &key);
        aggr_var_start(&rec, &av, nullptr, nullptr);
        for (auto& [v, k] : c.rows) {
            OMVar cells[2] = {};
            if (v) var_set_bytes(&cells[0], v, uint32_t(strlen(v)));
            var_set_i8(&cells[1], k);
            sort_add_srow(av.sort, cells, 2);
            var_clear(&cells[0]);
        }
        aggr_var_finish(&rec, &av, 0);
        EXPECT_EQ(g_stepped, c.stepped);
        aggr_var_release(&rec, &av);
    }
}

// LISTAGG: the separator evaluated once into the state's extra cell; a restarted state
// releases its text, and a released one releases nothing twice (clean under ASan).
TEST_F(AggrState, ListaggSeparatorAndRestart) {
    Aggre* listagg = get_aggregate("LISTAGG", SysTypeChar);
    ASSERT_NE(listagg, nullptr);
    CmpItem key{};
    key.col = 1;
    key.dir = 0;  // descending
    key.cmp = SysTypeI8->cmp;
    List* sep = lappend(nullptr, exprtest::k_text(" | "));
    AggrVar av{};
    aggr_var_setup(listagg, &av, TYPE_CHAR, false, &key);
    for (int round = 0; round < 2; round++) {
        aggr_var_start(listagg, &av, sep, nullptr);
        EXPECT_EQ(av.n_extra, 1);
        const char* words[] = {"alpha", "beta", "gamma"};
        for (int i = 0; i < 3; i++) {
            OMVar cells[2] = {};
            var_set_bytes(&cells[0], words[i], uint32_t(strlen(words[i])));
            var_set_i8(&cells[1], i);
            sort_add_srow(av.sort, cells, 2);
        }
        aggr_var_finish(listagg, &av, 0);
        OMVar out{};
        aggr_var_result(listagg, &av, &out);
        EXPECT_EQ(exprtest::text_of(out), "gamma | beta | alpha");
        var_clear(&out);
    }
    aggr_var_release(listagg, &av);
    aggr_var_release(listagg, &av);
    EXPECT_EQ(av.sort, nullptr);
    EXPECT_EQ(av.live, 0);
}

}  // namespace

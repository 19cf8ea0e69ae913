// test_dml_with.cpp: the WITH queries of a SELECT are materialised before its rows and
// released on every way out: after the last row, when the root has no rows, and when a
// row fails half-sent; the fixture finds no work memory or spill file left behind.
#include "dml_fixture.h"
#include "exec/spill_fixture.h"
#include "exec/with_qry.h"

using namespace exectest;

namespace {

struct WithSelectTest : OpSpillFixture {
    DmlSession s;
    DBC* saved = nullptr;
    void SetUp() override {
        OpSpillFixture::SetUp();
        saved = _curr_thd->session;
        _curr_thd->session = &s.dbc;
    }
    void TearDown() override {
        _curr_thd->session = saved;
        OpSpillFixture::TearDown();
    }
};

void fail_on_two(OMVar* v, DBC* c) {
    if (!var_is_null(v) && v->val.i8 == 2) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    get_sys_type(TYPE_I8)->output(v, c);
}

TEST_F(WithSelectTest, PreparedThenCleanedOnEveryWayOut) {
    struct Case {
        int rows;
        bool failing;
        uint32_t count;
    } cases[] = {{3, false, 3}, {0, false, 0}, {3, true, 1}};
    for (const Case& c : cases) {
        s.sent.clear();
        PlanBuild pb;
        std::vector<TRow> rows;
        for (int i = 1; i <= c.rows; i++) rows.push_back({I(i)});
        MemSource inner(1, rows);
        WithQry w(1, cols_of({{&inner, TYPE_I8}}), &inner);
        auto* e = static_cast<EvalSlotCol*>(mc_alloc0(curr_mem(), sizeof(EvalSlotCol)));
        e->tag = EVAL_SLOT_COL;
        e->type = TYPE_I8;
        WithRef ref(1, cols_of({}), &w, nullptr);
        ref.targets = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*)));
        ref.targets[0] = e;
        Target t = DmlTest::target("W.C", col(&ref, 0), TYPE_I8);
        if (c.failing) t.writer = fail_on_two;
        SelectNode* p = DmlTest::select(&ref, {t}, pb.done());
        p->with_queries = lappend(nullptr, &w);
        int err = numtest::raised([&] { do_select(p, true); });
        EXPECT_EQ(err, c.failing ? ERR_NO_SUPPORT : 0);
        EXPECT_EQ(inner.begins, 1);  // materialised once
        EXPECT_EQ(s.dbc.row_count, c.count);
        EXPECT_EQ(thread_resources(), 0) << c.rows << c.failing;
        EXPECT_EQ(sga_blocks_held(), 0);
    }
}

}  // namespace

// test_vm_cursor.cpp: cursors in routines: opening over a constant or a dynamic SELECT
// with parameters copied at the open, stepping with the no-row flag that ends a cursor
// loop, column and record fetches, the attributes, closing, the session's cursor limit,
// and copies of a cursor value that outlive its close. The statement layer's cursor
// calls and the planner are recording fakes.
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "core/base/memctx.h"
#include "core/session.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "pl/proc_env.h"
#include "pl/vm/vm_cursor.h"
#include "sql/dml_plan.h"
#include "sql/plan/plan.h"
#include "stmt/cursor/cursor.h"
#include "types/composite/collection.h"
#include "types/composite/composite.h"
#include "types/param.h"
#include "vm_fixture.h"

using namespace vmtest;

namespace {

constexpr int CODE_CUR_NO_OPEN = 19012;
constexpr int CODE_TOO_MANY_CURSORS = 19243;

DMLNode* fake_plan(MemCtx* ctx, char*, bool) {
    auto* p = static_cast<DMLNode*>(mc_alloc0(ctx, sizeof(DMLNode)));
    p->plan_mem = create_link_mem(ctx, true);
    p->tag = T_SelectNode;
    p->root = empty_root();
    return p;
}
const DmlPlanOps fake_plan_ops = {fake_plan};

// Every fake cursor gives rows (k, 10k) for k = 1 .. rows_per_cursor, as INTEGER columns.
int rows_per_cursor = 3;
std::vector<int> params_at_step;  // the first bound parameter each step saw (-1 none)
int cursor_count = 0;
bool create_raises = false;
std::deque<Target> target_pool;

Cursor* make_fake(const char* name) {
    if (create_raises) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    auto* c = static_cast<Cursor*>(mc_alloc0(proc_gmem, sizeof(Cursor)));
    c->tag = CURSOR_TAG;
    c->mem = create_link_mem(proc_gmem, true);
    c->name = mc_strdup(c->mem, name ? name : "CurN1");
    c->n_targets = 2;
    for (int i = 0; i < 2; i++) {
        Target tg{};
        tg.type_id = TYPE_I4;
        tg.prec = -1;
        target_pool.push_back(tg);
    }
    c->targets = &target_pool[target_pool.size() - 2];
    c->row_values = static_cast<OMVar*>(mc_alloc0(c->mem, sizeof(OMVar) * 2));
    return c;
}
Cursor* fake_from_plan(const char* name, DMLNode*) { return make_fake(name); }
Cursor* fake_from_text(const char* name, char* sql) {
    if (strncmp(sql, "bad", 3) == 0) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    return make_fake(name);
}
int fake_open(Cursor* c) {
    c->is_open = 1;
    c->cur_row = 255;
    c->fetched = 0;
    _curr_thd->session->cursor_open = 1;
    return 1;
}
bool fake_next(Cursor* c, bool) {
    Thd* t = _curr_thd;
    params_at_step.push_back(t->n_params > 0 ? static_cast<OMParam*>(t->params)[0].value.val.i4 : -1);
    if (c->fetched >= rows_per_cursor) {
        c->cur_row = 0;
        t->session->found = 0;
        return false;
    }
    c->fetched++;
    for (int i = 0; i < 2; i++) {
        c->row_values[i] = OMVar{};
        var_set_fixed(&c->row_values[i], 4);
        c->row_values[i].val.i4 = c->fetched * (i ? 10 : 1);
    }
    c->cur_row = 1;
    t->session->found = 1;
    t->session->row_count = uint32_t(c->fetched);
    return true;
}
void fake_close(DBC* dbc, Cursor* c) {
    // unlinked, not freed: a copy that still reached it would read a closed cursor
    dbc->cursors = lremove(c, dbc->cursors);
    c->is_open = 0;
    cursor_count--;
}
void fake_limit(DBC*) {
    if (cursor_count > g_max_cursor_num) om_raise(ERR_LVL_ERROR, ERR_19243, int(g_max_cursor_num));
}
void fake_reg(DBC* dbc, Cursor* c) {
    dbc->cursors = lappend(dbc->cursors, c);
    c->gen = next_cursor_gen();
    cursor_count++;
}
const PlCursorOps fake_ops = {fake_from_plan, fake_from_text, fake_open, fake_next, fake_close, fake_limit, fake_reg};

// Values a routine hands out: INTEGER and BOOLEAN values, -1 for NULL, a record as
// 1000 * fields + first field.
std::vector<int> got;
void got_fn(OMVar* args, OMVar*) {
    const OMVar& v = args[0];
    if (var_is_null(&v)) got.push_back(-1);
    else if (v.len_word & VAR_OBJECT) {
        auto* r = static_cast<Record*>(v.val.ptr);
        got.push_back(1000 * r->n_cols + (var_is_null(&r->cols[0]) ? 0 : r->cols[0].val.i4));
    } else if (var_len(&v) == 1) got.push_back(v.val.b[0]);
    else got.push_back(v.val.i4);
}

struct VmCursor : VmTest {
    const DmlPlanOps* saved_plan_ops = nullptr;
    const PlCursorOps* saved_ops = nullptr;
    int saved_max = 0;
    void SetUp() override {
        VmTest::SetUp();
        saved_plan_ops = dml_plan_ops;
        saved_ops = pl_cursor_ops;
        saved_max = g_max_cursor_num;
        dml_plan_ops = &fake_plan_ops;
        pl_cursor_ops = &fake_ops;
        rows_per_cursor = 3;
        params_at_step.clear();
        cursor_count = 0;
        create_raises = false;
        got.clear();
    }
    void TearDown() override {
        dml_plan_ops = saved_plan_ops;
        pl_cursor_ops = saved_ops;
        g_max_cursor_num = saved_max;
        sess.dbc.cursors = nullptr;
        VmTest::TearDown();
    }
    void out(Asm& a) {  // hands the top value to got, pops its result
        a.sys(got_fn, 1);
        a.op(OP_POP);
    }
    // CONST_CURSOR over a constant SELECT into slot var, with one parameter from slot param
    void open_const(Asm& a, int var, int param = -1) {
        if (param >= 0) {
            a.op(OP_LOAD_VAR, param);
            a.op(OP_CONST_I, TYPE_I4);
        }
        // four operands: name (none), SQL entry, variable, parameter count
        int sql = make_const_sql(&a.c, "select a, b from t where c = :1", 31);
        int at = reserve_code(&a.c, 5);
        a.patch(at, OP_CONST_CURSOR);
        a.patch(at + 1, -1);
        a.patch(at + 2, sql);
        a.patch(at + 3, var);
        a.patch(at + 4, param >= 0 ? 1 : 0);
    }
};

TEST_F(VmCursor, CursorLoopSeesEveryRowWithTheParametersOfItsOpen) {
    // slot 0 the cursor, 1 the sum, 2 the parameter variable
    Asm a;
    a.op(OP_ADJ_SP, 3, 0);
    a.op(OP_CONST_I, 0);
    a.op(OP_STO, 1);
    a.op(OP_CONST_I, 7);
    a.op(OP_STO, 2);
    open_const(a, 0, 2);
    a.op(OP_CONST_I, 99);
    a.op(OP_STO, 2);  // changes nothing for the open cursor
    int loop = a.op(OP_CURSOR_NEXT, 0);
    int jz = a.op(OP_JZ, 0);
    a.op(OP_LOAD_VAR, 0);
    a.op(OP_FETCH, 1, TYPE_I4, -1);
    a.op(OP_LOAD_VAR, 1);
    a.op(OP_ADD_I);
    a.op(OP_STO, 1);
    a.op(OP_JUMP, loop);
    a.patch(jz + 1, a.here());
    a.op(OP_LOAD_VAR, 0);
    a.op(OP_FETCH, 0, TYPE_I4, -1);  // after the last row: NULL
    out(a);
    a.op(OP_CLOSE_CURSOR, 0);
    a.op(OP_CLOSE_CURSOR, 0);  // twice: nothing
    a.op(OP_CLOSE_CURSOR, 2);  // a variable that never held a cursor: nothing
    a.op(OP_GET_CUR_ATTR, 0, 2);
    out(a);
    a.op(OP_LOAD_VAR, 1);
    a.op(OP_RET, 1);
    OMVar r{};
    ASSERT_EQ(run(a.done(), &r), 0);
    EXPECT_EQ(r.val.i4, 60);
    EXPECT_EQ(params_at_step, (std::vector<int>{7, 7, 7, 7}));
    EXPECT_EQ(got, (std::vector<int>{-1, 0}));
    EXPECT_EQ(cursor_count, 0);
    EXPECT_EQ(sess.dbc.cursor_open, 0);
}

TEST_F(VmCursor, AttributesFollowTheFoundStateAndRefuseAClosedCursor) {
    Asm a;
    a.op(OP_ADJ_SP, 2, 0);
    a.op(OP_GET_CUR_ATTR, 0, 2);  // ISOPEN of a never-opened cursor
    out(a);
    open_const(a, 0);
    for (int code : {0, 1, 2, 3}) {
        a.op(OP_GET_CUR_ATTR, 0, code);
        out(a);
    }
    a.op(OP_GET_CUR_ATTR, 0, 9);  // pushes nothing
    a.op(OP_CURSOR_NEXT, 0);
    for (int code : {0, 1, 3}) {
        a.op(OP_GET_CUR_ATTR, 0, code);
        out(a);
    }
    for (int code : {0, 1, 2, 3, 7}) {
        a.op(OP_GET_SQL_ATTR, code);
        if (code != 7) out(a);
    }
    a.op(OP_CLOSE_CURSOR, 0);
    a.sys(probe_fn, 0);
    a.op(OP_POP);
    a.op(OP_GET_CUR_ATTR, 0, 3);  // ROWCOUNT of a closed cursor
    a.op(OP_RET_NULL, 1);
    int h = a.sys(probe_fn, 0);
    a.op(OP_RET_NULL, 1);
    a.set_handlers(0, a.table({{CODE_CUR_NO_OPEN, h}}));
    ASSERT_EQ(run(a.done()), 0);
    EXPECT_EQ(got, (std::vector<int>{0, -1, -1, 1, 0, 1, 0, 1, 1, 0, 1, 1}));
    ASSERT_EQ(probes.size(), 2u);
    EXPECT_EQ(probes[1].value_top, probes[0].value_top);  // error 13 pushed nothing
}

TEST_F(VmCursor, CopiesOfAClosedCursorReadItAsNotOpenAndReopeningClosesTheOld) {
    Asm a;
    a.op(OP_ADJ_SP, 2, 0);
    open_const(a, 0);
    a.op(OP_LOAD_VAR, 0);
    a.op(OP_STO, 1);  // a REF CURSOR assignment: both name one cursor
    a.op(OP_CURSOR_NEXT, 1);
    a.op(OP_GET_CUR_ATTR, 0, 3);  // the step through the copy counts for the original
    out(a);
    open_const(a, 0);  // a new open through the same variable closes the old cursor
    a.op(OP_GET_CUR_ATTR, 1, 2);
    out(a);
    a.op(OP_CLOSE_CURSOR, 0);
    a.op(OP_LOAD_VAR, 0);
    a.op(OP_FETCH, 0, TYPE_I4, -1);
    a.op(OP_RET_NULL, 1);
    int h = a.sys(probe_fn, 0);
    a.op(OP_RET_NULL, 1);
    a.set_handlers(0, a.table({{CODE_CUR_NO_OPEN, h}}));
    ASSERT_EQ(run(a.done()), 0);
    EXPECT_EQ(got, (std::vector<int>{1, 0}));
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].value_top, 2);  // FETCH popped the cursor cell
    EXPECT_EQ(cursor_count, 0);
}

// What the end of a request does to the cursors procedures made: they leave the session's
// list and their memory goes (here only the unlinking, the record left as it was). The
// second form then makes a new open cursor in the freed memory, as the allocator may.
void end_of_request_fn(OMVar*, OMVar*) { _curr_thd->session->cursors = nullptr; }
void end_and_reuse_fn(OMVar*, OMVar*) {
    DBC* dbc = _curr_thd->session;
    auto* old = static_cast<Cursor*>(lfirst(dbc->cursors));
    dbc->cursors = nullptr;
    fake_reg(dbc, old);  // the same address, registered again for another open
    fake_open(old);
}

TEST_F(VmCursor, ACursorTheSessionNoLongerListsIsNotOpenThroughAnyVariable) {
    for (auto end_fn : {end_of_request_fn, end_and_reuse_fn}) {
        SCOPED_TRACE(end_fn == end_of_request_fn ? "unlinked" : "address reused");
        got.clear();
        params_at_step.clear();
        Asm a;
        a.op(OP_ADJ_SP, 1, 0);
        open_const(a, 0);
        a.sys(end_fn, 0);
        a.op(OP_POP);
        a.op(OP_GET_CUR_ATTR, 0, 2);
        out(a);
        a.op(OP_CURSOR_NEXT, 0);  // not open: no row, no error
        int jz = a.op(OP_JZ, 0);
        a.op(OP_CONST_I, 1);
        a.op(OP_RET, 1);
        a.patch(jz + 1, a.op(OP_CONST_I, 2));
        a.op(OP_RET, 1);
        OMVar r{};
        ASSERT_EQ(run(a.done(), &r), 0);
        EXPECT_EQ(got, (std::vector<int>{0}));
        EXPECT_EQ(r.val.i4, 2);
        EXPECT_TRUE(params_at_step.empty());  // the stale cursor was never stepped
        sess.dbc.cursors = nullptr;
    }
}

TEST_F(VmCursor, SessionLimitIsPassedOnlyAboveTheSetting) {
    g_max_cursor_num = 1;
    Asm a;
    a.op(OP_ADJ_SP, 3, 0);
    open_const(a, 0);  // count 0
    open_const(a, 1);  // count 1: exactly the setting, still allowed
    a.op(OP_CONST_I, 5);
    a.op(OP_CONST_I, TYPE_I4);
    open_const(a, 2);  // count 2: refused
    a.op(OP_RET_NULL, 1);
    int h = a.sys(probe_fn, 0);
    a.op(OP_RET_NULL, 1);
    a.set_handlers(0, a.table({{CODE_TOO_MANY_CURSORS, h}}));
    ASSERT_EQ(run(a.done()), 0);
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].value_top, 5);
    EXPECT_EQ(cursor_count, 2);
}

TEST_F(VmCursor, DynamicOpenErrorsAreTheRoutinesAndConstantOpenErrorsLeaveTheRun) {
    for (const char* sql : {"select x from t where y = ?", "bad select"}) {
        SCOPED_TRACE(sql);
        cursor_count = 0;
        params_at_step.clear();
        probes.clear();
        Asm a;
        a.op(OP_ADJ_SP, 1, 0);
        a.op(OP_CONST_STR, make_const_str(&a.c, sql, int(strlen(sql))));
        a.op(OP_CONST_I, 4);
        a.op(OP_CONST_I, TYPE_I4);
        int name = make_const_str(&a.c, "C1", 2);
        a.op(OP_DYNA_CURSOR, name, 0, 1);
        a.op(OP_CURSOR_NEXT, 0);
        a.sys(probe_fn, 0);
        a.op(OP_RET_NULL, 1);
        int h = a.sys(probe_fn, 0);
        a.op(OP_RET_NULL, 1);
        a.set_handlers(0, a.table({{-1, h}}));
        ASSERT_EQ(run(a.done()), 0);
        ASSERT_EQ(probes.size(), 1u);
        if (sql[0] == 'b') {
            EXPECT_EQ(probes[0].value_top, 4);  // nothing taken off
            EXPECT_EQ(cursor_count, 0);
        } else {
            EXPECT_EQ(probes[0].value_top, 1);
            EXPECT_EQ(params_at_step, (std::vector<int>{4}));
            EXPECT_EQ(static_cast<Cursor*>(lfirst(sess.dbc.cursors))->name, std::string("C1"));
        }
        sess.dbc.cursors = nullptr;
    }
    // the constant form: the catch-all handler does not see it
    create_raises = true;
    Asm b;
    b.op(OP_ADJ_SP, 1, 0);
    open_const(b, 0);
    b.op(OP_RET_NULL, 1);
    int h = b.sys(probe_fn, 0);
    b.op(OP_RET_NULL, 1);
    b.set_handlers(0, b.table({{-1, h}}));
    probes.clear();
    EXPECT_EQ(run(b.done()), ERR_PARSE);
    EXPECT_TRUE(probes.empty());
}

TEST_F(VmCursor, RecordFetchBuildsARecordOrNullAndChecksItsShape) {
    rows_per_cursor = 1;
    Asm a;
    a.op(OP_ADJ_SP, 1, 0);
    open_const(a, 0);
    for (int i = 0; i < 2; i++) {  // a row, then the end
        a.op(OP_CONST_I, TYPE_I4);
        a.op(OP_CONST_I, -1);
        a.op(OP_CONST_I, TYPE_I8);
        a.op(OP_CONST_I, -1);
        a.op(OP_FETCH_REC, 0, 2);
        out(a);
    }
    a.op(OP_CONST_I, TYPE_I4);
    a.op(OP_CONST_I, -1);
    a.op(OP_FETCH_REC, 0, 1);  // no row left: a NULL record, the shape is not looked at
    out(a);
    a.op(OP_RET_NULL, 1);
    ASSERT_EQ(run(a.done()), 0);
    EXPECT_EQ(got, (std::vector<int>{2001, -1, -1}));

    // a column number the cursor does not have
    Asm c;
    c.op(OP_ADJ_SP, 1, 0);
    open_const(c, 0);
    c.op(OP_CURSOR_NEXT, 0);
    c.op(OP_LOAD_VAR, 0);
    c.op(OP_FETCH, 5, TYPE_I4, -1);
    c.op(OP_RET_NULL, 1);
    EXPECT_EQ(run(c.done()), ERR_CURSOR_COLUMN_RANGE);

    // a row with more columns than the record has fields
    rows_per_cursor = 5;
    Asm b;
    b.op(OP_ADJ_SP, 1, 0);
    open_const(b, 0);
    b.op(OP_CONST_I, TYPE_I4);
    b.op(OP_CONST_I, -1);
    b.op(OP_FETCH_REC, 0, 1);
    b.op(OP_RET_NULL, 1);
    EXPECT_EQ(run(b.done()), ERR_DYN_FETCH_MISMATCH);
}

// Through a reference argument: a new empty nested table of INTEGER into the variable.
void new_tab_fn(OMVar* args, OMVar*) {
    auto* var = static_cast<OMVar*>(args[0].val.ptr);
    *var = OMVar{};
    var->len_word = 8u | VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT;
    var->buf_word = VAR_OWNS_OBJ;
    var->val.ptr = make_pls_tab(0, false, TYPE_I4);
}
// Through a reference argument: the table's elements into got (records: their first field),
// then -9 as a separator.
void tab_out_fn(OMVar* args, OMVar*) {
    auto* var = static_cast<OMVar*>(args[0].val.ptr);
    auto* t = static_cast<PlsTab*>(var->val.ptr);
    for (int i = 1; i <= t->count; i++) {
        OMVar* v = nth_tab_member(t, i);
        if (v->len_word & VAR_OBJECT) v = &static_cast<Record*>(v->val.ptr)->cols[0];
        got.push_back(var_is_null(v) ? -1 : v->val.i4);
    }
    got.push_back(-9);
}

TEST_F(VmCursor, BulkFetchesFillCollectionsUpToTheLimit) {
    rows_per_cursor = 5;
    // slot 0 the cursor, 1 and 2 nested tables of INTEGER, 3 one of records
    Asm a;
    a.op(OP_ADJ_SP, 4, 0);
    for (int slot : {1, 2, 3}) {
        a.op(OP_L_REF, slot);
        a.sys(new_tab_fn, 1);
        a.op(OP_POP);
    }
    open_const(a, 0);
    auto fetch = [&](int limit) {
        for (int slot : {1, 2}) {
            a.op(OP_L_REF, slot);
            a.op(OP_CONST_I, TYPE_NESTTAB);
            a.op(OP_CONST_I, TYPE_I8);  // converted from the INTEGER columns
            a.op(OP_CONST_I, -1);
        }
        a.op(OP_FETCH_BULK, 0, 2, limit);
    };
    auto show = [&](int slot) {
        a.op(OP_L_REF, slot);
        a.sys(tab_out_fn, 1);
        a.op(OP_POP);
    };
    fetch(2);  // rows 1 and 2
    show(1);
    show(2);
    fetch(0);  // the rest, into emptied collections
    show(1);
    fetch(-1);  // nothing: only emptied
    show(2);
    // records: a fresh cursor, every row
    open_const(a, 0);
    a.op(OP_L_REF, 3);
    a.op(OP_CONST_I, TYPE_NESTTAB);
    a.op(OP_CONST_I, TYPE_I4);
    a.op(OP_CONST_I, -1);
    a.op(OP_CONST_I, TYPE_I4);
    a.op(OP_CONST_I, -1);
    a.op(OP_FETCH_BULK_REC, 0, 2, 0);
    show(3);
    a.sys(probe_fn, 0);
    a.op(OP_RET_NULL, 1);
    ASSERT_EQ(run(a.done()), 0);
    EXPECT_EQ(got, (std::vector<int>{1, 2, -9, 10, 20, -9, 3, 4, 5, -9, -9, 1, 2, 3, 4, 5, -9}));
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].value_top, 4);  // every fetch took its cells
}

TEST_F(VmCursor, BulkFetchErrorsReachTheRoutine) {
    struct Case {
        const char* what;
        bool open;
        int targets;
        bool make_tab;
        int code;  // external code the handler sees
    };
    const Case cases[] = {
        {"cursor not open", false, 2, true, CODE_CUR_NO_OPEN},
        {"target count differs from the columns", true, 1, true, 21230},
        {"target holds no collection", true, 2, false, 19290},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        probes.clear();
        Asm a;
        a.op(OP_ADJ_SP, 3, 0);
        if (c.make_tab)
            for (int slot : {1, 2}) {
                a.op(OP_L_REF, slot);
                a.sys(new_tab_fn, 1);
                a.op(OP_POP);
            }
        if (c.open) open_const(a, 0);
        for (int i = 0; i < c.targets; i++) {
            a.op(OP_L_REF, 1 + i);
            a.op(OP_CONST_I, TYPE_NESTTAB);
            a.op(OP_CONST_I, TYPE_I4);
            a.op(OP_CONST_I, -1);
        }
        a.op(OP_FETCH_BULK, 0, c.targets, 0);
        a.op(OP_RET_NULL, 1);
        int h = a.sys(probe_fn, 0);
        a.op(OP_RET_NULL, 1);
        a.set_handlers(0, a.table({{c.code, h}}));
        ASSERT_EQ(run(a.done()), 0);
        ASSERT_EQ(probes.size(), 1u);
        EXPECT_EQ(probes[0].value_top, 3);  // the target cells are gone
        sess.dbc.cursors = nullptr;
    }
}

}  // namespace

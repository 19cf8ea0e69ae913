// test_vm_sql.cpp: SQL run from routines: embedded statements through their slots and the
// plan cache, bound parameters, INTO targets handed to the statement layer, the row-count
// conditions, dynamic statements and statements run as text, and their errors as
// exceptions of the routine; the statement layer and the planner are recording fakes.
#include <string.h>

#include <string>
#include <vector>

#include "core/base/memctx.h"
#include "core/session.h"
#include "nodes/nodes.h"
#include "pl/vm/vm_sql.h"
#include "sql/dml_plan.h"
#include "stmt/dml/dml_exec.h"
#include "types/param.h"
#include "vm_fixture.h"

using namespace vmtest;

namespace {

constexpr int CODE_NO_DATA = 19009;
constexpr int CODE_MORE_DATA = 19010;

// The stand-in planner: the text names what it gives. "select ..." a SELECT, "update ..."
// an UPDATE; "dyn ..." no plan unless forced (planned per run); "ddl ..." never a plan;
// "bad ..." a syntax error.
int plans_made = 0;
DMLNode* fake_plan(MemCtx* ctx, char* text, bool force) {
    std::string s = text;
    if (s.rfind("bad", 0) == 0) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    if (s.rfind("ddl", 0) == 0) return nullptr;
    if (s.rfind("dyn", 0) == 0 && !force) return nullptr;
    bool select = s.find("select") != std::string::npos;
    // whole nodes of their kind: the statement layer walks a plan it keeps
    auto* p = static_cast<DMLNode*>(mc_alloc0(ctx, select ? sizeof(SelectNode) : sizeof(UpdateNode)));
    p->plan_mem = create_link_mem(ctx, true);
    p->tag = select ? T_SelectNode : T_UpdateNode;
    p->root = empty_root();
    plans_made++;
    return p;
}
const DmlPlanOps fake_plan_ops = {fake_plan};

// The stand-in statement layer.
struct Ran {
    int tag;
    std::vector<int> params;  // the INTEGER values bound, in order
    int into_kind = -1, into_count = -1, into_limit = 0;
    OMVar* into_first = nullptr;
};
std::vector<Ran> ran;
std::vector<std::string> texts;
uint32_t rows_to_report = 1;
int fail_with = 0;        // error the next statement raises (3/n), 0 none
bool more_rows_noted = false;
DMLIntoCtl* installed = nullptr;

void fake_lock(DMLNode*) {}
void fake_exec(DMLNode* plan, bool send) {
    EXPECT_FALSE(send);
    Thd* t = _curr_thd;
    Ran r{plan->tag, {}};
    for (int k = 0; k < t->n_params; k++) r.params.push_back(static_cast<OMParam*>(t->params)[k].value.val.i4);
    if (t->into_ctl) {
        r.into_kind = t->into_ctl->kind;
        r.into_count = t->into_ctl->count;
        r.into_limit = t->into_ctl->option;
        r.into_first = t->into_ctl->descriptors;
    }
    ran.push_back(r);
    if (fail_with) om_raise2(ERR_LVL_ERROR, fail_with);
    t->session->row_count = rows_to_report;
    if (more_rows_noted) set_error(ERR_LVL_NOTICE, ERR_MORE_DATA_FOUND);
}
void fake_into(DMLIntoCtl* ctl, DMLNode*, MemCtx* mem, OMVar* targets, int count, int kind, int limit) {
    ctl->kind = kind;
    ctl->count = count;
    ctl->option = limit;
    ctl->descriptors = targets;
    ctl->memory = mem;
    _curr_thd->into_ctl = ctl;
    installed = ctl;
}
bool fake_exec_sql(char* text, int length) {
    Thd* t = _curr_thd;
    std::string s(text, size_t(length));
    for (int k = 0; k < t->n_params; k++) s += " :" + std::to_string(static_cast<OMParam*>(t->params)[k].value.val.i4);
    texts.push_back(s);
    if (fail_with) {
        set_error(ERR_LVL_ERROR, fail_with);
        return false;
    }
    return true;
}
const PlSqlOps fake_sql_ops = {fake_lock, fake_exec, fake_into, fake_exec_sql};

struct VmSql : VmTest {
    const DmlPlanOps* saved_plan_ops = nullptr;
    const PlSqlOps* saved_sql_ops = nullptr;
    int saved_reuse = 0;
    void SetUp() override {
        VmTest::SetUp();
        saved_plan_ops = dml_plan_ops;
        saved_sql_ops = pl_sql_ops;
        saved_reuse = g_proc_reuse_cnt;
        dml_plan_ops = &fake_plan_ops;
        pl_sql_ops = &fake_sql_ops;
        plans_made = 0;
        ran.clear();
        texts.clear();
        rows_to_report = 1;
        fail_with = 0;
        more_rows_noted = false;
        installed = nullptr;
        _curr_thd->into_ctl = nullptr;
    }
    void TearDown() override {
        dml_plan_ops = saved_plan_ops;
        pl_sql_ops = saved_sql_ops;
        g_proc_reuse_cnt = saved_reuse;
        VmTest::TearDown();
    }
};

// Pushes one INTEGER parameter pair.
void param(Asm& a, int value) {
    a.op(OP_CONST_I, value);
    a.op(OP_CONST_I, TYPE_I4);
}
// One INTO target group for slot: reference, (bulk: the collection kind,) TypeID, precision.
void target(Asm& a, int slot, bool bulk = false) {
    a.op(OP_L_REF, slot);
    if (bulk) a.op(OP_CONST_I, 1005);
    a.op(OP_CONST_I, TYPE_I4);
    a.op(OP_CONST_I, -1);
}

// An embedded statement with two parameters and FN scalar targets (slots 1..fn); slot 0 is
// the statement slot. The routine returns 1 when it goes on after the statement, 2 from a
// handler of the codes given (in the routine's own frame), and the value top it saw after
// the statement as its second probe.
Procedure* embedded(Asm& a, const char* sql, uint32_t exe_op, int fn, std::vector<int> handled = {}) {
    a.op(OP_ADJ_SP, 1 + fn, 0);
    a.op(OP_CONST_DML, make_const_sql(&a.c, sql, int(strlen(sql))), 0);
    param(a, 11);
    param(a, 22);
    for (int k = 0; k < fn; k++) target(a, 1 + k, exe_op == OP_EXE_DML_BULK);
    if (exe_op == OP_EXE_DML) a.op(exe_op, 0, 2);
    else a.op(exe_op, 0, fn, 2);
    a.op(OP_FREE_DML, 0);
    a.sys(probe_fn, 0);
    a.op(OP_POP);
    a.op(OP_CONST_I, 1);
    a.op(OP_RET, 1);
    int h = a.sys(probe_fn, 0);
    a.op(OP_POP);
    a.op(OP_CONST_I, 2);
    a.op(OP_RET, 1);
    std::vector<std::pair<int, int>> pairs;
    for (int code : handled) pairs.push_back({code, h});
    if (!pairs.empty()) a.set_handlers(0, a.table(pairs));
    return a.done();
}

struct RowCase {
    const char* name;
    const char* sql;
    uint32_t op;
    uint32_t rows;
    bool more_noted;      // the statement layer noted too many rows (DML RETURNING INTO)
    int expect_handled;   // the code the handler sees, 0 when the routine goes on
};
const RowCase row_cases[] = {
    {"select into, one row", "select a", OP_EXE_DML_INTO, 1, false, 0},
    {"select into, no row", "select a", OP_EXE_DML_INTO, 0, false, CODE_NO_DATA},
    {"select into, two rows", "select a", OP_EXE_DML_INTO, 2, false, CODE_MORE_DATA},
    {"select into a record, two rows", "select a", OP_EXE_DML_REC, 2, false, CODE_MORE_DATA},
    {"bare select, no row", "select a", OP_EXE_DML, 0, false, CODE_NO_DATA},
    {"bare select, rows", "select a", OP_EXE_DML, 5, false, 0},
    {"bulk select, no row", "select a", OP_EXE_DML_BULK, 0, false, CODE_NO_DATA},
    {"bulk select, rows", "select a", OP_EXE_DML_BULK, 9, false, 0},
    {"update, no row", "update t", OP_EXE_DML, 0, false, 0},
    {"update returning into, no row", "update t", OP_EXE_DML_INTO, 0, false, 0},
    {"update with too many rows noted", "update t", OP_EXE_DML, 3, true, CODE_MORE_DATA},
};

TEST_F(VmSql, RowCountConditionsReachOnlyAHandlerOfTheSameFrame) {
    for (const RowCase& c : row_cases) {
        SCOPED_TRACE(c.name);
        rows_to_report = c.rows;
        more_rows_noted = c.more_noted;
        int fn = c.op == OP_EXE_DML ? 0 : 1;
        uint32_t op = c.op == OP_EXE_DML_REC ? OP_EXE_DML_INTO : c.op;  // one field: same cells
        // with a handler for both conditions
        Asm a;
        OMVar r{};
        ASSERT_EQ(run(embedded(a, c.sql, op, fn, {CODE_NO_DATA, CODE_MORE_DATA}), &r), 0);
        EXPECT_EQ(r.val.i4, c.expect_handled ? 2 : 1);
        if (!c.expect_handled) {
            EXPECT_EQ(_curr_thd->err_level, 0);  // a finished statement clears the slot
        }
        // without one the condition is dropped and the routine goes on
        Asm b;
        ASSERT_EQ(run(embedded(b, c.sql, op, fn), &r), 0);
        EXPECT_EQ(r.val.i4, 1);
        // either way the parameters and targets are off the stack: only the slots remain
        for (const Probe& p : probes) EXPECT_EQ(p.value_top, 1 + fn);
        probes.clear();
    }
}

TEST_F(VmSql, StatementSeesItsParametersAndTargetsAndTheThreadGetsItsOwnBack) {
    OMParam outer[1] = {};
    _curr_thd->params = outer;
    _curr_thd->n_params = 1;
    DMLIntoCtl outer_ctl{};
    _curr_thd->into_ctl = &outer_ctl;
    Asm a;
    a.op(OP_ADJ_SP, 3, 0);
    a.op(OP_CONST_DML, make_const_sql(&a.c, "select a, b", 11), 0);
    param(a, 11);
    param(a, 22);
    target(a, 1);
    target(a, 2);
    a.op(OP_EXE_DML_INTO, 0, 2, 2);
    a.op(OP_FREE_DML, 0);
    a.op(OP_RET_NULL, 1);
    ASSERT_EQ(run(a.done()), 0);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].params, (std::vector<int>{11, 22}));
    EXPECT_EQ(ran[0].into_kind, INTO_VARS);
    EXPECT_EQ(ran[0].into_count, 2);
    EXPECT_EQ(ran[0].into_limit, -1);
    EXPECT_EQ(ran[0].into_first, cells() + 3 + 4);  // above the slots and the two pairs
    EXPECT_EQ(_curr_thd->params, outer);
    EXPECT_EQ(_curr_thd->n_params, 1);
    EXPECT_EQ(_curr_thd->into_ctl, &outer_ctl);
    _curr_thd->params = nullptr;
    _curr_thd->n_params = 0;
    _curr_thd->into_ctl = nullptr;
}

TEST_F(VmSql, FailingStatementIsAnExceptionOfTheRoutine) {
    fail_with = ERR_DIV_ZERO;  // stands for any error the statement raises
    Asm a;
    OMVar r{};
    ASSERT_EQ(run(embedded(a, "update t", OP_EXE_DML, 0, {19005}), &r), 0);
    EXPECT_EQ(r.val.i4, 2);
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].value_top, 1);  // the pairs were taken before the handler ran
    EXPECT_EQ(_curr_thd->params, nullptr);
    // without a handler the error leaves the run
    Asm b;
    EXPECT_EQ(run(embedded(b, "update t", OP_EXE_DML, 0)), ERR_DIV_ZERO);
}

TEST_F(VmSql, PlanCacheFollowsTheReuseSettingAndUnplannableTextIsPlannedPerRun) {
    // one routine run three times
    struct ReuseCase {
        const char* sql;
        int reuse;
        int plans;
    } cases[] = {{"update t", 1, 3}, {"update t", 0, 1}, {"dyn update t", 0, 3}};
    for (const ReuseCase& c : cases) {
        SCOPED_TRACE(c.sql);
        g_proc_reuse_cnt = c.reuse;
        plans_made = 0;
        Asm a;
        Procedure* p = embedded(a, c.sql, OP_EXE_DML, 0);
        for (int i = 0; i < 3; i++) ASSERT_EQ(run(p), 0);
        EXPECT_EQ(plans_made, c.plans);
        EXPECT_EQ(ran.size(), 3u);
        ran.clear();
    }
}

// Dynamic statements with INTO: planned per execution; the text, the pairs and the
// targets are taken off in every outcome.
TEST_F(VmSql, DynamicIntoPlansEachTimeAndReportsWhatDidNotRun) {
    struct DynCase {
        const char* name;
        const char* sql;
        uint32_t op;
        int expect_err;  // the error the routine's catch-all handler sees (0: ran)
    } cases[] = {
        {"select into", "select a", OP_DYNSQL_INTO, 0},
        {"bulk into with a limit", "select a", OP_DYNSQL_BULK, 0},
        {"syntax error", "bad text", OP_DYNSQL_INTO, ERR_PARSE},
        // a statement that is not a query given INTO targets is an error, not a silent skip
        {"not a query", "ddl create table x", OP_DYNSQL_INTO, ERR_DYN_SQL_RESULT_COUNT},
    };
    for (const DynCase& c : cases) {
        SCOPED_TRACE(c.name);
        ran.clear();
        Asm a;
        a.op(OP_ADJ_SP, 2, 0);
        int loop = a.here();
        a.op(OP_CONST_STR, make_const_str(&a.c, c.sql, int(strlen(c.sql))));
        param(a, 5);
        target(a, 1, c.op == OP_DYNSQL_BULK);
        if (c.op == OP_DYNSQL_BULK) a.op(c.op, 1, 50, 1);
        else a.op(c.op, 1, 1);
        a.op(OP_INC_I, 0);
        a.op(OP_LOAD_VAR, 0);
        a.op(OP_CONST_I, 3);
        int j = a.op(OP_CMPJLI, 0, 0);
        a.patch(j + 1, loop);
        a.patch(j + 2, j + 3);  // out of the loop: the probe below
        a.sys(probe_fn, 0);
        a.op(OP_POP);
        a.op(OP_CONST_I, 0);
        a.op(OP_RET, 1);
        int h = a.sys(probe_fn, 0);
        a.op(OP_POP);
        a.op(OP_CONST_I, -1);
        a.op(OP_RET, 1);
        a.set_handlers(0, a.table({{-1, h}}));
        Procedure* p = a.done();
        OMVar r{};
        clear_error_slot();
        ASSERT_EQ(run(p, &r), 0);
        ASSERT_EQ(probes.size(), 1u);
        EXPECT_EQ(probes[0].value_top, 2);  // only the two slots, every iteration
        probes.clear();
        if (c.expect_err) {
            EXPECT_EQ(r.val.i4, -1);
            EXPECT_EQ(_curr_thd->err_no, c.expect_err);
            EXPECT_TRUE(ran.empty());
        } else {
            EXPECT_EQ(r.val.i4, 0);
            ASSERT_EQ(ran.size(), 3u);
            EXPECT_EQ(ran[0].params, (std::vector<int>{5}));
            EXPECT_EQ(ran[0].into_kind, c.op == OP_DYNSQL_BULK ? INTO_BULK : INTO_VARS);
            EXPECT_EQ(ran[0].into_limit, c.op == OP_DYNSQL_BULK ? 50 : -1);
        }
    }
}

TEST_F(VmSql, TextStatementsRunThroughTheStatementRunner) {
    // EXECUTE IMMEDIATE with USING, then a UTF-8 text without parameters
    Asm a;
    a.op(OP_ADJ_SP, 0, 0);
    a.op(OP_CONST_STR, make_const_str(&a.c, "delete from t where a = ?", 25));
    param(a, 9);
    a.op(OP_DYNA_SQL, 1);
    a.op(OP_CONST_UTFSTR, make_const_utfstr(&a.c, "DROP TABLE \"T1\";", 0));
    a.op(OP_DYNA_UTFSQL);
    a.sys(probe_fn, 0);
    a.op(OP_RET_NULL, 1);
    ASSERT_EQ(run(a.done()), 0);
    EXPECT_EQ(texts, (std::vector<std::string>{"delete from t where a = ? :9", "DROP TABLE \"T1\";"}));
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].value_top, 0);

    // a failing text goes to the routine's handler
    fail_with = ERR_DIV_ZERO;
    Asm b;
    b.op(OP_ADJ_SP, 0, 0);
    b.op(OP_CONST_UTFSTR, make_const_utfstr(&b.c, "CREATE TABLE T1(A INT)", 0));
    b.op(OP_DYNA_UTFSQL);
    b.op(OP_CONST_I, 1);
    b.op(OP_RET, 1);
    int h = b.op(OP_CONST_I, 2);
    b.op(OP_RET, 1);
    b.set_handlers(0, b.table({{19005, h}}));
    OMVar r{};
    ASSERT_EQ(run(b.done(), &r), 0);
    EXPECT_EQ(r.val.i4, 2);

    // a TSQL routine cannot run text
    fail_with = 0;
    texts.clear();
    Asm c;
    c.op(OP_ADJ_SP, 0, 0);
    c.op(OP_CONST_UTFSTR, make_const_utfstr(&c.c, "SELECT 1", 0));
    c.op(OP_DYNA_UTFSQL);
    c.op(OP_RET_NULL, 1);
    Procedure* p = c.done();
    p->language = PROC_LANG_TSQL;
    EXPECT_EQ(run(p), ERR_NOT_SUPPORT_TSQL);
    EXPECT_TRUE(texts.empty());
}

TEST_F(VmSql, DynamicSlotHoldsAPlanOrTheTextPlannedAtEachRun) {
    for (const char* sql : {"update t", "dyn update t"}) {
        SCOPED_TRACE(sql);
        plans_made = 0;
        ran.clear();
        Asm a;
        a.op(OP_ADJ_SP, 1, 0);
        a.op(OP_CONST_STR, make_const_str(&a.c, sql, int(strlen(sql))));
        a.op(OP_DYNA_DML, 0);
        param(a, 1);
        a.op(OP_EXE_DML, 0, 1);
        param(a, 2);
        a.op(OP_EXE_DML, 0, 1);
        a.op(OP_FREE_DML, 0);
        a.sys(probe_fn, 0);
        a.op(OP_RET_NULL, 1);
        ASSERT_EQ(run(a.done()), 0);
        // a plan made once serves both runs; a text is planned for each run
        EXPECT_EQ(plans_made, sql[0] == 'd' ? 2 : 1);
        ASSERT_EQ(ran.size(), 2u);
        EXPECT_EQ(ran[1].params, (std::vector<int>{2}));
        EXPECT_EQ(cells()[0].len_word, 0u);  // FREE_DML emptied the slot
    }
    // a text that never plans fails at its run with the planner's error, not before
    Asm b;
    b.op(OP_ADJ_SP, 1, 0);
    b.op(OP_CONST_STR, make_const_str(&b.c, "bad text", 8));
    b.op(OP_DYNA_DML, 0);
    b.sys(probe_fn, 0);
    b.op(OP_POP);
    b.op(OP_EXE_DML, 0, 0);
    b.op(OP_RET_NULL, 1);
    probes.clear();
    EXPECT_EQ(run(b.done()), ERR_PARSE);
    EXPECT_EQ(probes.size(), 1u);
}

}  // namespace

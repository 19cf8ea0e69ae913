// test_table_default.cpp: defaults of new rows on a hand-made table (each rule of
// get_default_val, serial columns of each width) and row trigger calls through a fake
// procedure runner: applicability, the five trigger variables, WHEN conditions, no
// self-firing, at most ten levels, and a failing body leaving the thread as it was.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/threads/maint_thds.h"
#include "core/base/thd.h"
#include "exec/init/exec_init.h"
#include "exec/expr/proc_call.h"
#include "harness/fake_session.h"
#include "raise_util.h"
#include "exec/expr/make_eval.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"
#include "types/composite/composite.h"
#include "types/registry.h"
#include "types/registry_setup.h"
#include "types/scalar/decimal.h"
#include "types/seams/sequences.h"
#include "txn/trans.h"
#include "types/convert.h"

namespace {

// Runs the default rules and the trigger runner on the current thread with two function tables
// swapped: seq_ops, so that serial columns draw from a counter the test sets, and cons_exec_ops,
// so that a trigger's procedure call lands in g_body. Each fixture copies a full table, overrides
// entries in the copy and points the global at it; TearDown has to undo this because the copy dies
// with the fixture. A trigger test sets g_body before calling run_trigger, and the body can
// inspect the thread's value stack and row pointers while the trigger is running.
int64_t g_next_seq = 0;
int g_seq_calls = 0;
// Ignores which sequence it is given, so the serial columns draw consecutive numbers from one
// counter and the order of the calls shows in the values.
int64_t fake_next(Sequence*) {
    g_seq_calls++;
    return g_next_seq++;
}

enum Col { C_DEL, C_LBL, C_DEF, C_TS, C_SER4, C_SER8, C_SERN, C_VER, C_NN, C_PLAIN, C_COUNT };

struct DefaultTest : ::testing::Test {
    TField f[C_COUNT]{};
    Table t{};
    SeqOps seq{};
    FakeSession sess;
    DBC* saved_sess = nullptr;

    void SetUp() override {
        ensure_type_registry();
        init_exec_seams();
        auto col = [&](Col i, const char* name, TypeID type, int prec = -1) {
            f[i].name = const_cast<char*>(name);
            f[i].type = get_sys_type(type);
            f[i].prec = prec;
            f[i].ts_kind = 'n';
        };
        col(C_DEL, "GONE", TYPE_I4);
        f[C_DEL].deleted = 1;
        col(C_LBL, "LBL", TYPE_I8);
        f[C_LBL].ols_pid = 3;
        col(C_DEF, "D", TYPE_I4);
        OMVar v{};
        var_set_fixed(&v, 4);
        v.val.i4 = 42;
        f[C_DEF].def_val = make_const_node(g_mem, &v, TYPE_I4);
        col(C_TS, "TS", TYPE_I8);
        f[C_TS].ts_kind = 'u';
        col(C_SER4, "S4", TYPE_I4);
        col(C_SER8, "S8", TYPE_I8);
        col(C_SERN, "SN", TYPE_NUM, 20 << 16);
        // A serial column is NOT NULL as well, so the serial rule must win over the one that
        // leaves a NOT NULL column without a default untouched.
        for (Col c : {C_SER4, C_SER8, C_SERN}) f[c].is_serial = f[c].not_null = 1;
        col(C_VER, "V", TYPE_ROWVER);
        col(C_NN, "NN", TYPE_I4);
        f[C_NN].not_null = 1;
        col(C_PLAIN, "P", TYPE_CHAR, 20);
        t.fields = f;
        t.field_num = C_COUNT;
        seq = seq_ops_default;
        seq.get_next_seq_val = fake_next;
        seq_ops = &seq;
        saved_sess = _curr_thd->session;
        sess.dbc.policy = 0x0002000000000005ll;
        _curr_thd->session = &sess.dbc;
    }
    void TearDown() override {
        seq_ops = &seq_ops_default;
        _curr_thd->session = saved_sess;
    }
    static bool marked(const OMVar& v) { return (v.buf_word & VAR_COL_CHANGED) != 0; }
};

TEST_F(DefaultTest, EachRuleFillsItsColumn) {
    Record* r = make_record(C_COUNT, false);
    var_set_bytes(&r->cols[C_PLAIN], "an old value longer than eight", 30);  // released to NULL
    var_set_fixed(&r->cols[C_NN], 4);
    r->cols[C_NN].val.i4 = 9;
    g_next_seq = (int64_t(1) << 32) + 5;  // the narrow column keeps the low 32 bits
    int64_t before = sys_time_us;
    // Columns are filled in enum order, and the three serial ones take 2^32 + 5, + 6 and + 7.
    // Changing their order in the enum changes the expected values.
    for (int c = 0; c < C_COUNT; c++) get_default_val(&t, r, c);
    EXPECT_TRUE(marked(r->cols[C_DEL]));
    EXPECT_EQ(r->cols[C_LBL].val.i8, 0x0002000000000005ll);
    EXPECT_EQ(r->cols[C_DEF].val.i4, 42);
    EXPECT_GE(r->cols[C_TS].val.i8, before);
    EXPECT_EQ(var_len(&r->cols[C_TS]), 8u);
    EXPECT_EQ(var_len(&r->cols[C_SER4]), 4u);
    // 2^32 + 5 is 4294967301, whose low 32 bits are 5.
    EXPECT_EQ(r->cols[C_SER4].val.i4, 5);
    EXPECT_EQ(r->cols[C_SER8].val.i8, (int64_t(1) << 32) + 6);  // one value per column
    OMVar n{};
    ASSERT_TRUE(convert_data(&r->cols[C_SERN], TYPE_NUM, &n, TYPE_I8, -1));
    EXPECT_EQ(n.val.i8, (int64_t(1) << 32) + 7);
    EXPECT_EQ(var_len(&r->cols[C_VER]), 8u);
    EXPECT_EQ(r->cols[C_VER].val.i8, int64_t(_curr_thd->trans ? _curr_thd->trans->trans_id : 0));
    // NOT NULL without a default: unchanged and unmarked, for the column checks to refuse.
    EXPECT_FALSE(marked(r->cols[C_NN]));
    EXPECT_EQ(r->cols[C_NN].val.i4, 9);
    EXPECT_TRUE(var_is_null(&r->cols[C_PLAIN]));
    EXPECT_TRUE(marked(r->cols[C_PLAIN]));
    // A null own_buf shows that the old value's buffer was given up, not just hidden behind a NULL
    // mark.
    EXPECT_EQ(r->cols[C_PLAIN].own_buf, nullptr);
    for (int c = 0; c < C_COUNT; c++) EXPECT_EQ(marked(r->cols[c]), c != C_NN) << c;
    EXPECT_EQ(catch_ex([&] { get_default_val(&t, r, C_COUNT); }).level, ERR_LVL_SYSEX);
}

// ---------------------------------------------------------------- triggers

std::function<void(Procedure*)> g_body;
int g_closed = 0;
// The Procedure serves only as an identity that index_of turns into a trigger number; what runs is
// g_body, which must be set first because calling an empty std::function throws.
void fake_call(Procedure* p) { g_body(p); }
void fake_close() { g_closed++; }

struct TriggerTest : ::testing::Test {
    ConsExecOps ops{};
    std::vector<OMVar> stack = std::vector<OMVar>(1100);
    void* saved_stack = nullptr;
    int saved_top = 0;
    // Twelve triggers leave two beyond the limit of ten levels, so a chain can try to go past it.
    Procedure procs[12]{};
    Trigger trigs[12]{};

    void SetUp() override {
        ensure_type_registry();
        init_exec_seams();
        ops = *cons_exec_ops;
        ops.call_proc = fake_call;
        ops.close_proc_cursors = fake_close;
        cons_exec_ops = &ops;
        saved_stack = _curr_thd->value_stack;
        saved_top = _curr_thd->value_top;
        _curr_thd->value_stack = stack.data();
        // A base other than zero tells a stack top that was restored from one that was merely
        // reset.
        _curr_thd->value_top = 3;
        for (int i = 0; i < 12; i++) {
            trigs[i].events = TRIG_INSERT | TRIG_UPDATE;
            trigs[i].timing = TRIG_BEFORE;
            trigs[i].level = 1;
            trigs[i].proc = &procs[i];
        }
        g_closed = 0;
    }
    void TearDown() override {
        cons_exec_ops = &cons_exec_ops_exec;
        _curr_thd->value_stack = saved_stack;
        _curr_thd->value_top = saved_top;
    }
    int index_of(Procedure* p) { return int(p - procs); }
};

TEST_F(TriggerTest, RunsOnlyMatchingTriggersWithTheirVariables) {
    Record* n = make_record(2, false);
    std::vector<int> ran;
    g_body = [&](Procedure* p) {
        ran.push_back(index_of(p));
        Thd* thd = _curr_thd;
        // The five variables are the topmost cells, indexes 3 to 7 once the top has moved from 3
        // to 8: NEW, OLD, then the inserting, updating and deleting flags.
        auto* cells = static_cast<OMVar*>(thd->value_stack) + thd->value_top - 5;
        EXPECT_EQ(thd->value_top, 8);
        EXPECT_TRUE(pls_is_obj(&cells[0]));
        EXPECT_EQ(cells[0].val.ptr, n);
        EXPECT_TRUE(var_is_null(&cells[1]));  // no OLD row on insert
        EXPECT_EQ(var_truth(&cells[2]), 1);   // INSERTING
        EXPECT_EQ(var_truth(&cells[3]), 0);
        EXPECT_EQ(var_truth(&cells[4]), 0);
        EXPECT_EQ(thd->new_rec, n);
    };
    EXPECT_EQ(run_trigger(&trigs[0], n, nullptr, TRIG_INSERT, TRIG_BEFORE), 1);
    // A trigger that does not apply also answers 1; in these tests 0 comes back only for a run
    // refused by the nesting rules.
    EXPECT_EQ(run_trigger(&trigs[1], n, nullptr, TRIG_DELETE, TRIG_BEFORE), 1);  // other event
    EXPECT_EQ(run_trigger(&trigs[2], n, nullptr, TRIG_INSERT, TRIG_AFTER), 1);   // other timing
    EXPECT_EQ(ran, std::vector<int>{0});
    EXPECT_EQ(_curr_thd->value_top, 3);
    EXPECT_EQ(_curr_thd->new_rec, nullptr);
}

TEST_F(TriggerTest, StatementAndLogonBodiesTakeOnlyTheEventFlags) {
    std::vector<int> tops;
    std::vector<int> flags;
    g_body = [&](Procedure*) {
        Thd* thd = _curr_thd;
        tops.push_back(thd->value_top);
        auto* cells = static_cast<OMVar*>(thd->value_stack) + thd->value_top - 3;
        // -1 separates a NULL flag from a false one, so the zeros expected below prove real false
        // values.
        for (int i = 0; i < 3; i++) flags.push_back(var_is_null(&cells[i]) ? -1 : var_truth(&cells[i]));
    };
    trigs[0].level = 2;
    EXPECT_EQ(run_trigger(&trigs[0], nullptr, nullptr, TRIG_UPDATE, TRIG_BEFORE), 1);
    // a database-level AFTER LOGON trigger: no rows, every event flag false
    trigs[1].level = 0;
    trigs[1].events = 8;
    trigs[1].timing = TRIG_AFTER;
    EXPECT_EQ(run_trigger(&trigs[1], nullptr, nullptr, 8, TRIG_AFTER), 1);
    EXPECT_EQ(tops, (std::vector<int>{6, 6}));
    // An update sets only the second flag; event 8 sets none of the three.
    EXPECT_EQ(flags, (std::vector<int>{0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(_curr_thd->value_top, 3);
}

TEST_F(TriggerTest, NeverInsideItselfAndAtMostTenLevels) {
    // A body that fires itself again (an update of its own table) does not run inside.
    int runs = 0, inner = -1;
    g_body = [&](Procedure* p) {
        runs++;
        // The trigger is still running at this point, so the call answers 0 without entering the
        // body and runs stays 1; the outer call still answers 1.
        inner = run_trigger(&trigs[index_of(p)], nullptr, nullptr, TRIG_UPDATE, TRIG_BEFORE);
    };
    EXPECT_EQ(run_trigger(&trigs[0], nullptr, nullptr, TRIG_UPDATE, TRIG_BEFORE), 1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(inner, 0);
    // Each body fires the next trigger: ten run, the eleventh does not.
    std::vector<int> answers;
    int deepest = -1;
    g_body = [&](Procedure* p) {
        int i = index_of(p);
        deepest = std::max(deepest, i);
        // Triggers 0 to 9 make ten levels, and the call for trigger 10 answers 0. The bound on i
        // keeps the chain inside the array should the limit not hold.
        if (i + 1 < 12) answers.push_back(run_trigger(&trigs[i + 1], nullptr, nullptr, TRIG_UPDATE, TRIG_BEFORE));
    };
    EXPECT_EQ(run_trigger(&trigs[0], nullptr, nullptr, TRIG_UPDATE, TRIG_BEFORE), 1);
    EXPECT_EQ(deepest, 9);
    ASSERT_FALSE(answers.empty());
    // An answer is stored only after the nested call returns, so the list fills from the deepest
    // level outwards.
    EXPECT_EQ(answers.front(), 0);  // the innermost answer comes first
    EXPECT_EQ(_curr_thd->value_top, 3);
    // The nesting count is back at zero: a new chain runs ten again.
    deepest = -1;
    // deepest keeps a maximum, so it too had to be reset, or the earlier 9 would satisfy the check
    // below.
    answers.clear();
    run_trigger(&trigs[0], nullptr, nullptr, TRIG_UPDATE, TRIG_BEFORE);
    EXPECT_EQ(deepest, 9);
}

TEST_F(TriggerTest, FailingBodyLeavesEveryStackAsBefore) {
    Record* n = make_record(1, false);
    Record* o = make_record(1, false);
    Record* outer_new = make_record(1, false);
    // A row already in place shows that the earlier value is put back, where a null start could
    // not tell restoring from clearing.
    _curr_thd->new_rec = outer_new;
    int level = _curr_thd->nest_level;
    g_body = [&](Procedure* p) {
        _curr_thd->nest_level = level + 3;  // the failing body left calls open
        _curr_thd->value_top += 7;
        // Trigger 0 fires trigger 1, whose error passes through this call, so trigger 0 fails with
        // the inner error and does not reach its own raise.
        if (index_of(p) == 0) run_trigger(&trigs[1], n, o, TRIG_UPDATE, TRIG_BEFORE);
        om_raise(ERR_LVL_ERROR, ERR_CHECK_VIOLATED);
    };
    EXPECT_EQ(catch_ex([&] { run_trigger(&trigs[0], n, o, TRIG_UPDATE, TRIG_BEFORE); }).number, ERR_CHECK_VIOLATED);
    EXPECT_EQ(_curr_thd->value_top, 3);
    EXPECT_EQ(_curr_thd->nest_level, level);
    EXPECT_EQ(_curr_thd->new_rec, outer_new);
    EXPECT_EQ(_curr_thd->old_rec, nullptr);
    EXPECT_EQ(g_closed, 2);  // the inner and the outer failure each closed cursors
    // The trigger stack is empty again: the same trigger runs at once.
    g_body = [&](Procedure*) {};
    // A trigger still counted as running would answer 0 here, as in the self-firing test.
    EXPECT_EQ(run_trigger(&trigs[0], n, o, TRIG_UPDATE, TRIG_BEFORE), 1);
    _curr_thd->new_rec = nullptr;
}

TEST_F(TriggerTest, WhenConditionIsTrueOnlyForTrue) {
    TType* i4 = get_sys_type(TYPE_I4);
    Operator* gt = get_operator(">", i4, i4);
    ASSERT_NE(gt, nullptr);
    OMVar zero{};
    var_set_fixed(&zero, 4);
    // NEW.X > 0
    trigs[0].when = make_oper_node(g_mem, gt, make_new_data(g_mem, 0, TYPE_I4, 0, 0), make_const_node(g_mem, &zero, TYPE_I4));
    Record* r = make_record(1, false);
    // The cell is still NULL, so NEW.X > 0 is unknown, and unknown does not satisfy the condition.
    EXPECT_FALSE(check_trig_cond(&trigs[0], r, nullptr));  // NULL
    var_set_fixed(&r->cols[0], 4);
    r->cols[0].val.i4 = 1;
    EXPECT_TRUE(check_trig_cond(&trigs[0], r, nullptr));
    r->cols[0].val.i4 = -1;
    EXPECT_FALSE(check_trig_cond(&trigs[0], r, nullptr));
    EXPECT_TRUE(check_trig_cond(&trigs[1], r, nullptr));  // no WHEN
    EXPECT_EQ(_curr_thd->new_rec, nullptr);
}

}  // namespace

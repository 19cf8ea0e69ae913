// test_ddl_procedure.cpp: stored procedures and functions on a real catalog: CREATE [OR
// REPLACE] [FORCE] PROCEDURE/FUNCTION through run_command (the SYS_PROCEDURES row, the
// registry entry, the refusals in their order), opening and compiling routines into the
// catalog cache (by name and by id, a reload after the cache lost them, invalid rows and
// texts that no longer compile), the dependencies and the invalidation of callers,
// RECOMPILE, DROP with and without CASCADE, the drop right, and the overload score.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/stored_code/procedure.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/drops/table_drop.h"
#include "core/threads/task_pool.h"
#include "exec/expr/proc_call.h"
#include "stmt/cursor/exec_routine.h"
#include "core/threads/task_pool_test_hooks.h"
#include "ddl_fixture.h"
#include "pl/compiler/compiler.h"
#include "pl/compiler/proc_load.h"
#include "pl/compiler/trig_compile.h"
#include "catalog/stored_code/trigger.h"
#include "catalog/tables/table_open.h"
#include "sql/analyze/anal_seams.h"
#include "sql/analyze/analyze.h"

namespace {

std::vector<std::string> g_calls;

void fake_remove_acls(int, int id, int type) {
    g_calls.push_back("remove_acls(" + std::to_string(id) + "," + std::to_string(type) + ")");
}

struct DdlProcTest : DdlCataTest {
    TableDropOps drop_ops{};
    const SchemaObjOps* saved_objs = nullptr;
    const DdlNotifyOps* saved_notices = nullptr;
    const NamedDropOps* saved_drops = nullptr;
    const ProcCompileOps* saved_compile = nullptr;
    const AnalUpOps* saved_up = nullptr;
    MemCtx* saved_task_mem = nullptr;
    void start() override {
        DdlCataTest::start();
        // the validity task is queued, not run: no worker exists here
        saved_task_mem = task_mem;
        if (!task_mem) task_mem = create_bin_mem(g_mem, 4096, true);
        g_calls.clear();
        saved_objs = schema_obj_ops;
        saved_notices = ddl_notify_ops;
        saved_drops = named_drop_ops;
        saved_compile = proc_compile_ops;
        saved_up = anal_up_ops;
        install_procedure_ops();  // as at start
        install_proc_compile_ops();
        init_pl_compiler_seams();
        drop_ops = table_drop_ops_default;
        drop_ops.remove_acls = fake_remove_acls;
        table_drop_ops = &drop_ops;
    }
    void TearDown() override {
        test_task_pool_drain();
        table_drop_ops = &table_drop_ops_default;
        schema_obj_ops = saved_objs;
        ddl_notify_ops = saved_notices;
        named_drop_ops = saved_drops;
        proc_compile_ops = saved_compile;
        anal_up_ops = saved_up;
        DdlCataTest::TearDown();
    }
    // The SYS_PROCEDURES row of that name (numbers and booleans as text); empty when none.
    std::map<std::string, std::string> row(const char* name) {
        OMVar k = text(name);
        CScan s(DB, tab(SYSTAB_PROCEDURES), "PROC_NAME", &k, false);
        std::map<std::string, std::string> m;
        if (!s.begin() || !s.next()) return m;
        for (const char* c : {"DB_ID", "SCHEMA_ID", "USER_ID", "PROC_ID"}) m[c] = std::to_string(get_field_i4(&s, c));
        m["VALID"] = get_field_bool(&s, "VALID") ? "1" : "0";
        m["IS_SYS"] = get_field_bool(&s, "IS_SYS") ? "1" : "0";
        for (const char* c : {"LANGUAGE", "RET_TYPE", "COMMENTS"}) {
            const char* v = get_field_str(&s, c);
            m[c] = v ? v : "<null>";
        }
        const char* define = get_field_clob(&s, "DEFINE");
        m["DEFINE"] = define ? define : "<null>";
        return m;
    }
    // run with the statement as the request text, which CREATE stores
    int run(const char* sql) {
        _curr_thd->cur_sql = sql;
        int r = DdlCataTest::run(sql);
        _curr_thd->cur_sql = nullptr;
        return r;
    }
    int id_of(const char* name) {
        auto r = row(name);
        return r.empty() ? 0 : std::stoi(r["PROC_ID"]);
    }
    // The ids the object's SYS_DEPENDS rows name as depended on.
    std::vector<int> depends_of(int id) {
        OMVar k = i4(id);
        CScan s(DB, tab(SYSTAB_DEPENDS), "OBJ_ID2", &k, false);
        std::vector<int> v;
        if (s.begin())
            while (s.next()) v.push_back(get_field_i4(&s, "OBJ_ID1"));
        return v;
    }
    Procedure* open(const char* name) {
        Procedure* p = nullptr;
        EXPECT_EQ(raised([&] { p = open_procedure(DB, 1, name, LOCK_NONE); }), 0);
        return p;
    }
    static Procedure* cached(int id) {
        OMDBObj* o = cache_get_obj(DB, id);
        return o && o->obj_type == OBJ_TYPE_ROUTINE ? reinterpret_cast<Procedure*>(o) : nullptr;
    }
};

const char* const F1 = "CREATE FUNCTION F1(a INTEGER, b INTEGER DEFAULT 2) RETURN INTEGER COMMENT 'adds' AS "
                       "BEGIN RETURN a + b; END";
const char* const F2 = "CREATE FUNCTION F2(x INTEGER) RETURN INTEGER AS BEGIN RETURN F1(x) * 10; END";

// The analysis sees how deep the compiler's trial compiles are nested: the operand of an
// operand is typed by a trial inside a trial (2, where a statement may be given up
// silently). A name it looks up among the variables in vain sets the count back to 0, so
// the unknown name is reported, not swallowed.
std::vector<int> g_trial_levels;
const AnalUpOps* g_pl_up = nullptr;
int record_trial_level() {
    int level = g_pl_up->pl_trial_level();
    g_trial_levels.push_back(level);
    return level;
}

TEST_F(DdlProcTest, TheAnalysisSeesTheTrialDepthAndAFailedLookupEndsTheSilence) {
    ASSERT_EQ(run("CREATE TABLE T9 (A INTEGER)"), 0) << _curr_thd->err_text;
    g_pl_up = anal_up_ops;
    AnalUpOps recorder = *anal_up_ops;
    recorder.pl_trial_level = record_trial_level;
    anal_up_ops = &recorder;

    g_trial_levels.clear();
    EXPECT_EQ(run("CREATE FUNCTION TL(x INTEGER) RETURN INTEGER AS y INTEGER; "
                  "BEGIN y := ((SELECT A FROM T9 WHERE A = x) + 1) + 2; RETURN y; END"),
              0)
        << _curr_thd->err_text;
    ASSERT_FALSE(g_trial_levels.empty());
    EXPECT_EQ(g_trial_levels.front(), 2) << "the innermost trial analyses first";

    g_trial_levels.clear();
    EXPECT_EQ(run("CREATE FUNCTION TB(x INTEGER) RETURN INTEGER AS y INTEGER; "
                  "BEGIN y := ((SELECT NOSUCH FROM T9) + 1) + 2; RETURN y; END"),
              ERR_PL_COMPILE);
    ASSERT_GE(g_trial_levels.size(), 2u);
    EXPECT_EQ(g_trial_levels[0], 2);
    EXPECT_EQ(g_trial_levels[1], 0) << "cleared by the failed variable lookup";
    anal_up_ops = g_pl_up;
    clear_error_slot();  // the queued compile errors, as the request handler drops them
}

// A trigger body marks the columns of its table whose old values it reads, as keys mark
// theirs, so that an old row built for a change carries them: OLD.c in its SQL (through
// the analysis) and :OLD.c in its procedural code; the columns it does not read stay
// unmarked.
TEST_F(DdlProcTest, ATriggerMarksTheOldColumnsItReads) {
    ASSERT_EQ(run("CREATE TABLE TT (A INTEGER, B INTEGER, C INTEGER, D INTEGER)"), 0) << _curr_thd->err_text;
    ASSERT_EQ(run("CREATE TABLE TLOG (V INTEGER)"), 0) << _curr_thd->err_text;
    const TrigCompileOps* saved_trig = trig_compile_ops;
    install_trig_compile_ops();
    EXPECT_EQ(run("CREATE TRIGGER TT_T AFTER UPDATE ON TT FOR EACH ROW BEGIN "
                  "IF :OLD.B > 0 THEN UPDATE TLOG SET V = OLD.C; END IF; END"),
              0)
        << _curr_thd->err_text;
    trig_compile_ops = saved_trig;
    Table* t = open_table(DB, "TT", LOCK_NONE, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->fields[0].key_used);
    EXPECT_TRUE(t->fields[1].key_used);
    EXPECT_TRUE(t->fields[2].key_used);
    EXPECT_FALSE(t->fields[3].key_used);
}

TEST_F(DdlProcTest, CreateWritesTheRowAndTheRegistryEntry) {
    ASSERT_EQ(run(F1), 0);
    auto r = row("F1");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r["DB_ID"], std::to_string(DB));
    EXPECT_EQ(r["SCHEMA_ID"], "1");
    EXPECT_EQ(r["USER_ID"], "1");
    EXPECT_EQ(r["LANGUAGE"].substr(0, 5), "PLSQL");
    EXPECT_EQ(r["RET_TYPE"].substr(0, 7), "INTEGER");
    EXPECT_EQ(r["VALID"], "1");
    EXPECT_EQ(r["IS_SYS"], "0");
    EXPECT_EQ(r["COMMENTS"], "adds");
    EXPECT_EQ(r["DEFINE"], F1);
    ObjInfo o = get_obj_info(DB, 1, "F1");
    EXPECT_EQ(o.type, OBJ_TYPE_ROUTINE);
    EXPECT_EQ(o.obj_id, std::stoi(r["PROC_ID"]));

    // a procedure stores no return type; a qualified name is stored bare
    ASSERT_EQ(run("CREATE PROCEDURE SYSDBA.P1(a OUT INTEGER) AS BEGIN a := 1; END"), 0);
    EXPECT_EQ(row("P1")["RET_TYPE"], "<null>");
    EXPECT_EQ(get_obj_info(DB, 1, "P1").type, OBJ_TYPE_ROUTINE);
}

TEST_F(DdlProcTest, RefusalsComeInTheirOrderAndLeaveNothing) {
    ASSERT_EQ(run(F1), 0);
    committed([] { make_table(9000, "T"); });
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"CREATE FUNCTION F1(a INTEGER) RETURN INTEGER AS BEGIN RETURN a; END", 364},
        {"CREATE OR REPLACE PROCEDURE T AS BEGIN NULL; END", 364},
        {"CREATE PROCEDURE A.B.C.D AS BEGIN NULL; END", 279},
        {"CREATE PROCEDURE NOSCHEMA.X AS BEGIN NULL; END", 280},
        {"CREATE PROCEDURE BAD1(a NO_SUCH_TYPE) AS BEGIN NULL; END", 623},
        {"CREATE FUNCTION BAD2 RETURN NO_SUCH_TYPE AS BEGIN RETURN 1; END", 70},
        {"CREATE PROCEDURE BAD3(a INTEGER, A INTEGER) AS BEGIN NULL; END", 679},
        {"CREATE PROCEDURE BAD4 AS BEGIN nothing_here := 1; END", 597},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.sql), c.err) << c.sql;
        clear_error_slot();
    }
    for (const char* n : {"BAD1", "BAD2", "BAD3", "BAD4", "T"}) EXPECT_TRUE(row(n).empty()) << n;
}

TEST_F(DdlProcTest, ForceStoresAnInvalidRoutineThatOpensToNothing) {
    ASSERT_EQ(run("CREATE FORCE PROCEDURE PF AS BEGIN nothing_here := 1; END"), 0);
    EXPECT_EQ(_curr_thd->err_level, ERR_LVL_NOTICE);
    EXPECT_EQ(_curr_thd->err_no, 597);
    clear_error_slot();
    auto r = row("PF");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r["VALID"], "0");
    EXPECT_TRUE(depends_of(std::stoi(r["PROC_ID"])).empty());
    // by id: nothing, nothing recorded; by name: nothing, 896 recorded
    Procedure* p = nullptr;
    EXPECT_EQ(raised([&] { p = open_procedure(DB, std::stoi(r["PROC_ID"]), LOCK_NONE); }), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(_curr_thd->err_level, 0);
    EXPECT_EQ(raised([&] { p = open_procedure(DB, 1, "PF", LOCK_NONE); }), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(_curr_thd->err_no, 896);
    clear_error_slot();
    // the analysis's lookup refuses it rather than trying the name's next meaning
    EXPECT_EQ(raised([&] { schema_obj_ops->open_procedure(DB, 1, "PF", LOCK_NONE); }), 896);
    clear_error_slot();
    // a text that compiles brings it back
    ASSERT_EQ(run("CREATE OR REPLACE PROCEDURE PF AS BEGIN NULL; END"), 0);
    EXPECT_EQ(row("PF")["VALID"], "1");
    EXPECT_EQ(row("PF")["PROC_ID"], r["PROC_ID"]);
    EXPECT_NE(open("PF"), nullptr);
}

TEST_F(DdlProcTest, OpenCompilesOnceCachesAndLoadsAgainAfterClose) {
    ASSERT_EQ(run(F1), 0);
    const int id = id_of("F1");
    EXPECT_EQ(cached(id), nullptr) << "CREATE does not cache the routine";
    Procedure* p = open("F1");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->valid);
    EXPECT_EQ(p->obj_id, id);
    EXPECT_EQ(p->hdr.obj_id, id);
    EXPECT_EQ(p->hdr.obj_type, OBJ_TYPE_ROUTINE);
    EXPECT_STREQ(p->name, "F1");
    ASSERT_NE(p->ret_type, nullptr);
    EXPECT_EQ(p->ret_type->type_id, TYPE_I4);
    ASSERT_EQ(length(p->params), 2);
    auto* b = static_cast<FormalParam*>(lfirst(lnext(p->params)));
    EXPECT_STREQ(b->name, "B");
    EXPECT_NE(b->default_value, nullptr);
    EXPECT_EQ(b->mode, 1);
    EXPECT_GT(p->n_code, 0);
    EXPECT_EQ(p->rights_mode, PROC_RIGHTS_DEFINER);
    EXPECT_EQ(cached(id), p);
    EXPECT_EQ(open("F1"), p) << "the second open is the cache's";
    // the cache lost it (a restart, a notice): the next open compiles the row again
    close_procedure(p);
    EXPECT_EQ(cached(id), nullptr);
    Procedure* again = nullptr;
    EXPECT_EQ(raised([&] { again = open_procedure(DB, id, LOCK_NONE); }), 0);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->valid);
    EXPECT_EQ(cached(id), again);
    // a notice of another node closes it the same way
    close_obj(&again->hdr, 0);
    EXPECT_EQ(cached(id), nullptr);
    // a name that is no routine: nothing, nothing recorded
    EXPECT_EQ(open("NO_SUCH"), nullptr);
    EXPECT_EQ(_curr_thd->err_level, 0);
}

TEST_F(DdlProcTest, ATextThatNoLongerCompilesOpensToNothingWith896) {
    ASSERT_EQ(run(F1), 0);
    const int id = id_of("F1");
    committed([&] {
        replace_proc(DB, "F1", nullptr, 1, 1, id, "INTEGER",
                     "CREATE FUNCTION F1 RETURN INTEGER AS BEGIN RETURN gone; END", nullptr, true);
    });
    EXPECT_EQ(row("F1")["COMMENTS"], "adds") << "a null comment keeps the stored one";
    Procedure* p = nullptr;
    EXPECT_EQ(raised([&] { p = open_procedure(DB, 1, "F1", LOCK_NONE); }), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(_curr_thd->err_no, 896);
    EXPECT_EQ(_curr_thd->parse_errs, nullptr) << "the compile's queued errors are not left behind";
    EXPECT_EQ(cached(id), nullptr);
    EXPECT_EQ(_curr_thd->opening, nullptr);
    EXPECT_EQ(test_task_pool_drain(), 1) << "the row's invalidation is queued as a task of its own";
    EXPECT_EQ(row("F1")["VALID"], "1") << "not written in the caller's transaction";
    clear_error_slot();
    // by id nothing is recorded and nothing queued
    EXPECT_EQ(raised([&] { p = open_procedure(DB, id, LOCK_NONE); }), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(_curr_thd->err_level, 0);
    EXPECT_EQ(test_task_pool_drain(), 0);
}

TEST_F(DdlProcTest, ReplacingACalleeInvalidatesCallersAndRecompileMendsThem) {
    ASSERT_EQ(run(F1), 0);
    ASSERT_EQ(run(F2), 0);
    const int f1 = id_of("F1"), f2 = id_of("F2");
    EXPECT_EQ(depends_of(f2), std::vector<int>{f1});
    Procedure* caller = open("F2");
    ASSERT_NE(caller, nullptr);
    // a call that does not fit is a compile error of the caller
    EXPECT_EQ(run("CREATE FUNCTION F3 RETURN INTEGER AS BEGIN RETURN F1(1, 2, 3); END"), 597);
    clear_error_slot();

    // OR REPLACE keeps the id, the registry entry and the comment when none is written
    ASSERT_EQ(run("CREATE OR REPLACE FUNCTION F1(a INTEGER, b INTEGER DEFAULT 3) RETURN INTEGER AS "
                  "BEGIN RETURN a * b; END"),
              0);
    EXPECT_EQ(id_of("F1"), f1);
    EXPECT_EQ(row("F1")["COMMENTS"], "adds");
    EXPECT_EQ(get_obj_info(DB, 1, "F1").obj_id, f1);
    EXPECT_EQ(cached(f2), nullptr) << "the caller's cached copy is closed";
    EXPECT_EQ(row("F2")["VALID"], "0");
    EXPECT_EQ(open("F2"), nullptr);
    clear_error_slot();

    ASSERT_EQ(run("ALTER FUNCTION F2 RECOMPILE"), 0);
    EXPECT_EQ(row("F2")["VALID"], "1");
    EXPECT_EQ(depends_of(f2), std::vector<int>{f1}) << "registered again from the new compile";
    EXPECT_NE(open("F2"), nullptr);
    // a recompile of a valid routine keeps its dependencies
    ASSERT_EQ(run("ALTER FUNCTION F2 RECOMPILE"), 0);
    EXPECT_EQ(depends_of(f2), std::vector<int>{f1});
    EXPECT_EQ(run("ALTER PROCEDURE NO_SUCH RECOMPILE"), 509);
    clear_error_slot();

    // an empty comment clears it
    ASSERT_EQ(run("CREATE OR REPLACE FUNCTION F1(a INTEGER) RETURN INTEGER COMMENT '' AS BEGIN RETURN a; END"), 0);
    EXPECT_EQ(row("F1")["COMMENTS"], "<null>");
}

TEST_F(DdlProcTest, DropRefusesWhileSomethingDependsUnlessCascade) {
    ASSERT_EQ(run(F1), 0);
    ASSERT_EQ(run(F2), 0);
    const int f1 = id_of("F1"), f2 = id_of("F2");
    ASSERT_NE(open("F1"), nullptr);
    EXPECT_EQ(run("DROP FUNCTION F1"), 218);
    EXPECT_FALSE(row("F1").empty());
    clear_error_slot();
    EXPECT_EQ(run("DROP PROCEDURE NO_SUCH"), 509);
    clear_error_slot();
    // a user without the right
    _curr_thd->user_id = 77;
    fs.dbc.curr_user_id = 77;
    EXPECT_EQ(run("DROP FUNCTION SYSDBA.F2"), 168);
    clear_error_slot();
    _curr_thd->user_id = 1;
    fs.dbc.curr_user_id = 1;

    ASSERT_EQ(run("DROP FUNCTION F1 CASCADE"), 0);
    EXPECT_TRUE(row("F1").empty());
    EXPECT_EQ(get_obj_info(DB, 1, "F1").type, 0);
    EXPECT_EQ(cached(f1), nullptr);
    EXPECT_EQ(row("F2")["VALID"], "0") << "the dependant is invalidated";
    EXPECT_TRUE(depends_of(f2).empty() || depends_of(f2) == std::vector<int>{f1});
    EXPECT_EQ(g_calls, std::vector<std::string>{"remove_acls(" + std::to_string(f1) + ",7)"});
    ASSERT_EQ(run("DROP FUNCTION F2"), 0);
    EXPECT_TRUE(row("F2").empty());
}

TEST_F(DdlProcTest, DdlWaitsForASessionUsingTheRoutineBeforeFreeingItsCode) {
    ASSERT_EQ(run(F1), 0);
    const int id = id_of("F1");
    const int saved_timeout = g_ddl_timeout;
    g_ddl_timeout = 100;
    // another transaction uses the routine: it holds the object lock in S
    TransCtl* user = begin();
    as(user);
    Procedure* p = open_procedure(DB, 1, "F1", LOCK_S);
    as(own);
    ASSERT_NE(p, nullptr);
    for (const char* sql : {"CREATE OR REPLACE FUNCTION F1(a INTEGER) RETURN INTEGER AS BEGIN RETURN a; END",
                            "DROP FUNCTION F1", "ALTER FUNCTION F1 RECOMPILE"}) {
        // the dependency walk locks the routine itself in X first (874 after "ddl_timeout")
        EXPECT_EQ(run(sql), 874) << sql;
        clear_error_slot();
        EXPECT_EQ(cached(id), p) << "the code in use stays: " << sql;
        EXPECT_TRUE(p->valid);
    }
    commit(user);
    ASSERT_EQ(run("DROP FUNCTION F1"), 0);
    EXPECT_EQ(cached(id), nullptr);
    g_ddl_timeout = saved_timeout;
}

int g_call_lock_mode = -1;
uint64_t g_call_lock_res = 0;
void recording_call(Procedure*, OMVar*, int) {
    LockOwner* o = trans_get_owner(g_call_lock_res | LOCK_GLOBAL_BIT);
    g_call_lock_mode = o ? o->mode : 0;
}
void no_cursors(DBC*) {}

TEST_F(DdlProcTest, ACallSharesTheRoutineWithOtherCallers) {
    ASSERT_EQ(run("CREATE PROCEDURE P0 AS BEGIN NULL; END"), 0);
    g_call_lock_res = proc_obj_lock_id(DB, id_of("P0"));
    g_call_lock_mode = -1;
    // CALL resolves the routine under its object lock in S, which other callers share;
    // the run sees the lock its statement holds
    static const ProcCallOps recording = {recording_call, no_cursors};
    const ProcCallOps* saved = proc_call_ops;
    proc_call_ops = &recording;
    init_exec_routine_handlers();
    Thd* t = _curr_thd;
    std::vector<OMVar> cells(size_t(g_func_stack_size) + 42);
    void* saved_stack = t->value_stack;
    t->value_stack = cells.data();
    const int err = run("CALL P0()");
    t->value_stack = saved_stack;
    proc_call_ops = saved;
    clear_error_slot();
    EXPECT_EQ(err, 0);
    EXPECT_EQ(g_call_lock_mode, LOCK_S);
}

// ---------------------------------------------------------------- the overload score
FormalParam* formal(const char* name, TType* type, bool with_default = false) {
    auto* f = static_cast<FormalParam*>(mc_alloc0(curr_mem(), sizeof(FormalParam)));
    f->name = const_cast<char*>(name);
    f->type = type;
    f->mode = 1;
    if (with_default) f->default_value = reinterpret_cast<Node*>(makeNode(NamedParam, T_RParam));
    return f;
}
NamedParam* actual(TType* type, const char* name = nullptr) {
    auto* a = makeNode(NamedParam, T_RParam);
    a->name = const_cast<char*>(name);
    a->value_type = type;
    return a;
}

List* list_make1(void* x) { return lappend(nullptr, x); }

TEST_F(DdlProcTest, OverloadScoreRatesArgumentLists) {
    const int conv = get_conver_core(SysTypeI2, SysTypeI4);
    ASSERT_GT(conv, 0);
    struct Case {
        const char* what;
        List* params;
        List* args;
        int want;
    } cases[] = {
        {"no parameters, no arguments", nullptr, nullptr, 100},
        {"all defaulted, no arguments", list_make1(formal("A", SysTypeI4, true)), nullptr, 1},
        {"a parameter without default left out", list_make1(formal("A", SysTypeI4)), nullptr, -1},
        {"arguments but no parameters", nullptr, list_make1(actual(SysTypeI4)), -1},
        {"exact type", list_make1(formal("A", SysTypeI4)), list_make1(actual(SysTypeI4)), 101},
        {"convertible type", list_make1(formal("A", SysTypeI4)), list_make1(actual(SysTypeI2)), 1 + conv},
        {"NULL", list_make1(formal("A", SysTypeDate)), list_make1(actual(SysTypeNull)), 51},
        {"not convertible", list_make1(formal("A", SysTypeDate)), list_make1(actual(SysTypeGUID)), -1},
        {"more arguments than parameters", list_make1(formal("A", SysTypeI4)),
         lappend(list_make1(actual(SysTypeI4)), actual(SysTypeI4)), -1},
        {"named, a default left out, an unknown name ignored",
         lappend(list_make1(formal("A", SysTypeI4)), formal("B", SysTypeI4, true)),
         lappend(list_make1(actual(SysTypeI4, "A")), actual(SysTypeI4, "ZZ")), 101},
        {"named, a parameter without default not named", lappend(list_make1(formal("A", SysTypeI4)), formal("B", SysTypeI4)),
         list_make1(actual(SysTypeI4, "B")), -1},
        {"named, more arguments than parameters", list_make1(formal("A", SysTypeI4, true)),
         lappend(list_make1(actual(SysTypeI4, "A")), actual(SysTypeI4, "B")), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(compute_param_match_core(c.params, c.args), c.want) << c.what;
}

}  // namespace

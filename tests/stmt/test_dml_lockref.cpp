// test_dml_lockref.cpp: lock references of kept plans over hand-built operator trees: a
// join holds IX on both tables and an exclusive request from another transaction waits
// until the references go; a window, a sub-query in a filter, a multi-table INSERT and the
// targets of UPDATE and MERGE are walked too; a session temporary table gets a use count
// that refuses its drop; the plain locks of one run; the stored routines a kept plan
// calls, recorded and checked against the catalog cache before a run.
#include "catalog/cache/cata_cache.h"
#include "catalog/stored_code/procedure.h"
#include "catalog/seams/schema_objs.h"
#include "catalog/drops/table_drop.h"
#include "catalog/tables/table_open.h"
#include "exec/exec_test_util.h"
#include "exec/join/nest_join.h"
#include "exec/row_set/set_oper.h"
#include "exec/subquery/sub_lk.h"
#include "exec/window/window.h"
#include "core/containers/list.h"
#include "sql/dml_plan.h"
#include "stmt/dml/dml_exec.h"
#include "stmt/dispatch/dml_lockref.h"
#include "storage/table/table.h"
#include "txn/trans_fixture.h"
#include "harness/small_stack.h"

namespace {

constexpr int DB = 3;

// A table-reading leaf: with a descriptor, or (a session temporary table) ids alone.
struct Leaf : TabScan {
    Leaf(int db, int id, Table* t) : TabScan(899, 1, sizeof(ScanState)) {
        db_id = db;
        tab_id = id;
        table = t;
    }
};

struct LockRefTest : TransTest {
    std::vector<Scan*> ops;
    std::vector<Table*> tables;
    void start() override {
        TransTest::start();
        init_trans(own, true);
        own->active = 0;  // between statements: a reference dropped to 0 lets go at once
        ensure_type_registry();
        init_exec_seams();
    }
    void TearDown() override {
        for (Scan* s : ops) delete s;
        for (Table* t : tables) delete t;
        TransTest::TearDown();
    }
    template <class T>
    T* own_op(T* s) {
        ops.push_back(s);
        return s;
    }
    Table* table(int id, int temp_type = 0, const char* name = "T") {
        auto* t = new Table{};
        t->hdr.db_id = DB;
        t->hdr.obj_id = id;
        t->hdr.schema_id = 1;
        t->hdr.name = const_cast<char*>(name);
        t->hdr.obj_type = OBJ_TYPE_TABLE;
        t->temp_type = temp_type;
        tables.push_back(t);
        return t;
    }
    Leaf* leaf(Table* t) { return own_op(new Leaf(DB, t->hdr.obj_id, t)); }
    static uint64_t res(int id) { return table_obj_lock(DB, id) | LOCK_GLOBAL_BIT; }
    static SelectNode* select_over(Scan* root) {
        auto* p = static_cast<SelectNode*>(mc_alloc0(curr_mem(), sizeof(SelectNode)));
        p->tag = T_SelectNode;
        p->root = root;
        return p;
    }
    // What another transaction gets asking the table's object lock in X for 50 ms.
    static int other_asks_x(int id) {
        int got = -1;
        std::thread t = trans_thread([&](TransCtl*) { got = glock(table_obj_lock(DB, id), LOCK_X, 50); });
        t.join();
        return got;
    }
};

TEST_F(LockRefTest, AJoinHoldsBothTablesUntilItsReferencesGo) {
    PlanBuild pb;
    Table *a = table(0x100001), *b = table(0x100002);
    Leaf *la = leaf(a), *lb = leaf(b);
    auto* join = own_op(new NestJoin(2, exectest::cols_of({{la, TYPE_I8}, {lb, TYPE_I8}}), la, lb, nullptr, nullptr,
                                     JType(0), false));
    SelectNode* p = select_over(join);
    inc_lock_ref(p);
    inc_lock_ref(p);  // a second holder (a cursor over a prepared statement)
    EXPECT_EQ(held_mode(res(a->hdr.obj_id)), LOCK_IX);
    EXPECT_EQ(held_mode(res(b->hdr.obj_id)), LOCK_IX);
    EXPECT_EQ(other_asks_x(b->hdr.obj_id), LOCK_NOT_GRANTED);
    dec_lock_ref(p);
    EXPECT_EQ(other_asks_x(a->hdr.obj_id), LOCK_NOT_GRANTED);  // one holder is left
    dec_lock_ref(p);
    EXPECT_EQ(held_mode(res(a->hdr.obj_id)), 0);
    EXPECT_EQ(held_mode(res(b->hdr.obj_id)), 0);
    EXPECT_NE(other_asks_x(b->hdr.obj_id), LOCK_NOT_GRANTED);
}

// A left-deep chain of 20,000 set operations is walked in a loop: on a 256 KB stack (one
// frame a link overflowed it) the references reach the table at its foot and the one at
// its top's second input, and go again.
TEST_F(LockRefTest, ASetOperationChainLongerThanTheStackIsWalkedInALoop) {
    PlanBuild pb;
    Table *a = table(0x100021), *b = table(0x100022);
    Scan* top = leaf(a);
    const int n = 20000;
    for (int i = 0; i < n; i++) {
        Scan* right = i + 1 < n ? own_op(new Leaf(DB, 0, nullptr)) : leaf(b);
        top = own_op(new SetOper(curr_mem(), top, right, i % 2 ? SETOP_UNION : SETOP_INTERSECT, i % 3 == 0,
                                 uint16_t(i + 1), 1));
    }
    SelectNode* p = select_over(top);
    run_on_small_stack([&] { inc_lock_ref(p); });
    EXPECT_EQ(held_mode(res(a->hdr.obj_id)), LOCK_IX);
    EXPECT_EQ(held_mode(res(b->hdr.obj_id)), LOCK_IX);
    run_on_small_stack([&] { dec_lock_ref(p); });
    EXPECT_EQ(held_mode(res(a->hdr.obj_id)), 0);
    EXPECT_EQ(held_mode(res(b->hdr.obj_id)), 0);
}

TEST_F(LockRefTest, ReferencesSurviveTheEndOfTheTransactionThatTookThem) {
    Table* a = table(0x100011);
    SelectNode* p = select_over(leaf(a));
    own->active = 1;
    inc_lock_ref(p);
    clean_trans(own);  // the statement's transaction ends; the kept plan stays
    EXPECT_EQ(held_mode(res(a->hdr.obj_id)), LOCK_IX);
    own->active = 0;
    dec_lock_ref(p);
    EXPECT_EQ(held_mode(res(a->hdr.obj_id)), 0);
}

TEST_F(LockRefTest, WindowsSubQueriesAndMultiTableInsertsAreWalked) {
    PlanBuild pb;
    Table *w = table(0x100021), *outer = table(0x100022), *inner = table(0x100023);
    Table *when_t = table(0x100024), *else_t = table(0x100025), *src = table(0x100026);
    // a window over its table
    Leaf* lw = leaf(w);
    auto* win = own_op(new Window(lw, 0, nullptr, 0, nullptr, 1, exectest::cols_of({{lw, TYPE_I8}})));
    // a filter holding EXISTS (sub-query over another table)
    Leaf* lo = leaf(outer);
    SubLk* exists = make_sublink(curr_mem(), SUBLK_EXISTS, ROP_NONE, nullptr, nullptr, nullptr, 0, 0, leaf(inner),
                                 false, 0, LKMODE_PLAIN);
    lo->filter2 = exists;
    // INSERT ALL WHEN ... INTO when_t ELSE INTO else_t SELECT ... FROM src
    auto* multi = static_cast<InsertMultiTabNode*>(mc_alloc0(curr_mem(), sizeof(InsertMultiTabNode)));
    multi->tag = T_InsertMultiTabNode;
    multi->root = leaf(src);
    auto into = [&](Table* t) {
        auto* n = static_cast<InsertNode*>(mc_alloc0(curr_mem(), sizeof(InsertNode)));
        n->tag = T_InsertNode;
        n->table = t;
        return n;
    };
    multi->when_count = 1;
    multi->when_inserts = static_cast<List**>(mc_alloc0(curr_mem(), sizeof(List*)));
    multi->when_inserts[0] = lappend(nullptr, into(when_t));
    multi->else_inserts = lappend(nullptr, into(else_t));

    DMLNode* plans[] = {select_over(win), select_over(lo), multi};
    for (DMLNode* p : plans) inc_lock_ref(p);
    for (Table* t : {w, outer, inner, when_t, else_t, src}) EXPECT_EQ(held_mode(res(t->hdr.obj_id)), LOCK_IX);
    EXPECT_EQ(other_asks_x(inner->hdr.obj_id), LOCK_NOT_GRANTED);
    for (DMLNode* p : plans) dec_lock_ref(p);
    for (Table* t : {w, outer, inner, when_t, else_t, src}) EXPECT_EQ(held_mode(res(t->hdr.obj_id)), 0);
}

// UPDATE and MERGE keep their targets outside the operator tree (a join view's UPDATE has
// one target per base table; MERGE's root reads the source alone in this fixture), and
// the sub-queries of their new values are plans of their own.
TEST_F(LockRefTest, UpdateAndMergeTargetsAreReferenced) {
    PlanBuild pb;
    Table *u1 = table(0x100051), *u2 = table(0x100052), *sub = table(0x100053);
    Table *m = table(0x100054), *src = table(0x100055), *cond = table(0x100056);
    Table* tmp = table(int(0xC0000057), 1, "TMPU");
    tmp->field_num = 1;
    sess.dbc.temp_tables = lappend(nullptr, tmp);
    _curr_thd->session = &sess.dbc;
    auto group = [&](Table* t, Eval* value) {
        auto* g = static_cast<UpdateDescri*>(mc_alloc0(curr_mem(), sizeof(UpdateDescri)));
        if (t->temp_type) g->db_id = DB, g->table_id = t->hdr.obj_id;
        else g->table = t;
        t->field_num = 1;
        g->new_vals = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*)));
        g->new_vals[0] = value;
        return g;
    };
    auto scalar_over = [&](Table* t) {
        return make_sublink(curr_mem(), SUBLK_EXISTS, ROP_NONE, nullptr, nullptr, nullptr, 0, 0, leaf(t), false, 0,
                            LKMODE_PLAIN);
    };
    // UPDATE through a join view: two table targets, one temporary target, and
    // SET c = (SELECT ... FROM sub); the row source reads only u1
    auto* upd = static_cast<UpdateNode*>(mc_alloc0(curr_mem(), sizeof(UpdateNode)));
    upd->tag = T_UpdateNode;
    upd->root = leaf(u1);
    upd->groups = lappend(lappend(lappend(nullptr, group(u1, nullptr)), group(u2, scalar_over(sub))), group(tmp, nullptr));
    // MERGE INTO m USING src ... WHEN MATCHED AND EXISTS (SELECT ... FROM cond)
    auto* mrg = static_cast<MergeIntoNode*>(mc_alloc0(curr_mem(), sizeof(MergeIntoNode)));
    mrg->tag = T_MergeIntoNode;
    mrg->table = m;
    mrg->root = leaf(src);
    mrg->groups = lappend(nullptr, group(m, nullptr));
    mrg->update_cond = scalar_over(cond);

    for (DMLNode* p : {static_cast<DMLNode*>(upd), static_cast<DMLNode*>(mrg)}) inc_lock_ref(p);
    for (Table* t : {u1, u2, sub, m, src, cond}) EXPECT_EQ(held_mode(res(t->hdr.obj_id)), LOCK_IX) << t->hdr.obj_id;
    EXPECT_EQ(tmp->hdr.use_cnt, 1);
    EXPECT_EQ(other_asks_x(u2->hdr.obj_id), LOCK_NOT_GRANTED);
    EXPECT_EQ(other_asks_x(m->hdr.obj_id), LOCK_NOT_GRANTED);
    for (DMLNode* p : {static_cast<DMLNode*>(upd), static_cast<DMLNode*>(mrg)}) dec_lock_ref(p);
    for (Table* t : {u1, u2, sub, m, src, cond}) EXPECT_EQ(held_mode(res(t->hdr.obj_id)), 0) << t->hdr.obj_id;
    EXPECT_EQ(tmp->hdr.use_cnt, 0);

    lock_dml_objs(upd);  // the plain locks of one run cover the targets too
    EXPECT_EQ(held_mode(res(u2->hdr.obj_id)), LOCK_IX);
    _curr_thd->session = nullptr;
}

TEST_F(LockRefTest, PlainLocksOfOneRunSkipSessionTemporaryTables) {
    Table* a = table(0x100031);
    Table* tmp = table(int(0xC0000031), 1, "TMP");
    sess.dbc.temp_tables = lappend(nullptr, tmp);
    _curr_thd->session = &sess.dbc;
    PlanBuild pb;
    Leaf *la = leaf(a), *lt = own_op(new Leaf(DB, tmp->hdr.obj_id, nullptr));
    auto* join = own_op(new NestJoin(2, exectest::cols_of({{la, TYPE_I8}, {lt, TYPE_I8}}), la, lt, nullptr, nullptr,
                                     JType(0), false));
    lock_dml_objs(select_over(join));
    EXPECT_EQ(held_mode(res(a->hdr.obj_id)), LOCK_IX);
    EXPECT_EQ(tmp->hdr.use_cnt, 0);
    _curr_thd->session = nullptr;
}

TEST_F(LockRefTest, ASessionTemporaryTableInUseCannotBeDropped) {
    Table* tmp = table(int(0xC0000041), 1, "TMPX");
    sess.dbc.db_id = DB;
    sess.dbc.schema_id = 1;
    sess.dbc.temp_tables = lappend(nullptr, tmp);
    _curr_thd->session = &sess.dbc;
    _curr_thd->db_id = DB;
    SelectNode* p = select_over(own_op(new Leaf(DB, tmp->hdr.obj_id, nullptr)));
    inc_lock_ref(p);
    EXPECT_EQ(tmp->hdr.use_cnt, 1);
    EXPECT_EQ(numtest::raised([] { drop_table(DB, "TMPX", DROP_PLAIN, false); }), ERR_DROP_TABLE_IN_USE);
    dec_lock_ref(p);
    EXPECT_EQ(tmp->hdr.use_cnt, 0);
    _curr_thd->session = nullptr;
}

// A call of a stored routine, with its arguments.
EvalFuncall* call_of(Procedure* p, std::initializer_list<Eval*> args = {}) {
    auto* f = static_cast<EvalFuncall*>(mc_alloc0(curr_mem(), sizeof(EvalFuncall)));
    f->tag = EVAL_FUNCALL;
    f->is_user = 1;
    f->routine = p;
    f->arg_count = int32_t(args.size());
    f->args = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * (args.size() + 1)));
    int i = 0;
    for (Eval* a : args) f->args[i++] = a;
    return f;
}

void name_obj(OMDBObj* h, int id, const char* name, int type) {
    h->db_id = DB;
    h->obj_id = id;
    h->schema_id = 1;
    h->name = const_cast<char*>(name);
    h->obj_type = type;
}

TEST_F(LockRefTest, KeptPlansRecordTheRoutinesTheyCallAndSeeThemReplacedOrDropped) {
    PlanBuild pb;
    Procedure f{}, again{}, member{};
    PLPackage pkg{};
    name_obj(&f.hdr, 0x100051, "RF", OBJ_TYPE_ROUTINE);
    f.db_id = DB, f.obj_id = 0x100051, f.name = const_cast<char*>("RF");
    name_obj(&pkg.hdr, 0x100052, "RPK", 18);
    member.db_id = DB, member.obj_id = 0x100053, member.package = &pkg, member.owner_obj = &pkg.hdr;
    member.name = const_cast<char*>("M");
    ASSERT_TRUE(cache_add_obj(DB, 1, "RF", &f.hdr));
    ASSERT_TRUE(cache_add_obj(DB, 1, "RPK", &pkg.hdr));

    // RF(M(), RF()) in a scan's filter: two objects, each once (the member by its package)
    Leaf* l = leaf(table(0x100050));
    l->filter2 = call_of(&f, {call_of(&member), call_of(&f)});
    SelectNode* p = select_over(l);
    p->plan_mem = curr_mem();
    ASSERT_TRUE(note_plan_routines(p));
    ASSERT_EQ(p->n_routines, 2);
    EXPECT_EQ(p->routines[0].obj_id, 0x100051);
    EXPECT_EQ(p->routines[1].obj_id, 0x100052);
    EXPECT_TRUE(plan_routines_current(p));
    // the run holds both shared, as a call from the analysis would
    EXPECT_EQ(held_mode(proc_obj_lock_id(DB, 0x100051) | LOCK_GLOBAL_BIT), LOCK_S);
    EXPECT_EQ(held_mode(proc_obj_lock_id(DB, 0x100052) | LOCK_GLOBAL_BIT), LOCK_S);
    clean_trans(own);

    // replaced: another copy is cached under the id
    cache_remove_obj(DB, 0x100051);
    name_obj(&again.hdr, 0x100051, "RF", OBJ_TYPE_ROUTINE);
    ASSERT_TRUE(cache_add_obj(DB, 1, "RF", &again.hdr));
    EXPECT_FALSE(plan_routines_current(p));
    // the same memory cached again (a reload at the old address) is a new copy too
    cache_remove_obj(DB, 0x100051);
    ASSERT_TRUE(cache_add_obj(DB, 1, "RF", &f.hdr));
    EXPECT_FALSE(plan_routines_current(p));
    // planned again against what is cached now, then the package goes
    ASSERT_TRUE(note_plan_routines(p));
    EXPECT_TRUE(plan_routines_current(p));
    cache_remove_obj(DB, 0x100052);
    EXPECT_FALSE(plan_routines_current(p));
    cache_remove_obj(DB, 0x100051);
    clean_trans(own);
}

TEST_F(LockRefTest, CallsThatCannotBeFollowedAcrossDdlKeepNoPlan) {
    PlanBuild pb;
    OMDBObj type_hdr{};
    name_obj(&type_hdr, 0x100061, "RT", 19);
    Procedure type_member{}, with_fn{}, uncached{};
    type_member.db_id = DB, type_member.obj_id = 0x100062, type_member.owner_obj = &type_hdr;
    with_fn.db_id = DB;  // a WITH FUNCTION routine: no object id
    uncached.db_id = DB, uncached.obj_id = 0x100063;
    name_obj(&uncached.hdr, 0x100063, "RU", OBJ_TYPE_ROUTINE);
    struct Case {
        const char* what;
        Procedure* routine;
    } cases[] = {{"object type member", &type_member}, {"routine of the statement", &with_fn},
                 {"not the cached copy", &uncached}};
    for (const Case& c : cases) {
        SelectNode* p = select_over(leaf(table(0x100060)));
        p->plan_mem = curr_mem();
        p->root->filter2 = call_of(c.routine);
        EXPECT_FALSE(note_plan_routines(p)) << c.what;
    }
    // a plan without routine calls is kept and needs no check
    SelectNode* plain = select_over(leaf(table(0x100064)));
    plain->plan_mem = curr_mem();
    EXPECT_TRUE(note_plan_routines(plain));
    EXPECT_EQ(plain->n_routines, 0);
    EXPECT_TRUE(plan_routines_current(plain));
}

}  // namespace

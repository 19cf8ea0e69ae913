// test_dml_lockref.cpp: lock references of kept plans over hand-built operator trees: a
// join holds IX on both tables and an exclusive request from another transaction waits
// until the references go; a window, a sub-query in a filter, a multi-table INSERT and the
// targets of UPDATE and MERGE are walked too; a session temporary table gets a use count
// that refuses its drop; the plain locks of one run.
#include "catalog/table_drop.h"
#include "catalog/table_open.h"
#include "exec/exec_test_util.h"
#include "exec/nest_join.h"
#include "exec/sub_lk.h"
#include "exec/window.h"
#include "nodes/list.h"
#include "sql/dml_plan.h"
#include "stmt/dml_exec.h"
#include "storage/table.h"
#include "txn/trans_fixture.h"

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
    EXPECT_EQ(numtest::raised([] { drop_table(DB, "TMPX", DROP_PLAIN, false); }), E_1114);
    dec_lock_ref(p);
    EXPECT_EQ(tmp->hdr.use_cnt, 0);
    _curr_thd->session = nullptr;
}

}  // namespace

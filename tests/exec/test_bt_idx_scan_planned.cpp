// test_bt_idx_scan_planned.cpp: index scans planned from conditions (keys extracted, the
// scan built by the index-scan planner) and run over a heap table with real indexes: the
// strict comparisons the inclusive keys leave to the filter, IN lists and LIKE prefixes.
#include "idx_scan_fixture.h"
#include "nodes/query.h"
#include "sql/analyze/analyze_oper.h"
#include "sql/paths/path.h"
#include "sql/paths/path_keys.h"
#include "sql/plan/plan_index.h"
#include "sql/rewrite/where_rewrite.h"

namespace {

struct PlannedIdxScanTest : IdxScanTest {
    Query* q = nullptr;
    RTable* r = nullptr;
    Expr* column(Table* t, int f) {
        auto* a = makeNode(ExprAttr, T_ExprColumn);
        a->home = q;
        a->rel = r;
        a->field_no = f;
        a->type = t->fields[f].type;
        a->precision = -1;
        return a;
    }
    static Expr* int_const(int v) {
        auto* c = makeNode(ExprConst, T_ExprConst);
        c->type = get_sys_type(TYPE_I4);
        c->precision = -1;
        var_set_fixed(&c->value, 4);
        c->value.val.i4 = v;
        return c;
    }
    // The V values of the rows the planned index scan over idx finds for cond.
    V run(Table* t, Index* idx, Expr* cond) {
        auto* p = reinterpret_cast<PathTabScan*>(newNode(int(sizeof(PathTabScan)), T_PathTabScan));
        p->rel = r;
        p->index = idx;
        p->index_kind = IDX_PATH_BTREE;
        List* keys = get_btscan_ikeys(r, idx, cond);
        EXPECT_NE(keys, nullptr);
        if (length(keys) == 1) {
            p->keys = static_cast<Node*>(lfirst(keys));
        } else {
            auto* s = reinterpret_cast<BKeySet*>(newNode(int(sizeof(BKeySet)), T_IKeyRange));
            s->keys = keys;
            p->keys = reinterpret_cast<Node*>(s);
        }
        p->filter = cond;
        p->out_exprs = lappend(nullptr, column(t, 1));
        uint16_t step = 0;
        Scan* s;
        int64_t len;
        {
            PlanBuild pb;
            s = plan_index_scan(curr_mem(), q, p, step, 1);
            len = pb.done();
        }
        char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(len)));
        return sorted(rows(*s, ws));
    }
};

TEST_F(PlannedIdxScanTest, PlannedScansFindTheMatchingRows) {
    const int TID = 0x321100;
    uint32_t g = gstore(TID);
    Table* t = indexed(TID, g, true);
    for (int i = 1; i <= 12; i++) add(t, g, i);
    q = makeNode(Query, T_Query);
    r = makeNode(RTable, T_RTable);
    r->table = t;
    Index* by_id = index_of(t, 0);
    Index* by_v = index_of(t, 1);
    Expr* id = column(t, 0);
    Expr* v = column(t, 1);
    // the key [10, 11] is inclusive; the scan's filter drops 10
    EXPECT_EQ(run(t, by_id, make_and_expr(make_expr_op(">", id, int_const(10), nullptr),
                                          make_expr_op("<=", id, int_const(11), nullptr))),
              V({"v11"}));
    EXPECT_EQ(run(t, by_id, make_expr_op("=", id, int_const(3), nullptr)), V({"v3"}));
    auto* in = makeNode(ExprIn, T_ExprIn);
    in->type = get_sys_type(TYPE_BOOL);
    in->tested = id;
    for (int x : {2, 7, 40}) in->values = lappend(in->values, int_const(x));
    EXPECT_EQ(run(t, by_id, in), V({"v2", "v7"}));
    // a LIKE prefix range over the text index, the session in the table's character set
    struct SessionCs {
        CharSet* saved = _curr_thd->db_charset;
        explicit SessionCs(CharSet* cs) { _curr_thd->db_charset = cs; }
        ~SessionCs() { _curr_thd->db_charset = saved; }
    } cs(get_charset_by_id(t->charset_id));
    auto* patt = static_cast<ExprConst*>(make_const_str_expr("v1%"));
    EXPECT_EQ(run(t, by_v, make_expr_op("LIKE", v, patt, nullptr)), V({"v1", "v10", "v11", "v12"}));
}

}  // namespace

// test_plan_index.cpp: index-scan planning over keys extracted from analysed WHERE clauses:
// the compiled key ranges and partition ranges, the BtIdxScan and BtUniScan operators with
// their steps, filters and index-order flag, the index filter, the full-text split and the
// bitmap scan sets.
#include "core/err_names.h"
#include "core/settings.h"
#include "exec/scan/table_scans.h"
#include "nodes/eval_nodes.h"
#include "paths/keys_fixture.h"
#include "sql/paths/path_keys.h"
#include "sql/plan/plan_index.h"
#include "exec/scan/scan_keys.h"
#include "storage/scan/scan.h"

namespace {

struct PlanIndexTest : KeysTest {
    // Range i of an array as text: "(1, -1)", an entry's marker or its compiled kind.
    static std::string range(IKey* base, int i, int count) {
        IKey* k = ikey_at(base, i, count);
        std::string s = "(";
        for (int c = 0; c < k->count; c++) {
            Eval* e = k->parts[c];
            int m = ikey_part_marker(e);
            std::string v = m ? std::to_string(m)
                              : e->tag == T_EvalConst ? std::to_string(static_cast<EvalConst*>(e)->value.val.i4) : "e";
            s += (c ? ", " : "") + v;
        }
        return s + ")";
    }
    static std::string ranges(IKey* lows, IKey* highs, int n, int count) {
        std::string s;
        for (int i = 0; i < n; i++) s += (i ? " " : "") + range(lows, i, count) + ".." + range(highs, i, count);
        return s;
    }
    // The key node of get_btscan_ikeys' answer as a path carries it.
    static Node* as_path_keys(List* l) {
        if (!l) return nullptr;
        if (length(l) == 1) return static_cast<Node*>(lfirst(l));
        auto* s = reinterpret_cast<BKeySet*>(newNode(int(sizeof(BKeySet)), T_IKeyRange));
        s->keys = l;
        return reinterpret_cast<Node*>(s);
    }
    ExprAttr* column(int f) {
        auto* a = makeNode(ExprAttr, T_ExprColumn);
        a->home = q;
        a->rel = r;
        a->field_no = f;
        a->type = r->table->fields[f].type;
        a->field_name = r->table->fields[f].name;
        return a;
    }
    // A B-tree index path over idx for the WHERE of sql, outputting column A.
    PathTabScan* btree_path(const char* sql, Index* idx) {
        Expr* w = where(sql);
        r->restriction = w;
        auto* p = reinterpret_cast<PathTabScan*>(newNode(int(sizeof(PathTabScan)), T_PathTabScan));
        p->rel = r;
        p->index = idx;
        p->index_kind = IDX_PATH_BTREE;
        p->keys = as_path_keys(get_btscan_ikeys(r, idx, w));
        p->filter = w;
        p->out_exprs = lappend(nullptr, column(A));
        return p;
    }
    void order_by(std::initializer_list<int> fields, int direction = 1, bool nulls_first = false) {
        q->order_items = nullptr;
        for (int f : fields) {
            auto* k = makeNode(SortKey, T_SortKey);
            k->expr = column(f);
            k->direction = direction;
            k->nulls_first = nulls_first;
            q->order_items = lappend(q->order_items, k);
        }
    }
};

TEST_F(PlanIndexTest, BTreeKeysCompileIntoRangesOverEveryKeyColumn) {
    Table* t = open("T");
    Index* iad = index(t, {A, ID});
    IKey *lo, *hi;
    // no keys: one range open on every key column (a full index scan)
    EXPECT_EQ(plan_btree_scan_keys(nullptr, iad, nullptr, &lo, &hi), 1);
    EXPECT_EQ(ranges(lo, hi, 1, 2), "(-1, -1)..(1, 1)");
    struct Case {
        const char* sql;
        int n;
        const char* want;
    } cases[] = {
        {"SELECT A FROM T WHERE A = 1", 1, "(1, -1)..(1, 1)"},
        {"SELECT A FROM T WHERE A IN (1, 2, 3)", 3, "(1, -1)..(1, 1) (2, -1)..(2, 1) (3, -1)..(3, 1)"},
        {"SELECT A FROM T WHERE A = 1 AND ID > 4", 1, "(1, 4)..(1, 1)"},
        {"SELECT A FROM T WHERE A < 9", 1, "(-1, -1)..(9, 1)"},
    };
    for (const Case& c : cases) {
        Node* k = as_path_keys(get_btscan_ikeys(r, iad, where(c.sql)));
        EXPECT_EQ(plan_btree_scan_keys(nullptr, iad, k, &lo, &hi), c.n) << c.sql;
        EXPECT_EQ(ranges(lo, hi, c.n, 2), c.want) << c.sql;
    }
}

TEST_F(PlanIndexTest, PartitionRestraintsCompileWithOpenEnds) {
    Table* p = open("P");
    IKey *lo = nullptr, *hi = nullptr;
    EXPECT_EQ(plan_parti_restrains(nullptr, 1, nullptr, lo, hi), 0);
    EXPECT_EQ(lo, nullptr);
    List* l = pick_parti_restrains(p, where("SELECT ID FROM P WHERE ID IN (1, 3) OR ID > 7"));
    ASSERT_EQ(plan_parti_restrains(nullptr, 1, l, lo, hi), 3);
    EXPECT_EQ(ranges(lo, hi, 3, 1), "(1)..(1) (3)..(3) (7)..(1)");
}

TEST_F(PlanIndexTest, BTreeIndexScanOperator) {
    Table* t = open("T");
    Index* iad = index(t, {A, ID});
    PathTabScan* p = btree_path("SELECT A FROM T WHERE A = 1 AND ROWNUM < 10", iad);
    Expr* before = p->filter;
    uint16_t step = 0;
    Scan* s = plan_index_scan(nullptr, q, p, step, 1);
    ASSERT_EQ(s->tag, TAG_BTIDX_SCAN);
    auto* b = static_cast<BtIdxScan*>(s);
    // two steps: collecting positions, then fetching rows
    EXPECT_EQ(step, 2);
    EXPECT_EQ(b->node_no, 1);
    EXPECT_EQ(b->key_range_num, 1);
    EXPECT_EQ(ranges(b->low_keys, b->high_keys, 1, 2), "(1, -1)..(1, 1)");
    // ROWNUM runs where the operator runs; A = 1 inside the scan
    EXPECT_NE(b->post_filter, nullptr);
    EXPECT_EQ(txt(p->filter), txt(make_and_expr(static_cast<ExprBool*>(before)->left,
                                                 static_cast<ExprBool*>(before)->right)));
    EXPECT_EQ(r->scan, s);
    // the output column reads the scan's output 0
    auto* a = static_cast<Expr*>(lfirst(p->out_exprs));
    ASSERT_NE(a->cached_eval, nullptr);
    EXPECT_EQ(a->cached_eval->tag, T_EvalScanData);
    // an unpartitioned index: no partition ranges
    EXPECT_EQ(b->parti_key_num, 0);
    EXPECT_EQ(b->parti_low_keys, nullptr);
}

TEST_F(PlanIndexTest, PartitionedIndexWithoutRestraintsPassesNoRanges) {
    Table* t = open("T");
    Index* ia = index(t, {A, ID});
    int32_t pkeys[1] = {D};
    ia->PARTI_TYPE = 1;
    ia->PARTI_NUM = 2;
    ia->parti_key_num = 1;
    ia->parti_keys = pkeys;
    uint16_t step = 0;
    auto* b = static_cast<BtIdxScan*>(plan_index_scan(nullptr, q, btree_path("SELECT A FROM T WHERE A = 1", ia), step, 1));
    EXPECT_EQ(b->parti_key_num, 0);
    EXPECT_EQ(b->parti_low_keys, nullptr);
    // a restraint on the partition key gives its range
    b = static_cast<BtIdxScan*>(plan_index_scan(nullptr, q, btree_path("SELECT A FROM T WHERE A = 1 AND D = 4", ia),
                                                step, 1));
    EXPECT_EQ(b->parti_key_num, 1);
    ASSERT_NE(b->parti_low_keys, nullptr);
    EXPECT_EQ(b->parti_low_keys->count, 1);
}

TEST_F(PlanIndexTest, IndexOrderFlag) {
    struct UseIndexOrder {
        bool saved = g_use_index_order;
        UseIndexOrder() { g_use_index_order = true; }
        ~UseIndexOrder() { g_use_index_order = saved; }
    } on;
    Table* t = open("T");
    Index* iad = index(t, {A, D});
    Index* ia = index(t, {A});
    t->fields[A].not_null = 1;
    t->fields[D].not_null = 1;
    struct Case {
        const char* sql;
        Index* idx;
        std::initializer_list<int> order;
        int direction;
        bool want;
    } cases[] = {
        {"SELECT A FROM T WHERE A = 5", iad, {D}, 1, true},
        {"SELECT A FROM T WHERE A > 5", iad, {D}, 1, false},
        {"SELECT A FROM T WHERE A > 5", iad, {A}, 1, true},
        {"SELECT A FROM T WHERE A > 5", iad, {A, D}, 1, true},
        {"SELECT A FROM T WHERE A > 5", iad, {A, D, ID}, 1, false},
        {"SELECT A FROM T WHERE A > 5", iad, {A}, -1, false},
        {"SELECT A FROM T WHERE A = 5", ia, {ID}, 1, false},
        {"SELECT A FROM T WHERE A IN (1, 2)", iad, {D}, 1, false},
    };
    for (const Case& c : cases) {
        PathTabScan* p = btree_path(c.sql, c.idx);
        order_by(c.order, c.direction);
        uint16_t step = 0;
        auto* b = static_cast<BtIdxScan*>(plan_index_scan(nullptr, q, p, step, 1));
        EXPECT_EQ(b->index_order, c.want ? 1 : 0) << c.sql << " order by " << *c.order.begin();
    }
    // a nullable column sorted with NULLs last cannot take the index's order (its entries
    // hold NULL below every value); NULLS FIRST can
    t->fields[D].not_null = 0;
    PathTabScan* p = btree_path("SELECT A FROM T WHERE A = 5", iad);
    order_by({D});
    uint16_t step = 0;
    EXPECT_EQ(static_cast<BtIdxScan*>(plan_index_scan(nullptr, q, p, step, 1))->index_order, 0);
    p = btree_path("SELECT A FROM T WHERE A = 5", iad);
    order_by({D}, 1, true);
    EXPECT_EQ(static_cast<BtIdxScan*>(plan_index_scan(nullptr, q, p, step, 1))->index_order, 1);
    // the setting off: never
    g_use_index_order = false;
    p = btree_path("SELECT A FROM T WHERE A = 5", iad);
    order_by({D}, 1, true);
    EXPECT_EQ(static_cast<BtIdxScan*>(plan_index_scan(nullptr, q, p, step, 1))->index_order, 0);
}

TEST_F(PlanIndexTest, IndexFilterReadsOnlyKeyColumnsPastTheSearch) {
    Table* t = open("T");
    Index* iad = index(t, {A, ID});
    Expr* w = where("SELECT A FROM T WHERE A > 1 AND ID = 3 AND D = 4");
    Node* k = as_path_keys(get_btscan_ikeys(r, iad, w));
    // the search bounds A and ID: nothing is left for the entries
    EXPECT_EQ(pick_idx_filter(q, iad, k, w), nullptr);
    w = where("SELECT A FROM T WHERE A > 1 AND ID < 3 AND D = 4");
    auto* key = make_bkey(iad, 2);
    get_btscan_ikey(r, iad, static_cast<ExprBool*>(w)->left, key, true, false);
    key->key_count = 1;
    Expr* f = pick_idx_filter(q, iad, reinterpret_cast<Node*>(key), w);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->tag, T_ExprOp);
    auto* o = static_cast<ExprOp*>(f);
    ASSERT_EQ(o->left->tag, T_ExprIdxFilter);
    auto* e = static_cast<ExprRawCol*>(o->left);
    EXPECT_EQ(e->field_no, 2);  // key columns of the entry
    EXPECT_EQ(e->slot, 1);      // ID's position among them
    EXPECT_EQ(e->tab_charset, t->charset_id);
    // without keys every key column is on the entry
    f = pick_idx_filter(q, iad, nullptr, w);
    EXPECT_EQ(txt(static_cast<ExprBool*>(f)->left).substr(0, 1), "(");
    ASSERT_EQ(f->tag, T_ExprAnd);
    // the filter's copy is compiled anew: the original comparison keeps reading the row
    EXPECT_NE(o, static_cast<ExprBool*>(static_cast<ExprBool*>(w)->left)->right);
}

TEST_F(PlanIndexTest, UnionOfSearchesBecomesUniqueKeyScan) {
    Table* t = open("T");
    Index* ia = index(t, {A}, 0, "IA");
    Index* ii = index(t, {ID}, 0, "II");
    Expr* w = where("SELECT A FROM T WHERE A = 1 OR ID = 2");
    List* keys = lconc(get_btscan_ikeys(r, ia, static_cast<ExprBool*>(w)->left),
                       get_btscan_ikeys(r, ii, static_cast<ExprBool*>(w)->right));
    auto* p = reinterpret_cast<PathTabScan*>(newNode(int(sizeof(PathTabScan)), T_PathTabScan));
    p->rel = r;
    p->index_kind = IDX_PATH_BT_UNION;
    p->keys = reinterpret_cast<Node*>(keys);
    p->filter = w;
    p->out_exprs = lappend(nullptr, column(A));
    uint16_t step = 0;
    Scan* s = plan_index_scan(nullptr, q, p, step, 1);
    ASSERT_EQ(s->tag, TAG_BTUNI_SCAN);
    EXPECT_EQ(step, 1);
    auto* u = static_cast<BtUniScan*>(s);
    ASSERT_EQ(length(u->key_sets), 2);
    auto* s0 = static_cast<IdxKeySet*>(lfirst(u->key_sets));
    auto* s1 = static_cast<IdxKeySet*>(nth(1, u->key_sets));
    EXPECT_EQ(s0->tag, TAG_IDX_KEY_SET);
    EXPECT_EQ(s0->index, ia);
    EXPECT_EQ(s1->index, ii);
    EXPECT_EQ(range(s0->low, 0, 1) + ".." + range(s0->high, 0, 1), "(1)..(1)");
}

TEST_F(PlanIndexTest, OtherIndexKindsAndBitmapSets) {
    Table* t = open("T");
    Index* bx = index(t, {A}, 3, "BX");
    Index* by = index(t, {ID}, 3, "BY");
    // NOT (A = 1) AND ID = 2 over bitmap indexes: an AND NOT set of two key sets
    Expr* w = not_left("SELECT A FROM T WHERE A = 1 AND ID = 2");
    Node* k = get_bmpscan_ikeys(r, lappend(lappend(nullptr, bx), by), w);
    Node* set = plan_bmp_scan_set(nullptr, k);
    ASSERT_EQ(set->tag, T_BmpScanSet);
    auto* bs = reinterpret_cast<BmpScanSet*>(set);
    EXPECT_EQ(bs->kind, '-');
    ASSERT_EQ(bs->left->tag, TAG_IDX_KEY_SET);
    EXPECT_EQ(reinterpret_cast<IdxKeySet*>(bs->left)->index, by);
    EXPECT_EQ(reinterpret_cast<IdxKeySet*>(bs->right)->index, bx);
    // a single search is an IdxKeySet of its own
    EXPECT_EQ(plan_bmp_scan_set(nullptr, static_cast<Node*>(lfirst(get_btscan_ikeys(r, by, where(
                                                                "SELECT A FROM T WHERE ID = 2")))))->tag,
              TAG_IDX_KEY_SET);

    // a bitmap path is a lookup of the set's positions (its rows are tested again by the
    // restriction: tests/sql/bitmap_index.test, after a rolled-back update)
    auto* p = reinterpret_cast<PathTabScan*>(newNode(int(sizeof(PathTabScan)), T_PathTabScan));
    p->rel = r;
    p->keys = k;
    p->filter = w;
    p->index_kind = IDX_PATH_BITMAP;
    uint16_t bstep = 0;
    Scan* bop = plan_index_scan(nullptr, q, p, bstep, 1);
    ASSERT_EQ(bop->tag, TAG_BMPIDX_SCAN);
    auto* uni = static_cast<BtUniScan*>(bop);
    ASSERT_NE(uni->bmp_keys, nullptr);
    EXPECT_EQ(uni->bmp_keys->tag, T_BmpScanSet);
    EXPECT_EQ(reinterpret_cast<BmpScanSet*>(uni->bmp_keys)->kind, '-');
    EXPECT_EQ(uni->key_sets, nullptr);
    // an R-tree path is a lookup too: its search tree compiled, the restriction its filter
    auto* rk = reinterpret_cast<RKey*>(newNode(int(sizeof(RKey)), T_RKey));
    rk->kind = 5;
    rk->operand = w;
    p->keys = reinterpret_cast<Node*>(rk);
    p->index = bx;
    p->index_kind = IDX_PATH_RTREE;
    uint16_t rstep = 0;
    Scan* rop = plan_index_scan(nullptr, q, p, rstep, 1);
    ASSERT_EQ(rop->tag, TAG_RTIDX_SCAN);
    auto* ru = static_cast<BtUniScan*>(rop);
    ASSERT_NE(ru->rt_keys, nullptr);
    EXPECT_EQ(ru->rt_keys->kind, 5);
    EXPECT_NE(ru->rt_keys->operand, nullptr);
    EXPECT_NE(ru->rt_keys->operand, static_cast<void*>(w));
    EXPECT_EQ(ru->rt_index_id, bx->index_id);
    EXPECT_TRUE(ru->filter2 || ru->post_filter);
    // an unknown kind is 26
    p->index_kind = 7;
    uint16_t step = 0;
    try {
        plan_index_scan(nullptr, q, p, step, 1);
        ADD_FAILURE() << "kind 7 planned";
    } catch (const OMEx& ex) {
        EXPECT_EQ(ex.number, ERR_UNKNOW_INDEX);
    }
}

TEST_F(PlanIndexTest, FullTextSplitKeepsTheRestForTheFilter) {
    Table* t = open("T");
    Index* ft = index(t, {B}, 2, "FT");
    Expr* w = where("SELECT A FROM T WHERE B = 'w' AND A > 3");
    static_cast<ExprOp*>(static_cast<ExprBool*>(w)->left)->op = mc_strdup(curr_mem(), "CONTAINS");
    Expr* rest = nullptr;
    Expr* served = split_ft_expr(ft, w, &rest, r);
    EXPECT_EQ(txt(served), "(T.B CONTAINS 'w')");
    EXPECT_EQ(txt(rest), "(T.A > 3)");
    // the path is a lookup of the pattern's positions on that index
    FtKey* k = get_ftscan_ikeys(r, ft, w);
    ASSERT_NE(k, nullptr);
    auto* p = reinterpret_cast<PathTabScan*>(newNode(int(sizeof(PathTabScan)), T_PathTabScan));
    p->rel = r;
    p->keys = reinterpret_cast<Node*>(k);
    p->filter = w;
    p->index = ft;
    p->index_kind = IDX_PATH_FTEXT;
    uint16_t step = 0;
    Scan* op = plan_index_scan(nullptr, q, p, step, 1);
    ASSERT_EQ(op->tag, TAG_FTIDX_SCAN);
    auto* uni = static_cast<BtUniScan*>(op);
    EXPECT_NE(uni->ft_pattern, nullptr);
    EXPECT_EQ(uni->ft_index_id, ft->index_id);
    // the searched column is read with every row, which is tested again against the
    // pattern: the index answers candidates only
    EXPECT_NE(uni->ft_column, nullptr);
    EXPECT_GE(uni->col_num, 1);
    EXPECT_EQ(uni->key_sets, nullptr);
    EXPECT_EQ(uni->bmp_keys, nullptr);
    // a second CONTAINS with another pattern is not served by the search: it stays
    Expr* w2 = where("SELECT A FROM T WHERE B = 'w' AND B = 'v'");
    static_cast<ExprOp*>(static_cast<ExprBool*>(w2)->left)->op = mc_strdup(curr_mem(), "CONTAINS");
    static_cast<ExprOp*>(static_cast<ExprBool*>(w2)->right)->op = mc_strdup(curr_mem(), "CONTAINS");
    served = split_ft_expr(ft, w2, &rest, r);
    EXPECT_EQ(txt(served), "(T.B CONTAINS 'w')");
    EXPECT_EQ(txt(rest), "(T.B CONTAINS 'v')");
}

}  // namespace

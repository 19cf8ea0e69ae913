// test_path_analysed.cpp: access paths of analysed DELETE statements over catalog tables
// whose statistics the test sets: selectivity of analysed conditions, ROWID paths, the
// sequential estimate and the label predicate of a label-secured table.
#include <string>

#include "analyze/anal_fixture.h"
#include "core/err_names.h"
#include "nodes/walkers.h"
#include "sql/analyze/analyze_later.h"
#include "sql/paths/path.h"
#include "sql/paths/path_test_hooks.h"
#include "types/param.h"

namespace {

struct AnalPathTest : AnalTest {
    // the statistics below are the tables' figures, whatever their stores hold
    void SetUp() override {
        AnalTest::SetUp();
        test_path_keep_row_counts = true;
    }
    void TearDown() override {
        test_path_keep_row_counts = false;
        AnalTest::TearDown();
    }
    // The analysed DELETE with its WHERE as the target's restriction, as the WHERE
    // pretreatment leaves a one-table condition.
    Query* del(const char* sql, RTable** rel, bool prepare = false) {
        // a statement with "?" is analysed as prepared (its parameters bound later)
        Query* q = prepare ? parse_delete(parse1(sql), 1, nullptr) : analyse(sql);
        *rel = static_cast<RTable*>(lfirst(q->from_list));
        (*rel)->restriction = q->where;
        int n = 0;
        foreach (c, q->from_list) static_cast<Relation*>(lfirst(c))->rel_mask.set_bit(n++);
        return q;
    }
    // 1,000 rows; A: DISPERSION 50, MIN_VAL 0, MAX_VAL 100.
    static void stats(Table* t, int64_t rows) {
        t->record_num = rows;
        t->fields[0].dispersion = 50;
        t->fields[0].repeat_rate = 0;
        var_set_fixed(&t->fields[0].min_val, 4);
        t->fields[0].min_val.val.i4 = 0;
        var_set_fixed(&t->fields[0].max_val, 4);
        t->fields[0].max_val.val.i4 = 100;
    }
};

TEST_F(AnalPathTest, SelectivityOfAnalysedConditions) {
    RTable* first = nullptr;
    del("DELETE FROM t", &first);  // opens the table in the catalog cache
    Table* t = first->table;
    stats(t, 1000);
    struct Case {
        const char* sql;
        double rate;
    } cases[] = {
        {"DELETE FROM t WHERE a = 5", 0.02},
        {"DELETE FROM t WHERE a = 5 AND a = 6", 0.02},
        {"DELETE FROM t WHERE a > 100", 0.02},
        {"DELETE FROM t WHERE a > -1", 1.0},
        // the analysis writes BETWEEN as two ranges: 0.8 x 0.3; above MAX_VAL the
        // equality rate, the second range then counting 1.0
        {"DELETE FROM t WHERE a BETWEEN 20 AND 30", 0.24},
        {"DELETE FROM t WHERE a BETWEEN 200 AND 300", 0.02},
        {"DELETE FROM t WHERE a IN (1, 2)", 0.6},
        {"DELETE FROM t WHERE a = id", 0.4},
        {"DELETE FROM t WHERE c", 0.6},
        {"DELETE FROM t WHERE a = 5 OR c", 0.62},
    };
    for (const Case& c : cases) {
        RTable* r = nullptr;
        try {
            del(c.sql, &r);
        } catch (const OMEx&) {
            ADD_FAILURE() << c.sql << ": " << thd->err_no << " " << err_text();
            continue;
        }
        BitMask m{};
        EXPECT_DOUBLE_EQ(compute_select_rate(t, r->restriction, m), c.rate) << c.sql;
    }
}

// A bound that is no constant but can be computed now (the analysis folds constant
// expressions, so these are parameters whose values are bound once the statement was
// analysed) is computed for the estimate: over MIN_VAL 0 and MAX_VAL 100, a > ? + 5 with
// 70 bound reads as a > 75. Without bound values, or when the bound reads a row or its
// evaluation fails, the default stands, without an error.
TEST_F(AnalPathTest, ComputableBoundsServeRangeEstimates) {
    RTable* first = nullptr;
    del("DELETE FROM t", &first);
    Table* t = first->table;
    stats(t, 1000);
    OMParam bound[1] = {};
    struct Unbind {
        Thd* t;
        ~Unbind() {
            t->params = nullptr;
            t->n_params = 0;
        }
    } unbind{thd};
    struct Case {
        const char* sql;
        int value;  // bound to the parameter
        double rate;
    } cases[] = {
        {"DELETE FROM t WHERE a > ?", 75, 0.25},
        {"DELETE FROM t WHERE a > ? - 25", 100, 0.25},
        {"DELETE FROM t WHERE a < ? - 90", 100, 0.1},
        {"DELETE FROM t WHERE a > ? - 25", 200, 0.02},  // above MAX_VAL: the equality rate
        {"DELETE FROM t WHERE a > id - ?", 1, 0.4},
        {"DELETE FROM t WHERE a > ? - 25", -2147483647, 0.4},  // the evaluation overflows
    };
    for (const Case& c : cases) {
        RTable* r = nullptr;
        thd->params = nullptr;
        thd->n_params = 0;
        try {
            del(c.sql, &r, true);
        } catch (const OMEx&) {
            ADD_FAILURE() << c.sql << ": " << thd->err_no << " " << err_text();
            continue;
        }
        ASSERT_EQ(r->restriction->tag, T_ExprOp) << c.sql;
        Expr* bound_expr = static_cast<ExprOp*>(r->restriction)->right;
        BitMask m{};
        EXPECT_DOUBLE_EQ(compute_select_rate(t, r->restriction, m), 0.4) << c.sql << ": nothing bound yet";
        // the value in the type the analysis gave the parameter, as the request's binding does
        Expr* param = nullptr;
        traver_expr(
            bound_expr,
            [](Expr* e, void* out, void*) -> int8_t {
                if (e->tag == T_ExprParam) *static_cast<Expr**>(out) = e;
                return 1;
            },
            &param, nullptr);
        ASSERT_NE(param, nullptr) << c.sql;
        ASSERT_EQ(param->tag, T_ExprParam) << c.sql;
        bound[0] = OMParam{};
        if (param->type && param->type->type_id == TYPE_I8) {
            bound[0].type = TYPE_I8;
            var_set_i8(&bound[0].value, c.value);
        } else {
            bound[0].type = TYPE_I4;
            var_set_fixed(&bound[0].value, 4);
            bound[0].value.val.i4 = c.value;
        }
        thd->params = bound;
        thd->n_params = 1;
        BitMask m2{};
        EXPECT_DOUBLE_EQ(compute_select_rate(t, r->restriction, m2), c.rate) << c.sql;
        EXPECT_EQ(bound_expr->cached_eval, nullptr) << c.sql << ": the query's own node stays uncompiled";
    }
}

TEST_F(AnalPathTest, RowidAndSequentialPaths) {
    RTable* r = nullptr;
    Query* q = del("DELETE FROM t WHERE ROWID = ?", &r, true);
    stats(r->table, 1000);
    EXPECT_EQ(path_tidscan(q, r), nullptr);
    Path* p = path_one_rel(nullptr, q, r, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->tag, T_PathTabScan);
    EXPECT_EQ(static_cast<PathTabScan*>(p)->rowids, nullptr);
    // a = 5 at 0.02 of 1,000 rows: 20 rows, every row read
    q = del("DELETE FROM t WHERE a = 5", &r);
    p = path_one_rel(nullptr, q, r, nullptr);
    EXPECT_DOUBLE_EQ(p->rows, 20);
    EXPECT_DOUBLE_EQ(path_total(p), 1000);
    EXPECT_DOUBLE_EQ(p->startup_cost, 50);
}

TEST_F(AnalPathTest, LabelPredicateInDelete) {
    RTable* r = nullptr;
    Query* q = del("DELETE FROM l WHERE id = 1", &r);
    ASSERT_NE(r->table->ols_pid, 0);
    Expr* before = r->restriction;
    path_one_rel(nullptr, q, r, nullptr);
    ASSERT_NE(r->restriction, before);
    ASSERT_EQ(r->restriction->tag, T_ExprAnd);
    auto* label = static_cast<ExprBool*>(r->restriction)->right;
    ASSERT_EQ(label->tag, T_ExprOp);
    EXPECT_STREQ(static_cast<ExprOp*>(label)->op, "@<=");
    auto* c = static_cast<ExprAttr*>(static_cast<ExprOp*>(label)->left);
    ASSERT_EQ(c->tag, T_ExprColumn);
    EXPECT_EQ(c->field_no, 1);
    EXPECT_EQ(c->flags & 0x100, 0x100) << "hidden from the client";
}

}  // namespace

namespace {

struct AnalSelectPathTest : AnalTest {
    Query* select(const char* sql) { return parse_select(nullptr, parse1(sql), 0, nullptr); }
};

TEST_F(AnalSelectPathTest, CountStarAndJoins) {
    Query* q = select("SELECT COUNT(*) FROM t");
    EXPECT_EQ(path_one_qry(nullptr, q), nullptr);
    EXPECT_EQ(q->from_list, nullptr);
    EXPECT_EQ(static_cast<Expr*>(lfirst(q->targets))->tag, T_ExprCountStar);
    struct Case {
        const char* sql;
        int tag;
    } cases[] = {
        {"SELECT COUNT(*) FROM t WHERE a = 1", T_PathTabScan},
        {"SELECT COUNT(a) FROM t", T_PathTabScan},
        {"SELECT COUNT(DISTINCT a) FROM t", T_PathTabScan},
        {"SELECT COUNT(*) FROM t GROUP BY a", T_PathTabScan},
        {"SELECT COUNT(*) FROM l", T_PathTabScan},  // label security
        {"SELECT COUNT(*), (SELECT COUNT(*) FROM u) FROM t", T_PathTabScan},  // the sub-query's own COUNT(*)
        {"SELECT t.a FROM t, u WHERE t.id = u.id", T_PathHashJoin},
        {"SELECT t.a FROM t, u", T_PathNestJoin},
        {"SELECT t.a FROM t JOIN u ON t.id = u.id", T_PathSubJoin},
    };
    for (const Case& c : cases) {
        Query* qq = select(c.sql);
        Path* p = path_one_qry(nullptr, qq);
        ASSERT_NE(p, nullptr) << c.sql;
        EXPECT_EQ(p->tag, c.tag) << c.sql;
    }
}

TEST_F(AnalSelectPathTest, TooManyTables) {
    std::string sql = "SELECT 1 FROM t";
    for (int i = 1; i < 13; i++) sql += ", t x" + std::to_string(i);
    Query* q = select(sql.c_str());
    EXPECT_EQ(raised([&] { path_one_qry(nullptr, q); }), ERR_JOINED_TABLE_TOO_MUCH);
}

}  // namespace

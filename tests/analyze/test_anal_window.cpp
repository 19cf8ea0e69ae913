// test_anal_window.cpp: window calls: the kinds and their argument rules, the default
// and written frames (ROWS offsets, RANGE boundaries), ORDER BY keys, the refusals, and
// a window function under an alias staying the node the query lists.
#include <gtest/gtest.h>

#include "anal_fixture.h"
#include "core/err_names.h"
#include "sql/analyze/analyze_later.h"
#include "sql/analyze/analyze_window.h"
#include "types/registry.h"

namespace {

// Each test analyses one select item and reads the window node the analysis built: function kind,
// argument, frame bounds and flags. win() casts only after checking the tag, and e ? e->tag : 0
// keeps a null item from being dereferenced, so the failure still prints the SQL. Pass qout when
// the test also needs the owning query.
struct AnalWindowTest : AnalTest {
    static ExprWindow* win(const char* sql, Query** qout = nullptr) {
        Expr* e = select_item(sql, qout);
        EXPECT_NE(e, nullptr) << sql;
        EXPECT_EQ(e ? e->tag : 0, T_ExprWindow) << sql;
        return static_cast<ExprWindow*>(e);
    }
    // The two unbounded ends of a frame, as UNBOUNDED PRECEDING and UNBOUNDED FOLLOWING are
    // stored. UP is one above INT32_MIN, so each is the exact negative of the other.
    static constexpr int32_t UP = -2147483647, UF = 2147483647;
};

TEST_F(AnalWindowTest, KindsAndArguments) {
    Query* q = nullptr;
    ExprWindow* rn = win("SELECT ROW_NUMBER() OVER () FROM T", &q);
    EXPECT_EQ(rn->func_kind, 1);
    EXPECT_EQ(rn->type, SysTypeI4);
    // With neither ORDER BY nor a written frame, the frame covers the whole partition.
    EXPECT_EQ(rn->frame_start, UP);
    EXPECT_EQ(rn->frame_end, UF);
    ASSERT_EQ(length(q->window_funcs), 1);
    // Compared by pointer: the select item and the list entry must be one node, not two equal
    // ones.
    EXPECT_EQ(lfirst(q->window_funcs), rn);
    // The bucket count is read during analysis, so it must be a positive constant; NTILE(0) and
    // NTILE(a) are refused below.
    EXPECT_EQ(win("SELECT NTILE(4) OVER (ORDER BY a) FROM T")->buckets, 4);
    ExprWindow* lag = win("SELECT LAG(d) OVER (ORDER BY a) FROM T");
    EXPECT_EQ(lag->func_kind, 6);
    // A LAG with one argument looks back one row and has no default expression. Its result has the
    // type of d, BIGINT.
    EXPECT_EQ(lag->offset, 1);
    EXPECT_EQ(lag->default_expr, nullptr);
    EXPECT_EQ(lag->type->type_id, TYPE_I8);
    ExprWindow* lag3 = win("SELECT LAG(d, 2, 0) OVER (ORDER BY a) FROM T");
    EXPECT_EQ(lag3->offset, 2);
    ASSERT_NE(lag3->default_expr, nullptr);
    // The written 0 ends up with the type of d, so the default and the looked-up value share one
    // type.
    EXPECT_EQ(lag3->default_expr->type->type_id, TYPE_I8);
    ExprWindow* fv = win("SELECT FIRST_VALUE(b) OVER (PARTITION BY a) FROM T");
    EXPECT_EQ(fv->func_kind, 7);
    EXPECT_EQ(fv->type->type_id, TYPE_CHAR);
    ASSERT_EQ(length(fv->partition), 1);
    // an aggregate: COUNT keeps a text argument, SUM reads it as its own type
    ExprWindow* cnt = win("SELECT COUNT(b) OVER () FROM T");
    EXPECT_EQ(cnt->func_kind, 9);
    EXPECT_NE(cnt->aggr_no, 0);
    EXPECT_EQ(cnt->arg->type->type_id, TYPE_CHAR);
    ExprWindow* sum = win("SELECT SUM(b) OVER () FROM T");
    EXPECT_EQ(sum->func_kind, 9);
    // Only "no longer CHAR" is required; the test leaves open which type SUM reads the text as.
    EXPECT_NE(sum->arg->type->type_id, TYPE_CHAR);
    EXPECT_EQ(win("SELECT COUNT(DISTINCT a) OVER () FROM T")->distinct, 1);
    // The refusals cover a missing ORDER BY (RANK, NTILE), a wrong number of arguments, a zero or
    // a column where a constant is needed (NTILE's count, LAG's offset and default), an unknown
    // aggregate, a sequence value as argument, a key whose type has no comparison, and a repeated
    // key.
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"SELECT RANK() OVER (PARTITION BY a) FROM T", ERR_EXPR_ERR},
        {"SELECT ROW_NUMBER(a) OVER () FROM T", ERR_EXPR_ERR},
        {"SELECT NTILE(0) OVER (ORDER BY a) FROM T", ERR_EXPR_ERR},
        {"SELECT NTILE(a) OVER (ORDER BY a) FROM T", ERR_EXPR_ERR},
        {"SELECT NTILE(4) OVER () FROM T", ERR_EXPR_ERR},
        {"SELECT LAG(a, 0) OVER (ORDER BY a) FROM T", ERR_EXPR_ERR},
        {"SELECT LAG(a, a) OVER (ORDER BY a) FROM T", ERR_EXPR_ERR},
        {"SELECT LAG(a, 1, a) OVER (ORDER BY a) FROM T", ERR_EXPR_ERR},
        {"SELECT FIRST_VALUE(a, b) OVER () FROM T", ERR_EXPR_ERR},
        {"SELECT NOSUCHAGG(a) OVER () FROM T", ERR_EXPR_ERR},
        {"SELECT SUM(a, 1) OVER () FROM T", ERR_EXPR_ERR},
        {"SELECT SUM(s.NEXTVAL) OVER () FROM T", ERR_SEQ_7018},
        {"SELECT ROW_NUMBER() OVER (ORDER BY j) FROM T", ERR_NO_COMP_FUNC},
        {"SELECT ROW_NUMBER() OVER (ORDER BY a, a) FROM T", ERR_AGGR_REPEAT},
    };
    for (const Case& c : cases) EXPECT_EQ(raised([&] { select_item(c.sql); }), c.err) << c.sql;
}

TEST_F(AnalWindowTest, DefaultAndWrittenFrames) {
    // an aggregate ordered by the window runs up to the current row and its peers
    ExprWindow* run = win("SELECT SUM(a) OVER (ORDER BY d) FROM T");
    // With a = 10, 20, 30 and d = 1, 2, 2 the sums are 10, 60, 60: the end is the current row (0),
    // and peer extends it over rows with an equal d.
    EXPECT_EQ(run->frame_start, UP);
    EXPECT_EQ(run->frame_end, 0);
    EXPECT_TRUE(run->peer);
    // Zero flags mean that no frame was written; the ROWS and RANGE frames tested below leave them
    // non-zero.
    EXPECT_EQ(run->frame_flags, 0u);
    ExprWindow* whole = win("SELECT SUM(a) OVER (PARTITION BY d) FROM T");
    EXPECT_EQ(whole->frame_start, UP);
    // PARTITION BY alone gives no order to run along, so each row sees the full partition.
    EXPECT_EQ(whole->frame_end, UF);
    EXPECT_FALSE(whole->peer);
    // LAST_VALUE runs too, without the peer flag
    ExprWindow* lv = win("SELECT LAST_VALUE(a) OVER (ORDER BY d) FROM T");
    EXPECT_EQ(lv->frame_end, 0);
    EXPECT_FALSE(lv->peer);
    // A start counts rows before the current one and an end counts rows after it, so the opposite
    // direction is negative. "3 PRECEDING AND 1 PRECEDING" gives 3 and -1: for row 10 that is rows
    // 7 to 9. Zero is the current row, also the implied end of the short form, and the quoted '2'
    // is read as a number.
    struct Case {
        const char* frame;
        int32_t start, end;
    } rows[] = {
        {"ROWS BETWEEN 2 PRECEDING AND 1 FOLLOWING", 2, 1},
        {"ROWS BETWEEN 3 PRECEDING AND 1 PRECEDING", 3, -1},
        {"ROWS BETWEEN 1 FOLLOWING AND 3 FOLLOWING", -1, 3},
        {"ROWS 2 PRECEDING", 2, 0},
        {"ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING", UP, UF},
        {"ROWS BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING", 0, UF},
        {"ROWS BETWEEN '2' PRECEDING AND CURRENT ROW", 2, 0},
    };
    for (const Case& c : rows) {
        std::string sql = std::string("SELECT SUM(a) OVER (ORDER BY d ") + c.frame + ") FROM T";
        ExprWindow* w = win(sql.c_str());
        EXPECT_EQ(w->frame_start, c.start) << c.frame;
        EXPECT_EQ(w->frame_end, c.end) << c.frame;
        // ROWS counts single rows, so peers are not drawn in even where the end is the current
        // row.
        EXPECT_FALSE(w->peer) << c.frame;
        EXPECT_NE(w->frame_flags & 4u, 0u) << c.frame;
    }
    // an offset that is not a constant is kept as an expression
    ExprWindow* byexpr = win("SELECT SUM(a) OVER (ORDER BY d ROWS BETWEEN a PRECEDING AND CURRENT ROW) FROM T");
    // The numeric start stays 0 here, which elsewhere means the current row. Read frame_start_expr
    // first: only when it is null does the number decide.
    EXPECT_EQ(byexpr->frame_start, 0);
    ASSERT_NE(attr(byexpr->frame_start_expr), nullptr);
    // offsets that name no row count
    EXPECT_EQ(raised([] { select_item("SELECT SUM(a) OVER (ORDER BY d ROWS 1.5 PRECEDING) FROM T"); }),
              ERR_BAD_WINDOW_RANGE);
    // NULL has an error code of its own, distinct from the fractional offset's.
    EXPECT_EQ(raised([] { select_item("SELECT SUM(a) OVER (ORDER BY d ROWS NULL PRECEDING) FROM T"); }),
              ERR_WINDOW_5259);
}

TEST_F(AnalWindowTest, RangeBoundaries) {
    // ascending: the start is the key minus the offset; descending: plus
    struct Case {
        const char* order;
        const char* op;
    } cases[] = {{"d", "-"}, {"d DESC", "+"}};
    for (const Case& c : cases) {
        std::string sql = std::string("SELECT SUM(a) OVER (ORDER BY ") + c.order +
                          " RANGE BETWEEN 5 PRECEDING AND CURRENT ROW) FROM T";
        ExprWindow* w = win(sql.c_str());
        ASSERT_NE(w->frame_start_expr, nullptr) << c.order;
        ASSERT_EQ(w->frame_start_expr->tag, T_ExprOp) << c.order;
        // The offset becomes an expression over the sort key. For a row with d = 20, "5 PRECEDING"
        // starts at 20 - 5 = 15 in ascending order and at 20 + 5 = 25 in descending order, where
        // the preceding rows hold the larger keys.
        auto* op = static_cast<ExprOp*>(w->frame_start_expr);
        EXPECT_STREQ(op->op, c.op) << c.order;
        // The left operand is the ORDER BY key, not the summed column a.
        EXPECT_STREQ(attr(op->left)->field_name, "D") << c.order;
        EXPECT_EQ(w->frame_start, 0);
        EXPECT_EQ(w->frame_end, 0);
        // No expression and an end of 0: this bound really is the current row.
        EXPECT_EQ(w->frame_end_expr, nullptr);
    }
    EXPECT_STREQ(get_opname(0x1000, 1, false), "-");
    EXPECT_STREQ(get_opname(0x4000, 1, false), "+");
    EXPECT_STREQ(get_opname(0x2000, -1, true), "-");
    // RANGE offsets need exactly one ORDER BY key; without an offset any order does
    EXPECT_EQ(raised([] {
                  // With two keys there is no single value to subtract the 5 from; the next case
                  // has no key at all.
                  select_item("SELECT SUM(a) OVER (ORDER BY d, a RANGE BETWEEN 5 PRECEDING AND CURRENT ROW) FROM T");
              }),
              ERR_WINDOW_5257);
    EXPECT_EQ(raised([] { select_item("SELECT SUM(a) OVER (RANGE BETWEEN 5 PRECEDING AND CURRENT ROW) FROM T"); }),
              ERR_WINDOW_5257);
    ExprWindow* w = win("SELECT SUM(a) OVER (RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) FROM T");
    EXPECT_EQ(w->frame_start, UP);
    // CURRENT ROW in a RANGE frame takes in the row's peers. Without ORDER BY all rows of the
    // partition are peers, so the end becomes unbounded.
    EXPECT_EQ(w->frame_end, UF);
    // The bounds now equal the default ones, but the flags still tell that a frame was written.
    EXPECT_NE(w->frame_flags, 0u);
}

// The window fills only the nodes the query lists, so a named window function must be
// that node, not a renamed copy (which nothing would compute).
TEST_F(AnalWindowTest, AliasNamesTheListedNode) {
    Query* q = parse_select(nullptr, parse1("SELECT ROW_NUMBER() OVER (ORDER BY a) rn, SUM(d) OVER () AS s FROM T"),
                            0, nullptr);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(length(q->targets), 2);
    ASSERT_EQ(length(q->window_funcs), 2);
    // Unquoted aliases are folded to upper case.
    const char* names[2] = {"RN", "S"};
    for (int i = 0; i < 2; i++) {
        auto* t = static_cast<Expr*>(nth(i, q->targets));
        EXPECT_EQ(t->tag, T_ExprWindow);
        EXPECT_STREQ(t->name, names[i]);
        // Both lists keep the select order here, so the same index must give the same pointer.
        EXPECT_EQ(nth(i, q->window_funcs), t);
    }
}

}  // namespace

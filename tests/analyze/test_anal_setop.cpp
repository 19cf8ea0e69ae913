// test_anal_setop.cpp: UNION, INTERSECT and EXCEPT analysed into a query over one RSetOp
// tree: column types unified down to every SELECT, CORRESPONDING (rearranged and cut
// inputs), the clauses of the whole set operation, and the refusals.
#include <gtest/gtest.h>

#include <functional>

#include "anal_fixture.h"
#include "core/err_names.h"
#include "sql/analyze/analyze_later.h"

namespace {

struct AnalSetopTest : AnalTest {
    static Query* setop(const char* sql) { return parse_setop(nullptr, parse1(sql), 0, nullptr); }
    static RSetOp* tree(Query* q) { return q->setop; }
    static Query* input_query(Relation* r) {
        return r && r->tag == T_RSubQry ? reinterpret_cast<RSubQry*>(r)->query : nullptr;
    }
    static Expr* target(Query* q, int i) { return static_cast<Expr*>(nth(i, q->targets)); }
};

TEST_F(AnalSetopTest, TreeTargetsAndClauses) {
    Query* q = setop("SELECT a, b FROM t UNION ALL SELECT id, x FROM u INTERSECT SELECT a, b FROM t ORDER BY 1 LIMIT 3");
    EXPECT_EQ(q->kind, 1);
    EXPECT_TRUE(q->read_only);
    RSetOp* op = tree(q);
    ASSERT_NE(op, nullptr);
    ASSERT_EQ(op->tag, T_RSetOp);
    ASSERT_EQ(length(q->from_list), 1);
    EXPECT_EQ(lfirst(q->from_list), op);
    EXPECT_EQ(op->col_count, 2);
    ASSERT_EQ(length(q->targets), 2);
    for (int i = 0; i < 2; i++) {
        ExprAttr* a = attr(target(q, i));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->rel, op);
        EXPECT_EQ(a->field_no, i);
        EXPECT_EQ(a->home, q);
        EXPECT_TRUE(member(a, q->columns));
    }
    // the left column's name names the output
    EXPECT_STREQ(op->columns[0]->name, "A");
    EXPECT_EQ(length(q->order_items), 1);
    EXPECT_EQ(q->limit, 3);
    // every SELECT is a sub-query of the set operation's query
    int selects = 0;
    std::function<void(Relation*)> walk = [&](Relation* r) {
        if (r->tag == T_RSetOp) {
            walk(reinterpret_cast<RSetOp*>(r)->left_input);
            walk(reinterpret_cast<RSetOp*>(r)->right_input);
            return;
        }
        ASSERT_EQ(r->tag, T_RSubQry);
        EXPECT_EQ(input_query(r)->parent, q);
        selects++;
    };
    walk(op);
    EXPECT_EQ(selects, 3);
    // the new table of the first SELECT applies to the whole set operation
    q = setop("CREATE TABLE n AS SELECT a FROM t UNION SELECT id FROM u");
    EXPECT_STREQ(q->into_table, "N");
    EXPECT_EQ(input_query(tree(q)->left_input)->into_table, nullptr);
}

TEST_F(AnalSetopTest, ColumnTypesAreUnifiedDownToEverySelect) {
    // INTEGER and BIGINT: both SELECTs give BIGINT
    Query* q = setop("SELECT a FROM t UNION SELECT d FROM t");
    RSetOp* op = tree(q);
    EXPECT_EQ(op->columns[0]->type->type_id, TYPE_I8);
    Query* l = input_query(op->left_input);
    EXPECT_EQ(target(l, 0)->type->type_id, TYPE_I8);
    EXPECT_EQ(target(l, 0)->tag, T_ExprCast);
    EXPECT_EQ(op->left_input->columns[0]->type->type_id, TYPE_I8);
    // nested: the cast reaches the SELECTs under the inner operation
    q = setop("SELECT a FROM t UNION SELECT id FROM u UNION SELECT d FROM t");
    op = tree(q);
    ASSERT_EQ(op->left_input->tag, T_RSetOp);
    auto* inner = reinterpret_cast<RSetOp*>(op->left_input);
    EXPECT_EQ(target(input_query(inner->left_input), 0)->type->type_id, TYPE_I8);
    EXPECT_EQ(target(input_query(inner->right_input), 0)->type->type_id, TYPE_I8);
    // a number against a text: their common type, the text converted to it
    Query* mixed = setop("SELECT 1 UNION SELECT '2'");
    TType* t = tree(mixed)->columns[0]->type;
    EXPECT_EQ(target(input_query(tree(mixed)->left_input), 0)->type, t);
    EXPECT_EQ(target(input_query(tree(mixed)->right_input), 0)->type, t);
    // a text that is no number of that type fails as its conversion does
    EXPECT_EQ(raised([&] { setop("SELECT 1 UNION SELECT 'a'"); }), ERR_DATA_FORMAT);
    EXPECT_EQ(raised([&] { setop("SELECT g FROM t UNION SELECT c FROM t"); }), ERR_CANNOT_CONVERT_TYPE);
}

TEST_F(AnalSetopTest, CorrespondingRearrangesAndCutsInputs) {
    Query* q = setop("SELECT a, b FROM t UNION CORRESPONDING BY b SELECT b, c FROM t");
    RSetOp* op = tree(q);
    EXPECT_EQ(op->col_count, 1);
    EXPECT_EQ(length(q->targets), 1);
    // the left side is rearranged (b was its second column), the right side cut
    Query* l = input_query(op->left_input);
    Query* r = input_query(op->right_input);
    ASSERT_EQ(length(l->targets), 1);
    EXPECT_EQ(attr(target(l, 0))->field_no, 1);
    EXPECT_EQ(op->left_input->col_count, 1);
    ASSERT_EQ(length(r->targets), 1);
    EXPECT_EQ(attr(target(r, 0))->field_no, 1);
    EXPECT_EQ(op->right_input->col_count, 1);
    // without names: every left column with a right column of its name, in left order
    q = setop("SELECT id, a, b FROM t UNION CORRESPONDING SELECT x, a, id FROM u");
    op = tree(q);
    ASSERT_EQ(op->col_count, 2);
    EXPECT_STREQ(op->columns[0]->name, "ID");
    EXPECT_STREQ(op->columns[1]->name, "A");
    r = input_query(op->right_input);
    ASSERT_EQ(length(r->targets), 2);
    EXPECT_EQ(attr(target(r, 0))->field_no, 0);  // u.id
    EXPECT_EQ(attr(target(r, 1))->field_no, 1);  // u.a
}

TEST_F(AnalSetopTest, Refusals) {
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"SELECT a, b FROM t UNION SELECT a FROM t", ERR_COL_NUM_NO_MATCH},
        {"SELECT a FROM t EXCEPT SELECT a, b FROM t", ERR_COL_NUM_NO_MATCH},
        {"SELECT j FROM t UNION SELECT j FROM t", ERR_EXPRS_NOT_COMPARABLE},
        {"SELECT j FROM t INTERSECT SELECT j FROM t", ERR_EXPRS_NOT_COMPARABLE},
        {"SELECT j FROM t UNION ALL SELECT j FROM t", 0},
        {"SELECT a FROM t UNION SELECT a FROM t FOR UPDATE", ERR_SEL_UPDATE_UNION},
        {"SELECT a, a FROM t UNION CORRESPONDING BY a SELECT a FROM t", ERR_COLUMN_NAME_REPEATED},
        {"SELECT a FROM t UNION CORRESPONDING BY b SELECT a, b FROM t", ERR_CORRESPONDING_COLUMN},
        {"SELECT a FROM t UNION CORRESPONDING SELECT b FROM t", ERR_NO_MATCHING_COLUMN},
        {"SELECT a FROM t UNION CORRESPONDING BY j SELECT j FROM t", ERR_CORRESPONDING_COLUMN},
    };
    for (const Case& c : cases) EXPECT_EQ(raised([&] { setop(c.sql); }), c.err) << c.sql;
    // a new-table name on a later SELECT
    auto* s = reinterpret_cast<SelectStmt*>(parse1("SELECT a FROM t UNION SELECT a FROM t"));
    s->right->create_table = const_cast<char*>("X");
    EXPECT_EQ(raised([&] { parse_setop(nullptr, reinterpret_cast<Node*>(s), 0, nullptr); }), ERR_INTO);
}

// Set operations nested (right inputs) deeper than 2,048 are refused; a left-deep chain,
// as the grammar builds UNION after UNION, costs no level however long.
TEST_F(AnalSetopTest, NestingDeeperThan2048IsRefused) {
    auto* leaf = reinterpret_cast<SelectStmt*>(parse1("SELECT a FROM t"));
    auto chain = [&](int n, bool nested) {
        SelectStmt* top = leaf;
        for (int i = 0; i < n; i++) {
            SelectStmt* op = makeNode(SelectStmt, T_SelectStmt);
            op->setop = 1;
            op->setop_all = 1;
            op->left = nested ? leaf : top;
            op->right = nested ? top : leaf;
            op->wait = -2;
            top = op;
        }
        return reinterpret_cast<Node*>(top);
    };
    Node* nested = chain(2049, true);
    EXPECT_EQ(raised([&] { parse_setop(nullptr, nested, 0, nullptr); }), ERR_SET_OP_LIMIT);
    Node* flat = chain(5000, false);
    EXPECT_EQ(raised([&] { parse_setop(nullptr, flat, 0, nullptr); }), 0);
}

}  // namespace

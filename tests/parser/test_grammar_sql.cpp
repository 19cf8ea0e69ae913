// test_grammar_sql.cpp: the statement grammar: statement lists and recovery, expressions
// (folds, row comparisons, special call forms, windows, literals), queries and DML, and
// the statement corpus (each parses cleanly and its clone is structurally the same tree).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/memctx.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/sql_text.h"
#include "nodes/tree_depth.h"
#include "parser/deep_compare.h"
#include "parser/parse_test_util.h"
#include "nodes/parse_nodes.h"
#include "sql/parser/parser.h"

namespace {

class SqlGrammar : public ::testing::Test {
protected:
    void SetUp() override { clear_error_slot(); }
    void TearDown() override { clear_error_slot(); }
};

SelectStmt* select_of(const std::string& text) {
    Node* n = one(text);
    return IsA(n, T_SelectStmt) ? (SelectStmt*)n : nullptr;
}

// The condition of SELECT 1 FROM t WHERE cond.
Node* cond_of(const std::string& cond) {
    SelectStmt* s = select_of("SELECT 1 FROM t WHERE " + cond);
    return s ? s->where : nullptr;
}

// The value of SELECT expr.
Node* value_of(const std::string& expr) {
    SelectStmt* s = select_of("SELECT " + expr);
    if (!s || length(s->targets) != 1) return nullptr;
    return ((TargetItem*)lfirst(s->targets))->expr;
}

// A short structural text of an expression: names, constants, operators, calls.
std::string show(const Node* n) {
    if (n == nullptr) return "null";
    switch (n->tag) {
    case T_OperExpr: {
        const OperExpr* e = (const OperExpr*)n;
        static const char* const kinds[] = {"", "AND", "OR", "NOT", "ISNULL", "NOTNULL"};
        std::string op = e->kind == 0 ? e->op : kinds[e->kind];
        std::string s = "(" + op;
        if (e->left) s += " " + show(e->left);
        if (e->right) s += " " + show(e->right);
        if (e->third) s += " " + show(e->third);
        return s + ")";
    }
    case T_Ident: {
        std::string s;
        for (const Ident* p = (const Ident*)n; p; p = p->next) {
            if (p->kind == 5) {
                s += "(";
                bool first = true;
                for (List* c = p->args; c; c = c->next) {
                    if (!first) s += ",";
                    s += show((Node*)lfirst(c));
                    first = false;
                }
                s += ")";
            } else if (p->kind == 6) {
                s += p->name ? std::string(":") + p->name : ":" + std::to_string(p->host_number);
            } else {
                if (p != (const Ident*)n) s += ".";
                s += p->name ? p->name : "?";
            }
        }
        return s;
    }
    case T_ConstExpr: {
        const ConstExpr* c = (const ConstExpr*)n;
        switch (c->value_kind) {
        case T_Boolean: return "bool:" + std::to_string(c->value.bval);
        case T_Integer: return std::to_string(c->value.ival);
        case T_Null: return "NULL";
        default: return std::string("'") + c->value.str + "'";
        }
    }
    case T_InExpr: return "InList";
    case T_CaseExpr: {
        const CaseExpr* c = (const CaseExpr*)n;
        std::string s = "(CASE";
        if (c->arg) s += " " + show(c->arg);
        for (List* w = c->whens; w; w = w->next) {
            const CaseWhen* cw = (const CaseWhen*)lfirst(w);
            s += " WHEN " + show(cw->cond) + " THEN " + show(cw->result);
        }
        if (c->default_) s += " ELSE " + show(c->default_);
        return s + ")";
    }
    default: return "tag" + std::to_string(n->tag);
    }
}

// ---------------------------------------------------------------- statement lists

TEST_F(SqlGrammar, EmptyRequestsAndLoneSemicolonsGiveANullList) {
    for (const char* text : {"", ";", " ; ;; "}) {
        SCOPED_TRACE(text);
        clear_error_slot();
        Parsed p = parse(text);
        EXPECT_EQ(p.rc, 0);
        EXPECT_EQ(p.result, nullptr);
        EXPECT_TRUE(queued_numbers().empty());
    }
    clear_error_slot();
    Parsed two = parse("SELECT 1;;SELECT 2;");
    EXPECT_EQ(length(two.result), 2);
}

TEST_F(SqlGrammar, BadMiddleStatementLeavesTheThirdParsed) {
    // Nothing in UPDATE SET can stand for the missing table: the statement list's recovery
    // drops the input up to the next semicolon and goes on.
    clear_error_slot();
    Parsed p = parse("SELECT 1 FROM a; UPDATE SET x = 1; SELECT 3 FROM c");
    EXPECT_EQ(p.rc, 0);
    ASSERT_EQ(length(p.result), 2);
    EXPECT_EQ(queued_numbers(), std::vector<int>{ERR_SYNTAX_EXPECTED});
    SelectStmt* third = (SelectStmt*)nth(1, p.result);
    ASSERT_TRUE(IsA(third, T_SelectStmt));
    EXPECT_STREQ(((TabNode*)lfirst(third->from))->name, "C");

    // The statement after the bad one reports its own error (an entry with the same text
    // as one already queued is not queued twice); a broken operand becomes the identifier
    // "@Error@" and its statement is kept.
    clear_error_slot();
    p = parse("SELECT 1; DELETE; SELECT 2 + FROM t; SELECT 4");
    EXPECT_EQ(queued_numbers(), (std::vector<int>{ERR_SYNTAX_EXPECTED, ERR_SYNTAX_EXPECTED}));
    ASSERT_EQ(length(p.result), 3);
    SelectStmt* broken = (SelectStmt*)nth(1, p.result);
    EXPECT_EQ(show(((TargetItem*)lfirst(broken->targets))->expr), "(+ 2 @Error@)");

    // A bad first statement has no semicolon before it to recover at.
    clear_error_slot();
    p = parse("UPDATE; SELECT 1");
    EXPECT_EQ(p.rc, 1);
}

TEST_F(SqlGrammar, IncompleteSelectNamesEndOfFileOnce) {
    auto errors = [] {
        clear_error_slot();
        parse("SELECT 1 FROM");
        return queued_errors();
    }();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("unexpected end of file"), std::string::npos) << errors[0];
}

TEST_F(SqlGrammar, DeepParenthesesExhaustTheStack) {
    std::string deep = "SELECT " + std::string(12000, '(') + "1" + std::string(12000, ')');
    clear_error_slot();
    Parsed p = parse(deep);
    EXPECT_EQ(p.rc, 2);
    EXPECT_FALSE(p.blocks_left);
    auto errors = queued_errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("memory exhausted"), std::string::npos);
    // 1,000 levels are fine.
    EXPECT_NE(select_of("SELECT " + std::string(1000, '(') + "1" + std::string(1000, ')')), nullptr);
}

// Real nesting (right operands in parentheses, a set operation's left input in
// parentheses) beyond the tree bound is refused with the nesting error; at the bound it is
// read, and its clone and printed text are safe. Left-deep chains of +, -, *, / and of set
// operations cost no level (ArithmeticChainsStayFlat, SetOperationChainsStayFlat); AND, OR
// and || chains nest O(log N) levels (ChainsOfAndOrConcatNestLogarithmically).
TEST_F(SqlGrammar, ChainsDeeperThanTheTreeBoundAreRefused) {
    auto chain = [](const char* head, const char* term, int n) {
        std::string s = head;
        for (int i = 0; i < n; i++) s += term;
        return s;
    };
    const struct {
        const char* head;
        const char* term;
        int n;
        bool closes;  // each term opens a parenthesis
    } deep[] = {
        // right operands nest for real (a left-deep chain does not: ArithmeticChainsStayFlat)
        {"SELECT 1", "+(1", 2000, true},
        {"SELECT 1", "-(1", 1001, true},
        {"SELECT 1 FROM t", " UNION (SELECT 1 FROM t", 1001, true},
        {"SELECT 1 FROM t", " UNION ALL (SELECT 1 FROM t INTERSECT (SELECT 1 FROM t", 501, true},
        // nesting written in parentheses on the left is nesting too
        {"", "(", 1001, false},
    };
    for (const auto& c : deep) {
        clear_error_slot();
        std::string text = chain(c.head, c.term, c.n);
        if (c.closes) text += std::string(size_t(c.n) * size_t(std::count(c.term, c.term + strlen(c.term), '(')), ')');
        if (!*c.head) {  // ((a UNION b) UNION c) ...: each parenthesis closes after a right input
            text += "SELECT 1 FROM t";
            for (int i = 0; i < c.n; i++) text += " UNION SELECT 1 FROM t)";
        }
        Parsed p = parse(text);
        EXPECT_EQ(p.raised, ERR_SQL_RECURSION_LIMIT) << c.head << c.term;
        EXPECT_FALSE(p.blocks_left);
    }
    // A row comparison of 100,000 columns is built without recursion, then refused.
    std::string row = "SELECT 1 FROM t WHERE (a";
    for (int i = 0; i < 100000; i++) row += ", a";
    row += ") = (1";
    for (int i = 0; i < 100000; i++) row += ", 1";
    row += ")";
    clear_error_slot();
    EXPECT_EQ(parse(row).raised, ERR_SQL_RECURSION_LIMIT);

    // Within the bound: read, printed, read back and cloned.
    clear_error_slot();
    Parsed ok = parse(chain("SELECT 1", "+(1", MAX_TREE_DEPTH - 10) + std::string(MAX_TREE_DEPTH - 10, ')'));
    ASSERT_EQ(ok.rc, 0);
    ASSERT_EQ(ok.raised, 0);
    Node* stmt = (Node*)lfirst(ok.result);
    Parsed again = parse(strof(stmt));
    ASSERT_EQ(again.raised, 0);
    EXPECT_EQ(again.rc, 0);
    MemCtx* ctx = create_link_mem(g_mem, false);
    TreeDiff diff;
    diff.node(stmt, clone_node(ctx, (Node*)lfirst(again.result)), "stmt");
    EXPECT_EQ(diff.first, "");
    destroy_mem_ctx(ctx);
}

// head, then first, then n - 1 times term and its number, then tail.
std::string numbered_chain(const std::string& head, const std::string& first, const std::string& term, int n,
                           const std::string& tail) {
    std::string s = head + first;
    for (int i = 1; i < n; i++) s += term + std::to_string(i);
    return s + tail;
}

// text reads in linear time into a tree at most max_depth deep, whose printed text reads
// back as the same tree and whose clone is the same tree.
void expect_flat_and_read_back(const std::string& text, int max_depth) {
    clear_error_slot();
    auto t0 = std::chrono::steady_clock::now();
    Parsed p = parse(text);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(p.rc, 0) << text.substr(0, 60);
    ASSERT_EQ(p.raised, 0) << text.substr(0, 60);
    Node* stmt = (Node*)lfirst(p.result);
    EXPECT_LE(parse_tree_depth(stmt, 100000), max_depth) << text.substr(0, 60);
    // linear: a 50,000-term chain reads in well under a second, even on a loaded machine
    EXPECT_LT(ms, 5000) << text.substr(0, 60);
    Parsed again = parse(strof(stmt));
    ASSERT_EQ(again.raised, 0) << text.substr(0, 60);
    MemCtx* ctx = create_link_mem(g_mem, false);
    TreeDiff diff;
    diff.node(stmt, clone_node(ctx, (Node*)lfirst(again.result)), "stmt");
    EXPECT_EQ(diff.first, "") << text.substr(0, 60);
    destroy_mem_ctx(ctx);
}

// A left-deep chain of arithmetic of any length is read in linear time and costs the
// depth bound no level (every routine walks its left spine in a loop): operators mixed,
// with precedence (the products and quotients are the right operands of the sums), in a
// condition and below a call. Printed, it reads back as the same tree; cloned, it stays.
TEST_F(SqlGrammar, ArithmeticChainsStayFlat) {
    auto chain = [](const std::string& head, const std::string& term, int n, const std::string& tail) {
        return numbered_chain(head, "a0", term, n, tail);
    };
    const struct {
        std::string text;
        int max_depth;
    } cases[] = {
        {chain("SELECT ", " + a", 50000, " FROM t"), 6},
        {chain("SELECT ", " - a", 50000, " FROM t"), 6},
        {chain("SELECT ", " * a", 50000, " FROM t"), 6},
        {chain("SELECT ", " / a", 50000, " FROM t"), 6},
        {chain("SELECT ", "*a", 50000, " FROM t"), 6},
        {chain("SELECT ", " + 2 * a", 50000, " FROM t"), 7},
        {chain("SELECT 1 FROM t WHERE ", " - a", 50000, " > 0"), 6},
        {chain("SELECT ABS(", " + a", 50000, ") FROM t"), 7},
        {chain("SELECT (", " + a", 50000, ") * 2 FROM t"), 7},
    };
    for (const auto& c : cases) expect_flat_and_read_back(c.text, c.max_depth);
    // the chain stays left-deep as written, operands in text order
    Parsed p = parse(chain("SELECT ", " - a", 3, ""));
    ASSERT_EQ(p.raised, 0);
    Node* v = ((TargetItem*)lfirst(static_cast<SelectStmt*>(lfirst(p.result))->targets))->expr;
    EXPECT_EQ(show(v), "(- (- A0 A1) A2)");
}

// A left-deep chain of set operations of any length (UNION, UNION ALL, INTERSECT, EXCEPT,
// MINUS and their mix, with precedence: an INTERSECT is the right input of a UNION before
// it) is read in linear time and costs the depth bound no level; ORDER BY and LIMIT on the
// whole, WITH before it, parameters in it and a chain inside a FROM or a parenthesised
// right input keep it flat. Printed, it reads back as the same tree; cloned, it stays.
TEST_F(SqlGrammar, SetOperationChainsStayFlat) {
    auto chain = [](const std::string& head, const std::string& term, int n, const std::string& tail) {
        return numbered_chain(head, "SELECT a FROM t WHERE b = 0", term, n, tail);
    };
    const struct {
        std::string text;
        int max_depth;
    } cases[] = {
        {chain("", " UNION ALL SELECT a FROM t WHERE b = ", 20000, ""), 8},
        {chain("", " UNION SELECT a FROM t WHERE b = ", 20000, " ORDER BY 1 LIMIT 3"), 8},
        {chain("", " EXCEPT SELECT a FROM t WHERE b = ", 20000, ""), 8},
        {chain("", " MINUS SELECT a FROM t WHERE b = ", 20000, ""), 8},
        {chain("", " INTERSECT ALL SELECT a FROM t WHERE b = ", 20000, ""), 8},
        {chain("", " UNION SELECT a FROM t INTERSECT SELECT a FROM t WHERE b = ", 20000, ""), 9},
        {chain("", " UNION ALL SELECT ? FROM t WHERE b = ", 20000, ""), 8},
        {chain("SELECT a FROM t UNION ALL (", " UNION SELECT a FROM t WHERE b = ", 20000, ")"), 10},
        {chain("WITH w AS (SELECT 1 AS a FROM t) ", " UNION ALL SELECT a FROM w WHERE b = ", 20000, ""), 10},
        {chain("SELECT COUNT(*) FROM (", " UNION ALL SELECT a FROM t WHERE b = ", 20000, ") x"), 12},
        {chain("SELECT 1 FROM t WHERE a IN (", " UNION ALL SELECT a FROM t WHERE b = ", 20000, ")"), 12},
    };
    for (const auto& c : cases) expect_flat_and_read_back(c.text, c.max_depth);
    // the chain stays left-deep as written, inputs in text order
    Parsed p = parse(chain("", " UNION SELECT a FROM t WHERE b = ", 3, " ORDER BY 1"));
    ASSERT_EQ(p.raised, 0);
    auto* top = static_cast<SelectStmt*>(lfirst(p.result));
    ASSERT_EQ(top->setop, 1);
    ASSERT_NE(top->left, nullptr);
    EXPECT_EQ(top->left->setop, 1);
    EXPECT_EQ(top->left->left->setop, 0);
    EXPECT_NE(top->order_by, nullptr);
    EXPECT_EQ(top->left->order_by, nullptr);
}

// A flat AND, OR or || list of any length, as generated SQL writes, is read in time
// linear in its length and nests a few dozen levels, however written (bare, in
// parentheses, mixed with the other operator); short chains keep the left-deep shape of
// the text, and the operands stay in text order. The printed text reads back as the same tree.
TEST_F(SqlGrammar, ChainsOfAndOrConcatNestLogarithmically) {
    auto chain = numbered_chain;
    const struct {
        std::string text;
        int max_depth;
    } cases[] = {
        {chain("SELECT 1 FROM t WHERE ", "a = 0", " AND a = ", 50000, ""), 70},
        {chain("SELECT 1 FROM t WHERE ", "a = 0", " OR a = ", 50000, ""), 70},
        {chain("SELECT 1 FROM t WHERE (", "a = 0", " OR a = ", 5000, ") AND b = 1"), 60},
        {chain("SELECT 1 FROM t WHERE b = 1 OR (", "a = 0", " AND a = ", 5000, ")"), 60},
        {chain("SELECT 1 FROM t WHERE ", "a = 0", " AND a = ", 33, ""), 40},
        {chain("SELECT ", "a", " || a", 50000, " FROM t"), 70},
        {chain("SELECT ", "a", " || a", 5000, " + 1 FROM t"), 60},
    };
    for (const auto& c : cases) expect_flat_and_read_back(c.text, c.max_depth);
    // the operands in text order, left to right, and a short chain left-deep as written
    clear_error_slot();
    Parsed p = parse(chain("SELECT 1 FROM t WHERE ", "a = 0", " AND a = ", 1000, ""));
    ASSERT_EQ(p.raised, 0);
    std::vector<Node*> todo{static_cast<SelectStmt*>(lfirst(p.result))->where};
    int next = 0;
    while (!todo.empty()) {
        Node* n = todo.back();
        todo.pop_back();
        auto* o = reinterpret_cast<OperExpr*>(n);
        if (o->kind == 1) {
            todo.push_back(o->right);
            todo.push_back(o->left);
            continue;
        }
        auto* k = reinterpret_cast<ConstExpr*>(o->right);
        ASSERT_EQ(k->value.ival, next) << "operand " << next;
        next++;
    }
    EXPECT_EQ(next, 1000);
    p = parse("SELECT 1 FROM t WHERE a = 1 AND b = 2 AND c = 3");
    ASSERT_EQ(p.raised, 0);
    auto* top = reinterpret_cast<OperExpr*>(static_cast<SelectStmt*>(lfirst(p.result))->where);
    ASSERT_EQ(top->kind, 1);
    EXPECT_EQ(reinterpret_cast<OperExpr*>(top->left)->kind, 1);
}

// ---------------------------------------------------------------- expressions

TEST_F(SqlGrammar, ComparisonFolds) {
    struct Case {
        const char* cond;
        const char* shape;
    } cases[] = {
        {"x = NULL", "bool:255"},
        {"NULL <> x", "bool:255"},
        {"CONTAINS(g, p) = 1", "(CONTAINS G P)"},
        {"CONTAINS(g, p) = 0", "(NOT (CONTAINS G P))"},
        {"1 = CONTAINS(g, p)", "(CONTAINS G P)"},
        {"CONTAINS(g, p) > 0", "(CONTAINS G P)"},
        {"CONTAINS(g, p) > 1", "(NOT (CONTAINS G P))"},
        {"TOUCHES(a, b) = 1", "(= (TOUCHS A B) 1)"},
        {"x IN (5)", "(= X 5)"},
        {"x NOT IN (5)", "(<> X 5)"},
        {"x IN (5, 6)", "InList"},
        {"x IN y", "(= X Y)"},
        {"(a, b) < (1, 2)", "(OR (< A 1) (AND (= A 1) (< B 2)))"},
        {"(a, b) = (1, 2)", "(AND (= B 2) (= A 1))"},
        {"(a, b) <> (1, 2)", "(OR (<> B 2) (<> A 1))"},
        {"(a, b) IS NULL", "(AND (ISNULL A) (ISNULL B))"},
        {"(a, b) IS NOT NULL", "(OR (NOTNULL A) (NOTNULL B))"},
        {"a || b * c = 1", "(= (|| A (* B C)) 1)"},
        {"a + b || c = 1", "(= (+ A (|| B C)) 1)"},  // Op binds tighter than '+'
        {"a * b || c = 1", "(= (|| (* A B) C) 1)"},
        {"NOT a AND b", "(AND (NOT A) B)"},
        {"a OR b AND c", "(OR A (AND B C))"},
        {"x IS TRUE", "(= X bool:1)"},
        {"x IS NOT FALSE", "(<> X bool:0)"},
        {"x LIKE 'a%' ESCAPE ''", "(LIKE X 'a%' '')"},
        {"a.b (+) = c", "(= A.B C)"},
        {"(a, b) OVERLAPS (c, d)", "OVERLAPS(A,B,C,D)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cond);
        EXPECT_EQ(show(cond_of(c.cond)), c.shape);
    }
    OperExpr* oj = (OperExpr*)cond_of("a = b (+)");
    ASSERT_NE(oj, nullptr);
    EXPECT_EQ(oj->outer_join, 1);
    oj = (OperExpr*)cond_of("a (+) = b");
    EXPECT_EQ(oj->outer_join, 3);
}

TEST_F(SqlGrammar, ExpressionErrorsAreQueuedAndTheParseGoesOn) {
    struct Case {
        const char* text;
        std::vector<int> errors;
    } cases[] = {
        {"SELECT 1 FROM t WHERE x LIKE 'a%' ESCAPE 'ab'", {ERR_BAD_ESCAPE_EXPR}},
        {"SELECT max(a SEPARATOR ';') FROM t", {ERR_PARSE}},
        {"SELECT f(a FROM b) FROM t", {ERR_PARSE}},
        {"SELECT 1 FROM t WHERE (a, b) = (1, 2, 3)", {ERR_ROW_EXPR}},
        {"SELECT 1 FROM t WHERE (a, b, c) OVERLAPS (d, e)", {ERR_OVERLAP_L_PARA}},
        {"SELECT 1 FROM t WHERE (a, b) LIKE (1, 2)", {ERR_SYNTAX_EXPECTED, ERR_SYNTAX_EXPECTED}},
        {"SELECT sum(x) OVER (ORDER BY y ROWS BETWEEN 1 FOLLOWING AND CURRENT ROW) FROM t", {ERR_BAD_WINDOW_RANGE}},
        {"SELECT sum(x) OVER (ROWS BETWEEN UNBOUNDED FOLLOWING AND 1 PRECEDING) FROM t", {ERR_BAD_WINDOW_RANGE}},
        {"SELECT sum(x) OVER (ROWS 1 FOLLOWING) FROM t", {ERR_BAD_WINDOW_RANGE}},
        {"SELECT :1 .* FROM t", {ERR_BAD_COLUMN_EXPR}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(errors_of(c.text), c.errors);
    }
}

TEST_F(SqlGrammar, SpecialCallForms) {
    struct Case {
        const char* expr;
        const char* shape;
    } cases[] = {
        {"substring(s FROM 2 FOR 3)", "SUBSTR(S,2,3)"},
        {"substr(s FOR 3 FROM 2)", "SUBSTR(S,2,3)"},
        {"mid(s FROM 2 FOR 3)", "SUBSTR(S,2,3)"},
        {"substring(s FOR 3)", "SUBSTR(S,1,3)"},
        {"substring(s FROM 3)", "SUBSTRING(S,3)"},
        {"trim(LEADING 'x' FROM s)", "LTRIM(S,'x')"},
        {"trim(TRAILING 'x' FROM s)", "RTRIM(S,'x')"},
        {"trim(BOTH 'x' FROM s)", "TRIM(S,'x')"},
        {"trim(FROM s)", "TRIM(S)"},
        {"position('b' IN s)", "POSITION(S,'b')"},
        {"group_concat(a SEPARATOR ';')", "GROUP_CONCAT(';',A)"},
        {"x AT TIME ZONE 'UTC'", "TIMEZONE('UTC',X)"},
        {"extract(YEAR FROM d)", "EXTRACT_YEAR(D)"},
        {"timestampadd(MONTH, 1, d)", "TIMESTAMPADD(2,1,D)"},
        {"get_format(DATE, 'EUR')", "GET_FORMAT(0,'EUR')"},
        {"'ab' 'cd'", "'abcd'"},
        {"NULLIF(a, b)", "(CASE WHEN (= A B) THEN NULL ELSE A)"},
        {"COALESCE(a, b)", "(CASE WHEN (NOTNULL A) THEN A WHEN (NOTNULL B) THEN B)"},
        {"DECODE(a, 1, 'x', 'y')", "(CASE A WHEN 1 THEN 'x' ELSE 'y')"},
        {"s.pkg.f(1)(2)", "S.PKG.F(1)(2)"},
        {"USER", "CURRENT_USER"},
        {"-a * b", "(* (- A) B)"},
        {"INTERVAL -'5' DAY", "'-5'"},
        {"INTERVAL -'-5' DAY", "' 5'"},
        {"INTERVAL -'+5' DAY", "'-5'"},
        {"INTERVAL '-5' DAY", "'-5'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(show(value_of(c.expr)), c.shape);
    }
    Ident* count = (Ident*)value_of("count(*)");
    ASSERT_NE(count, nullptr);
    ASSERT_NE(count->next, nullptr);
    EXPECT_EQ(count->next->star, 1);
    EXPECT_EQ(show((Node*)count), "COUNT(1)");
    Ident* dist = (Ident*)value_of("count(DISTINCT a, b)");
    EXPECT_EQ(dist->next->distinct, 1);
    ConstExpr* iv = (ConstExpr*)value_of("INTERVAL '3' DAY");
    EXPECT_STREQ(iv->type_name, "INTERVAL DAY");
}

TEST_F(SqlGrammar, WindowFrames) {
    struct Case {
        const char* range;
        int32_t frame;
        int32_t start_value, end_value;
    } cases[] = {
        {"ROWS 2 PRECEDING", 0xC04, 0, 0},
        {"ROWS UNBOUNDED PRECEDING", 0x424, (int32_t)0x80000001, 0},
        {"RANGE CURRENT ROW", 0x602, 0, 0},
        {"ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING", 0x134, (int32_t)0x80000001, 0x7FFFFFFF},
        {"ROWS BETWEEN 1 PRECEDING AND 2 FOLLOWING", 0x4814, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        WindowExpr* w = (WindowExpr*)value_of(std::string("sum(x) OVER (PARTITION BY a ORDER BY b ") + c.range + ")");
        ASSERT_TRUE(IsA(w, T_WindowFunc));
        EXPECT_EQ(w->frame, c.frame);
        EXPECT_EQ(w->start_value, c.start_value);
        EXPECT_EQ(w->end_value, c.end_value);
        EXPECT_EQ(length(w->partition), 1);
        EXPECT_EQ(length(w->order), 1);
    }
    WindowExpr* w = (WindowExpr*)value_of("sum(x) OVER (ROWS BETWEEN 1 PRECEDING AND 2 FOLLOWING)");
    EXPECT_EQ(show(w->start_expr), "1");
    EXPECT_EQ(show(w->end_expr), "2");
}

// ---------------------------------------------------------------- queries

TEST_F(SqlGrammar, LimitsAndClausesAttachedTwice) {
    SelectStmt* s = select_of("SELECT TOP 5 * FROM t");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(((Value*)s->limit)->val.ival, 5);
    EXPECT_EQ(errors_of("SELECT TOP 5 * FROM t LIMIT 3"), std::vector<int>{ERR_MULT_LIMIT});
    EXPECT_EQ(errors_of("(SELECT a FROM t ORDER BY a) ORDER BY b"), std::vector<int>{ERR_MULT_ORDER});

    s = select_of("SELECT a FROM t LIMIT 10, 20");
    EXPECT_EQ(((Value*)s->offset)->val.ival, 10);
    EXPECT_EQ(((Value*)s->limit)->val.ival, 20);
    EXPECT_EQ(s->limit_comma, 1);
    s = select_of("SELECT a FROM t LIMIT 20 OFFSET 10");
    EXPECT_EQ(((Value*)s->offset)->val.ival, 10);
    EXPECT_EQ(((Value*)s->limit)->val.ival, 20);
    EXPECT_EQ(s->limit_comma, 0);
    s = select_of("(SELECT a FROM t LIMIT 10, 20) ORDER BY a");
    EXPECT_EQ(s->limit_comma, 0);
    s = select_of("SELECT a FROM t LIMIT ALL");
    EXPECT_EQ(((Value*)s->limit)->val.ival, 0);
    s = select_of("SELECT a FROM t LIMIT ? OFFSET :2");
    EXPECT_TRUE(IsA(s->limit, T_ParamRef));
    EXPECT_EQ(((Ident*)s->offset)->host_number, 2);
}

TEST_F(SqlGrammar, SetOperationsGroupByPrecedence) {
    SelectStmt* s = select_of("SELECT 1 UNION SELECT 2 INTERSECT SELECT 3");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->setop, 1);
    EXPECT_EQ(s->left->setop, 0);
    EXPECT_EQ(s->right->setop, 2);
    s = select_of("SELECT 1 UNION SELECT 2 EXCEPT SELECT 3");
    EXPECT_EQ(s->setop, 3);
    EXPECT_EQ(s->left->setop, 1);
    s = select_of("SELECT 1 MINUS SELECT 2 UNION ALL SELECT 3");
    EXPECT_EQ(s->setop, 1);
    EXPECT_EQ(s->setop_all, 1);
    EXPECT_EQ(s->left->setop, 3);
    s = select_of("SELECT 1 UNION DISTINCT CORRESPONDING SELECT 2");
    EXPECT_EQ(s->setop_all, 0);
    ASSERT_EQ(length(s->corresponding), 1);
    EXPECT_EQ(lfirst(s->corresponding), nullptr);
}

TEST_F(SqlGrammar, QueryClauses) {
    SelectStmt* s = select_of("SELECT a FROM t START WITH a = 1 CONNECT BY NOCYCLE PRIOR a = b ORDER SIBLINGS BY a");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->nocycle, 1);
    EXPECT_EQ(s->start_with_first, 1);
    ASSERT_EQ(length(s->order_by), 2);
    EXPECT_EQ(show(((SortItem*)lfirst(s->order_by))->expr), "CONNECT_BY_SIBLINGS");

    s = select_of("SELECT 1 AS 'a.b' FROM t");
    EXPECT_STREQ(((TargetItem*)lfirst(s->targets))->alias, "a\x01"
                                                           "b");

    s = select_of("SELECT a FROM t FOR UPDATE");
    ASSERT_EQ(length(s->for_update), 1);
    EXPECT_EQ(lfirst(s->for_update), nullptr);
    s = select_of("SELECT a FROM t FOR UPDATE OF t.a, b");
    EXPECT_EQ(length(s->for_update), 2);
    s = select_of("SELECT a FROM t FOR READ ONLY");
    EXPECT_EQ(s->for_update, nullptr);

    s = select_of("SELECT * FROM t@lnk, u PARTITION (p1, p2) x");
    TabNode* t = (TabNode*)lfirst(s->from);
    EXPECT_STREQ(t->link, "LNK");
    EXPECT_EQ(t->clip, nullptr);
    TabNode* u = (TabNode*)nth(1, s->from);
    ASSERT_NE(u->clip, nullptr);
    EXPECT_EQ(u->clip->sub, 0);
    EXPECT_EQ(length(u->clip->names), 2);
    EXPECT_STREQ(u->alias->name, "X");

    // Joins associate to the left.
    s = select_of("SELECT * FROM a JOIN b ON a.x = b.x LEFT JOIN c USING (y) CROSS JOIN d");
    JoinNode* j = (JoinNode*)lfirst(s->from);
    ASSERT_TRUE(IsA(j, T_JoinedTable));
    EXPECT_EQ(j->join_type, 0);
    JoinNode* jl = (JoinNode*)j->left;
    EXPECT_EQ(jl->join_type, 1);
    EXPECT_EQ(length(jl->using_), 1);
    EXPECT_TRUE(IsA(jl->left, T_JoinedTable));

    s = select_of(
        "SELECT g, count(*) FROM t GROUP BY ROLLUP (a, b), CUBE (c), GROUPING SETS ((a, b), ()), d HAVING count(*) > 1");
    ASSERT_EQ(length(s->group_by), 4);
    EXPECT_EQ(((GroupingItem*)lfirst(s->group_by))->kind, 1);
    GroupingItem* sets = (GroupingItem*)nth(2, s->group_by);
    EXPECT_EQ(sets->kind, 3);
    EXPECT_EQ(((GroupingItem*)nth(1, sets->items))->items, nullptr);

    // A sub-select in parentheses inside another stays a query, not a scalar value.
    s = select_of("((SELECT 1 FROM t))");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->setop, 0);
}

// ---------------------------------------------------------------- DML

TEST_F(SqlGrammar, InsertForms) {
    InsertStmt* i = (InsertStmt*)one("INSERT INTO t VALUES (1) (2), (3)");
    ASSERT_TRUE(IsA(i, T_InsertStmt));
    EXPECT_EQ(length(i->values), 3);
    EXPECT_EQ(i->parallel, 1);
    EXPECT_EQ(i->wait, -2);

    i = (InsertStmt*)one("REPLACE INTO t VALUES (1) WITH NO UNDO");
    EXPECT_EQ(i->dml_options, 258);
    i = (InsertStmt*)one("INSERT IGNORE INTO t (a, b) SELECT 1, 2 PARALLEL 4 WAIT 3");
    EXPECT_EQ(i->dml_options, 512);
    EXPECT_EQ(i->parallel, 4);
    EXPECT_EQ(i->wait, 3);
    EXPECT_EQ(length(i->columns), 2);
    EXPECT_NE(i->select, nullptr);

    i = (InsertStmt*)one("INSERT INTO t DEFAULT VALUES");
    EXPECT_EQ(i->columns, nullptr);
    EXPECT_EQ(i->values, nullptr);
    EXPECT_EQ(i->select, nullptr);

    i = (InsertStmt*)one("INSERT INTO t VALUES (DEFAULT, 1) RETURNING a, b BULK COLLECT INTO :x, :y");
    TargetItem* d = (TargetItem*)lfirst((List*)lfirst(i->values));
    EXPECT_EQ(d->expr, nullptr);
    EXPECT_EQ(length(i->returning), 2);
    EXPECT_EQ(i->bulk, 1);
    EXPECT_EQ(length(i->into), 2);

    InsertMultiTabStmt* m = (InsertMultiTabStmt*)one("INSERT ALL INTO a INTO b (x) VALUES (1) SELECT * FROM s");
    ASSERT_TRUE(IsA(m, T_InsertMultiTabStmt));
    ASSERT_EQ(length(m->whens), 1);
    InsertWhen* w = (InsertWhen*)lfirst(m->whens);
    EXPECT_EQ(w->cond, nullptr);
    EXPECT_EQ(length(w->into), 2);
    m = (InsertMultiTabStmt*)one("INSERT WHEN c > 1 THEN INTO a ELSE INTO b SELECT * FROM s");
    EXPECT_EQ(m->all, 1);
    EXPECT_EQ(length(m->else_into), 1);
    m = (InsertMultiTabStmt*)one("INSERT FIRST WHEN c > 1 THEN INTO a WHEN c > 0 THEN INTO b SELECT * FROM s");
    EXPECT_EQ(m->all, 0);
    EXPECT_EQ(length(m->whens), 2);
}

TEST_F(SqlGrammar, UpdateDeleteLockMerge) {
    UpdateStmt* u = (UpdateStmt*)one("UPDATE t SET (a, b) = (SELECT 1, 2 FROM s) WHERE c = 1");
    ASSERT_TRUE(IsA(u, T_UpdateStmt));
    ASSERT_EQ(length(u->set), 2);
    EXPECT_EQ(((SetItem*)lfirst(u->set))->value, nullptr);
    EXPECT_NE(u->select, nullptr);
    u = (UpdateStmt*)one("UPDATE t SET a = DEFAULT, b = b + 1 WHERE CURRENT OF cur");
    EXPECT_STREQ(u->current_of, "CUR");

    DeleteStmt* d = (DeleteStmt*)one("DELETE t FROM a, b WHERE t.x = a.x WITH NOT ROLLBACK");
    ASSERT_TRUE(IsA(d, T_DeleteStmt));
    EXPECT_STREQ(d->table->name, "T");
    EXPECT_EQ(length(d->from), 2);
    EXPECT_EQ(d->dml_options, 2);

    LockStmt* l = (LockStmt*)one("LOCK TABLE t");
    ASSERT_TRUE(IsA(l, T_LockStmt));
    EXPECT_EQ(l->mode, 2);
    EXPECT_EQ(l->wait, -2);
    l = (LockStmt*)one("LOCK a, s.b IN ROW SHARE MODE NOWAIT");
    EXPECT_EQ(l->mode, 3);
    EXPECT_EQ(l->wait, 0);

    struct Case {
        const char* branches;
        int form;
        int join_type;
    } cases[] = {
        {"WHEN MATCHED THEN UPDATE SET a = s.a", 1, 0},
        {"WHEN NOT MATCHED THEN INSERT VALUES (s.a)", 2, 3},
        {"WHEN MATCHED THEN UPDATE SET a = s.a WHERE s.b > 0 DELETE WHERE s.c = 0 "
         "WHEN NOT MATCHED THEN INSERT (a) VALUES (s.a)",
         3, 3},
        {"WHEN NOT MATCHED THEN INSERT DEFAULT VALUES WHEN MATCHED THEN UPDATE SET a = 1", 7, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.branches);
        MergeIntoStmt* m = (MergeIntoStmt*)one(std::string("MERGE INTO t USING s ON (t.k = s.k) ") + c.branches);
        ASSERT_TRUE(IsA(m, T_MergeIntoStmt));
        EXPECT_EQ(m->form, c.form);
        JoinNode* j = (JoinNode*)lfirst(m->select->from);
        EXPECT_EQ(j->join_type, c.join_type);
        EXPECT_EQ(j->merge_join, 1);
        EXPECT_EQ((Node*)j->left, (Node*)m->target);
        if (m->update) {
            EXPECT_EQ(lfirst(m->update->tables), (void*)m->target);
        }
        if (m->insert) {
            EXPECT_EQ(m->insert->table, m->target);
        }
    }
}

TEST_F(SqlGrammar, KeywordsAsLabelsAndPositions) {
    // After AS and after a dot every keyword is a label; a bare reserved word is not an alias.
    SelectStmt* s = select_of("SELECT x AS select, t.select FROM t");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(((TargetItem*)lfirst(s->targets))->alias, "SELECT");
    EXPECT_EQ(show(((TargetItem*)nth(1, s->targets))->expr), "T.SELECT");
    EXPECT_EQ(errors_of("SELECT x select FROM t"), std::vector<int>{ERR_SYNTAX_EXPECTED});

    // Spans: byte offsets and line/column words of the rule that built the node.
    s = select_of("SELECT a + b\n  FROM t WHERE c = 1");
    ASSERT_NE(s, nullptr);
    TargetItem* t = (TargetItem*)lfirst(s->targets);
    EXPECT_EQ(t->span.start_off, 7);
    EXPECT_EQ(t->span.end_off, 12);
    OperExpr* w = (OperExpr*)s->where;
    EXPECT_EQ(w->span.start_off, 28);
    EXPECT_EQ(w->span.end_off, 33);
    EXPECT_EQ(w->span.start_pos, (1 << 16) | 15);
    TabNode* tab = (TabNode*)lfirst(s->from);
    EXPECT_EQ(tab->span.start_pos, (1 << 16) | 7);
}

TEST_F(SqlGrammar, CursorDeclarations) {
    CursorDef* c = (CursorDef*)one("DECLARE c (a INT, b IN OUT INT := 2) CURSOR FOR SELECT a FROM t PARALLEL 2 WAIT 3");
    ASSERT_TRUE(IsA(c, T_CursorDef));
    EXPECT_STREQ(c->name, "C");
    EXPECT_EQ(c->flags, 1);
    ASSERT_EQ(length(c->params), 2);
    FuncArg* b = (FuncArg*)nth(1, c->params);
    EXPECT_EQ(b->mode, 3);
    EXPECT_EQ(show(b->default_expr), "2");
    EXPECT_EQ(c->query->parallel, 2);
    EXPECT_EQ(c->query->wait, 3);
    c = (CursorDef*)one("DECLARE c () CURSOR FOR p WAIT");
    EXPECT_STREQ(c->stmt_name, "P");
    EXPECT_EQ(c->query, nullptr);
    EXPECT_EQ(c->params, nullptr);
}

TEST_F(SqlGrammar, DmlKeywordFlagEndsWithTheStatement) {
    LexInfo li;
    lex_init(&li, "SELECT 1 FROM t", nullptr, false);
    List* result = nullptr;
    ASSERT_EQ(psql_yyparse(&result, &li), 0);
    EXPECT_EQ(li.dml_keyword, 0);
}

// ---------------------------------------------------------------- corpus

TEST_F(SqlGrammar, CorpusParsesAndClonesExactly) {
    std::vector<std::string> stmts = corpus_statements();
    ASSERT_GE(stmts.size(), 300u);
    MemCtx* target = create_link_mem(g_mem, false);
    for (const std::string& text : stmts) {
        SCOPED_TRACE(text);
        Node* n = one(text);
        if (n == nullptr) continue;
        // Every statement is copied whole: a stored or cached copy must not lose one.
        Node* copy = clone_node(target, n);
        ASSERT_NE(copy, nullptr) << "not copied";
        TreeDiff diff;
        diff.node(n, copy, "stmt");
        EXPECT_EQ(diff.first, "");
    }
    destroy_mem_ctx(target);
}

}  // namespace

// The parser skips measuring a statement's depth when its text is short enough that no
// tree made from it can pass the bound (SHALLOW_PARSE_BYTES): every level of a tree takes
// text of its own. Nested and chained forms of every kind, as deep as they go in that
// many bytes, stay within a level a byte past a short head.
TEST_F(SqlGrammar, AShortTextMakesNoTreeDeeperThanItsLength) {
    const struct {
        const char* head;
        const char* open;
        const char* mid;
        const char* close;
        const char* tail;
    } forms[] = {
        {"SELECT ", "-", "1", "", ""},
        {"SELECT 1 FROM t WHERE ", "NOT ", "a", "", ""},
        {"SELECT ", "", "1", "+1", ""},
        {"SELECT ", "", "a", "||a", ""},
        {"SELECT ", "", "1", "*1", ""},
        {"SELECT ", "ABS(", "1", ")", ""},
        {"SELECT ", "CAST(", "1", " AS INT)", ""},
        {"SELECT ", "(SELECT ", "1", ")", ""},
        {"SELECT 1 FROM t WHERE ", "EXISTS(SELECT 1 FROM t WHERE ", "a=1", ")", ""},
        {"SELECT 1 FROM t WHERE ", "a IN(SELECT a FROM t WHERE ", "a=1", ")", ""},
        {"SELECT ", "CASE WHEN a THEN ", "1", " END", ""},
        {"SELECT 1 FROM ", "", "t", " JOIN t ON 1=1", ""},
        {"SELECT 1 FROM ", "(", "t", " JOIN t ON 1=1)", ""},
        {"SELECT 1 FROM ", "(SELECT 1 FROM ", "t", ")x", ""},
        {"", "", "SELECT 1", " UNION SELECT 1", ""},
        {"", "(", "SELECT 1", " UNION SELECT 1)", ""},
        {"SELECT 1 FROM t WHERE ", "", "a=1", " AND a=1", ""},
        {"SELECT 1 FROM t WHERE ", "", "a IS NULL", " OR a IS NULL", ""},
        {"SELECT ", "COALESCE(", "1", ",1)", ""},
        {"SELECT ", "UPPER(", "a", ")", ""},
        {"SELECT a FROM t WHERE a = ", "", "?", "+?", " FOR UPDATE"},
        {"UPDATE t SET a = ", "-", "1", "", " WHERE a = 1"},
        {"INSERT INTO t VALUES(", "(SELECT ", "1", ")", ")"},
        {"DELETE FROM t WHERE a IN(", "(SELECT ", "1", ")", ")"},
    };
    for (const auto& f : forms) {
        // as many levels as fit in the short text's room
        std::string text;
        for (int n = 1;; n++) {
            std::string t = f.head;
            for (int i = 0; i < n; i++) t += f.open;
            t += f.mid;
            for (int i = 0; i < n; i++) t += f.close;
            t += f.tail;
            if (int(t.size()) > SHALLOW_PARSE_BYTES) break;
            text = t;
        }
        ASSERT_FALSE(text.empty()) << f.head << f.open;
        clear_error_slot();
        Parsed p = parse(text);
        EXPECT_EQ(p.rc, 0) << text;
        EXPECT_EQ(p.raised, 0) << text;
        if (p.rc != 0 || p.raised != 0) continue;
        int depth = parse_tree_depth(static_cast<Node*>(lfirst(p.result)), 100000);
        EXPECT_LE(depth, int(text.size()) + 16) << text;
        EXPECT_LE(depth, MAX_TREE_DEPTH) << text;
    }
}

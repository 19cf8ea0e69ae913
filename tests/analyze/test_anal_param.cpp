// test_anal_param.cpp: parameters: numbering of "?" on the outermost query (never a
// number a ":n" holds), named and numbered host parameters found once, the refusals for
// missing or bad bound values, the number order of the registered list, the substitution of a bound value (a copy,
// converted to the parameter's type), and the parameters of procedural variables.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include "anal_fixture.h"
#include "bound_values.h"
#include "core/err_names.h"
#include "core/base/memctx.h"
#include "sql/analyze/analyze_later.h"
#include "sql/analyze/analyze_param.h"
#include "types/param.h"

namespace {

struct AnalParamTest : BoundTest {
    // The expressions of the first VALUES row of an INSERT.
    static std::vector<Expr*> row(Query* q) {
        std::vector<Expr*> out;
        foreach (cell, static_cast<List*>(lfirst(q->insert_values))) out.push_back(static_cast<Expr*>(lfirst(cell)));
        return out;
    }
    static ExprParam* param(Expr* e) { return e && e->tag == T_ExprParam ? static_cast<ExprParam*>(e) : nullptr; }
    // The parse node of the one select item of "SELECT <text> FROM T".
    static Node* item_node(const char* text) {
        std::string sql = std::string("SELECT ") + text + " FROM T";
        auto* s = reinterpret_cast<SelectStmt*>(parse1(sql.c_str()));
        return static_cast<TargetItem*>(lfirst(s->targets))->expr;
    }
};

TEST_F(AnalParamTest, MarkersAreNumberedOnTheOutermostQuery) {
    // prepared: no bound values, the markers stay untyped parameters numbered in order
    Query* top = make_query(1, nullptr);
    top->mode = 1;
    Query* sub = make_query(1, top);
    sub->parent = top;
    ExprParam* p0 = param(parse_qry_param(top, item_node("?")));
    ExprParam* p1 = param(parse_qry_param(sub, item_node("?")));
    ASSERT_NE(p0, nullptr);
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p0->number, 0);
    EXPECT_EQ(p1->number, 1);
    EXPECT_EQ(p0->type, SysTypeNull);
    EXPECT_EQ(top->param_count, 2);
    EXPECT_EQ(length(top->params), 2);
    EXPECT_EQ(sub->params, nullptr);
    // a named host parameter written twice is one parameter; so is a numbered one
    Expr* x1 = parse_qry_param(top, item_node(":x"));
    Expr* x2 = parse_qry_param(sub, item_node(":X"));
    EXPECT_EQ(x1, x2);
    Expr* n1 = parse_qry_param(top, item_node(":1"));
    EXPECT_EQ(n1, p0);  // :1 is the parameter numbered 0
    // registered in number order (the named one, numbered -1, first)
    Expr* n4 = parse_qry_param(top, item_node(":4"));
    EXPECT_EQ(param(n4)->number, 3);
    std::vector<int> numbers;
    foreach (cell, top->params) numbers.push_back(static_cast<ExprParam*>(lfirst(cell))->number);
    EXPECT_EQ(numbers, (std::vector<int>{-1, 0, 1, 3}));
    // other nodes are no parameters
    EXPECT_EQ(parse_qry_param(top, item_node("1")), nullptr);
}

TEST_F(AnalParamTest, BoundValuesTypeAndRefuse) {
    bind(TYPE_I8, 5);
    bind(TYPE_I4, 6, "NM");
    Query* q = analyse("INSERT INTO u VALUES (:nm, :2, 'x')");
    std::vector<Expr*> r = row(q);
    // a name finds its value's position and type; a number its own
    ASSERT_EQ(r.size(), 3u);
    ASSERT_NE(param(r[0]), nullptr);
    EXPECT_EQ(param(r[0])->number, 1);
    EXPECT_EQ(param(r[0])->type->type_id, TYPE_I4);
    ASSERT_NE(param(r[1]), nullptr);
    EXPECT_NE(r[1], r[0]);
    EXPECT_EQ(param(r[1])->number, 1);
    EXPECT_EQ(q->param_count, 2);
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"INSERT INTO u VALUES (:0, 1, 'x')", ERR_PARAM_NUMBER_BELOW_1},
        {"INSERT INTO u VALUES (:3, 1, 'x')", ERR_NUMBERED_HOST_PARAM_MISSING},
        {"INSERT INTO u VALUES (:other, 1, 'x')", ERR_NAMED_HOST_PARAM_MISSING},
        {"INSERT INTO u VALUES (?, ?, ?)", ERR_TOO_FEW_ARGS},
    };
    for (const Case& c : cases) EXPECT_EQ(raised([&] { analyse(c.sql); }), c.err) << c.sql;
    // without any bound value a statement run at once has too few
    n_bound = 0;
    publish();
    EXPECT_EQ(raised([] { analyse("DELETE FROM t WHERE a = ?"); }), ERR_TOO_FEW_ARGS);
    // a bulk execution keeps parameters, typed from the values
    bind(TYPE_I4, 1);
    publish(3);
    q = analyse("INSERT INTO u VALUES (?, 1, 'x')");
    ExprParam* p = param(row(q)[0]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type->type_id, TYPE_I4);
}

TEST_F(AnalParamTest, MixedMarkersNeverShareANumberAndStayInOrder) {
    bind(TYPE_I4, 10);
    bind(TYPE_I4, 20, "B");
    bind(TYPE_I4, 30);
    struct Case {
        const char* select;
        std::vector<int> numbers;  // of the select items, in order
        std::vector<int> listed;   // the statement's parameter list
    } cases[] = {
        {"SELECT :2, ? FROM T", {1, 0}, {0, 1}},  // the "?" takes the number :2 leaves free
        {"SELECT :2, ?, ? FROM T", {1, 0, 2}, {0, 1, 2}},
        {"SELECT :b, ? FROM T", {1, 0}, {0, 1}},  // so it does the one :b holds
        {"SELECT :3, ? FROM T", {2, 1}, {1, 2}},  // the count, held by none
        {"SELECT ?, :1, ? FROM T", {0, 0, 1}, {0, 1}},
        {"SELECT :3, :2 FROM T", {2, 1}, {1, 2}},
    };
    for (const Case& c : cases) {
        SelectStmt* s = nullptr;
        Query* q = from(c.select, &s);
        std::vector<int> numbers, listed;
        for (int k = 0; k < length(s->targets); k++) {
            ExprParam* p = param(item(q, s, k));
            ASSERT_NE(p, nullptr) << c.select;
            numbers.push_back(p->number);
        }
        foreach (cell, q->params) listed.push_back(static_cast<ExprParam*>(lfirst(cell))->number);
        EXPECT_EQ(numbers, c.numbers) << c.select;
        EXPECT_EQ(listed, c.listed) << c.select;
    }
}

TEST_F(AnalParamTest, SubstitutionCopiesAndConverts) {
    // a CHAR value held out of line in the request's own buffer
    char* request_buf = static_cast<char*>(malloc(16));
    memcpy(request_buf, "hello world!", 12);
    OMParam& text = bound[n_bound++];
    text = OMParam{};
    text.type = TYPE_CHAR;
    text.value.val.ptr = request_buf;
    text.value.len_word = VAR_NOTNULL | VAR_INDIRECT | 12u;
    bind(TYPE_I4, 41);
    bind(TYPE_BOOL, 1);

    auto make = [](TType* type, int number, const char* name = nullptr) {
        ExprParam* p = makeNode(ExprParam, T_ExprParam);
        p->type = type;
        p->precision = -1;
        p->number = number;
        if (name) p->param_name = mc_strdup(curr_mem(), name);
        return p;
    };
    auto* c = reinterpret_cast<ExprConst*>(param2const(make(SysTypeChar, 0)));
    ASSERT_EQ(c->tag, T_ExprConst);
    memset(request_buf, 'Z', 12);  // the request's buffer is reused, then freed
    free(request_buf);
    ASSERT_EQ(var_len(&c->value), 12u);
    EXPECT_EQ(memcmp(var_data(&c->value), "hello world!", 12), 0);
    // an INTEGER value for a BIGINT parameter is converted
    auto* big = reinterpret_cast<ExprConst*>(param2const(make(SysTypeI8, 1)));
    ASSERT_EQ(big->tag, T_ExprConst);
    EXPECT_EQ(big->type->type_id, TYPE_I8);
    EXPECT_EQ(var_len(&big->value), 8u);
    EXPECT_EQ(big->value.val.i8, 41);
    // no conversion from BOOLEAN to DATE; a REF CURSOR takes only its own kind
    EXPECT_EQ(raised([&] { param2const(make(SysTypeDate, 2)); }), ERR_TYPE_CONVER);
    EXPECT_EQ(raised([&] { param2const(make(SysTypeRefCur, 1)); }), ERR_TYPE_CONVER);
    // past the values: the parameter itself; no number and no value: 534 or 533
    ExprParam* later = make(SysTypeI4, 7);
    EXPECT_EQ(param2const(later), later);
    EXPECT_EQ(raised([&] { param2const(make(SysTypeI4, -1)); }), ERR_PARAM_NUM_NOT_PASSED);
    EXPECT_EQ(raised([&] { param2const(make(SysTypeI4, -1, "NOPE")); }), ERR_PARAM_NOT_PASSED);
    // prepared statements never take the values, and neither do bulk executions
    Query* q = make_query(1, nullptr);
    EXPECT_TRUE(can_bind_params(q));
    q->mode = 1;
    EXPECT_FALSE(can_bind_params(q));
    q->mode = 0;
    publish(2);
    EXPECT_FALSE(can_bind_params(q));
}

// A compiler that knows the variables V1 (INTEGER) and V2 (DATE).
int compiling() { return 1; }
int cleared = 0;
bool var_type(Ident* id, TType** type, int32_t* prec) {
    if (!id->name) return false;
    if (strcasecmp(id->name, "V1") == 0) *type = SysTypeI4;
    else if (strcasecmp(id->name, "V2") == 0) *type = SysTypeDate;
    else return false;
    *prec = -1;
    return true;
}
void clear_trial() { cleared++; }

TEST_F(AnalParamTest, ProceduralVariables) {
    Query* top = make_query(1, nullptr);
    Query* sub = make_query(1, top);
    sub->parent = top;
    auto ident = [](const char* name) { return reinterpret_cast<Ident*>(item_node(name)); };
    // outside a compilation nothing is a variable
    EXPECT_EQ(parse_plsql_param(top, ident("v1")), nullptr);
    AnalUpOps ops = anal_up_ops_default;
    ops.pl_context = compiling;
    ops.pl_var_type = var_type;
    ops.pl_clear_trial_error = clear_trial;
    anal_up_ops = &ops;
    Ident* a = ident("v1");
    ExprParam* p = param(parse_plsql_param(sub, a));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->number, 0);
    EXPECT_EQ(p->type, SysTypeI4);
    EXPECT_TRUE(a->resolved);
    EXPECT_EQ(a->param_no, 0);
    EXPECT_EQ(a->param_type, TYPE_I4);
    // the same variable again is the same parameter; another one is the next
    EXPECT_EQ(parse_plsql_param(top, ident("V1")), p);
    ExprParam* q2 = param(parse_plsql_param(top, ident("v2")));
    ASSERT_NE(q2, nullptr);
    EXPECT_EQ(q2->number, 1);
    EXPECT_EQ(length(top->pl_vars), 2);
    // not a variable: none, and the compiler's trial error is cleared
    cleared = 0;
    EXPECT_EQ(parse_plsql_param(top, ident("other")), nullptr);
    EXPECT_EQ(cleared, 1);
}

TEST_F(AnalParamTest, CursorParameters) {
    Query* q = make_query(1, nullptr);
    Query* sub = make_query(1, q);
    sub->parent = q;
    auto arg = [](const char* name, const char* type) {
        FuncArg* a = makeNode(FuncArg, T_FuncArg);
        a->name = mc_strdup(curr_mem(), name);
        if (type) {
            std::string sql = std::string("SELECT CAST(a AS ") + type + ") FROM T";
            auto* s = reinterpret_cast<SelectStmt*>(parse1(sql.c_str()));
            a->type = reinterpret_cast<CastExpr*>(static_cast<TargetItem*>(lfirst(s->targets))->expr)->type;
        }
        return a;
    };
    q->cursor_params = lappend(lappend(lappend(nullptr, arg("LO", "INTEGER")), arg("HI", "NUMERIC(8,2)")), arg("BAD", nullptr));
    auto ident = [](const char* name) { return reinterpret_cast<Ident*>(item_node(name)); };
    Ident* hi = ident("hi");
    ExprParam* p = param(parse_cursor_param(sub, hi));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->number, 1);
    EXPECT_EQ(p->type->type_id, TYPE_NUM);
    EXPECT_EQ(p->precision, prec_word(8, 2));
    EXPECT_TRUE(hi->resolved);
    EXPECT_EQ(hi->param_no, 1);
    EXPECT_EQ(q->params, nullptr);  // not registered
    EXPECT_EQ(parse_cursor_param(q, ident("other")), nullptr);
    EXPECT_EQ(raised([&] { parse_cursor_param(q, ident("bad")); }), ERR_PARAM_TYPE_UNRESOLVED);
}

}  // namespace

// test_sql_text.cpp: golden texts of the SQL text printer and its EXPLAIN twin on
// hand-built trees: statements, names, literals and types, analysed queries and the
// sub-link placeholders with their counter.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "catalog/stored_code/udt_test_hooks.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/xstring.h"
#include "nodes/explain_text.h"
#include "core/containers/list.h"
#include "nodes/sql_text.h"
#include "nodes/analyze_names.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "types/value.h"

namespace {

// Nothing checks that the tag belongs to T, so callers must pass a matching pair. The tests set
// only the fields they care about and rely on the rest being zero.
template <typename T>
T* mk(NodeTag tag) {
    return reinterpret_cast<T*>(newNode(sizeof(T), tag));
}

// Node fields are plain char pointers, so literals are copied into the current context instead of
// being attached directly.
char* txt(const char* s) { return mc_strdup(curr_mem(), s); }

Node* col(const char* name) {
    Ident* i = mk<Ident>(T_Ident);
    i->name = txt(name);
    return (Node*)i;
}

// value_kind decides which member of value is read: ival for T_Integer here, str for the T_String
// and T_Numeric constants further down.
Node* int_const(int v) {
    ConstExpr* c = mk<ConstExpr>(T_ConstExpr);
    c->value_kind = T_Integer;
    c->value.ival = v;
    return (Node*)c;
}

// kind stays zero, which makes the printer write op between the operands. Other kinds, such as 1
// for AND, need no op text.
Node* cmp(const char* op, Node* l, Node* r) {
    OperExpr* e = mk<OperExpr>(T_OperExpr);
    e->op = txt(op);
    e->left = l;
    e->right = r;
    return (Node*)e;
}

Node* target(Node* e) {
    TargetItem* t = mk<TargetItem>(T_TargetEl);
    t->expr = e;
    return (Node*)t;
}

Node* table(const char* name) {
    TabNode* t = mk<TabNode>(T_TableRef);
    t->name = txt(name);
    return (Node*)t;
}

// SELECT a FROM t as the parser leaves it (no parallel degree, no lock wait).
SelectStmt* simple_select(const char* column, const char* tab) {
    SelectStmt* s = mk<SelectStmt>(T_SelectStmt);
    // Zero is not the neutral setting for these two fields, so a freshly zeroed statement would
    // differ from a parsed one. The UPDATE test sets the same pair.
    s->parallel = 1;
    s->wait = -2;
    // A null list is the empty list, so lcons onto nullptr makes a list of one item; lappend adds
    // further items at the end.
    s->targets = lcons(target(col(column)), nullptr);
    s->from = lcons(table(tab), nullptr);
    return s;
}

std::string print(Node* n) { return strof(n); }

// Returns the error number, or 0 when printing succeeds. Only OMEx is caught; another exception
// type would escape and fail the test.
int raised_by(Node* n) {
    try {
        strof(n);
    } catch (const OMEx& e) {
        return e.number;
    }
    return 0;
}

TEST(SqlText, NullTreeAndUnknownKinds) {
    char* s = strof(nullptr);
    // The text for a null tree ends in two zero bytes, and both are checked.
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 0);
    // An unknown tag prints nothing, and its list still gets its separators.
    Node* odd = newNode(sizeof(Node) + 8, T_ShutdownStmt);
    LeastExpr* l = mk<LeastExpr>(T_LeastExpr);
    l->items = lappend(lappend(lcons(int_const(1), nullptr), odd), int_const(2));
    EXPECT_EQ(print((Node*)l), " LEAST (1,,2)");
}

// Each operand gets its own pair of parentheses. An AND over two comparisons therefore shows
// doubled ones, the outer pair from the AND and the inner from the comparison. The operator stored
// as the single word NOTLIKE is written as two words.
TEST(SqlText, ComparisonsAndConditions) {
    Node* a1 = cmp("=", col("a"), int_const(1));
    EXPECT_EQ(print(a1), "(\"a\") = (1)");
    OperExpr* both = mk<OperExpr>(T_OperExpr);
    both->kind = 1;
    both->left = a1;
    both->right = cmp("<>", col("b"), int_const(2));
    EXPECT_EQ(print((Node*)both), "((\"a\") = (1)) AND ((\"b\") <> (2))");
    OperExpr* like = (OperExpr*)cmp("NOTLIKE", col("a"), int_const(1));
    EXPECT_EQ(print((Node*)like), "(\"a\") NOT LIKE (1)");
}

TEST(SqlText, CreateOrReplaceView) {
    ViewStmt* v = mk<ViewStmt>(T_ViewStmt);
    v->create_mode = 1;
    v->name = txt("v");
    v->query = simple_select("a", "t");
    std::string out = print((Node*)v);
    // The SELECT text brings its own leading blank, which stays even after a line break.
    EXPECT_EQ(out, "CREATE OR REPLACE VIEW \"v\"\r\nAS\r\n SELECT\r\n\"a\"\r\nFROM\r\n\"t\"");
    // Line breaks are always CR LF.
    for (size_t i = 0; i < out.size(); i++) {
        if (out[i] == '\n') {
            EXPECT_TRUE(i > 0 && out[i - 1] == '\r');
        }
    }
    // Mode 3 adds FORCE to the OR REPLACE of mode 1, and view_option 2 puts WITH CHECK OPTION on a
    // line after the query. The column list follows the view's name without a blank.
    v->create_mode = 3;
    v->view_option = 2;
    v->columns = lappend(lcons(txt("x"), nullptr), txt("y"));
    EXPECT_EQ(
        print((Node*)v),
        "CREATE OR REPLACE FORCE VIEW \"v\"(\"x\",\"y\")\r\nAS\r\n SELECT\r\n\"a\"\r\nFROM\r\n\"t\"\r\nWITH CHECK OPTION");
}

TEST(SqlText, QuotedAndDottedNames) {
    // A full stop separates parts that are quoted one by one, and a quote inside a part is
    // doubled. The byte 1 stands for a full stop that belongs to the name, so it prints as one
    // without splitting. That literal is written in two pieces because the compiler would
    // otherwise take the following b as another hex digit of the escape.
    struct Case {
        const char* name;
        const char* printed;
    } cases[] = {
        {"a\"b", "\"a\"\"b\""},
        {"s.t", "\"s\".\"t\""},
        {"s.t.c", "\"s\".\"t\".\"c\""},
        {"a\x01"
         "b",
         "\"a.b\""},  // a full stop inside a quoted name
        {"x; DROP TABLE t", "\"x; DROP TABLE t\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(print(table(c.name)), c.printed) << c.name;
        // The caller supplies the buffer, sized by std_name_size for the same name. Filling it
        // with question marks instead of zeros means the terminator has to come from std_name.
        std::string buf(std_name_size(c.name), '?');
        EXPECT_STREQ(std_name(c.name, &buf[0]), c.printed);
    }
    // No fixed scratch buffer: a long name of quotes and full stops is written whole.
    std::string longname(2000, '"');
    longname += std::string(1000, '.');
    std::string out = print(table(longname.c_str()));
    // The 2000 quotes double to 4000 characters, each of the 1000 full stops becomes quote, stop,
    // quote for 3000 more, and the outer pair adds 2: 7002 in all.
    EXPECT_EQ(out.size(), 2 + 4000 + 3000u);
    // The opening quote followed by the first two doubled quotes.
    EXPECT_EQ(out.substr(0, 5), "\"\"\"\"\"");
}

TEST(SqlText, ForUpdateBlanksAndNames) {
    SelectStmt* s = simple_select("a", "t");
    // This is a list holding one null item, not an empty list. It asks for FOR UPDATE without
    // names, whereas a null list, as in the view test, writes no clause at all.
    s->for_update = lcons(nullptr, nullptr);
    EXPECT_EQ(print((Node*)s), " SELECT\r\n\"a\"\r\nFROM\r\n\"t\"  FOR UPDATE");
    s->for_update = lappend(lcons(txt("a"), nullptr), txt("t.b"));
    EXPECT_EQ(print((Node*)s), " SELECT\r\n\"a\"\r\nFROM\r\n\"t\" FOR UPDATE OF \"a\" ,\"t\".\"b\"");
    // Four parts are too many for a FOR UPDATE name and raise an error, although a table name with
    // far more full stops is printed in the test above.
    s->for_update = lcons(txt("a.b.c.d"), nullptr);
    EXPECT_EQ(raised_by((Node*)s), ERR_OBJ_NAME_ERR);
}

// Two tables in the FROM list must share one FROM keyword, separated by a comma. dml_options 2
// gives the WITH NO UNDO ending.
TEST(SqlText, UpdateFromOnceAndExecuteBlank) {
    UpdateStmt* u = mk<UpdateStmt>(T_UpdateStmt);
    u->parallel = 1;
    u->wait = -2;
    u->tables = lcons(table("t"), nullptr);
    SetItem* it = mk<SetItem>(T_UpdateTargetEl);
    // col returns a plain Node pointer, while the target field wants the Ident it really is.
    it->target = (Ident*)col("a");
    it->value = int_const(1);
    u->set = lcons(it, nullptr);
    u->from = lappend(lcons(table("u"), nullptr), table("v"));
    u->dml_options = 2;
    EXPECT_EQ(print((Node*)u), " UPDATE \"t\" SET \"a\"=1 FROM \"u\",\"v\" WITH NO UNDO");

    ExecuteStmt* e = mk<ExecuteStmt>(T_ExecuteStmt);
    e->call = (Ident*)col("s.p");
    e->limit = -1;  // the EXECUTE name form
    EXPECT_EQ(print((Node*)e), "EXECUTE \"s\".\"p\" ");
    e->limit = 0;  // a call written as its identifier alone
    // The same stored name prints in two ways. The EXECUTE form splits it at the full stop and
    // adds a trailing blank; the bare call goes out as one identifier, with the stop inside the
    // quotes.
    EXPECT_EQ(print((Node*)e), "\"s.p\"");
}

TEST(SqlText, LiteralsAndIntervals) {
    ConstExpr* s = mk<ConstExpr>(T_ConstExpr);
    s->value_kind = T_String;
    s->value.str = txt("it's");
    EXPECT_EQ(print((Node*)s), "'it''s'");

    ConstExpr* iv = mk<ConstExpr>(T_ConstExpr);
    iv->value_kind = T_String;
    iv->value.str = txt("1 10:20:30");
    iv->type_name = txt("INTERVAL DAY TO SECOND");
    // type_mod packs two precisions: the leading one in the high 16 bits and the seconds' one in
    // the low 16. Here 2 and 3 give DAY(2) and SECOND(3).
    iv->type_mod = 2 << 16 | 3;
    EXPECT_EQ(print((Node*)iv), "INTERVAL '1 10:20:30' DAY(2) TO SECOND(3)");
    iv->type_mod = 3;  // no leading precision
    EXPECT_EQ(print((Node*)iv), "INTERVAL '1 10:20:30' DAY TO SECOND(3)");
    iv->type_name = txt("INTERVAL SECOND");
    // INTERVAL SECOND writes both numbers even when the high half is zero. With type_mod 3 the
    // constant prints (9,3); the cast below, with type_mod 4, prints (8,4).
    EXPECT_EQ(print((Node*)iv), "INTERVAL '1 10:20:30' SECOND(9,3)");

    Typenam* t = mk<Typenam>(T_Typenam);
    t->name = txt("INTERVAL DAY TO SECOND");
    t->type_mod = 2 << 16 | 3;
    CastExpr* c = mk<CastExpr>(T_TypeCast);
    c->expr = col("a");
    c->type = t;
    EXPECT_EQ(print((Node*)c), "CAST(\"a\" AS INTERVAL DAY(2) TO SECOND(3))");
    t->name = txt("INTERVAL SECOND");
    t->type_mod = 4;
    EXPECT_EQ(print((Node*)c), "CAST(\"a\" AS INTERVAL SECOND(8,4))");
    t->name = txt("NUMERIC");
    // NUMERIC uses the same packing, with the precision 10 in the high half and the scale 2 in the
    // low half.
    t->type_mod = 10 << 16 | 2;
    EXPECT_EQ(print((Node*)c), "CAST(\"a\" AS NUMERIC(10,2))");

    // A constant with a type name other than an interval is a CAST.
    ConstExpr* n = mk<ConstExpr>(T_ConstExpr);
    n->value_kind = T_Numeric;
    // A numeric constant is held as text, so the trailing zero of 1.50 survives. This path also
    // leaves a blank after the closing parenthesis, which the CastExpr path above does not.
    n->value.str = txt("1.50");
    n->type_name = txt("NUMERIC");
    n->type_mod = 5 << 16 | 2;
    EXPECT_EQ(print((Node*)n), "CAST(1.50 AS NUMERIC(5,2)) ");

    ConstExpr* bad = mk<ConstExpr>(T_ConstExpr);
    // An unknown value kind is an error, unlike an unknown node tag, which prints nothing.
    bad->value_kind = 99;
    EXPECT_EQ(raised_by((Node*)bad), ERR_NOT_CONVERTIBLE_TO_SQL);
}

TEST(SqlText, UnnamedMarkersPrintTheirNumbers) {
    ParamRef* q = mk<ParamRef>(T_ParamRef);
    EXPECT_EQ(print((Node*)q), "?");
    Ident* numbered = mk<Ident>(T_Ident);
    numbered->kind = 6;
    // An Ident of kind 6 prints its number as stored, so 3 gives :3. The typed host parameters in
    // the next test add one instead.
    numbered->host_number = 3;
    EXPECT_EQ(print((Node*)numbered), ":3");
}

TEST(SqlText, TypedHostParameters) {
    // Printed one-based, with the type's name when its id names a known type.
    static TType ty{};
    ty.name = const_cast<char*>("MYTYPE");
    ty.type_id = 12;  // this kind of type is written quoted
    // The third and fourth cases depend on what is registered: id 2000 must resolve to this type
    // and id 2001 to none.
    test_udt_register(2000, &ty);
    struct Case {
        int number, type;
        const char* want;
    } cases[] = {
        {0, 0, ":1"},
        {4, 2000, ":5 :: \"MYTYPE\""},
        {1, 500, ":2"},   // ids 48 to 1013 name no type
        {1, 2001, ":2"},  // an unknown user-defined type prints nothing
    };
    // The printed number is host_number plus one, so 4 becomes :5. An id that resolves to no type
    // leaves out the whole type suffix and raises no error.
    for (const Case& c : cases) {
        Ident* h = mk<Ident>(T_Ident);
        h->host_param = 1;
        h->host_number = c.number;
        h->host_type = c.type;
        EXPECT_EQ(print((Node*)h), c.want);
    }
    // Undoes the registration, so that the type does not outlast this test.
    test_udt_register(2000, nullptr);
}

TEST(SqlText, WithFunctionSourceTravelsWithItsNode) {
    SelectStmt* s = simple_select("a", "t");
    CreProcedureStmt* f = mk<CreProcedureStmt>(T_CreProcedureStmt);
    // The stored source is copied out word for word after WITH, followed by a line break and the
    // statement's own text.
    f->source = txt("FUNCTION f RETURN INT AS BEGIN RETURN 1; END;");
    s->with = lcons(f, nullptr);
    EXPECT_EQ(print((Node*)s),
              "WITH FUNCTION f RETURN INT AS BEGIN RETURN 1; END;\r\n SELECT\r\n\"a\"\r\nFROM\r\n\"t\"");
    // Without its source the function cannot be written back: an error, never a guess.
    f->source = nullptr;
    EXPECT_EQ(raised_by((Node*)s), ERR_NOT_CONVERTIBLE_TO_SQL);
}

// ---------------------------------------------------------------- analysed trees
ExprAttr* column_expr(const char* tab, const char* name) {
    ExprAttr* a = mk<ExprAttr>(T_ExprColumn);
    a->table_name = txt(tab);
    a->field_name = txt(name);
    return a;
}

ExprConst* i4_const(int v) {
    // The constant keeps only a pointer to its type, so the descriptor must outlive this function;
    // being static, it is shared by all constants made here.
    static TType i4{};
    i4.type_id = TYPE_I4;
    ExprConst* c = mk<ExprConst>(T_ExprConst);
    c->type = &i4;
    // The length word joins the not-null flag with the value's size in bytes, 4 for this type. A
    // word of zero marks the constant as NULL.
    c->value.len_word = VAR_NOTNULL | 4;
    c->value.val.i4 = v;
    return c;
}

Query* analysed_select(bool distinct) {
    Query* q = mk<Query>(T_Query);
    q->kind = 1;
    q->distinct = distinct;
    q->targets = lcons(column_expr("t", "a"), nullptr);
    RTable* r = mk<RTable>(T_RTable);
    r->name = txt("t");
    // An alias equal to the table's name prints no AS; the relations test uses a different alias
    // and gets one.
    r->alias = txt("t");
    q->from_list = lcons(r, nullptr);
    SortKey* k = mk<SortKey>(T_SortKey);
    k->expr = column_expr("t", "a");
    k->direction = 1;
    q->order_items = lcons(k, nullptr);
    return q;
}

TEST(SqlText, AnalysedQueryAndDistinctWithoutOrderBy) {
    EXPECT_EQ(print((Node*)analysed_select(false)), "SELECT \"t\".\"a\" FROM \"t\" ORDER BY \"t\".\"a\"");
    // The tree still holds its sort key, but with distinct set the ORDER BY is not written.
    EXPECT_EQ(print((Node*)analysed_select(true)), "SELECT  DISTINCT \"t\".\"a\" FROM \"t\"");
    ExprOp* op = mk<ExprOp>(T_ExprOp);
    op->op = txt("=");
    op->left = column_expr("t", "a");
    op->right = i4_const(-7);
    // Analysed operators have no blanks around the operator, unlike the parse-tree comparisons
    // printed earlier. The parentheses also keep the sign of -7 apart from it.
    EXPECT_EQ(print((Node*)op), "(\"t\".\"a\")=(-7)");
    ExprConst* null_const = i4_const(0);
    // Clearing the word takes away the not-null flag, so the value stored beside it is ignored and
    // NULL is printed with a blank on each side.
    null_const->value.len_word = 0;
    EXPECT_EQ(print((Node*)null_const), " NULL ");

    // Real constants print the shortest text that reads back as the same value.
    static TType r8{}, r4{};
    r8.type_id = TYPE_R8;
    r4.type_id = TYPE_R4;
    ExprConst* d = mk<ExprConst>(T_ExprConst);
    d->type = &r8;
    d->value.len_word = VAR_NOTNULL | 8;
    // The sum is not the double nearest to 0.3, so fewer than 17 significant digits would read
    // back as another value. Both the round trip and the exact text are checked.
    d->value.val.r8 = 0.1 + 0.2;
    std::string dt = print((Node*)d);
    EXPECT_EQ(strtod(dt.c_str(), nullptr), 0.1 + 0.2) << dt;
    EXPECT_EQ(dt, "0.30000000000000004");
    ExprConst* f = mk<ExprConst>(T_ExprConst);
    f->type = &r4;
    f->value.len_word = VAR_NOTNULL | 4;
    // 16777217 is 2 to the 24th plus 1, the first whole number a float cannot hold, so the literal
    // is already rounded before the division. The text is read back with strtof because it needs
    // only enough digits to identify a float, not a double.
    f->value.val.r4 = 16777217.0f / 3.0f;
    std::string ft = print((Node*)f);
    EXPECT_EQ(strtof(ft.c_str(), nullptr), 16777217.0f / 3.0f) << ft;
    f->value.val.r4 = 0.1f;
    EXPECT_EQ(print((Node*)f), "0.1");  // not 0.100000001

    // A TIME constant prints as its quoted text, which reads back as the same TIME.
    static TType tm{};
    tm.type_id = TYPE_TIME;
    ExprConst* t = mk<ExprConst>(T_ExprConst);
    t->type = &tm;
    t->value.len_word = VAR_NOTNULL | 4;
    // A TIME counts milliseconds from midnight: 36000000 + 1200000 + 30000 + 5 = 37230005. The
    // fraction keeps its leading zeros as .005, and at zero it is left out altogether.
    t->value.val.i4 = 10 * 3600000 + 20 * 60000 + 30 * 1000 + 5;
    EXPECT_EQ(print((Node*)t), "'10:20:30.005'");
    t->value.val.i4 = 0;
    EXPECT_EQ(print((Node*)t), "'00:00:00'");

    // DATE and DATETIME constants print as the quoted text the default date format reads.
    static TType dd{}, dtt{};
    dd.type_id = TYPE_DATE;
    dtt.type_id = TYPE_DT;
    ExprConst* dc = mk<ExprConst>(T_ExprConst);
    dc->type = &dd;
    dc->value.len_word = VAR_NOTNULL | 4;
    // A DATE counts days from 1970-01-01, so -1 is the day before.
    dc->value.val.i4 = -1;
    EXPECT_EQ(print((Node*)dc), "'1969-12-31'");
    dc->type = &dtt;
    dc->value.len_word = VAR_NOTNULL | 8;
    // A DATETIME counts microseconds from the same start. For -1 the split into day and time must
    // round down: plain truncation would give day 0 and a negative time instead of the last
    // microsecond of 1969.
    dc->value.val.i8 = -1;
    EXPECT_EQ(print((Node*)dc), "'1969-12-31 23:59:59.999999'");
    // One day, then 3723 seconds, which is 1 hour, 2 minutes and 3 seconds, then half a second.
    // Trailing zeros of the fraction are dropped, leaving .5.
    dc->value.val.i8 = 86400000000LL + 3723000000LL + 500000;
    EXPECT_EQ(print((Node*)dc), "'1970-01-02 01:02:03.5'");
    dc->value.val.i8 = 0;
    EXPECT_EQ(print((Node*)dc), "'1970-01-01 00:00:00'");
}

template <typename T>
T* ex(NodeTag tag) {
    return mk<T>(tag);
}

TEST(SqlText, AnalysedExpressionKinds) {
    // These three nodes are shared by many of the trees below, so printing one tree must leave its
    // operands unchanged for the next.
    Expr* a = column_expr("t", "a");
    Expr* one = i4_const(1);
    Expr* two = i4_const(2);

    ExprBetween* btw = ex<ExprBetween>(T_ExprBetween);
    btw->value = a;
    btw->low = one;
    btw->high = two;
    // Each bound picks its own operator from the flags: 1 gives >= for the low bound and < for the
    // high one.
    btw->flags = 1;  // low bound included, high bound not
    ExprBool* orr = ex<ExprBool>(T_ExprOr);
    orr->left = one;
    orr->right = two;
    ExprNot* no = ex<ExprNot>(T_ExprNot);
    no->operand = a;
    ExprWhen* w = ex<ExprWhen>(T_ExprWhen);
    w->cond = one;
    w->result = two;
    ExprCase* cs = ex<ExprCase>(T_ExprCase);
    cs->whens = lcons(w, nullptr);
    cs->else_expr = a;
    // NVL2 is written as tested value, result if not null, result if null. The operands 1 and 2
    // therefore appear in the opposite order to the two assignments below.
    ExprNvl* nvl2 = ex<ExprNvl>(T_ExprNvl);
    nvl2->tested = a;
    nvl2->if_null = two;
    nvl2->if_not_null = one;
    ExprNvl* ifn = ex<ExprNvl>(T_ExprNvl);
    // The same node type covers IFNULL; it has two operands, and if_not_null stays unset.
    ifn->is_ifnull = 1;
    ifn->tested = a;
    ifn->if_null = two;
    // ExprUnary holds only an operand here; the tag chooses the IS NOT NULL wording.
    ExprUnary* isn = ex<ExprUnary>(T_ExprIsNotNull);
    isn->operand = a;
    ExprIn* in = ex<ExprIn>(T_ExprIn);
    in->negated = 1;
    in->tested = a;
    in->values = lappend(lcons(one, nullptr), two);
    ExprGroupingId* gid = ex<ExprGroupingId>(T_ExprGroupingId);
    gid->args = lappend(lcons(a, nullptr), a);
    // The reference node carries the output name, while the function and its argument sit in the
    // AggrItem it points to.
    AggrItem* ai = mk<AggrItem>(T_AggrRef);
    ai->func_name = txt("SUM");
    ai->arg = a;
    ExprAggrRef* ag = ex<ExprAggrRef>(T_ExprAggr);
    ag->aggr = ai;
    ag->name = txt("total\"x");
    ExprFunc* fn = ex<ExprFunc>(T_ExprFunc);
    fn->func_name = txt("F");
    fn->args = lappend(lcons(one, nullptr), two);
    // a member routine's object (its implicit first argument) is not written
    ExprFunc* member = ex<ExprFunc>(T_ExprFunc);
    member->func_name = txt("AREA");
    member->implicit_first = 1;
    member->args = lappend(lcons(a, nullptr), two);
    // With the object as its only argument, nothing is left to write, but the parentheses must
    // remain.
    ExprFunc* member_alone = ex<ExprFunc>(T_ExprFunc);
    member_alone->func_name = txt("AREA");
    member_alone->implicit_first = 1;
    member_alone->args = lcons(a, nullptr);
    ExprCast* cast = ex<ExprCast>(T_ExprCast);
    // With only an operand set, the cast prints as that operand, without the word CAST.
    cast->operand = two;

    struct Case {
        Expr* e;
        const char* text;
    } cases[] = {
        {btw, "(\"t\".\"a\")>=(1) AND (\"t\".\"a\")<(2)"},
        {orr, "(1)OR(2)"},
        {no, " NOT(\"t\".\"a\")"},
        {cs, " CASE  WHEN 1 THEN 2 ELSE \"t\".\"a\" END "},
        {nvl2, " NVL2( \"t\".\"a\",1,2)"},
        {ifn, " IFNULL( \"t\".\"a\",2)"},
        {isn, "(\"t\".\"a\") IS NOT NULL "},
        {in, "\"t\".\"a\" NOT IN (1,2) "},
        {gid, "GROUPING_ID(\"t\".\"a\",\"t\".\"a\")"},
        {ag, "SUM(\"t\".\"a\")  AS\"total\"\"x\""},
        {fn, "\"F\"(1,2)"},
        {member, "\"AREA\"(2)"},
        {member_alone, "\"AREA\"()"},
        {cast, "2"},
    };
    for (const Case& c : cases) EXPECT_EQ(print((Node*)c.e), c.text);
    XVector<VerbScan> subs;
    int counter = 0;
    // The EXPLAIN twin does write the implicit first argument, so the same node gives two
    // arguments here and one in the table above.
    EXPECT_EQ(std::string(verb_strof((Node*)member, subs, counter)), "\"AREA\"(\"t\".\"a\",2)");
}

TEST(SqlText, AnalysedRelations) {
    // These column records are built on the stack, so their tags are set by hand and the array
    // must live until the last print.
    RelColumn c1{}, c2{};
    c1.tag = T_RelColumn;
    c1.name = txt("x");
    c2.tag = T_RelColumn;
    c2.name = txt("y\"z");
    RelColumn* cols[] = {&c1, &c2};

    RTable* l = mk<RTable>(T_RTable);
    l->name = txt("t");
    l->alias = txt("a");
    RTable* r = mk<RTable>(T_RTable);
    r->name = txt("u");
    r->alias = txt("u");
    RSubJoin* j = mk<RSubJoin>(T_RSubJoin);
    j->join_type = 1;
    j->left = l;
    j->right = r;
    j->alias = txt("j");
    // The count tells how many entries of the array are printed. The join lists both names; the
    // sub-query below uses the same array with a count of 1 and lists only the first.
    j->col_count = 2;
    j->columns = cols;
    EXPECT_EQ(print((Node*)j), "(\"t\" AS \"a\" LEFT JOIN \"u\") AS \"j\"(\"x\",\"y\"\"z\")");
    // This alias is not printed, and the column list goes with it. The sub-query's alias <with> is
    // treated in the same way.
    j->alias = txt("?internal");
    EXPECT_EQ(print((Node*)j), "(\"t\" AS \"a\" LEFT JOIN \"u\")");

    RSubQry* q = mk<RSubQry>(T_RSubQry);
    q->query = analysed_select(false);
    q->alias = txt("s");
    q->col_count = 1;
    q->columns = cols;
    EXPECT_EQ(print((Node*)q), "(SELECT \"t\".\"a\" FROM \"t\" ORDER BY \"t\".\"a\")as \"s\"(\"x\")");
    q->alias = txt("<with>");
    EXPECT_EQ(print((Node*)q), "(SELECT \"t\".\"a\" FROM \"t\" ORDER BY \"t\".\"a\")");
}

// ---------------------------------------------------------------- EXPLAIN placeholders
ExprSubLink* sublink(int kind, Scan* plan) {
    ExprSubLink* s = mk<ExprSubLink>(T_ExprSubLink);
    s->kind = kind;
    s->subquery = analysed_select(false);
    // The plan hangs off the sub-query, and the printer reports this pointer back in sub_plan of
    // the entry it adds.
    s->subquery->from_op = plan;
    // Kind 4 compares a left side with the sub-query, so it needs an operator and a left list;
    // op_code 1 prints as the equals sign before ANY.
    if (kind == 4) {
        s->op_code = 1;
        s->left_exprs = lcons(column_expr("t", "b"), nullptr);
    }
    return s;
}

TEST(ExplainText, SubLinksBecomeNumberedPlaceholders) {
    // These are made-up addresses that must never be followed. The test only compares them, and
    // the printer has to copy the pointer without reading through it.
    Scan* plan0 = reinterpret_cast<Scan*>(0x1000);
    Scan* plan1 = reinterpret_cast<Scan*>(0x2000);
    ExprBool* both = mk<ExprBool>(T_ExprAnd);
    both->left = sublink(0, plan0);
    both->right = sublink(4, plan1);
    // The caller owns both the list and the counter, and passes the same pair to each call that
    // should share one numbering.
    XVector<VerbScan> subs;
    int counter = 0;
    std::string out = verb_strof((Node*)both, subs, counter);
    // The left operand is printed first, so it takes number 0 and the right one number 1.
    EXPECT_EQ(out, "( EXISTS (SublkExpr_0) ) AND ((\"t\".\"b\") = ANY (SublkExpr_1))");
    EXPECT_EQ(counter, 2);
    ASSERT_EQ(subs.size(), 2);
    EXPECT_STREQ(subs[0].name, "SublkExpr_0");
    EXPECT_EQ(subs[0].sub_plan, plan0);
    // The entry's kind is not a copy of the sub-link's: the EXISTS sub-link was built with kind 0
    // and is recorded as 1.
    EXPECT_EQ(subs[0].kind, 1);
    EXPECT_STREQ(subs[1].name, "SublkExpr_1");
    EXPECT_EQ(subs[1].sub_plan, plan1);

    // A second filter of the same operator continues the numbering.
    out = verb_strof((Node*)sublink(7, nullptr), subs, counter);
    // Kind 7 prints as the bare placeholder in parentheses. Its null plan does not stop it from
    // taking a number and an entry in the list.
    EXPECT_EQ(out, "(SublkExpr_2)");
    EXPECT_EQ(counter, 3);
    // A filter without sub-links leaves the list and the counter alone.
    out = verb_strof((Node*)column_expr("t", "c"), subs, counter);
    EXPECT_EQ(out, "\"t\".\"c\"");
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(subs.size(), 3);
    subs.clear();
}

TEST(ExplainText, TwinDifferences) {
    ExprIf* f = mk<ExprIf>(T_ExprIf);
    f->cond = i4_const(1);
    f->then_expr = i4_const(2);
    f->else_expr = i4_const(3);
    XVector<VerbScan> subs;
    int counter = 0;
    // The twins differ here by a single blank after the opening parenthesis, so their expected
    // texts cannot be shared.
    EXPECT_EQ(std::string(verb_strof((Node*)f, subs, counter)), " IF(1,2,3)");
    EXPECT_EQ(print((Node*)f), " IF( 1,2,3)");
    // Partition clauses are not part of an explain line.
    TabNode* t = (TabNode*)table("t");
    PartitionClip* clip = mk<PartitionClip>(T_PartiClip);
    clip->names = lcons(txt("p1"), nullptr);
    // The clause is attached to the same table node for both calls, so the two results differ only
    // because of the printer used.
    t->clip = clip;
    EXPECT_EQ(std::string(verb_strof((Node*)t, subs, counter)), "\"t\"");
    EXPECT_EQ(print((Node*)t), "\"t\" PARTITION (\"p1\")");
}

}  // namespace

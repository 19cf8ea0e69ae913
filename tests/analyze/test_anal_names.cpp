// test_anal_names.cpp: names (quoted forms, identifier chains, relation names against
// FROM relations, display names) and type names (defaults, domains, records, %ROWTYPE,
// %TYPE, the remembered result).
#include <gtest/gtest.h>

#include <string>

#include "anal_fixture.h"
#include "core/err_names.h"
#include "core/settings.h"
#include "nodes/analyze_names.h"
#include "sql/analyze/anal_names.h"
#include "sql/analyze/anal_types.h"

namespace {

// Type names reach parse_typenam in two ways here: type_of_cast lets the parser build them from
// SQL text, while typenam builds them by hand, so a test can set the kind code directly.
struct AnalNamesTest : AnalTest {
    // The Typenam of "CAST(a AS <type>)".
    static Typenam* type_of_cast(const char* type) {
        // The type is wrapped in a CAST so that the grammar itself builds the Typenam. Only the
        // parse tree is read, so the type is still unresolved when it is returned.
        std::string sql = std::string("SELECT CAST(a AS ") + type + ") FROM T";
        auto* s = reinterpret_cast<SelectStmt*>(parse1(sql.c_str()));
        auto* cast = reinterpret_cast<CastExpr*>(static_cast<TargetItem*>(lfirst(s->targets))->expr);
        return cast->type;
    }
    // A null name is allowed for kinds that are resolved without one, such as 1008 or a record
    // declared in place. The name is copied into the current memory context, and type_mod -1
    // stands for no written modifier.
    static Typenam* typenam(int kind, const char* name) {
        Typenam* t = makeNode(Typenam, T_Typenam);
        t->kind = kind;
        t->name = name ? mc_strdup(curr_mem(), name) : nullptr;
        t->type_mod = -1;
        return t;
    }
};

TEST_F(AnalNamesTest, QuotedNamesAndIdentifierChains) {
    char buf[64];
    // An inner quote is doubled and the whole name is quoted: the three characters x"y become two
    // outer quotes, x, two quotes and y, which makes 6.
    EXPECT_STREQ(std_name("x\"y", buf), "\"x\"\"y\"");
    EXPECT_EQ(strlen(buf), 6u);
    // A dot separates parts, and each part gets its own pair of quotes.
    EXPECT_STREQ(std_name("s.t", buf), "\"s\".\"t\"");
    Ident* chain = names2ident("a.b.c");
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(chain->next, nullptr);
    ASSERT_NE(chain->next->next, nullptr);
    EXPECT_EQ(chain->next->next->next, nullptr);
    EXPECT_STREQ(chain->next->name, "b");
    EXPECT_STREQ(ident2names(chain), "a.b.c");
    // a call part ends the name
    Ident* call = makeNode(Ident, T_Ident);
    // The kind 5 node takes the place of "c" as third link, so the rebuilt name stops after "a.b"
    // although the chain still has three links.
    call->kind = 5;
    call->name = mc_strdup(curr_mem(), "f");
    chain->next->next = call;
    EXPECT_STREQ(ident2names(chain), "a.b");
    EXPECT_STREQ(ident2names(nullptr), "");
}

TEST_F(AnalNamesTest, RelationNamesAndDisplayNames) {
    Query* q = from("SELECT * FROM t x, u");
    auto* x = static_cast<Relation*>(lfirst(q->from_list));
    auto* u = static_cast<Relation*>(nth(1, q->from_list));
    // by its alias when it has one (its own name then no longer), else by its name,
    // qualified by the schema
    EXPECT_FALSE(cmp_rela_name(x, "T"));
    EXPECT_TRUE(cmp_rela_name(x, "X"));
    EXPECT_FALSE(cmp_rela_name(x, "SYSDBA.T"));
    EXPECT_TRUE(cmp_rela_name(x, "SYSDBA.X"));
    EXPECT_TRUE(cmp_rela_name(u, "SYSDBA.U"));
    EXPECT_FALSE(cmp_rela_name(u, "T"));
    // letter case follows the catalog's case folding
    bool caps = g_cata_caps;
    // The flag is a global, so its old value is saved first and put back below. EXPECT checks do
    // not leave the test, so a failed one still reaches the restore.
    g_cata_caps = true;
    EXPECT_TRUE(cmp_rela_name(u, "u"));
    g_cata_caps = false;
    EXPECT_FALSE(cmp_rela_name(u, "u"));
    g_cata_caps = caps;
    // An unknown schema or a name of four parts raises an error instead of answering false, so
    // callers cannot treat every mismatch as a plain no.
    EXPECT_EQ(raised([&] { cmp_rela_name(x, "NOSCH.T"); }), ERR_SCHEMA_NOT_EXIST);
    EXPECT_EQ(raised([&] { cmp_rela_name(x, "a.b.c.d"); }), ERR_OBJ_NAME_ERR);
    // a written name longer than the working copy is refused, never cut
    std::string longname(401, 'T');
    EXPECT_EQ(raised([&] { cmp_rela_name(x, longname.c_str()); }), ERR_OBJ_NAME_ERR);
    // the members of a join tree: left, right, then inside
    Query* jq = from("SELECT * FROM t x JOIN u y ON x.a = y.a JOIN v z ON y.a = z.id");
    auto* j = static_cast<RSubJoin*>(lfirst(jq->from_list));
    ASSERT_EQ(j->tag, T_RSubJoin);
    // As written, the join nests as (x JOIN y) JOIN z, so Y is found only by descending into the
    // left side, while Z is the right side itself.
    Relation* y = get_join_member(j->left, j->right, "Y");
    ASSERT_NE(y, nullptr);
    EXPECT_STREQ(y->alias, "Y");
    EXPECT_STREQ(get_join_member(j->left, j->right, "Z")->alias, "Z");
    EXPECT_EQ(get_join_member(j->left, j->right, "W"), nullptr);
    // display names: an unnamed constant has none; ROWNUM is named by its kind
    EXPECT_STREQ(get_expr_name(make_const_bool(true)), "");
    ExprRownum* rn = makeNode(ExprRownum, T_ExprRownum);
    EXPECT_STREQ(get_expr_name(rn), "ROWNUM");
    Expr* a = select_item("SELECT x.a FROM t x");
    EXPECT_STREQ(get_expr_name(a), "A");
    // The detailed name puts the relation's alias in front of the column, giving X.A where
    // get_expr_name gives just A.
    EXPECT_STREQ(get_detail_expr_name(a), "X.A");
    EXPECT_EQ(get_orig_expr(a), a);
    EXPECT_EQ(get_orig_expr(make_const_bool(true)), nullptr);
}

TEST_F(AnalNamesTest, BuiltinTypeNamesAndDefaults) {
    struct Case {
        const char* type;
        TypeID id;
        int32_t precision;
    } cases[] = {
        {"NUMERIC", TYPE_NUM, prec_word(12, 0)},
        {"NUMERIC(10,2)", TYPE_NUM, prec_word(10, 2)},
        {"CHAR", TYPE_CHAR, 1},
        {"CHAR(5)", TYPE_CHAR, 5},
        {"CHAR VARYING", TYPE_CHAR, -1},
        {"INTERVAL DAY TO SECOND", TYPE_D2S, prec_word(6, 6)},
        {"INTERVAL DAY", TYPE_D, prec_word(9, 0)},
        {"DATETIME", TYPE_DT, 6},
        {"INTEGER", TYPE_I4, -1},
    };
    // Each type gets a fresh Domain, whose id must stay 0 because no domain is involved.
    // parse_typenam also writes the resolved type id back into the Typenam's kind, so its argument
    // is changed by the call.
    for (const Case& c : cases) {
        Domain d{};
        Typenam* tn = type_of_cast(c.type);
        TypeResult r = parse_typenam(DB, tn, d);
        ASSERT_NE(r.type, nullptr) << c.type;
        EXPECT_EQ(r.type->type_id, c.id) << c.type;
        EXPECT_EQ(r.precision, c.precision) << c.type;
        EXPECT_EQ(tn->kind, int(c.id)) << c.type;
        EXPECT_EQ(d.id, 0) << c.type;
    }
    Domain d{};
    // An unknown type name is reported by a null type, not by an error, so callers must test
    // r.type before using it.
    EXPECT_EQ(parse_typenam(DB, typenam(0, "NOSUCHTYPE"), d).type, nullptr);
    EXPECT_EQ(parse_typenam(DB, typenam(1008, nullptr), d).type->type_id, TYPE_REFCUR);
}

int domain_calls = 0;
// Stands in for the catalog's domain lookup and counts its calls. The output is cleared before the
// name is compared, so a miss leaves id 0 and no type name behind.
void money_domain(int, const char* name, Domain* out) {
    domain_calls++;
    *out = Domain{};
    if (strcasecmp(name, "MONEY") != 0) return;
    out->id = 77;
    out->type_name = const_cast<char*>("NUMERIC");
    out->precision = prec_word(18, 2);
}

TEST_F(AnalNamesTest, DomainsAndTheRememberedResult) {
    // Starting from a copy of the default table replaces the domain lookup alone and keeps the
    // other entries working.
    AnalObjsOps ops = anal_objs_ops_default;
    ops.get_domain = money_domain;
    anal_objs_ops = &ops;
    domain_calls = 0;
    Domain d{};
    Typenam* tn = typenam(0, "MONEY");
    TypeResult r = parse_typenam(DB, tn, d);
    ASSERT_NE(r.type, nullptr);
    EXPECT_EQ(r.type->type_id, TYPE_NUM);
    EXPECT_EQ(r.precision, prec_word(18, 2));
    // The domain's own id comes back through d, while the result carries its base type: MONEY
    // gives NUMERIC with precision (18,2) and id 77.
    EXPECT_EQ(d.id, 77);
    EXPECT_EQ(domain_calls, 1);
    // a second call answers from the type name without asking the catalog
    TypeResult again = parse_typenam(DB, tn, d);
    EXPECT_EQ(again.type, r.type);
    EXPECT_EQ(again.precision, r.precision);
    // The count stays at 1 because the same Typenam was passed again; the result is remembered
    // there, not in a table keyed by name.
    EXPECT_EQ(domain_calls, 1);
    // a domain written as such (not a type name)
    TypeResult dom = parse_typenam(DB, typenam(2, "MONEY"), d);
    ASSERT_NE(dom.type, nullptr);
    EXPECT_EQ(dom.precision, prec_word(18, 2));
    EXPECT_EQ(parse_typenam(DB, typenam(2, "OTHER"), d).type, nullptr);
}

TEST_F(AnalNamesTest, RowTypesColumnTypesAndRecords) {
    Domain d{};
    // t%ROWTYPE: one member per live column (the dropped K has none)
    TypeResult row = parse_typenam(DB, typenam(1009, "T"), d);
    ASSERT_NE(row.type, nullptr);
    EXPECT_EQ(row.type->tag, TTYPE_TAG_RECORD);
    EXPECT_EQ(std::string(row.type->name), "T" + std::to_string(T_ID) + "%ROWTYPE");
    Table* t = table(T_ID);
    // field_num still counts the dropped column, hence one member fewer.
    EXPECT_EQ(row.type->n_members, t->field_num - 1);
    EXPECT_STREQ(row.type->members[0].name, "A");
    EXPECT_EQ(row.type->members[0].type->type_id, TYPE_I4);
    EXPECT_STREQ(row.type->members[10].name, "ID");
    EXPECT_EQ(parse_typenam(DB, typenam(1009, "NOSUCH"), d).type, nullptr);
    // t.col%TYPE: the column's type and precision; no table part: 675
    TypeResult col = parse_typenam(DB, typenam(1010, "T.D"), d);
    ASSERT_NE(col.type, nullptr);
    EXPECT_EQ(col.type->type_id, TYPE_I8);
    EXPECT_EQ(parse_typenam(DB, typenam(1010, "T.NOSUCH"), d).type, nullptr);
    // A missing column gives a null type, but a name without a table part raises an error.
    EXPECT_EQ(raised([&] { parse_typenam(DB, typenam(1010, "D"), d); }), ERR_TYPE_FIELD_NOT_FOUND);
    // a record declared in place, and a nested table of a type
    Typenam* rec = typenam(TYPE_RECORD2, nullptr);
    VarDef* f1 = makeNode(VarDef, T_VarDef);
    f1->name = mc_strdup(curr_mem(), "N");
    f1->not_null = 1;
    f1->type = type_of_cast("NUMERIC(5,1)");
    VarDef* f2 = makeNode(VarDef, T_VarDef);
    f2->name = mc_strdup(curr_mem(), "S");
    f2->type = type_of_cast("CHAR");
    // Members follow the order of this list, and each field's type is resolved on its own: N keeps
    // precision (5,1) and its not_null mark, which arrives as flag1, while the record as a whole
    // has precision -1.
    rec->fields = lappend(lappend(nullptr, f1), f2);
    TypeResult r = parse_typenam(DB, rec, d);
    ASSERT_NE(r.type, nullptr);
    EXPECT_EQ(r.precision, -1);
    ASSERT_EQ(r.type->n_members, 2);
    EXPECT_STREQ(r.type->members[0].name, "N");
    EXPECT_EQ(r.type->members[0].flag1, 1);
    EXPECT_EQ(r.type->members[0].prec, prec_word(5, 1));
    EXPECT_EQ(r.type->members[1].type->type_id, TYPE_CHAR);
    Typenam* nest = typenam(TYPE_NESTTAB, nullptr);
    nest->element = type_of_cast("INTEGER");
    TypeResult nt = parse_typenam(DB, nest, d);
    ASSERT_NE(nt.type, nullptr);
    EXPECT_EQ(nt.type->elem_type->type_id, TYPE_I4);
    // A new Typenam is needed because parse_typenam changes the one it resolves. An element type
    // that cannot be resolved makes the whole nested table type null.
    nest = typenam(TYPE_NESTTAB, nullptr);
    nest->element = typenam(0, "NOSUCHTYPE");
    EXPECT_EQ(parse_typenam(DB, nest, d).type, nullptr);
}

}  // namespace

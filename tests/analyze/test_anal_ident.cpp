// test_anal_ident.cpp: identifier chains after their column forms (select-list names,
// ROWNUM, hierarchical pseudo columns, sequences and their NEXTVAL) and the calls of
// stored functions, package members and user-defined types through a fake schema-object
// catalog: binding by position and by name, defaults, the refusals, and the parameters
// of a call's arguments taken back after the attempt as a built-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anal_fixture.h"
#include "catalog/schema_objects/sequence.h"
#include "catalog/seams/schema_objs.h"
#include "core/err_names.h"
#include "core/base/memctx.h"
#include "sql/analyze/anal_seams.h"
#include "types/registry.h"

namespace {

// The fake catalog: one sequence S1, stored functions FN (two INTEGER formals, the second
// with a default), P (a procedure), a package PK with a public GET and a private HIDDEN,
// a varray type VA of at most 3 INTEGERs and an object type OB of two INTEGER attributes.
struct Fakes {
    Sequence seq{};
    Procedure f{}, p{}, get{}, hidden{};
    PLPackage pk{};
    TType va{}, ob{};
    TypeMember ob_members[2]{};
    PLPackage* compiling = nullptr;
};
Fakes* fk = nullptr;

bool is(const char* a, const char* b) { return a && strcasecmp(a, b) == 0; }

Sequence* fake_seq(int, int, const char* name, int) { return is(name, "S1") ? &fk->seq : nullptr; }
Procedure* fake_proc(int, int, const char* name, int) {
    if (is(name, "FN")) return &fk->f;
    if (is(name, "P")) return &fk->p;
    return nullptr;
}
PLPackage* fake_pack(int, int, const char* name, int) { return is(name, "PK") ? &fk->pk : nullptr; }
TType* fake_udt(int, int, const char* name, int) {
    if (is(name, "VA")) return &fk->va;
    if (is(name, "OB")) return &fk->ob;
    return nullptr;
}
// GET takes one INTEGER; a call with a CHAR argument fits nothing.
Procedure* fake_member(PLPackage*, const char* name, List* args) {
    if (is(name, "HIDDEN")) return &fk->hidden;
    if (!is(name, "GET") || length(args) != 1) return nullptr;
    auto* np = static_cast<NamedParam*>(lfirst(args));
    return np->value_type && np->value_type->type_id == TYPE_CHAR ? nullptr : &fk->get;
}
Procedure* no_member_func(TType*, const char*, int, List*) { return nullptr; }
const SchemaObjOps fake_ops = {fake_seq, fake_proc, fake_pack, fake_udt, fake_member, no_member_func};

int compile_mode_1() { return 1; }
PLPackage* compiling_pk() { return fk->compiling; }
TType* no_udt() { return nullptr; }
void no_depend(TType*) {}
const AnalPlOps compiling_ops = {compile_mode_1, compiling_pk, no_udt, no_depend};

FormalParam* formal(const char* name, TType* type, Node* def = nullptr) {
    auto* f = static_cast<FormalParam*>(mc_alloc0(curr_mem(), sizeof(FormalParam)));
    f->name = const_cast<char*>(name);
    f->type = type;
    f->precision = -1;
    f->mode = 1;
    f->default_value = def;
    return f;
}

struct AnalIdentTest : AnalTest {
    Fakes fakes;
    void start() override {
        AnalTest::start();
        fk = &fakes;
        fakes.seq.hdr.db_id = DB;
        fakes.seq.hdr.obj_id = 0x300100;
        fakes.seq.hdr.schema_id = 1;
        fakes.seq.hdr.owner_id = 1;
        // FN(x INTEGER, y INTEGER DEFAULT 7) RETURN BIGINT
        auto* seven = static_cast<Node*>(lfirst(
            reinterpret_cast<SelectStmt*>(parse1("SELECT 7 FROM T"))->targets));
        Node* def = reinterpret_cast<TargetItem*>(seven)->expr;
        fakes.f.name = const_cast<char*>("FN");
        fakes.f.ret_type = SysTypeI8;
        fakes.f.ret_prec = -1;
        fakes.f.params = lappend(lappend(nullptr, formal("X", SysTypeI4)), formal("Y", SysTypeI4, def));
        fakes.p.name = const_cast<char*>("P");
        fakes.get.name = const_cast<char*>("GET");
        fakes.get.ret_type = SysTypeI4;
        fakes.get.params = lappend(nullptr, formal("K", SysTypeI4));
        fakes.hidden.name = const_cast<char*>("HIDDEN");
        fakes.hidden.ret_type = SysTypeI4;
        fakes.hidden.is_private = 1;
        fakes.pk.hdr.name = const_cast<char*>("PK");
        fakes.pk.hdr.schema_id = 1;
        fakes.va.tag = TTYPE_TAG_VARRAY;
        fakes.va.name = const_cast<char*>("VA");
        fakes.va.elem_type = SysTypeI4;
        fakes.va.elem_prec = -1;
        fakes.va.limit = 3;
        fakes.ob.tag = TTYPE_TAG_OBJECT;
        fakes.ob.name = const_cast<char*>("OB");
        fakes.ob.n_members = 2;
        fakes.ob.members = fakes.ob_members;
        fakes.ob_members[0] = {const_cast<char*>("X"), 0, 0, SysTypeI4, -1, nullptr};
        fakes.ob_members[1] = {const_cast<char*>("Y"), 0, 0, SysTypeI4, -1, nullptr};
        schema_obj_ops = &fake_ops;
    }
    void TearDown() override {
        schema_obj_ops = &schema_obj_ops_default;
        anal_pl_ops = &anal_pl_ops_default;
        fk = nullptr;
        AnalTest::TearDown();
    }
};

TEST_F(AnalIdentTest, SelectListNamesRownumAndTreePseudoColumns) {
    // a name no column has: the select-list entry of that name itself
    SelectStmt* s = nullptr;
    Query* q = from("SELECT * FROM T WHERE x", &s);
    auto* entry = reinterpret_cast<Expr*>(newNode(expr_record_size(T_ExprConst), T_ExprConst));
    entry->type = SysTypeBool;
    entry->name = const_cast<char*>("X");
    q->targets = lappend(nullptr, entry);
    q->clause = 3;
    EXPECT_EQ(parse_expr(q, s->where), entry);
    // ROWNUM: in WHERE and the select list, never in ORDER BY
    Expr* r = in_clause("ROWNUM", 3, &q);
    ASSERT_EQ(r->tag, T_ExprRownum);
    EXPECT_EQ(r->type, SysTypeI4);
    EXPECT_EQ(q->uses_rownum, 1);
    EXPECT_EQ(raised([&] { in_clause("ROWNUM", 5); }), ERR_ROWNUM_MISUSED);
    // LEVEL twice: one node
    q = from("SELECT LEVEL, LEVEL, CONNECT_BY_ROOT(a), CONNECT_BY_ROOT(a) FROM T", &s);
    Expr* lv = item(q, s, 0);
    ASSERT_EQ(lv->tag, T_ExprLtreeCol);
    EXPECT_EQ(static_cast<ExprTreePseudo*>(lv)->pseudo_kind, 1);
    EXPECT_EQ(item(q, s, 1), lv);
    Expr* root = item(q, s, 2);
    ASSERT_EQ(root->tag, T_ExprLtreeCol);
    EXPECT_EQ(root->type, SysTypeI4);
    EXPECT_EQ(item(q, s, 3), root);
    Expr* path = sel("SYS_CONNECT_BY_PATH(a, '/')");
    ASSERT_EQ(path->tag, T_ExprLtreeCol);
    EXPECT_EQ(path->type, SysTypeChar);
    EXPECT_EQ(raised([&] { sel("SYS_CONNECT_BY_PATH(a, b)"); }), ERR_EXPR_ERR);
    EXPECT_EQ(raised([&] { sel("CONNECT_BY_ROOT(a, b)"); }), ERR_EXPR_ERR);
}

TEST_F(AnalIdentTest, SequenceNextval) {
    Expr* e = sel("s1.NEXTVAL");
    ASSERT_EQ(e->tag, T_ExprFunc);
    auto* f = static_cast<ExprFunc*>(e);
    EXPECT_EQ(e->type, SysTypeI8);
    EXPECT_EQ(f->is_user, 0);
    ASSERT_EQ(f->arg_count, 2);
    EXPECT_EQ(static_cast<ExprConst*>(nth(0, f->args))->value.val.i4, DB);
    EXPECT_EQ(static_cast<ExprConst*>(nth(1, f->args))->value.val.i4, 0x300100);
    // NEXTVAL('s1') is the same call
    Query* q = nullptr;
    Expr* g = sel("NEXTVAL('s1')", &q);
    ASSERT_EQ(g->tag, T_ExprFunc);
    EXPECT_EQ(static_cast<ExprFunc*>(g)->routine, f->routine);
    EXPECT_EQ(static_cast<ExprConst*>(nth(1, static_cast<ExprFunc*>(g)->args))->value.val.i4, 0x300100);
    EXPECT_EQ(length(q->seq_exprs), 1);
    EXPECT_EQ(sel("s1.NEXTVAL()")->tag, T_ExprFunc);
    // a part after NEXTVAL; dotted names of NEXTVAL('...'); a column that is no serial
    struct Case {
        const char* expr;
        int err;
    } cases[] = {{"s1.NEXTVAL.X", ERR_BAD_SEQUENCE_EXPR},    {"NEXTVAL('a.b.c')", ERR_OBJ_NAME_ERR},
                 {"NEXTVAL('nosuch.s1')", ERR_SCHEMA_NOT_EXIST}, {"a.NEXTVAL", ERR_NOT_SERIAL},
                 {"SUM(s1.NEXTVAL)", ERR_SEQ_7018},          {"nosuch.NEXTVAL", ERR_VAR_OR_FUNC_NO_EXIST}};
    for (const Case& c : cases) EXPECT_EQ(raised([&] { sel(c.expr); }), c.err) << c.expr;
    // a user without the sequence privilege (5 would be the DB_ADMIN role, which holds it)
    thd->user_id = 105;
    EXPECT_EQ(raised([&] { sel("s1.NEXTVAL"); }), ERR_NO_AUTH);
    EXPECT_EQ(raised([&] { sel("NEXTVAL('s1')"); }), ERR_NO_AUTH);
    thd->user_id = 1;
}

TEST_F(AnalIdentTest, StoredFunctionCallsBindTheirArguments) {
    // positional, the second formal from its default
    Expr* e = nullptr;
    ASSERT_EQ(raised([&] { e = sel("FN(1)"); }), 0) << err_text();
    ASSERT_EQ(e->tag, T_ExprFunc);
    auto* f = static_cast<ExprFunc*>(e);
    EXPECT_EQ(f->is_user, 1);
    EXPECT_EQ(f->routine, &fakes.f);
    EXPECT_EQ(e->type, SysTypeI8);
    ASSERT_EQ(length(f->args), 2);
    EXPECT_EQ(static_cast<Expr*>(nth(0, f->args))->type, SysTypeI4);
    EXPECT_EQ(static_cast<ExprConst*>(nth(1, f->args))->value.val.i4, 7);
    // by name, in any order
    f = static_cast<ExprFunc*>(sel("FN(y => 2, x => 1)"));
    EXPECT_EQ(static_cast<ExprConst*>(nth(0, f->args))->value.val.i4, 1);
    EXPECT_EQ(static_cast<ExprConst*>(nth(1, f->args))->value.val.i4, 2);
    struct Case {
        const char* expr;
        int err;
    } cases[] = {{"FN(1, y => 2)", ERR_MIXED_PARAM_BINDING},
                 {"FN(y => 2)", ERR_CALL_PARAM_NO_VALUE},
                 {"FN()", ERR_ARG_COUNT_MISMATCH},
                 {"FN(1, 2, 3)", ERR_ARG_COUNT_MISMATCH},
                 {"P(1)", ERR_NOT_A_FUNCTION},
                 {"FN(g)", ERR_PARAM_WRONG_TYPE},
                 {"F(1)", ERR_EXPR_ERR}};  // T has a column F: a subscript of a DOUBLE
    for (const Case& c : cases) EXPECT_EQ(raised([&] { sel(c.expr); }), c.err) << c.expr;
}

TEST_F(AnalIdentTest, ArgumentParametersOfAFailedBuiltInAttemptAreTakenBack) {
    // prepared (no values): the "?" of FN's argument is numbered once by the attempt as a
    // built-in, ahead of :3's number, then again by the call; the list holds each once
    SelectStmt* s = nullptr;
    Query* q = from("SELECT :3, FN(?) FROM T", &s);
    q->mode = 1;
    ASSERT_EQ(raised([&] {
                  item(q, s, 0);
                  item(q, s, 1);
              }),
              0)
        << err_text();
    std::vector<int> listed;
    foreach (cell, q->params) listed.push_back(static_cast<ExprParam*>(lfirst(cell))->number);
    EXPECT_EQ(listed, (std::vector<int>{1, 2}));
    EXPECT_EQ(q->param_count, 2);
}

TEST_F(AnalIdentTest, PackageMembersAndTheirPendingError) {
    Expr* e = sel("PK.GET(1)");
    ASSERT_EQ(e->tag, T_ExprFunc);
    EXPECT_EQ(static_cast<ExprFunc*>(e)->routine, &fakes.get);
    // wrong argument types: 635 is pending, and reported when nothing else matches
    EXPECT_EQ(raised([&] { sel("PK.GET('x')"); }), ERR_PACK_NO_MEMBER);
    EXPECT_NE(err_text().find("GET(CHAR)"), std::string::npos) << err_text();
    // a private member through the package's name; inside that package's body it is fine
    EXPECT_EQ(raised([&] { sel("PK.HIDDEN()"); }), ERR_PACKAGE_PRIVATE_CALL);
    fakes.compiling = &fakes.pk;
    anal_pl_ops = &compiling_ops;
    EXPECT_EQ(sel("PK.HIDDEN()")->tag, T_ExprFunc);
    EXPECT_EQ(sel("HIDDEN()")->tag, T_ExprFunc);
}

TEST_F(AnalIdentTest, TypeConstructors) {
    Expr* e = sel("VA(1, 2, 3)");
    ASSERT_EQ(e->tag, T_ExprConstructor);
    EXPECT_EQ(static_cast<ExprConstructor*>(e)->arg_count, 3);
    EXPECT_EQ(e->type, &fakes.va);
    EXPECT_EQ(raised([&] { sel("VA(1, 2, 3, 4)"); }), ERR_ARRAY_CTOR_ARG_COUNT);
    EXPECT_EQ(raised([&] { sel("VA(g)"); }), ERR_ARRAY_CTOR_ARG_TYPE);
    // an object type of two attributes without a constructor routine
    e = sel("OB(1, 2)");
    ASSERT_EQ(e->tag, T_ExprConstructor);
    EXPECT_EQ(static_cast<ExprConstructor*>(e)->proc, nullptr);
    EXPECT_EQ(static_cast<ExprConstructor*>(e)->arg_count, 2);
    // with one argument it is no constructor call, and the name resolves to nothing else
    EXPECT_EQ(raised([&] { sel("OB(1)"); }), ERR_VAR_OR_FUNC_NO_EXIST);
}

TEST_F(AnalIdentTest, WithFunctionAnswersOnlyItsOwnName) {
    SelectStmt* s = nullptr;
    Query* q = from("SELECT W(1), OTHER(1) FROM T", &s);
    Procedure own{};
    own.name = const_cast<char*>("W");
    own.ret_type = SysTypeI4;
    own.params = lappend(nullptr, formal("V", SysTypeI4));
    q->with_func = &own;
    Expr* e = item(q, s, 0);
    ASSERT_EQ(e->tag, T_ExprFunc);
    EXPECT_EQ(static_cast<ExprFunc*>(e)->routine, &own);
    EXPECT_EQ(raised([&] { item(q, s, 1); }), ERR_VAR_OR_FUNC_NO_EXIST);
}

}  // namespace

namespace {
// Formal parameters of a routine declaration, made in the routine's own memory.
TEST_F(AnalIdentTest, FormalParametersOfADeclaration) {
    auto* stmt = reinterpret_cast<CreProcedureStmt*>(parse1(
        "CREATE OR REPLACE FUNCTION g(x INTEGER DEFAULT 3, y OUT VARCHAR(8), z t.a%TYPE, w nosuch.a%TYPE, "
        "v NOSUCHTYPE) RETURN INTEGER AS BEGIN RETURN 1; END"));
    ASSERT_EQ(stmt->tag, T_CreProcedureStmt);
    List* args = stmt->proc->args;
    ASSERT_EQ(length(args), 5);
    BinMem* mem = create_bin_mem(curr_mem(), 1024, false);
    FormalParam* x = parse_fparam(mem, static_cast<FuncArg*>(nth(0, args)));
    EXPECT_STREQ(x->name, "X");
    EXPECT_EQ(x->type->type_id, TYPE_I4);
    EXPECT_EQ(x->mode, 1);
    ASSERT_NE(x->default_value, nullptr);
    EXPECT_NE(x->default_value, static_cast<FuncArg*>(nth(0, args))->default_expr);  // a copy
    FormalParam* y = parse_fparam(mem, static_cast<FuncArg*>(nth(1, args)));
    EXPECT_EQ(y->type->type_id, TYPE_CHAR);
    EXPECT_EQ(y->mode, 2);
    FormalParam* z = parse_fparam(mem, static_cast<FuncArg*>(nth(2, args)));
    EXPECT_EQ(z->type->type_id, TYPE_I4);
    EXPECT_EQ(raised([&] { parse_fparam(mem, static_cast<FuncArg*>(nth(3, args))); }), ERR_TYPE_TEMPLATE_NOT_FOUND);
    EXPECT_EQ(raised([&] { parse_fparam(mem, static_cast<FuncArg*>(nth(4, args))); }), ERR_PARAM_TYPE_UNRESOLVED);
    destroy_mem_ctx(mem);
}
}  // namespace

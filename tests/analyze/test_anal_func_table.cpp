// test_anal_func_table.cpp: TABLE(expression) in FROM: the columns a collection's element
// type gives (COLUMN_VALUE, an object's attributes, a record's fields), the transient
// table behind the relation, alias column names, and the 191 refusals that name the text.
#include <gtest/gtest.h>

#include <string>

#include "anal_fixture.h"
#include "catalog/seams/schema_objs.h"
#include "core/err_names.h"
#include "sql/analyze/func_table.h"
#include "types/registry.h"

namespace {

// The fake type catalog: VA varray of NUMERIC(10,2), NT nested table of the object OB
// (X INTEGER, Y VARCHAR(20)), NR nested table of the record R (P BIGINT, Q DATE), IB an
// index-by table, VV a varray of VA; stored functions NUMS returning a nested table of
// INTEGER (NN) and BYKEY returning an IB.
struct Types {
    TType va{}, nt{}, ob{}, nr{}, r{}, ib{}, vv{}, nn{};
    TypeMember ob_members[2]{}, r_members[2]{};
    Procedure nums{}, bykey{};
};
Types* ty = nullptr;

bool is(const char* a, const char* b) { return a && strcasecmp(a, b) == 0; }

TType* fake_udt(int, int, const char* name, int) {
    if (is(name, "VA")) return &ty->va;
    if (is(name, "NT")) return &ty->nt;
    if (is(name, "OB")) return &ty->ob;
    if (is(name, "NR")) return &ty->nr;
    if (is(name, "IB")) return &ty->ib;
    if (is(name, "VV")) return &ty->vv;
    return nullptr;
}
Sequence* no_seq(int, int, const char*, int) { return nullptr; }
Procedure* fake_proc(int, int, const char* name, int) {
    if (is(name, "NUMS")) return &ty->nums;
    if (is(name, "BYKEY")) return &ty->bykey;
    return nullptr;
}
PLPackage* no_pack(int, int, const char*, int) { return nullptr; }
Procedure* no_member(PLPackage*, const char*, List*) { return nullptr; }
Procedure* no_member_func(TType*, const char*, int, List*) { return nullptr; }
const SchemaObjOps fake_ops = {no_seq, fake_proc, no_pack, fake_udt, no_member, no_member_func};

TType* collection(TType* t, int tag, TypeID id, const char* name, TType* elem, int32_t prec = PREC_NONE) {
    t->tag = tag;
    t->type_id = id;
    t->name = const_cast<char*>(name);
    t->elem_type = elem;
    t->elem_prec = prec;
    t->limit = 10;
    return t;
}

struct AnalFuncTableTest : AnalTest {
    Types types;
    void start() override {
        AnalTest::start();
        ty = &types;
        collection(&types.va, TTYPE_TAG_VARRAY, TYPE_VARRAY, "VA", get_sys_type(TYPE_NUM), prec_word(10, 2));
        types.ob.tag = TTYPE_TAG_OBJECT;
        types.ob.type_id = TYPE_OBJECT;
        types.ob.name = const_cast<char*>("OB");
        types.ob.n_members = 2;
        types.ob.members = types.ob_members;
        types.ob_members[0] = {const_cast<char*>("X"), 0, 0, get_sys_type(TYPE_I4), -1, nullptr};
        types.ob_members[1] = {const_cast<char*>("Y"), 0, 0, get_sys_type(TYPE_CHAR), 20, nullptr};
        collection(&types.nt, TTYPE_TAG_TABLE, TYPE_NESTTAB, "NT", &types.ob);
        types.r.tag = TTYPE_TAG_RECORD;
        types.r.type_id = TYPE_RECORD;
        types.r.n_members = 2;
        types.r.members = types.r_members;
        types.r_members[0] = {const_cast<char*>("P"), 0, 0, get_sys_type(TYPE_I8), -1, nullptr};
        types.r_members[1] = {const_cast<char*>("Q"), 0, 0, get_sys_type(TYPE_DATE), -1, nullptr};
        collection(&types.nr, TTYPE_TAG_TABLE, TYPE_NESTTAB, "NR", &types.r);
        collection(&types.ib, TTYPE_TAG_TABLE, TYPE_NESTTAB, "IB", get_sys_type(TYPE_I4));
        types.ib.key_type = get_sys_type(TYPE_I4);
        collection(&types.nn, TTYPE_TAG_TABLE, TYPE_NESTTAB, "NN", get_sys_type(TYPE_I4));
        for (Procedure* f : {&types.nums, &types.bykey}) {
            f->name = const_cast<char*>(f == &types.nums ? "NUMS" : "BYKEY");
            f->ret_type = f == &types.nums ? &types.nn : &types.ib;
            f->ret_prec = PREC_NONE;
            f->valid = 1;
        }
        collection(&types.vv, TTYPE_TAG_VARRAY, TYPE_VARRAY, "VV", &types.va);
        schema_obj_ops = &fake_ops;
    }
    void TearDown() override {
        schema_obj_ops = &schema_obj_ops_default;
        AnalTest::TearDown();
    }
    static RTable* only(Query* q) {
        EXPECT_EQ(length(q->from_list), 1);
        auto* r = static_cast<Relation*>(lfirst(q->from_list));
        EXPECT_EQ(r->tag, T_RTable);
        return static_cast<RTable*>(r);
    }
    // "name type precision" of each slot, joined by "|".
    static std::string slots(Relation* r) {
        std::string s;
        for (int i = 0; i < r->col_count; i++) {
            RelColumn* c = r->columns[i];
            if (i) s += '|';
            s += std::string(c->alias ? c->alias : "?") + " " + std::to_string(c->type ? int(c->type->type_id) : -1) +
                 " " + std::to_string(c->precision);
        }
        return s;
    }
};

TEST_F(AnalFuncTableTest, ScalarElementsGiveOneColumnValue) {
    Query* q = from("SELECT * FROM TABLE(VA(1, 2.5, 3))");
    RTable* r = only(q);
    EXPECT_EQ(slots(r), "COLUMN_VALUE " + std::to_string(int(TYPE_NUM)) + " " + std::to_string(prec_word(10, 2)));
    // the transient table the scan reads: kind 4, the analysed expression, the estimate
    auto* t = static_cast<FuncTable*>(r->table);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, TAB_FUNCTION);
    EXPECT_EQ(t->composite, 0);
    EXPECT_EQ(t->record_num, 10000);
    ASSERT_NE(t->func_expr, nullptr);
    EXPECT_EQ(t->func_expr->type, &types.va);
    EXPECT_EQ(t->field_num, 1);
    EXPECT_STREQ(t->fields[0].name, "COLUMN_VALUE");
    EXPECT_EQ(t->fields[0].prec, prec_word(10, 2));
    // its own region under the statement's memory
    ASSERT_NE(t->hdr.mem, nullptr);
    EXPECT_EQ(t->hdr.mem->parent, curr_mem());
    // the column reads the table's first field
    SelectStmt* s = nullptr;
    q = from("SELECT column_value FROM TABLE(VA(1))", &s);
    ExprAttr* a = attr(item(q, s, 0));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->field_no, 0);
    EXPECT_EQ(a->rel, lfirst(q->from_list));
    // a stored function returning a nested table of numbers
    EXPECT_EQ(slots(only(from("SELECT * FROM TABLE(nums())"))),
              "COLUMN_VALUE " + std::to_string(int(TYPE_I4)) + " -1");
}

TEST_F(AnalFuncTableTest, CompositeElementsGiveTheirMembersInOrder) {
    const std::string i4 = std::to_string(int(TYPE_I4)), ch = std::to_string(int(TYPE_CHAR)),
                      i8 = std::to_string(int(TYPE_I8)), dt = std::to_string(int(TYPE_DATE));
    struct Case {
        const char* sql;
        std::string slots;
    } cases[] = {
        {"SELECT * FROM TABLE(NT(OB(1, 'a'), OB(2, 'b')))", "X " + i4 + " -1|Y " + ch + " 20"},
        {"SELECT * FROM TABLE(NR())", "P " + i8 + " -1|Q " + dt + " -1"},
        // alias column names replace the members' names in order; a short list leaves the rest
        {"SELECT * FROM TABLE(NT()) n (a, b)", "A " + i4 + " -1|B " + ch + " 20"},
        {"SELECT * FROM TABLE(NT()) n (a)", "A " + i4 + " -1|Y " + ch + " 20"},
        {"SELECT * FROM TABLE(VA()) v (amount)", "AMOUNT " + std::to_string(int(TYPE_NUM)) + " " +
                                                      std::to_string(prec_word(10, 2))},
    };
    for (const Case& c : cases) {
        Query* q = from(c.sql);
        RTable* r = only(q);
        EXPECT_EQ(slots(r), c.slots) << c.sql;
        EXPECT_EQ(static_cast<FuncTable*>(r->table)->composite, strstr(c.sql, "VA") ? 0 : 1) << c.sql;
    }
    // the alias names the relation, and qualified names find the members through it
    SelectStmt* s = nullptr;
    Query* q = from("SELECT n.y FROM TABLE(NT()) n", &s);
    EXPECT_STREQ(only(q)->alias, "N");
    ExprAttr* a = attr(item(q, s, 0));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->field_no, 1);
}

TEST_F(AnalFuncTableTest, BesideTablesAndJoins) {
    // unaliased table functions have no name, so two of them never conflict
    Query* q = from("SELECT * FROM TABLE(VA(1)), TABLE(VA(2)), t");
    EXPECT_EQ(length(q->from_list), 3);
    EXPECT_EQ(raised([] { from("SELECT * FROM TABLE(VA(1)) x, t x"); }), ERR_NAME_CONFLICT);
    // a join on the element column
    SelectStmt* s = nullptr;
    q = from("SELECT u.x FROM u JOIN TABLE(NT()) n ON u.id = n.x", &s);
    ASSERT_EQ(length(q->from_list), 1);
    EXPECT_EQ(static_cast<Relation*>(lfirst(q->from_list))->tag, T_RSubJoin);
    EXPECT_NE(attr(item(q, s, 0)), nullptr);
    // an unqualified member name that a table also has is ambiguous
    EXPECT_EQ(raised([] { select_item("SELECT x FROM u, TABLE(NT())"); }), ERR_NAME_NOT_ONE_COLUMN);
}

// The elements are no stored rows: no ROWID or other pseudo column reads them (it would
// read whatever row the thread saw last), while a table beside them keeps its own.
TEST_F(AnalFuncTableTest, ElementsHaveNoPseudoColumns) {
    for (const char* sql : {"SELECT rowid FROM TABLE(VA(1))", "SELECT v.rowid FROM TABLE(VA(1)) v",
                            "SELECT rowver FROM TABLE(NT())"})
        EXPECT_EQ(raised([&] { select_item(sql); }), ERR_VAR_OR_FUNC_NO_EXIST) << sql;
    Query* q = nullptr;
    ExprAttr* a = attr(select_item("SELECT x.rowid FROM t x, TABLE(VA(1)) v", &q));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->field_no, PSEUDO_ROWID);
    EXPECT_EQ(a->rel, lfirst(q->from_list));
}

TEST_F(AnalFuncTableTest, NonCollectionsAreRefusedWithTheirText) {
    const char* cases[] = {
        "SELECT * FROM TABLE(ABS(5))",  // a scalar
        "SELECT * FROM TABLE(BYKEY())", // an index-by table
        "SELECT * FROM TABLE(VV())",    // a collection of collections
    };
    for (const char* sql : cases) {
        EXPECT_EQ(raised([&] { from(sql); }), ERR_TAB_NO_EXIST) << sql;
        const std::string text = strstr(sql, "ABS") ? "ABS" : strstr(sql, "BYKEY") ? "BYKEY" : "VV";
        EXPECT_NE(err_text().find(text), std::string::npos) << sql << ": " << err_text();
    }
}

}  // namespace

// test_domain.cpp: domains in the catalog: lookups by name (schema prefix, current
// schema before GLOBAL, three parts refused) and by id, the texts flag, the name-clash
// rule, moving a domain to a new owner's schema with its registry row, deleting it, the
// column dependency; record fields by name and the recorded names of types.
#include <gtest/gtest.h>
#include <string.h>

#include "cata_fixture.h"
#include "catalog/registry/depends.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/domain.h"
#include "catalog/seams/anal_objs.h"
#include "core/err_names.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"

namespace {

constexpr int DB = 1;

struct DomainTest : CataTest {
    void start() override {
        CataTest::start();
        insert_schema(DB, 1, 1, "SYSDBA");
        insert_schema(DB, 200, 1, "S2");
        insert_schema(DB, 300, 300, "U300");
        _curr_thd->db_id = DB;
        _curr_thd->schema_id = 1;
    }
    // A domain over INTEGER with the texts given.
    static void add(int id, const char* name, int schema, bool global, const char* def = nullptr,
                    const char* check = nullptr) {
        DomainRow r{};
        r.schema_id = schema;
        r.owner_id = 1;
        r.id = id;
        r.name = name;
        r.type_name = "INTEGER";
        r.precision = -1;
        r.not_null = id % 2 == 1;
        r.def_val = def;
        r.check_val = check;
        r.cons_name = check ? "CHK_VAL" : nullptr;
        r.is_global = global;
        reg_domain(DB, r);
    }
};

TEST_F(DomainTest, NamesFindTheirSchemasDomainBeforeAGlobalOne) {
    add(0x100001, "QTY", 1, false, "1", "\"VALUE\" > 0");
    add(0x100002, "QTY", 200, true);
    add(0x100004, "ONLYGLOBAL", 200, true);
    struct Case {
        const char* name;
        int schema;  // the thread's current schema
        int want;
    } cases[] = {
        {"QTY", 1, 0x100001},          // the current schema hides the global domain
        {"qty", 1, 0x100001},          // catalog names compare without case
        {"QTY", 300, 0x100002},        // elsewhere the global one serves
        {"ONLYGLOBAL", 1, 0x100004},   // a global domain seen from any schema
        {"S2.QTY", 1, 0x100002},       // a prefix looks in that schema
        {"SYSDBA.ONLYGLOBAL", 1, 0},   // ... and never at global domains
        {"NOSCHEMA.QTY", 1, 0},        // an unknown schema finds nothing
        {"NOSUCH", 1, 0},
    };
    for (const Case& c : cases) {
        _curr_thd->schema_id = c.schema;
        EXPECT_EQ(get_domain(DB, c.name, false).id, c.want) << c.name << " from schema " << c.schema;
    }
    _curr_thd->schema_id = 1;
    EXPECT_EQ(raised([] { get_domain(DB, "A.B.QTY", false); }), ERR_OBJ_NAME_ERR);
    EXPECT_STREQ(_curr_thd->err_text, "Wrong object name A");
}

TEST_F(DomainTest, ALookupFillsTheRecordAndTheTextsOnlyWhenAsked) {
    add(0x100001, "QTY", 1, false, "1", "\"VALUE\" > 0");
    Domain d = get_domain(DB, 0x100001, true);
    EXPECT_EQ(d.id, 0x100001);
    EXPECT_EQ(d.schema_id, 1);
    EXPECT_EQ(d.owner_id, 1);
    EXPECT_STREQ(d.name, "QTY");
    EXPECT_STREQ(d.type_name, "INTEGER");
    EXPECT_EQ(d.precision, -1);
    EXPECT_TRUE(d.not_null);
    EXPECT_FALSE(d.varying);
    EXPECT_STREQ(d.def_val, "1");
    EXPECT_STREQ(d.check_val, "\"VALUE\" > 0");
    Domain lean = get_domain(DB, "QTY", false);
    EXPECT_EQ(lean.id, 0x100001);
    EXPECT_EQ(lean.def_val, nullptr);
    EXPECT_EQ(lean.check_val, nullptr);
    EXPECT_EQ(get_domain(DB, 0x7777, true).id, 0);
    // the registry knows it as a domain of its schema
    ObjInfo o = get_obj_info(DB, 1, "QTY");
    EXPECT_EQ(o.type, OBJ_TYPE_DOMAIN);
    EXPECT_EQ(o.obj_id, 0x100001);
}

TEST_F(DomainTest, TheAnalysisLookupIsInstalledAtStart) {
    add(0x100001, "QTY", 1, false, "1");
    const AnalObjsOps* saved = anal_objs_ops;
    Domain d{};
    anal_objs_ops->get_domain(DB, "QTY", &d);
    EXPECT_EQ(d.id, 0) << "before installation no domain is known";
    install_domain_ops();
    anal_objs_ops->get_domain(DB, "QTY", &d);
    EXPECT_EQ(d.id, 0x100001);
    EXPECT_EQ(d.def_val, nullptr) << "the analysis needs no texts";
    anal_objs_ops = saved;
}

TEST_F(DomainTest, NameClashes) {
    add(0x100001, "LOCALD", 1, false);
    add(0x100003, "GLOBALD", 200, true);
    struct Case {
        const char* name;
        int schema;
        bool global;
        int except;
        bool taken;
    } cases[] = {
        {"LOCALD", 1, false, 0, true},         // same schema
        {"locald", 1, false, 0, true},         // letters compare without case
        {"LOCALD", 200, false, 0, false},      // two local domains in two schemas
        {"LOCALD", 200, true, 0, true},        // a global one clashes with any schema's
        {"GLOBALD", 300, false, 0, true},      // a local one clashes with a global one
        {"GLOBALD", 300, false, 0x100003, false},  // the moved domain itself
        {"OTHER", 1, true, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(domain_name_taken(DB, c.schema, c.name, c.global, c.except), c.taken)
            << c.name << " in " << c.schema << (c.global ? " global" : "");
}

TEST_F(DomainTest, AnOwnerChangeMovesRowAndRegistryAndADeleteTakesBoth) {
    add(0x100001, "QTY", 1, false);
    chg_domain_owner(DB, 0x100001, 300);
    Domain d = get_domain(DB, 0x100001, false);
    EXPECT_EQ(d.owner_id, 300);
    EXPECT_EQ(d.schema_id, 300);
    ObjInfo o = get_obj_info(DB, 0x100001);
    EXPECT_EQ(o.owner_id, 300);
    EXPECT_EQ(o.schema_id, 300);
    EXPECT_EQ(get_domain(DB, "U300.QTY", false).id, 0x100001);
    EXPECT_EQ(get_domain(DB, "SYSDBA.QTY", false).id, 0);
    delete_domain(DB, 0x100001);
    EXPECT_EQ(get_domain(DB, 0x100001, false).id, 0);
    EXPECT_EQ(get_obj_info(DB, 0x100001).type, 0);
}

TEST_F(DomainTest, AColumnOverADomainDependsOnIt) {
    add(0x100001, "QTY", 1, false);
    Domain d = get_domain(DB, 0x100001, false);
    reg_column_domain(DB, d, 1, 0x200000, 3);
    EXPECT_TRUE(check_depend(DB, 0x100001));
    List* deps = get_depend_list(DB, 0x100001);
    ASSERT_EQ(length(deps), 1);
    auto* item = static_cast<DependItem*>(lfirst(deps));
    EXPECT_EQ(item->type1, OBJ_TYPE_DOMAIN);
    EXPECT_EQ(item->type2, 6);
    EXPECT_EQ(item->id2, 0x200000 << 10 | 3);
    reg_column_domain(DB, Domain{}, 1, 0x200000, 4);  // no domain: nothing recorded
    EXPECT_EQ(length(get_depend_list(DB, 0x100001)), 1);
}

TEST(DomainTypes, FieldsByNameAndRecordedTypeNames) {
    TType num{};
    num.type_id = TYPE_NUM;
    num.name = const_cast<char*>("NUMERIC");
    TType chr{};
    chr.type_id = TYPE_CHAR;
    chr.name = const_cast<char*>("CHAR");
    TypeMember members[3] = {};
    members[0].name = const_cast<char*>("AMOUNT");
    members[0].type = &num;
    members[0].prec = prec_word(10, 2);
    members[1].name = nullptr;  // a field without a name never matches
    members[1].type = &chr;
    members[2].name = const_cast<char*>("LABEL");
    members[2].type = &chr;
    members[2].prec = 20;
    TType rec{};
    rec.type_id = TYPE_RECORD2;
    rec.n_members = 3;
    rec.members = members;

    FieldDType f = get_field_dtype(&rec, "label");
    EXPECT_EQ(f.index, 2);
    EXPECT_EQ(f.type, &chr);
    EXPECT_EQ(f.precision, 20);
    EXPECT_EQ(get_field_dtype(&rec, "AMOUNT").precision, prec_word(10, 2));
    FieldDType none = get_field_dtype(&rec, "NOSUCH");
    EXPECT_EQ(none.index, 0);
    EXPECT_EQ(none.type, nullptr) << "callers test the type, not the index";
    EXPECT_EQ(get_field_dtype(&rec, nullptr).type, nullptr);
    EXPECT_EQ(get_field_dtype(nullptr, "AMOUNT").type, nullptr);

    EXPECT_STREQ(get_type_full_name(&num), "NUMERIC");
    EXPECT_EQ(get_type_full_name(nullptr), nullptr);
}

TEST_F(DomainTest, AnObjectTypeIsRecordedUnderItsSchemasName) {
    add_obj(DB, 0x100010, "ADDR", 19, 200, 1);
    TType obj{};
    obj.type_id = TYPE_OBJECT;
    obj.obj_id = 0x100010;
    obj.name = const_cast<char*>("ADDR");
    EXPECT_STREQ(get_type_full_name(&obj), "S2.ADDR");
    obj.obj_id = 0x100011;  // not registered: its own name
    EXPECT_STREQ(get_type_full_name(&obj), "ADDR");
}

}  // namespace

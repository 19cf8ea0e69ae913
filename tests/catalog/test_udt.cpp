// test_udt.cpp: user-defined types in the catalog: the refusals of bad declarations (and
// that a refused type leaves nothing cached), attributes inherited from a parent, member
// lookups (derived type first, best overload, SELF outside the parameters), collection
// types, loading from SYS_TYPES by name and by number, and DROP TYPE's dependency check.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "cata_fixture.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/registry/depends.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/seams/schema_objs.h"
#include "catalog/stored_code/udt.h"
#include "core/err_names.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "pl/init/udt_load.h"
#include "sql/parser/parse_request.h"
#include "types/seams/udt_lookup.h"

namespace {

// Creates user-defined types from their CREATE TYPE text and checks the descriptors, rows and
// cache entries that result. decl() parses the text, make_udt_obj turns the declaration into a
// cached descriptor, and create() adds the row from which the type can be loaded again. refused()
// runs the same path for a bad declaration, then looks for leftovers in the cache. The tests share
// the thread's naming context and the global operation tables, which start() sets and saves and
// TearDown() puts back.
constexpr int DB = 1;

struct UdtTest : CataTest {
    const UdtCompileOps* saved_compile = nullptr;
    const UdtLookupOps* saved_lookup = nullptr;
    const SchemaObjOps* saved_objs = nullptr;
    const NamedDropOps* saved_drops = nullptr;
    const ObjDropOps* saved_obj_drops = nullptr;
    // Ids are handed out upwards from here. The tests that choose their own ids use 0x100200 and
    // above, so the two ranges stay apart as long as a test creates fewer than 256 types.
    int next_id = 0x100100;

    void start() override {
        CataTest::start();
        insert_schema(DB, 1, 1, "SYSDBA");
        _curr_thd->db_id = DB;
        _curr_thd->schema_id = 1;
        _curr_thd->user_id = 1;
        // The pointers must be saved before the two install calls below, or TearDown() would put
        // back the installed tables instead of the earlier ones.
        saved_compile = udt_compile_ops;
        saved_lookup = udt_lookup_ops;
        saved_objs = schema_obj_ops;
        saved_drops = named_drop_ops;
        saved_obj_drops = obj_drop_ops;
        install_udt_compile_ops();
        install_udt_ops();
    }
    void TearDown() override {
        udt_compile_ops = saved_compile;
        udt_lookup_ops = saved_lookup;
        schema_obj_ops = saved_objs;
        named_drop_ops = saved_drops;
        obj_drop_ops = saved_obj_drops;
        CataTest::TearDown();
    }

    // Parses one statement and returns its first node as a type declaration. The kind check is an
    // EXPECT, so a text of another kind is reported but the cast node is still returned.
    static UdtDecl* decl(const std::string& text) {
        List* l = parse_str(text.c_str(), false, int(text.size()));
        Node* n = l ? static_cast<Node*>(lfirst(l)) : nullptr;
        EXPECT_TRUE(IsA(n, T_UdtDecl)) << text;
        return reinterpret_cast<UdtDecl*>(n);
    }
    // Creates an object type as CREATE TYPE does (descriptor, row, registry); its id.
    int create(const char* name, const std::string& members, const char* under = nullptr) {
        const std::string text = std::string("CREATE TYPE ") + name + (under ? std::string(" UNDER ") + under : " AS OBJECT") +
                                 " (" + members + ")";
        const int id = next_id++;
        // make_udt_obj also resolves the parent named after UNDER; its id is read back from the
        // descriptor for the row, so a child must be created after its parent.
        TObject* t = make_udt_obj(DB, 1, 1, id, name, text.c_str(), decl(text));
        UdtRow row{};
        row.kind = UDT_KIND_OBJECT;
        row.super_id = t->super_id;
        row.spec = text.c_str();
        insert_udt_row(DB, 1, 1, id, name, row);
        return id;
    }
    // The error a declaration is refused with, and whether it left anything cached.
    int refused(const std::string& members, bool* cached_after = nullptr) {
        // A fresh id for each refusal, so that the lookup by id below cannot find a type made
        // earlier.
        const int id = next_id++;
        const std::string text = "CREATE TYPE BAD AS OBJECT (" + members + ")";
        const int err = raised([&] { make_udt_obj(DB, 1, 1, id, "BAD", text.c_str(), decl(text)); });
        // The cache is asked by id and by name, since a half-finished removal could leave either
        // entry behind.
        if (cached_after) *cached_after = cache_get_obj(DB, id) != nullptr || cache_get_obj(DB, 1, "BAD") != nullptr;
        return err;
    }
    static TObject* cached(int id) { return reinterpret_cast<TObject*>(cache_get_obj(DB, id)); }
};

// Each case has one defect, so the error number tells which check refused it. PARENT_T is created
// first because the BAD2 declaration further down needs a parent that exists.
TEST_F(UdtTest, BadDeclarationsAreRefusedAndLeaveNothingCached) {
    create("PARENT_T", "a INTEGER, MEMBER FUNCTION pf RETURN INTEGER");
    struct Case {
        const char* members;
        int err;
    } cases[] = {
        {"MEMBER FUNCTION f RETURN INTEGER", ERR_UDT_17096},  // no attribute at all
        {"a INTEGER, a VARCHAR(10)", ERR_SAME_MEM_VAR_NAME},
        {"a NO_SUCH_TYPE", ERR_MEM_VAR_TYPE},
        {"a CLOB", ERR_MEM_VAR_TYPE},                            // large objects are no attributes
        {"a INTEGER DEFAULT 1 + 2", ERR_MEMBER_INIT_NOT_CONST},  // defaults are constants
        {"a INTEGER, MEMBER FUNCTION f(p NO_SUCH_TYPE) RETURN INTEGER", ERR_PARAM_TYPE},
        {"a INTEGER, MEMBER FUNCTION f RETURN NO_SUCH_TYPE", ERR_RET_TYPE},
        {"a INTEGER, MEMBER FUNCTION f(p INTEGER) RETURN INTEGER, MEMBER FUNCTION f(q INTEGER) RETURN INTEGER",
         ERR_METHOD_DECLARED_TWICE},
    };
    for (const Case& c : cases) {
        // Starts as true, so the check below passes only if refused() has really written its
        // answer.
        bool left = true;
        EXPECT_EQ(refused(c.members, &left), c.err) << c.members;
        EXPECT_FALSE(left) << c.members;
    }
    // a routine named like an attribute or routine of the parent; an unknown parent
    const std::string under = "CREATE TYPE BAD2 UNDER PARENT_T (b INTEGER, MEMBER FUNCTION a RETURN INTEGER)";
    // The parent has an attribute a, and BAD2 declares a member function a: the clash is found
    // across the inheritance, not within one declaration.
    EXPECT_EQ(raised([&] { make_udt_obj(DB, 1, 1, next_id++, "BAD2", under.c_str(), decl(under)); }),
              ERR_METHOD_NAME_CLASH);
    const std::string orphan = "CREATE TYPE BAD3 UNDER NO_PARENT (b INTEGER)";
    EXPECT_EQ(raised([&] { make_udt_obj(DB, 1, 1, next_id++, "BAD3", orphan.c_str(), decl(orphan)); }),
              ERR_SUPERTYPE_NOT_FOUND);
}

// The first two routines differ in the parameter's type; the static one repeats the INTEGER
// parameter and differs from the first only in kind. All three must be kept.
TEST_F(UdtTest, OverloadsOfDifferentKindsOrTypesAreAllowed) {
    const int id = create("OV_T",
                          "a INTEGER, MEMBER FUNCTION f(p INTEGER) RETURN INTEGER, MEMBER FUNCTION f(p VARCHAR) RETURN "
                          "INTEGER, STATIC FUNCTION f(p INTEGER) RETURN INTEGER");
    TObject* t = cached(id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->n_routines, 3);
    // SELF is the call's own: callers bind only the declared parameters
    for (int i = 0; i < t->n_routines; i++) EXPECT_EQ(length(t->routines[i]->params), 1) << i;
    EXPECT_EQ(get_member_func(t, "f", UDT_ROUTINE_STATIC, nullptr), nullptr);  // an argument is needed
}

// Inherited attributes come first: BASE_T gives A and B the indexes 0 and 1, and the child's own C
// gets 2. Names are held in upper case, and the lookup of "b" finds B.
TEST_F(UdtTest, AChildInheritsAttributesAndItsOwnRoutinesWin) {
    const int pid = create("BASE_T", "a INTEGER, b VARCHAR(10), MEMBER FUNCTION g RETURN INTEGER");
    const int cid = create("CHILD_T", "c INTEGER, MEMBER FUNCTION h RETURN INTEGER", "BASE_T");
    TObject* child = cached(cid);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->parent, cached(pid));
    EXPECT_EQ(child->type.n_members, 3);
    EXPECT_STREQ(child->type.members[0].name, "A");
    EXPECT_STREQ(child->type.members[2].name, "C");
    UdtAttrInfo b = get_member_var_info(child, "b");
    EXPECT_EQ(b.index, 1);
    EXPECT_EQ(get_member_var_info(child, "nope").index, -1);
    // the parent's routine is found through the child, the child's own first
    Procedure* g = get_member_func(child, "G", UDT_ROUTINE_MEMBER, nullptr);
    ASSERT_NE(g, nullptr);
    // owner_obj tells whose routine was found: G belongs to the parent's descriptor, H to the
    // child's.
    EXPECT_EQ(g->owner_obj, &cached(pid)->hdr);
    EXPECT_EQ(get_member_func(child, "H", UDT_ROUTINE_MEMBER, nullptr)->owner_obj, &child->hdr);
    // the child depends on its parent: the parent cannot be dropped
    EXPECT_TRUE(check_depend(DB, pid));
    EXPECT_EQ(raised([] { drop_udt(DB, "BASE_T", 0); }), ERR_TYPE_HAS_DEPENDENTS);
    // Once the child is gone nothing depends on BASE_T, so the same drop that was refused above
    // now succeeds.
    drop_udt(DB, "CHILD_T", 0);
    EXPECT_EQ(cache_get_obj(DB, cid), nullptr);
    drop_udt(DB, "BASE_T", 0);
    EXPECT_EQ(raised([] { drop_udt(DB, "BASE_T", 0); }), ERR_UDT_NOT_FOUND);
}

// A VARRAY needs a size above zero, and large objects are refused as elements of both collection
// kinds. An unknown element type has its own error number, different from the one for a large
// object.
TEST_F(UdtTest, CollectionTypesCheckTheirElementAndSize) {
    EXPECT_EQ(raised([] { make_udt_varray(DB, 1, 1, 0x100200, "V0", "INTEGER", 0, -1); }), ERR_UDT_17096);
    EXPECT_STREQ(_curr_thd->err_text, "The user-defined type VARRAY can have at most 2147483647 members");
    EXPECT_EQ(raised([] { make_udt_varray(DB, 1, 1, 0x100201, "VL", "BLOB", 5, -1); }), ERR_MEM_VAR_TYPE);
    EXPECT_EQ(raised([] { make_udt_tab(DB, 1, 1, 0x100202, "TL", "CLOB", -1); }), ERR_MEM_VAR_TYPE);
    EXPECT_EQ(raised([] { make_udt_tab(DB, 1, 1, 0x100203, "TX", "NO_SUCH", -1); }), ERR_MEMBER_TYPE_UNDEFINED);
    TObject* v = make_udt_varray(DB, 1, 1, 0x100204, "V5", "INTEGER", 5, -1);
    EXPECT_EQ(v->type.type_id, UDT_KIND_VARRAY);
    EXPECT_EQ(v->type.limit, 5);
    // The new descriptor is closed by hand, as no row was written for it and no drop will follow.
    close_udt(v);
    TObject* t = make_udt_tab(DB, 1, 1, 0x100205, "T1", "CHAR", 20);
    // A nested table is declared without a size and gets the fixed limit; the 20 passed for CHAR
    // becomes the element's precision.
    EXPECT_EQ(t->type.limit, UDT_TAB_LIMIT);
    EXPECT_EQ(t->type.elem_prec, 20);
    close_udt(t);
}

// LOADED_T has a row and a cached descriptor, VA4 a row alone. Closing the first leaves both to be
// built from SYS_TYPES.
TEST_F(UdtTest, TypesLoadFromTheirRowsByNameAndNumber) {
    const int id = create("LOADED_T", "a INTEGER, b INTEGER DEFAULT 7");
    UdtRow row{};
    row.kind = UDT_KIND_VARRAY;
    row.member_dt = "INTEGER";
    row.member_scale = -1;
    // For a VARRAY row this is the size: the 4 comes back as the loaded type's limit.
    row.member_num = 4;
    insert_udt_row(DB, 1, 1, 0x100300, "VA4", row);
    close_udt(cached(id));
    ASSERT_EQ(cache_get_obj(DB, id), nullptr);
    // The lower-case name must find LOADED_T, and the default of b must survive the reload, which
    // parses the stored text again.
    TType* t = get_udt(DB, 0, "loaded_t", LOCK_S);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->obj_id, id);
    EXPECT_EQ(t->n_members, 2);
    EXPECT_NE(t->members[1].def_expr, nullptr);
    TType* v = get_udt_by_id(0x100300);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type_id, UDT_KIND_VARRAY);
    EXPECT_EQ(v->limit, 4);
    // the type registry finds them by name too; numbers that are no type find nothing
    EXPECT_EQ(get_type("VA4"), v);
    EXPECT_EQ(get_udt_by_id(0x1003FF), nullptr);
    EXPECT_EQ(get_udt(DB, 0, "NO_SUCH_T", LOCK_S), nullptr);
}

}  // namespace

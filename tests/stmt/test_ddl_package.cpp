// test_ddl_package.cpp: packages on a real catalog with a stand-in compiler: CREATE [OR
// REPLACE] PACKAGE and PACKAGE BODY through run_command (the SYS_PACKAGES row, the
// refusals), loading into the cache (by name and id, a reload after close, invalid rows,
// a broken body, a specification that no longer compiles), member overloads, package
// types, RECOMPILE, DROP with the dependency, system-package and privilege rules.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>

#include "catalog/seams/anal_objs.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/registry/depends.h"
#include "catalog/systables/ids.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/stored_code/package.h"
#include "catalog/stored_code/procedure.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/drops/table_drop.h"
#include "core/threads/task_pool.h"
#include "core/threads/task_pool_test_hooks.h"
#include "ddl_fixture.h"
#include "pl/compiler/compiler.h"
#include "pl/compiler/pack_load.h"
#include "stmt/dispatch/sys_vars.h"
#include "core/base/thd.h"
#include "nodes/copy.h"
#include "nodes/parse_nodes.h"
#include "sql/parser/parse_request.h"

namespace {

int g_spec_compiles = 0, g_body_compiles = 0;
// The package ids handed to pack_remove_instances, in call order. Tests clear it just before the
// step they check and compare the whole vector, so an extra or repeated reset fails as well as a
// missing one.
std::vector<int> g_reset;

// Builds a one-parameter description in the memory the caller passes, which is the package's own,
// so the parameter lives as long as the member that points to it.
FormalParam* param(MemCtx* m, const char* type) {
    auto* f = static_cast<FormalParam*>(mc_alloc0(m, sizeof(FormalParam)));
    f->name = mc_strdup(m, "A");
    f->type = get_sys_type(type);
    f->mode = 1;
    return f;
}

// Makes a bare member of package p. pos ends up in obj_id, and that is how the tests tell
// overloads of the same name apart. A null type gives a member without parameters.
Procedure* member(PLPackage* p, const char* name, const char* type, int pos) {
    MemCtx* m = p->decl_mem;
    auto* r = static_cast<Procedure*>(mc_alloc0(m, sizeof(Procedure)));
    r->name = mc_strdup(m, name);
    r->obj_id = pos;
    r->package = p;
    r->pkg_name = p->hdr.name;
    if (type) r->params = mc_lappend(m, nullptr, param(m, type));
    return r;
}

// The stand-in reads markers out of the texts: "BROKEN" fails the specification, "P_INT"
// and "P_STR" declare overloads of P, "T_ONE" a type T1; "BADBODY" fails the body.
bool fake_spec(PLPackage* p, const char* text, PackDecl*) {
    // Counted before the text is looked at, so a compile that fails counts too.
    ++g_spec_compiles;
    // Returns before anything is appended, so a failed specification has no members or types from
    // here.
    if (strstr(text, "BROKEN")) return false;
    int pos = 0;
    // pos moves on only when a marker is present, so numbers follow the overloads actually
    // declared: a text with P_STR alone gives P(CHAR) the number 0, while P_INT and P_STR together
    // give 0 and 1.
    if (strstr(text, "P_INT")) p->members = mc_lappend(p->decl_mem, p->members, member(p, "P", "INTEGER", pos++));
    if (strstr(text, "P_STR")) p->members = mc_lappend(p->decl_mem, p->members, member(p, "P", "CHAR", pos++));
    // "P_INT2" also contains "P_INT", so this marker always comes with the first overload. With
    // P_INT, P_STR and P_INT2 in a text the members are P(INTEGER) 0, P(CHAR) 1 and P(INTEGER) 2.
    if (strstr(text, "P_INT2")) p->members = mc_lappend(p->decl_mem, p->members, member(p, "P", "INTEGER", pos++));
    if (strstr(text, "T_ONE")) {
        // The type is renamed on a clone in the package's memory; renaming what get_sys_type()
        // returns would change the system's INTEGER itself.
        TType* t = clone_type(p->decl_mem, get_sys_type("INTEGER"));
        t->name = mc_strdup(p->decl_mem, "T1");
        p->types = mc_lappend(p->decl_mem, p->types, t);
    }
    return true;
}
bool fake_body(PLPackage*, const char* text, PackBody*, bool) {
    ++g_body_compiles;
    // A null text counts as a body that failed, and the test for it must come before strstr().
    return text && !strstr(text, "BADBODY");
}
// Works on the parsed declaration, not the text, so its marker is the COMMENT clause: COMMENT
// 'BROKEN' is refused here, and a declaration without a comment passes.
bool fake_precompile(PackDecl* d) { return !d->comment || strcmp(d->comment, "BROKEN") != 0; }
void no_plans(PLPackage*) {}
// Filled by position, so the order here must follow the fields of PackCompileOps.
const PackCompileOps fake_ops = {fake_spec, fake_body, fake_precompile, no_plans};
void note_reset(int id) { g_reset.push_back(id); }

struct DdlPackTest : DdlCataTest {
    const SchemaObjOps* saved_objs = nullptr;
    const PackageOps* saved_by_id = nullptr;
    const AnalObjsOps* saved_anal = nullptr;
    const DdlNotifyOps* saved_notices = nullptr;
    const NamedDropOps* saved_drops = nullptr;
    const ObjDropOps* saved_obj_drops = nullptr;
    const ValidityOps* saved_validity = nullptr;
    MemCtx* saved_task_mem = nullptr;
    TableDropOps drop_ops{};
    void start() override {
        DdlCataTest::start();
        saved_task_mem = task_mem;
        if (!task_mem) task_mem = create_bin_mem(g_mem, 4096, true);
        // These pointers are saved before install_package_ops() runs; saved after it, they would
        // hold the package operations and TearDown() would restore the wrong tables.
        saved_objs = schema_obj_ops;
        saved_by_id = package_ops;
        saved_anal = anal_objs_ops;
        saved_notices = ddl_notify_ops;
        saved_drops = named_drop_ops;
        saved_obj_drops = obj_drop_ops;
        saved_validity = validity_ops;
        install_package_ops();  // as at start
        pack_compile_ops = &fake_ops;
        pack_remove_instances = note_reset;
        // A copy of the default table with the ACL removal turned into a no-op. The global then
        // points into this fixture object, so TearDown() has to point it back before the object is
        // gone.
        drop_ops = table_drop_ops_default;
        drop_ops.remove_acls = [](int, int, int) {};
        table_drop_ops = &drop_ops;
        g_spec_compiles = g_body_compiles = 0;
        g_reset.clear();
    }
    void TearDown() override {
        // Comes first because queued tasks still need the operations and the catalog of this test;
        // run after the restore they would work against other tables.
        test_task_pool_drain();
        table_drop_ops = &table_drop_ops_default;
        pack_compile_ops = &pack_compile_ops_default;
        schema_obj_ops = saved_objs;
        package_ops = saved_by_id;
        anal_objs_ops = saved_anal;
        ddl_notify_ops = saved_notices;
        named_drop_ops = saved_drops;
        obj_drop_ops = saved_obj_drops;
        validity_ops = saved_validity;
        // The drop test switches maintenance mode on and leaves it on, so it is cleared here,
        // which also covers a test that stops early at a failed ASSERT.
        g_sys_maint_mode = false;
        DdlCataTest::TearDown();
    }
    // Keeps the statement's text in cur_sql for the length of the run and clears it afterwards, so
    // the thread is not left with a pointer into the caller's string.
    int run(const char* sql) {
        _curr_thd->cur_sql = sql;
        int r = DdlCataTest::run(sql);
        _curr_thd->cur_sql = nullptr;
        return r;
    }
    // Reads one SYS_PACKAGES row as strings: booleans as "1" or "0", a null as "<null>", and an
    // empty map when there is no row. The scan is keyed by name alone and takes the first hit, so
    // a test should not use one package name in two schemas.
    std::map<std::string, std::string> row(const char* name) {
        OMVar k = text(name);
        CScan s(DB, tab(SYSTAB_PACKAGES), "PACK_NAME", &k, false);
        std::map<std::string, std::string> m;
        if (!s.begin() || !s.next()) return m;
        for (const char* c : {"SCHEMA_ID", "USER_ID", "PACK_ID"}) m[c] = std::to_string(get_field_i4(&s, c));
        for (const char* c : {"VALID", "ALL_OK", "IS_SYS"}) m[c] = get_field_bool(&s, c) ? "1" : "0";
        const char* lang = get_field_str(&s, "LANGUAGE");
        m["LANGUAGE"] = lang ? lang : "<null>";
        const char* cm = get_field_str(&s, "COMMENTS");
        m["COMMENTS"] = cm ? cm : "<null>";
        m["SPEC"] = get_field_clob(&s, "SPEC");
        // The null test comes first so that a package without a body reads differently from one
        // with an empty body.
        m["BODY"] = cata_test_null(&s, "BODY") ? "<null>" : get_field_clob(&s, "BODY");
        return m;
    }
    // Gives 0 when the package has no row, instead of letting stoi() throw on an empty string.
    int id_of(const char* name) {
        auto r = row(name);
        return r.empty() ? 0 : std::stoi(r["PACK_ID"]);
    }
    // Checks that opening raises nothing, but may still return null, because a specification that
    // fails to compile is reported that way; callers test the pointer themselves.
    PLPackage* open(const char* name) {
        PLPackage* p = nullptr;
        EXPECT_EQ(raised([&] { p = open_package(DB, 1, name, LOCK_NONE); }), 0);
        return p;
    }
    // An argument that carries a type but no value, which is enough for choosing an overload.
    static NamedParam* arg(const char* type) {
        auto* a = static_cast<NamedParam*>(mc_alloc0(curr_mem(), sizeof(NamedParam)));
        a->tag = T_RParam;
        a->value_type = get_sys_type(type);
        return a;
    }
};

// To the parser P_INT, P_STR and T_ONE are ordinary INTEGER variables; fake_spec alone reads them
// as two overloads of P and a type T1.
const char* const SPEC = "CREATE PACKAGE PK COMMENT 'counter' AS P_INT INTEGER; P_STR INTEGER; T_ONE INTEGER; END";
const char* const BODY = "CREATE PACKAGE BODY PK AS PROCEDURE P(a INTEGER) AS BEGIN NULL; END; END";

// One package is taken through its states, and each step relies on the row the step before left.
// ALL_OK goes from 0 without a body to 1 with a good one, and back to 0 when a faulty body is
// forced in.
TEST_F(DdlPackTest, CreateSpecAndBodyWriteTheRow) {
    ASSERT_EQ(run(SPEC), 0);
    auto r = row("PK");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r["SCHEMA_ID"], "1");
    EXPECT_EQ(r["USER_ID"], "1");
    // Only the first six characters are compared, so anything that follows them in the column does
    // not matter.
    EXPECT_EQ(r["LANGUAGE"].substr(0, 6), "PL/SQL");
    EXPECT_EQ(r["VALID"], "1");
    // VALID speaks for the specification, ALL_OK for the package as a whole, which still lacks its
    // body here.
    EXPECT_EQ(r["ALL_OK"], "0");
    EXPECT_EQ(r["IS_SYS"], "0");
    EXPECT_EQ(r["COMMENTS"], "counter");
    // The whole statement is stored, from the word CREATE on, not just the part after AS.
    EXPECT_EQ(r["SPEC"], SPEC);
    EXPECT_EQ(r["BODY"], "<null>");
    const int id = std::stoi(r["PACK_ID"]);
    EXPECT_GE(id, FIRST_PACK_ID);
    EXPECT_LE(id, LAST_PACK_ID);
    // The name is also registered as a schema object under the same id.
    ObjInfo o = get_obj_info(DB, 1, "PK");
    EXPECT_EQ(o.type, OBJ_TYPE_PACKAGE);
    EXPECT_EQ(o.obj_id, id);

    ASSERT_EQ(run(BODY), 0);
    r = row("PK");
    EXPECT_EQ(r["BODY"], BODY);
    EXPECT_EQ(r["ALL_OK"], "1");
    // a second body needs OR REPLACE; the replacement with errors is refused without FORCE
    EXPECT_EQ(run(BODY), 972);
    // The thread's error slot keeps its content until cleared, and later checks read err_no and
    // err_level from it.
    clear_error_slot();
    EXPECT_EQ(run("CREATE OR REPLACE PACKAGE BODY PK AS BADBODY INTEGER; PROCEDURE P(a INTEGER) AS BEGIN NULL; END; END"), 514);
    clear_error_slot();
    // The refused replacement left the earlier body in place.
    EXPECT_EQ(row("PK")["BODY"], BODY);
    // with FORCE it is stored with a warning and ALL_OK false
    ASSERT_EQ(run("CREATE OR REPLACE FORCE PACKAGE BODY PK AS BADBODY INTEGER; PROCEDURE P(a INTEGER) AS BEGIN NULL; END; END"), 0);
    // run() answered 0, so the 514 in the slot is a notice and not a failure of the statement.
    EXPECT_EQ(_curr_thd->err_level, ERR_LVL_NOTICE);
    EXPECT_EQ(_curr_thd->err_no, 514);
    clear_error_slot();
    EXPECT_EQ(row("PK")["ALL_OK"], "0");

    // replacing the specification keeps the id, clears the body and resets the sessions
    g_reset.clear();
    ASSERT_EQ(run("CREATE OR REPLACE PACKAGE PK AS P_INT INTEGER; END"), 0);
    r = row("PK");
    EXPECT_EQ(std::stoi(r["PACK_ID"]), id);
    EXPECT_EQ(r["BODY"], "<null>");
    EXPECT_EQ(r["COMMENTS"], "counter");  // no COMMENT clause keeps it
    EXPECT_EQ(g_reset, std::vector<int>{id});
}

// 364 covers both kinds of taken name: a package that exists when OR REPLACE is not given, and a
// name held by another kind of object, which OR REPLACE does not help. 513 is a body without its
// specification, 514 a specification whose declarations failed.
TEST_F(DdlPackTest, RefusalsAndTheirNumbers) {
    ASSERT_EQ(run(SPEC), 0);
    // Gives the name T to a table, for the case where CREATE OR REPLACE PACKAGE meets an object
    // that is not a package.
    committed([] { make_table(9000, "T"); });
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"CREATE PACKAGE PK AS P_INT INTEGER; END", 364},
        {"CREATE OR REPLACE PACKAGE T AS P_INT INTEGER; END", 364},
        {"CREATE PACKAGE BODY NOSPEC AS PROCEDURE P AS BEGIN NULL; END; END", 513},
        {"CREATE PACKAGE PB COMMENT 'BROKEN' AS P_INT INTEGER; END", 514},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.sql), c.err) << c.sql;
        clear_error_slot();
    }
    EXPECT_TRUE(row("PB").empty());
    EXPECT_TRUE(row("NOSPEC").empty());
    // FORCE stores a specification whose declarations failed, with a warning
    ASSERT_EQ(run("CREATE FORCE PACKAGE PB COMMENT 'BROKEN' AS P_INT INTEGER; END"), 0);
    EXPECT_EQ(_curr_thd->err_no, 514);
    clear_error_slot();
    EXPECT_FALSE(row("PB").empty());
}

TEST_F(DdlPackTest, OpenBuildsOnceAndFindsMembersAndTypes) {
    ASSERT_EQ(run("CREATE PACKAGE PK AS P_INT INTEGER; P_STR INTEGER; P_INT2 INTEGER; T_ONE INTEGER; END"), 0);
    ASSERT_EQ(run(BODY), 0);
    PLPackage* p = open("PK");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->hdr.obj_type, OBJ_TYPE_PACKAGE);
    EXPECT_EQ(p->hdr.obj_id, id_of("PK"));
    EXPECT_TRUE(p->body_ok);
    // Taken after the first open, because the statements above may have compiled the specification
    // themselves; only the difference from here on is checked.
    const int compiles = g_spec_compiles;
    EXPECT_EQ(open("PK"), p);
    EXPECT_EQ(g_spec_compiles, compiles);
    // Lookup by id reaches the same cached object as lookup by name.
    EXPECT_EQ(open_package(DB, p->hdr.obj_id, LOCK_NONE), p);

    // overloads: INTEGER scores 101 against the first and the third; the first wins
    List* ints = lappend(nullptr, arg("INTEGER"));
    // The lower-case name finds P, so member names are matched without regard to letter case.
    Procedure* m = get_pack_member_proc(p, "p", ints);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->obj_id, 0);
    Procedure* s = get_pack_member_proc(p, "P", lappend(nullptr, arg("CHAR")));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->obj_id, 1);
    EXPECT_EQ(get_pack_member_proc(p, "Q", ints), nullptr);
    EXPECT_EQ(get_pack_member_proc(p, nullptr, ints), nullptr);
    // Every overload takes one parameter, so two arguments match none of them, although the first
    // one's type fits.
    EXPECT_EQ(get_pack_member_proc(p, "P", lappend(lappend(nullptr, arg("INTEGER")), arg("INTEGER"))), nullptr);

    // dotted names: the last dot splits; schema prefix allowed; no dot gives nothing
    EXPECT_EQ(open_pack_proc(DB, 1, "PK.P", ints, LOCK_NONE), m);
    EXPECT_EQ(open_pack_proc(DB, 1, "SYSDBA.PK.P", ints, LOCK_NONE), m);
    EXPECT_EQ(open_pack_proc(DB, 1, "P", ints, LOCK_NONE), nullptr);
    EXPECT_EQ(open_pack_proc(DB, 1, "NOPK.P", ints, LOCK_NONE), nullptr);

    // types: alone only inside the package compiled; with a package or a schema prefix
    TType* t1 = nullptr;
    EXPECT_EQ(raised([&] { t1 = get_pack_member_type(nullptr, "PK.T1"); }), 0);
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(get_pack_member_type(nullptr, "T1"), nullptr);
    EXPECT_EQ(get_pack_member_type(p, "T1"), t1);
    EXPECT_EQ(get_pack_member_type(nullptr, "SYSDBA.PK.T1"), t1);
    EXPECT_EQ(get_pack_member_type(nullptr, "NOSCHEMA.PK.T1"), nullptr);
    EXPECT_EQ(get_pack_member_type(nullptr, "PK.T9"), nullptr);
    // The analyzer's entry takes package and type as two names and must lead to the very same type
    // object.
    EXPECT_EQ(anal_objs_ops->get_pack_member_type("PK", "T1"), t1);
    // Four parts are more than schema, package and type can use, and that raises 279; an unknown
    // schema or type above just gives null.
    EXPECT_EQ(raised([] { get_pack_member_type(nullptr, "A.B.C.D"); }), 279);
    clear_error_slot();

    // closing resets the sessions' instances; the next open builds it again
    g_reset.clear();
    // From here p is no longer the cached package, so the id is read from the catalog row and not
    // from p.
    close_package(p);
    EXPECT_EQ(g_reset, std::vector<int>{id_of("PK")});
    EXPECT_EQ(cache_get_obj(DB, id_of("PK")), nullptr);
    PLPackage* again = open("PK");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(g_spec_compiles, compiles + 1);
}

TEST_F(DdlPackTest, BrokenBodyStillOpensAndBrokenSpecIsInvalid) {
    ASSERT_EQ(run(SPEC), 0);
    ASSERT_EQ(run(BODY), 0);
    ASSERT_EQ(row("PK")["ALL_OK"], "1");
    const int id = id_of("PK");
    // the stored body breaks behind the catalog's back: the package still opens, its
    // body is not complete and ALL_OK is corrected by a queued task
    committed([&] { set_pack_body(DB, id, "BADBODY", true); });
    // Whatever this open returns is closed again and the queue emptied. The next open then has to
    // build from the stored row, and the one task counted after it belongs to that open alone.
    if (PLPackage* c = open("PK")) close_package(c);
    test_task_pool_drain();
    PLPackage* p = open("PK");
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->body_ok);
    EXPECT_EQ(test_task_pool_drain(), 1);
    // Without this close the cached package would be served and the broken specification stored
    // next would not be compiled.
    close_package(p);

    // a specification that no longer compiles: null, 897 recorded, the row's
    // invalidation queued; a row marked invalid raises 897
    committed([&] { replace_pack_spec(DB, id, "CREATE PACKAGE PK AS BROKEN INTEGER; END", nullptr); });
    PLPackage* q = nullptr;
    EXPECT_EQ(raised([&] { q = open_package(DB, 1, "PK", LOCK_NONE); }), 0);
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(_curr_thd->err_no, 897);
    clear_error_slot();
    EXPECT_EQ(test_task_pool_drain(), 1);
    // The queued task has now marked the row invalid, so the same open that returned null above
    // raises 897 before any compile is needed.
    EXPECT_EQ(raised([] { schema_obj_ops->open_package(DB, 1, "PK", LOCK_NONE); }), 897);
    clear_error_slot();
    committed([&] { set_obj_valid(DB, OBJ_TYPE_PACKAGE, id, false); });
    EXPECT_EQ(raised([] { open_package(DB, 1, "PK", LOCK_NONE); }), 897);
    clear_error_slot();
    // by id: nothing, no error
    EXPECT_EQ(raised([&] { q = open_package(DB, id, LOCK_NONE); }), 0);
    EXPECT_EQ(q, nullptr);
    // a new specification makes it valid again
    ASSERT_EQ(run("CREATE OR REPLACE PACKAGE PK AS P_INT INTEGER; END"), 0);
    EXPECT_EQ(row("PK")["VALID"], "1");
    EXPECT_NE(open("PK"), nullptr);
}

// A faulty body makes RECOMPILE succeed with notice 597 and ALL_OK written as false; a faulty
// specification makes it fail with 897. The order matters, since each RECOMPILE judges the texts
// stored just before it.
TEST_F(DdlPackTest, RecompileWritesValidityAndWarns) {
    ASSERT_EQ(run(SPEC), 0);
    ASSERT_EQ(run("CREATE FORCE PACKAGE BODY PK AS BADBODY INTEGER; PROCEDURE P(a INTEGER) AS BEGIN NULL; END; END"), 0);
    clear_error_slot();
    EXPECT_EQ(run("ALTER PACKAGE PK RECOMPILE"), 0);
    EXPECT_EQ(_curr_thd->err_level, ERR_LVL_NOTICE);
    EXPECT_EQ(_curr_thd->err_no, 597);
    clear_error_slot();
    EXPECT_EQ(row("PK")["ALL_OK"], "0");
    ASSERT_EQ(run("CREATE OR REPLACE PACKAGE BODY PK AS PROCEDURE P(a INTEGER) AS BEGIN NULL; END; BEGIN NULL; END"), 0);
    EXPECT_EQ(run("ALTER PACKAGE PK RECOMPILE"), 0);
    EXPECT_EQ(row("PK")["ALL_OK"], "1");
    EXPECT_EQ(run("ALTER PACKAGE NOPK RECOMPILE"), 295);
    clear_error_slot();
    // a specification that fails: 897 and nothing written (the statement rolls back)
    committed([&] { replace_pack_spec(DB, id_of("PK"), "BROKEN", nullptr); });
    EXPECT_EQ(run("ALTER PACKAGE PK RECOMPILE"), 897);
    clear_error_slot();
}

TEST_F(DdlPackTest, DropRemovesEverythingAndHonoursItsRules) {
    ASSERT_EQ(run(SPEC), 0);
    const int id = id_of("PK");
    // Opened so that the package is in the cache, otherwise the later check that DROP took it out
    // would prove nothing.
    ASSERT_NE(open("PK"), nullptr);
    // a routine that depends on the package stops the plain drop
    committed([&] { reg_depend(DB, OBJ_TYPE_PACKAGE, 1, id, 7, 1, 0x100100); });
    EXPECT_EQ(run("DROP PACKAGE PK"), 294);
    clear_error_slot();
    EXPECT_FALSE(row("PK").empty());
    // Cleared after the refused drop, so the single reset found below comes from the CASCADE one.
    g_reset.clear();
    ASSERT_EQ(run("DROP PACKAGE PK CASCADE"), 0);
    EXPECT_TRUE(row("PK").empty());
    EXPECT_EQ(get_obj_info(DB, 1, "PK").type, 0);
    EXPECT_EQ(cache_get_obj(DB, id), nullptr);
    EXPECT_EQ(g_reset, std::vector<int>{id});
    EXPECT_EQ(run("DROP PACKAGE PK"), 295);
    clear_error_slot();

    // a system package is never dropped, not even in maintenance mode
    _curr_thd->user_id = -1;
    ASSERT_EQ(run("CREATE PACKAGE SYSPK AS P_INT INTEGER; END"), 0);
    // The package was created under user id -1, which is what set IS_SYS; the drop is then tried
    // as user 1 again.
    _curr_thd->user_id = 1;
    EXPECT_EQ(row("SYSPK")["IS_SYS"], "1");
    g_sys_maint_mode = true;
    EXPECT_EQ(run("DROP PACKAGE SYSPK"), 1001);
    clear_error_slot();
}

}  // namespace

namespace {

// The procedural compiler's own specification compile.
struct DdlPackRealTest : DdlPackTest {
    void start() override {
        DdlPackTest::start();
        init_pl_compiler_seams();
        install_pack_compile_ops();
    }
};

TEST_F(DdlPackRealTest, SpecificationRegistersVariablesAndMembers) {
    ASSERT_EQ(run("CREATE PACKAGE CNT AS n INTEGER := 0; k CONSTANT VARCHAR(10) := 'x'; "
                  "PROCEDURE bump(by INTEGER DEFAULT 1); FUNCTION get RETURN INTEGER; "
                  "FUNCTION get(a VARCHAR) RETURN INTEGER; END"),
              0);
    PLPackage* p = open("CNT");
    ASSERT_NE(p, nullptr);
    // The constant k takes a variable slot just as n does.
    EXPECT_EQ(p->n_vars, 2);
    ASSERT_EQ(length(p->members), 3);
    Procedure* bump = static_cast<Procedure*>(lfirst(p->members));
    EXPECT_STREQ(bump->name, "BUMP");
    EXPECT_EQ(bump->package, p);
    EXPECT_EQ(length(bump->params), 1);
    EXPECT_FALSE(bump->valid);  // no body yet
    // No arguments select the heading without parameters. Members are numbered from 0 in source
    // order: bump 0, get 1, get(a VARCHAR) 2.
    Procedure* get = get_pack_member_proc(p, "GET", nullptr);
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get->obj_id, 1);
    ASSERT_NE(get->ret_type, nullptr);
    EXPECT_FALSE(p->body_ok);

    // bad declarations are refused with their numbers and store nothing
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"CREATE PACKAGE B1 AS v NO_SUCH_TYPE; END", 1012},
        {"CREATE PACKAGE B2 AS v INTEGER; v INTEGER; END", 751},
        {"CREATE PACKAGE B3 AS PROCEDURE p(a NO_SUCH_TYPE); END", 623},
        {"CREATE PACKAGE B4 AS FUNCTION f RETURN NO_SUCH_TYPE; END", 70},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.sql), c.err) << c.sql;
        clear_error_slot();
    }
    for (const char* n : {"B1", "B2", "B3", "B4"}) EXPECT_TRUE(row(n).empty()) << n;
}

TEST_F(DdlPackRealTest, BodyCompilesMembersPrivateRoutinesAndInit) {
    ASSERT_EQ(run("CREATE PACKAGE CNT AS n INTEGER := 5; PROCEDURE bump(by INTEGER DEFAULT 1); "
                  "FUNCTION get RETURN INTEGER; END"),
              0);
    // a body that leaves a heading without its routine is stored incomplete
    ASSERT_EQ(run("CREATE PACKAGE BODY CNT AS FUNCTION get RETURN INTEGER AS BEGIN RETURN n; END; END"), 514);
    clear_error_slot();
    // Plain CREATE is enough here because the refused body before it was not stored; had it been,
    // this would answer 972.
    ASSERT_EQ(run("CREATE PACKAGE BODY CNT AS step INTEGER := 1; "
                  "FUNCTION twice(a INTEGER) RETURN INTEGER AS BEGIN RETURN a * 2; END; "
                  "PROCEDURE bump(by INTEGER DEFAULT 1) AS BEGIN n := n + by * step; END; "
                  "FUNCTION get RETURN INTEGER AS BEGIN RETURN n; END; "
                  "BEGIN n := n + 100; END CNT"),
              0);
    EXPECT_EQ(row("CNT")["ALL_OK"], "1");
    PLPackage* p = open("CNT");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->body_ok);
    EXPECT_EQ(p->n_vars, 2);  // n, and the body's own step
    ASSERT_EQ(length(p->members), 3);
    // TWICE comes first in the body's text but third in the list: the specification's members keep
    // their places, bump and get, and private routines follow them.
    Procedure* priv = static_cast<Procedure*>(lfirst(lnext(lnext(p->members))));
    EXPECT_STREQ(priv->name, "TWICE");
    EXPECT_TRUE(priv->is_private);
    foreach (c, p->members) EXPECT_TRUE(static_cast<Procedure*>(lfirst(c))->valid);
    // The block after the last routine of the body becomes the package's initialization code.
    ASSERT_NE(p->init, nullptr);
    EXPECT_GT(p->init->n_code, 0);

    // a member whose code does not compile: FORCE stores it, the package still opens
    ASSERT_EQ(run("CREATE OR REPLACE FORCE PACKAGE BODY CNT AS "
                  "PROCEDURE bump(by INTEGER DEFAULT 1) AS BEGIN nothing_here := 1; END; "
                  "FUNCTION get RETURN INTEGER AS BEGIN RETURN n; END; END"),
              0);
    EXPECT_EQ(_curr_thd->err_no, 514);
    clear_error_slot();
    EXPECT_EQ(row("CNT")["ALL_OK"], "0");
    p = open("CNT");
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->body_ok);
    // Validity is kept for each member: the unknown name in bump spoils bump alone, and get stays
    // usable although the body as a whole is not complete.
    EXPECT_FALSE(static_cast<Procedure*>(lfirst(p->members))->valid);
    EXPECT_TRUE(static_cast<Procedure*>(lfirst(lnext(p->members)))->valid);
}

// Declarations besides routines: types, cursors and exceptions are kept in the package,
// variables and cursors numbered in source order, the body's own ones private; the
// refusals of a specification's declarations by their numbers.
TEST_F(DdlPackRealTest, TypesCursorsAndExceptionsAreDeclaredInOrder) {
    ASSERT_EQ(run("CREATE PACKAGE DCL AS a INTEGER; TYPE pair_t IS RECORD (x INTEGER, y INTEGER); "
                  "CURSOR c IS SELECT 1 AS one FROM DUAL; b pair_t; e1 EXCEPTION; e2 EXCEPTION 60005; "
                  "e3 EXCEPTION; END"),
              0);
    ASSERT_EQ(run("CREATE PACKAGE BODY DCL AS TYPE own_t IS RECORD (z INTEGER); hidden own_t; pe EXCEPTION; "
                  "CURSOR pc IS SELECT 2 AS two FROM DUAL; PROCEDURE q AS BEGIN NULL; END; END"),
              0);
    PLPackage* p = open("DCL");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->n_vars, 5);  // a, c, b; the body's hidden, pc
    EXPECT_EQ(p->spec_vars, 3);
    const char* order[] = {"A", "C", "B", "HIDDEN", "PC"};
    int i = 0;
    // Types and exceptions take no place in this list; it holds variables and cursors only, the
    // specification's three before the body's two.
    foreach (cell, p->globals) EXPECT_STREQ(static_cast<VarDef*>(lfirst(cell))->name, order[i++]);
    ASSERT_EQ(length(p->cursors), 2);
    auto* c = static_cast<PackCursor*>(lfirst(p->cursors));
    // Slots count from 0 over variables and cursors together: a is 0, c is 1, b is 2, then the
    // body's hidden 3 and pc 4.
    EXPECT_EQ(c->slot, 1);
    ASSERT_NE(c->type->elem_type, nullptr);
    // The cursor's row type has one member, for the one column of its SELECT.
    EXPECT_EQ(c->type->elem_type->n_members, 1);
    EXPECT_EQ(static_cast<PackCursor*>(lfirst(lnext(p->cursors)))->slot, 4);
    ASSERT_EQ(length(p->types), 1);
    EXPECT_STREQ(static_cast<TType*>(lfirst(p->types))->name, "PAIR_T");
    EXPECT_EQ(length(p->body_types), 1);
    // the exceptions are numbered in one sequence, a given number taken as written
    int want[] = {50001, 60005, 60006};
    i = 0;
    // e1 takes 50001, e2 keeps its written 60005, and e3 goes on from there with 60006 and not
    // from 50002. The body continues the same sequence, so pe gets 60007.
    foreach (cell, p->excepts) EXPECT_EQ(static_cast<ExceptionDef*>(lfirst(cell))->error_code, want[i++]);
    ASSERT_EQ(length(p->body_excepts), 1);
    EXPECT_EQ(static_cast<ExceptionDef*>(lfirst(p->body_excepts))->error_code, 60007);
    // only the specification's types are found from outside
    EXPECT_NE(get_pack_member_type(nullptr, "DCL.PAIR_T"), nullptr);
    EXPECT_EQ(get_pack_member_type(nullptr, "DCL.OWN_T"), nullptr);

    // what CREATE PACKAGE's check queues, before it answers 514
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"CREATE PACKAGE X1 AS e EXCEPTION; e EXCEPTION; END", 669},
        {"CREATE PACKAGE X2 AS e EXCEPTION 50000; END", 667},
        {"CREATE PACKAGE X3 AS e EXCEPTION 60001; f EXCEPTION 60001; END", 670},
        {"CREATE PACKAGE X4 AS ERR_ABORT EXCEPTION; END", 668},
        {"CREATE PACKAGE X5 AS c INTEGER; CURSOR c IS SELECT 1 FROM DUAL; END", 751},
        {"CREATE PACKAGE X6 AS CURSOR c IS SELECT nothing FROM DUAL; END", 707},
        {"CREATE PACKAGE X7 AS TYPE t IS RECORD (a INTEGER); TYPE t IS RECORD (b INTEGER); END", 485},
    };
    for (const Case& k : cases) {
        List* stmts = parse_str(k.sql, false, int(strlen(k.sql)));
        // Emptied first so that the head of the list afterwards is an error of this case. The
        // check is called directly because the statement itself would show just 514.
        _curr_thd->parse_errs = nullptr;
        EXPECT_FALSE(pack_compile_ops->precompile_pack_spec(reinterpret_cast<PackDecl*>(lfirst(stmts)))) << k.sql;
        ASSERT_NE(_curr_thd->parse_errs, nullptr) << k.sql;
        // The queue holds external codes, so the expected number is translated through
        // err_info_tab before comparing.
        EXPECT_EQ(_curr_thd->parse_errs->ext_code, int(err_info_tab[k.err].code)) << k.sql;
        _curr_thd->parse_errs = nullptr;
        clear_error_slot();
    }
}

// More variables than an address word can number are refused.
TEST_F(DdlPackRealTest, AtMost4095VariablesAndCursors) {
    // the check of CREATE PACKAGE: its answer, or the number it raised
    auto check = [](const std::string& sql) {
        List* stmts = parse_str(sql.c_str(), false, int(sql.size()));
        _curr_thd->parse_errs = nullptr;
        int raised = 0;
        bool ok = false;
        try {
            ok = pack_compile_ops->precompile_pack_spec(reinterpret_cast<PackDecl*>(lfirst(stmts)));
        } catch (OMEx& e) {
            raised = e.number;
        }
        // The limit has to arrive as a raised error; anything queued instead is reported as a test
        // failure with its text.
        for (ParseErr* e = _curr_thd->parse_errs; e; e = e->next) ADD_FAILURE() << e->ext_code << " " << e->text;
        _curr_thd->parse_errs = nullptr;
        clear_error_slot();
        // A raised number wins, then 0 for an accepted package, and -1 for a refusal that raised
        // nothing.
        return raised ? raised : ok ? 0 : -1;
    };
    std::string vars;
    // Declares v0 to v4094, exactly the 4095 allowed, so the first check passes at the limit
    // itself.
    for (int i = 0; i < 4095; i++) vars += "v" + std::to_string(i) + " INTEGER; ";
    EXPECT_EQ(check("CREATE PACKAGE BIG AS " + vars + "END"), 0);
    // A cursor draws from the same numbers as variables, so as the 4096th it is refused with 1074
    // just like one more variable.
    EXPECT_EQ(check("CREATE PACKAGE BIG AS " + vars + "CURSOR one_more IS SELECT 1 FROM DUAL; END"), 1074);
    EXPECT_EQ(check("CREATE PACKAGE BIG AS " + vars + "one_more INTEGER; END"), 1074);
}

}  // namespace

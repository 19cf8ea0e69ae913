// test_ddl_schema.cpp: CREATE SCHEMA, ALTER SCHEMA, COMMENT ON and CREATE / DROP SYNONYM
// through run_command over a temporary instance: the name clashes and refusals with
// their numbers, the rows and cached records after a rename and an owner change (and
// after a rollback), the objects moved to the new owner, comments written and removed,
// and synonyms made in a user's own schema and dropped with the privilege check.
#include <gtest/gtest.h>

#include <string>

#include "catalog/cache/cata_cache.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/drops/table_drop.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/schema_objects/synonym.h"
#include "ddl_fixture.h"
#include "txn/trans.h"

namespace {

// Object ids picked by hand for the catalog rows: EMP lies in schema 200 and V1 is the view id
// next to it. CommentOnObjectsAndColumns also uses 0x101002 for T1, so a new object needs another
// number.
constexpr int EMP = 0x101000, V1 = 0x101001;
constexpr int PLAIN = 150;  // a user without any right

// Both global operation tables are saved before install_synonym_ops() runs and put back in
// TearDown, so whatever this fixture or a test installs does not reach the next test.
struct DdlSchemaTest : DdlCataTest {
    const NamedDropOps* saved_drops = nullptr;
    const TableDropOps* saved_tdrops = nullptr;
    void start() override {
        DdlCataTest::start();
        saved_drops = named_drop_ops;
        saved_tdrops = table_drop_ops;
        install_synonym_ops();
        // Users 120 and PLAIN each get a schema with their own id, which is what makes it the
        // user's own schema in the rename and synonym tests. Schema 200, named S2, is expected to
        // exist already and only receives the table EMP here.
        committed([] {
            insert_user(DB, 120, "U120");
            insert_schema(DB, 120, 120, "U120");
            insert_user(DB, PLAIN, "PLAIN");
            insert_schema(DB, PLAIN, PLAIN, "PLAIN");
            owned_table(EMP, "EMP", 1, 200);
        });
    }
    void TearDown() override {
        named_drop_ops = saved_drops;
        table_drop_ops = saved_tdrops;
        DdlCataTest::TearDown();
    }
    // A stored view row with its registry entry (its text is never compiled here).
    static void add_view(int id, const char* name, int schema) {
        // The row and the registry entry are two separate writes and must agree on id, name and
        // schema: comment_of() reads the row, while a lookup by name goes through the registry.
        Table* t = tab(SYSTAB_VIEWS);
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", DB);
        set_field_i4(r, t, "SCHEMA_ID", schema);
        set_field_i4(r, t, "USER_ID", 1);
        set_field_i4(r, t, "VIEW_ID", id);
        set_field_str(r, t, "VIEW_NAME", name);
        set_field_bool(r, t, "VALID", true);
        insert_table_row(t, r, 0);
        add_obj(DB, id, name, OBJ_TYPE_VIEW, schema, 1);
    }
    // Returns the COMMENTS text of the first row matching one or two keys. The two markers keep
    // different results apart: "<no row>" means the keys matched nothing, "<null>" means the row
    // is there but carries no comment.
    static std::string comment_of(int pos, const char* key_col, int key, const char* col2 = nullptr,
                                  const char* v2 = nullptr) {
        // k2 is declared here, even when col2 is null, because add_key() is given its address and
        // the scan starts only after the if statement has ended.
        OMVar k = i4(key), k2 = text(v2 ? v2 : "");
        CScan s(DB, tab(pos), key_col, &k, false);
        if (col2) s.add_key(col2, &k2);
        if (!s.begin() || !s.next()) return "<no row>";
        char* c = get_field_str(&s, "COMMENTS");
        return c ? c : "<null>";
    }
    // Reads the owner from the SYS_SCHEMAS row itself, so that a test can compare it with what
    // get_schema_owner() or the cached record says.
    static int schema_owner_row(int id) { return sys_i4(SYSTAB_SCHEMAS, "SCHEMA_ID", id, "USER_ID"); }
    // Changes the user of the thread only; the session's curr_user_id stays as it was.
    void as_user(int id) { _curr_thd->user_id = id; }
};

TEST_F(DdlSchemaTest, CreateSchemaChecksOwnerThenNames) {
    struct Case {
        const char* sql;
        int err;
    };
    // The cases run in order against one catalog. "create schema app" fails only because the case
    // before it has made APP, and the first two show that a new schema may clash with a user's
    // name as well as a schema's.
    const Case cases[] = {
        {"create schema u120", ERR_USER_OR_SCHEMA_EXISTS},  // a user's name
        {"create schema s2", ERR_USER_OR_SCHEMA_EXISTS},    // a schema's name
        {"create schema nx authorization nobody", ERR_USER_NO_EXIST},
        {"create schema app authorization u120", 0},
        {"create schema app", ERR_USER_OR_SCHEMA_EXISTS},
        {"create schema mine", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    const int app = get_schema_id(DB, "APP");
    // A lookup that finds nothing gives 0, so the test stops here rather than compare owners under
    // an id that does not exist.
    ASSERT_GT(app, 0);
    EXPECT_NE(app, 120) << "a created schema takes a new id";
    EXPECT_EQ(schema_owner_row(app), 120);
    EXPECT_EQ(get_schema_owner(DB, app), 120);
    EXPECT_EQ(schema_owner_row(get_schema_id(DB, "MINE")), 1) << "without AUTHORIZATION the current user owns it";
    as_user(PLAIN);
    EXPECT_EQ(run("create schema notallowed"), ERR_NO_AUTH);
    // The refusal must come before any row is written. Unquoted names are stored in upper case,
    // hence the spelling in the lookup.
    EXPECT_EQ(get_schema_id(DB, "NOTALLOWED"), 0);
}

TEST_F(DdlSchemaTest, AlterSchemaRenameAndOwner) {
    struct Case {
        const char* sql;
        int err;
    };
    // The successful rename has to stay last: the cases before it still address the schema as s2,
    // and that name is gone afterwards. Each refused rename also has to leave S2 as it was for the
    // next case.
    const Case cases[] = {
        {"alter schema nope rename to x", ERR_SCHEMA_NOT_EXIST},
        {"alter schema s2 rename to u120", ERR_USER_OR_SCHEMA_EXISTS},
        {"alter schema s2 rename to sysdba", ERR_USER_OR_SCHEMA_EXISTS},
        {"alter schema u120 rename to x", ERR_DEFAULT_SCHEMA_RENAME},  // a user's own schema
        {"alter schema s2 owner to nobody", ERR_USER_NO_EXIST},
        {"alter schema s2 rename to sales", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    // The id stays 200 under the new name. The old name must miss in the rows and in the cache
    // alike, or a statement could still reach the schema by a name that is free again.
    EXPECT_EQ(get_schema_id(DB, "S2"), 0);
    EXPECT_EQ(get_schema_id(DB, "SALES"), 200);
    EXPECT_EQ(cache_get_schema_id(DB, "SALES"), 200) << "the cached record follows the row";
    EXPECT_EQ(cache_get_schema_id(DB, "S2"), 0);

    EXPECT_EQ(run("alter schema sales owner to u120"), 0);
    EXPECT_EQ(schema_owner_row(200), 120);
    // The owner is kept in the schema row, in the cached record and in the rows of the objects
    // inside the schema; this and the neighbouring checks cover each of these places.
    EXPECT_EQ(cache_get_schema_owner(DB, 200), 120);
    EXPECT_EQ(sys_i4(SYSTAB_TABLES, "TABLE_ID", EMP, "USER_ID"), 120) << "the schema's table goes along";
    EXPECT_EQ(sys_i4(SYSTAB_OBJECTS, "OBJ_ID", EMP, "USER_ID"), 120);

    // Runs after the owner change, so the last check can tell a refused statement from one that
    // took effect: the owner must still be 120, not 150.
    as_user(PLAIN);
    EXPECT_EQ(run("alter schema sales rename to mine"), ERR_NO_AUTH);
    EXPECT_EQ(run("alter schema sales owner to plain"), ERR_NO_AUTH);
    EXPECT_EQ(schema_owner_row(200), 120);
}

// A rolled-back change leaves the cached record equal to the restored row.
TEST_F(DdlSchemaTest, ARolledBackRenameLeavesTheCacheAsTheRow) {
    // The cache has to hold schema 200 under its old name first, otherwise the rollback would have
    // no earlier cached state to replace.
    ASSERT_TRUE(load_schema(DB, nullptr, 200));
    // The steps of a rename are made by hand instead of by a statement, and the final argument
    // false makes in_trans() roll them back.
    int err = in_trans(
        [] {
            alter_schema_name(DB, 200, "RENAMED");
            // The undo is registered before the cached record is touched, so that an abort at a
            // later step also removes what the transaction put into the cache.
            on_trans_abort(undo_alt_cache_sche_name, schema_undo_data(DB, 200));
            cache_del_schema(DB, "S2");
            load_schema(DB, nullptr, 200);
            EXPECT_EQ(cache_get_schema_id(DB, "RENAMED"), 200);
        },
        false);
    EXPECT_EQ(err, 0);
    // The renamed record was loaded inside the transaction from a row that no longer exists. If it
    // stayed, RENAMED would still lead to 200.
    EXPECT_EQ(cache_get_schema_id(DB, "RENAMED"), 0);
    EXPECT_EQ(get_schema_owner(DB, 200), 1) << "read again from the restored row";
    EXPECT_EQ(cache_get_schema_id(DB, "S2"), 200);
}

TEST_F(DdlSchemaTest, CommentOnObjectsAndColumns) {
    // T1 and V1 are placed in schema 1, where the statements below find them without a schema
    // name; EMP lies in schema 200 and has to be written as s2.emp.
    committed([] {
        add_view(V1, "V1", 1);
        owned_table(0x101002, "T1", 1, 1);
    });
    struct Case {
        const char* sql;
        int err;
    };
    // A column is named by two parts (table.column) or three (schema.table.column); one part lacks
    // the table and four are too many. The view V1 is refused both as a table and as the owner of
    // a column, although its name exists.
    const Case cases[] = {
        {"comment on table t1 is 'the table'", 0},
        {"comment on column t1.id is 'the key'", 0},
        {"comment on column s2.emp.id is 'emp key'", 0},
        {"comment on view v1 is 'the view'", 0},
        {"comment on schema s2 is 'sales'", 0},
        {"comment on database system is 'sys'", 0},
        {"comment on column id is 'x'", ERR_TABLE_NAME_MISSING},
        {"comment on column t1.nocol is 'x'", ERR_FIELD_NO_EXIST},
        {"comment on column a.b.c.d is 'x'", ERR_OBJ_NAME_ERR},
        {"comment on column nosuch.t1.id is 'x'", ERR_SCHEMA_NOT_EXIST},
        {"comment on table v1 is 'x'", ERR_OBJECT_NOT_FOUND},
        {"comment on column v1.id is 'x'", ERR_TAB_NO_EXIST},
        {"comment on table nope is 'x'", ERR_OBJECT_NOT_FOUND},
        {"comment on index emp_idx is 'x'", ERR_NO_SUPPORT},
        {"comment on schema s2.x is 'x'", ERR_OBJ_NAME_ERR},
        {"comment on sequence nope is 'x'", ERR_OBJECT_NOT_FOUND},
        {"comment on database nope is 'x'", ERR_DB_NO_EXIST},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    EXPECT_EQ(comment_of(SYSTAB_TABLES, "TABLE_ID", 0x101002), "the table");
    EXPECT_EQ(comment_of(SYSTAB_COLUMNS, "TABLE_ID", 0x101002, "COL_NAME", "ID"), "the key");
    EXPECT_EQ(comment_of(SYSTAB_COLUMNS, "TABLE_ID", EMP, "COL_NAME", "ID"), "emp key");
    EXPECT_EQ(comment_of(SYSTAB_VIEWS, "VIEW_ID", V1), "the view");
    EXPECT_EQ(comment_of(SYSTAB_SCHEMAS, "SCHEMA_ID", 200), "sales");
    // an empty text removes the comment
    EXPECT_EQ(run("comment on table t1 is ''"), 0);
    // "<null>" and not "<no row>": the empty text clears the column, while the table's row stays.
    EXPECT_EQ(comment_of(SYSTAB_TABLES, "TABLE_ID", 0x101002), "<null>");
    as_user(PLAIN);
    EXPECT_EQ(run("comment on table s2.emp is 'x'"), ERR_NO_AUTH);
    EXPECT_EQ(run("comment on column s2.emp.id is 'x'"), ERR_NO_AUTH);
    // The earlier text is still there, so the refused statement on the column changed nothing.
    EXPECT_EQ(comment_of(SYSTAB_COLUMNS, "TABLE_ID", EMP, "COL_NAME", "ID"), "emp key");
}

TEST_F(DdlSchemaTest, CreateAndDropSynonymStatements) {
    struct Case {
        const char* sql;
        int err;
    };
    // Order matters: the second "create synonym e" fails because of the first, and OR REPLACE then
    // succeeds over it. Dropping a public synonym e fails although a private one exists, since the
    // two kinds are looked up apart.
    const Case cases[] = {
        {"create public synonym s2.x for s2.emp", ERR_BAD_OBJECT_NAME},
        {"create synonym a.b.c for s2.emp", ERR_BAD_OBJECT_NAME},
        {"create synonym nope.x for s2.emp", ERR_SCHEMA_NOT_EXIST},
        {"create synonym e for s2.emp", 0},
        {"create synonym e for s2.emp", ERR_SYNONYM_EXISTS},
        {"create or replace synonym e for s2.emp", 0},
        {"create public synonym pe for s2.emp", 0},
        {"create synonym u120.e for s2.emp", 0},
        {"drop synonym nope", ERR_SYNONYM_NOT_FOUND},
        {"drop public synonym e", ERR_PUBLIC_SYNONYM_NOT_FOUND},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    // The lookup follows the synonym and returns the id of EMP itself. E and U120.E are separate
    // synonyms in different schemas that lead to the same table.
    EXPECT_EQ(get_obj_info(DB, 0, "E").obj_id, EMP);
    EXPECT_EQ(get_obj_info(DB, 0, "U120.E").obj_id, EMP);
    EXPECT_EQ(get_obj_info(DB, 120, "PE").obj_id, EMP) << "a public synonym is seen from every schema";

    // a user whose own schema is not made yet gets it with the synonym
    committed([] { insert_user(DB, 130, "U130"); });
    EXPECT_EQ(run("create synonym u130.e for s2.emp"), 0);
    // The schema made on demand takes the user's id, 130, unlike one made by CREATE SCHEMA, which
    // gets a new id.
    EXPECT_EQ(get_schema_id(DB, "U130"), 130);

    as_user(PLAIN);
    EXPECT_EQ(run("create synonym u120.e2 for s2.emp"), ERR_NO_AUTH);
    EXPECT_EQ(run("drop synonym u120.e"), ERR_NO_AUTH);
    // Back to user 1, whose drop of u120.e succeeds; this also shows that PLAIN's refused drop had
    // left the synonym in place.
    as_user(1);
    EXPECT_EQ(run("drop synonym u120.e"), 0);
    // Type 0 is the registry's answer for a name that leads nowhere.
    EXPECT_EQ(get_obj_info(DB, 0, "U120.E").type, 0);
    EXPECT_EQ(run("drop public synonym pe"), 0);
    EXPECT_EQ(get_obj_info(DB, 120, "PE").type, 0);
}

}  // namespace

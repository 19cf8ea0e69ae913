// test_cata_schemas.cpp: creating schemas (the SYS_SCHEMAS row, the cached record, the
// id of a default or an explicit schema, a rollback leaving no trace) and the lookups.
#include <gtest/gtest.h>

#include "cata_fixture.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "txn/trans.h"
#include "types/seams/catalog_lookups.h"

namespace {

// Exercises schema creation, loading, lookup and name splitting against the catalog of a temporary
// instance. A schema lives in two places, its SYS_SCHEMAS row and a cached record, so the tests
// read the row with a CScan and ask the cache_get_ functions about the record alone. Those answer
// 0 when nothing is cached, which tells a cached schema from one that has only a row. Tests that
// need a row without a record write it with insert_schema and then call the loading or lookup
// function.
struct SchemaTest : CataTest {
    static int rows(int db, const char* name) {
        OMVar k = text(name);
        CScan s(db, tab(SYSTAB_SCHEMAS), "SCHEMA_NAME", &k, false);
        int n = 0;
        // begin() is false when no row matches, so the count stays 0.
        if (s.begin())
            while (s.next()) n++;
        return n;
    }
};

TEST_F(SchemaTest, DefaultAndExplicitSchemasGetTheirRowIdAndCacheEntry) {
    ASSERT_EQ(create_schema(1, "U20", 20, true, false, nullptr), 20) << "a user's default schema takes the user's id";
    const int explicit_id = create_schema(1, "APP", 20, false, false, "for the app");
    EXPECT_NE(explicit_id, 20);
    EXPECT_GT(explicit_id, 0);
    commit_trans(nullptr);

    OMVar k = text("app");  // names compare without regard to case
    CScan s(1, tab(SYSTAB_SCHEMAS), "SCHEMA_NAME", &k, false);
    // The getters below read the scan's current row, so the test must stop here if there is none.
    ASSERT_TRUE(s.begin() && s.next());
    EXPECT_EQ(get_field_i4(&s, "SCHEMA_ID"), explicit_id);
    EXPECT_EQ(get_field_i4(&s, "USER_ID"), 20);
    EXPECT_STREQ(get_field_str(&s, "COMMENTS"), "for the app");
    EXPECT_FALSE(get_field_bool(&s, "IS_SYS"));

    // Asked before get_schema_owner, so that no other lookup can have filled the cache first.
    EXPECT_EQ(cache_get_schema_owner(1, 20), 20) << "cached by the creation";
    EXPECT_EQ(get_schema_owner(1, explicit_id), 20);
    EXPECT_TRUE(schema_exists(1, explicit_id));
    EXPECT_FALSE(schema_exists(1, 4242));
    EXPECT_EQ(get_schema_owner(1, 4242), 0);
    EXPECT_EQ(raised([] { create_schema(1, nullptr, 20, true, false, nullptr); }), ERR_CURRENT_SCHEMA_INVALID);
}

TEST_F(SchemaTest, ARolledBackCreationLeavesNeitherRowNorCacheEntry) {
    begin_command(false);
    create_schema(1, "GONE", 30, true, false, nullptr);
    end_command();
    // Shows the record was there after the command ended, so the 0 after the rollback means it was
    // taken out.
    EXPECT_EQ(cache_get_schema_owner(1, 30), 30);
    rollback_trans(nullptr);
    commit_trans(nullptr);
    EXPECT_EQ(rows(1, "GONE"), 0);
    EXPECT_EQ(cache_get_schema_owner(1, 30), 0);
    EXPECT_EQ(cache_get_schema_id(1, "GONE"), 0);
    EXPECT_FALSE(schema_exists(1, 30));
}

TEST_F(SchemaTest, LoadingFillsTheCacheAndKeepsACachedRecord) {
    // Writes only the row, for schema 40 owned by user 41; the cache still answers 0 for it below.
    insert_schema(1, 40, 41, "LOADED");
    commit_trans(nullptr);
    EXPECT_EQ(cache_get_schema_owner(1, 40), 0);
    // A schema is loaded either by name with id 0 or, as further down, by id with a null name.
    EXPECT_TRUE(load_schema(1, "loaded", 0));
    EXPECT_EQ(cache_get_schema_id(1, "LOADED"), 40);
    EXPECT_EQ(cache_get_schema_owner(1, 40), 41);
    EXPECT_TRUE(load_schema(1, nullptr, 40)) << "a second load keeps the cached record";
    EXPECT_EQ(cache_get_schema_owner(1, 40), 41);
    EXPECT_FALSE(load_schema(1, "NOSUCH", 0));
}

// The name lookups the lower floors reach through their seam: a schema not cached yet is
// read from its row, and only the built-in users have names until the security catalog.
TEST_F(SchemaTest, NameLookupsReadTheRowWhenTheCacheHasNoSchema) {
    insert_schema(1, 60, 1, "ROWONLY");
    commit_trans(nullptr);
    ASSERT_EQ(cache_get_schema_owner(1, 60), 0);
    EXPECT_STREQ(get_schema_name(1, 60), "ROWONLY");
    EXPECT_EQ(cache_get_schema_owner(1, 60), 1) << "the row's schema is cached by the lookup";
    // With the record dropped, the name can again come only from the row.
    cache_del_schema(1, 60);
    EXPECT_STREQ(get_schema_name(1, 60), "ROWONLY");
    EXPECT_EQ(get_schema_name(1, 4343), nullptr);

    EXPECT_STREQ(get_user_name(1, 1), "SYSDBA");
    EXPECT_STREQ(get_user_name(1, 4), "GUEST");
    EXPECT_EQ(get_user_name(1, 77), nullptr);
    EXPECT_EQ(get_user_name(2, 1), nullptr) << "the built-in users belong to SYSTEM";
}

TEST_F(SchemaTest, TableDdlCreatesADefaultSchemaThroughItsSeamOnceInstalled) {
    // The table of operations is a global that install_schema_ops replaces, so it is put back at
    // the end for later tests.
    const TableChgOps* saved = table_chg_ops;
    install_schema_ops();
    // EXPECT lets the test go on to the restore; a failed ASSERT would return before it.
    EXPECT_EQ(table_chg_ops->create_schema(1, "U50", 50), 50);
    EXPECT_EQ(get_schema_owner(1, 50), 50);
    table_chg_ops = saved;
}

TEST_F(SchemaTest, SplittingASchemaQualifiedName) {
    // The id is assigned at creation, so it is kept for the "app.T1" case to compare with.
    const int app = create_schema(1, "APP", 20, false, false, nullptr);
    commit_trans(nullptr);
    struct Case {
        const char* text;
        bool unknown_raises;
        int schema;  // expected when nothing is raised
        const char* name;
        bool prefixed;
        int error;
        const char* error_arg;  // the text the error names
    } cases[] = {
        {"T1", true, 7, "T1", false, 0, nullptr},           // no schema: the default
        {"app.T1", true, app, "T1", true, 0, nullptr},      // schema names ignore case
        {"NOPE.T1", false, 0, "T1", true, 0, nullptr},      // a lookup answers "none"
        {"NOPE.T1", true, 0, nullptr, false, ERR_SCHEMA_NOT_EXIST, "NOPE"},
        {"A.B.C", true, 0, nullptr, false, ERR_OBJ_NAME_ERR, "A"},  // names the part before the first dot
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SchemaName n{};
        // The default schema passed is 7, so "T1" gives schema 7 and no prefix, while "app.T1"
        // gives APP's id.
        int err = raised([&] { n = split_schema_name(1, c.text, 7, c.unknown_raises); });
        EXPECT_EQ(err, c.error);
        // A raised error leaves n unassigned, so only the error text is checked.
        if (err) {
            EXPECT_NE(strstr(_curr_thd->err_text, c.error_arg), nullptr) << _curr_thd->err_text;
            continue;
        }
        EXPECT_EQ(n.schema, c.schema);
        EXPECT_STREQ(n.name, c.name);
        EXPECT_EQ(n.prefixed, c.prefixed);
    }
}

}  // namespace

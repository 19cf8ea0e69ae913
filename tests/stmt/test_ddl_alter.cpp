// test_ddl_alter.cpp: ALTER TABLE through run_command over filled tables: the table
// rebuild (old-rows image names, new stores in the catalog, every row and index entry
// copied, a failed copy leaving the old stores and rows), the dispatcher's refusals and
// session switch, and the column changes with their catalog rows (rewrite or not, the
// rebuild limit judged on the connection's user, removal and renumbering of columns,
// indexes and large-object rows), a default reading a table refused, and the REFERENCES
// right of an added foreign key judged on the sender.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/listeners.h"
#include "catalog/security/security_test_hooks.h"
#include "catalog/table_ddl/table_rebuild.h"
#include "core/err_names.h"
#include "core/fault.h"
#include "ddl_index_fixture.h"
#include "stmt/tables/ddl_alter.h"
#include "stmt/dml/dml_exec.h"
#include "storage/heap/ov_store.h"
#include "sql/stored/stored_text.h"
#include "tools/table_import.h"
#include "server/cata_seams.h"

namespace {

int64_t g_rows = 0;
int64_t fake_rows(Table*) { return g_rows; }
const AlterOps many_rows_ops = {fake_rows};

int g_imports = 0;
void failing_import(int, const char*) {
    g_imports++;
    om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, "BROKEN");
}
const TableTransferOps failing_ops = {failing_import};

// A change notice that fails: the statement fails after it changed the cached names.
int failing_notice(int, int, int, int, OMVar*) {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}

void no_bmp(Store*) {}
const OvStoreOps lob_ops = {ov_store_ops_default.free_ov_blks, no_bmp};

// Runs one statement with the point after the handler's work and notices armed, so it
// fails once everything but the commit is done; the error number.
template <class Run>
int failing_late(Run run) {
    setenv("SV_FAULTS", "stmt.alter_table.done:error", 1);
    init_fault_points();
    int err = run();
    unsetenv("SV_FAULTS");
    init_fault_points();
    return err;
}

struct AlterTest : DdlIndexTest {
    const ConsTextOps* saved_text = nullptr;
    const TableLoadOps* saved_load = nullptr;
    void start() override {
        DdlIndexTest::start();
        table_transfer_ops = &table_transfer_ops_import;
        saved_text = cons_text_ops;
        saved_load = table_load_ops;
        install_stored_text_ops();  // defaults compile as on a server
        // the copy lists the old-rows image among the session's temporary tables
        fs.dbc.heap = create_link_mem(cata_mem, true);
        g_rows = 0;
        g_imports = 0;
    }
    void TearDown() override {
        table_transfer_ops = &table_transfer_ops_default;
        alter_ops = &alter_ops_default;
        ov_store_ops = &ov_store_ops_default;
        test_auth_clear();
        cons_text_ops = saved_text;
        table_load_ops = saved_load;
        fs.dbc.temp_tables = nullptr;
        destroy_mem_ctx(fs.dbc.heap);
        fs.dbc.heap = nullptr;
        DdlIndexTest::TearDown();
    }
    // Index entries of the table's rows: the live entries of an index over ID.
    static int rows_in(const char* index) { return check_index(index_of("EMP", index)).rows; }
    // Stores a row through the row road; the error number, 0 when none.
    int put(int id, const char* name) {
        return raised([&] {
            Record* r = new_sys_record(table("EMP"));
            var_set_fixed(&r->cols[0], 4);
            r->cols[0].val.i4 = id;
            var_set_bytes(&r->cols[1], name, uint32_t(strlen(name)));
            insert_table_row(table("EMP"), r, 0);
        });
    }
    static uint32_t heap_of(int table_id) {
        OMVar k = i4(table_id);
        CScan s(DB, tab(SYSTAB_TABLES), "TABLE_ID", &k, false);
        if (!s.begin() || !s.next()) return 0;
        return uint32_t(get_field_i4(&s, "GSTO_NO"));
    }
    // "COL_NO LOB_GSTOS" per SYS_LOBS row of the table, sorted.
    static std::vector<std::string> lob_rows(int table_id) {
        std::vector<std::string> out;
        OMVar k = i4(table_id);
        CScan s(DB, tab(SYSTAB_LOBS), "TABLE_ID", &k, false);
        if (s.begin())
            while (s.next()) {
                const uint8_t* b = get_field_bin(&s, "LOB_GSTOS");
                std::string stores;
                for (int i = 0; b && i < get_field_len(&s, "LOB_GSTOS"); i++) stores += std::to_string(b[i]) + ".";
                out.push_back(std::to_string(get_field_i4(&s, "COL_NO")) + " " + stores);
            }
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::vector<std::string> columns_of(int table_id) {
        std::vector<std::string> out;
        OMVar k = i4(table_id);
        CScan s(DB, tab(SYSTAB_COLUMNS), "TABLE_ID", &k, false);
        if (s.begin())
            while (s.next()) out.push_back(std::to_string(get_field_i4(&s, "COL_NO")) + ":" + get_field_str(&s, "COL_NAME"));
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(AlterTest, ImagesOfTwoRebuildsHaveDistinctNamesAndTheTablesStores) {
    make_emp(3);
    std::string a, b;
    committed([&] {
        Table* t = table("EMP");
        Table* i1 = dup_temp_table(t);
        Table* i2 = dup_temp_table(t);
        a = i1->hdr.name;
        b = i2->hdr.name;
        EXPECT_EQ(i1->gsto_no, t->gsto_no);
        EXPECT_EQ(i1->field_num, t->field_num);
        EXPECT_EQ(i1->hdr.obj_id, t->hdr.obj_id);
        EXPECT_STREQ(i1->fields[1].name, "NAME");
        EXPECT_NE(i1->fields[1].name, t->fields[1].name);
    });
    EXPECT_EQ(a.rfind("ALT_TMP__S", 0), 0u) << a;
    EXPECT_NE(a, b);
}

TEST_F(AlterTest, RebuildHeapMovesEveryRowAndIndexEntryToNewStores) {
    make_emp(500);
    ASSERT_EQ(run("CREATE UNIQUE INDEX U1 ON EMP(ID)"), 0);
    uint32_t old_heap = heap_of(EMP);
    int stores_before = stores_of(EMP);
    ASSERT_EQ(run("ALTER TABLE EMP REBUILD HEAP"), 0) << _curr_thd->err_text;
    EXPECT_NE(heap_of(EMP), old_heap);
    // the old heap and index stores went after the commit; as many as before remain
    EXPECT_EQ(stores_of(EMP), stores_before);
    Index* u1 = index_of("EMP", "U1");
    ASSERT_NE(u1, nullptr);
    EXPECT_EQ(rows_in("U1"), 500);
    for (int i : {1, 250, 500}) EXPECT_EQ(found(u1, table("EMP"), i), 1) << i;
    EXPECT_EQ(table("EMP")->gsto_no, heap_of(EMP));
    // the unique index holds only the new rows: a duplicate is still refused, a new key taken
    EXPECT_EQ(put(7, "again"), ERR_DUP_VAL_ON_INDEX);
    EXPECT_EQ(put(501, "n501"), 0);
    EXPECT_EQ(rows_in("U1"), 501);
}

TEST_F(AlterTest, AFailedCopyLeavesTheOldStoresAndRows) {
    make_emp(50);
    ASSERT_EQ(run("CREATE INDEX I1 ON EMP(ID)"), 0);
    uint32_t old_heap = heap_of(EMP);
    int stores_before = stores_of(EMP);
    table_transfer_ops = &failing_ops;
    EXPECT_EQ(run("ALTER TABLE EMP REBUILD HEAP"), ERR_FIELD_NO_EXIST);
    EXPECT_EQ(g_imports, 1);
    EXPECT_EQ(heap_of(EMP), old_heap);
    EXPECT_EQ(stores_of(EMP), stores_before);
    table_transfer_ops = &table_transfer_ops_import;
    EXPECT_EQ(table("EMP")->gsto_no, old_heap);
    EXPECT_EQ(rows_in("I1"), 50);
    EXPECT_EQ(found(index_of("EMP", "I1"), table("EMP"), 50), 1);
    // the session is back as it was
    EXPECT_EQ(_curr_thd->user_id, 1);
    EXPECT_EQ(_curr_thd->schema_id, 1);
}

TEST_F(AlterTest, TheDispatcherRefusesWhatItMust) {
    make_emp(2);
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"ALTER TABLE NOSUCH REOPEN", ERR_TAB_NO_EXIST},
        {"ALTER TABLE SYS_TABLES REOPEN", ERR_SYS_TABLE_NO_ALTER},
        {"ALTER TABLE EMP DISABLE SELECT, INSERT", ERR_SELECT_PROTECT_UNSUPPORTED},
        {"ALTER TABLE EMP MODIFY CONSTRAINT C1 ENABLE", ERR_NO_SUPPORT},
        {"ALTER TABLE EMP ADD PARTITION P9 VALUES LESS THAN (5)", ERR_PART_KIND_DIFFERS},
        {"ALTER TABLE EMP REOPEN", 0},
        {"ALTER TABLE EMP DISABLE INSERT, UPDATE", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    EXPECT_EQ(table("EMP")->acl_mask & 6, 0);
    EXPECT_EQ(run("ALTER TABLE EMP ENABLE UPDATE"), 0);
    EXPECT_EQ(table("EMP")->acl_mask & 6, 2);
    // OWNER TO by someone who neither owns the table nor administers: 168
    fs.dbc.curr_user_id = 7;
    _curr_thd->user_id = 7;
    for (int op : {26, 1, 2, 4, 8}) test_auth_grant(DB, 7, 0, 0, op);
    EXPECT_EQ(run("ALTER TABLE EMP OWNER TO S2"), ERR_NO_AUTH);
    EXPECT_EQ(_curr_thd->user_id, 7);
    EXPECT_EQ(_curr_thd->schema_id, 1);
}

TEST_F(AlterTest, AddingColumnsRewritesOnlyForADefault) {
    make_emp(20);
    uint32_t heap = heap_of(EMP);
    ASSERT_EQ(run("CREATE INDEX I1 ON EMP(ID)"), 0);
    ASSERT_EQ(run("ALTER TABLE EMP ADD C INTEGER"), 0) << _curr_thd->err_text;
    EXPECT_EQ(heap_of(EMP), heap);
    ASSERT_EQ(run("ALTER TABLE EMP ADD D INTEGER DEFAULT 5"), 0) << _curr_thd->err_text;
    EXPECT_NE(heap_of(EMP), heap);
    EXPECT_EQ(rows_in("I1"), 20);
    EXPECT_EQ(table("EMP")->field_num, 4);
    EXPECT_EQ(run("ALTER TABLE EMP ADD D INTEGER"), ERR_FIELD_EXIST1);
    EXPECT_EQ(columns_of(EMP), (std::vector<std::string>{"0:ID", "1:NAME", "2:C", "3:D"}));
}

TEST_F(AlterTest, TheRebuildLimitIsJudgedOnTheConnectionsUser) {
    make_emp(5);
    g_rows = 20000000;
    alter_ops = &many_rows_ops;
    // the administrator may; the owner the statement runs as does not matter
    EXPECT_EQ(run("ALTER TABLE EMP ADD D INTEGER DEFAULT 1"), 0) << _curr_thd->err_text;
    fs.dbc.curr_user_id = 7;
    _curr_thd->user_id = 7;
    for (int op : {26, 1, 2, 4, 8}) test_auth_grant(DB, 7, 0, 0, op);
    EXPECT_EQ(run("ALTER TABLE EMP ADD E INTEGER DEFAULT 1"), ERR_LARGE_TABLE_CONFIRM);
    // no rewrite, no limit
    EXPECT_EQ(run("ALTER TABLE EMP ADD F INTEGER"), 0) << _curr_thd->err_text;
    // the narrowing check does not read a table recorded this large
    EXPECT_EQ(run("ALTER TABLE EMP MODIFY F SMALLINT"), ERR_NARROW_NONEMPTY_COLUMN);
}

TEST_F(AlterTest, DroppingAColumnRemovesItsIndexesAndRenumbersTheRest) {
    make_emp(10);
    ASSERT_EQ(run("ALTER TABLE EMP ADD C INTEGER"), 0);
    ASSERT_EQ(run("ALTER TABLE EMP ADD E INTEGER"), 0);
    ASSERT_EQ(run("CREATE INDEX I2 ON EMP(ID, NAME)"), 0);
    ASSERT_EQ(run("CREATE INDEX I3 ON EMP(ID)"), 0);
    ASSERT_EQ(run("CREATE INDEX I4 ON EMP(E)"), 0);
    int stores_before = stores_of(EMP);
    ASSERT_EQ(run("ALTER TABLE EMP DROP COLUMN NAME"), 0) << _curr_thd->err_text;
    EXPECT_EQ(index_of("EMP", "I2"), nullptr);
    EXPECT_NE(index_of("EMP", "I3"), nullptr);
    ASSERT_NE(index_of("EMP", "I4"), nullptr);
    EXPECT_EQ(index_of("EMP", "I4")->cols[0].field_no, 2);
    EXPECT_EQ(str_of(SYSTAB_INDEXES, EMP, "INDEX_NAME"), "I3|I4");
    EXPECT_EQ(stores_of(EMP), stores_before - 1);
    EXPECT_EQ(columns_of(EMP), (std::vector<std::string>{"0:ID", "1:C", "2:E"}));
    EXPECT_EQ(rows_in("I3"), 10);
    Table* t = table("EMP");
    EXPECT_EQ(t->field_num, 3);
    EXPECT_EQ(run("ALTER TABLE EMP DROP COLUMN ID, C, E"), ERR_LAST_COL);
    EXPECT_EQ(run("ALTER TABLE EMP DROP COLUMN C, C"), ERR_COLUMN_NAME_REPEATED);
}

TEST_F(AlterTest, TypeChangesAreValidatedBeforeAnythingChanges) {
    make_emp(3);
    ASSERT_EQ(run("ALTER TABLE EMP ADD S INTEGER"), 0);
    // every value NULL: a narrowing passes
    EXPECT_EQ(run("ALTER TABLE EMP MODIFY S SMALLINT"), 0) << _curr_thd->err_text;
    ASSERT_EQ(run("ALTER TABLE EMP ADD T INTEGER DEFAULT 7"), 0) << _curr_thd->err_text;
    uint32_t heap = heap_of(EMP);
    EXPECT_EQ(run("ALTER TABLE EMP MODIFY T TINYINT"), ERR_NARROW_NONEMPTY_COLUMN);
    EXPECT_EQ(heap_of(EMP), heap);
    EXPECT_EQ(run("ALTER TABLE EMP MODIFY T TINYINT FORCE"), 0) << _curr_thd->err_text;
    EXPECT_NE(heap_of(EMP), heap);
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"ALTER TABLE EMP MODIFY S NOSUCHTYPE", ERR_TYPE_NO_EXIST},
        {"ALTER TABLE EMP MODIFY NOSUCH INTEGER", ERR_FIELD_NO_EXIST},
        {"ALTER TABLE EMP MODIFY S VARCHAR(10) IDENTITY", ERR_COLUMN_NOT_AUTO_INC},
        {"ALTER TABLE EMP ALTER NOSUCH SET DEFAULT 1", ERR_FIELD_NO_EXIST},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    EXPECT_EQ(columns_of(EMP), (std::vector<std::string>{"0:ID", "1:NAME", "2:S", "3:T"}));
}

TEST_F(AlterTest, RenameChecksFirstAndAFailureLeavesTheCachedNames) {
    make_emp(5);
    ASSERT_EQ(run("CREATE INDEX I1 ON EMP(NAME)"), 0);
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"ALTER TABLE EMP RENAME COLUMN NAME TO ID", ERR_FIELD_EXIST1},
        {"ALTER TABLE EMP RENAME COLUMN NOSUCH TO X", ERR_RELATION_NO_COLUMN},
        {"ALTER TABLE NOSUCH RENAME TO X", ERR_TAB_NO_EXIST},
        {"ALTER TABLE SYS_TABLES RENAME TO X", ERR_SYS_TABLE_NO_ALTER},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    // the notice of the rename fails after the cached names changed
    ListenerOps ops = listener_ops_default;
    ops.ddl_notify = failing_notice;
    listener_ops = &ops;
    EXPECT_EQ(run("ALTER TABLE EMP RENAME COLUMN NAME TO LABEL"), ERR_NO_SUPPORT);
    EXPECT_EQ(run("ALTER TABLE EMP RENAME TO STAFF"), ERR_NO_SUPPORT);
    listener_ops = &listener_ops_default;
    Table* t = table("EMP");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->fields[1].name, "NAME");
    EXPECT_EQ(table("STAFF"), nullptr);
    EXPECT_EQ(str_of(SYSTAB_INDEXES, EMP, "KEYS"), "\"NAME\"");
    // then both work, the index keys following the column
    ASSERT_EQ(run("ALTER TABLE EMP RENAME COLUMN NAME TO LABEL"), 0) << _curr_thd->err_text;
    EXPECT_EQ(str_of(SYSTAB_INDEXES, EMP, "KEYS"), "\"LABEL\"");
    EXPECT_EQ(columns_of(EMP), (std::vector<std::string>{"0:ID", "1:LABEL"}));
    ASSERT_EQ(run("ALTER TABLE EMP RENAME TO STAFF"), 0) << _curr_thd->err_text;
    ASSERT_NE(table("STAFF"), nullptr);
    EXPECT_STREQ(table("STAFF")->fields[1].name, "LABEL");
    EXPECT_EQ(table("EMP"), nullptr);
}

TEST_F(AlterTest, DroppingAReferencedColumnTakesTheForeignKeyWithIt) {
    ASSERT_EQ(run("CREATE TABLE PAR (A INTEGER PRIMARY KEY, B INTEGER)"), 0) << _curr_thd->err_text;
    ASSERT_EQ(run("CREATE TABLE KID (X INTEGER, CONSTRAINT FK1 FOREIGN KEY (X) REFERENCES PAR(A))"), 0)
        << _curr_thd->err_text;
    Table* par = table("PAR");
    Table* kid = table("KID");
    ASSERT_NE(par, nullptr);
    ASSERT_NE(kid, nullptr);
    int par_id = par->hdr.obj_id, kid_id = kid->hdr.obj_id;
    ASSERT_EQ(sys_rows(SYSTAB_CONSTRAINTS, "REF_TABLE_ID", par_id), 1);
    ASSERT_EQ(run("ALTER TABLE PAR DROP COLUMN A"), 0) << _curr_thd->err_text;
    EXPECT_EQ(sys_rows(SYSTAB_CONSTRAINTS, "REF_TABLE_ID", par_id), 0);
    EXPECT_EQ(sys_rows(SYSTAB_INDEXES, "TABLE_ID", par_id), 0);
    Table* k = open_table(DB, kid_id, LOCK_NONE);
    ASSERT_NE(k, nullptr);
    int fkeys = 0;
    for (List* c = cons_first(k->constraints); c; c = cons_next(c))
        if (static_cast<Constraint*>(lfirst(c))->kind == CONS_FKEY) fkeys++;
    EXPECT_EQ(fkeys, 0);
}

TEST_F(AlterTest, ASetDefaultReadingATableIsNoColumnOption) {
    make_emp(2);
    struct Case {
        const char* sql;
        int err;
    } cases[] = {
        {"ALTER TABLE EMP ALTER NAME SET DEFAULT (SELECT MAX(NAME) FROM EMP)", ERR_TAB_5265},
        {"ALTER TABLE EMP ALTER ID SET DEFAULT (SELECT 1 FROM DUAL) + 1", ERR_TAB_5265},
        {"ALTER TABLE EMP ALTER ID SET DEFAULT 'abc'", 407},
        {"ALTER TABLE EMP ALTER ID SET DEFAULT 34", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    OMVar k = i4(EMP), c = i4(0);
    CScan s(DB, tab(SYSTAB_COLUMNS), "TABLE_ID", &k, false);
    s.add_key("COL_NO", &c);
    ASSERT_TRUE(s.begin() && s.next());
    const char* def = get_field_str(&s, "DEF_VAL");
    EXPECT_STREQ(def ? def : "NULL", "34") << "only the accepted default was stored";
}

// A foreign key added by ALTER TABLE needs the REFERENCES right of the user who sent the
// statement, although the work runs as the table's owner (here the administrator).
TEST_F(AlterTest, AnAddedForeignKeyNeedsTheSendersReferencesRight) {
    ASSERT_EQ(run("CREATE TABLE PAR (A INTEGER PRIMARY KEY, B INTEGER)"), 0) << _curr_thd->err_text;
    ASSERT_EQ(run("CREATE TABLE KID (X INTEGER, Y INTEGER)"), 0) << _curr_thd->err_text;
    const int par = table("PAR")->hdr.obj_id;
    // the foreign keys of KID that the catalog holds, by name
    auto fkeys = [&] {
        std::vector<std::string> v;
        OMVar k = i4(par);
        CScan s(DB, tab(SYSTAB_CONSTRAINTS), "REF_TABLE_ID", &k, false);
        if (s.begin())
            while (s.next()) v.push_back(get_field_str(&s, "CONS_NAME"));
        return v;
    };
    fs.dbc.curr_user_id = 7;
    _curr_thd->user_id = 7;
    test_auth_grant(DB, 7, 0, 0, 26);  // ALTER on everything, no REFERENCES
    const char* named = "ALTER TABLE KID ADD CONSTRAINT FK1 FOREIGN KEY (X) REFERENCES PAR(A)";
    const char* keyed = "ALTER TABLE KID ADD CONSTRAINT FK1 FOREIGN KEY (X) REFERENCES PAR";
    EXPECT_EQ(run(named), ERR_NO_REFERENCES_PRIV);
    EXPECT_EQ(run(keyed), ERR_NO_REFERENCES_PRIV) << "the primary key's columns need the right as well";
    EXPECT_EQ(_curr_thd->user_id, 7);
    EXPECT_TRUE(fkeys().empty());
    // the right on the referenced column is enough; on another column it is not
    test_auth_grant(DB, 7, par << 10 | 1, 6, 5);
    EXPECT_EQ(run(named), ERR_NO_REFERENCES_PRIV);
    test_auth_grant(DB, 7, par << 10 | 0, 6, 5);
    EXPECT_EQ(run(named), 0) << _curr_thd->err_text;
    EXPECT_EQ(fkeys(), (std::vector<std::string>{"FK1"}));
    // the right on the table serves the form without columns
    const char* second = "ALTER TABLE KID ADD CONSTRAINT FK2 FOREIGN KEY (Y) REFERENCES PAR";
    test_auth_clear();
    test_auth_grant(DB, 7, 0, 0, 26);
    EXPECT_EQ(run(second), ERR_NO_REFERENCES_PRIV);
    test_auth_grant(DB, 7, par, 5, 5);
    EXPECT_EQ(run(second), 0) << _curr_thd->err_text;
    const std::vector<std::string> now = fkeys();
    EXPECT_NE(std::find(now.begin(), now.end(), "FK2"), now.end());
}

TEST_F(AlterTest, DroppingAColumnRenumbersTheLargeObjectRowsAfterIt) {
    init_dml_exec();
    ov_store_ops = &lob_ops;
    // two large-object columns side by side after the dropped one: renumbered in the
    // wrong order, the second row would be moved onto the first one's number and again
    ASSERT_EQ(run("CREATE TABLE L (A INTEGER, B INTEGER, C CLOB, D CLOB, E INTEGER)"), 0) << _curr_thd->err_text;
    // (large-object values wait for their stores; the rows carry NULL there)
    ASSERT_EQ(run("INSERT INTO L VALUES (1, 10, NULL, NULL, 100), (2, 20, NULL, NULL, 200)"), 0)
        << _curr_thd->err_text;
    const int id = table("L")->hdr.obj_id;
    const std::vector<std::string> before = lob_rows(id);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(before[0].substr(0, 2), "2 ");
    ASSERT_EQ(before[1].substr(0, 2), "3 ");
    ASSERT_EQ(run("ALTER TABLE L DROP COLUMN B"), 0) << _curr_thd->err_text;
    // each row moved down once, keeping its stores
    EXPECT_EQ(lob_rows(id), (std::vector<std::string>{"1 " + before[0].substr(2), "2 " + before[1].substr(2)}));
    EXPECT_EQ(columns_of(id), (std::vector<std::string>{"0:A", "1:C", "2:D", "3:E"}));
    Table* t = table("L");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->lob_field_num, 2);
    EXPECT_EQ(t->lob_cols[0].field_no, 1);
    EXPECT_EQ(t->lob_cols[1].field_no, 2);
    EXPECT_EQ(t->lob_cols[0].gsto_no, table("L")->lob_cols[0].gsto_no);
    // the rows read under the new numbers
    std::vector<std::string> rows;
    CScan s(0, t, nullptr, nullptr, false);
    if (s.begin())
        while (s.next())
            rows.push_back(std::to_string(get_field_i4(&s, "A")) + " " + std::to_string(get_field_i4(&s, "E")) +
                           (cata_test_null(&s, "C") && cata_test_null(&s, "D") ? " null" : " value"));
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"1 100 null", "2 200 null"}));
}

TEST_F(AlterTest, AFailureAfterTheWorkLeavesTheCachedTableAsTheRolledBackCatalog) {
    make_emp(6);
    ASSERT_EQ(run("CREATE INDEX I1 ON EMP(ID)"), 0);
    const uint32_t heap = heap_of(EMP);
    const int acl = table("EMP")->acl_mask;
    const char* cases[] = {
        "ALTER TABLE EMP ADD C INTEGER",
        "ALTER TABLE EMP ADD D INTEGER DEFAULT 5",  // rewritten into new stores
        "ALTER TABLE EMP DROP COLUMN NAME",
        "ALTER TABLE EMP DISABLE INSERT, UPDATE",
        "ALTER TABLE EMP REBUILD HEAP",
    };
    int rows = 6;
    for (const char* sql : cases) {
        ASSERT_NE(cache_get_obj(DB, EMP), nullptr) << sql;
        EXPECT_EQ(failing_late([&] { return run(sql); }), ERR_NO_SUPPORT) << sql;
        // loaded again from the catalog, as it was cached before
        OMDBObj* o = cache_get_obj(DB, EMP);
        ASSERT_NE(o, nullptr) << sql;
        auto* t = reinterpret_cast<Table*>(o);
        EXPECT_EQ(t->field_num, 2) << sql;
        EXPECT_STREQ(t->fields[1].name, "NAME") << sql;
        EXPECT_EQ(t->acl_mask, acl) << sql;
        EXPECT_EQ(columns_of(EMP), (std::vector<std::string>{"0:ID", "1:NAME"})) << sql;
        EXPECT_EQ(heap_of(EMP), heap) << sql;
        EXPECT_EQ(t->gsto_no, heap) << sql;
        EXPECT_EQ(rows_in("I1"), rows) << sql;
        // rows still go to the table's own stores and index
        rows++;
        EXPECT_EQ(put(rows, "new"), 0) << sql << ": " << _curr_thd->err_text;
        EXPECT_EQ(rows_in("I1"), rows) << sql;
    }
    // and the statement itself still works afterwards
    ASSERT_EQ(run("ALTER TABLE EMP ADD C INTEGER"), 0) << _curr_thd->err_text;
    EXPECT_EQ(table("EMP")->field_num, 3);
}

}  // namespace

namespace {

// T1 (ID primary key, C with a CHECK, U unique) of three rows, its CHECK text analysed
// for dependencies as on a server (which opens the table while the ALTER runs).
struct AlterCheckedTest : AlterTest {
    const TabDependOps* saved_deps = nullptr;
    void start() override {
        AlterTest::start();
        init_dml_exec();
        saved_deps = tab_depend_ops;
        tab_depend_ops = &tab_depend_ops_anal;
    }
    void TearDown() override {
        tab_depend_ops = saved_deps;
        AlterTest::TearDown();
    }
    void make_t1() {
        ASSERT_EQ(run("CREATE TABLE T1 (ID INTEGER PRIMARY KEY, C INTEGER CHECK (C > 0), U INTEGER UNIQUE)"), 0)
            << _curr_thd->err_text;
        ASSERT_EQ(run("CREATE INDEX T1_C ON T1(C)"), 0) << _curr_thd->err_text;
        ASSERT_EQ(run("INSERT INTO T1 VALUES (1, 1, 10), (2, 2, 20), (3, 3, 30)"), 0) << _curr_thd->err_text;
    }
    // "ID C U [last]" per row of T1, read through the cached descriptor, sorted; last is
    // the named extra column (NULL shown as "-").
    static std::vector<std::string> rows(const char* last = nullptr) {
        std::vector<std::string> out;
        Table* t = table("T1");
        if (!t) return out;
        CScan s(0, t, nullptr, nullptr, false);
        if (s.begin())
            while (s.next()) {
                std::string r;
                for (const char* c : {"ID", "C", "U", last}) {
                    if (!c) continue;
                    if (!r.empty()) r += " ";
                    r += cata_test_null(&s, c) ? "-" : std::to_string(get_field_i4(&s, c));
                }
                out.push_back(r);
            }
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(AlterCheckedTest, ARewriteOfATableWithACheckCopiesIntoItsOwnNewStoresAndKeys) {
    make_t1();
    const int id = table("T1")->hdr.obj_id;
    for (const char* sql : {"ALTER TABLE T1 ADD D INTEGER DEFAULT 5", "ALTER TABLE T1 DROP COLUMN U"}) {
        const uint32_t heap = heap_of(id);
        ASSERT_EQ(run(sql), 0) << sql << ": " << _curr_thd->err_text;
        EXPECT_NE(heap_of(id), heap) << sql;
        EXPECT_EQ(table("T1")->gsto_no, heap_of(id)) << sql;
        // the keys and the plain index (the unique one goes with its column) hold the
        // copied rows once
        int indexes = 0;
        foreach (c, table("T1")->indexes) {
            EXPECT_EQ(check_index(static_cast<Index*>(lfirst(c))).rows, 3) << sql;
            indexes++;
        }
        EXPECT_EQ(indexes, std::string(sql).find("DROP") != std::string::npos ? 2 : 3) << sql;
    }
    std::vector<std::string> got;
    CScan s(0, table("T1"), nullptr, nullptr, false);
    if (s.begin())
        while (s.next())
            got.push_back(std::to_string(get_field_i4(&s, "ID")) + " " + std::to_string(get_field_i4(&s, "C")) + " " +
                          std::to_string(get_field_i4(&s, "D")));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"1 1 5", "2 2 5", "3 3 5"}));
    EXPECT_EQ(run("INSERT INTO T1 VALUES (4, 4, 1)"), 0) << _curr_thd->err_text;
    EXPECT_EQ(run("INSERT INTO T1 VALUES (3, 5, 1)"), ERR_DUP_VAL_ON_INDEX);
}

TEST_F(AlterCheckedTest, AFailedCopyLeavesTheOldTableReadableAndInForce) {
    make_t1();
    const int id = table("T1")->hdr.obj_id;
    const uint32_t heap = heap_of(id);
    const int stores = stores_of(id);
    // the copy fails after its first row, for a column change and for a rebuild in place
    setenv("SV_FAULTS", "tools.table_import.row:error", 1);
    init_fault_points();
    EXPECT_EQ(run("ALTER TABLE T1 ADD D INTEGER DEFAULT 1"), ERR_NO_SUPPORT);
    EXPECT_EQ(run("ALTER TABLE T1 REBUILD HEAP"), ERR_NO_SUPPORT);
    unsetenv("SV_FAULTS");
    init_fault_points();
    EXPECT_EQ(heap_of(id), heap);
    EXPECT_EQ(stores_of(id), stores);
    ASSERT_NE(table("T1"), nullptr);
    EXPECT_EQ(table("T1")->field_num, 3);
    EXPECT_EQ(table("T1")->gsto_no, heap);
    EXPECT_EQ(rows(), (std::vector<std::string>{"1 1 10", "2 2 20", "3 3 30"}));
    foreach (c, table("T1")->indexes) EXPECT_EQ(check_index(static_cast<Index*>(lfirst(c))).rows, 3);
    EXPECT_EQ(run("INSERT INTO T1 VALUES (4, 4, 40)"), 0) << _curr_thd->err_text;
    EXPECT_EQ(check_index(index_of("T1", "T1_C")).rows, 4);
    // and the statement runs once nothing stops the copy
    ASSERT_EQ(run("ALTER TABLE T1 ADD D INTEGER DEFAULT 1"), 0) << _curr_thd->err_text;
    EXPECT_EQ(rows("D"), (std::vector<std::string>{"1 1 10 1", "2 2 20 1", "3 3 30 1", "4 4 40 1"}));
    EXPECT_EQ(run("INSERT INTO T1 VALUES (2, 5, 50, 1)"), ERR_DUP_VAL_ON_INDEX);
}

}  // namespace

// test_ddl_table.cpp: CREATE TABLE through run_command: the SYS_TABLES, SYS_COLUMNS,
// SYS_OBJECTS and SYS_LOBS rows of a new table, IF NOT EXISTS, owners and schemas,
// identity sequences, the statement's errors, and a failed statement leaving nothing;
// session temporary and external tables, which live in the session alone.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "catalog/registry/registry.h"
#include "catalog/seams/schema_objs.h"
#include "catalog/schema_objects/sequence.h"
#include "catalog/tables/table_load.h"
#include "catalog/table_ddl/table_rebuild.h"
#include "catalog/table_ddl/table_create.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/fault.h"
#include "catalog/registry/obj_depends.h"
#include "core/settings.h"
#include "ddl_fixture.h"
#include "server/cata_seams.h"
#include "sql/analyze/analyze.h"
#include "sql/stored/stored_text.h"
#include "storage/btree/btidx.h"
#include "storage/road/file_table.h"
#include "storage/gstore/gstore.h"
#include "storage/file/mount.h"
#include "storage/storage_init.h"
#include "storage/heap/ov_store.h"
#include "storage/table/table_cons.h"
#include "tools/table_import.h"

namespace {

// The arguments of a sequence request that the identity test checks; the fake below ignores the
// rest.
struct SeqCall {
    int64_t start, max, step;
};
std::vector<SeqCall> g_seqs;
// Takes the place of the sequence creation: it writes no catalog row and returns a predictable id.
// The first call gives 0x200001, the second 0x200002, counted from the length of g_seqs, which
// start() empties.
int fake_sequence(int, const char*, int, bool, int64_t start, int64_t, int64_t max, int64_t step, int, bool,
                  const char*) {
    g_seqs.push_back({start, max, step});
    return 0x200000 + int(g_seqs.size());
}
// Large-object stores format a bitmap that table storage will own; a no-op here.
void no_bmp(Store*) {}
// Only the bitmap step is replaced. The default block release stays, so dropping a large-object
// store still goes through the real code.
const OvStoreOps lob_ops = {ov_store_ops_default.free_ov_blks, no_bmp};
// A large-object store whose bitmap cannot be formatted: the creation fails after the
// table's row, heap store and columns were made.
void failing_bmp(Store*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
const OvStoreOps failing_lob_ops = {ov_store_ops_default.free_ov_blks, failing_bmp};
std::vector<std::string> g_schemas;
int fake_create_schema(int, const char* name, int) {
    g_schemas.push_back(name);
    return 0;
}

// ops and chg live in the fixture because the global pointers aim at them while statements run.
// The remaining members hold the global settings and pointers that TearDown puts back.
struct DdlTableTest : DdlCataTest {
    int saved_copies = 0;
    bool saved_global = false;
    TableCreateOps ops{};
    TableChgOps chg{};
    const ConsTextOps* saved_text = nullptr;
    const TableLoadOps* saved_load = nullptr;
    void start() override {
        DdlCataTest::start();
        // Saved before install_stored_text_ops(), which is there to put the real compiling of
        // defaults and checks in place.
        saved_text = cons_text_ops;
        saved_load = table_load_ops;
        install_stored_text_ops();  // defaults and checks compile as on a server
        reg_storage_redo_appliers();  // a rolled-back statement's new stores are dropped
        saved_copies = g_def_copy_num;
        saved_global = g_support_global_tab;
        g_def_copy_num = 1;  // one node: one copy
        g_seqs.clear();
        g_schemas.clear();
        // Starts from the defaults so that only the creation of sequences is faked; the rest of
        // CREATE TABLE runs its real steps.
        ops = table_create_ops_default;
        ops.cmd_create_sequence = fake_sequence;
        table_create_ops = &ops;
        chg = table_chg_ops_default;
        chg.create_schema = fake_create_schema;
        table_chg_ops = &chg;
        fs.dbc.heap = g_mem;  // the session's list of temporary-table instances
        ov_store_ops = &lob_ops;
    }
    // The pointers are moved off the fixture's members before the base teardown, and the two
    // settings go back even if a test has changed them, as several do with g_support_global_tab.
    void TearDown() override {
        g_def_copy_num = saved_copies;
        g_support_global_tab = saved_global;
        table_create_ops = &table_create_ops_default;
        table_chg_ops = &table_chg_ops_default;
        ov_store_ops = &ov_store_ops_default;
        cons_text_ops = saved_text;
        table_load_ops = saved_load;
        DdlCataTest::TearDown();
    }
    // Columns of the SYS_TABLES row of that name (integers as text); empty when none.
    std::map<std::string, std::string> table_row(const char* name) {
        // The search is by name alone, in all schemas, so a test that uses the helper should give
        // a table name only once.
        OMVar k = text(name);
        CScan s(DB, tab(SYSTAB_TABLES), "TABLE_NAME", &k, false);
        std::map<std::string, std::string> m;
        if (!s.begin() || !s.next()) return m;
        for (const char* c : {"TABLE_ID", "USER_ID", "SCHEMA_ID", "TABLE_TYPE", "TEMP_TYPE", "FIELD_NUM", "GSTO_NO",
                              "COPY_NUM", "PCTFREE", "HOTSPOT_NUM", "ACL_MASK", "PARTI_TYPE", "PARTI_NUM"})
            m[c] = std::to_string(get_field_i4(&s, c));
        // A null key text is shown as "<null>", which keeps it apart from an empty one.
        m["PARTI_KEY"] = get_field_str(&s, "PARTI_KEY") ? get_field_str(&s, "PARTI_KEY") : "<null>";
        m["ON_COMMIT_DEL"] = get_field_bool(&s, "ON_COMMIT_DEL") ? "1" : "0";
        m["VALID"] = get_field_bool(&s, "VALID") ? "1" : "0";
        return m;
    }
    int table_id(const char* name) {
        auto r = table_row(name);
        // 0 stands for "no such table"; real ids begin at 0x100000.
        return r.empty() ? 0 : std::stoi(r["TABLE_ID"]);
    }
    // "NAME TYPE NOT_NULL SERIAL_ID DEF" per SYS_COLUMNS row in COL_NO order.
    std::vector<std::string> columns(int id) {
        OMVar k = i4(id);
        CScan s(DB, tab(SYSTAB_COLUMNS), "TABLE_ID", &k, false);
        // The scan promises no order, so the rows are gathered under COL_NO and the map gives them
        // back sorted. A column A INTEGER NOT NULL without identity or default reads "A INTEGER NN
        // 0".
        std::map<int, std::string> rows;
        if (s.begin())
            while (s.next()) {
                const char* def = get_field_str(&s, "DEF_VAL");
                rows[get_field_i4(&s, "COL_NO")] = std::string(get_field_str(&s, "COL_NAME")) + " " +
                                                   get_field_str(&s, "TYPE_NAME") + " " +
                                                   (get_field_bool(&s, "NOT_NULL") ? "NN" : "N") + " " +
                                                   std::to_string(get_field_i4(&s, "SERIAL_ID")) +
                                                   (def ? std::string(" ") + def : "");
            }
        std::vector<std::string> v;
        for (auto& [no, r] : rows) v.push_back(r);
        return v;
    }
    // "NAME KEYS P/U" per SYS_INDEXES row of the table, in index-id order.
    std::vector<std::string> index_rows(int id) {
        OMVar k = i4(id);
        CScan s(DB, tab(SYSTAB_INDEXES), "TABLE_ID", &k, false);
        // Sorted by INDEX_ID, which is the order of creation; the key tests rely on this when they
        // expect the primary index first. A primary index shows "PU", a plain unique one "U".
        std::map<int, std::string> rows;
        if (s.begin())
            while (s.next())
                rows[get_field_i4(&s, "INDEX_ID")] = std::string(get_field_str(&s, "INDEX_NAME")) + " " +
                                                     get_field_str(&s, "KEYS") + " " +
                                                     (get_field_bool(&s, "IS_PRIMARY") ? "P" : "") +
                                                     (get_field_bool(&s, "IS_UNIQUE") ? "U" : "");
        std::vector<std::string> v;
        for (auto& [no, r] : rows) v.push_back(r);
        return v;
    }
    // "TYPE NAME DEFINE" per SYS_CONSTRAINTS row of the table, in scan order.
    std::vector<std::string> cons_rows(int id) {
        OMVar k = i4(id);
        CScan s(DB, tab(SYSTAB_CONSTRAINTS), "TABLE_ID", &k, false);
        // Rows stay in scan order, so callers should look for the leading type letter rather than
        // a fixed position when a table has several constraints.
        std::vector<std::string> v;
        if (s.begin())
            while (s.next()) {
                const char* def = get_field_str(&s, "DEFINE");
                v.push_back(std::string(1, get_field_char(&s, "CONS_TYPE")) + " " + get_field_str(&s, "CONS_NAME") +
                            " " + (def ? def : "<null>"));
            }
        return v;
    }
};

using Strs = std::vector<std::string>;

TEST_F(DdlTableTest, PlainTableWritesItsRowsAndStoreAndLoadsBack) {
    // HOTSPOT 5000 lies above the cap on purpose: the row must hold g_max_hot_num, not the number
    // written.
    ASSERT_EQ(run("CREATE TABLE T1 (A INTEGER NOT NULL, B VARCHAR(20), C CHAR(4) NULL) PCTFREE 20 HOTSPOT 5000 "
                  "COMMENT 'first'"),
              0);
    auto r = table_row("T1");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r["TABLE_TYPE"], "0");
    EXPECT_EQ(r["TEMP_TYPE"], "0");
    EXPECT_EQ(r["FIELD_NUM"], "3");
    EXPECT_EQ(r["COPY_NUM"], "1") << "no COPY NUMBER: default_copy_num";
    EXPECT_EQ(r["PCTFREE"], "20");
    EXPECT_EQ(r["HOTSPOT_NUM"], std::to_string(g_max_hot_num)) << "hot spots are capped";
    EXPECT_EQ(r["ACL_MASK"], "15");
    EXPECT_EQ(r["VALID"], "1");
    const int id = std::stoi(r["TABLE_ID"]);
    EXPECT_GE(id, 0x100000);
    // A store is tagged with its owner as one 64-bit key, the database in the upper half and the
    // table id in the lower. Database 2 and table 0x100000 would give 0x0000000200100000.
    uint32_t heap = uint32_t(std::stoul(r["GSTO_NO"]));
    EXPECT_TRUE(check_gstore_obj_key(heap, uint64_t(DB) << 32 | uint32_t(id))) << "the heap store is the table's";
    // VARCHAR is recorded under the type name CHAR, so B and C read alike here. C's explicit NULL
    // gives the same as saying nothing.
    EXPECT_EQ(columns(id), (Strs{"A INTEGER NN 0", "B CHAR N 0", "C CHAR N 0"}));
    ObjInfo o = get_obj_info(DB, 1, "T1");
    // 5 is the registry's type number for a table; the dependency rows further down use it too.
    EXPECT_EQ(o.type, 5);
    EXPECT_EQ(o.obj_id, id);
    // the committed table opens from its rows
    Table* t = open_table(DB, "T1", LOCK_NONE, 0);
    // Opening builds the descriptor from the rows just written, so this also checks that the
    // loader can read what CREATE TABLE stored.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->field_num, 3);
    EXPECT_TRUE(t->fields[0].not_null);
}

TEST_F(DdlTableTest, IfNotExistsChangesNothingAndANameInUseIsRefused) {
    ASSERT_EQ(run("CREATE TABLE T1 (A INTEGER)"), 0);
    const int id = table_id("T1");
    // The column list differs from the existing table's, so a statement that replaced the table or
    // added to it would show in columns().
    EXPECT_EQ(run("CREATE TABLE IF NOT EXISTS T1 (X INTEGER, Y INTEGER)"), 0);
    EXPECT_EQ(table_id("T1"), id);
    EXPECT_EQ(columns(id), (Strs{"A INTEGER N 0"}));
    EXPECT_EQ(run("CREATE TABLE T1 (X INTEGER)"), 364);
    // a system table's name is taken in the system database's schema
    EXPECT_EQ(run("CREATE TABLE SYS_TABLES (X INTEGER)"), 364);
}

TEST_F(DdlTableTest, ColumnCountLimit) {
    // Builds a statement with n columns: for n = 2 it gives "CREATE TABLE W2 (C0 INTEGER, C1
    // INTEGER)". The number in the table name keeps the two runs apart.
    auto sql = [](int n) {
        std::string s = "CREATE TABLE W" + std::to_string(n) + " (";
        for (int i = 0; i < n; i++) s += (i ? ", C" : "C") + std::to_string(i) + " INTEGER";
        return s + ")";
    };
    // 1023 is the largest accepted count and 1024 the first refused one, so the pair pins both
    // sides of the limit.
    EXPECT_EQ(run(sql(1023).c_str()), 0);
    EXPECT_EQ(table_row("W1023")["FIELD_NUM"], "1023");
    EXPECT_EQ(run(sql(1024).c_str()), 882);
    EXPECT_TRUE(table_row("W1024").empty());
}

TEST_F(DdlTableTest, CopiesFromTheSettingAndTheirRange) {
    // 0 is taken as "not given" and falls back to g_def_copy_num, which start() sets to 1. A
    // number out of range, such as 4, is an error and is not cut down.
    EXPECT_EQ(run("CREATE TABLE C0 (A INTEGER) COPY NUMBER 0"), 0);
    EXPECT_EQ(table_row("C0")["COPY_NUM"], "1");
    EXPECT_EQ(run("CREATE TABLE C4 (A INTEGER) COPY NUMBER 4"), 313);
    EXPECT_TRUE(table_row("C4").empty());
}

TEST_F(DdlTableTest, ATableInAnotherUsersSchemaBelongsToItsOwner) {
    // The schema's id (300) and its owner (7) differ on purpose, so the checks can tell which of
    // them went into USER_ID. Neither is the current user, 1.
    committed([] { insert_schema(DB, 300, 7, "U7"); });
    ASSERT_EQ(run("CREATE TABLE U7.T (A INTEGER)"), 0);
    auto r = table_row("T");
    EXPECT_EQ(r["USER_ID"], "7");
    EXPECT_EQ(r["SCHEMA_ID"], "300");
}

TEST_F(DdlTableTest, TemporaryAndPartitionedForms) {
    // a global temporary table: rows, no store; only with support_global_tab
    EXPECT_EQ(run("CREATE GLOBAL TEMPORARY TABLE G1 (A INTEGER) ON COMMIT DELETE ROWS"), 403);
    // No reset is needed at the end of the test, because TearDown restores the saved value.
    g_support_global_tab = true;
    ASSERT_EQ(run("CREATE GLOBAL TEMPORARY TABLE G1 (A INTEGER) ON COMMIT DELETE ROWS"), 0);
    auto g = table_row("G1");
    // TEMP_TYPE 2 is a global temporary table, whose definition is in the catalog; a session
    // temporary table has 1 and no row at all. GSTO_NO 0 says that no heap store was made with the
    // definition.
    EXPECT_EQ(g["TEMP_TYPE"], "2");
    EXPECT_EQ(g["GSTO_NO"], "0");
    EXPECT_EQ(g["ON_COMMIT_DEL"], "1");
    // a range-partitioned table: no table store, the key text, one row per partition
    ASSERT_EQ(run("CREATE TABLE P1 (A INTEGER, B INTEGER) PARTITION BY RANGE(A) PARTITIONS "
                  "((10), (MAXVALUES))"),
              0);
    auto p = table_row("P1");
    // A partitioned table owns no heap store itself, so its number is 0, and SYS_PARTIS must have
    // one row for each of the two partitions.
    EXPECT_EQ(p["GSTO_NO"], "0");
    EXPECT_EQ(p["PARTI_TYPE"], "1");
    EXPECT_EQ(p["PARTI_NUM"], "2");
    // The key is stored as a quoted column name, ready to be read as a column list again.
    EXPECT_EQ(p["PARTI_KEY"], "\"A\"");
    EXPECT_EQ(sys_rows(SYSTAB_PARTIS, "TABLE_ID", std::stoi(p["TABLE_ID"])), 2);
}

TEST_F(DdlTableTest, LargeObjectColumnsGetAStorePerPartitionAndSubpartition) {
    ASSERT_EQ(run("CREATE TABLE L1 (A INTEGER, B CLOB, C BLOB)"), 0);
    const int id = table_id("L1");
    // Without partitions there is one row per large-object column: one for B and one for C.
    EXPECT_EQ(sys_rows(SYSTAB_LOBS, "TABLE_ID", id), 2);
    ASSERT_EQ(run("CREATE TABLE L2 (A INTEGER, B CLOB) PARTITION BY RANGE(A) PARTITIONS ((10), (MAXVALUES)) "
                  "SUBPARTITION BY HASH(A) SUBPARTITIONS 3"),
              0);
    // Two partitions with three subpartitions each make six stores for the single CLOB: two rows,
    // each packing three store numbers of four bytes, 12 bytes in all.
    const int id2 = table_id("L2");
    OMVar k = i4(id2);
    CScan s(DB, tab(SYSTAB_LOBS), "TABLE_ID", &k, false);
    int rows = 0;
    ASSERT_TRUE(s.begin());
    while (s.next()) {
        rows++;
        // COL_NO counts from 0, so B, the second column, is 1.
        EXPECT_EQ(get_field_i4(&s, "COL_NO"), 1);
        const uint8_t* b = get_field_bin(&s, "LOB_GSTOS");
        ASSERT_EQ(get_field_len(&s, "LOB_GSTOS"), 12) << "three little-endian store numbers";
        for (int j = 0; j < 3; j++) {
            // Put together byte by byte, so the check does not depend on the byte order of the
            // machine or on alignment. The bytes 05 01 00 00 give 0x105.
            uint32_t n = uint32_t(b[4 * j]) | uint32_t(b[4 * j + 1]) << 8 | uint32_t(b[4 * j + 2]) << 16 |
                         uint32_t(b[4 * j + 3]) << 24;
            EXPECT_TRUE(check_gstore_obj_key(n, uint64_t(DB) << 32 | uint32_t(id2)));
        }
    }
    EXPECT_EQ(rows, 2);
}

TEST_F(DdlTableTest, StatementErrors) {
    // Without this the global temporary cases would stop at error 403 and not reach the errors
    // they are meant to show.
    g_support_global_tab = true;
    // This PARENT has no key index. The cases that name it in a foreign key fail for other
    // reasons, so none of them needs one.
    committed([] { make_table(0x101000, "PARENT"); });
    struct Case {
        const char* sql;
        int err;
    };
    // Each statement breaks one rule, and the name E1 is used throughout, which works only as long
    // as each case leaves nothing behind. The long one has eight columns of 8000 characters, 64000
    // together, to exceed the row size.
    const Case cases[] = {
        {"CREATE TABLE E1 (A INTEGER) ON COMMIT DELETE ROWS", 1221},
        {"CREATE TABLE E1 ()", 469},
        {"CREATE TABLE E1 (A INTEGER, a INTEGER)", 225},
        {"CREATE TABLE E1 (A INTEGER NOT NULL NULL)", 211},
        {"CREATE TABLE E1 (A VARCHAR(10) IDENTITY)", 908},
        {"CREATE TABLE E1 (A INTEGER IDENTITY DEFAULT 3)", 920},
        {"CREATE TABLE E1 (A INTEGER DEFAULT 1 DEFAULT 2)", 212},
        {"CREATE TABLE E1 (A ROWVERSION, B ROWVERSION)", 221},
        {"CREATE TABLE E1 (A NOSUCHTYPE)", 70},
        {"CREATE TABLE E1 (A INTEGER, B INTEGER, UNIQUE (A, B), UNIQUE (A, B))", 921},
        {"CREATE TABLE E1 (A INTEGER REFERENCES E1)", 257},
        {"CREATE TABLE E1 (A INTEGER, B INTEGER REFERENCES E1 (A))", 150},
        {"CREATE TABLE E1 (A INTEGER REFERENCES NOSUCH)", 191},
        {"CREATE TABLE E1 (A INTEGER, FOREIGN KEY (Z) REFERENCES PARENT)", 256},
        {"CREATE GLOBAL TEMPORARY TABLE E1 (A INTEGER, FOREIGN KEY (A) REFERENCES PARENT (ID))", 1235},
        {"CREATE GLOBAL TEMPORARY TABLE E1 (A INTEGER) PARTITION BY HASH(A) PARTITIONS 2", 479},
        {"CREATE TABLE E1 (A INTEGER, B INTEGER, PRIMARY KEY (A), UNIQUE (B)) ORGANIZATION INDEX", 449},
        {"CREATE TABLE E1 (A INTEGER) ORGANIZATION INDEX", 475},
        {"CREATE TABLE E1 (A INTEGER) SUBPARTITION BY HASH(A) SUBPARTITIONS 2", 480},
        {"CREATE TABLE E1 (A INTEGER) ENCRYPT BY 'NOSUCH'", 1172},
        {"CREATE TABLE E1 (A CHAR(8000), B CHAR(8000), C CHAR(8000), D CHAR(8000), E CHAR(8000), F CHAR(8000), "
         "G CHAR(8000), H CHAR(8000))",
         918},
        {"CREATE TABLE E1 (A INTEGER) ORGANIZATION EXTERNAL (LOCATION '../x')", 336},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.sql), c.err) << c.sql;
        EXPECT_TRUE(table_row("E1").empty()) << c.sql;
        // The registry is checked as well as the table row, because a left-over entry alone would
        // keep the name taken.
        EXPECT_EQ(get_obj_info(DB, 1, "E1").type, 0) << c.sql;
    }
}

TEST_F(DdlTableTest, ForeignKeyTypesMustBeTheReferencedOnes) {
    committed([] {
        make_table(0x101000, "PARENT");
        // A bare REFERENCES PARENT takes the primary key, so PARENT needs a primary index here.
        // The same index is why a reference to NAME is refused: that column has no key.
        add_index(0x101000, 0x101001, "PK_PARENT", "\"ID\"", true, index_store(0x101000));
    });
    // The types must be the same, not merely convertible: BIGINT against the INTEGER key fails.
    // The next case has two columns against a key of one.
    EXPECT_EQ(run("CREATE TABLE C1 (X BIGINT REFERENCES PARENT)"), 259);
    EXPECT_EQ(run("CREATE TABLE C1 (X INTEGER, Y INTEGER, FOREIGN KEY (X, Y) REFERENCES PARENT)"), 1046);
    EXPECT_EQ(run("CREATE TABLE C1 (X INTEGER REFERENCES PARENT (NAME))"), 150);
    ASSERT_EQ(run("CREATE TABLE C1 (X INTEGER REFERENCES PARENT)"), 0);
    OMVar k = i4(table_id("C1"));
    CScan s(DB, tab(SYSTAB_CONSTRAINTS), "TABLE_ID", &k, false);
    ASSERT_TRUE(s.begin() && s.next());
    EXPECT_EQ(std::string(1, get_field_char(&s, "CONS_TYPE")), "F");
}

TEST_F(DdlTableTest, AFailureAfterTheFirstRowsLeavesNoRowOrStore) {
    // A large-object store whose bitmap cannot be formatted fails after the table's row,
    // heap store and columns were made: the rollback takes them away.
    ov_store_ops = &failing_lob_ops;
    // The CLOB is what makes the statement fail; the other columns and the default are there so
    // that rows exist which the rollback has to remove.
    EXPECT_NE(run("CREATE TABLE F1 (A INTEGER, B INTEGER DEFAULT 1, C CLOB)"), 0);
    // Put back before the checks, so the good table below is made with the working operations.
    ov_store_ops = &lob_ops;
    EXPECT_TRUE(table_row("F1").empty());
    EXPECT_EQ(get_obj_info(DB, 1, "F1").type, 0);
    EXPECT_EQ(delay_gstore_count(), 0) << "the new chain went with the statement, nothing waits for another";
    // the id was given back with the rollback: the next table takes it, so no row of
    // the failed one can name it
    ASSERT_EQ(run("CREATE TABLE F2 (A INTEGER)"), 0);
    const int id = table_id("F2");
    // If a column row of F1 had survived, it would appear here under the reused id, and the list
    // would hold more than A.
    EXPECT_EQ(columns(id), (Strs{"A INTEGER N 0"}));
}

// The name without its generated tail: "PK_IDX_S123..." -> "PK_IDX_S".
std::string gen_prefix(const std::string& row) {
    size_t at = row.find("_S");
    // The tail is cut after "_S": in "PK_IDX_S123" it is found at 6, so 8 characters are kept. A
    // text without "_S" comes back whole and then fails the comparison visibly.
    return at == std::string::npos ? row : row.substr(0, at + 2);
}

TEST_F(DdlTableTest, KeyIndexesArePrimaryFirstWithGeneratedNamesAndLoadWithTheTable) {
    // The unique column B is written before the primary key, yet the primary index must get the
    // lower id, so the order comes from the kind of key and not from the text.
    ASSERT_EQ(run("CREATE TABLE K1 (A INTEGER, B INTEGER UNIQUE, C INTEGER, PRIMARY KEY (A, C))"), 0);
    const int id = table_id("K1");
    auto idx = index_rows(id);
    ASSERT_EQ(idx.size(), 2u);
    EXPECT_EQ(gen_prefix(idx[0]), "PK_IDX_S");
    // The leading blank ties the match to the start of the key list, and the column order A, C
    // must be that of the PRIMARY KEY clause.
    EXPECT_NE(idx[0].find(" \"A\",\"C\" PU"), std::string::npos) << idx[0];
    EXPECT_EQ(gen_prefix(idx[1]), "UK_IDX_S");
    EXPECT_NE(idx[1].find(" \"B\" U"), std::string::npos) << idx[1];
    // the constraint rows carry generated names too
    int p = 0, u = 0;
    // The type letters are counted instead of relying on positions, since cons_rows() returns the
    // rows in scan order.
    for (const std::string& c : cons_rows(id)) {
        if (c[0] == 'P') {
            p++;
            EXPECT_EQ(c.substr(0, 6), "P PK_S") << c;
        }
        if (c[0] == 'U') {
            u++;
            EXPECT_EQ(c.substr(0, 6), "U UK_S") << c;
        }
    }
    EXPECT_EQ(p, 1);
    EXPECT_EQ(u, 1);
    Table* t = open_table(DB, "K1", LOCK_NONE, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(length(t->indexes), 2);
    // a named primary key keeps its name for the constraint
    ASSERT_EQ(run("CREATE TABLE K2 (A INTEGER CONSTRAINT K2_PK PRIMARY KEY)"), 0);
    auto c2 = cons_rows(table_id("K2"));
    ASSERT_EQ(c2.size(), 1u);
    // The blank after K2_PK belongs to the check: it shows that the given name ends there and no
    // generated tail was added.
    EXPECT_EQ(c2[0].substr(0, 8), "P K2_PK ");
}

TEST_F(DdlTableTest, AnIndexOrganisedTableIsMadeAndOpensOverItsPrimaryIndex) {
    for (const char* sql : {"CREATE TABLE IO1 (A INTEGER PRIMARY KEY, B VARCHAR(10)) ORGANIZATION INDEX",
                            "CREATE TABLE IO2 (A INTEGER, B INTEGER, PRIMARY KEY (A, B)) ORGANIZATION INDEX "
                            "PARTITION BY RANGE(A) PARTITIONS (P1 VALUES LESS THAN (10), P2 VALUES LESS THAN (20))"}) {
        // The error text is printed because a failure of either form would otherwise show only a
        // number.
        ASSERT_EQ(run(sql), 0) << sql << ": " << _curr_thd->err_text;
    }
    Table* t = open_table(DB, "IO1", LOCK_NONE, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, TAB_IOT);
    ASSERT_NE(t->iot_index, nullptr);
    EXPECT_TRUE(t->iot_index->iot);
    // The organising index hangs on iot_index and not in the list of secondary indexes, so code
    // that walks t->indexes does not meet it. It still has its row in SYS_INDEXES, as the next
    // check shows.
    EXPECT_EQ(t->indexes, nullptr);
    auto idx = index_rows(table_id("IO1"));
    ASSERT_EQ(idx.size(), 1u);
    EXPECT_NE(idx[0].find(" \"A\" PU"), std::string::npos) << idx[0];
    Table* p = open_table(DB, "IO2", LOCK_NONE, 0);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->iot_index, nullptr);
    // the organising index is local: it holds the rows, partition by partition
    EXPECT_TRUE(p->iot_index->IS_LOCAL);
    // The index has as many partitions as the table, since the rows of each table partition lie in
    // the index partition beside it.
    EXPECT_EQ(p->iot_index->PARTI_NUM, 2);
    EXPECT_EQ(p->parti_num, 2);
    // the primary index is the only one it may have
    EXPECT_EQ(run("CREATE INDEX IO1_B ON IO1(B)"), 449);
}

TEST_F(DdlTableTest, APrimaryKeyAndAUniqueKeyOnTheSameColumnsGiveOneIndex) {
    // The unique key adds nothing to a primary key on the same columns in the same order, so it is
    // dropped silently, constraint row included. Two equal UNIQUE clauses are an error instead,
    // 921 in StatementErrors.
    ASSERT_EQ(run("CREATE TABLE K3 (A INTEGER, B INTEGER, PRIMARY KEY (A, B), UNIQUE (A, B))"), 0);
    const int id = table_id("K3");
    auto idx = index_rows(id);
    ASSERT_EQ(idx.size(), 1u);
    EXPECT_NE(idx[0].find("PU"), std::string::npos) << idx[0];
    auto cons = cons_rows(id);
    ASSERT_EQ(cons.size(), 1u);
    EXPECT_EQ(cons[0][0], 'P');
    // in another order the keys differ: two indexes
    ASSERT_EQ(run("CREATE TABLE K4 (A INTEGER, B INTEGER, PRIMARY KEY (A, B), UNIQUE (B, A))"), 0);
    EXPECT_EQ(index_rows(table_id("K4")).size(), 2u);
}

// The loader opens a serial column's sequence: one fake record stands for it.
Sequence* fake_open_sequence(int, int) {
    // Static, because the caller keeps the returned pointer after the call ends.
    static Sequence seq{};
    return &seq;
}

TEST_F(DdlTableTest, IdentityColumnsGetASequenceByTypeAndAUniqueIndex) {
    // The copy keeps the other sequence operations as they are. It is declared before the
    // restorer, so it is destroyed after it and seq_ops does not point at a dead object in
    // between.
    SeqOps seqs = *seq_ops;
    seqs.open_sequence = fake_open_sequence;
    const SeqOps* saved = seq_ops;
    seq_ops = &seqs;
    // A failing ASSERT leaves the test function at once, so seq_ops is put back by a destructor
    // and not by a last statement that might be skipped.
    struct Restore {
        const SeqOps* p;
        ~Restore() { seq_ops = p; }
    } restore{saved};
    ASSERT_EQ(run("CREATE TABLE S1 (A INTEGER IDENTITY, B VARCHAR(10))"), 0);
    ASSERT_EQ(run("CREATE TABLE S2 (A BIGINT IDENTITY(5, 0))"), 0);
    ASSERT_EQ(g_seqs.size(), 2u);
    EXPECT_EQ(g_seqs[0].start, 1);
    // The upper limit follows the column type: 2147483647 for INTEGER, and the largest 64-bit
    // value for BIGINT.
    EXPECT_EQ(g_seqs[0].max, 2147483647);
    EXPECT_EQ(g_seqs[0].step, 1);
    EXPECT_EQ(g_seqs[1].start, 5);
    EXPECT_EQ(g_seqs[1].max, INT64_C(9223372036854775807));
    EXPECT_EQ(g_seqs[1].step, 1) << "an increment of 0 counts as 1";
    const int id = table_id("S1");
    // The first fake sequence has id 0x200001, which columns() prints in decimal as 2097153. The
    // column is NOT NULL although the statement did not say so.
    EXPECT_EQ(columns(id)[0], "A INTEGER NN " + std::to_string(0x200001)) << "NOT NULL, the sequence's id";
    auto idx = index_rows(id);
    ASSERT_EQ(idx.size(), 1u);
    // Only "U" follows the key: an identity column gets a unique index, but does not become the
    // primary key.
    EXPECT_NE(idx[0].find(" \"A\" U"), std::string::npos) << idx[0];
}

TEST_F(DdlTableTest, DefaultsAndChecksAreStoredAndCompiledWhenTheTableLoads) {
    TableLoadOps load = *table_load_ops;  // the fixture's check maker is a fake
    // The real maker is put back in a copy of the load operations, because this test counts
    // conditions that really compiled. TearDown restores table_load_ops, so the local copy is not
    // used afterwards.
    load.make_check_val = table_load_ops_default.make_check_val;
    table_load_ops = &load;
    ASSERT_EQ(run("CREATE TABLE D1 (A INTEGER DEFAULT 40 + 2, B BOOLEAN DEFAULT TRUE, C VARCHAR(10) "
                  "DEFAULT 'x', D INTEGER CHECK (D > 0), CHECK (A < 100 OR D IS NULL))"),
              0);
    const int id = table_id("D1");
    auto cols = columns(id);
    ASSERT_EQ(cols.size(), 4u);
    // The default is stored as text rebuilt from the parsed expression, each operand in brackets,
    // and is not reduced to 42.
    EXPECT_EQ(cols[0], "A INTEGER N 0 (40) + (2)");
    EXPECT_EQ(cols[1], "B BOOLEAN N 0 TRUE");
    EXPECT_EQ(cols[2], "C CHAR N 0 'x'");
    // D's own CHECK and the table's CHECK are stored alike, so two rows of type C are expected.
    int checks = 0;
    for (const std::string& c : cons_rows(id))
        if (c[0] == 'C') checks++;
    EXPECT_EQ(checks, 2);
    Table* t = open_table(DB, "D1", LOCK_NONE, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t->fields[0].def_val, nullptr) << "the default compiled at load";
    int valid = 0;
    // A condition that failed to compile would still be in the list but not marked valid, so the
    // flag is counted along with the kind.
    foreach (c, t->constraints) {
        auto* k = static_cast<Constraint*>(lfirst(c));
        if (k->kind == CONS_CHECK && k->valid) valid++;
    }
    EXPECT_EQ(valid, 2) << "both conditions compiled";
}

// A sequence SQ and a function FN(X INTEGER) RETURN INTEGER as the schema-object catalog
// will give them; until it exists only fakes can be named by a default.
constexpr int DEP_SEQ = 0x300100, DEP_FN = 0x300200;
// The records the lookup fakes hand out. They live on the stack of the one test that uses them,
// reached through g_dep, which is null outside it.
struct DepObjs {
    Sequence seq{};
    Procedure fn{};
    FormalParam x{};
};
DepObjs* g_dep = nullptr;
bool named(const char* a, const char* b) { return a && strcasecmp(a, b) == 0; }
// The lookups answer to the names SQ and FN whatever the database and schema; for other names they
// return null, which stands for "not found".
Sequence* dep_seq(int, int, const char* name, int) { return named(name, "SQ") ? &g_dep->seq : nullptr; }
Sequence* dep_seq_by_id(int, int id) { return id == DEP_SEQ ? &g_dep->seq : nullptr; }
Procedure* dep_fn(int, int, const char* name, int) { return named(name, "FN") ? &g_dep->fn : nullptr; }
PLPackage* no_pack(int, int, const char*, int) { return nullptr; }
TType* no_udt(int, int, const char*, int) { return nullptr; }
Procedure* no_member(PLPackage*, const char*, List*) { return nullptr; }
Procedure* no_type_member(TType*, const char*, int, List*) { return nullptr; }
// Filled by position, so the order must follow the members of SchemaObjOps: sequence, function,
// package, user type, then the members of the last two.
const SchemaObjOps dep_ops = {dep_seq, dep_fn, no_pack, no_udt, no_member, no_type_member};

// (OBJ_TYPE1, OWNER_ID1, OBJ_ID1, OWNER_ID2) of the rows whose dependant is the table.
std::multiset<std::tuple<int, int, int, int>> depends_of(int db, int table_id) {
    // A multiset ignores the order of the rows but keeps duplicates, so a dependency written twice
    // would make the comparison fail.
    std::multiset<std::tuple<int, int, int, int>> out;
    OMVar k = DdlCataTest::i4(table_id);
    CScan s(db, sys_tables[SYSTAB_DEPENDS], "OBJ_ID2", &k, false);
    if (s.begin())
        while (s.next()) {
            EXPECT_EQ(get_field_i4(&s, "OBJ_TYPE2"), 5);
            out.insert({get_field_i4(&s, "OBJ_TYPE1"), get_field_i4(&s, "OWNER_ID1"), get_field_i4(&s, "OBJ_ID1"),
                        get_field_i4(&s, "OWNER_ID2")});
        }
    return out;
}

// The numbers cross over: the sequence has type 8 and owner 7, the function type 7 and owner 8. An
// entry {8, 7, DEP_SEQ, 1} therefore reads type 8, owner 7, the sequence's id, and the table's
// owner 1.
TEST_F(DdlTableTest, ObjectsADefaultCallsAreDependenciesOfTheTableUntilItIsDropped) {
    DepObjs objs;
    g_dep = &objs;
    objs.seq.hdr.db_id = DB;
    objs.seq.hdr.obj_id = DEP_SEQ;
    objs.seq.hdr.schema_id = 1;
    objs.seq.hdr.owner_id = 7;
    // The fields are plain char pointers, hence the casts; the literals behind them must not be
    // written to.
    objs.x.name = const_cast<char*>("X");
    objs.x.type = SysTypeI4;
    objs.x.precision = -1;
    objs.x.mode = 1;
    objs.fn.name = const_cast<char*>("FN");
    objs.fn.db_id = DB;
    objs.fn.schema_id = 1;
    objs.fn.user_id = 8;
    objs.fn.obj_id = DEP_FN;
    objs.fn.valid = 1;
    objs.fn.ret_type = SysTypeI4;
    objs.fn.ret_prec = -1;
    objs.fn.params = lappend(nullptr, &objs.x);
    SeqOps seqs = *seq_ops;
    seqs.open_sequence = dep_seq_by_id;
    // The members take the current global pointers when restore is made, so it has to stand before
    // the assignments below. Its destructor also runs when an ASSERT ends the test early.
    struct Restore {
        const SeqOps* seqs = seq_ops;
        const SchemaObjOps* objs = schema_obj_ops;
        const TabDependOps* deps = tab_depend_ops;
        const TableTransferOps* transfer = table_transfer_ops;
        ~Restore() {
            table_transfer_ops = transfer;
            seq_ops = seqs;
            schema_obj_ops = objs;
            tab_depend_ops = deps;
            g_dep = nullptr;
        }
    } restore;
    seq_ops = &seqs;
    schema_obj_ops = &dep_ops;
    // The registry entries repeat the owner, schema, id and type set in the records above; the two
    // have to be changed together.
    reg_obj_info(DB, 7, 1, DEP_SEQ, "SQ", 8, false);
    reg_obj_info(DB, 8, 1, DEP_FN, "FN", 7, false);
    g_support_global_tab = true;

    const std::multiset<std::tuple<int, int, int, int>> both = {{8, 7, DEP_SEQ, 1}, {7, 8, DEP_FN, 1}};
    struct Case {
        const char* sql;
        const char* name;
        std::multiset<std::tuple<int, int, int, int>> want;
    };
    // DP2 uses the sequence in two columns and DP3 calls FN within FN, and each is expected once:
    // a table has one row per object, not one per use. DP5 computes only from constants and
    // depends on nothing.
    const Case cases[] = {
        {"CREATE TABLE DP1 (A BIGINT DEFAULT SQ.NEXTVAL, B INTEGER DEFAULT FN(3) + 1, C INTEGER DEFAULT 5)", "DP1",
         both},
        {"CREATE TABLE DP2 (A BIGINT DEFAULT SQ.NEXTVAL, B BIGINT DEFAULT SQ.NEXTVAL)", "DP2", {{8, 7, DEP_SEQ, 1}}},
        {"CREATE TABLE DP3 (A INTEGER DEFAULT FN(FN(1)), B BIGINT DEFAULT SQ.NEXTVAL) PARTITION BY RANGE(A) "
         "PARTITIONS ((10), (MAXVALUES))",
         "DP3", both},
        {"CREATE GLOBAL TEMPORARY TABLE DP4 (A INTEGER DEFAULT FN(2))", "DP4", {{7, 8, DEP_FN, 1}}},
        {"CREATE TABLE DP5 (A INTEGER DEFAULT 40 + 2)", "DP5", {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(c.sql), 0) << c.sql;
        // The id is taken before the drop, because afterwards the table's row is gone and the name
        // would give 0.
        const int id = table_id(c.name);
        ASSERT_NE(id, 0) << c.sql;
        EXPECT_EQ(depends_of(DB, id), c.want) << c.sql;
        ASSERT_EQ(run((std::string("DROP TABLE ") + c.name).c_str()), 0) << c.name;
        EXPECT_TRUE(depends_of(DB, id).empty()) << "dropping " << c.name << " removes its rows";
    }
    // ALTER TABLE rebuilds the rows from the stored defaults through the same walk (an
    // added column with a default copies the rows)
    tab_depend_ops = &tab_depend_ops_anal;
    table_transfer_ops = &table_transfer_ops_import;
    ASSERT_EQ(run("CREATE TABLE DP7 (A INTEGER DEFAULT 1)"), 0);
    const int id7 = table_id("DP7");
    ASSERT_EQ(run("ALTER TABLE DP7 ADD B INTEGER DEFAULT FN(4)"), 0) << _curr_thd->err_text;
    EXPECT_EQ(depends_of(DB, id7), (std::multiset<std::tuple<int, int, int, int>>{{7, 8, DEP_FN, 1}}));
    ASSERT_EQ(run("ALTER TABLE DP7 ADD C BIGINT DEFAULT SQ.NEXTVAL"), 0) << _curr_thd->err_text;
    // The function's row must survive the second ALTER without being doubled: the rows are rebuilt
    // for all defaults, not only for the added column.
    EXPECT_EQ(depends_of(DB, id7), both);
    ASSERT_EQ(run("DROP TABLE DP7"), 0);
    // a statement failing after its columns (a large-object store without its bitmap)
    // takes their dependency rows back with the rollback
    ov_store_ops = &failing_lob_ops;
    EXPECT_NE(run("CREATE TABLE DP6 (A BIGINT DEFAULT SQ.NEXTVAL, C CLOB)"), 0);
    ov_store_ops = &lob_ops;
    EXPECT_TRUE(table_row("DP6").empty());
    // The failed table has no id left to search by, so the scan goes by the sequence instead. That
    // also covers the earlier tables, each of which must have lost its rows when it was dropped.
    OMVar k = i4(DEP_SEQ);
    CScan s(DB, sys_tables[SYSTAB_DEPENDS], "OBJ_ID1", &k, false);
    EXPECT_FALSE(s.begin()) << "nothing depends on the sequence any more";
}

TEST_F(DdlTableTest, BadDefaultsAndChecksLeaveNoTable) {
    struct Case {
        const char* sql;
        int err;
    };
    // The cases fall into groups: a default whose type cannot become the column's (407), a
    // subquery in a default or a check (1283), a check that is not a condition (1050) and a check
    // on an unknown column (624).
    const Case cases[] = {
        {"CREATE TABLE E2 (A INTEGER DEFAULT 'abc')", 407},
        {"CREATE TABLE E2 (A DATE DEFAULT TRUE)", 407},
        {"CREATE TABLE E2 (A INTEGER DEFAULT (SELECT 1 FROM DUAL))", 1283},
        {"CREATE TABLE E2 (A INTEGER CHECK (A > (SELECT 1 FROM DUAL)))", 1283},
        {"CREATE TABLE E2 (A INTEGER CHECK (A + 1))", 1050},
        {"CREATE TABLE E2 (A INTEGER, CHECK (NOSUCH > 0))", 624},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.sql), c.err) << c.sql;
        EXPECT_TRUE(table_row("E2").empty()) << c.sql;
    }
}

}  // namespace

namespace {

// The numbers of the temporary stores in use now.
std::vector<uint32_t> tmp_stores_in_use() {
    std::vector<uint32_t> v;
    // Probes a fixed span of four pages of numbers from the base; a store numbered beyond it would
    // not be counted. Callers compare the list before and after a statement, so stores already in
    // use do no harm.
    for (uint32_t n = TMP_GSTO_BASE; n < TMP_GSTO_BASE + 4 * TMP_GSTO_PAGE; n++)
        if (get_tmp_gstore(n)) v.push_back(n);
    return v;
}

TEST_F(DdlTableTest, ASessionTemporaryTableIsTheSessionsAloneAndLeavesNoCatalogRow) {
    const auto stores_before = tmp_stores_in_use();
    // One statement with a key, a default, a check and a large object, so that each kind of store
    // and entry is present and its release can be checked at the drop.
    ASSERT_EQ(run("CREATE TEMPORARY TABLE TT (ID INTEGER PRIMARY KEY, NAME VARCHAR(10) DEFAULT 'x', "
                  "N INTEGER CHECK (N > 0), L CLOB) ON COMMIT DELETE ROWS"),
              0);
    EXPECT_TRUE(table_row("TT").empty());
    EXPECT_EQ(get_obj_info(DB, 1, "TT").type, 0);
    Table* t = get_temp_table("TT");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->temp_type, 1);
    EXPECT_EQ(t->kind, TAB_HEAP);
    EXPECT_GE(t->hdr.obj_id, 0x40000000) << "an id of the temporary range";
    EXPECT_EQ(t->hdr.schema_id, 1);
    EXPECT_TRUE(t->on_commit_del);
    EXPECT_EQ(t->copy_num, 1);
    EXPECT_EQ(t->hotspot_num, 1);
    EXPECT_TRUE(gsto_is_tmp(t->gsto_no)) << "the rows live in a store of this node";
    ASSERT_EQ(t->lob_field_num, 1);
    // Field numbers count from 0, so L, the fourth column, is 3.
    EXPECT_EQ(t->lob_cols[0].field_no, 3);
    EXPECT_TRUE(gsto_is_tmp(t->lob_cols[0].gsto_no));
    EXPECT_TRUE(t->fields[0].not_null) << "a primary-key column";
    EXPECT_NE(t->fields[1].def_val, nullptr) << "the default is compiled at once";
    // the key index is the descriptor's alone, and so are the key and CHECK entries
    ASSERT_EQ(length(t->indexes), 1);
    auto* idx = static_cast<Index*>(lfirst(t->indexes));
    EXPECT_TRUE(idx->IS_PRIMARY);
    EXPECT_TRUE(gsto_is_tmp(idx->slots[0].head));
    EXPECT_EQ(sys_rows(SYSTAB_INDEXES, "TABLE_ID", t->hdr.obj_id), 0);
    EXPECT_EQ(sys_rows(SYSTAB_CONSTRAINTS, "TABLE_ID", t->hdr.obj_id), 0);
    int kinds = 0;
    // Sets one bit per constraint kind, which makes the order in the list irrelevant; two entries
    // of the same kind would look like one.
    for (List* c = t->constraints; c; c = lnext(c)) kinds |= 1 << static_cast<Constraint*>(lfirst(c))->kind;
    EXPECT_EQ(kinds, 1 << 0 | 1 << CONS_CHECK);
    // The numbers are copied now because the descriptor goes with the drop, after which t and idx
    // must not be read.
    const uint32_t heap = t->gsto_no, lob = t->lob_cols[0].gsto_no, key = idx->slots[0].head;
    // a second one of that name in the session; an ordinary table may not take it either
    EXPECT_EQ(run("CREATE TEMPORARY TABLE TT (A INTEGER)"), ERR_TAB_EXIST);
    // A foreign key may not lead to a session's table either, even from another table of the same
    // session.
    EXPECT_EQ(run("CREATE TEMPORARY TABLE T2 (A INTEGER, FOREIGN KEY (A) REFERENCES TT (ID))"), ERR_TAB_5257);
    // a kept plan's use refuses the drop (the drop's own error for a session table)
    t->hdr.use_cnt = 1;
    EXPECT_EQ(run("DROP TABLE TT"), ERR_DROP_TABLE_IN_USE);
    EXPECT_EQ(get_temp_table("TT"), t);
    // The count was raised by hand, so it has to be lowered by hand, or the next drop would be
    // refused as well.
    t->hdr.use_cnt = 0;
    // DROP needs no catalog row and frees the stores at once
    EXPECT_EQ(run("DROP TABLE TT"), 0);
    EXPECT_EQ(get_temp_table("TT"), nullptr);
    for (uint32_t n : {heap, lob, key}) EXPECT_EQ(get_tmp_gstore(n), nullptr) << n;
    // Comparing the full list catches stores that the three numbers above do not cover.
    EXPECT_EQ(tmp_stores_in_use(), stores_before);
}

TEST_F(DdlTableTest, AFailedSessionTableLeavesNoTableAndNoStore) {
    const auto stores_before = tmp_stores_in_use();
    // after its stores and key index were made
    setenv("SV_FAULTS", "stmt.create_table.rows:error", 1);
    // The setting is read by this call, so it must follow setenv(); the second call after
    // unsetenv() disarms the point again. The result is kept in err so that disarming happens
    // before a check can fail.
    init_fault_points();
    int err = run("CREATE TEMPORARY TABLE TF (ID INTEGER PRIMARY KEY, L BLOB)");
    unsetenv("SV_FAULTS");
    init_fault_points();
    EXPECT_EQ(err, ERR_NO_SUPPORT);
    EXPECT_EQ(get_temp_table("TF"), nullptr);
    // The session's list itself must be empty, since an unfinished descriptor could stay linked
    // there even if the lookup by name missed it.
    EXPECT_EQ(fs.dbc.temp_tables, nullptr);
    EXPECT_EQ(tmp_stores_in_use(), stores_before) << "the rollback dropped every store once";
    // an identity column draws from an in-memory sequence of the session's table
    EXPECT_EQ(run("CREATE TEMPORARY TABLE TI (A INTEGER IDENTITY(3, 2))"), 0);
    Table* ti = get_temp_table("TI");
    ASSERT_NE(ti, nullptr);
    // The sequence hangs directly on the field, and IDENTITY(3, 2) starts at 3 and steps by 2, so
    // the first draws are 3 and 5.
    Sequence* seq = ti->fields[0].serial_seq;
    ASSERT_NE(seq, nullptr);
    EXPECT_TRUE(seq->temporary);
    EXPECT_EQ(get_next_seq_val(seq), 3);
    EXPECT_EQ(get_next_seq_val(seq), 5);
    // and the name is free for a good table afterwards
    EXPECT_EQ(run("CREATE TEMPORARY TABLE TF (ID INTEGER PRIMARY KEY, L BLOB)"), 0);
    EXPECT_NE(get_temp_table("TF"), nullptr);
}

TEST_F(DdlTableTest, TheEndOfASessionClosesEveryTemporaryTable) {
    const auto stores_before = tmp_stores_in_use();
    ASSERT_EQ(run("CREATE TEMPORARY TABLE A1 (ID INTEGER PRIMARY KEY)"), 0);
    ASSERT_EQ(run("CREATE TEMPORARY TABLE A2 (ID INTEGER, C CLOB)"), 0);
    // Both tables must be on the list, so the close below has to go past the first entry.
    EXPECT_EQ(length(fs.dbc.temp_tables), 2);
    // as a connection's teardown runs it: possibly on a thread serving no session
    _curr_thd->session = nullptr;
    // The session is passed as an argument because the thread has none at this point; the function
    // must not depend on _curr_thd->session.
    close_session_temp_tables(&fs.dbc);
    // Needed before the checks: get_temp_table() takes only a name and has to find the session
    // through the thread.
    _curr_thd->session = &fs.dbc;
    EXPECT_EQ(fs.dbc.temp_tables, nullptr);
    EXPECT_EQ(get_temp_table("A1"), nullptr);
    EXPECT_EQ(tmp_stores_in_use(), stores_before);
}

// A folder of the mount table for external tables, removed afterwards.
struct ExternalDir {
    std::string dir;
    ExternalDir() {
        // A writable array and not a pointer to a literal, because mkdtemp() replaces the X
        // characters in place.
        char tmpl[] = "/tmp/sv-ext-XXXXXX";
        dir = mkdtemp(tmpl);
        add_mount("/EXT", dir.c_str());
    }
    ~ExternalDir() {
        // only this mapping goes: the fixture's own folders stay mounted
        for (MountEntry** p = &g_mount_list; *p; p = &(*p)->next)
            if (strcmp((*p)->logical, "/EXT") == 0) {
                *p = (*p)->next;
                break;
            }
        std::filesystem::remove_all(dir);
    }
    // Writes exactly the bytes of text, without a final zero or an added line end, so the test
    // decides where the last record stops.
    void write(const char* name, const std::string& text) const {
        FILE* f = fopen((dir + "/" + name).c_str(), "w");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
};

TEST_F(DdlTableTest, AnExternalTableIsAFileTableOfTheSession) {
    ExternalDir ext;
    // Two records ended by a line feed with fields split by a comma, matching the separators in
    // the statement below.
    ext.write("rows.txt", "1,a\n2,b\n");
    ASSERT_EQ(run("CREATE TABLE E1 (A INTEGER, B VARCHAR(10)) ORGANIZATION EXTERNAL (DEFAULT DIR '/EXT/' "
                  "ACCESS PARAMETERS (RECORDS DELIMITED BY X'0A' FIELDS TERMINATED BY ',' BADFILE 'e1.bad' "
                  "MISSING FIELD VALUES ARE 0) LOCATION 'rows.txt')"),
              0);
    EXPECT_TRUE(table_row("E1").empty());
    // The cast is meaningful only for a descriptor of kind TAB_FILE, which is checked directly
    // after the null test and before the file fields are read.
    auto* ft = static_cast<FileTable*>(get_temp_table("E1"));
    ASSERT_NE(ft, nullptr);
    EXPECT_EQ(ft->kind, TAB_FILE);
    EXPECT_EQ(ft->temp_type, 1);
    EXPECT_EQ(ft->file_format, FILE_FMT_TEXT);
    EXPECT_TRUE(ft->path_from_sql) << "confined again when a scan opens it";
    // The stored path is the resolved one, so the expected value is resolved too; on a system
    // where /tmp is a symbolic link the two would otherwise differ.
    EXPECT_EQ(std::string(ft->path), std::filesystem::canonical(ext.dir).string() + "/rows.txt");
    EXPECT_EQ(std::string(ft->location), "/EXT/rows.txt") << "DEFAULT DIR joined without its '/'";
    EXPECT_EQ(std::string(ft->bad_file), "/EXT/e1.bad");
    EXPECT_EQ(std::string(ft->missing_value), "0");
    // Separators are compared by their stored length, since they are byte strings and need not end
    // in a zero. X'0A' is a single line feed.
    EXPECT_EQ(std::string(ft->row_sep, size_t(ft->row_sep_len)), "\n");
    EXPECT_EQ(std::string(ft->col_sep, size_t(ft->col_sep_len)), ",");
    EXPECT_EQ(ft->record_num, 10000) << "what the planner expects of a file";
    EXPECT_EQ(ft->gsto_no, 0u);
    // without access parameters: rows of lines, fields between blanks
    ASSERT_EQ(run("CREATE TABLE E2 (A INTEGER) ORGANIZATION EXTERNAL (DEFAULT DIR '/EXT' LOCATION 'rows.txt')"), 0);
    auto* e2 = static_cast<FileTable*>(get_temp_table("E2"));
    ASSERT_NE(e2, nullptr);
    EXPECT_EQ(std::string(e2->row_sep, size_t(e2->row_sep_len)), "\n");
    // The folder is given without a closing slash here and with one for E1; both forms find
    // rows.txt.
    EXPECT_EQ(std::string(e2->col_sep, size_t(e2->col_sep_len)), " ");
    // a ROW source need not exist yet
    ASSERT_EQ(run("CREATE TABLE E3 (A INTEGER) ORGANIZATION EXTERNAL (TYPE row DEFAULT DIR '/EXT' "
                  "LOCATION 'later.dat')"),
              0);
    // TYPE row selects the heap format, and later.dat does not exist. A text source must exist at
    // creation, as the none.txt case shows.
    EXPECT_EQ(static_cast<FileTable*>(get_temp_table("E3"))->file_format, FILE_FMT_HEAP);
    // an index has no place on a file
    EXPECT_EQ(run("CREATE INDEX X1 ON E1(A)"), ERR_INDEX_ON_SPECIAL_TABLE);
    EXPECT_EQ(run("DROP TABLE E1"), 0);
    EXPECT_EQ(get_temp_table("E1"), nullptr);

    // This file is already in place when the BADFILE case runs: the statement must refuse to take
    // over an existing file. E1's bad file was not there, so it was accepted.
    ext.write("e9.bad", "");
    struct Case {
        const char* sql;
        int err;
    };
    const std::string sep33(33, 'x');
    // Kept in a named string because the case table stores only the pointer from c_str(), which
    // has to stay valid through the loop.
    const std::string long_sep = "CREATE TABLE E9 (A INTEGER) ORGANIZATION EXTERNAL (DEFAULT DIR '/EXT' ACCESS "
                                 "PARAMETERS (RECORDS DELIMITED BY '" + sep33 +
                                 "' FIELDS TERMINATED BY ',') LOCATION 'rows.txt')";
    // The folder must be a mounted one and may not climb out of it by "..", both giving ERR_PATH.
    // Keys and partitions are refused on a file, and a separator of 33 characters is too long
    // while an empty one is too short.
    const Case cases[] = {
        {"CREATE TABLE E9 (A INTEGER) ORGANIZATION EXTERNAL (DEFAULT DIR '/EXT' LOCATION 'none.txt')", 885},
        {"CREATE TABLE E9 (A INTEGER) ORGANIZATION EXTERNAL (DEFAULT DIR '/EXT' ACCESS PARAMETERS (RECORDS "
         "DELIMITED BY X'0A' FIELDS TERMINATED BY ',' BADFILE 'e9.bad') LOCATION 'rows.txt')",
         ERR_FILE_EXIST},
        {"CREATE TABLE E9 (A INTEGER) ORGANIZATION EXTERNAL (DEFAULT DIR '/NOMOUNT' LOCATION 'rows.txt')", ERR_PATH},
        {"CREATE TABLE E9 (A INTEGER) ORGANIZATION EXTERNAL (DEFAULT DIR '/EXT/../..' LOCATION 'rows.txt')", ERR_PATH},
        {"CREATE TABLE E9 (A INTEGER PRIMARY KEY) ORGANIZATION EXTERNAL (DEFAULT DIR '/EXT' LOCATION 'rows.txt')", 883},
        {"CREATE TABLE E9 (A INTEGER) ORGANIZATION EXTERNAL (DEFAULT DIR '/EXT' LOCATION 'rows.txt') "
         "PARTITION BY HASH(A) PARTITIONS 2",
         884},
        {"CREATE TABLE E9 (A INTEGER) ORGANIZATION EXTERNAL (DEFAULT DIR '/EXT' ACCESS PARAMETERS (RECORDS "
         "DELIMITED BY X'0A' FIELDS TERMINATED BY ',' MISSING FIELD VALUES ARE A + 1) LOCATION 'rows.txt')",
         ERR_BAD_DEFAULT_EXPR},
        {long_sep.c_str(), ERR_VALUE_OUT_OF_RANGE},
        {"CREATE TABLE E9 (A INTEGER) ORGANIZATION EXTERNAL (DEFAULT DIR '/EXT' ACCESS PARAMETERS (RECORDS "
         "DELIMITED BY '' FIELDS TERMINATED BY ',') LOCATION 'rows.txt')",
         ERR_VALUE_OUT_OF_RANGE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.sql), c.err) << c.sql;
        // Looked up among the session's tables, since an external table has no catalog row that
        // could show a left-over.
        EXPECT_EQ(get_temp_table("E9"), nullptr) << c.sql;
    }
}

}  // namespace

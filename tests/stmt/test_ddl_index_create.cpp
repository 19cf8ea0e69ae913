// test_ddl_index_create.cpp: CREATE INDEX through run_command on a real catalog over
// tables filled with insert_table_row: every row found through the new index, the KEYS
// text, the same keys in another letter case, locality, partitioned indexes, the
// "IDX_UK" constraint, and failures (duplicates, a failing build, unsupported kinds)
// that leave no SYS_INDEXES or SYS_CONSTRAINTS row, no store and no descriptor entry.
#include <gtest/gtest.h>

#include <string>

#include "catalog/systables/ids.h"
#include "core/fault.h"
#include "ddl_index_fixture.h"
#include "core/base/cluster_facts.h"
#include "stmt/tables/ddl_index.h"
#include "stmt/tables/ddl_index_int.h"
#include "storage/table/table_cons.h"

namespace {

// Row by row: from 8,192 rows an index is built by the sorted build, whose steps run on
// task workers this fixture does not start (sql.index_build_bulk covers that build).
TEST_F(DdlIndexTest, AnIndexOverExistingRowsFindsEveryRow) {
    const int n = 8000;
    make_emp(n);
    ASSERT_EQ(run("CREATE INDEX I1 ON EMP(ID)"), 0);
    EXPECT_EQ(str_of(SYSTAB_INDEXES, EMP, "INDEX_NAME"), "I1");
    EXPECT_EQ(str_of(SYSTAB_INDEXES, EMP, "KEYS"), "\"ID\"");
    Table* t = table("EMP");
    Index* idx = index_of("EMP", "I1");
    ASSERT_NE(idx, nullptr);
    EXPECT_TRUE(idx->ready);
    EXPECT_TRUE(t->fields[0].key_used);
    IndexCheckResult c = check_index(idx);
    EXPECT_EQ(c.rows, n);
    EXPECT_EQ(c.order_errors, 0);
    for (int i = 1; i <= n; i++) ASSERT_EQ(found(idx, t, i), 1) << i;
    EXPECT_EQ(found(idx, t, n + 1), 0);
    // a new row reaches the index like any other
    committed([&] { put_rows(table("EMP"), n + 1, 1); });
    EXPECT_EQ(found(index_of("EMP", "I1"), table("EMP"), n + 1), 1);
    // no constraint for a plain index
    EXPECT_EQ(sys_rows(SYSTAB_CONSTRAINTS, "TABLE_ID", EMP), 0);
}

TEST_F(DdlIndexTest, KeysTextsAndTheSameKeysInAnotherLetterCase) {
    make_emp(20);
    ASSERT_EQ(run("CREATE INDEX I1 ON EMP(ID, NAME DESC)"), 0);
    EXPECT_EQ(str_of(SYSTAB_INDEXES, EMP, "KEYS"), "\"ID\",\"NAME\" DESC");
    struct Case {
        const char* sql;
        int err;
    };
    const Case cases[] = {
        {"CREATE INDEX I2 ON EMP(\"id\", \"Name\" DESC)", ERR_IDX_EXIST},  // same keys, other case
        {"CREATE INDEX I1 ON EMP(NAME)", ERR_IDX_EXIST},                   // same name
        {"CREATE INDEX I3 ON EMP(ID, NAME)", 0},                           // DESC makes it another key
        {"CREATE INDEX I4 ON NOSUCH(ID)", ERR_TAB_NO_EXIST},
        {"CREATE INDEX I5 ON EMP(NOPE)", ERR_FIELD_NO_EXIST},
        {"CREATE INDEX I6 ON SYS_TABLES(TABLE_ID)", ERR_NO_SUPPORT},
        {"CREATE UNIQUE INDEX I7 ON EMP(ID) INDEXTYPE IS RTREE", ERR_KEY_INDEX_NOT_BTREE},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    EXPECT_EQ(sys_rows(SYSTAB_INDEXES, "TABLE_ID", EMP), 2);
    // a descending key finds its rows as an ascending one does
    Index* idx = index_of("EMP", "I1");
    ASSERT_NE(idx, nullptr);
    EXPECT_EQ(check_index(idx).rows, 20);
}

TEST_F(DdlIndexTest, AUniqueIndexRegistersItsConstraintAndRefusesLaterDuplicates) {
    make_emp(30);
    ASSERT_EQ(run("CREATE UNIQUE INDEX U1 ON EMP(ID)"), 0);
    std::string name = str_of(SYSTAB_CONSTRAINTS, EMP, "CONS_NAME");
    EXPECT_EQ(name.rfind("IDX_UK_S", 0), 0u) << name;
    EXPECT_EQ(str_of(SYSTAB_CONSTRAINTS, EMP, "CONS_TYPE"), "U");
    EXPECT_EQ(str_of(SYSTAB_CONSTRAINTS, EMP, "DEFINE"), "\"ID\"");
    Table* t = table("EMP");
    List* c = cons_first(t->constraints);
    ASSERT_NE(c, nullptr);
    auto* k = static_cast<CheckUKey*>(lfirst(c));
    EXPECT_EQ(k->kind, CONS_UNIQUE);
    EXPECT_EQ(k->index, index_of("EMP", "U1"));
    EXPECT_STREQ(k->name, name.c_str());
    int err = 0;
    TransCtl* tc = begin();
    as(tc);
    err = raised([&] { put_rows(table("EMP"), 5, 1); });
    as(own);
    rollback(tc);
    EXPECT_EQ(err, ERR_DUP_VAL_ON_INDEX);
}

TEST_F(DdlIndexTest, FailuresLeaveNoIndexRowOrStore) {
    make_emp(40, 7);  // NAME repeats
    int stores = stores_of(EMP);
    // duplicates under UNIQUE: the build's ERR_DUP_VAL_ON_INDEX
    EXPECT_EQ(run("CREATE UNIQUE INDEX U1 ON EMP(NAME)"), ERR_DUP_VAL_ON_INDEX);
    expect_nothing_left(EMP, "EMP", stores);
    // an R-tree over a column that is not spatial is refused before anything is written
    EXPECT_EQ(run("CREATE INDEX R1 ON EMP(ID) INDEXTYPE IS RTREE"), ERR_COL_NOT_INDEXABLE);
    expect_nothing_left(EMP, "EMP", stores);
    // a full-text index reads the words of one column only
    EXPECT_EQ(run("CREATE INDEX F1 ON EMP(NAME, ID) INDEXTYPE IS FULL_TEXT FOR EVERY 2 VOCABLE"),
              ERR_IDX_KEY_ONE_COLUMN);
    expect_nothing_left(EMP, "EMP", stores);
    // a store failing under the build
    setenv("SV_FAULTS", "exec.index_build.row:error", 1);
    init_fault_points();
    int err = run("CREATE UNIQUE INDEX U2 ON EMP(ID)");
    unsetenv("SV_FAULTS");
    init_fault_points();
    EXPECT_EQ(err, ERR_STORE_DISK_ALLOC);
    expect_nothing_left(EMP, "EMP", stores);
    // and the table takes a good index afterwards
    EXPECT_EQ(run("CREATE UNIQUE INDEX U2 ON EMP(ID)"), 0);
    EXPECT_EQ(sys_rows(SYSTAB_INDEXES, "TABLE_ID", EMP), 1);
    EXPECT_EQ(stores_of(EMP), stores + 1);
}

TEST_F(DdlIndexTest, LocalityOnAPartitionedTable) {
    make_pt(100);
    int stores = stores_of(PT);
    // not given, not unique: local, one store per table partition
    ASSERT_EQ(run("CREATE INDEX L1 ON PT(NAME)"), 0);
    Index* l1 = index_of("PT", "L1");
    ASSERT_NE(l1, nullptr);
    EXPECT_TRUE(l1->IS_LOCAL);
    EXPECT_EQ(l1->PARTI_NUM, 2);
    EXPECT_EQ(sys_rows(SYSTAB_IDX_PARTIS, "INDEX_ID", l1->index_id), 2);
    EXPECT_EQ(check_index(l1).rows, 100);
    EXPECT_EQ(stores_of(PT), stores + 2);
    // unique, not led by the partition key: silently one global store
    ASSERT_EQ(run("CREATE UNIQUE INDEX G1 ON PT(NAME, ID)"), 0);
    Index* g1 = index_of("PT", "G1");
    ASSERT_NE(g1, nullptr);
    EXPECT_FALSE(g1->IS_LOCAL);
    EXPECT_EQ(g1->PARTI_TYPE, 0);
    EXPECT_EQ(sys_rows(SYSTAB_IDX_PARTIS, "INDEX_ID", g1->index_id), 0);
    EXPECT_EQ(check_index(g1).rows, 100);
    // the same with LOCAL is refused
    EXPECT_EQ(run("CREATE UNIQUE INDEX G2 ON PT(NAME DESC) LOCAL"), ERR_PART_KEY_NOT_INDEX_COLS);
    // unique led by the partition key: local
    ASSERT_EQ(run("CREATE UNIQUE INDEX U1 ON PT(ID) LOCAL"), 0);
    Index* u1 = index_of("PT", "U1");
    ASSERT_NE(u1, nullptr);
    EXPECT_TRUE(u1->IS_LOCAL);
    EXPECT_TRUE(u1->clip);
    Table* t = table("PT");
    for (int i : {1, 49, 50, 100}) EXPECT_EQ(found(u1, t, i), 1) << i;
}

TEST_F(DdlIndexTest, AGlobalPartitionedIndexAndItsClauseErrors) {
    make_pt(60);
    ASSERT_EQ(run("CREATE INDEX G1 ON PT(ID) GLOBAL PARTITION BY RANGE(ID) PARTITIONS "
                  "((30), P VALUES LESS THAN (10), (MAXVALUES))"),
              0);
    Index* g1 = index_of("PT", "G1");
    ASSERT_NE(g1, nullptr);
    EXPECT_FALSE(g1->IS_LOCAL);
    EXPECT_EQ(g1->PARTI_NUM, 3);
    EXPECT_STREQ(g1->parti_names[0], "P");
    EXPECT_STREQ(g1->parti_names[1], "IDX_PART1");
    EXPECT_STREQ(g1->parti_names[2], "IDX_PART2");
    EXPECT_EQ(str_of(SYSTAB_INDEXES, PT, "PARTI_KEY"), "\"ID\"");
    EXPECT_EQ(check_index(g1).rows, 60);
    Table* t = table("PT");
    for (int i : {1, 9, 10, 29, 30, 60}) EXPECT_EQ(found(g1, t, i), 1) << i;
    struct Case {
        const char* sql;
        int err;
    };
    const Case cases[] = {
        {"CREATE INDEX G2 ON PT(NAME) GLOBAL PARTITION BY HASH(ID) PARTITIONS 2 "
         "SUBPARTITION BY HASH(NAME) SUBPARTITIONS 2",
         ERR_ROW_NO_PARTITION},
        {"CREATE UNIQUE INDEX G3 ON PT(NAME) GLOBAL PARTITION BY RANGE(ID) PARTITIONS ((10), (MAXVALUES))",
         ERR_PART_KEY_NOT_INDEX_COLS},
        {"CREATE INDEX G4 ON PT(NAME) GLOBAL PARTITION BY RANGE(NOPE) PARTITIONS ((10))", ERR_BAD_PART_KEY},
        {"CREATE INDEX G5 ON PT(NAME) GLOBAL PARTITION BY RANGE(ID) PARTITIONS (IDX_PART1 VALUES LESS THAN (5), "
         "(10))",
         ERR_PART_NAME_REPEATED},
    };
    int stores = stores_of(PT);
    for (const Case& c : cases) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    EXPECT_EQ(stores_of(PT), stores);
    EXPECT_EQ(sys_rows(SYSTAB_INDEXES, "TABLE_ID", PT), 1);
}

TEST_F(DdlIndexTest, ASessionTemporaryTableGetsNoCatalogRow) {
    make_emp(10);
    Table* t = table("EMP");
    ASSERT_NE(t, nullptr);
    List* l = parse_request(&fs.dbc, "CREATE INDEX T1 ON EMP(ID)");
    auto* s = static_cast<IndexStmt*>(lfirst(l));
    t->temp_type = 1;
    Index* idx = nullptr;
    int err = raised([&] { idx = create_index(s, false); });
    t->temp_type = 0;
    ASSERT_EQ(err, 0);
    ASSERT_NE(idx, nullptr);
    EXPECT_GE(idx->index_id, FIRST_TEMP_OBJ_ID);
    EXPECT_EQ(sys_rows(SYSTAB_INDEXES, "TABLE_ID", EMP), 0);
    EXPECT_EQ(sys_rows(SYSTAB_CONSTRAINTS, "TABLE_ID", EMP), 0);
    EXPECT_TRUE(idx->ready);
    EXPECT_EQ(check_index(idx).rows, 10);
}

TEST_F(DdlIndexTest, TheWorkerForTableDdlWritesNoConstraintAndKeepsTheKeyTexts) {
    make_emp(5);
    List* l = parse_request(&fs.dbc, "CREATE UNIQUE INDEX K1 ON EMP(ID)");
    auto* s = static_cast<IndexStmt*>(lfirst(l));
    TransCtl* c = begin();
    as(c);
    int err = raised([&] { (void)create_index(s, true); });
    as(own);
    commit(c);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(sys_rows(SYSTAB_INDEXES, "TABLE_ID", EMP), 1);
    EXPECT_EQ(sys_rows(SYSTAB_CONSTRAINTS, "TABLE_ID", EMP), 0);
    EXPECT_EQ(cons_first(table("EMP")->constraints), nullptr);
}

TEST(IndexRetry, OnlyANodeFailureOnAClusterIsRetriedAndACancelStopsIt) {
    int saved = max_node_num;
    struct Case {
        int nodes, number;
        bool again;
    };
    const Case cases[] = {{1, ERR_NODE_FAILED, false},
                          {2, ERR_NODE_FAILED, true},
                          {2, ERR_DUP_VAL_ON_INDEX, false},
                          {3, ERR_STORE_DISK_ALLOC, false}};
    for (const Case& c : cases) {
        max_node_num = c.nodes;
        EXPECT_EQ(index_retry_wanted(c.number), c.again) << c.nodes << " " << c.number;
    }
    Thd* thd = _curr_thd;
    thd->kill_flag = 101;
    max_node_num = 2;
    int err = -1;
    try {
        (void)index_retry_wanted(ERR_NODE_FAILED);
    } catch (const OMEx& e) {
        err = e.number;
    }
    thd->kill_flag = 0;
    max_node_num = saved;
    EXPECT_EQ(err, ERR_ABORT);
}

}  // namespace

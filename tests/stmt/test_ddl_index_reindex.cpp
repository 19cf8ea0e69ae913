// test_ddl_index_reindex.cpp: REINDEX through run_command over filled tables: every
// index of a table rebuilt with one wait each, one index, one partition of a local index,
// the errors of both forms, and a failed rebuild that leaves the index not valid and
// empty (the mark committed) until a later REINDEX repairs it, the table's lock
// reference given back on every way out.
#include <gtest/gtest.h>

#include <vector>

#include "catalog/cache/listeners.h"
#include "core/fault.h"
#include "ddl_index_fixture.h"
#include "stmt/tables/ddl_index.h"

namespace {

// The notices sent: action, index and the value's first byte (-1 without a value).
struct Notice {
    int action, arg, value;
    bool operator==(const Notice& o) const { return action == o.action && arg == o.arg && value == o.value; }
};
std::vector<Notice> g_notices;
int record_notice(int, int, int action, int arg, OMVar* v) {
    g_notices.push_back({action, arg, v ? int(*static_cast<const uint8_t*>(var_data(v))) : -1});
    return 0;
}

struct ReindexTest : DdlIndexTest {
    ListenerOps ops = listener_ops_default;
    void start() override {
        DdlIndexTest::start();
        ops.ddl_notify = record_notice;
        listener_ops = &ops;
    }
    void TearDown() override {
        listener_ops = &listener_ops_default;
        DdlIndexTest::TearDown();
    }
    // EMP with n rows and indexes I1 (ID) and I2 (NAME); the counters cleared.
    void emp_with_indexes(int n) {
        make_emp(n);
        ASSERT_EQ(run("CREATE INDEX I1 ON EMP(ID)"), 0);
        ASSERT_EQ(run("CREATE INDEX I2 ON EMP(NAME)"), 0);
        g_index_sleeps = 0;
        g_notices.clear();
    }
    static bool ref_held(int table_id) { return holds(table_obj_lock(DB, table_id)); }
};

constexpr int REINDEX_NOTICE = 12;

TEST_F(ReindexTest, EveryIndexOfATableIsRebuiltWithOneWaitEach) {
    emp_with_indexes(200);
    ASSERT_EQ(run("REINDEX EMP.*"), 0);
    EXPECT_EQ(g_index_sleeps, 2);
    for (const char* name : {"I1", "I2"}) {
        Index* idx = index_of("EMP", name);
        ASSERT_NE(idx, nullptr);
        EXPECT_TRUE(idx->ready) << name;
        EXPECT_TRUE(valid_of(idx->index_id)) << name;
        EXPECT_EQ(check_index(idx).rows, 200) << name;
    }
    Index* i1 = index_of("EMP", "I1");
    for (int i = 1; i <= 200; i++) ASSERT_EQ(found(i1, table("EMP"), i), 1) << i;
    EXPECT_EQ(g_notices, (std::vector<Notice>{{REINDEX_NOTICE, 0, -1}}));
    EXPECT_FALSE(ref_held(EMP));
    // a table without indexes: nothing to wait for, no notice
    committed([] { make_table(0x104500, "BARE"); });
    g_notices.clear();
    g_index_sleeps = 0;
    EXPECT_EQ(run("REINDEX BARE.*"), 0);
    EXPECT_EQ(g_index_sleeps, 0);
    EXPECT_TRUE(g_notices.empty());
}

TEST_F(ReindexTest, OneIndexAndTheErrorsOfBothForms) {
    emp_with_indexes(30);
    Index* i2 = index_of("EMP", "I2");
    ASSERT_NE(i2, nullptr);
    int id2 = i2->index_id;
    ASSERT_EQ(run("REINDEX EMP.I2 PARALLEL 2, 3"), 0);
    EXPECT_EQ(g_index_sleeps, 1);
    EXPECT_EQ(g_notices, (std::vector<Notice>{{REINDEX_NOTICE, id2, -1}}));
    EXPECT_EQ(check_index(index_of("EMP", "I2")).rows, 30);
    struct Case {
        const char* sql;
        int err;
    };
    const Case cases[] = {
        {"REINDEX I1", ERR_INDEX_NAME_MISSING},
        {"REINDEX EMP.NOPE", ERR_IDX_NO_EXIST},
        {"REINDEX NOSUCH.I1", ERR_TAB_NO_EXIST},
        {"REINDEX NOSUCH.*", ERR_TAB_NO_EXIST},
        {"REINDEX SYS_TABLES.*", ERR_SYS_TABLE_NO_ALTER},
        {"REINDEX EMP.I1 PARTITION P1", ERR_NO_SUPPORT},  // not a local index
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.sql), c.err) << c.sql;
        EXPECT_FALSE(ref_held(EMP)) << c.sql;
    }
    // a temporary table has no rebuild
    Table* t = table("EMP");
    t->temp_type = 2;
    int err = run("REINDEX EMP.*");
    t->temp_type = 0;
    EXPECT_EQ(err, ERR_TAB_TEMP_NO_REINDEX);
    EXPECT_TRUE(valid_of(index_of("EMP", "I1")->index_id));
}

TEST_F(ReindexTest, AFailedRebuildLeavesTheIndexNotValidAndEmptyUntilALaterReindex) {
    emp_with_indexes(40);
    int id1 = index_of("EMP", "I1")->index_id;
    setenv("SV_FAULTS", "exec.index_build.row:error", 1);
    init_fault_points();
    int err = run("REINDEX EMP.I1");
    unsetenv("SV_FAULTS");
    init_fault_points();
    EXPECT_EQ(err, ERR_STORE_DISK_ALLOC);
    // the mark was committed before the stores were emptied; the failure kept it
    EXPECT_FALSE(valid_of(id1));
    Index* i1 = index_of("EMP", "I1");
    ASSERT_NE(i1, nullptr);
    EXPECT_FALSE(i1->ready);
    EXPECT_EQ(check_index(i1).rows, 0);
    EXPECT_EQ(g_notices, (std::vector<Notice>{{REINDEX_NOTICE, id1, 1}}));
    EXPECT_FALSE(ref_held(EMP));
    // the other index is untouched
    EXPECT_TRUE(valid_of(index_of("EMP", "I2")->index_id));
    ASSERT_EQ(run("REINDEX EMP.I1"), 0);
    EXPECT_TRUE(valid_of(id1));
    i1 = index_of("EMP", "I1");
    EXPECT_TRUE(i1->ready);
    EXPECT_EQ(check_index(i1).rows, 40);
}

TEST_F(ReindexTest, OnePartitionOfALocalIndex) {
    make_pt(100);
    ASSERT_EQ(run("CREATE INDEX L1 ON PT(NAME)"), 0);
    ASSERT_EQ(run("CREATE INDEX G1 ON PT(ID) GLOBAL PARTITION BY RANGE(ID) PARTITIONS ((30), (MAXVALUES))"), 0);
    g_index_sleeps = 0;
    g_notices.clear();
    int l1 = index_of("PT", "L1")->index_id;
    ASSERT_EQ(run("REINDEX PT.L1 PARTITION P2"), 0);
    EXPECT_EQ(g_index_sleeps, 1);
    EXPECT_EQ(g_notices, (std::vector<Notice>{{REINDEX_NOTICE, l1, -1}}));
    Index* idx = index_of("PT", "L1");
    EXPECT_TRUE(idx->ready);
    EXPECT_TRUE(valid_of(l1));
    EXPECT_EQ(check_index(idx).rows, 100);
    EXPECT_EQ(run("REINDEX PT.L1 PARTITION NOPE"), ERR_ROW_NO_PARTITION);
    EXPECT_EQ(run("REINDEX PT.G1 PARTITION IDX_PART1"), ERR_NO_SUPPORT);
    EXPECT_FALSE(ref_held(PT));
    // the rebuild by ids that partition maintenance uses
    committed([&] { rebuild_idx_by_id(DB, PT, l1); });
    EXPECT_EQ(check_index(index_of("PT", "L1")).rows, 100);
    EXPECT_TRUE(valid_of(l1));
}

TEST_F(ReindexTest, CreateIndexTellsTheOtherNodesWithItsConstraintName) {
    make_emp(5);
    g_notices.clear();
    ASSERT_EQ(run("CREATE INDEX I1 ON EMP(ID)"), 0);
    ASSERT_EQ(run("CREATE UNIQUE INDEX U1 ON EMP(NAME)"), 0);
    constexpr int CREATE_INDEX_NOTICE = 11;
    // a unique index's notice carries its constraint's name ("IDX_UK_S...")
    EXPECT_EQ(g_notices, (std::vector<Notice>{{CREATE_INDEX_NOTICE, index_of("EMP", "I1")->index_id, -1},
                                              {CREATE_INDEX_NOTICE, index_of("EMP", "U1")->index_id, 'I'}}));
}

TEST_F(ReindexTest, ALocalIndexOverSubpartitionsIsBuiltWholeButNotByPartition) {
    const int SP = 0x104600;
    committed([&] {
        add_table(SP, "SP", 2, {{"PARTI_TYPE", 1}, {"PARTI_NUM", 2}, {"SUBPARTI_TYPE", 1}, {"SUBPARTI_NUM", 2}},
                  {{"PARTI_KEY", "\"ID\""}, {"SUBPARTI_KEY", "\"ID\""}});
        add_two_cols(SP);
        add_obj(DB, SP, "SP");
        add_parti(SP, 0, "P1", "50", {index_store(SP), index_store(SP)});
        add_parti(SP, 1, "P2", "1000000", {index_store(SP), index_store(SP)});
        add_subparti(SP, 0, "S1", "20");
        add_subparti(SP, 1, "S2", "1000000");
        Table* t = table("SP");
        ASSERT_NE(t, nullptr);
        put_rows(t, 1, 80);
    });
    ASSERT_EQ(run("CREATE INDEX L1 ON SP(NAME)"), 0);
    Index* idx = index_of("SP", "L1");
    ASSERT_NE(idx, nullptr);
    EXPECT_TRUE(idx->IS_LOCAL);
    EXPECT_EQ(idx->PARTI_NUM * idx->SUBPARTI_NUM, 4);
    EXPECT_EQ(check_index(idx).rows, 80);
    EXPECT_EQ(run("REINDEX SP.L1 PARTITION P1"), ERR_NO_SUPPORT);
    EXPECT_TRUE(valid_of(idx->index_id));
    ASSERT_EQ(run("REINDEX SP.L1"), 0);
    EXPECT_EQ(check_index(index_of("SP", "L1")).rows, 80);
}

}  // namespace

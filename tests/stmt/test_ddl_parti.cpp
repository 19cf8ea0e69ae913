// test_ddl_parti.cpp: partition clauses of parsed CREATE TABLE statements: the rows in
// bound order with their names and texts, hash partitions, subpartition stores as
// little-endian lists, the checks of keys, value counts, duplicates and INTERVAL.
#include <gtest/gtest.h>

#include "ddl_fixture.h"
#include "nodes/parse_nodes.h"
#include "stmt/tables/ddl_parti.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/btree/btidx.h"

namespace {

// Runs the partition clauses of parsed CREATE TABLE and CREATE INDEX statements through the code
// that stores them, then reads the system tables back and compares rows, names, bounds and storage
// numbers. The table tests go through make(), which commits or rolls back a transaction of its
// own, and afterwards scan by tid. The index tests derive from the same fixture and go through
// run_idx(), which also fills the shared idx that they inspect. The tests of zones swap the global
// gstore_clu_ops for a local copy and have to put the default back before they end.
struct DdlPartiTest : DdlCataTest {
    int tid = 0x101000;  // the table the rows belong to
    // process_partition of the statement in a transaction of its own, committed when it
    // passed and rolled back when it raised; the error number.
    int make(const char* sql, int temp_kind = 0, int zone = 0) {
        CreateTabStmt* s = parse_create(sql);
        // The rows are written under a separate transaction so that a raised error can be undone
        // as a whole; as(own) has to come before the commit or rollback, so that the fixture's
        // transaction is current again for the scans that follow.
        TransCtl* c = begin();
        as(c);
        int err = raised([&] {
            process_partition(DB, tid, s->partitioning, s->subpartitioning, s->elements, 1, temp_kind, 0, zone);
        });
        as(own);
        // This rollback lets a test expect no rows at all after an error, even if some were
        // inserted before it was raised.
        if (err) rollback(c);
        else commit(c);
        return err;
    }
    // "name=text" of each SYS_PARTIS row in PARTI_NO order.
    std::vector<std::string> partis(int pos = SYSTAB_PARTIS, const char* no = "PARTI_NO",
                                           const char* name = "PARTI_NAME", const char* val = "PARTI_VAL") {
        OMVar k = i4(tid);
        CScan s(DB, tab(pos), "TABLE_ID", &k, false);
        // The number comes first in the pair, so the sort orders by it and the result does not
        // depend on the order in which the scan returns rows.
        std::vector<std::pair<int, std::string>> rows;
        if (s.begin())
            while (s.next())
                rows.push_back({get_field_i4(&s, no), std::string(get_field_str(&s, name)) + "=" + get_field_str(&s, val)});
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> v;
        for (auto& r : rows) v.push_back(r.second);
        return v;
    }
    // The raw GSTO_NOS bytes of each row, in scan order and not sorted by PARTI_NO. A null field
    // gives an empty vector, so the row still counts.
    std::vector<std::vector<uint8_t>> store_lists() {
        OMVar k = i4(tid);
        CScan s(DB, tab(SYSTAB_PARTIS), "TABLE_ID", &k, false);
        std::vector<std::vector<uint8_t>> v;
        if (s.begin())
            while (s.next()) {
                const uint8_t* b = get_field_bin(&s, "GSTO_NOS");
                int n = b ? get_field_len(&s, "GSTO_NOS") : 0;
                v.emplace_back(b, b + n);
            }
        return v;
    }
};

using Strs = std::vector<std::string>;

// The bounds sort to 10, 20, 30, MAXVALUES, which fixes the row order. Generated names follow the
// written order instead and skip named partitions: (MAXVALUES) is the first unnamed one and
// becomes PART1, (10) PART2 and (20) PART3, while P1 uses up no number.
TEST_F(DdlPartiTest, RangePartitionsAreNumberedByBoundWithUnnamedOnesCountedInWrittenOrder) {
    EXPECT_EQ(make("CREATE TABLE T1(A INTEGER, B INTEGER) PARTITION BY RANGE(A) PARTITIONS "
                   "(P1 VALUES LESS THAN (30), (MAXVALUES), (10), (20))"),
              0);
    EXPECT_EQ(partis(), (Strs{"PART2=10", "PART3=20", "P1=30", "PART1=MAXVALUES"}));
    // every partition has a store of its own, under the table's key
    for (const auto& b : store_lists()) {
        ASSERT_EQ(b.size(), 4u);
        // Four bytes, lowest first, make up one store number. The owner key it is checked against
        // has the database id in the upper 32 bits and the table id in the lower 32.
        uint32_t n = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        EXPECT_TRUE(check_gstore_obj_key(n, uint64_t(DB) << 32 | uint32_t(tid)));
    }
}

TEST_F(DdlPartiTest, NamesAndTheirDuplicates) {
    struct Case {
        const char* sql;
        int err;
        Strs want;
    };
    // A generated name can collide with a written one: with PART1 given, the unnamed (20) would be
    // PART1 too. X and x are the same name, since unquoted names ignore case. Hash partitions have
    // names from 1 but texts from 0. In a list, OTHERVALUES sorts behind the constants, and -1 is
    // refused as not constant.
    const Case cases[] = {
        {"CREATE TABLE T1(A INTEGER) PARTITION BY RANGE(A) PARTITIONS (P1 VALUES LESS THAN (10), (20), (30))",
         0,
         {"P1=10", "PART1=20", "PART2=30"}},
        {"CREATE TABLE T1(A INTEGER) PARTITION BY RANGE(A) PARTITIONS (PART1 VALUES LESS THAN (10), (20))",
         ERR_PART_NAME_REPEATED,
         {}},
        {"CREATE TABLE T1(A INTEGER) PARTITION BY HASH(A) PARTITIONS 4",
         0,
         {"PART1=0", "PART2=1", "PART3=2", "PART4=3"}},
        {"CREATE TABLE T1(A INTEGER) PARTITION BY HASH(A) PARTITIONS (X, Y, x)", ERR_PART_NAME_REPEATED, {}},
        {"CREATE TABLE T1(A INTEGER) PARTITION BY LIST(A) PARTITIONS ((1), (OTHERVALUES), (-1))",
         ERR_PART_COND_NOT_CONST,
         {}},
        {"CREATE TABLE T1(A INTEGER) PARTITION BY LIST(A) PARTITIONS ((2), (OTHERVALUES), (1))",
         0,
         {"PART3=1", "PART1=2", "PART2=OTHERVALUES"}},
        {"CREATE TABLE T1(A INTEGER) PARTITION BY RANGE(A) PARTITIONS ((10), (10))", ERR_PART_VALUE_REPEATED, {}},
        {"CREATE TABLE T1(A INTEGER) PARTITION BY RANGE(A) PARTITIONS ((MAXVALUES), (MAXVALUES))",
         ERR_PART_VALUE_REPEATED,
         {}},
        {"CREATE TABLE T1(A INTEGER) PARTITION BY RANGE(Z) PARTITIONS ((10))", ERR_BAD_PART_KEY, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(make(c.sql), c.err);
        EXPECT_EQ(partis(), c.want);
        // Cases that pass leave committed rows, so each case needs a table id of its own;
        // otherwise partis() would return the rows of earlier cases as well.
        tid++;
    }
}

// Three partitions by two subpartitions need six stores. They are kept as three SYS_PARTIS rows of
// 2 * 4 = 8 bytes each, while the subpartition table holds just two rows, one per subpartition and
// not one per pair.
TEST_F(DdlPartiTest, SubpartitionsGiveOneStorePerPairAsLittleEndianLists) {
    EXPECT_EQ(make("CREATE TABLE T1(A INTEGER, B INTEGER) PARTITION BY RANGE(A) PARTITIONS ((10), (20), (MAXVALUES)) "
                   "SUBPARTITION BY HASH(B) SUBPARTITIONS 2",
                   0, -1),
              0);
    auto lists = store_lists();
    ASSERT_EQ(lists.size(), 3u);
    std::vector<uint32_t> all;
    for (const auto& b : lists) {
        ASSERT_EQ(b.size(), 8u);
        for (int j = 0; j < 2; j++) {
            const uint8_t* p = &b[size_t(j) * 4];
            all.push_back(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        }
    }
    // std::unique drops only adjacent equals, so the numbers must be sorted first; getting end()
    // back then means that all six differ.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
    for (uint32_t n : all) EXPECT_TRUE(check_gstore_obj_key(n, uint64_t(DB) << 32 | uint32_t(tid)));
    EXPECT_EQ(partis(SYSTAB_SUBPARTIS, "SUBPARTI_NO", "SUBPARTI_NAME", "SUBPARTI_VAL"),
              (Strs{"SUBPART1=0", "SUBPART2=1"}));
}

int four_zones() { return 4; }
// Gives the same answer whatever zone is asked for: a 1 in the first slot and a return value of 1.
// This lets one node stand in for all four zones.
int zone_of_node1(int, uint16_t out[16]) {
    out[0] = 1;
    return 1;
}

TEST_F(DdlPartiTest, ZoneByLocalSpreadsTheStoresOverTheZonesInStoreOrder) {
    // Starting from a copy of the defaults keeps the other operations working; only the two zone
    // callbacks are replaced.
    GStoreCluOps zones = gstore_clu_ops_default;
    zones.zone_num = four_zones;
    zones.zone_nodes = zone_of_node1;
    gstore_clu_ops = &zones;
    int err = make("CREATE TABLE T1(A INTEGER, B INTEGER) PARTITION BY RANGE(A) PARTITIONS "
                   "((10), (20), (30), (MAXVALUES)) SUBPARTITION BY HASH(B) SUBPARTITIONS 2",
                   0, -1);
    // The global points at a local variable here, so it is reset before the first ASSERT, which
    // returns from the test on failure and would leave the pointer dangling.
    gstore_clu_ops = &gstore_clu_ops_default;
    ASSERT_EQ(err, 0);
    std::vector<int> got;
    for (const auto& b : store_lists()) {
        ASSERT_EQ(b.size(), 8u);
        for (int j = 0; j < 2; j++) {
            const uint8_t* p = &b[size_t(j) * 4];
            GStore rec{};
            get_head_gstore(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24, &rec);
            // Only the low seven bits are compared with the zone number.
            got.push_back(rec.zone & 0x7F);
        }
    }
    // Four partitions by two subpartitions give eight stores, and store k, counted from 0, lands
    // in zone k % 4 + 1. Partition 10 therefore holds zones 1 and 2, partition 20 zones 3 and 4,
    // and partition 30 starts again at 1.
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 1, 2, 3, 4}));
}

TEST_F(DdlPartiTest, ATemporaryTableGetsRowsButNoStores) {
    EXPECT_EQ(make("CREATE TABLE T1(A INTEGER) PARTITION BY RANGE(A) PARTITIONS ((10), (MAXVALUES))", 2), 0);
    EXPECT_EQ(partis(), (Strs{"PART1=10", "PART2=MAXVALUES"}));
    // The names checked above show that both rows exist, so the loop does look at two empty lists.
    for (const auto& b : store_lists()) EXPECT_TRUE(b.empty());
}

TEST_F(DdlPartiTest, KeyChecksAndTexts) {
    // Calls the key check alone, without process_partition, so the statement needs no transaction
    // and no table id.
    auto check = [&](const char* sql) {
        CreateTabStmt* s = parse_create(sql);
        return raised([&] { check_parti_keys(DB, s->elements, s->partitioning->keys, s->partitioning->items); });
    };
    EXPECT_EQ(check("CREATE TABLE T1(A INTEGER) PARTITION BY LIST(A) PARTITIONS ((1, 2))"), ERR_PART_VALUE_COUNT);
    // A single MAXVALUES is accepted as the bound for both keys, although other bounds must give
    // one value per key.
    EXPECT_EQ(check("CREATE TABLE T1(A INTEGER, B INTEGER) PARTITION BY RANGE(A, B) PARTITIONS ((1, 2), (MAXVALUES))"), 0);
    EXPECT_EQ(check("CREATE TABLE T1(A INTEGER) PARTITION BY RANGE(B) PARTITIONS ((1))"), ERR_BAD_PART_KEY);
    // Past the C escapes the column is written "a""b" in SQL, which names a"b. The key text has to
    // double the inner quote again, and it also quotes the plain name C.
    CreateTabStmt* s = parse_create("CREATE TABLE T1(\"a\"\"b\" INTEGER, C INTEGER) PARTITION BY RANGE(\"a\"\"b\", C) "
                                    "PARTITIONS ((1, 2))");
    EXPECT_STREQ(form_parti_key_str(s->partitioning->keys), "\"a\"\"b\",\"C\"");
    EXPECT_STREQ(parti_key2str(static_cast<PartiItem*>(lfirst(s->partitioning->items))->values), "1,2");
}

TEST_F(DdlPartiTest, IntervalPartitioning) {
    struct Case {
        const char* sql;
        int err;
    };
    // An interval needs exactly one key of a date type, no subpartitions and no MAXVALUES bound,
    // above which no further partition would fit. An hourly step passes for DATETIME but not for
    // DATE, which has no time of day to split on.
    const Case cases[] = {
        {"CREATE TABLE T1(D DATE) PARTITION BY RANGE(D) INTERVAL 1 HOUR PARTITIONS (('2020-01-01'))",
         ERR_DATE_HOURLY_EXTEND},
        {"CREATE TABLE T1(D DATETIME) PARTITION BY RANGE(D) INTERVAL 1 HOUR PARTITIONS (('2020-01-01'))", 0},
        {"CREATE TABLE T1(D DATE) PARTITION BY RANGE(D) INTERVAL 1 DAY PARTITIONS (('2020-01-01'))", 0},
        {"CREATE TABLE T1(D DATE, E DATE) PARTITION BY RANGE(D, E) INTERVAL 1 DAY PARTITIONS (('2020-01-01', "
         "'2020-01-01'))",
         ERR_BAD_AUTO_PART_KEY},
        {"CREATE TABLE T1(D INTEGER) PARTITION BY RANGE(D) INTERVAL 1 DAY PARTITIONS ((1))", ERR_BAD_AUTO_PART_KEY},
        {"CREATE TABLE T1(D DATE, B INTEGER) PARTITION BY RANGE(D) INTERVAL 1 DAY PARTITIONS (('2020-01-01')) "
         "SUBPARTITION BY HASH(B) SUBPARTITIONS 2",
         ERR_AUTO_PART_NO_SUBPART},
        {"CREATE TABLE T1(D DATE) PARTITION BY RANGE(D) INTERVAL 1 DAY PARTITIONS ((MAXVALUES))", ERR_TAB_PARTI_5262},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        CreateTabStmt* s = parse_create(c.sql);
        EXPECT_EQ(raised([&] { check_auto_parti(DB, s->elements, s->partitioning, s->subpartitioning); }), c.err);
    }
}

// --- index partitions

struct DdlIdxPartiTest : DdlPartiTest {
    Table* t = nullptr;
    // process_idx_partis fills in the partition counts, names, bounds and slots here. A rollback
    // undoes table rows but not this object.
    Index idx{};
    void start() override {
        DdlPartiTest::start();
        // The table is committed before it is opened, and it has no partitions; tests that need
        // some set the fields of t by hand.
        committed([] { make_table(0x102000, "T1"); });
        t = open_table(DB, "T1", LOCK_NONE, -1);
        ASSERT_NE(t, nullptr);
        idx.table = t;
        idx.db_id = DB;
        idx.table_id = 0x102000;
        idx.index_id = 0x102001;
        idx.mem = curr_mem();
    }
    int run_idx(const char* sql) {
        List* l = parse_request(&fs.dbc, sql);
        auto* s = static_cast<IndexStmt*>(lfirst(l));
        TransCtl* c = begin();
        as(c);
        int err = raised([&] {
            // Only a statement with a partition clause of its own has keys to check; LOCAL and
            // plain indexes go straight to process_idx_partis.
            if (s->partitioning) check_parti_keys(t, s->partitioning->keys, s->partitioning->items);
            process_idx_partis(s, &idx);
        });
        as(own);
        if (err) rollback(c);
        else commit(c);
        return err;
    }
    // "name=text" or the GSTO_NOS length of each SYS_IDX_PARTIS row, in PARTI_NO order.
    std::vector<std::string> idx_partis(bool lengths = false) {
        OMVar k = i4(idx.index_id);
        CScan s(DB, tab(SYSTAB_IDX_PARTIS), "INDEX_ID", &k, false);
        std::vector<std::pair<int, std::string>> rows;
        if (s.begin())
            while (s.next()) {
                // Name and text may both be null, as they are for a local index, and show up as
                // "-"; building a std::string from a null pointer would be undefined.
                char* n = get_field_str(&s, "PARTI_NAME");
                char* v = get_field_str(&s, "PARTI_VAL");
                std::string x = lengths ? std::to_string(get_field_len(&s, "GSTO_NOS"))
                                        : std::string(n ? n : "-") + "=" + (v ? v : "-");
                rows.push_back({get_field_i4(&s, "PARTI_NO"), x});
            }
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> out;
        for (auto& r : rows) out.push_back(r.second);
        return out;
    }
    int subparti_rows() { return sys_rows(SYSTAB_IDX_SUBPARTIS, "INDEX_ID", idx.index_id); }
};

// Numbers follow the bounds 10, 30, MAXVALUES, and unnamed partitions count in written order with
// the prefix IDX_PART, so (30) is IDX_PART1 although it is stored second.
TEST_F(DdlIdxPartiTest, AGlobalRangeIndexIsNumberedByBoundWithItsOwnNames) {
    EXPECT_EQ(run_idx("CREATE INDEX I1 ON T1(ID) GLOBAL PARTITION BY RANGE(ID) PARTITIONS "
                      "((30), (MAXVALUES), P VALUES LESS THAN (10))"),
              0);
    EXPECT_EQ(idx_partis(), (Strs{"P=10", "IDX_PART1=30", "IDX_PART2=MAXVALUES"}));
    EXPECT_EQ(idx.PARTI_NUM, 3);
    // Without subpartitions the count is 1 and not 0.
    EXPECT_EQ(idx.SUBPARTI_NUM, 1);
    EXPECT_STREQ(idx.parti_names[0], "P");
    ASSERT_NE(idx.parti_bounds[0], nullptr);
    EXPECT_EQ(idx.parti_bounds[0][0].val.i4, 10);
    // MAXVALUES has no value to hold, so its bound is a null pointer that readers must test before
    // using it.
    EXPECT_EQ(idx.parti_bounds[2], nullptr);
    // The stores are keyed by the id of the table, 0x102000, and not by that of the index.
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(check_gstore_obj_key(idx.slots[i].head, uint64_t(DB) << 32 | 0x102000));
    EXPECT_EQ(subparti_rows(), 0);
}

TEST_F(DdlIdxPartiTest, ClauseErrorsComeBeforeAnyStore) {
    struct Case {
        const char* sql;
        int err;
    };
    // Unlike repeated constants or a repeated MAXVALUES, two NULL list values are not reported as
    // duplicates, so the last case passes.
    const Case cases[] = {
        {"CREATE INDEX I1 ON T1(ID) GLOBAL PARTITION BY RANGE(ID) PARTITIONS ((10), (10))", ERR_PART_VALUE_REPEATED},
        {"CREATE INDEX I1 ON T1(ID) GLOBAL PARTITION BY RANGE(ID) PARTITIONS ((MAXVALUES), (MAXVALUES))",
         ERR_PART_VALUE_REPEATED},
        {"CREATE INDEX I1 ON T1(ID) GLOBAL PARTITION BY LIST(ID) PARTITIONS ((1, 2))", ERR_PART_VALUE_COUNT},
        {"CREATE INDEX I1 ON T1(ID) GLOBAL PARTITION BY RANGE(NOPE) PARTITIONS ((1))", ERR_BAD_PART_KEY},
        {"CREATE INDEX I1 ON T1(ID) GLOBAL PARTITION BY LIST(ID) PARTITIONS ((NULL), (NULL))", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        // A fresh index id per case keeps idx_partis() from finding rows that a passing case has
        // committed.
        idx.index_id++;
        EXPECT_EQ(run_idx(c.sql), c.err);
        if (c.err) {
            EXPECT_TRUE(idx_partis().empty());
        }
    }
}

TEST_F(DdlIdxPartiTest, ALocalIndexTakesTheTablesPartitionsWithOneStorePerPair) {
    // Gives the plain table the shape of four partitions by two subpartitions for the length of
    // the call. The fields are cleared again before the first ASSERT can leave the test.
    t->parti_type = 1;
    t->parti_num = 4;
    t->subparti_type = 3;
    t->subparti_num = 2;
    idx.IS_LOCAL = 1;
    int err = run_idx("CREATE INDEX I1 ON T1(ID) LOCAL");
    t->parti_type = t->parti_num = t->subparti_type = t->subparti_num = 0;
    ASSERT_EQ(err, 0);
    // Two stores of four bytes each make 8 bytes per partition row.
    EXPECT_EQ(idx_partis(true), (Strs{"8", "8", "8", "8"}));
    EXPECT_EQ(idx_partis(), (Strs{"-=-", "-=-", "-=-", "-=-"}));
    EXPECT_EQ(subparti_rows(), 0);
    std::vector<uint32_t> heads;
    // The slots cover the partition and subpartition pairs, 4 * 2 = 8, and each must have a store
    // of its own.
    for (int i = 0; i < 8; i++) heads.push_back(idx.slots[i].head);
    std::sort(heads.begin(), heads.end());
    EXPECT_EQ(std::unique(heads.begin(), heads.end()), heads.end());
}

TEST_F(DdlIdxPartiTest, ZonesOfALocalIndexAndTheUnspreadStoreOfAPlainOne) {
    GStoreCluOps zones = gstore_clu_ops_default;
    zones.zone_num = four_zones;
    zones.zone_nodes = zone_of_node1;
    gstore_clu_ops = &zones;
    t->parti_type = 1;
    t->parti_num = 6;
    // For an index the zone spreading is taken from the table, where make() passes it as an
    // argument.
    t->zone_policy = -1;
    idx.IS_LOCAL = 1;
    int err = run_idx("CREATE INDEX I1 ON T1(ID) LOCAL");
    std::vector<int> got;
    // The loop is skipped after an error, because the slots would not be filled then. The assert
    // on err has to wait until the globals and t are restored.
    for (int i = 0; i < 6 && !err; i++) {
        GStore rec{};
        get_head_gstore(idx.slots[i].head, &rec);
        got.push_back(rec.zone & 0x7F);
    }
    Index plain{};
    // The second index reuses the filled idx under a new id, so the final row check does not see
    // the six rows committed for the first.
    plain = idx;
    plain.IS_LOCAL = 0;
    plain.index_id = 0x102009;
    idx = plain;
    int err2 = run_idx("CREATE INDEX I2 ON T1(ID)");
    GStore one{};
    if (!err2) get_head_gstore(idx.slots[0].head, &one);
    gstore_clu_ops = &gstore_clu_ops_default;
    t->parti_type = t->parti_num = 0;
    t->zone_policy = 0;
    ASSERT_EQ(err, 0);
    ASSERT_EQ(err2, 0);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 1, 2}));
    // A plain index has one store, and it stays at zone 0 although the table still asked for
    // spreading during the call. It also writes no partition rows.
    EXPECT_EQ(one.zone & 0x7F, 0);
    EXPECT_TRUE(idx_partis().empty());
}

}  // namespace

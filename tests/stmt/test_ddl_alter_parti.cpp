// test_ddl_alter_parti.cpp: ALTER TABLE ... ADD, DROP and TRUNCATE PARTITION through
// run_command over tables made with CREATE TABLE: range partitions appended, list ones
// placed by value with the later numbers moved in SYS_PARTIS, SYS_LOBS and a local
// index, the refusals leaving nothing behind, dropped stores kept by a failed statement,
// a truncated partition's rows and index entries gone, global indexes marked not valid
// or rebuilt with a checkpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "catalog/tables/partition.h"
#include "catalog/security/security_test_hooks.h"
#include "core/err_names.h"
#include "core/fault.h"
#include "ddl_alter_fixture.h"
#include "storage/heap/ov_store.h"
#include "txn/recovery/checkpoint_test_hooks.h"

namespace {

using Strs = std::vector<std::string>;
using IdList = std::vector<int>;

// Large-object stores format a bitmap that table storage will own; a no-op here.
void no_bmp(Store*) {}
// The first slot keeps the default free_ov_blks, so large-object blocks are still freed by the
// real routine; only the bitmap step is replaced.
const OvStoreOps lob_ops = {ov_store_ops_default.free_ov_blks, no_bmp};

// Calls of test_chkpt_after_put since the last reset. Tests zero it just before the statement they
// measure, so the DDL that sets up their tables does not count.
int g_checkpoints = 0;
void count_checkpoint() { g_checkpoints++; }

// Calls that reached failing_capture; a test uses it to tell a failure raised there from an
// earlier refusal.
int g_captured = 0;
// Stands in for modi_send_ddl and makes the statement fail at its change-capture record. The count
// is taken before the raise, so it holds even though the raise does not come back here.
void failing_capture(int kind, int, int, int, int, const char*) {
    EXPECT_EQ(kind, 9);
    g_captured++;
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

// Adds readers that scan the system tables directly, beside the cached Table that table() gives,
// so a test can compare what the catalog holds with what the cache holds after a statement
// succeeds or fails.
struct AlterPartiTest : AlterDdlTest {
    // The base start runs before the hooks go in, so its own work uses the default large-object
    // operations and adds nothing to the counters.
    void start() override {
        AlterDdlTest::start();
        g_checkpoints = 0;
        g_captured = 0;
        test_chkpt_after_put = count_checkpoint;
        ov_store_ops = &lob_ops;
    }
    // The hooks are globals and would leak into the next test. table_chg_ops is put back here too,
    // because a test points it at a local copy that dies with the test body. All of them are
    // restored before the base teardown runs.
    void TearDown() override {
        test_chkpt_after_put = nullptr;
        ov_store_ops = &ov_store_ops_default;
        table_chg_ops = &table_chg_ops_default;
        test_auth_clear();
        AlterDdlTest::TearDown();
    }
    // A failed ASSERT here returns from sql() only: the failure is recorded with the error text,
    // but the calling test goes on with its next line.
    void sql(const char* text) { ASSERT_EQ(run(text), 0) << text << ": " << _curr_thd->err_text; }
    // Tests keep this number rather than the Table pointer across an ALTER, since a statement can
    // reload the cached table. 0 stands for no such table.
    static int id_of(const char* name) {
        Table* t = table(name);
        return t ? t->hdr.obj_id : 0;
    }
    // The first store number of a GSTO_NOS / LOB_GSTOS list.
    static unsigned first_store(CScan& s, const char* col) {
        // Store numbers are 32-bit little-endian, put together byte by byte so alignment does not
        // matter: bytes 01 02 00 00 give 1 + 2 * 256 = 513. A null or short value gives 0, which
        // stores_by_no takes as no store.
        const uint8_t* b = get_field_bin(&s, col);
        if (!b || get_field_len(&s, col) < 4) return 0;
        return unsigned(b[0]) | unsigned(b[1]) << 8 | unsigned(b[2]) << 16 | unsigned(b[3]) << 24;
    }
    // "PARTI_NO NAME VALUE" per SYS_PARTIS row of the table, in number order.
    static Strs partis(const char* name) {
        OMVar k = i4(id_of(name));
        CScan s(DB, tab(SYSTAB_PARTIS), "TABLE_ID", &k, false);
        Strs v;
        if (s.begin())
            while (s.next()) {
                // A partition without a stored bound is shown as the word NULL; adding a null char
                // pointer to a std::string would be undefined.
                const char* val = get_field_str(&s, "PARTI_VAL");
                v.push_back(std::to_string(get_field_i4(&s, "PARTI_NO")) + " " + get_field_str(&s, "PARTI_NAME") + " " +
                            (val ? val : "NULL"));
            }
        // The scan's order is not relied on. This is a text sort, so it matches number order only
        // while numbers have one digit ("10 X" would sort before "2 X"); the tables here stay well
        // below that.
        std::sort(v.begin(), v.end());
        return v;
    }
    // The first store of each partition number in a store-list table (key id).
    static std::vector<unsigned> stores_by_no(int systab, const char* key_col, int id, const char* col) {
        OMVar k = i4(id);
        CScan s(DB, tab(systab), key_col, &k, false);
        std::vector<unsigned> v;
        if (s.begin())
            while (s.next()) {
                size_t p = size_t(get_field_i4(&s, "PARTI_NO"));
                // Rows may come in any order: a first row with number 2 grows the vector to 3 and
                // leaves 0 and 1 at zero. The size is therefore the highest number plus one, and a
                // gap in the numbering shows as a 0 entry.
                if (v.size() <= p) v.resize(p + 1, 0);
                // A slot that is already filled means two rows share a number, which is what a
                // renumbering that moved only some rows would leave. The check relies on real
                // store numbers not being 0.
                EXPECT_EQ(v[p], 0u) << "two rows of partition " << p;
                v[p] = first_store(s, col);
            }
        return v;
    }
    // Reads the PARTI_NUM count kept in the table's or index's own row, apart from the partition
    // rows themselves, so tests can check that both were changed. -1 means no row was found.
    static int parti_num_row(int systab, const char* key_col, int id) {
        OMVar k = i4(id);
        CScan s(DB, tab(systab), key_col, &k, false);
        return s.begin() && s.next() ? get_field_i4(&s, "PARTI_NUM") : -1;
    }
    // The IDs of the table's rows, ascending.
    static IdList ids(const char* name) {
        Table* t = table(name);
        IdList v;
        if (!t) return v;
        // A scan without a key column walks the whole table. Rows come partition by partition
        // rather than by ID, hence the sort below.
        CScan s(0, t, nullptr, nullptr, false);
        if (s.begin())
            while (s.next()) v.push_back(get_field_i4(&s, "ID"));
        std::sort(v.begin(), v.end());
        return v;
    }
    // Both ends are included: range(10, 19) has ten numbers.
    static IdList range(int from, int to) {
        IdList v;
        for (int i = from; i <= to; i++) v.push_back(i);
        return v;
    }
    // Stores n rows with consecutive IDs beginning at from, so fill("R", 1, 29) gives IDs 1 to 29,
    // and commits them.
    void fill(const char* name, int from, int n) {
        committed([&] { put_rows(table(name), from, n); });
    }
    // A row stored through the row road; the error number, 0 when none.
    int put(const char* name, int id) {
        // The row gets a transaction of its own, so an error can be rolled back without touching
        // the fixture's. The session is switched back to own before the new one is ended, and an
        // unsuccessful put leaves no row behind for later ids() checks.
        TransCtl* c = begin();
        as(c);
        int err = raised([&] { put_rows(table(name), id, 1); });
        as(own);
        if (err) rollback(c);
        else commit(c);
        return err;
    }
};

TEST_F(AlterPartiTest, ARangePartitionIsAppendedAboveTheHighestBound) {
    sql("CREATE TABLE R (ID INTEGER, NAME VARCHAR(20)) PARTITION BY RANGE(ID) PARTITIONS "
        "(P1 VALUES LESS THAN (10), P2 VALUES LESS THAN (50))");
    sql("CREATE INDEX L1 ON R(ID) LOCAL");
    sql("CREATE INDEX G1 ON R(NAME) GLOBAL");
    // Bounds are exclusive: IDs 1 to 9 go to P1 and 10 to 40 to P2.
    fill("R", 1, 40);
    const int rid = id_of("R");
    int stores = stores_of(rid);
    // A new bound must be strictly above the highest one, so 50 is refused just as 20 is. The
    // lower-case p2 counts as the existing P2, and two bound values do not fit a key of one
    // column.
    struct Case {
        const char* sql;
        int err;
    } refused[] = {
        {"ALTER TABLE R ADD PARTITION P3 VALUES LESS THAN (50)", ERR_PART_RANGE_OVERLAP},
        {"ALTER TABLE R ADD PARTITION P3 VALUES LESS THAN (20)", ERR_PART_RANGE_OVERLAP},
        {"ALTER TABLE R ADD PARTITION P3 VALUES (60)", ERR_PART_KIND_DIFFERS},
        {"ALTER TABLE R ADD PARTITION p2 VALUES LESS THAN (60)", ERR_SUBPART_NAME_REPEATED},
        {"ALTER TABLE R ADD PARTITION P3 VALUES LESS THAN (60, 70)", ERR_PART_KEY_COUNT_DIFFERS},
        {"ALTER TABLE SYS_TABLES ADD PARTITION P3 VALUES LESS THAN (60)", ERR_SYS_TABLE_NO_ALTER},
        {"ALTER TABLE NOSUCH ADD PARTITION P3 VALUES LESS THAN (60)", ERR_TAB_NO_EXIST},
    };
    for (const Case& c : refused) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    // An unchanged store count shows that no refused statement left behind a store made before its
    // check failed.
    EXPECT_EQ(stores_of(rid), stores);
    EXPECT_EQ(partis("R"), (Strs{"0 P1 10", "1 P2 50"}));
    EXPECT_NE(put("R", 70), 0) << "no partition holds 70 yet";
    sql("ALTER TABLE R ADD PARTITION P3 VALUES LESS THAN (100)");
    EXPECT_EQ(partis("R"), (Strs{"0 P1 10", "1 P2 50", "2 P3 100"}));
    EXPECT_EQ(parti_num_row(SYSTAB_TABLES, "TABLE_ID", rid), 3);
    // a table store and the local index's store; the global index gains nothing
    EXPECT_EQ(stores_of(rid), stores + 2);
    // The index is looked up after the ALTER, not kept from before it, because the statement may
    // have reloaded the table's descriptors.
    Index* l1 = index_of("R", "L1");
    ASSERT_NE(l1, nullptr);
    EXPECT_EQ(parti_num_row(SYSTAB_INDEXES, "INDEX_ID", l1->index_id), 3);
    EXPECT_EQ(stores_by_no(SYSTAB_IDX_PARTIS, "INDEX_ID", l1->index_id, "GSTO_NOS").size(), 3u);
    // The new partition is empty and no existing row moves, so the global index's entries all stay
    // right and it needs no marking.
    EXPECT_TRUE(valid_of(index_of("R", "G1")->index_id));
    ASSERT_EQ(table("R")->parti_num, 3);
    EXPECT_EQ(put("R", 70), 0) << _curr_thd->err_text;
    // Finding 70 through L1 shows that the new row's entry went into the index store made for the
    // new partition.
    EXPECT_EQ(found(index_of("R", "L1"), table("R"), 70), 1);
    EXPECT_EQ(ids("R"), [] {
        IdList v = range(1, 40);
        v.push_back(70);
        return v;
    }());
}

TEST_F(AlterPartiTest, ASubpartitionedTableGetsAStoreListPerNewPartition) {
    sql("CREATE TABLE S (ID INTEGER, NAME VARCHAR(20), DOC CLOB) PARTITION BY RANGE(ID) PARTITIONS "
        "(P1 VALUES LESS THAN (10), P2 VALUES LESS THAN (20)) SUBPARTITION BY HASH(ID) SUBPARTITIONS 2");
    fill("S", 1, 19);
    const int sid = id_of("S");
    // Each partition holds four stores here: two subpartitions, each with a heap store and one for
    // DOC.
    int stores = stores_of(sid);
    sql("ALTER TABLE S ADD PARTITION P3 VALUES LESS THAN (30)");
    // two heap and two large-object stores, each list two 32-bit little-endian numbers
    EXPECT_EQ(stores_of(sid), stores + 4);
    for (auto [systab, col] : {std::pair{SYSTAB_PARTIS, "GSTO_NOS"}, std::pair{SYSTAB_LOBS, "LOB_GSTOS"}}) {
        OMVar k = i4(sid);
        CScan s(DB, tab(systab), "TABLE_ID", &k, false);
        int seen = 0;
        ASSERT_TRUE(s.begin());
        while (s.next()) {
            // Numbers start at 0, so the partition just added, the third, is number 2.
            if (get_field_i4(&s, "PARTI_NO") != 2) continue;
            seen++;
            ASSERT_EQ(get_field_len(&s, col), 8) << col;
            const uint8_t* b = get_field_bin(&s, col);
            for (int j = 0; j < 2; j++) {
                uint32_t g = uint32_t(b[4 * j]) | uint32_t(b[4 * j + 1]) << 8 | uint32_t(b[4 * j + 2]) << 16 |
                             uint32_t(b[4 * j + 3]) << 24;
                // The cached lists are flat, with partition number times subpartition count as the
                // starting place: 2 * 2 + j gives entries 4 and 5. One loop serves both system
                // tables, so a match in either cached list is accepted.
                EXPECT_EQ(table("S")->gsto_nos[4 + j] == g || table("S")->lob_cols[0].gsto_nos[4 + j] == g, true)
                    << col << " " << j;
            }
        }
        // Without this, a scan that met no row for number 2 would skip every check above and still
        // pass.
        EXPECT_EQ(seen, 1) << col;
    }
    EXPECT_EQ(put("S", 25), 0) << _curr_thd->err_text;
    EXPECT_EQ(put("S", 26), 0) << _curr_thd->err_text;
    sql("ALTER TABLE S DROP PARTITION P1");
    // Dropping P1 gives back its own four stores, so the total returns to the value taken before
    // P3 was added, though the set of stores is a different one.
    EXPECT_EQ(stores_of(sid), stores);
    EXPECT_EQ(partis("S"), (Strs{"0 P2 20", "1 P3 30"}));
    IdList left = range(10, 19);
    left.push_back(25);
    left.push_back(26);
    EXPECT_EQ(ids("S"), left);
}

TEST_F(AlterPartiTest, BoundLessLastPartitionsAndOtherFormsTakeNoNewPartition) {
    // MAXVALUES leaves no room above the last range and OTHERVALUES already takes every unlisted
    // value, so any new partition would overlap them.
    sql("CREATE TABLE RM (ID INTEGER, NAME VARCHAR(20)) PARTITION BY RANGE(ID) PARTITIONS ((10), (MAXVALUES))");
    sql("CREATE TABLE LO (ID INTEGER, NAME VARCHAR(20)) PARTITION BY LIST(ID) PARTITIONS ((1), (OTHERVALUES))");
    sql("CREATE TABLE H (ID INTEGER, NAME VARCHAR(20)) PARTITION BY HASH(ID) PARTITIONS 3");
    sql("CREATE TABLE U (ID INTEGER, NAME VARCHAR(20))");
    // The expected errors also pin the order of the checks: LO with LESS THAN reports the kind,
    // not the overlap, and H refuses DROP as unsupported although it has no P9 to find. The
    // unpartitioned U reports a kind mismatch for ADD but a missing partition for DROP and
    // TRUNCATE.
    struct Case {
        const char* sql;
        int err;
    } refused[] = {
        {"ALTER TABLE RM ADD PARTITION P9 VALUES LESS THAN (20)", ERR_PART_RANGE_OVERLAP},
        {"ALTER TABLE LO ADD PARTITION P9 VALUES (2)", ERR_PART_RANGE_OVERLAP},
        {"ALTER TABLE LO ADD PARTITION P9 VALUES LESS THAN (2)", ERR_PART_KIND_DIFFERS},
        {"ALTER TABLE H ADD PARTITION P9 VALUES (2)", ERR_PART_KIND_DIFFERS},
        {"ALTER TABLE H ADD PARTITION P9 VALUES LESS THAN (2)", ERR_PART_KIND_DIFFERS},
        {"ALTER TABLE U ADD PARTITION P9 VALUES LESS THAN (2)", ERR_PART_KIND_DIFFERS},
        {"ALTER TABLE H DROP PARTITION P9", ERR_NO_SUPPORT},
        {"ALTER TABLE U DROP PARTITION P9", ERR_PART_NOT_FOUND},
        {"ALTER TABLE U TRUNCATE PARTITION P9", ERR_PART_NOT_FOUND},
        {"ALTER TABLE RM DROP PARTITION NOPE", ERR_PART_NOT_FOUND},
        {"ALTER TABLE SYS_TABLES TRUNCATE PARTITION P1", ERR_SYS_TABLE_NO_ALTER},
    };
    for (const Case& c : refused) EXPECT_EQ(run(c.sql), c.err) << c.sql;
    EXPECT_EQ(sys_rows(SYSTAB_PARTIS, "TABLE_ID", id_of("RM")), 2);
    EXPECT_EQ(sys_rows(SYSTAB_PARTIS, "TABLE_ID", id_of("LO")), 2);
    EXPECT_EQ(sys_rows(SYSTAB_PARTIS, "TABLE_ID", id_of("H")), 3);
}

TEST_F(AlterPartiTest, AListPartitionTakesItsPlaceByValueAndMovesTheLaterOnes) {
    // The values leave gaps, so a later one can fall between two partitions (5) or below all of
    // them (0).
    sql("CREATE TABLE L (ID INTEGER, NAME VARCHAR(20), DOC CLOB) PARTITION BY LIST(ID) PARTITIONS "
        "(P1 VALUES (1), P3 VALUES (3), P7 VALUES (7))");
    sql("CREATE INDEX LI ON L(ID) LOCAL");
    sql("CREATE INDEX GL ON L(NAME) GLOBAL");
    fill("L", 1, 1);
    fill("L", 3, 1);
    fill("L", 7, 1);
    const int lid = id_of("L");
    const int li = index_of("L", "LI")->index_id;
    // Taken before the ALTER so the lists afterwards can show which store went with which
    // partition number.
    std::vector<unsigned> heap = stores_by_no(SYSTAB_PARTIS, "TABLE_ID", lid, "GSTO_NOS");
    std::vector<unsigned> lobs = stores_by_no(SYSTAB_LOBS, "TABLE_ID", lid, "LOB_GSTOS");
    std::vector<unsigned> idx = stores_by_no(SYSTAB_IDX_PARTIS, "INDEX_ID", li, "GSTO_NOS");
    // Sizes are asserted, not just expected, because the entries are read by subscript below.
    ASSERT_EQ(lobs.size(), 3u);
    ASSERT_EQ(idx.size(), 3u);
    EXPECT_EQ(run("ALTER TABLE L ADD PARTITION PX VALUES (3)"), ERR_PART_RANGE_OVERLAP);
    EXPECT_NE(put("L", 5), 0) << "no partition holds 5 yet";
    sql("ALTER TABLE L ADD PARTITION P5 VALUES (5)");
    // 5 lies between 3 and 7, so P5 takes number 2 and P7 moves from 2 to 3; P1 and P3 keep their
    // numbers.
    EXPECT_EQ(partis("L"), (Strs{"0 P1 1", "1 P3 3", "2 P5 5", "3 P7 7"}));
    std::vector<unsigned> heap2 = stores_by_no(SYSTAB_PARTIS, "TABLE_ID", lid, "GSTO_NOS");
    std::vector<unsigned> lobs2 = stores_by_no(SYSTAB_LOBS, "TABLE_ID", lid, "LOB_GSTOS");
    std::vector<unsigned> idx2 = stores_by_no(SYSTAB_IDX_PARTIS, "INDEX_ID", li, "GSTO_NOS");
    ASSERT_EQ(heap2.size(), 4u);
    ASSERT_EQ(lobs2.size(), 4u);
    ASSERT_EQ(idx2.size(), 4u);
    // partition 7's stores moved to number 3 with it; number 2 has new ones
    EXPECT_EQ(heap2[3], heap[2]);
    EXPECT_EQ(lobs2[3], lobs[2]);
    EXPECT_EQ(idx2[3], idx[2]);
    // Each new store must exist and must not appear in any of the three old lists, which also
    // catches, say, a heap store handed out again for the index.
    for (unsigned s : {heap2[2], lobs2[2], idx2[2]}) {
        EXPECT_NE(s, 0u);
        EXPECT_EQ(std::count(heap.begin(), heap.end(), s) + std::count(lobs.begin(), lobs.end(), s) +
                      std::count(idx.begin(), idx.end(), s),
                  0);
    }
    EXPECT_EQ(parti_num_row(SYSTAB_INDEXES, "INDEX_ID", li), 4);
    // the rows route by the new layout: 7 is found in the index's partition 3, 5 goes to 2
    Table* t = table("L");
    ASSERT_EQ(t->parti_num, 4);
    EXPECT_EQ(found(index_of("L", "LI"), t, 7), 1);
    EXPECT_EQ(put("L", 5), 0) << _curr_thd->err_text;
    EXPECT_EQ(ids("L"), (IdList{1, 3, 5, 7}));
    EXPECT_EQ(found(index_of("L", "LI"), table("L"), 5), 1);
    // a value below every other goes first
    sql("ALTER TABLE L ADD PARTITION P0 VALUES (0)");
    // The insert at number 0 moves all four partitions up by one, where the earlier ADD moved just
    // one.
    EXPECT_EQ(partis("L"), (Strs{"0 P0 0", "1 P1 1", "2 P3 3", "3 P5 5", "4 P7 7"}));
}

TEST_F(AlterPartiTest, DropRenumbersAndMarksGlobalIndexesNotValid) {
    sql("CREATE TABLE R (ID INTEGER, NAME VARCHAR(20), DOC CLOB) PARTITION BY RANGE(ID) PARTITIONS "
        "(P1 VALUES LESS THAN (10), P2 VALUES LESS THAN (20), P3 VALUES LESS THAN (30))");
    sql("CREATE INDEX L1 ON R(ID) LOCAL");
    sql("CREATE INDEX G1 ON R(NAME) GLOBAL");
    fill("R", 1, 29);
    const int rid = id_of("R");
    const int l1 = index_of("R", "L1")->index_id, g1 = index_of("R", "G1")->index_id;
    std::vector<unsigned> heap = stores_by_no(SYSTAB_PARTIS, "TABLE_ID", rid, "GSTO_NOS");
    std::vector<unsigned> idx = stores_by_no(SYSTAB_IDX_PARTIS, "INDEX_ID", l1, "GSTO_NOS");
    int stores = stores_of(rid);
    // a statement failing after the drop (here its change-capture record) keeps the
    // partition, its rows and its stores
    TableChgOps chg = table_chg_ops_default;
    chg.modi_send_ddl = failing_capture;
    table_chg_ops = &chg;
    // Set on the cached descriptor only, to make the statement send a change record. The catalog
    // does not have it, so finding it 0 again afterwards proves the table was read anew.
    table("R")->reg_modify = 1;
    EXPECT_EQ(run("ALTER TABLE R DROP PARTITION P2"), ERR_NO_SUPPORT);
    table_chg_ops = &table_chg_ops_default;
    EXPECT_EQ(table("R")->reg_modify, 0) << "the failed statement reloaded the table";
    EXPECT_EQ(stores_of(rid), stores);
    EXPECT_EQ(partis("R"), (Strs{"0 P1 10", "1 P2 20", "2 P3 30"}));
    EXPECT_EQ(ids("R"), range(1, 29));
    EXPECT_TRUE(valid_of(g1));
    // Exactly one call proves the error came from the capture step, after the drop's work, and not
    // from an earlier refusal with the same error number.
    EXPECT_EQ(g_captured, 1);
    g_checkpoints = 0;
    sql("ALTER TABLE R DROP PARTITION p2");
    EXPECT_EQ(partis("R"), (Strs{"0 P1 10", "1 P3 30"}));
    // The surviving partitions keep their stores; only the numbers close up, so the store of old
    // number 2 is now listed under 1.
    EXPECT_EQ(stores_by_no(SYSTAB_PARTIS, "TABLE_ID", rid, "GSTO_NOS"), (std::vector<unsigned>{heap[0], heap[2]}));
    EXPECT_EQ(stores_by_no(SYSTAB_IDX_PARTIS, "INDEX_ID", l1, "GSTO_NOS"), (std::vector<unsigned>{idx[0], idx[2]}));
    EXPECT_EQ(stores_by_no(SYSTAB_LOBS, "TABLE_ID", rid, "LOB_GSTOS").size(), 2u);
    EXPECT_EQ(parti_num_row(SYSTAB_TABLES, "TABLE_ID", rid), 2);
    EXPECT_EQ(parti_num_row(SYSTAB_INDEXES, "INDEX_ID", l1), 2);
    // the table, large-object and local index stores of the partition went at the commit
    EXPECT_EQ(stores_of(rid), stores - 3);
    // G1 still covers rows 10 to 19 of the dropped partition, so it can no longer be used. L1 lost
    // exactly that partition's store and stays valid.
    EXPECT_FALSE(valid_of(g1));
    EXPECT_TRUE(valid_of(l1));
    IdList kept = range(1, 9);
    for (int i = 20; i <= 29; i++) kept.push_back(i);
    EXPECT_EQ(ids("R"), kept);
    // a key of the dropped range now goes to the partition above it
    EXPECT_EQ(put("R", 15), 0) << _curr_thd->err_text;
    EXPECT_EQ(found(index_of("R", "L1"), table("R"), 15), 1);
    // Without REBUILD GLOBAL INDEX the drop takes no checkpoint; compare the rebuild test below.
    EXPECT_EQ(g_checkpoints, 0);
}

TEST_F(AlterPartiTest, AFailureAfterThePartitionChangeLeavesTheCachedTableAsTheCatalog) {
    sql("CREATE TABLE R (ID INTEGER, NAME VARCHAR(20)) PARTITION BY RANGE(ID) PARTITIONS "
        "(P1 VALUES LESS THAN (10), P2 VALUES LESS THAN (20), P3 VALUES LESS THAN (30))");
    sql("CREATE INDEX L1 ON R(ID) LOCAL");
    sql("CREATE INDEX G1 ON R(NAME) GLOBAL");
    fill("R", 1, 29);
    const int rid = id_of("R");
    const int g1 = index_of("R", "G1")->index_id;
    const int stores = stores_of(rid);
    const Strs before{"0 P1 10", "1 P2 20", "2 P3 30"};
    // the point after the handler's work and notices: only the commit is left
    for (const char* text : {"ALTER TABLE R ADD PARTITION P4 VALUES LESS THAN (40)", "ALTER TABLE R DROP PARTITION P2"}) {
        // The fault list is taken from the environment by init_fault_points, so that call has to
        // follow both the setting and the clearing. Clearing comes before the checks, so a failed
        // ASSERT cannot leave the fault armed for later tests.
        setenv("SV_FAULTS", "stmt.alter_table.done:error", 1);
        init_fault_points();
        int err = run(text);
        unsetenv("SV_FAULTS");
        init_fault_points();
        EXPECT_EQ(err, ERR_NO_SUPPORT) << text;
        EXPECT_EQ(partis("R"), before) << text;
        ASSERT_NE(cache_get_obj(DB, rid), nullptr) << text;
        // Looks at the cached object itself: a count of 4 after the ADD, or 2 after the DROP,
        // would mean the cache kept a change the catalog had rolled back.
        EXPECT_EQ(reinterpret_cast<Table*>(cache_get_obj(DB, rid))->parti_num, 3) << text;
        EXPECT_EQ(stores_of(rid), stores) << text;
        EXPECT_TRUE(valid_of(g1)) << text;
        EXPECT_EQ(ids("R"), range(1, 29)) << text;
        // 15 belongs to P2, the partition the failed DROP had worked on, so its index store must
        // still be in place.
        EXPECT_EQ(found(index_of("R", "L1"), table("R"), 15), 1) << text;
        EXPECT_NE(put("R", 35), 0) << text << ": no partition holds 35";
    }
    // The same ADD now succeeds, so the failed one left neither the name P4 nor the bound 40
    // behind.
    sql("ALTER TABLE R ADD PARTITION P4 VALUES LESS THAN (40)");
    EXPECT_EQ(table("R")->parti_num, 4);
    EXPECT_EQ(put("R", 35), 0) << _curr_thd->err_text;
}

TEST_F(AlterPartiTest, TheLastPartitionAndTheFixedOnesOfAnAutoExtendingTableStay) {
    sql("CREATE TABLE ONE (ID INTEGER, NAME VARCHAR(20)) PARTITION BY RANGE(ID) PARTITIONS (P1 VALUES LESS THAN (10))");
    // With INTERVAL the table adds partitions by itself; the two declared here are the fixed ones,
    // and both are refused, the last as well as the first.
    sql("CREATE TABLE AUTO (ID INTEGER, D DATE) PARTITION BY RANGE(D) INTERVAL 1 DAY PARTITIONS "
        "(A1 VALUES LESS THAN ('2020-01-01'), A2 VALUES LESS THAN ('2020-02-01'))");
    EXPECT_EQ(run("ALTER TABLE ONE DROP PARTITION P1"), ERR_DROP_ONLY_PARTITION);
    EXPECT_EQ(run("ALTER TABLE AUTO DROP PARTITION A1"), ERR_DROP_FIXED_PARTITION);
    EXPECT_EQ(run("ALTER TABLE AUTO DROP PARTITION A2"), ERR_DROP_FIXED_PARTITION);
    EXPECT_EQ(sys_rows(SYSTAB_PARTIS, "TABLE_ID", id_of("ONE")), 1);
    EXPECT_EQ(sys_rows(SYSTAB_PARTIS, "TABLE_ID", id_of("AUTO")), 2);
}

TEST_F(AlterPartiTest, TruncateEmptiesOneHashPartitionAfterAWaitPerLocalIndex) {
    sql("CREATE TABLE H (ID INTEGER, NAME VARCHAR(20)) PARTITION BY HASH(ID) PARTITIONS 3");
    sql("CREATE INDEX L1 ON H(ID) LOCAL");
    sql("CREATE INDEX L2 ON H(NAME, ID) LOCAL");
    sql("CREATE INDEX G1 ON H(NAME) GLOBAL");
    fill("H", 1, 30);
    Table* t = table("H");
    ASSERT_EQ(t->parti_num, 3);
    // The partitions were declared by count alone, so the name is read from the descriptor. It is
    // copied into a string because the ALTER may replace that descriptor.
    std::string name = t->parti_names[1];
    IdList gone, kept;
    // Which IDs fall in partition 1 depends on the hash, so the table's own routing function is
    // asked for each instead of fixing a list here. Only column 0, the partition key, needs a
    // value for that.
    for (int i = 1; i <= 30; i++) {
        Record* r = new_sys_record(t);
        var_set_fixed(&r->cols[0], 4);
        r->cols[0].val.i4 = i;
        (get_parti_no(t, r) == 1 ? gone : kept).push_back(i);
    }
    // If either list were empty, the loops over it below would check nothing.
    ASSERT_FALSE(gone.empty());
    ASSERT_FALSE(kept.empty());
    const int g1 = index_of("H", "G1")->index_id;
    Strs before = partis("H");
    g_index_sleeps = 0;
    g_checkpoints = 0;
    sql(("ALTER TABLE H TRUNCATE PARTITION " + name).c_str());
    // Two waits for L1 and L2; the global index G1 adds none.
    EXPECT_EQ(g_index_sleeps, 2) << "3,000,000 us before each local index";
    EXPECT_EQ(ids("H"), kept);
    // Truncating removes rows only: the partition keeps its number and name.
    EXPECT_EQ(partis("H"), before);
    for (int i : gone) EXPECT_EQ(found(index_of("H", "L1"), table("H"), i), 0) << i;
    for (int i : kept) EXPECT_EQ(found(index_of("H", "L1"), table("H"), i), 1) << i;
    EXPECT_FALSE(valid_of(g1));
    EXPECT_EQ(g_checkpoints, 0);
}

TEST_F(AlterPartiTest, RebuildGlobalIndexLeavesThemValidAndTakesACheckpoint) {
    sql("CREATE TABLE R (ID INTEGER, NAME VARCHAR(20)) PARTITION BY RANGE(ID) PARTITIONS "
        "(P1 VALUES LESS THAN (10), P2 VALUES LESS THAN (20), P3 VALUES LESS THAN (30))");
    sql("CREATE INDEX G1 ON R(ID) GLOBAL");
    sql("CREATE INDEX G2 ON R(NAME) GLOBAL");
    fill("R", 1, 29);
    const int rid = id_of("R");
    int stores = stores_of(rid);
    // a global index whose kind has no rebuild: refused before anything changes (the
    // cached descriptor stands for one; the failure reloads it)
    for (const char* text : {"ALTER TABLE R DROP PARTITION P2 REBUILD GLOBAL INDEX",
                             "ALTER TABLE R TRUNCATE PARTITION P1 REBUILD GLOBAL INDEX"}) {
        // Set again in each round, because the failed statement reloads the descriptor and brings
        // the kind back to 0, as the check after it confirms.
        index_of("R", "G2")->kind = 4;
        EXPECT_EQ(run(text), ERR_NO_SUPPORT) << text;
        EXPECT_EQ(index_of("R", "G2")->kind, 0);
    }
    EXPECT_EQ(ids("R"), range(1, 29));
    EXPECT_EQ(stores_of(rid), stores);
    EXPECT_EQ(partis("R"), (Strs{"0 P1 10", "1 P2 20", "2 P3 30"}));
    g_checkpoints = 0;
    sql("ALTER TABLE R TRUNCATE PARTITION P1 REBUILD GLOBAL INDEX");
    // One checkpoint for the whole statement, although two global indexes are rebuilt.
    EXPECT_EQ(g_checkpoints, 1);
    EXPECT_TRUE(valid_of(index_of("R", "G1")->index_id));
    EXPECT_TRUE(valid_of(index_of("R", "G2")->index_id));
    EXPECT_EQ(ids("R"), range(10, 29));
    // 5 was in the truncated P1, so its entry must be gone from the rebuilt index, while 15 from
    // P2 must still be found.
    EXPECT_EQ(found(index_of("R", "G1"), table("R"), 5), 0);
    EXPECT_EQ(found(index_of("R", "G1"), table("R"), 15), 1);
    sql("ALTER TABLE R DROP PARTITION P2 REBUILD GLOBAL INDEX");
    EXPECT_EQ(g_checkpoints, 2);
    // The table has no large-object column or local index, so P2 owned a single store; rebuilding
    // the two global indexes leaves the total otherwise unchanged.
    EXPECT_EQ(stores_of(rid), stores - 1);
    EXPECT_TRUE(valid_of(index_of("R", "G1")->index_id));
    EXPECT_TRUE(valid_of(index_of("R", "G2")->index_id));
    EXPECT_EQ(ids("R"), range(20, 29));
    EXPECT_EQ(found(index_of("R", "G1"), table("R"), 15), 0);
    EXPECT_EQ(found(index_of("R", "G1"), table("R"), 25), 1);
    EXPECT_EQ(partis("R"), (Strs{"0 P1 10", "1 P3 30"}));
}

TEST_F(AlterPartiTest, TemporaryTablesAndUsersWithoutTheAlterRightAreRefused) {
    sql("CREATE TABLE R (ID INTEGER, NAME VARCHAR(20)) PARTITION BY RANGE(ID) PARTITIONS "
        "(P1 VALUES LESS THAN (10), P2 VALUES LESS THAN (20))");
    // The switch is needed only to create the table, so it is put back at once. GT has no
    // partitions, yet the error names the temporary table: that check comes before the partition
    // is looked for.
    bool saved_global = g_support_global_tab;
    g_support_global_tab = true;
    sql("CREATE GLOBAL TEMPORARY TABLE GT (ID INTEGER, NAME VARCHAR(20))");
    g_support_global_tab = saved_global;
    for (const char* text : {"ALTER TABLE GT ADD PARTITION P3 VALUES LESS THAN (30)", "ALTER TABLE GT DROP PARTITION P1",
                             "ALTER TABLE GT TRUNCATE PARTITION P1"})
        EXPECT_EQ(run(text), ERR_TEMP_TABLE_NO_ALTER) << text;
    // an index-organised table keeps its partitions in its organising index, which these
    // forms do not rewrite
    sql("CREATE TABLE IOT (ID INTEGER PRIMARY KEY, NAME VARCHAR(20)) ORGANIZATION INDEX PARTITION BY RANGE(ID) "
        "PARTITIONS (P1 VALUES LESS THAN (10), P2 VALUES LESS THAN (20))");
    for (const char* text : {"ALTER TABLE IOT ADD PARTITION P3 VALUES LESS THAN (30)",
                             "ALTER TABLE IOT DROP PARTITION P1", "ALTER TABLE IOT TRUNCATE PARTITION P1"}) {
        EXPECT_EQ(run(text), ERR_NO_SUPPORT) << text;
        EXPECT_EQ(partis("IOT"), (Strs{"0 P1 10", "1 P2 20"})) << text;
        ASSERT_NE(table("IOT"), nullptr) << text;
        EXPECT_EQ(table("IOT")->kind, TAB_IOT);
    }
    // The user is changed both in the connection and in the current thread, and the owner is
    // written out so that the statements still name the same R.
    fs.dbc.curr_user_id = 7;
    _curr_thd->user_id = 7;
    for (const char* text : {"ALTER TABLE SYSDBA.R ADD PARTITION P3 VALUES LESS THAN (30)",
                             "ALTER TABLE SYSDBA.R DROP PARTITION P1", "ALTER TABLE SYSDBA.R TRUNCATE PARTITION P1"})
        EXPECT_EQ(run(text), ERR_NO_AUTH) << text;
    // The first user is put back before the catalog is read, so the last check looks up R as the
    // session that created it.
    fs.dbc.curr_user_id = 1;
    _curr_thd->user_id = 1;
    EXPECT_EQ(partis("R"), (Strs{"0 P1 10", "1 P2 20"}));
}

}  // namespace

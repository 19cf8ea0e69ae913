// test_cscan.cpp: the catalog scan over the system tables of a temporary instance: the
// implicit DB_ID key and its errors, the catalog-case rule, the index choice, rows kept
// in chunks, restarting, update and delete (a row without an address refused), the
// failover retry, getters and setters.
#include <gtest/gtest.h>

#include "cata_fixture.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "storage/btree/btidx.h"
#include "storage/sort/vfile.h"

namespace {

std::vector<int> ids(CScan& s, const char* c) {
    std::vector<int> v;
    if (s.begin())
        while (s.next()) v.push_back(get_field_i4(&s, c));
    return v;
}

}  // namespace

TEST_F(CataTest, SystemDatabaseRowAndTables) {
    OMVar k = i4(1);
    CScan s(0, tab(SYSTAB_DATABASES), "DB_ID", &k, false);
    EXPECT_EQ(col(s, "DB_NAME"), std::vector<std::string>{"SYSTEM"});
    ASSERT_TRUE(s.begin() && s.next());
    EXPECT_EQ(get_field_i4(&s, "MAX_OBJ_ID"), 0x100000);
    EXPECT_EQ(get_field_i4(&s, "MAX_PACK_ID"), 1024);
    EXPECT_TRUE(get_field_bool(&s, "ONLINE"));
    EXPECT_TRUE(cata_test_null(&s, "COMMENTS"));
    // Every stored table is there by name, in any letter case while names ignore it.
    for (const SysTabDef& d : sys_tables_defs) {
        if (!d.name) continue;
        EXPECT_EQ(get_sys_table(1, d.name)->hdr.obj_id, d.id) << d.name;
    }
    g_cata_caps = true;
    EXPECT_EQ(get_sys_table(0, "sys_objects"), tab(SYSTAB_OBJECTS));
    EXPECT_EQ(get_sys_table(0, "SYS_NOTHING"), nullptr);
    // SYS_SNAPSRCS alone has no DB_ID; every other table starts with it.
    for (const SysTabDef& d : sys_tables_defs) {
        if (!d.name) continue;
        EXPECT_EQ(std::string(d.cols[0].name) == "DB_ID", d.id != 25) << d.name;
    }
}

// Restore, encryption and replication code reach entries by the positions they were
// given; the two positions no table holds stay empty and unopened.
TEST_F(CataTest, SystemTablesKeepTheirGivenPositions) {
    const struct {
        int pos;
        const char* name;
    } given[] = {{0, "SYS_DATABASES"},    {1, "SYS_SCHEMAS"},   {2, "SYS_USERS"},       {3, "SYS_ROLE_MEMBERS"},
                 {4, "SYS_ACLS"},         {5, "SYS_OBJECTS"},   {6, "SYS_TABLES"},      {7, "SYS_PARTIS"},
                 {10, "SYS_LOBS"},        {12, "SYS_INDEXES"},  {13, "SYS_IDX_PARTIS"}, {18, "SYS_PACKAGES"},
                 {23, "SYS_SNAPSHOTS"},   {24, "SYS_SNAPSRCS"}, {27, "SYS_DBLINKS"},    {41, "SYS_BACKUP_PLANS"},
                 {42, "SYS_BACKUP_ITEMS"}};
    for (const auto& g : given) {
        ASSERT_NE(sys_tables_defs[g.pos].name, nullptr) << g.pos;
        EXPECT_STREQ(sys_tables_defs[g.pos].name, g.name) << g.pos;
        EXPECT_EQ(tab(g.pos), get_sys_table(1, g.name)) << g.name;
    }
    int named = 0;
    for (int i = 0; i < SYS_STORED_NUM; i++) {
        if (sys_tables_defs[i].name) {
            named++;
        } else {
            EXPECT_EQ(tab(i), nullptr) << i;
        }
    }
    EXPECT_EQ(SYS_STORED_NUM, 43);
    EXPECT_EQ(named, 41);
    EXPECT_EQ(sys_tables_defs[39].name, nullptr);
    EXPECT_EQ(sys_tables_defs[40].name, nullptr);
}

TEST_F(CataTest, KeyAndColumnErrors) {
    int level = 0;
    OMVar k = i4(7);
    // A database id on the table without DB_ID, and an unknown key column: ERR_RELATION_NO_COLUMN.
    EXPECT_EQ(raised([&] { CScan s(1, tab(SYSTAB_SNAPSRCS), "SNAPSHOT_ID", &k, false); }, &level),
              ERR_RELATION_NO_COLUMN);
    EXPECT_EQ(level, ERR_LVL_ERROR);
    EXPECT_EQ(raised([&] { CScan s(1, tab(SYSTAB_OBJECTS), "NO_SUCH_COL", &k, false); }), ERR_RELATION_NO_COLUMN);
    EXPECT_EQ(raised([&] {
                  CScan s(1, tab(SYSTAB_OBJECTS), "OBJ_ID", &k, false);
                  s.add_key("NOPE", &k);
              }),
              ERR_RELATION_NO_COLUMN);
    // Without a database id SYS_SNAPSRCS is read by its own keys.
    CScan ok(0, tab(SYSTAB_SNAPSRCS), "SNAPSHOT_ID", &k, false);
    EXPECT_FALSE(ok.begin());
    // An unknown setter column: ERR_SYS_COL_NOFOUND at level 7.
    Record* r = new_sys_record(tab(SYSTAB_OBJECTS));
    EXPECT_EQ(raised([&] { set_field_i4(r, tab(SYSTAB_OBJECTS), "OBJ_IDX", 1); }, &level), ERR_SYS_COL_NOFOUND);
    EXPECT_EQ(level, ERR_LVL_SYSEX);
    // An unknown getter column raises ERR_RELATION_NO_COLUMN and leaves the scan usable.
    add_obj(1, 0x100001, "T1");
    OMVar id = i4(0x100001);
    CScan s(1, tab(SYSTAB_OBJECTS), "OBJ_ID", &id, false);
    ASSERT_TRUE(s.begin() && s.next());
    EXPECT_EQ(raised([&] { get_field_i4(&s, "NOPE"); }), ERR_RELATION_NO_COLUMN);
    EXPECT_EQ(std::string(get_field_str(&s, "OBJ_NAME")), "T1");
}

TEST_F(CataTest, NameKeysFollowTheCatalogCaseRule) {
    Table* users = tab(SYSTAB_USERS);
    Record* r = new_sys_record(users);
    set_field_i4(r, users, "DB_ID", 1);
    set_field_i4(r, users, "USER_ID", 101);
    set_field_str(r, users, "USER_NAME", "Alice");
    insert_table_row(users, r, 0);
    add_obj(1, 0x100002, "Orders");
    Table* tabs = tab(SYSTAB_TABLES);
    Record* t = new_sys_record(tabs);
    set_field_i4(t, tabs, "DB_ID", 1);
    set_field_i4(t, tabs, "TABLE_ID", 0x100002);
    set_field_str(t, tabs, "TABLE_NAME", "Orders");
    insert_table_row(tabs, t, 0);

    for (bool caps : {true, false}) {
        SCOPED_TRACE(caps);
        g_cata_caps = caps;
        for (const char* name : {"alice", "ALICE", "Alice"}) {
            OMVar k = text(name);
            CScan s(1, users, "USER_NAME", &k, false);
            EXPECT_EQ(ids(s, "USER_ID"), std::vector<int>{101}) << name;
            var_clear(&k);
        }
        for (const char* name : {"orders", "ORDERS", "Orders"}) {
            OMVar k = text(name);
            CScan s(1, tabs, "TABLE_NAME", &k, false);
            bool found = std::string(name) == "Orders" || caps;
            EXPECT_EQ(ids(s, "TABLE_ID").size(), found ? 1u : 0u) << name;
            var_clear(&k);
        }
    }
}

TEST_F(CataTest, IndexChoice) {
    Table* objs = tab(SYSTAB_OBJECTS);
    OMVar id = i4(5), name = text("X");
    g_enable_sys_name_idx = true;
    g_cata_caps = false;  // exact names: the name index can look the text up
    {
        // Two matched columns beat one: (DB_ID, OBJ_NAME) over (DB_ID, OBJ_ID).
        CScan s(1, objs, "OBJ_NAME", &name, false);
        ASSERT_NE(s.chosen_index(), nullptr);
        EXPECT_STREQ(s.chosen_index()->name, "OBJ_NAME_IDX");
        EXPECT_EQ(s.index_keys, 2);
        CScan t(1, objs, "OBJ_ID", &id, false);
        EXPECT_STREQ(t.chosen_index()->name, "OBJ_ID_IDX");
        // Only DB_ID matched: the first index of the table whose first column is DB_ID.
        CScan u(1, objs, "OBJ_TYPE", &id, false);
        EXPECT_STREQ(u.chosen_index()->name, "OBJ_ID_IDX");
        EXPECT_EQ(u.index_keys, 1);
        // No index begins with the first key: a sequential read.
        CScan v(0, objs, "OBJ_TYPE", &id, false);
        EXPECT_EQ(v.chosen_index(), nullptr);
    }
    {
        // Name indexes are left out while "enable_sys_name_idx" is off.
        g_enable_sys_name_idx = false;
        CScan s(1, objs, "OBJ_NAME", &name, false);
        EXPECT_STREQ(s.chosen_index()->name, "OBJ_ID_IDX");
        EXPECT_EQ(s.index_keys, 1);
        CScan p(1, tab(SYSTAB_PROCEDURES), "PROC_NAME", &name, false);
        EXPECT_EQ(p.chosen_index(), nullptr);
    }
    {
        // A text compared without case is not looked up by its bytes: the lookup stops
        // before it.
        g_enable_sys_name_idx = true;
        g_cata_caps = true;
        CScan s(1, objs, "OBJ_NAME", &name, false);
        EXPECT_STREQ(s.chosen_index()->name, "OBJ_NAME_IDX");
        EXPECT_EQ(s.index_keys, 1);
    }
    var_clear(&name);
}

TEST_F(CataTest, RowCountsAcrossChunksAndRestart) {
    for (int i = 0; i < 257; i++) add_obj(2, 0x100000 + i, ("O" + std::to_string(i)).c_str(), i < 256 ? 7 : 8);
    OMVar none = i4(99), seven = i4(7);
    for (auto [db, key, want] : {std::tuple{2, &none, 0}, {2, &seven, 256}, {2, nullptr, 257}, {3, nullptr, 0}}) {
        CScan s(db, tab(SYSTAB_OBJECTS), key ? "OBJ_TYPE" : nullptr, key, false);
        EXPECT_EQ(s.begin(), want > 0);
        EXPECT_EQ(s.row_count(), want);
        int n = 0;
        while (s.next()) n++;
        EXPECT_EQ(n, want);
        EXPECT_FALSE(s.next());
        // Called again it reads afresh, and sees a row added in between.
        if (db == 2 && !key) {
            add_obj(2, 0x200000, "LATE", 8);
            EXPECT_TRUE(s.begin());
            EXPECT_EQ(s.row_count(), 258);
        }
    }
    // Through the (DB_ID, OBJ_ID) index and sequentially, the same single row.
    OMVar id = i4(0x100000 + 200);
    CScan a(2, tab(SYSTAB_OBJECTS), "OBJ_ID", &id, false);
    EXPECT_EQ(ids(a, "OBJ_ID"), std::vector<int>{0x100000 + 200});
    CScan b(0, tab(SYSTAB_OBJECTS), "OBJ_ID", &id, false);
    b.add_key("DB_ID", &none);
    EXPECT_TRUE(ids(b, "OBJ_ID").empty());
}

TEST_F(CataTest, UpdateKeepsUnassignedCellsAndDeleteRemovesAll) {
    Table* objs = tab(SYSTAB_OBJECTS);
    for (int i = 0; i < 5; i++) add_obj(4, 0x100000 + i, ("N" + std::to_string(i)).c_str());
    OMVar id = i4(0x100003);
    {
        CScan s(4, objs, "OBJ_ID", &id, true);
        ASSERT_TRUE(s.begin() && s.next());
        Record* r = new_sys_record(objs);
        set_field_str(r, objs, "OBJ_NAME", "RENAMED");
        set_field_str(r, objs, "RESERVED1", nullptr);  // an explicit NULL stays NULL
        set_field_i4(r, objs, "OBJ_ID", 0x100100);     // an indexed key moves
        s.update(r);
    }
    OMVar moved = i4(0x100100);
    CScan s(4, objs, "OBJ_ID", &moved, false);
    ASSERT_TRUE(s.begin() && s.next());
    EXPECT_STREQ(get_field_str(&s, "OBJ_NAME"), "RENAMED");
    EXPECT_EQ(get_field_i4(&s, "OBJ_TYPE"), 5);  // unassigned: kept
    EXPECT_EQ(get_field_i4(&s, "SCHEMA_ID"), 1);
    EXPECT_FALSE(get_field_bool(&s, "DROPED"));
    EXPECT_TRUE(cata_test_null(&s, "RESERVED1"));
    EXPECT_EQ(get_field_len(&s, "OBJ_NAME"), 7);
    // init_record copies the current row.
    Record* c = new_sys_record(objs);
    init_record(c, &s);
    EXPECT_EQ(c->n_cols, objs->field_num);
    EXPECT_EQ(c->cols[3].val.i4, 0x100100);
    CScan old(4, objs, "OBJ_ID", &id, false);
    EXPECT_FALSE(old.begin());

    // Every row deleted in one pass; the kept rows stay readable meanwhile.
    CScan all(4, objs, nullptr, nullptr, true);
    ASSERT_TRUE(all.begin());
    int n = 0;
    while (all.next()) {
        EXPECT_NE(get_field_str(&all, "OBJ_NAME"), nullptr);
        all.remove();
        n++;
    }
    EXPECT_EQ(n, 5);
    EXPECT_FALSE(all.begin());
    CScan gone(4, objs, "OBJ_ID", &moved, false);
    EXPECT_FALSE(gone.begin());
}

namespace {
int fails_left = 0;
int fail_number = 0;
const CataReadOps* real_ops = nullptr;
void failing_seq(Table* t, bool u, CataRowFn fn, void* ctx) {
    if (fails_left > 0) {
        fails_left--;
        om_raise2(ERR_LVL_ERROR, fail_number);
    }
    real_ops->read_seq(t, u, fn, ctx);
}
void failing_idx(Index* i, Key* lo, Key* hi, bool u, CataRowFn fn, void* ctx) {
    if (fails_left > 0) {
        fails_left--;
        om_raise2(ERR_LVL_ERROR, fail_number);
    }
    real_ops->read_by_index(i, lo, hi, u, fn, ctx);
}
const CataReadOps failing_ops = {failing_idx, failing_seq};
}  // namespace

TEST_F(CataTest, OnlyFailoverErrorsAreWaitedOut) {
    add_obj(5, 0x100000, "A");
    real_ops = cata_read_ops;
    cata_read_ops = &failing_ops;
    cscan_retry_ms = 1;
    for (int number : {ERR_NODE_FAILED, ERR_STORE_SWITCHING, ERR_NOT_MAJOR_COPY}) {
        fails_left = 3;
        fail_number = number;
        CScan s(5, tab(SYSTAB_OBJECTS), nullptr, nullptr, false);
        EXPECT_TRUE(s.begin());
        EXPECT_EQ(s.row_count(), 1);
        EXPECT_EQ(fails_left, 0);
    }
    // A failover error that does not clear is raised after the last try, not waited on
    // for ever.
    fails_left = 1000;
    fail_number = ERR_NODE_FAILED;
    {
        CScan s(5, tab(SYSTAB_OBJECTS), nullptr, nullptr, false);
        EXPECT_EQ(raised([&] { s.begin(); }), ERR_NODE_FAILED);
        EXPECT_EQ(fails_left, 1000 - cscan_retry_tries);
    }
    // Any other level-3 error passes at once.
    fails_left = 1000;
    fail_number = ERR_ROW_LEN_MISMATCH;
    CScan s(5, tab(SYSTAB_OBJECTS), nullptr, nullptr, false);
    EXPECT_EQ(raised([&] { s.begin(); }), ERR_ROW_LEN_MISMATCH);
    EXPECT_EQ(fails_left, 999);
    cata_read_ops = real_ops;
}

namespace {
// Hands the real rows on without their addresses, as rows made in memory would come.
struct Pass {
    CataRowFn fn;
    void* ctx;
};
void without_address(void* c, const uint8_t* img, int len, ROWID rid) {
    auto* q = static_cast<Pass*>(c);
    rid.addr = 0;
    q->fn(q->ctx, img, len, rid);
}
void addressless_seq(Table* t, bool u, CataRowFn fn, void* ctx) {
    Pass p{fn, ctx};
    real_ops->read_seq(t, u, without_address, &p);
}
void addressless_idx(Index* i, Key* lo, Key* hi, bool u, CataRowFn fn, void* ctx) {
    Pass p{fn, ctx};
    real_ops->read_by_index(i, lo, hi, u, without_address, &p);
}
const CataReadOps addressless_ops = {addressless_idx, addressless_seq};
}  // namespace

// A delete that cannot address its row raises the internal error and leaves the row,
// rather than letting the caller report a drop that did not happen.
TEST_F(CataTest, DeleteWithoutAnAddressRaisesAndKeepsTheRow) {
    add_obj(5, 0x100000, "KEPT");
    real_ops = cata_read_ops;
    cata_read_ops = &addressless_ops;
    {
        CScan s(5, tab(SYSTAB_OBJECTS), nullptr, nullptr, true);
        ASSERT_TRUE(s.begin() && s.next());
        EXPECT_EQ(raised([&] { s.remove(); }), ERR_INTERNAL);
    }
    cata_read_ops = real_ops;
    CScan s(5, tab(SYSTAB_OBJECTS), nullptr, nullptr, true);
    ASSERT_TRUE(s.begin());
    EXPECT_EQ(s.row_count(), 1);
    // Past the last row there is nothing to delete either.
    while (s.next()) {}
    EXPECT_EQ(raised([&] { s.remove(); }), ERR_INTERNAL);
    ASSERT_TRUE(s.begin());
    EXPECT_EQ(s.row_count(), 1);
}

TEST_F(CataTest, SystemTablesViewRows) {
    XVector<SRow*> rows;
    systab_rows_maker(curr_mem(), rows);
    ASSERT_EQ(rows.count, 41);  // the empty positions make no row
    // The row of SYS_OBJECTS: id 6, its name, schema 1, 10 columns, its fixed store.
    SRow* r = rows[SYSTAB_OBJECTS];
    int len = vf_srow_len(r);
    const uint8_t* d;
    int l;
    ASSERT_EQ(srow_get_col(r, len, 0, &d, &l), 1);
    int32_t v;
    memcpy(&v, d, 4);
    EXPECT_EQ(v, 6);
    ASSERT_EQ(srow_get_col(r, len, 1, &d, &l), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), size_t(l)), "SYS_OBJECTS");
    ASSERT_EQ(srow_get_col(r, len, 3, &d, &l), 1);
    memcpy(&v, d, 4);
    EXPECT_EQ(v, 10);
    ASSERT_EQ(srow_get_col(r, len, 4, &d, &l), 1);
    memcpy(&v, d, 4);
    EXPECT_EQ(uint32_t(v), sys_table_gstore(6));
    EXPECT_EQ(srow_get_col(r, len, 5, &d, &l), 0);
}

// test_table_drop.cpp: DROP TABLE on a temporary instance whose catalog rows are written
// with the column setters: a committed drop (rows gone, stores dropped only after the
// commit, the name free), a rolled-back one (table whole, rows readable), the recycle
// bin, lock waits bounded by "ddl_timeout", the name form's checks, the services of
// catalogs not built yet, the object drop, invalidation and dependency rebuild, and the
// index drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "catalog/security/auth_cache.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/registry/depends.h"
#include "catalog/tables/index_catalog.h"
#include "catalog/drops/index_drop.h"
#include "catalog/cache/listeners.h"
#include "catalog/drops/obj_drop.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/security/security.h"
#include "catalog/drops/table_drop.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/containers/list.h"
#include "table_fixture.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

namespace {

// The kind of the catalog stores made here (odd kinds make node-local temporary stores).
constexpr int STORE_KIND = 0;

// Notices sent through the listener table: (object, action, argument).
struct Notice {
    int obj, action, arg;
};
std::vector<Notice> g_notices;
int fake_notify(int, int obj, int action, int arg, OMVar*) {
    g_notices.push_back({obj, action, arg});
    return 0;
}
int fake_reg(int, int) { return 0; }
const ListenerOps g_fake_listeners = {fake_reg, fake_reg, fake_notify, fake_notify};

// Modify-log records sent: (kind, object).
std::vector<std::pair<int, int>> g_modi;
void fake_modi(int kind, int, int, int, int id, const char*) { g_modi.push_back({kind, id}); }

struct TableDropTest : TableLoadTest {
    bool saved_recycle = false;
    int saved_timeout = 0;
    TableChgOps chg{};
    void start() override {
        TableLoadTest::start();
        init_table_mgr();
        reg_catalog_undo_appliers();
        saved_recycle = g_enable_recycle;
        saved_timeout = g_ddl_timeout;
        g_enable_recycle = false;
        g_ddl_timeout = 100;
        _curr_thd->db_id = DB;
        _curr_thd->schema_id = 1;
        _curr_thd->user_id = 1;
        insert_schema(DB, 1, 1, "SYSDBA");
        g_notices.clear();
        g_modi.clear();
        listener_ops = &g_fake_listeners;
        chg = table_chg_ops_default;
        chg.modi_send_ddl = fake_modi;
        table_chg_ops = &chg;
        // The domain of make()'s ID column: a plain INTEGER.
        committed([] {
            Table* dt = tab(SYSTAB_DOMAINS);
            Record* r = new_sys_record(dt);
            set_field_i4(r, dt, "DB_ID", DB);
            set_field_i4(r, dt, "SCHEMA_ID", 1);
            set_field_i4(r, dt, "DOMAIN_ID", 77);
            set_field_str(r, dt, "DOMAIN_NAME", "QTY");
            set_field_str(r, dt, "TYPE_NAME", "INTEGER");
            set_field_i4(r, dt, "PRECI_SCALE", -1);
            insert_table_row(dt, r, 0);
        });
    }
    void TearDown() override {
        g_enable_recycle = saved_recycle;
        g_ddl_timeout = saved_timeout;
        listener_ops = &listener_ops_default;
        table_chg_ops = &table_chg_ops_default;
        table_drop_ops = &table_drop_ops_default;
        obj_drop_ops = &obj_drop_ops_default;
        tab_depend_ops = &tab_depend_ops_default;
        _curr_thd->session = nullptr;
        _curr_thd->user_id = 0;
        TableLoadTest::TearDown();
    }

    // The stores of a table made by make().
    struct Stores {
        uint32_t heap, index, lob;
    };
    // A heap table of columns ID INTEGER (with a domain) and NAME VARCHAR, a primary index
    // and a large-object entry, each with a store of its own, in the catalog and the
    // registry.
    static Stores make(int id, const char* name, const Ints& ints = {}) {
        uint64_t key = uint64_t(DB) << 32 | uint32_t(id);
        // Every store of a table, its indexes' too, is made under the table's key.
        Stores s{create_gstore(key, 1, STORE_KIND, 0, 0), create_gstore(key, 1, STORE_KIND, 0, 0),
                 create_gstore(key, 1, STORE_KIND, 0, 0)};
        Ints all = {{"GSTO_NO", int(s.heap)}};
        all.insert(all.end(), ints.begin(), ints.end());
        add_table(id, name, 2, all);
        add_col(id, {0, "ID", "INTEGER", false, 77});
        add_col(id, {1, "NAME", "VARCHAR"});
        add_index(id, id + 1, std::string(std::string(name) + "_PK").c_str(), "\"ID\"", true, s.index);
        Table* lobs = tab(SYSTAB_LOBS);
        Record* r = new_sys_record(lobs);
        set_field_i4(r, lobs, "DB_ID", DB);
        set_field_i4(r, lobs, "TABLE_ID", id);
        set_field_i4(r, lobs, "PARTI_NO", 0);
        set_field_i4(r, lobs, "COL_NO", 5);
        set_field_data(r, lobs, "LOB_GSTOS", &s.lob, 4);
        insert_table_row(lobs, r, 0);
        add_obj(DB, id, name);
        // The column's domain and the index are dependants keyed by the table.
        reg_depend(DB, 29, 1, 77, 6, 1, int(uint32_t(id) << 10 | 0u));
        reg_depend(DB, OBJ_TYPE_TABLE, 1, 0x1000, OBJ_TYPE_INDEX, 1, id + 1);
        return s;
    }
    // make() and n committed rows.
    Stores make_filled(int id, const char* name, int n) {
        Stores st{};
        committed([&] {
            st = make(id, name);
            Table* t = open_table(DB, name, LOCK_NONE, -1);
            ASSERT_NE(t, nullptr);
            insert_rows(t, n);
        });
        return st;
    }
    // Every row of a table.
    static int rows(Table* t) {
        CScan s(0, t, nullptr, nullptr, false);
        s.begin();
        return s.row_count();
    }
    static int sys_rows(int pos, const char* col, int v) {
        OMVar k = i4(v);
        CScan s(DB, tab(pos), col, &k, false);
        s.begin();
        return s.row_count();
    }
    static bool in_use(uint32_t store, int id) {
        return check_gstore_obj_key(store, uint64_t(DB) << 32 | uint32_t(id));
    }
    static void add_view(int id, const char* name) {
        Table* v = tab(SYSTAB_VIEWS);
        Record* r = new_sys_record(v);
        set_field_i4(r, v, "DB_ID", DB);
        set_field_i4(r, v, "SCHEMA_ID", 1);
        set_field_i4(r, v, "USER_ID", 1);
        set_field_i4(r, v, "VIEW_ID", id);
        set_field_str(r, v, "VIEW_NAME", name);
        set_field_bool(r, v, "VALID", true);
        insert_table_row(v, r, 0);
        add_obj(DB, id, name, OBJ_TYPE_VIEW);
    }
    static bool view_valid(int id) {
        OMVar k = i4(id);
        CScan s(DB, tab(SYSTAB_VIEWS), "VIEW_ID", &k, false);
        return s.begin() && s.next() && get_field_bool(&s, "VALID");
    }
    static void add_fk(int child, int parent) { add_cons(child, "FK", "F", "\"ID\"", parent); }
    // A SYS_CONSTRAINTS row (ref 0: no referenced table).
    static void add_cons(int table, const char* name, const char* type, const char* define, int ref = 0) {
        Table* c = tab(SYSTAB_CONSTRAINTS);
        Record* r = new_sys_record(c);
        set_field_i4(r, c, "DB_ID", DB);
        set_field_i4(r, c, "TABLE_ID", table);
        set_field_str(r, c, "CONS_NAME", name);
        set_field_str(r, c, "CONS_TYPE", type);
        set_field_str(r, c, "DEFINE", define);
        if (ref) set_field_i4(r, c, "REF_TABLE_ID", ref);
        insert_table_row(c, r, 0);
    }
    // A serial column (its sequence 0x200000) as column 2.
    static void add_serial(int id) {
        add_col(id, {2, "SER", "INTEGER"});
        Table* cols = tab(SYSTAB_COLUMNS);
        OMVar kt = i4(id), kc = i4(2);
        CScan s(DB, cols, "TABLE_ID", &kt, true);
        s.add_key("COL_NO", &kc);
        ASSERT_TRUE(s.begin() && s.next());
        Record* r = new_sys_record(cols);
        set_field_bool(r, cols, "IS_SERIAL", true);
        set_field_i4(r, cols, "SERIAL_ID", 0x200000);
        s.update(r);
    }
    static bool holds(uint64_t lock_id) {
        return trans_get_owner(lock_id) != nullptr || trans_get_owner(lock_id | LOCK_GLOBAL_BIT) != nullptr;
    }
};

}  // namespace

TEST_F(TableDropTest, ACommittedDropRemovesEveryRowAndDropsTheStoresOnlyAfterTheCommit) {
    Stores st = make_filled(0x101000, "EMP", 3);
    // Its own key row and another table's foreign key that references it.
    committed([] {
        add_fk(0x101000, 0x101000);
        add_fk(0x101020, 0x101000);
    });
    // Another table's key references it: refused without CASCADE, nothing changed.
    TransCtl* c = begin();
    as(c);
    int lvl = 0;
    EXPECT_EQ(raised([] { drop_table(DB, "EMP", DROP_PLAIN, false); }, &lvl), ERR_TAB_DEPEND);
    EXPECT_EQ(lvl, ERR_LVL_ERROR);
    as(own);
    rollback(c);
    EXPECT_TRUE(g_notices.empty());
    c = begin();
    as(c);
    drop_table(DB, "EMP", DROP_CASCADE, false);
    // Out of the cache at once, the other nodes told; the stores only queued. The child
    // holding the dropped key is closed and told as changed (26), so it loads without it.
    EXPECT_EQ(cache_get_obj(DB, 0x101000), nullptr);
    ASSERT_EQ(g_notices.size(), 2u);
    EXPECT_EQ(g_notices[0].obj, 0x101000);
    EXPECT_EQ(g_notices[0].action, int(DDL_DROP_OBJ));
    EXPECT_EQ(g_notices[1].obj, 0x101020);
    EXPECT_EQ(g_notices[1].action, int(DDL_ALTER_OBJ));
    EXPECT_EQ(delay_gstore_count(), 3);
    EXPECT_TRUE(in_use(st.heap, 0x101000) && in_use(st.lob, 0x101000));
    // The database's load lock is kept until the transaction ends, in both forms.
    EXPECT_TRUE(trans_get_owner(db_load_lock(DB)) && trans_get_owner(db_load_lock(DB) | LOCK_GLOBAL_BIT));
    as(own);
    commit(c);
    for (auto [pos, col] : std::vector<std::pair<int, const char*>>{{SYSTAB_TABLES, "TABLE_ID"},
                                                                    {SYSTAB_COLUMNS, "TABLE_ID"},
                                                                    {SYSTAB_INDEXES, "TABLE_ID"},
                                                                    {SYSTAB_LOBS, "TABLE_ID"},
                                                                    {SYSTAB_OBJECTS, "OBJ_ID"},
                                                                    {SYSTAB_DEPENDS, "OBJ_ID2"}}) {
        SCOPED_TRACE(col);
        EXPECT_EQ(sys_rows(pos, col, 0x101000), 0);
    }
    EXPECT_EQ(sys_rows(SYSTAB_CONSTRAINTS, "TABLE_ID", 0x101020), 0);
    // The index's and the column's own dependency rows went too.
    EXPECT_EQ(sys_rows(SYSTAB_DEPENDS, "OBJ_ID2", 0x101001), 0);
    EXPECT_EQ(sys_rows(SYSTAB_DEPENDS, "OBJ_ID2", int(uint32_t(0x101000) << 10)), 0);
    // The DDL handler drops the queued stores after its commit.
    drop_delay_gstores();
    EXPECT_FALSE(in_use(st.heap, 0x101000));
    EXPECT_FALSE(in_use(st.index, 0x101000));
    EXPECT_FALSE(in_use(st.lob, 0x101000));
    // The name is free for a new table.
    EXPECT_EQ(get_obj_info(DB, 0, "EMP").type, 0);
    committed([] { make(0x101010, "EMP"); });
    Table* again = open_table(DB, "EMP", LOCK_NONE, -1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->hdr.obj_id, 0x101010);
    EXPECT_EQ(rows(again), 0);
}

TEST_F(TableDropTest, ARolledBackDropLeavesTheTableWholeWithItsRows) {
    Stores st = make_filled(0x101100, "KEEP", 4);
    TransCtl* c = begin();
    as(c);
    drop_table(DB, "KEEP", DROP_PLAIN, false);
    EXPECT_EQ(delay_gstore_count(), 3);
    as(own);
    rollback(c);
    // The queued chains left the thread's list: nothing can drop them any more.
    EXPECT_EQ(delay_gstore_count(), 0);
    drop_delay_gstores();
    EXPECT_TRUE(in_use(st.heap, 0x101100) && in_use(st.index, 0x101100) && in_use(st.lob, 0x101100));
    EXPECT_EQ(get_obj_info(DB, 0, "KEEP").obj_id, 0x101100);
    EXPECT_EQ(sys_rows(SYSTAB_COLUMNS, "TABLE_ID", 0x101100), 2);
    EXPECT_EQ(sys_rows(SYSTAB_DEPENDS, "OBJ_ID2", 0x101101), 1);
    Table* u = open_table(DB, "KEEP", LOCK_S, -1);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(length(u->indexes), 1);
    EXPECT_EQ(rows(u), 4);
}

// The grants on the table and on its columns go with it, from the rows and the cache; a
// rolled-back drop gives them back.
TEST_F(TableDropTest, ADropTakesTheGrantsOnTheTableAndItsColumns) {
    constexpr int ID = 0x101200, BOB = 102;
    init_auth_mgr(32, 32, 32, 32);
    const uint8_t digest[AUTH_DIGEST_LEN] = {1};
    cache_add_user(DB, "BOB", nullptr, BOB, 2, digest, int64_t(1) << 62, nullptr, nullptr, false);
    const DdlNotifyOps* saved_notices = ddl_notify_ops;
    install_grant_ops();
    committed([] {
        make(ID, "GRANTED");
        sys_grant(DB, 1, 1, "BOB", ID, OBJ_TYPE_TABLE, 0x1, false);
        sys_grant(DB, 1, 1, "BOB", ID * 1024 + 1, 6, 0x2, false);
    });
    auto grants = [] { return sys_rows(SYSTAB_ACLS, "GRANTEE_ID", BOB); };
    ASSERT_EQ(grants(), 2);
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "rolled back" : "committed");
        TransCtl* c = begin();
        as(c);
        drop_table(DB, "GRANTED", DROP_PLAIN, false);
        EXPECT_EQ(get_auth_mask(DB, BOB, ID * 1024 + 1, 6), 0u);
        as(own);
        if (keep) rollback(c);
        else commit(c);
        EXPECT_EQ(grants(), keep ? 2 : 0);
        EXPECT_EQ(get_auth_mask(DB, BOB, ID, OBJ_TYPE_TABLE), keep ? 0x1u : 0u);
        EXPECT_EQ(get_auth_mask(DB, BOB, ID * 1024 + 1, 6), keep ? 0x2u : 0u);
    }
    ddl_notify_ops = saved_notices;
}

TEST_F(TableDropTest, PartitionsIndexPartsAndSubPartitionsAllGo) {
    uint64_t key = uint64_t(DB) << 32 | 0x101200u;
    uint32_t p[4];
    for (uint32_t& s : p) s = create_gstore(key, 1, STORE_KIND, 0, 0);
    uint32_t ip[2] = {create_gstore(key, 1, STORE_KIND, 0, 0), create_gstore(key, 1, STORE_KIND, 0, 0)};
    committed([&] {
        add_table(0x101200, "PT", 2, {{"PARTI_TYPE", 1}, {"PARTI_NUM", 2}, {"SUBPARTI_TYPE", 3}, {"SUBPARTI_NUM", 2}});
        add_two_cols(0x101200);
        add_parti(0x101200, 0, "P0", "10", {p[0], p[1]});
        add_parti(0x101200, 1, "P1", nullptr, {p[2], p[3]});
        Table* sp = tab(SYSTAB_SUBPARTIS);
        Record* r = new_sys_record(sp);
        set_field_i4(r, sp, "DB_ID", DB);
        set_field_i4(r, sp, "TABLE_ID", 0x101200);
        set_field_i4(r, sp, "SUBPARTI_NO", 0);
        insert_table_row(sp, r, 0);
        add_index(0x101200, 0x101201, "PT_IX", "\"ID\"", false, 0, 1);
        Table* ipt = tab(SYSTAB_IDX_PARTIS);
        for (int i = 0; i < 2; i++) {
            Record* x = new_sys_record(ipt);
            set_field_i4(x, ipt, "DB_ID", DB);
            set_field_i4(x, ipt, "INDEX_ID", 0x101201);
            set_field_i4(x, ipt, "PARTI_NO", i);
            set_field_data(x, ipt, "GSTO_NOS", &ip[i], 4);
            insert_table_row(ipt, x, 0);
        }
        add_obj(DB, 0x101200, "PT");
    });
    TransCtl* c = begin();
    as(c);
    drop_table(DB, "PT", DROP_PLAIN, false);
    EXPECT_EQ(delay_gstore_count(), 6);
    as(own);
    commit(c);
    EXPECT_EQ(sys_rows(SYSTAB_PARTIS, "TABLE_ID", 0x101200), 0);
    EXPECT_EQ(sys_rows(SYSTAB_SUBPARTIS, "TABLE_ID", 0x101200), 0);
    EXPECT_EQ(sys_rows(SYSTAB_IDX_PARTIS, "INDEX_ID", 0x101201), 0);
    drop_delay_gstores();
    for (uint32_t s : p) EXPECT_FALSE(in_use(s, 0x101200));
    for (uint32_t s : ip) EXPECT_FALSE(in_use(s, 0x101200));
}

TEST_F(TableDropTest, TheRecycleBinKeepsTheTableUnderItsRowidsBase64) {
    g_enable_recycle = true;
    Stores st{};
    committed([&] {
        st = make(0x101300, "BIN");
        add_table(0x101310, "CHILD");
        add_obj(DB, 0x101310, "CHILD");
        add_fk(0x101310, 0x101300);
    });
    // The ROWID the table's row has before the drop.
    std::vector<uint8_t> rowid;
    {
        OMVar k = i4(0x101300);
        CScan s(DB, tab(SYSTAB_TABLES), "TABLE_ID", &k, false);
        ASSERT_TRUE(s.begin() && s.next());
        const uint8_t* b = get_field_bin(&s, "ROWID");
        rowid.assign(b, b + 16);
    }
    char expect[25];
    ASSERT_EQ(base64_encode(rowid.data(), 16, expect), 24);
    TransCtl* c = begin();
    as(c);
    drop_table(DB, "BIN", DROP_CASCADE, false);  // CHILD's key references it
    EXPECT_EQ(delay_gstore_count(), 0);
    as(own);
    commit(c);
    OMVar k = i4(0x101300);
    CScan s(DB, tab(SYSTAB_TABLES), "TABLE_ID", &k, false);
    ASSERT_TRUE(s.begin() && s.next());
    std::string name = get_field_str(&s, "TABLE_NAME");
    EXPECT_EQ(name.size(), 24u);
    EXPECT_EQ(name.substr(22), "==");
    EXPECT_EQ(name, expect);
    EXPECT_FALSE(get_field_bool(&s, "VALID"));
    CScan bin(DB, tab(SYSTAB_RECYCLER), "OBJECT_ID", &k, false);
    ASSERT_TRUE(bin.begin() && bin.next());
    EXPECT_STREQ(get_field_str(&bin, "OBJECT_NAME"), "BIN");
    EXPECT_STREQ(get_field_str(&bin, "RECYCLE_NAME"), expect);
    EXPECT_EQ(get_field_i4(&bin, "OBJECT_TYPE"), OBJ_TYPE_TABLE);
    EXPECT_NE(get_field_i8(&bin, "DROPED_TIME"), 0);
    // Columns, indexes, large-object entries and stores stay; the registry row, the
    // foreign keys and the dependency rows go.
    EXPECT_EQ(sys_rows(SYSTAB_COLUMNS, "TABLE_ID", 0x101300), 2);
    EXPECT_EQ(sys_rows(SYSTAB_INDEXES, "TABLE_ID", 0x101300), 1);
    EXPECT_EQ(sys_rows(SYSTAB_LOBS, "TABLE_ID", 0x101300), 1);
    EXPECT_EQ(sys_rows(SYSTAB_OBJECTS, "OBJ_ID", 0x101300), 0);
    EXPECT_EQ(sys_rows(SYSTAB_CONSTRAINTS, "TABLE_ID", 0x101310), 0);
    EXPECT_EQ(sys_rows(SYSTAB_DEPENDS, "OBJ_ID2", 0x101300), 0);
    drop_delay_gstores();
    EXPECT_TRUE(in_use(st.heap, 0x101300) && in_use(st.index, 0x101300) && in_use(st.lob, 0x101300));
    EXPECT_EQ(get_obj_info(DB, 0, "BIN").type, 0);
}

TEST_F(TableDropTest, ATableAnotherTransactionHoldsIsWaitedForAtMostTheDdlTimeout) {
    committed([] { make(0x101400, "BUSY"); });
    TransCtl* other = begin();
    as(other);
    ASSERT_NE(open_table(DB, "BUSY", LOCK_S, -1), nullptr);
    TransCtl* c = begin();
    as(c);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(raised([] { drop_table(DB, "BUSY", DROP_PLAIN, false); }), ERR_RESOURCE_BUSY);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_LT(waited, std::chrono::milliseconds(5000));
    as(own);
    rollback(c);
    rollback(other);
    // A session elsewhere holds an instance of it as a global temporary table: 1268.
    TransCtl* holder = begin();
    as(holder);
    ASSERT_NE(glock(0xD0ull << 56 | uint64_t(DB) << 32 | 0x101400u, LOCK_S, -1), LOCK_NOT_GRANTED);
    TransCtl* d = begin();
    as(d);
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(raised([] { drop_table(DB, "BUSY", DROP_PLAIN, false); }), ERR_TAB_TEMP_TAB_IN_USE);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(90));
    as(own);
    rollback(d);
    rollback(holder);
    // Nobody else holds it now: the drop goes through.
    TransCtl* e = begin();
    as(e);
    drop_table(DB, "BUSY", DROP_PLAIN, false);
    as(own);
    commit(e);
    EXPECT_EQ(get_obj_info(DB, 0, "BUSY").type, 0);
}

TEST_F(TableDropTest, TheNameFormsChecks) {
    committed([] {
        make(0x101500, "T1");
        add_view(0x101510, "V1");
        reg_depend(DB, OBJ_TYPE_TABLE, 1, 0x101500, OBJ_TYPE_VIEW, 1, 0x101510);
    });
    struct Case {
        const char* what;
        const char* name;
        int mode;
        bool if_exists;
        int user;
        int error;
    } cases[] = {
        {"unknown, IF EXISTS", "NOPE", DROP_PLAIN, true, 1, 0},
        {"unknown", "NOPE", DROP_PLAIN, false, 1, ERR_TAB_NO_EXIST},
        {"a view is no table", "V1", DROP_PLAIN, false, 1, ERR_TAB_NO_EXIST},
        {"a system table", "SYS_TABLES", DROP_INTERNAL, false, 1, ERR_SYS_OBJECT_NO_ALTER},
        {"no DROP privilege", "T1", DROP_CASCADE, false, 7, ERR_NO_AUTH},
        {"a dependent view", "T1", DROP_PLAIN, false, 1, ERR_TAB_DEPEND},
        {"two dots", "A.B.C", DROP_PLAIN, true, 1, ERR_OBJ_NAME_ERR},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        _curr_thd->user_id = k.user;
        TransCtl* c = begin();
        as(c);
        int lvl = 0;
        EXPECT_EQ(raised([&] { drop_table(DB, k.name, k.mode, k.if_exists); }, &lvl), k.error);
        if (k.error) {
            EXPECT_EQ(lvl, ERR_LVL_ERROR);
        }
        as(own);
        rollback(c);
        EXPECT_EQ(get_obj_info(DB, 0, "T1").obj_id, 0x101500);
    }
    _curr_thd->user_id = 1;
    // The transaction that uses the table cannot drop it.
    TransCtl* c = begin();
    as(c);
    ASSERT_NE(open_table(DB, "T1", LOCK_S, -1), nullptr);
    EXPECT_EQ(raised([] { drop_table(DB, "T1", DROP_CASCADE, false); }), ERR_DROP_TABLE_IN_USE);
    as(own);
    rollback(c);
    // CASCADE drops it and leaves the view invalid.
    c = begin();
    as(c);
    drop_table(DB, "T1", DROP_CASCADE, false);
    as(own);
    commit(c);
    EXPECT_EQ(get_obj_info(DB, 0, "T1").type, 0);
    EXPECT_FALSE(view_valid(0x101510));
    EXPECT_EQ(sys_rows(SYSTAB_DEPENDS, "OBJ_ID1", 0x101500), 0);
    // The view was told to the other nodes as changed (26), the table as dropped (32).
    bool view_notice = false;
    for (const Notice& n : g_notices) view_notice = view_notice || (n.obj == 0x101510 && n.action == DDL_ALTER_OBJ);
    EXPECT_TRUE(view_notice);
    drop_delay_gstores();
}

TEST_F(TableDropTest, ASessionLocalTemporaryTableTouchesNoCatalogRow) {
    DBC dbc{};
    dbc.db_id = DB;
    dbc.schema_id = 1;
    dbc.heap = create_link_mem(cata_mem, true);
    _curr_thd->session = &dbc;
    auto temp = [&](int id, const char* name) {
        auto* t = static_cast<Table*>(mc_alloc0(cata_mem, sizeof(Table)));
        t->hdr.mem = create_link_mem(cata_mem, true);
        t->hdr = OMDBObj{id, DB, 1, 1, 0, mc_strdup(t->hdr.mem, name), OBJ_TYPE_TABLE, 0, 0, 0, t->hdr.mem};
        t->temp_type = 1;
        add_session_temp_table(&dbc, t);
        return t;
    };
    Table* busy = temp(int(0xC0000011), "TMPB");
    busy->hdr.use_cnt = 1;
    EXPECT_EQ(raised([] { drop_table(DB, "TMPB", DROP_PLAIN, false); }), ERR_DROP_TABLE_IN_USE);
    busy->hdr.use_cnt = 0;
    temp(int(0xC0000012), "TMP");
    int tables = sys_rows(SYSTAB_TABLES, "DB_ID", DB), objs = sys_rows(SYSTAB_OBJECTS, "DB_ID", DB);
    _curr_thd->user_id = 7;  // no privilege is needed
    drop_table(DB, "TMP", DROP_PLAIN, false);
    drop_table(DB, "TMPB", DROP_PLAIN, false);
    EXPECT_EQ(dbc.temp_tables, nullptr);
    EXPECT_EQ(sys_rows(SYSTAB_TABLES, "DB_ID", DB), tables);
    EXPECT_EQ(sys_rows(SYSTAB_OBJECTS, "DB_ID", DB), objs);
    EXPECT_FALSE(holds(db_load_lock(DB)));
}

TEST_F(TableDropTest, AGlobalTemporaryTablesInstanceGoesFirstThenTheTable) {
    committed([] { make(0x101b00, "GT", {{"TEMP_TYPE", 2}}); });
    // Its shared record is cached, as a session's first use leaves it.
    auto* rec = static_cast<TempTabRec*>(mc_alloc0(cata_mem, sizeof(TempTabRec)));
    *rec = TempTabRec{OBJ_TYPE_TABLE, DB, 1, 0x101b00, TAB_HEAP, mc_strdup(cata_mem, "GT"), 2, 0, nullptr};
    ASSERT_TRUE(cache_add_temp_tab(DB, 1, "GT", rec));
    DBC dbc{};
    dbc.db_id = DB;
    dbc.schema_id = 1;
    dbc.heap = create_link_mem(cata_mem, true);
    _curr_thd->session = &dbc;
    auto* inst = static_cast<Table*>(mc_alloc0(cata_mem, sizeof(Table)));
    inst->hdr.mem = create_link_mem(cata_mem, true);
    inst->hdr = OMDBObj{0x101b00, DB, 1, 1, 0, mc_strdup(inst->hdr.mem, "GT"), OBJ_TYPE_TABLE, 1, 0, 0, inst->hdr.mem};
    inst->temp_type = 2;
    add_session_temp_table(&dbc, inst);
    // In use by this session: the drop by id refuses it (rows surviving commit).
    TransCtl* c = begin();
    as(c);
    EXPECT_EQ(raised([] { drop_obj(DB, 0x101b00); }), ERR_TAB_TEMP_TAB_IN_USE);
    as(own);
    rollback(c);
    inst->hdr.use_cnt = 0;
    // By name the instance needs the DROP privilege like the table.
    _curr_thd->user_id = 7;
    c = begin();
    as(c);
    EXPECT_EQ(raised([] { drop_table(DB, "GT", DROP_PLAIN, false); }), ERR_NO_AUTH);
    as(own);
    rollback(c);
    EXPECT_EQ(length(dbc.temp_tables), 1);
    _curr_thd->user_id = 1;
    committed([] { drop_table(DB, "GT", DROP_PLAIN, false); });
    EXPECT_EQ(dbc.temp_tables, nullptr);
    EXPECT_EQ(cache_get_temp_tab(DB, 0x101b00), nullptr);
    EXPECT_EQ(get_obj_info(DB, 0, "GT").type, 0);
    EXPECT_EQ(sys_rows(SYSTAB_TABLES, "TABLE_ID", 0x101b00), 0);
    drop_delay_gstores();
}

TEST_F(TableDropTest, WorkOfCatalogsNotBuiltIsRefusedWholeNeverSkipped) {
    // Each case: a row the drop would leave dangling without its owner (the synonym
    // last: its row names every later table of that name).
    struct Case {
        const char* what;
        void (*add)(int id);
    } cases[] = {
        {"a trigger",
         [](int id) {
             Table* t = tab(SYSTAB_TRIGGERS);
             Record* r = new_sys_record(t);
             set_field_i4(r, t, "DB_ID", DB);
             set_field_i4(r, t, "OBJ_ID", id);
             set_field_i4(r, t, "TRIG_ID", id + 5);
             insert_table_row(t, r, 0);
         }},
        {"a grant",
         [](int id) {
             Table* t = tab(SYSTAB_ACLS);
             Record* r = new_sys_record(t);
             set_field_i4(r, t, "DB_ID", DB);
             set_field_i4(r, t, "OBJECT_ID", id);
             set_field_i4(r, t, "OBJECT_TYPE", OBJ_TYPE_TABLE);
             insert_table_row(t, r, 0);
         }},
        {"a synonym",
         [](int) {
             Table* t = tab(SYSTAB_SYNONYMS);
             Record* r = new_sys_record(t);
             set_field_i4(r, t, "DB_ID", DB);
             set_field_i4(r, t, "TARG_SCHE_ID", 1);
             set_field_str(r, t, "TARG_NAME", "SEAM");
             insert_table_row(t, r, 0);
         }},
    };
    int id = 0x101600;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        id += 0x10;
        Stores st{};
        committed([&] {
            st = make(id, "SEAM");
            k.add(id);
        });
        int cols = sys_rows(SYSTAB_COLUMNS, "TABLE_ID", id);
        TransCtl* c = begin();
        as(c);
        EXPECT_EQ(raised([] { drop_table(DB, "SEAM", DROP_PLAIN, false); }), ERR_NO_SUPPORT);
        as(own);
        rollback(c);
        EXPECT_EQ(delay_gstore_count(), 0);
        EXPECT_EQ(get_obj_info(DB, 0, "SEAM").obj_id, id);
        EXPECT_EQ(sys_rows(SYSTAB_COLUMNS, "TABLE_ID", id), cols);
        EXPECT_TRUE(in_use(st.heap, id));
        // Leave the name to the next case.
        committed([&] { delete_obj_info(DB, id); });
    }
    // The audit rules of the table go with it.
    const int aid = id + 0x100;
    committed([&] {
        make(aid, "AUDITED");
        Table* t = tab(SYSTAB_AUDIT_DEFS);
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", DB);
        set_field_i4(r, t, "USER_ID", 0);
        set_field_i4(r, t, "OBJ_ID", aid);
        set_field_i8(r, t, "AUDIT_MASK", 3);
        insert_table_row(t, r, 0);
    });
    {
        TransCtl* c = begin();
        as(c);
        EXPECT_EQ(raised([] { drop_table(DB, "AUDITED", DROP_PLAIN, false); }), 0);
        as(own);
        commit(c);
        drop_delay_gstores();
        EXPECT_EQ(sys_rows(SYSTAB_AUDIT_DEFS, "OBJ_ID", aid), 0);
    }
    // With the owners' tables installed the drop goes through and calls each.
    static std::vector<std::string> calls;
    calls.clear();
    TableDropOps ops = {
        [](int, int schema, const char* name) { calls.push_back("syn " + std::to_string(schema) + name); },
        [](int, int) { calls.push_back("audits"); }, [](int, int) { calls.push_back("triggers"); },
        [](int, int, int type) { calls.push_back("acls " + std::to_string(type)); }};
    table_drop_ops = &ops;
    chg.drop_serial = [](int, int seq) { calls.push_back("serial " + std::to_string(seq)); };
    committed([&] {
        add_obj(DB, id, "SEAM");
        add_serial(id);
    });
    TransCtl* c = begin();
    as(c);
    drop_table(DB, "SEAM", DROP_PLAIN, false);
    as(own);
    commit(c);
    drop_delay_gstores();
    EXPECT_EQ(calls, (std::vector<std::string>{"syn 1SEAM", "audits", "serial 2097152", "triggers", "acls 5"}));
}

TEST_F(TableDropTest, ALoggedTableSendsItsDropToTheModifyLog) {
    committed([&] {
        make(0x101700, "LOGGED");
        make(0x101710, "PLAIN");
        Table* tabs = tab(SYSTAB_TABLES);
        OMVar k = i4(0x101700);
        CScan s(DB, tabs, "TABLE_ID", &k, true);
        ASSERT_TRUE(s.begin() && s.next());
        Record* r = new_sys_record(tabs);
        set_field_bool(r, tabs, "REG_MODIFY", true);
        s.update(r);
    });
    for (const char* n : {"LOGGED", "PLAIN"}) committed([n] { drop_table(DB, n, DROP_PLAIN, false); });
    drop_delay_gstores();
    ASSERT_EQ(g_modi.size(), 1u);
    EXPECT_EQ(g_modi[0], std::make_pair(10, 0x101700));
}

TEST_F(TableDropTest, DropObjByKind) {
    committed([] {
        make(0x101800, "BYID");
        add_view(0x101810, "AVIEW");
        add_obj(DB, 0x101820, "ASCHEMA", 4);
        add_obj(DB, 0x101830, "ASEQ", OBJ_TYPE_SEQUENCE);
        add_obj(DB, 0x101840, "APKG", OBJ_TYPE_PACKAGE);
    });
    TransCtl* c = begin();
    as(c);
    drop_obj(DB, 0x101800);
    drop_obj(DB, 0x101810);                                                  // a view: the view catalog's drop
    drop_obj(DB, 0x101830);                                             // a sequence: the sequence catalog's drop
    EXPECT_EQ(raised([] { drop_obj(DB, 0x101840); }), ERR_NO_SUPPORT);  // packages' owner not built
    drop_obj(DB, 0x1018ff);                                             // nothing of that id: ignored
    drop_obj(DB, 0x101820);                                             // a kind drop_obj does not handle: ignored
    as(own);
    commit(c);
    drop_delay_gstores();
    EXPECT_EQ(get_obj_info(DB, 0x101800).type, 0);
    EXPECT_EQ(get_obj_info(DB, 0x101810).type, 0);
    EXPECT_FALSE(view_valid(0x101810)) << "its row is gone";
    EXPECT_EQ(get_obj_info(DB, 0x101830).type, 0);
    static std::vector<std::pair<int, int>> dropped;
    dropped.clear();
    ObjDropOps ops = {[](int, int type, int id) { dropped.push_back({type, id}); }};
    obj_drop_ops = &ops;
    drop_obj(DB, 0x101840);
    obj_drop_ops = &obj_drop_ops_default;
    EXPECT_EQ(dropped, (std::vector<std::pair<int, int>>{{OBJ_TYPE_PACKAGE, 0x101840}}));
}

TEST_F(TableDropTest, TheLockingWalkAndInvalidation) {
    committed([&] {
        make(0x101900, "PARENT");
        make(0x101910, "REFD");
        add_fk(0x101900, 0x101910);  // PARENT references REFD
        make(0x101920, "KID");
        reg_depend(DB, OBJ_TYPE_TABLE, 1, 0x101900, OBJ_TYPE_TABLE, 1, 0x101920);
        add_view(0x101930, "PV");
        reg_depend(DB, OBJ_TYPE_TABLE, 1, 0x101900, OBJ_TYPE_VIEW, 1, 0x101930);
        reg_depend(DB, OBJ_TYPE_TABLE, 1, 0x101900, OBJ_TYPE_INDEX, 1, 0x101921);  // KID's index
    });
    Table* kid = open_table(DB, "KID", LOCK_NONE, -1);
    ASSERT_NE(kid, nullptr);
    TransCtl* c = begin();
    as(c);
    List* l = get_depend_list(DB, OBJ_TYPE_TABLE, 0x101900, 100, true, 0);
    EXPECT_EQ(length(l), 3);
    // The object, the table its foreign key references, the dependants (an index by its
    // table).
    for (int id : {0x101900, 0x101910, 0x101920, 0x101930}) EXPECT_TRUE(holds(table_obj_lock(DB, id))) << id;
    EXPECT_FALSE(holds(table_obj_lock(DB, 0x101921)));
    invalidate_depend_list(DB, l, true, true);
    EXPECT_EQ(cache_get_obj(DB, 0x101920), nullptr);  // the dependent table closed
    EXPECT_FALSE(view_valid(0x101930));
    as(own);
    rollback(c);
    EXPECT_TRUE(view_valid(0x101930));
    // A dependant another transaction holds: 874 within the time-out.
    TransCtl* other = begin();
    as(other);
    ASSERT_NE(glock(table_obj_lock(DB, 0x101930), LOCK_S, -1), LOCK_NOT_GRANTED);
    TransCtl* d = begin();
    as(d);
    EXPECT_EQ(raised([] { invalidate_depend_objs(DB, OBJ_TYPE_TABLE, 0x101900, 100, true, true, true); }),
              ERR_RESOURCE_BUSY);
    as(own);
    rollback(d);
    rollback(other);
    // Without locks nothing is taken.
    TransCtl* e = begin();
    as(e);
    get_depend_list(DB, OBJ_TYPE_TABLE, 0x101900, 100, false, 0);
    EXPECT_FALSE(holds(table_obj_lock(DB, 0x101900)));
    as(own);
    rollback(e);
}

TEST_F(TableDropTest, RebuildTabDependsFromForeignKeysDefaultsAndChecks) {
    // (read and written in the own transaction: nothing else looks)
    add_table(0x101a00, "CH", 2, {{"USER_ID", 9}});
    add_col(0x101a00, {0, "ID", "INTEGER"}, nullptr, nullptr, "-1.5e3");
    add_col(0x101a00, {1, "NAME", "VARCHAR"}, nullptr, nullptr, "'it''s'");
    add_table(0x101a10, "PA", 2, {{"USER_ID", 4}});
    add_fk(0x101a00, 0x101a10);
    add_fk(0x101a00, 0x101aff);  // a parent without row: no dependency
    // A stale row goes; a row on a user-defined type (a column's type) stays.
    reg_depend(DB, OBJ_TYPE_PROC, 1, 0x101a20, OBJ_TYPE_TABLE, 9, 0x101a00);
    reg_depend(DB, OBJ_TYPE_UDT, 1, 0x101a30, OBJ_TYPE_TABLE, 9, 0x101a00);
    rebuild_tab_depends(DB, 12345, 0x101a00);
    OMVar k = i4(0x101a00);
    CScan s(DB, tab(SYSTAB_DEPENDS), "OBJ_ID2", &k, false);
    std::vector<std::vector<int>> got;
    if (s.begin())
        while (s.next())
            got.push_back({get_field_i4(&s, "OBJ_TYPE1"), get_field_i4(&s, "OWNER_ID1"), get_field_i4(&s, "OBJ_ID1"),
                           get_field_i4(&s, "OWNER_ID2")});
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::vector<int>>{{OBJ_TYPE_TABLE, 4, 0x101a10, 9}, {OBJ_TYPE_UDT, 1, 0x101a30, 9}}));
    // An expression that may name objects goes to the analysis: refused until it exists.
    Table* cons = tab(SYSTAB_CONSTRAINTS);
    Record* r = new_sys_record(cons);
    set_field_i4(r, cons, "DB_ID", DB);
    set_field_i4(r, cons, "TABLE_ID", 0x101a00);
    set_field_str(r, cons, "CONS_TYPE", "C");
    set_field_str(r, cons, "DEFINE", "\"ID\" > MYFUNC(1)");
    insert_table_row(cons, r, 0);
    EXPECT_EQ(raised([] { rebuild_tab_depends(DB, 0, 0x101a00); }), ERR_NO_SUPPORT);
    static std::vector<std::string> texts;
    texts.clear();
    TabDependOps ops = {
        [](int, int owner, int, const char* text, bool is_check) {
            texts.push_back(std::to_string(owner) + ":" + text + (is_check ? " C" : " D"));
        }};
    tab_depend_ops = &ops;
    rebuild_tab_depends(DB, 0, 0x101a00);
    EXPECT_EQ(texts, (std::vector<std::string>{"9:\"ID\" > MYFUNC(1) C"}));
    // No row: nothing.
    rebuild_tab_depends(DB, 0, 0x101aee);
}

// ---------------------------------------------------------------- index drops

namespace {

struct IndexDropTest : TableDropTest {
    // make() with a second, plain index NAME_IDX on NAME (its own store) and the 'P'
    // constraint row of the primary index.
    uint32_t make_indexed(int id, const char* name) {
        uint32_t store = 0;
        committed([&] {
            make(id, name);
            store = create_gstore(uint64_t(DB) << 32 | uint32_t(id), 1, STORE_KIND, 0, 0);
            add_index(id, id + 2, "NAME_IDX", "\"NAME\"", false, store);
            add_cons(id, "PK", "P", "\"ID\"");
        });
        return store;
    }
    static int index_rows(int table_id) { return sys_rows(SYSTAB_INDEXES, "TABLE_ID", table_id); }
};

}  // namespace

TEST_F(IndexDropTest, DropIndexByNameRemovesRowsStoreAndDescriptorPartAndARollbackRestoresIt) {
    uint32_t store = make_indexed(0x102000, "EMP");
    // rolled back: rows and store stay, and the next open sees the index again
    TransCtl* c = begin();
    as(c);
    drop_index(DB, "EMP.name_idx");
    EXPECT_EQ(index_rows(0x102000), 1);
    EXPECT_EQ(delay_gstore_count(), 1);
    as(own);
    rollback(c);
    drop_delay_gstores();
    EXPECT_TRUE(in_use(store, 0x102000));
    EXPECT_EQ(index_rows(0x102000), 2);
    Table* t = open_table(DB, "EMP", LOCK_NONE, -1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(length(t->indexes), 2);

    // committed, by a bare name of the current schema
    g_notices.clear();
    c = begin();
    as(c);
    drop_index(DB, "NAME_IDX");
    t = open_table(DB, "EMP", LOCK_NONE, -1);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(length(t->indexes), 1);
    EXPECT_STREQ(static_cast<Index*>(lfirst(t->indexes))->name, "EMP_PK");
    ASSERT_EQ(g_notices.size(), 1u);
    EXPECT_EQ(g_notices[0].obj, 0x102000);
    EXPECT_EQ(g_notices[0].action, int(DDL_ALTER_OBJ));
    as(own);
    commit(c);
    drop_delay_gstores();
    EXPECT_FALSE(in_use(store, 0x102000));
    EXPECT_EQ(index_rows(0x102000), 1);
    EXPECT_EQ(sys_rows(SYSTAB_CONSTRAINTS, "TABLE_ID", 0x102000), 1) << "a plain index owns no constraint row";
}

TEST_F(IndexDropTest, NamesThatDoNotDesignateOneDroppableIndexAreRefused) {
    make_indexed(0x102100, "A1");
    make_indexed(0x102200, "A2");
    // a key of A1 is referenced: DEFINE "(child keys)(parent keys)"
    committed([] { add_cons(0x102300, "FK", "F", "(\"A1_ID\")(\"ID\")", 0x102100); });
    EXPECT_TRUE(have_fk_depend(DB, 0x102100, "\"id\""));
    EXPECT_FALSE(have_fk_depend(DB, 0x102100, "\"A1_ID\""));
    struct Case {
        const char* name;
        int err;
    };
    for (Case k : {Case{"NO_SUCH", ERR_IDX_NO_EXIST}, Case{"A1.NO_SUCH", ERR_IDX_NO_EXIST},
                   Case{"NOTAB.NAME_IDX", ERR_TAB_NO_EXIST}, Case{"NAME_IDX", ERR_OBJ_NAME_ERR},
                   Case{"A1.A1_PK", ERR_DROP_REFERENCED_KEY}, Case{"", ERR_IDX_NO_EXIST}}) {
        SCOPED_TRACE(k.name);
        TransCtl* c = begin();
        as(c);
        EXPECT_EQ(raised([&] { drop_index(DB, k.name); }), k.err);
        as(own);
        rollback(c);
    }
    EXPECT_EQ(index_rows(0x102100), 2);
    EXPECT_EQ(index_rows(0x102200), 2);
}

TEST_F(IndexDropTest, AKeyIndexGoesWithItsConstraintRowAndByItsKeyText) {
    make_indexed(0x102400, "K1");
    TransCtl* c = begin();
    as(c);
    Table* t = open_table(DB, "K1", LOCK_X, -1);
    ASSERT_NE(t, nullptr);
    drop_uk_index(t, "\"NAME\"X");  // no index has that key text: nothing happens
    EXPECT_EQ(length(t->indexes), 2);
    drop_uk_index(t, "\"id\"");  // the primary index, whatever the letter case
    EXPECT_EQ(length(t->indexes), 1);
    as(own);
    commit(c);
    EXPECT_EQ(index_rows(0x102400), 1);
    EXPECT_EQ(sys_rows(SYSTAB_CONSTRAINTS, "TABLE_ID", 0x102400), 0);
    EXPECT_FALSE(have_fk_depend(DB, 0x102400, "\"ID\""));
}

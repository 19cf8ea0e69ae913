// table_fixture.h: TableLoadTest: the catalog fixture with fake services of the analysis
// (checks, partition bounds, key constraints) and helpers that write SYS_TABLES,
// SYS_COLUMNS, SYS_INDEXES and SYS_PARTIS rows with the column setters.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cata_fixture.h"
#include "catalog/tables/table_load.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table_cons.h"
#include "txn/trans.h"

namespace {

struct ColDef {
    int no;
    const char* name;
    const char* type;
    bool deleted = false;
    int domain = 0;
};

// A distinct record per call of a fake maker: a check entry, which closing a table
// walks past like any entry that is no foreign key. It is a whole check record (no
// condition, no columns read): code that meets a check entry reads its column list.
Constraint* fake_record() {
    auto* c = static_cast<CheckVal*>(mc_alloc0(g_mem, sizeof(CheckVal)));
    c->kind = CONS_CHECK;
    return c;
}
// Texts the fake check compiler was given.
std::vector<std::string> g_checks;
Constraint* fake_check(Table*, const char* text) {
    g_checks.push_back(text);
    return fake_record();
}
// Bounds: one INTEGER per key, the text's number.
OMVar* fake_bound(Table*, const int32_t*, int key_num, const char* text, MemCtx* mem) {
    auto* v = static_cast<OMVar*>(mc_alloc0(mem, sizeof(OMVar) * size_t(key_num)));
    var_set_fixed(&v[0], 4);
    v[0].val.i4 = atoi(text);
    return v;
}
// Key constraints the fake maker was given, with their index.
std::vector<std::pair<ConsRow, Index*>> g_keys;
std::vector<std::string> g_key_names;
Constraint* fake_constraint(Table*, const ConsRow& row, Index* idx) {
    g_keys.push_back({row, idx});
    g_key_names.push_back(row.name ? row.name : "");
    return fake_record();
}
TableLoadOps g_fake_ops;

struct TableLoadTest : CataTest {
    static constexpr int DB = 1;
    void start() override {
        CataTest::start();
        g_checks.clear();
        g_fake_ops = table_load_ops_default;
        g_fake_ops.make_check_val = fake_check;
        g_fake_ops.parse_parti_key = fake_bound;
        g_fake_ops.make_constraint = fake_constraint;
        g_keys.clear();
        g_key_names.clear();
        table_load_ops = &g_fake_ops;
    }
    void TearDown() override {
        table_load_ops = &table_load_ops_default;
        CataTest::TearDown();
    }

    // n rows (i, 'row') of a table of columns ID INTEGER and NAME VARCHAR.
    static void insert_rows(Table* t, int n) {
        for (int i = 1; i <= n; i++) {
            Record* r = new_sys_record(t);
            var_set_fixed(&r->cols[0], 4);
            r->cols[0].val.i4 = i;
            var_set_bytes(&r->cols[1], "row", 3);
            insert_table_row(t, r, 0);
        }
    }
    // Runs f in a transaction of its own and commits it, so that every other
    // transaction sees what it wrote.
    void committed(const std::function<void()>& f) {
        TransCtl* c = begin();
        as(c);
        try {
            f();
        } catch (const OMEx& e) {
            ADD_FAILURE() << "setup raised " << e.level << "/" << e.number;
        }
        as(own);
        commit(c);
    }

    // Runs f in a transaction of its own, committed when f raised nothing and keep is
    // set, else rolled back; the error f raised, 0 when none. The stores its drops queued
    // go after the commit, as the DDL frame lets them.
    int in_trans(const std::function<void()>& f, bool keep = true) {
        TransCtl* c = begin();
        as(c);
        int err = raised(f);
        as(own);
        if (keep && err == 0) commit(c);
        else rollback(c);
        drop_delay_gstores();
        return err;
    }
    // Rows of system table pos whose col is v; an integer column of the first of them
    // (0 when none).
    static int sys_rows(int pos, const char* col, int v) {
        OMVar k = i4(v);
        CScan s(DB, tab(pos), col, &k, false);
        s.begin();
        return s.row_count();
    }
    static int sys_i4(int pos, const char* col, int v, const char* want) {
        OMVar k = i4(v);
        CScan s(DB, tab(pos), col, &k, false);
        return s.begin() && s.next() ? get_field_i4(&s, want) : 0;
    }
    // A one-column heap table with a store of its own, of owner in schema, with its
    // registry row.
    static void owned_table(int id, const char* name, int owner, int schema) {
        uint32_t heap = create_gstore(uint64_t(DB) << 32 | uint32_t(id), 1, 0, 0, 0);
        add_table(id, name, 1, {{"GSTO_NO", int(heap)}, {"USER_ID", owner}, {"SCHEMA_ID", schema}});
        add_col(id, {0, "ID", "INTEGER"});
        add_obj(DB, id, name, OBJ_TYPE_TABLE, schema, owner);
    }

    // A SYS_TABLES row with the usual settings, some integer and text columns changed.
    using Ints = std::vector<std::pair<const char*, int>>;
    using Texts = std::vector<std::pair<const char*, const char*>>;
    static void add_table(int id, const char* name, int fields = 2, const Ints& ints = {}, const Texts& texts = {},
                          bool online = true) {
        Table* t = tab(SYSTAB_TABLES);
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", DB);
        set_field_i4(r, t, "USER_ID", 1);
        set_field_i4(r, t, "SCHEMA_ID", 1);
        set_field_i4(r, t, "TABLE_ID", id);
        set_field_str(r, t, "TABLE_NAME", name);
        set_field_i4(r, t, "TABLE_TYPE", 0);
        set_field_i4(r, t, "TEMP_TYPE", 0);
        set_field_i4(r, t, "FIELD_NUM", fields);
        set_field_i4(r, t, "HOTSPOT_NUM", 1);
        set_field_i4(r, t, "PARTI_NUM", 1);
        set_field_i4(r, t, "SUBPARTI_NUM", 1);
        set_field_i4(r, t, "COPY_NUM", 1);
        set_field_i4(r, t, "PCTFREE", 10);
        set_field_i4(r, t, "ACL_MASK", 14);
        set_field_i8(r, t, "RECORD_NUM", 7);
        set_field_bool(r, t, "ONLINE", online);
        set_field_bool(r, t, "VALID", true);
        for (auto& [c, v] : ints) set_field_i4(r, t, c, v);
        for (auto& [c, v] : texts) set_field_str(r, t, c, v);
        insert_table_row(t, r, 0);
    }
    // Changes integer and text columns of a table's SYS_TABLES row.
    static void change_table(int id, const Ints& ints, const Texts& texts = {}) {
        Table* t = tab(SYSTAB_TABLES);
        OMVar k = i4(id);
        CScan s(DB, t, "TABLE_ID", &k, true);
        ASSERT_TRUE(s.begin() && s.next());
        Record* r = new_sys_record(t);
        for (auto& [c, v] : ints)
            if (t->fields[get_field_no(t, c)].type->type_id == TYPE_I8) set_field_i8(r, t, c, v);
            else set_field_i4(r, t, c, v);
        for (auto& [c, v] : texts) set_field_str(r, t, c, v);
        s.update(r);
    }
    static void add_col(int table_id, const ColDef& c, const char* histogram = nullptr, const char* max = nullptr,
                        const char* def_val = nullptr) {
        Table* t = tab(SYSTAB_COLUMNS);
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", DB);
        set_field_i4(r, t, "TABLE_ID", table_id);
        set_field_i4(r, t, "COL_NO", c.no);
        set_field_str(r, t, "COL_NAME", c.name);
        set_field_i4(r, t, "DOMAIN_ID", c.domain);
        // VARCHAR is CHAR of varying length.
        bool varchar = strcmp(c.type, "VARCHAR") == 0;
        set_field_str(r, t, "TYPE_NAME", varchar ? "CHAR" : c.type);
        set_field_i4(r, t, "SCALE", varchar ? 20 : -1);
        set_field_bool(r, t, "VARYING", varchar);
        set_field_bool(r, t, "DELETED", c.deleted);
        set_field_r8(r, t, "REPET_RATE", 2.5);
        set_field_r8(r, t, "DISPERSION", 40);
        if (histogram) set_field_str(r, t, "HISTOGRAM", histogram);
        if (max) set_field_str(r, t, "MAX_VAL", max);
        if (def_val) set_field_str(r, t, "DEF_VAL", def_val);
        insert_table_row(t, r, 0);
    }
    // Columns ID INTEGER and NAME VARCHAR(20).
    static void add_two_cols(int id) {
        add_col(id, {0, "ID", "INTEGER"});
        add_col(id, {1, "NAME", "VARCHAR"});
    }
    static void add_index(int table_id, int index_id, const char* name, const char* keys, bool primary, uint32_t gsto,
                          int parti_type = 0, bool local = false, bool unique = false, int kind = 0) {
        Table* t = tab(SYSTAB_INDEXES);
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", DB);
        set_field_i4(r, t, "TABLE_ID", table_id);
        set_field_i4(r, t, "INDEX_ID", index_id);
        set_field_str(r, t, "INDEX_NAME", name);
        set_field_i4(r, t, "INDEX_TYPE", kind);
        set_field_oid(r, t, "GSTO_NO", gsto);
        set_field_str(r, t, "KEYS", keys);
        set_field_bool(r, t, "IS_PRIMARY", primary);
        set_field_bool(r, t, "IS_UNIQUE", primary || unique);
        set_field_bool(r, t, "IS_LOCAL", local);
        set_field_i4(r, t, "PARTI_TYPE", parti_type);
        set_field_bool(r, t, "VALID", true);
        insert_table_row(t, r, 0);
    }
    static void add_parti(int table_id, int no, const char* name, const char* val, std::vector<uint32_t> stores,
                          bool online = true) {
        Table* t = tab(SYSTAB_PARTIS);
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", DB);
        set_field_i4(r, t, "TABLE_ID", table_id);
        set_field_i4(r, t, "PARTI_NO", no);
        set_field_str(r, t, "PARTI_NAME", name);
        if (val) set_field_str(r, t, "PARTI_VAL", val);
        set_field_data(r, t, "GSTO_NOS", stores.data(), int(stores.size() * 4));
        set_field_bool(r, t, "ONLINE", online);
        insert_table_row(t, r, 0);
    }
    static uint32_t index_store(int id) { return create_gstore(uint64_t(DB) << 32 | uint32_t(id), 1, 0, 0, 0); }
    static void add_subparti(int table_id, int no, const char* name, const char* val) {
        Table* t = tab(SYSTAB_SUBPARTIS);
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", DB);
        set_field_i4(r, t, "TABLE_ID", table_id);
        set_field_i4(r, t, "SUBPARTI_NO", no);
        set_field_str(r, t, "SUBPARTI_NAME", name);
        if (val) set_field_str(r, t, "SUBPARTI_VAL", val);
        insert_table_row(t, r, 0);
    }
};

// Runs body(k) for k < n in n threads, each with a thread record and a transaction of
// its own running one command that commits at its end; the number of threads whose body
// raised (each told to on_error when given).
inline int in_trans_threads(int n, const std::function<void(int)>& body,
                            const std::function<void(int, const OMEx&)>& on_error = nullptr) {
    std::atomic<int> failed{0};
    std::vector<std::thread> ts;
    for (int k = 0; k < n; k++)
        ts.emplace_back([&, k] {
            Thd* thd = thd_create(6, 256 * 1024, true);
            TransCtl* t = alloc_trans_ctl();
            t->iso_level = 1;
            thd->own_trans = t;
            bind_trans(t);
            init_trans(t, false);
            try {
                begin_command(false);
                body(k);
                end_command();
                commit_trans(t);
            } catch (const OMEx& e) {
                if (on_error) on_error(k, e);
                failed++;
            }
            thd_release_held();
            clean_trans(t);
            bind_trans(nullptr);
            release_trans_ctl(t);
            thd_destroy(thd);
        });
    for (auto& t : ts) t.join();
    return failed;
}

}  // namespace

// ddl_index_fixture.h: DdlIndexTest: the DDL fixture with tables filled through
// insert_table_row (EMP unpartitioned, PT range-partitioned on ID), the wait before an
// index is emptied counted instead of slept, and readers of what an index holds (every
// key found, live entries, its stores and catalog rows).
#pragma once
#include <string.h>

#include <string>

#include "catalog/tables/index_catalog.h"
#include "ddl_fixture.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/storage_init.h"
#include "storage/table/table_cons.h"
#include "storage/table/table_row.h"
#include "types/composite/composite.h"

namespace {

int g_index_sleeps = 0;
void count_index_sleep(int64_t us) {
    EXPECT_EQ(us, 3000000);
    g_index_sleeps++;
}

struct DdlIndexTest : DdlCataTest {
    void (*saved_sleep)(int64_t) = ddl_sleep_us;
    void start() override {
        DdlCataTest::start();
        // the rollback of a failed statement drops the stores it made through these
        reg_storage_redo_appliers();
        g_index_sleeps = 0;
        ddl_sleep_us = count_index_sleep;
    }
    void TearDown() override {
        ddl_sleep_us = saved_sleep;
        DdlCataTest::TearDown();
    }
    static constexpr int EMP = 0x104000;
    static constexpr int PT = 0x104100;

    // ID i and NAME "n<i mod distinct>" (distinct 0: "n<i>") for i = 1..n.
    static void put_rows(Table* t, int from, int n, int distinct = 0) {
        for (int i = from; i < from + n; i++) {
            Record* r = new_sys_record(t);
            var_set_fixed(&r->cols[0], 4);
            r->cols[0].val.i4 = i;
            std::string nm = "n" + std::to_string(distinct ? i % distinct : i);
            var_set_bytes(&r->cols[1], nm.data(), uint32_t(nm.size()));
            insert_table_row(t, r, 0);
        }
    }
    void make_emp(int n, int distinct = 0) {
        committed([&] {
            make_table(EMP, "EMP");
            Table* t = open_table(DB, "EMP", LOCK_NONE, -1);
            ASSERT_NE(t, nullptr);
            put_rows(t, 1, n, distinct);
        });
    }
    // PT: RANGE(ID) partitions P1 (< 50) and P2 (< 1000000), n rows.
    void make_pt(int n) {
        committed([&] {
            uint32_t s0 = index_store(PT), s1 = index_store(PT);
            add_table(PT, "PT", 2, {{"PARTI_TYPE", 1}, {"PARTI_NUM", 2}}, {{"PARTI_KEY", "\"ID\""}});
            add_two_cols(PT);
            add_obj(DB, PT, "PT");
            add_parti(PT, 0, "P1", "50", {s0});
            add_parti(PT, 1, "P2", "1000000", {s1});
            Table* t = open_table(DB, "PT", LOCK_NONE, -1);
            ASSERT_NE(t, nullptr);
            put_rows(t, 1, n);
        });
    }
    static Table* table(const char* name) { return open_table(DB, name, LOCK_NONE, -1); }
    static Index* index_of(const char* table_name, const char* name) {
        Table* t = table(table_name);
        if (!t) return nullptr;
        foreach (c, t->indexes)
            if (strcmp(static_cast<Index*>(lfirst(c))->name, name) == 0) return static_cast<Index*>(lfirst(c));
        return nullptr;
    }
    // In-use global store records of the table's key.
    static int stores_of(int table_id) {
        uint64_t key = uint64_t(DB) << 32 | uint32_t(table_id);
        int n = 0;
        for (int g = 1; g <= gstore_group_num(); g++)
            for (int i = 0; i < gstore_batch_num(g) * int(GSTO_BATCH_RECS); i++) {
                GStore* r = cache_get_gstore(g, i);
                if (r && gsto_in_use(*r) && gsto_key(*r) == key) n++;
            }
        return n;
    }
    // The number of live index entries whose key is the row's ID (key column 0 = ID).
    static int found(Index* idx, Table* t, int id) {
        Record* r = new_sys_record(t);
        var_set_fixed(&r->cols[0], 4);
        r->cols[0].val.i4 = id;
        int cols[1] = {0};
        XVector1K<long long> pos;
        return get_uk_conflict_rowid(idx, 1, cols, r, pos);
    }
    static std::string str_of(int pos, int table_id, const char* col) {
        OMVar k = i4(table_id);
        CScan s(DB, tab(pos), "TABLE_ID", &k, false);
        std::string out;
        if (s.begin())
            while (s.next()) {
                char* v = get_field_str(&s, col);
                if (!out.empty()) out += "|";
                out += v ? v : "NULL";
            }
        return out;
    }
    // Nothing of a failed index left: rows, stores, descriptor entries.
    void expect_nothing_left(int table_id, const char* table_name, int stores_before) {
        EXPECT_EQ(sys_rows(SYSTAB_INDEXES, "TABLE_ID", table_id), 0);
        EXPECT_EQ(sys_rows(SYSTAB_CONSTRAINTS, "TABLE_ID", table_id), 0);
        EXPECT_EQ(stores_of(table_id), stores_before);
        Table* t = table(table_name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(length(t->indexes), 0);
        EXPECT_EQ(cons_first(t->constraints), nullptr);
    }
    // VALID of the index's SYS_INDEXES row.
    static bool valid_of(int index_id) {
        OMVar k = i4(index_id);
        CScan s(DB, tab(SYSTAB_INDEXES), "INDEX_ID", &k, false);
        return s.begin() && s.next() && get_field_bool(&s, "VALID");
    }
};

}  // namespace

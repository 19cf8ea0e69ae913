// bench_create_index.cpp: CREATE INDEX (create_index, the row-by-row build through the
// index-source scan) over N existing rows against inserting the same N rows into an empty
// table that already has the index, and into one without it, in one run on a real redo
// log, buffer pool, undo spaces and global stores. Quote the ratios of one run, never
// absolute times. Usage: bench_create_index [N] (default 1,000,000).
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "bench_cata_env.h"
#include "bench_cata_rows.h"
#include "catalog/systables/cscan.h"
#include "core/base/error.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_open.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"
#include "stmt/tables/ddl_index.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "types/composite/composite.h"

namespace {

constexpr int DB = 1;
constexpr int COMMIT_EVERY = 10000;
constexpr int BUILT = 0x100000, INDEXED = 0x100010, PLAIN = 0x100020;
CataBenchEnv env;

// Table name (ID INTEGER, NAME VARCHAR(20)) on a chain of its own, registered by name;
// with_index: an index on ID.
void make_table(int id, const char* name, bool with_index) {
    bench_table_row(id, name, 2, true);
    bench_column_row(id, 0, "ID", false);
    bench_column_row(id, 1, "NAME", true);
    bench_obj_row(id, name);
    Table* t;
    Record* r;
    if (!with_index) return;
    r = bench_sys_row(t, SYSTAB_INDEXES);
    set_field_i4(r, t, "TABLE_ID", id);
    set_field_i4(r, t, "INDEX_ID", id + 1);
    set_field_str(r, t, "INDEX_NAME", "IX");
    set_field_i4(r, t, "INDEX_TYPE", 0);
    set_field_oid(r, t, "GSTO_NO", create_gstore(uint64_t(DB) << 32 | uint32_t(id), 1, 0, 0, 0));
    set_field_str(r, t, "KEYS", "\"ID\"");
    set_field_bool(r, t, "VALID", true);
    insert_table_row(t, r, 0);
}

// Rows ID 1..n in a pseudo-random order (so the index is not filled in key order), each
// commit after COMMIT_EVERY rows; the seconds.
double fill(Table* t, int n) {
    double t0 = CataBenchEnv::now_s();
    env.begin();
    for (int i = 0; i < n; i++) {
        if (i && i % COMMIT_EVERY == 0) {
            commit_trans(env.trans);
            env.begin();
        }
        int id = int((uint64_t(i) * 2654435761u) % uint64_t(n)) + 1;
        Record* r = new_sys_record(t);
        var_set_fixed(&r->cols[0], 4);
        r->cols[0].val.i4 = id;
        char buf[24];
        int len = snprintf(buf, sizeof buf, "name-%08d", id);
        var_set_bytes(&r->cols[1], buf, uint32_t(len));
        insert_table_row(t, r, 0);
        mc_free(r);
    }
    commit_trans(env.trans);
    return CataBenchEnv::now_s() - t0;
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? atoi(argv[1]) : 1000000;
    if (n < 1) return 2;
    if (!env.start("sv_bench_create_index", 32768, 512, 2048, 1 << 16)) return 1;
    init_table_mgr();
    env.begin();
    make_table(BUILT, "BUILT", false);
    make_table(INDEXED, "INDEXED", true);
    make_table(PLAIN, "PLAIN", false);
    commit_trans(env.trans);
    Table* built = load_table(DB, BUILT);
    Table* indexed = load_table(DB, INDEXED);
    Table* plain = load_table(DB, PLAIN);
    if (!built || !indexed || !plain) return 1;
    fill(built, n);
    double with_index = fill(indexed, n);
    double without = fill(plain, n);

    auto* s = makeNode(IndexStmt, T_IndexStmt);
    s->name = mc_strdup(curr_mem(), "BIX");
    s->table = mc_strdup(curr_mem(), "BUILT");
    s->index_type = mc_strdup(curr_mem(), "DEFAULT");
    s->parti_scope = -1;
    auto* e = makeNode(IndexElem, T_IndexElem);
    e->name = mc_strdup(curr_mem(), "ID");
    s->elems = mc_lappend(curr_mem(), nullptr, e);
    env.begin();
    double t0 = CataBenchEnv::now_s();
    try {
        (void)create_index(s, true);
        commit_trans(env.trans);
    } catch (const OMEx& x) {
        fprintf(stderr, "create_index: error %d/%d %s\n", x.level, x.number, _curr_thd->err_text);
        return 1;
    }
    double build = CataBenchEnv::now_s() - t0;

    printf("CREATE INDEX over %d rows (row by row) against inserting them, one run:\n", n);
    printf("  build / inserts into a table that has the index: %.2fx\n", build / with_index);
    printf("  build / the index's share of those inserts (indexed - plain): %.2fx\n",
           with_index > without ? build / (with_index - without) : 0.0);
    env.begin();
    return env.finish();
}

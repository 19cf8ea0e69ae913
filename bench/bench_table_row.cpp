// bench_table_row.cpp: insert_table_row of a 10-column row into a table with a primary
// key, a foreign key and a CHECK (the entries the loader makes from catalog rows), from
// 1 and 8 threads, against make_heap_row + insert_heap_row + insert_btidx of the same
// rows into a table of the same shape, in one run on a real redo log, buffer pool, undo
// spaces and global stores; then where the road's time goes (column checks, row build,
// finding the tail's major copy, constraint checks). Quote the ratios of one run (road /
// bare), never absolute times.
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_cata_env.h"
#include "bench_cata_rows.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_open.h"
#include "exec/expr/make_eval.h"
#include "core/base/error.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "storage/table/table_check.h"
#include "storage/table/table_cons.h"
#include "storage/table/table_row.h"
#include "types/composite/composite.h"
#include "types/registry.h"
#include "types/value.h"

namespace {

constexpr int ROWS = 80000;  // per measured run, spread over the threads
constexpr int PARENTS = 1000;
constexpr int COMMIT_EVERY = 500;
constexpr int DB = 1;
constexpr int PARENT = 0x100000, ROAD = 0x100010, BARE = 0x100020;
CataBenchEnv env;
double now_s() { return CataBenchEnv::now_s(); }

Record* sys_row(Table*& t, int pos) { return bench_sys_row(t, pos); }

// A table of cols columns (ID INTEGER, then INTEGER and VARCHAR(20) in turn) on a chain
// of its own, with a primary index on ID.
void make_table(int id, const char* name, int cols) {
    bench_table_row(id, name, cols, true);
    for (int c = 0; c < cols; c++) {
        std::string cn = c == 0 ? "ID" : c == 1 ? "P" : "C" + std::to_string(c);
        bench_column_row(id, c, cn.c_str(), c >= 2 && c % 2 == 1);
    }
    Table* t;
    Record* r;
    r = sys_row(t, SYSTAB_INDEXES);
    std::string ix = std::string(name) + "_PK";
    set_field_i4(r, t, "TABLE_ID", id);
    set_field_i4(r, t, "INDEX_ID", id + 1);
    set_field_str(r, t, "INDEX_NAME", ix.c_str());
    set_field_i4(r, t, "INDEX_TYPE", 0);
    set_field_oid(r, t, "GSTO_NO", create_gstore(uint64_t(DB) << 32 | uint32_t(id + 1), 1, 0, 0, 0));
    set_field_str(r, t, "KEYS", "\"ID\"");
    set_field_bool(r, t, "IS_PRIMARY", true);
    set_field_bool(r, t, "IS_UNIQUE", true);
    set_field_bool(r, t, "VALID", true);
    insert_table_row(t, r, 0);
}

// A SYS_CONSTRAINTS row: 'P' (define: key), 'F' (define "(child)(parent)", ref: the
// parent's id) or 'C' (define: the condition's text).
void add_cons(int table, const char* name, char type, const char* define, int ref = 0) {
    Table* t;
    Record* r = sys_row(t, SYSTAB_CONSTRAINTS);
    char ty[2] = {type, 0};
    set_field_i4(r, t, "TABLE_ID", table);
    set_field_str(r, t, "CONS_NAME", name);
    set_field_str(r, t, "CONS_TYPE", ty);
    set_field_str(r, t, "DEFINE", define);
    set_field_i4(r, t, "REF_TABLE_ID", ref);
    set_field_str(r, t, "MATCH_TYPE", "U");
    set_field_str(r, t, "UPDATE_ACTION", "n");
    set_field_str(r, t, "DELETE_ACTION", "n");
    set_field_bool(r, t, "DEFERRABLE", false);
    set_field_bool(r, t, "INITDEFERRED", false);
    set_field_bool(r, t, "ENABLE", true);
    set_field_bool(r, t, "VALID", true);
    insert_table_row(t, r, 0);
}

// The one check text of the benchmark, "C2 >= 0", built with the expression makers (the
// SQL compiler of stored texts is not part of this run).
Eval* parse_c2_check(MemCtx*, Table* t, const char*) {
    TType* i4 = get_sys_type(TYPE_I4);
    OMVar v{};
    var_set_fixed(&v, 4);
    v.val.i4 = 0;
    return make_oper_node(g_mem, get_operator(">=", i4, i4), make_field_val(g_mem, t, 2, 0, 0),
                          make_const_node(g_mem, &v, TYPE_I4));
}
ConsTextOps bench_text_ops;

Record* row_of(Table* t, int id) {
    Record* r = new_sys_record(t);
    for (int c = 0; c < t->field_num; c++) {
        if (c >= 2 && c % 2 == 1) {
            char buf[24];
            int n = snprintf(buf, sizeof buf, "value-%07d", id);
            var_set_bytes(&r->cols[c], buf, uint32_t(n));
        } else {
            var_set_fixed(&r->cols[c], 4);
            r->cols[c].val.i4 = c == 0 ? id : c == 1 ? 1 + id % PARENTS : id * c;
        }
    }
    return r;
}

// The bare insert: the same heap row and index entry without the road.
void bare_insert(Table* t, Index* pk, Record* r) {
    Row* row = make_heap_row(curr_mem(), t, r, false);
    for (;;) {
        uint32_t tail = get_tail_gstore(t->gsto_no, nullptr);
        ROWID id{};
        int rc = insert_heap_row(heap_major_store(tail), row, t->pct_free, id, 0);
        if (rc == HEAP_NO_ROOM) {
            append_gstore(t->gsto_no, tail, nullptr);
            continue;
        }
        insert_btidx(pk, r, (long long)id.addr, true);
        break;
    }
    mc_free(row);
}

// Inserts ids [from, from + n) in threads, each with a thread record and a transaction
// committed every COMMIT_EVERY rows; the seconds.
double run(int threads, int from, int n, const std::function<void(Record*)>& put, Table* t) {
    std::atomic<int> failed{0};
    double t0 = now_s();
    std::vector<std::thread> ts;
    for (int k = 0; k < threads; k++)
        ts.emplace_back([&, k] {
            Thd* thd = thd_create(6, 1 << 20, true);
            TransCtl* c = alloc_trans_ctl();
            c->iso_level = 1;
            thd->own_trans = c;
            bind_trans(c);
            thd->db_id = thd->user_id = thd->schema_id = 1;
            try {
                int per = n / threads;
                for (int i = 0; i < per; i++) {
                    if (i % COMMIT_EVERY == 0) {
                        if (i) commit_trans(c);
                        init_trans(c, false);
                        c->defer_begin = 0;
                    }
                    Record* r = row_of(t, from + k * per + i);
                    put(r);
                    mc_free(r);
                }
                commit_trans(c);
            } catch (const OMEx& e) {
                fprintf(stderr, "thread %d: error %d/%d %s\n", k, e.level, e.number, _curr_thd->err_text);
                failed++;
            }
            thd_release_held();
            clean_trans(c);
            bind_trans(nullptr);
            release_trans_ctl(c);
            thd_destroy(thd);
        });
    for (auto& x : ts) x.join();
    if (failed) exit(1);
    return now_s() - t0;
}

double per_row_ns(const std::function<void(Record*)>& f, Table* t, int from, int n) {
    std::vector<Record*> rows;
    for (int i = 0; i < n; i++) rows.push_back(row_of(t, from + i));
    double t0 = now_s();
    for (Record* r : rows) f(r);
    return (now_s() - t0) * 1e9 / n;
}

}  // namespace

int main(int, char**) {
    if (!env.start("sv_bench_table_row", 32768, 256, 512, 1 << 16)) return 1;
    TransCtl* c = env.trans;
    init_table_mgr();

    init_trans(c, false);
    c->defer_begin = 0;
    make_table(PARENT, "BP", 2);
    make_table(ROAD, "BR", 10);
    make_table(BARE, "BB", 10);
    add_cons(PARENT, "BP_PK", 'P', "\"ID\"");
    add_cons(ROAD, "BR_PK", 'P', "\"ID\"");
    add_cons(ROAD, "BR_FK", 'F', "(\"P\")(\"ID\")", PARENT);
    add_cons(ROAD, "BR_CK", 'C', "C2 >= 0");
    commit_trans(c);
    bench_text_ops = *cons_text_ops;
    bench_text_ops.parse_check_val = parse_c2_check;
    cons_text_ops = &bench_text_ops;
    cons_ops = &cons_ops_catalog;
    Table* parent = load_table(DB, PARENT);
    Table* road = load_table(DB, ROAD);
    Table* bare = load_table(DB, BARE);
    if (!parent || !road || !bare) return 1;
    Index* bare_pk = get_index(bare, BARE + 1);
    init_trans(c, false);
    c->defer_begin = 0;
    for (int i = 1; i <= PARENTS; i++) insert_table_row(parent, row_of(parent, i), 0);
    commit_trans(c);

    int cons = 0;
    foreach (x, road->constraints) cons++;
    auto road_put = [&](Record* r) { insert_table_row(road, r, 0); };
    auto bare_put = [&](Record* r) { bare_insert(bare, bare_pk, r); };
    // Warm both tables' first stores and lets, then measure.
    run(1, 1, 2000, road_put, road);
    run(1, 1, 2000, bare_put, bare);
    double road1 = run(1, 10000, ROWS, road_put, road), bare1 = run(1, 10000, ROWS, bare_put, bare);
    double road8 = run(8, 200000, ROWS, road_put, road), bare8 = run(8, 200000, ROWS, bare_put, bare);

    // Where the road's time goes, per row, one thread, rows not yet stored.
    init_trans(c, false);
    c->defer_begin = 0;
    double chk = per_row_ns([&](Record* r) { check_insert_record(road, r); }, road, 500000, 20000);
    double build = per_row_ns([&](Record* r) { mc_free(make_heap_row(curr_mem(), road, r, false)); }, road, 500000,
                              20000);
    double locate = per_row_ns(
        [&](Record*) {
            uint16_t node;
            uint32_t sto, split;
            get_major_info(get_tail_gstore(road->gsto_no, nullptr), node, sto, split);
        },
        road, 500000, 20000);
    double consns = 0;
    if (cons)
        consns = per_row_ns(
            [&](Record* r) {
                foreach (x, road->constraints)
                    check_constraint(static_cast<Constraint*>(lfirst(x)), road, r, nullptr, CONS_OP_INSERT);
            },
            road, 500000, 20000);

    printf("insert_table_row / (make_heap_row + insert_heap_row + insert_btidx), 10 columns, %d constraint "
           "entr%s:\n",
           cons, cons == 1 ? "y" : "ies");
    printf("  1 thread:  %.2fx time per row\n", road1 / bare1);
    printf("  8 threads: %.2fx time per row\n", road8 / bare8);
    printf("  8 threads against 1 for the same rows, speed-up: road %.2fx, bare %.2fx\n", road1 / road8, bare1 / bare8);
    double road_ns = road1 * 1e9 / ROWS;
    printf("  of the road's time per row (1 thread): column checks %.0f%%, row build %.0f%%, finding the tail's "
           "major copy %.0f%%, constraint checks %.0f%%\n",
           100 * chk / road_ns, 100 * build / road_ns, 100 * locate / road_ns, 100 * consns / road_ns);
    return env.finish();
}

// bench_rewrite.cpp: parsing plus analysis of the statements of an OLTP round (a
// single-row INSERT, a point SELECT, an UPDATE and a DELETE by key) and of a 10-table
// join with two sub-links taken through the query rewrite (sub-query and sub-link
// pull-up, WHERE pretreatment), each against parsing the same text alone, in one run
// over catalog tables. Quote the ratios (parse + analyse [+ rewrite]) / parse of one
// run, never absolute times. Design: src/sql/README.md ("Rewrite").
#include <benchmark/benchmark.h>

#include <string>

#include "bench_cata_env.h"
#include "bench_util.h"
#include "catalog/cata_cache.h"
#include "catalog/cscan.h"
#include "catalog/sys_tables.h"
#include "catalog/table_load.h"
#include "core/error.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "sql/analyze.h"
#include "sql/analyze_later.h"
#include "sql/parse_request.h"
#include "sql/query_rewrite.h"
#include "sql/where_rewrite.h"
#include "storage/table.h"
#include "storage/table_row.h"

namespace {

constexpr int DB = 1;
constexpr int TABLES = 10;
CataBenchEnv env;

Record* sys_row(Table*& t, int pos) {
    t = sys_tables[pos];
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "DB_ID", DB);
    return r;
}

// Table T<n> (ID INTEGER, A INTEGER, B VARCHAR(20)) and its object row.
void make_table(int id, const std::string& name) {
    Table* t;
    Record* r = sys_row(t, SYSTAB_TABLES);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", 1);
    set_field_i4(r, t, "TABLE_ID", id);
    set_field_str(r, t, "TABLE_NAME", name.c_str());
    set_field_i4(r, t, "TABLE_TYPE", 0);
    set_field_i4(r, t, "FIELD_NUM", 3);
    set_field_i4(r, t, "HOTSPOT_NUM", 1);
    set_field_i4(r, t, "PARTI_NUM", 1);
    set_field_i4(r, t, "SUBPARTI_NUM", 1);
    set_field_i4(r, t, "COPY_NUM", 1);
    set_field_i4(r, t, "PCTFREE", 5);
    set_field_i4(r, t, "ACL_MASK", 14);
    set_field_bool(r, t, "ONLINE", true);
    set_field_bool(r, t, "VALID", true);
    insert_table_row(t, r, 0);
    const char* cols[3] = {"ID", "A", "B"};
    for (int c = 0; c < 3; c++) {
        r = sys_row(t, SYSTAB_COLUMNS);
        set_field_i4(r, t, "TABLE_ID", id);
        set_field_i4(r, t, "COL_NO", c);
        set_field_str(r, t, "COL_NAME", cols[c]);
        set_field_str(r, t, "TYPE_NAME", c == 2 ? "CHAR" : "INTEGER");
        set_field_i4(r, t, "SCALE", c == 2 ? 20 : -1);
        set_field_bool(r, t, "VARYING", c == 2);
        insert_table_row(t, r, 0);
    }
    r = sys_row(t, SYSTAB_OBJECTS);
    set_field_i4(r, t, "USER_ID", 1);
    set_field_i4(r, t, "SCHEMA_ID", 1);
    set_field_i4(r, t, "OBJ_ID", id);
    set_field_str(r, t, "OBJ_NAME", name.c_str());
    set_field_i4(r, t, "OBJ_TYPE", 5);
    set_field_bool(r, t, "DROPED", false);
    insert_table_row(t, r, 0);
}

std::string join_text() {
    std::string s = "SELECT T1.A, T10.B FROM T1";
    for (int i = 2; i <= TABLES; i++) s += ", T" + std::to_string(i);
    s += " WHERE T1.A > 5";
    for (int i = 1; i < TABLES; i++) s += " AND T" + std::to_string(i) + ".ID = T" + std::to_string(i + 1) + ".ID";
    s += " AND EXISTS (SELECT 1 FROM T2 X WHERE X.ID = T1.ID AND X.A > 0)";
    s += " AND T3.B IN (SELECT Y.B FROM T4 Y WHERE Y.A = 1)";
    return s;
}

enum Kind { PARSE, ANALYSE, REWRITE };

Query* analyse(Node* n) {
    switch (n->tag) {
    case T_InsertStmt: return parse_insert(n, 0, nullptr);
    case T_DeleteStmt: return parse_delete(n, 0, nullptr);
    case T_UpdateStmt: return parse_update(n, 0, nullptr);
    default: return parse_select(nullptr, n, 0, nullptr);
    }
}

void run(benchmark::State& st, const std::string& text, Kind kind) {
    Thd* thd = _curr_thd;
    MemCtx* prev = thd->cur_mem;
    env.begin();
    for (auto _ : st) {
        BinMem* mem = create_bin_mem(prev, 65536, false);
        thd->cur_mem = mem;
        List* stmts = parse_str(const_cast<char*>(text.c_str()), false, int(text.size()));
        if (kind != PARSE) {
            Query* q = nullptr;
            try {
                q = analyse(static_cast<Node*>(lfirst(stmts)));
            } catch (const OMEx&) {
                // a statement kind whose analysis is not built yet
                thd->cur_mem = prev;
                destroy_mem_ctx(mem);
                st.SkipWithError("analysis refused the statement");
                break;
            }
            if (kind == REWRITE) {
                pullup_subqry(q, 1);
                pullup_sublinks(q);
                pretreat_where_clause(q);
            }
            benchmark::DoNotOptimize(q);
        }
        benchmark::DoNotOptimize(stmts);
        thd->cur_mem = prev;
        destroy_mem_ctx(mem);
    }
    commit_trans(env.trans);
}

const std::string kInsert = "INSERT INTO T1 VALUES (1, 2, 'x')";
const std::string kSelect = "SELECT A, B FROM T1 WHERE ID = 5";
const std::string kUpdate = "UPDATE T1 SET A = 3 WHERE ID = 5";
const std::string kDelete = "DELETE FROM T1 WHERE ID = 5";

void BM_ParseInsert(benchmark::State& st) { run(st, kInsert, PARSE); }
void BM_AnalyseInsert(benchmark::State& st) { run(st, kInsert, ANALYSE); }
void BM_ParseSelect(benchmark::State& st) { run(st, kSelect, PARSE); }
void BM_AnalyseSelect(benchmark::State& st) { run(st, kSelect, ANALYSE); }
void BM_ParseUpdate(benchmark::State& st) { run(st, kUpdate, PARSE); }
void BM_AnalyseUpdate(benchmark::State& st) { run(st, kUpdate, ANALYSE); }
void BM_ParseDelete(benchmark::State& st) { run(st, kDelete, PARSE); }
void BM_AnalyseDelete(benchmark::State& st) { run(st, kDelete, ANALYSE); }
void BM_ParseJoin(benchmark::State& st) { run(st, join_text(), PARSE); }
void BM_AnalyseJoin(benchmark::State& st) { run(st, join_text(), ANALYSE); }
void BM_RewriteJoin(benchmark::State& st) { run(st, join_text(), REWRITE); }
BENCHMARK(BM_ParseInsert);
BENCHMARK(BM_AnalyseInsert);
BENCHMARK(BM_ParseSelect);
BENCHMARK(BM_AnalyseSelect);
BENCHMARK(BM_ParseUpdate);
BENCHMARK(BM_AnalyseUpdate);
BENCHMARK(BM_ParseDelete);
BENCHMARK(BM_AnalyseDelete);
BENCHMARK(BM_ParseJoin);
BENCHMARK(BM_AnalyseJoin);
BENCHMARK(BM_RewriteJoin);

}  // namespace

int main(int argc, char** argv) {
    if (!env.start("sv_bench_rewrite", 4096, 64, 64, 1 << 14)) return 1;
    init_table_mgr();
    env.begin();
    for (int i = 1; i <= TABLES; i++) make_table(0x100000 + i * 16, "T" + std::to_string(i));
    commit_trans(env.trans);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return env.finish();
}

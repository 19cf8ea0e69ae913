// bench_paths.cpp: the access paths of chain joins of 4, 8 and 12 tables and of a 6-table
// star (an index on every join column), made by the query driver, against parsing the
// same statements in the same run. Queries are built in memory over table descriptors
// with statistics (no catalog); the build alone is measured too, so that the ratio
// (build + paths) / parse and build / parse can be told apart.
// Design: src/sql/paths/DESIGN-paths.md ("Access paths").
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_join_texts.h"
#include "bench_util.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "sql/parser/parse_request.h"
#include "sql/paths/path.h"
#include "sql/rewrite/where_rewrite.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"

namespace {

// Tables T0..T11 (ID, FK) for the chains and F (ID, FK1..FK5) with D1..D5 for the star,
// in g_mem for the whole run; every join column has a valid B-tree index.
std::vector<Table*> chain_tables;
Table* fact = nullptr;
std::vector<Table*> dims;

// Fills a zeroed descriptor with column 0 as ID and the others as FK1, FK2 and so on. Everything
// it points to is also in g_mem, because the descriptors are shared by all iterations while each
// iteration's own context is destroyed.
Table* make_table(const char* name, int n_cols, int64_t rows) {
    auto* t = static_cast<Table*>(mc_alloc0(g_mem, sizeof(Table)));
    static int next_id = 5000;
    t->hdr.name = mc_strdup(g_mem, name);
    t->hdr.obj_id = ++next_id;
    t->kind = TAB_HEAP;
    t->field_num = n_cols;
    t->fields = static_cast<TField*>(mc_alloc0(g_mem, sizeof(TField) * size_t(n_cols)));
    for (int i = 0; i < n_cols; i++) {
        t->fields[i].name = mc_strdup(g_mem, i == 0 ? "ID" : ("FK" + std::to_string(i)).c_str());
        t->fields[i].type = get_sys_type(TYPE_I4);
        // ID gets the full row count and every other column a tenth of it: for T3, with 4,000
        // rows, that is 4,000 and 400.
        t->fields[i].dispersion = double(rows) / (i == 0 ? 1 : 10);
    }
    t->record_num = rows;
    t->parti_num = 1;
    // With a single partition, the array of partition row counts is just the table's own
    // record_num, so the two cannot differ.
    t->parti_rec_nums = &t->record_num;
    // One single-column index for each column, unique only on ID.
    for (int i = 0; i < n_cols; i++) {
        auto* idx = static_cast<Index*>(mc_alloc0(g_mem, sizeof(Index)));
        idx->table = t;
        idx->valid = 1;
        idx->IS_UNIQUE = i == 0;
        idx->key_num = 1;
        idx->cols = static_cast<IdxCol*>(mc_alloc0(g_mem, sizeof(IdxCol)));
        idx->cols[0].field_no = i;
        idx->name = mc_strdup(g_mem, ("I_" + std::string(name) + "_" + std::to_string(i)).c_str());
        t->indexes = mc_lappend(g_mem, t->indexes, idx);
    }
    return t;
}

// Gives the tables different sizes: T0 to T11 have 1,000 to 12,000 rows, F has 1,000,000 and D1 to
// D5 have 100 to 500. It must run before any query is built, since the builders index into these
// vectors.
void prepare() {
    for (int i = 0; i < 12; i++) chain_tables.push_back(make_table(("T" + std::to_string(i)).c_str(), 2, 1000 * (i + 1)));
    fact = make_table("F", 6, 1000000);
    for (int i = 1; i <= 5; i++) dims.push_back(make_table(("D" + std::to_string(i)).c_str(), 1, 100 * i));
}

RTable* rel_of(Query* q, Table* t) {
    auto* r = makeNode(RTable, T_RTable);
    r->table = t;
    r->name = t->hdr.name;
    q->from_list = lappend(q->from_list, r);
    return r;
}

// The type and name are the table descriptor's own pointers, not copies.
ExprAttr* col(Query* q, RTable* r, int f) {
    auto* a = makeNode(ExprAttr, T_ExprColumn);
    a->home = q;
    a->rel = r;
    a->field_no = f;
    a->type = r->table->fields[f].type;
    a->name = r->table->fields[f].name;
    return a;
}

// Adds the condition l.lf = r.rf to the query. The field numbers count from 0, so 0 is ID and 1 is
// FK1.
void join(Query* q, RTable* l, int lf, RTable* r, int rf) {
    auto* e = makeNode(ExprOp, T_ExprOp);
    e->type = SysTypeBool;
    e->op = const_cast<char*>("=");
    e->left = col(q, l, lf);
    e->right = col(q, r, rf);
    auto* j = reinterpret_cast<JoinCond*>(newNode(int(sizeof(JoinCond)), T_JoinCondPair));
    j->left = l;
    j->right = r;
    j->cond = e;
    q->join_conds = lappend(q->join_conds, j);
    // The same column node serves in the condition and as a target, so a query of n joins selects
    // n columns.
    q->targets = lappend(q->targets, e->left);
}

// Joins each table's FK1 to the next one's ID, so n tables give n - 1 conditions: for 4 tables
// T0-T1, T1-T2 and T2-T3. n may not exceed the 12 tables prepare makes.
Query* chain_query(int n) {
    Query* q = makeNode(Query, T_Query);
    q->kind = 1;
    q->scope = q;
    std::vector<RTable*> r;
    for (int i = 0; i < n; i++) r.push_back(rel_of(q, chain_tables[size_t(i)]));
    for (int i = 0; i + 1 < n; i++) join(q, r[size_t(i)], 1, r[size_t(i) + 1], 0);
    return q;
}

Query* star_query() {
    Query* q = makeNode(Query, T_Query);
    q->kind = 1;
    q->scope = q;
    RTable* f = rel_of(q, fact);
    // Field i + 1 of F is FK1 to FK5, each matched with the ID of its own dimension. rel_of adds
    // that dimension to the FROM list as the argument is evaluated.
    for (int i = 0; i < 5; i++) join(q, f, i + 1, rel_of(q, dims[size_t(i)]), 0);
    return q;
}

// Runs the body in a new context for each iteration, so that memory does not pile up and no
// iteration sees another's nodes. Creating and destroying the context is timed too, equally for
// the parse, build and path benchmarks.
template <typename F>
void in_fresh_memory(benchmark::State& st, F body) {
    Thd* thd = _curr_thd;
    MemCtx* prev = thd->cur_mem;
    for (auto _ : st) {
        BinMem* mem = create_bin_mem(prev, 65536, false);
        thd->cur_mem = mem;
        // This field is on the thread record and outlives the context, so it is set back for every
        // iteration to start alike.
        thd->sel_col_no = 0;
        body();
        // Restored before the destroy, so the thread is never left with a destroyed context as its
        // current one.
        thd->cur_mem = prev;
        destroy_mem_ctx(mem);
    }
}

void BM_ParseChain(benchmark::State& st) {
    std::string text = chain_text(int(st.range(0)));
    in_fresh_memory(st, [&] { benchmark::DoNotOptimize(parse_str(const_cast<char*>(text.c_str()), false, int(text.size()))); });
}
void BM_BuildChain(benchmark::State& st) {
    int n = int(st.range(0));
    in_fresh_memory(st, [&] { benchmark::DoNotOptimize(chain_query(n)); });
}
// The query is rebuilt in each iteration because its nodes go with the context. The time is
// therefore build plus paths; subtract BM_BuildChain for the same number of tables to get the
// paths alone.
void BM_PathsChain(benchmark::State& st) {
    int n = int(st.range(0));
    in_fresh_memory(st, [&] { benchmark::DoNotOptimize(path_one_qry(nullptr, chain_query(n))); });
}
void BM_ParseStar(benchmark::State& st) {
    std::string text = star_text();
    in_fresh_memory(st, [&] { benchmark::DoNotOptimize(parse_str(const_cast<char*>(text.c_str()), false, int(text.size()))); });
}
void BM_BuildStar(benchmark::State& st) {
    in_fresh_memory(st, [&] { benchmark::DoNotOptimize(star_query()); });
}
void BM_PathsStar(benchmark::State& st) {
    in_fresh_memory(st, [&] { benchmark::DoNotOptimize(path_one_qry(nullptr, star_query())); });
}

}  // namespace

BENCHMARK(BM_ParseChain)->Arg(4)->Arg(8)->Arg(12);
BENCHMARK(BM_BuildChain)->Arg(4)->Arg(8)->Arg(12);
BENCHMARK(BM_PathsChain)->Arg(4)->Arg(8)->Arg(12);
BENCHMARK(BM_ParseStar);
BENCHMARK(BM_BuildStar);
BENCHMARK(BM_PathsStar);

int main(int argc, char** argv) { return run_registry_benchmarks(argc, argv, prepare); }

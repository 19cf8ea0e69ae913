// bench_parser.cpp: statements per second of the whole parse (lexer, grammar, node
// building) against a tokenise-only pass over the same texts in the same run: typical
// OLTP statements (single-row INSERT, point SELECT, UPDATE by key) and one large analytic
// SELECT. The ratio parse/tokenise is what to quote. Design: src/sql/DESIGN-grammar.md ("Parser").
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "sql/parser/lexer.h"
#include "sql/parser/parser.h"

namespace {

// The texts are a function-local static, built on the first call and then shared, so the timed
// loop in run only reads them. One pass over this list is three statements, which run counts as
// three items.
const std::vector<std::string>& oltp() {
    static const std::vector<std::string> texts = {
        "INSERT INTO orders (id, customer_id, amount, note) VALUES (1001, 42, 19.95, 'first order')",
        "SELECT id, customer_id, amount, note FROM orders WHERE id = ?",
        "UPDATE orders SET amount = amount + 1.5, note = 'changed' WHERE id = 1001",
    };
    return texts;
}

const std::vector<std::string>& analytic() {
    static const std::vector<std::string> texts = {
        "WITH recent AS (SELECT o.customer_id, o.amount, o.created FROM orders o "
        "WHERE o.created >= to_date('2020-01-01', 'YYYY-MM-DD') AND o.status IN ('PAID', 'SHIPPED', 'DONE')) "
        "SELECT c.region, c.segment, extract(YEAR FROM r.created) AS yr, count(*) AS n, "
        "sum(r.amount) AS total, avg(r.amount) AS mean, max(r.amount) AS top, "
        "sum(r.amount) OVER (PARTITION BY c.region ORDER BY extract(YEAR FROM r.created) "
        "ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW) AS running, "
        "CASE WHEN sum(r.amount) > 100000 THEN 'large' WHEN sum(r.amount) > 1000 THEN 'medium' "
        "ELSE 'small' END AS size_class, NVL(max(c.discount), 0) AS discount, "
        "COALESCE(c.nickname, c.name, 'unknown') AS label "
        "FROM recent r JOIN customers c ON c.id = r.customer_id "
        "LEFT OUTER JOIN regions g ON g.code = c.region AND g.active = 1 "
        "WHERE c.country <> 'XX' AND (c.segment LIKE 'RET%' OR c.segment IS NULL) "
        "AND NOT EXISTS (SELECT 1 FROM blocked b WHERE b.customer_id = c.id) "
        "AND r.amount BETWEEN 0 AND 1000000 "
        "GROUP BY ROLLUP (c.region, c.segment), extract(YEAR FROM r.created) "
        "HAVING count(*) > 10 AND sum(r.amount) > (SELECT avg(amount) FROM orders) "
        "ORDER BY c.region, total DESC NULLS LAST LIMIT 100 OFFSET 0",
    };
    return texts;
}

// Created by main before the benchmarks start. run makes it the thread's current context and
// resets it as it goes, so nothing allocated from it may be kept across a reset.
MemCtx* g_ctx;

// Parse errors can be recorded on the thread record, so parse_one checks here as well as the
// parser's return value.
bool me_errors() { return _curr_thd->parse_errs != nullptr; }

// Drives the lexer alone until it returns 0, the end of the input. Returning the token count gives
// DoNotOptimize a value that depends on the whole pass.
int tokenise(const std::string& text) {
    LexInfo li;
    lex_init(&li, text.c_str(), nullptr, false);
    int n = 0;
    PSQL_YYSTYPE v;
    PSQL_YYLTYPE l;
    while (base_yylex(&v, &l, &li) != 0) n++;
    return n;
}

// Aborts on a statement that fails to parse, because a parse that stops early would be timed as if
// it were the full work and would distort the ratio.
List* parse_one(const std::string& text) {
    LexInfo li;
    lex_init(&li, text.c_str(), nullptr, false);
    List* result = nullptr;
    if (psql_yyparse(&result, &li) != 0 || me_errors()) {
        fprintf(stderr, "the benchmark's statement does not parse: %s\n", text.c_str());
        abort();
    }
    return result;
}

// Each run works in its own context, reset every 64 iterations (as a request's would be).
template <class F>
void run(benchmark::State& state, const std::vector<std::string>& texts, F step) {
    Thd* thd = _curr_thd;
    MemCtx* saved = thd->cur_mem;
    thd->cur_mem = g_ctx;
    size_t k = 0;
    for (auto _ : state) {
        for (const std::string& t : texts) benchmark::DoNotOptimize(step(t));
        // The reset is inside the timed loop, so its cost is spread over 64 iterations, or 192
        // statements for the three OLTP texts. It falls between passes, after every text's result
        // has been used.
        if (++k % 64 == 0) reset_bin_mem_context(g_ctx);
    }
    // Drops what the last partial group left: after 100 iterations the loop has reset once, at 64,
    // and 36 are still held.
    reset_bin_mem_context(g_ctx);
    clear_error_slot();
    // Put back so that later work on this thread does not allocate from a context the next run
    // will reset.
    thd->cur_mem = saved;
    // Items are statements, not iterations. The library derives items_per_second from this count,
    // and RatioReporter reads that counter.
    state.SetItemsProcessed(state.iterations() * texts.size());
}

void BM_OltpParse(benchmark::State& s) { run(s, oltp(), parse_one); }
void BM_OltpTokenise(benchmark::State& s) { run(s, oltp(), tokenise); }
void BM_AnalyticParse(benchmark::State& s) { run(s, analytic(), parse_one); }
void BM_AnalyticTokenise(benchmark::State& s) { run(s, analytic(), tokenise); }

// The console report plus, at the end, each parse rate over its tokenise rate from the
// same run: the figure to quote.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Takes the rates before the base class prints its rows. Only plain iteration runs are kept,
    // so means and other aggregates are skipped, and a later run of the same name replaces the
    // earlier rate.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (r.run_type == Run::RT_Iteration && it != r.counters.end()) rates_[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Runs once after the last benchmark, when both halves of each pair have been collected, so
    // registration order does not matter.
    void Finalize() override {
        ConsoleReporter::Finalize();
        print_ratio("OLTP", "BM_OltpParse", "BM_OltpTokenise");
        print_ratio("analytic", "BM_AnalyticParse", "BM_AnalyticTokenise");
    }

private:
    // Prints nothing when a filter left out either benchmark, or when the tokenise rate is not
    // positive and cannot be divided by. It divides rates, not times, so slower parsing gives a
    // figure below 1: 200,000 against 800,000 statements a second prints 0.250. The names passed
    // in must match the registered functions.
    void print_ratio(const char* what, const char* parse, const char* tokenise) {
        auto p = rates_.find(parse), t = rates_.find(tokenise);
        if (p == rates_.end() || t == rates_.end() || t->second <= 0) return;
        printf("%s parse/tokenise ratio: %.3f (%.0f vs %.0f statements/s)\n", what, p->second / t->second, p->second,
               t->second);
    }
    std::map<std::string, double> rates_;
};

}  // namespace

BENCHMARK(BM_OltpTokenise);
BENCHMARK(BM_OltpParse);
BENCHMARK(BM_AnalyticTokenise);
BENCHMARK(BM_AnalyticParse);

int main(int argc, char** argv) {
    init_mem_mgr();
    init_thd_mgr();
    // The order matters: run reads the thread record through _curr_thd, and g_ctx is created from
    // g_mem, so the managers and the thread come first.
    thd_create(1, 1 << 20, false);
    g_ctx = create_bin_mem(g_mem, 64 * 1024, false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

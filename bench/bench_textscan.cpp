// bench_textscan.cpp: TextScan over a 100 MB delimited text file (INTEGER, VARCHAR,
// INTEGER per row) against a getdelim loop that splits the same file on its separators and
// reads the two integers with strtol, in the same run. The file is made in a temporary
// folder at start and removed at the end. Quote the ratio, not the times.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "bench_util.h"
#include "catalog/systables/file_table.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/expr/make_eval.h"
#include "exec/init/exec_init.h"
#include "exec/leaf/leaf_scans.h"
#include "types/charset.h"
#include "types/value.h"

namespace {

// 104,857,600 bytes. The file passes this by less than one row, and both benchmarks use the
// constant as bytes per iteration.
constexpr int64_t FILE_BYTES = 100 << 20;
std::string dir, path;
int64_t row_count = 0;

void make_file() {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/sv-bench-text-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir = tmpl;
    path = dir + "/rows.txt";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    int64_t written = 0;
    uint32_t seed = 7;
    while (written < FILE_BYTES) {
        // A fixed seed and arithmetic modulo 2^32 give the same rows in every run.
        seed = seed * 1103515245u + 12345u;
        // fprintf returns the bytes written, which drives the loop. The first seed is 3429651764,
        // so the first row is "0,name_51764_beta,837317". The shift by 12 keeps the last column
        // below 2^20, well within a 4-byte integer.
        written += fprintf(f, "%lld,name_%u_%s,%u\n", static_cast<long long>(row_count), seed % 100000,
                           (seed & 1) ? "alpha" : "beta", seed >> 12);
        row_count++;
    }
    fclose(f);
}

// Describes the file by hand, with no catalog rows. The allocations are zeroed, so members not set
// here stay zero; column types and separators must match what make_file writes.
FileTable* table() {
    MemCtx* mem = curr_mem();
    auto* t = static_cast<FileTable*>(mc_alloc0(mem, sizeof(FileTable)));
    t->hdr.mem = mem;
    t->kind = TAB_FILE;
    const TypeID types[] = {TYPE_I4, TYPE_CHAR, TYPE_I4};
    t->field_num = 3;
    t->fields = static_cast<TField*>(mc_alloc0(mem, sizeof(TField) * 3));
    for (int i = 0; i < 3; i++) {
        t->fields[i].type = get_sys_type(types[i]);
        t->fields[i].prec = PREC_NONE;
    }
    t->path = mc_strdup(mem, path.c_str());
    t->file_format = FILE_FMT_TEXT;
    t->row_sep = mc_strdup(mem, "\n");
    t->row_sep_len = 1;
    t->col_sep = mc_strdup(mem, ",");
    t->col_sep_len = 1;
    return t;
}

void BM_TextScan(benchmark::State& state) {
    FileTable* t = table();
    Eval* outs[3];
    for (int i = 0; i < 3; i++) outs[i] = make_field_val(curr_mem(), t, i, 0, 0);
    Scan* s;
    char* ws;
    {
        // The scan is constructed while pb is alive, and pb.done() is asked only afterwards for
        // the size of the workspace that the scan's calls take.
        PlanBuild pb;
        s = new TextScan(curr_mem(), t, outs, 3, nullptr, 0, 0);
        ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done())));
    }
    for (auto _ : state) {
        int64_t rows = 0, sum = 0;
        // Each iteration takes the same scan and workspace through init, begin, next, stop and
        // clean. stop and clean run even when begin answers false; the count is then 0 and the
        // check below reports it.
        s->init(ws);
        if (s->begin(ws))
            while (s->next(ws)) {
                rows++;
                // Reading the third column mirrors the sum in the getdelim loop. Index 2 follows
                // the order of outs.
                sum += *static_cast<const int32_t*>(var_data(&s->state(ws)->row[2]));
            }
        s->stop(ws);
        s->clean(ws);
        // A scan that lost or split rows would give a meaningless time, so the count must equal
        // what make_file wrote.
        if (rows != row_count) state.SkipWithError("row count differs");
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * FILE_BYTES);
    delete s;
}

void BM_GetdelimLoop(benchmark::State& state) {
    for (auto _ : state) {
        FILE* f = fopen(path.c_str(), "rb");
        char* line = nullptr;
        size_t cap = 0;
        ssize_t n;
        int64_t rows = 0, sum = 0;
        // getdelim allocates the line buffer and grows it as needed; it is reused for all rows and
        // freed once after the loop.
        while ((n = getdelim(&line, &cap, '\n', f)) > 0) {
            if (line[n - 1] != '\n') break;  // an unterminated last row is not a row
            line[n - 1] = 0;
            char* a = line;
            // The row is split in place: each comma becomes a terminator, so a, b and c point into
            // the one buffer. The text column is located but not copied.
            char* b = strchr(a, ',');
            if (!b) break;
            *b++ = 0;
            char* c = strchr(b, ',');
            if (!c) break;
            *c++ = 0;
            long id = strtol(a, nullptr, 10);
            long v = strtol(c, nullptr, 10);
            benchmark::DoNotOptimize(id);
            benchmark::DoNotOptimize(b);
            sum += int32_t(v);
            rows++;
        }
        free(line);
        fclose(f);
        if (rows != row_count) state.SkipWithError("row count differs");
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * FILE_BYTES);
}

}  // namespace

BENCHMARK(BM_TextScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetdelimLoop)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The callback makes the file, filling path and row_count, which both benchmarks read.
    int rc = run_registry_benchmarks(argc, argv, [] {
        init_charsets();
        init_exec_seams();
        make_file();
    });
    // The file goes first, as rmdir removes only an empty folder.
    unlink(path.c_str());
    rmdir(dir.c_str());
    return rc;
}

// bench_registry.cpp: binding a built-in operator ("+" on INTEGER, INTEGER) and a function
// (SUBSTR on CHAR, INTEGER, INTEGER) by name and argument types from the tables, against
// a plain hash-map lookup of the same name in the same run. The catalog's binding cache
// is not in front (it keeps nothing yet), so this is the cost of a miss: the binary search
// for the name and the scoring of its overloads. Design: src/types/README.md.
#include <benchmark/benchmark.h>

#include <string_view>
#include <unordered_map>

#include "bench_util.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "types/convert.h"
#include "types/registry.h"

namespace {

List* substr_args() {
    static List* args = nullptr;
    if (!args) args = lappend(lappend(lappend(nullptr, SysTypeChar), SysTypeI4), SysTypeI4);
    return args;
}

void BM_BindOperator(benchmark::State& st) {
    for (auto _ : st) {
        Operator* o = get_operator("+", SysTypeI4, SysTypeI4);
        benchmark::DoNotOptimize(o);
    }
}

void BM_BindFunction(benchmark::State& st) {
    List* args = substr_args();
    for (auto _ : st) {
        Method* m = get_method("SUBSTR", args, false);
        benchmark::DoNotOptimize(m);
    }
}

// The floor: the name alone looked up in a hash map of every operator and function name.
const std::unordered_map<std::string_view, int>& name_map() {
    static std::unordered_map<std::string_view, int> map = [] {
        std::unordered_map<std::string_view, int> m;
        for (Operator* o : buildin_ops) m.emplace(o->name, o->number);
        for (Method* f : buildin_mthds) m.emplace(f->name, f->number);
        return m;
    }();
    return map;
}

void BM_HashMapName(benchmark::State& st) {
    const auto& map = name_map();
    const char* names[2] = {"+", "SUBSTR"};
    size_t k = 0;
    for (auto _ : st) {
        auto it = map.find(std::string_view(names[k++ & 1]));
        benchmark::DoNotOptimize(it);
    }
}

}  // namespace

BENCHMARK(BM_BindOperator);
BENCHMARK(BM_BindFunction);
BENCHMARK(BM_HashMapName);

int main(int argc, char** argv) { return run_registry_benchmarks(argc, argv, nullptr); }

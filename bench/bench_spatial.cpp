// bench_spatial.cpp: disjoint_aa on two interlocking combs (about 1,000 and 10,000 edges
// each) whose bounding boxes overlap while the shapes do not, beside an all-pairs edge
// test of the same shapes in the same run (every edge against every edge with the same
// closed segment test, then the same containment step). Compare the times of each pair.
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "bench_util.h"
#include "types/spatial/spatial.h"

namespace {

using Pt = std::pair<double, double>;

void put_f8(std::string* s, double d) { s->append(reinterpret_cast<const char*>(&d), 8); }
void put_i8(std::string* s, int64_t v) { s->append(reinterpret_cast<const char*>(&v), 8); }

// A closed comb ring with teeth of width 1 every 4 units: base at y 0..1 and teeth up to
// y = 10 (up), or its mirror moved by (2, 0) hanging from y = 12 down to y = 2.
std::vector<Pt> comb(int teeth, bool up) {
    double w = 4.0 * teeth;
    std::vector<Pt> p = {{0, 0}, {w, 0}, {w, 1}};
    for (int k = teeth - 1; k >= 0; k--) {
        p.push_back({4.0 * k + 1, 1});
        p.push_back({4.0 * k + 1, 10});
        p.push_back({4.0 * k, 10});
        p.push_back({4.0 * k, 1});
    }
    p.push_back({0, 0});
    if (!up)
        for (Pt& q : p) q = {q.first + 2, 12 - q.second};
    return p;
}

std::string polygon_bytes(const std::vector<Pt>& ring) {
    double x1 = ring[0].first, y1 = ring[0].second, x2 = x1, y2 = y1;
    for (const Pt& q : ring) {
        x1 = std::min(x1, q.first), y1 = std::min(y1, q.second);
        x2 = std::max(x2, q.first), y2 = std::max(y2, q.second);
    }
    std::string s;
    for (double d : {x1, y1, x2, y2}) put_f8(&s, d);
    put_i8(&s, 1);
    s.append(2, '\0');
    put_i8(&s, static_cast<int64_t>(ring.size()));
    for (const Pt& q : ring) put_f8(&s, q.first), put_f8(&s, q.second);
    return s;
}

struct Pair {
    std::vector<Pt> a, b;
    std::string da, db;
    explicit Pair(int edges) {
        int teeth = (edges - 4) / 4;
        a = comb(teeth, true);
        b = comb(teeth, false);
        da = polygon_bytes(a);
        db = polygon_bytes(b);
    }
};

bool meet(Pt p0, Pt p1, Pt q0, Pt q1) {
    double d1x = p1.first - p0.first, d1y = p1.second - p0.second;
    double d2x = q1.first - q0.first, d2y = q1.second - q0.second;
    double den = d1x * d2y - d1y * d2x;
    if (-1e-12 < den && den < 1e-12) return false;
    double wx = p0.first - q0.first, wy = p0.second - q0.second;
    double t = (d1x * wy - d1y * wx) / den;
    if (!(t >= 0 && t <= 1)) return false;
    double s = (d2x * wy - d2y * wx) / den;
    return s >= 0 && s <= 1;
}

bool inside(const std::vector<Pt>& ring, Pt p) {
    bool odd = false;
    for (size_t i = 0; i + 1 < ring.size(); i++) {
        auto [xa, ya] = ring[i];
        auto [xb, yb] = ring[i + 1];
        if (((yb <= p.second && p.second < ya) || (ya <= p.second && p.second < yb)) &&
            xb + (xa - xb) * (p.second - yb) / (ya - yb) > p.first)
            odd = !odd;
    }
    return odd;
}

int all_pairs_disjoint(const std::vector<Pt>& a, const std::vector<Pt>& b) {
    for (size_t i = 0; i + 1 < a.size(); i++)
        for (size_t k = 0; k + 1 < b.size(); k++)
            if (meet(a[i], a[i + 1], b[k], b[k + 1])) return 0;
    return inside(b, a[0]) || inside(a, b[0]) ? 0 : 1;
}

void BM_SweepDisjoint(benchmark::State& state) {
    Pair p(static_cast<int>(state.range(0)));
    GeoData a{reinterpret_cast<const uint8_t*>(p.da.data()), static_cast<uint32_t>(p.da.size())};
    GeoData b{reinterpret_cast<const uint8_t*>(p.db.data()), static_cast<uint32_t>(p.db.size())};
    if (disjoint_aa(a, b) != 1) state.SkipWithError("the combs should be disjoint");
    for (auto _ : state) benchmark::DoNotOptimize(disjoint_aa(a, b));
    state.counters["edges"] = static_cast<double>(p.a.size() - 1);
}

void BM_AllPairsDisjoint(benchmark::State& state) {
    Pair p(static_cast<int>(state.range(0)));
    if (all_pairs_disjoint(p.a, p.b) != 1) state.SkipWithError("the combs should be disjoint");
    for (auto _ : state) benchmark::DoNotOptimize(all_pairs_disjoint(p.a, p.b));
    state.counters["edges"] = static_cast<double>(p.a.size() - 1);
}

BENCHMARK(BM_SweepDisjoint)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AllPairsDisjoint)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return run_registry_benchmarks(argc, argv, nullptr); }

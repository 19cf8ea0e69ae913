// test_sweepline.cpp: the exact disjointness of two polygons and of a polygon and a
// polyline: meeting edges at corners and along sides, containment by the crossing
// number, the parallel bound, zero-length edges, empty shapes and a check against an
// all-pairs edge test over random shapes.
#include <gtest/gtest.h>
#include <math.h>

#include <random>

#include "registry_setup.h"
#include "spatial_test_util.h"
#include "types/spatial/spatial.h"

using namespace geotest;

namespace {

Pts rect(double x1, double y1, double x2, double y2) { return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}, {x1, y1}}; }

int aa(const std::vector<Pts>& a, const std::vector<Pts>& b) {
    std::string x = shape_bytes(a), y = shape_bytes(b);
    GeoCell cx(x), cy(y);  // exact-size blocks for the sanitizer build
    return disjoint_aa({cx.bytes.get(), cx.blob.len}, {cy.bytes.get(), cy.blob.len});
}
int al(const std::vector<Pts>& polygon, const std::vector<Pts>& polyline) {
    std::string x = shape_bytes(polygon), y = shape_bytes(polyline);
    GeoCell cx(x), cy(y);
    return disjoint_al({cx.bytes.get(), cx.blob.len}, {cy.bytes.get(), cy.blob.len});
}

TEST(Sweepline, PolygonPairs) {
    struct Case {
        const char* what;
        std::vector<Pts> a, b;
        int want;
    } cases[] = {
        {"only a corner shared", {square(0, 0, 1)}, {square(1, 1, 1)}, 0},
        {"a whole side shared", {square(0, 0, 1)}, {square(1, 0, 1)}, 0},
        {"apart", {square(0, 0, 1)}, {square(2, 0, 1)}, 1},
        {"crossing", {square(0, 0, 2)}, {square(1, 1, 2)}, 0},
        {"small inside large", {square(1, 1, 1)}, {square(0, 0, 4)}, 0},
        {"large around small", {square(0, 0, 4)}, {square(1, 1, 1)}, 0},
        {"in the hole of a ring", {square(0, 0, 10), square(2, 2, 6)}, {square(4, 4, 1)}, 1},
        {"one-point part inside", {{{2, 2}}}, {square(0, 0, 4)}, 0},
        {"one-point part outside", {{{5, 5}}}, {square(0, 0, 4)}, 1},
        {"no parts", {}, {square(0, 0, 4)}, 1},
        {"no parts on the right", {square(0, 0, 4)}, {}, 1},
        // a zero-length edge meets nothing: its point is only tested for containment
        {"zero-length edge on a side", {{{1, 2}, {1, 2}}}, {square(0, 0, 2)}, 1},
        // a cross of two bars: no first point lies in the other bar, only the edges meet,
        // and below the absolute parallel bound they are not seen
        {"crossing bars", {rect(0, 1, 3, 2)}, {rect(1, 0, 2, 3)}, 0},
        {"crossing bars at 1e-7", {rect(0, 1e-7, 3e-7, 2e-7)}, {rect(1e-7, 0, 2e-7, 3e-7)}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(aa(c.a, c.b), c.want) << c.what;
}

TEST(Sweepline, PolygonAndPolyline) {
    struct Case {
        const char* what;
        std::vector<Pts> polygon, polyline;
        int want;
    } cases[] = {
        {"a polyline inside", {square(0, 0, 4)}, {{{1, 1}, {2, 3}, {3, 1}}}, 0},
        {"a polygon inside a closed ring", {square(1, 1, 1)}, {square(0, 0, 4)}, 1},
        {"a polyline crossing a side", {square(0, 0, 4)}, {{{2, 2}, {6, 2}}}, 0},
        {"a polyline ending on a side", {square(0, 0, 4)}, {{{4, 2}, {6, 2}}}, 0},
        {"a polyline outside", {square(0, 0, 4)}, {{{5, 0}, {5, 4}}}, 1},
        // closed shapes touch along a shared stretch of a side
        {"a polyline along the top side", {square(0, 0, 4)}, {{{1, 4}, {3, 4}}}, 0},
        {"a polyline along the right side", {square(0, 0, 4)}, {{{4, 1}, {4, 3}}}, 0},
        {"a polyline along a slanted side", {{{0, 0}, {4, 4}, {4, 0}, {0, 0}}}, {{{1, 1}, {3, 3}}}, 0},
        {"a polyline on a side's line, past its end", {square(0, 0, 4)}, {{{5, 4}, {6, 4}}}, 1},
        {"a polyline parallel to a side, just above", {square(0, 0, 4)}, {{{1, 4.5}, {3, 4.5}}}, 1},
        {"a one-point polyline part inside", {square(0, 0, 4)}, {{{9, 9}, {9, 10}}, {{1, 1}}}, 0},
        {"no polygon parts", {}, {{{1, 1}, {2, 2}}}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(al(c.polygon, c.polyline), c.want) << c.what;
}

// The sweep finds a meeting pair exactly when some edge of one shape meets some edge of
// the other (the same closed test with the same parallel bound), for random shapes.
TEST(Sweepline, AgreesWithAllPairsOnRandomShapes) {
    std::mt19937 gen(43);
    std::uniform_int_distribution<int> coord(0, 12), count(2, 7);
    auto meet = [](std::pair<double, double> p0, std::pair<double, double> p1, std::pair<double, double> q0,
                   std::pair<double, double> q1) {
        double d1x = p1.first - p0.first, d1y = p1.second - p0.second;
        double d2x = q1.first - q0.first, d2y = q1.second - q0.second;
        double den = d1x * d2y - d1y * d2x;
        if (-1e-12 < den && den < 1e-12) {  // on one line: their extents overlap
            if (d1x == 0 && d1y == 0) return false;
            if (d2x == 0 && d2y == 0) return false;
            auto off = [&](std::pair<double, double> q) {
                return (q.first - p0.first) * d1y - (q.second - p0.second) * d1x;
            };
            if (off(q0) != 0 || off(q1) != 0) return false;
            bool by_x = fabs(d1x) >= fabs(d1y);
            auto lo = [&](std::pair<double, double> a, std::pair<double, double> b) {
                return by_x ? std::min(a.first, b.first) : std::min(a.second, b.second);
            };
            auto hi = [&](std::pair<double, double> a, std::pair<double, double> b) {
                return by_x ? std::max(a.first, b.first) : std::max(a.second, b.second);
            };
            return std::max(lo(p0, p1), lo(q0, q1)) <= std::min(hi(p0, p1), hi(q0, q1));
        }
        double wx = p0.first - q0.first, wy = p0.second - q0.second;
        double t = (d1x * wy - d1y * wx) / den, s = (d2x * wy - d2y * wx) / den;
        return t >= 0 && t <= 1 && s >= 0 && s <= 1;
    };
    int checked = 0;
    for (int round = 0; round < 400; round++) {
        Pts a, b;
        for (int i = count(gen); i > 0; i--) a.push_back({coord(gen), coord(gen)});
        for (int i = count(gen); i > 0; i--) b.push_back({coord(gen), coord(gen)});
        bool any = false;
        for (size_t i = 0; i + 1 < a.size(); i++)
            for (size_t k = 0; k + 1 < b.size(); k++) any = any || meet(a[i], a[i + 1], b[k], b[k + 1]);
        if (any) {
            EXPECT_EQ(aa({a}, {b}), 0) << round;
            checked++;
        }
        // moved to another height, no edge of one spans a point of the other
        for (auto& p : b) p.second += 20;
        EXPECT_EQ(aa({a}, {b}), 1) << round;
    }
    EXPECT_GT(checked, 100);
}

// Client coordinates may be NaN: the events still sort by a total order (an invalid
// order lets the sort run past the array) and an edge with a NaN end meets nothing.
TEST(Sweepline, NanCoordinatesKeepTheSortWellDefined) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> coord(0, 10);
    Pts a, b;
    for (int i = 0; i < 300; i++) {
        a.push_back({i % 3 ? NAN : coord(gen), i % 5 ? coord(gen) : NAN});
        b.push_back({i % 4 ? coord(gen) : NAN, i % 2 ? NAN : coord(gen)});
    }
    int r = aa({a}, {b});
    EXPECT_TRUE(r == 0 || r == 1);
    EXPECT_EQ(aa({{{NAN, 0}, {NAN, 5}}}, {square(-1, -1, 8)}), 1);
}

}  // namespace

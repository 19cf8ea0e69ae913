// sweepline.cpp: the layout walk of POLYLINE and POLYGON data, the exact disjointness of
// two polygons and of a polygon and a polyline by a left-to-right sweep over the edges'
// end points, and the point tests of the predicates. Parts are read only inside the data
// (README I1); every object of a test is released on every path (I4).
// Design: types/spatial/README.md.
#include <math.h>

#include <algorithm>
#include <new>
#include <vector>

#include "core/base/error.h"
#include "types/spatial/spatial_int.h"

namespace {

// Calls f(first point, point count) for each part, in data order, after checking that
// the part count and the part lie inside the data; a negative count or a part running
// past the end raises ERR_DATA_FORMAT before anything of it is read.
template <class F>
void walk_parts(GeoData d, F&& f) {
    if (!d.p || d.len < GEO_FIRST_PART_OFF) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    int64_t parts;
    memcpy(&parts, d.p + GEO_PARTS_OFF, sizeof parts);
    if (parts < 0) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    uint64_t off = GEO_FIRST_PART_OFF;
    for (int64_t i = 0; i < parts; i++) {
        // each part needs at least its header, so a lying part count stops within len / 10 steps
        if (d.len - off < GEO_PART_HEAD_BYTES) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        int64_t n;
        memcpy(&n, d.p + off + 2, sizeof n);
        uint64_t room = d.len - off - GEO_PART_HEAD_BYTES;
        if (n < 0 || static_cast<uint64_t>(n) > room / GEO_POINT_BYTES) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        f(d.p + off + GEO_PART_HEAD_BYTES, n);
        off += GEO_PART_HEAD_BYTES + static_cast<uint64_t>(n) * GEO_POINT_BYTES;
    }
}

struct wks_part {
    const uint8_t* pts;  // first point in the data
    int64_t n;           // points of the part
};

// Consecutive points k (first end point) and k + 1 (second) of one part.
struct wks_edge {
    const uint8_t* p0;
    const uint8_t* p1;
};

struct wks_curve {
    std::vector<wks_part> parts;  // data order
    std::vector<wks_edge> edges;  // part order, then point order
    uint32_t number;              // 0 or 1
};

constexpr uint32_t EV_START = 0;
constexpr uint32_t EV_END = 1;

struct sweep_event {
    uint32_t curve;  // curve number of the edge
    uint32_t kind;   // EV_START or EV_END
    double x, y;     // the end point
    const wks_edge* edge;
};

void build_curve(GeoData d, uint32_t number, wks_curve* c) {
    c->number = number;
    walk_parts(d, [&](const uint8_t* pts, int64_t n) {
        c->parts.push_back({pts, n});
        for (int64_t k = 0; k + 1 < n; k++)
            c->edges.push_back({pts + k * GEO_POINT_BYTES, pts + (k + 1) * GEO_POINT_BYTES});
    });
}

// A total order of doubles that keeps the ordered comparisons of numbers (-0 equals +0)
// and puts NaN after every number, so that sorting client coordinates stays well defined.
int dcmp(double a, double b) {
    if (a < b) return -1;
    if (b < a) return 1;
    bool an = isnan(a), bn = isnan(b);
    if (an != bn) return an ? 1 : -1;
    return 0;
}

// By x, then y, then start before end (so edges meeting at one point are both active
// when the later one starts), then curve number.
struct sort_event {
    bool operator()(const sweep_event& a, const sweep_event& b) const {
        if (int c = dcmp(a.x, b.x)) return c < 0;
        if (int c = dcmp(a.y, b.y)) return c < 0;
        if (a.kind != b.kind) return a.kind < b.kind;
        return a.curve < b.curve;
    }
};

void add_events(const wks_curve& c, std::vector<sweep_event>* q) {
    for (const wks_edge& e : c.edges) {
        double x0 = geo_rd(e.p0), y0 = geo_rd(e.p0 + 8), x1 = geo_rd(e.p1), y1 = geo_rd(e.p1 + 8);
        bool p0_first = x0 < x1 || (x0 == x1 && y0 < y1);
        q->push_back({c.number, p0_first ? EV_START : EV_END, x0, y0, &e});
        q->push_back({c.number, p0_first ? EV_END : EV_START, x1, y1, &e});
    }
}

// Two edges on one line (exactly: both ends of f on e's line, the test the point-on-edge
// predicates use) meet when their extents along the line overlap; closed shapes meet
// where they touch, also along a shared stretch of a side. A zero-length edge lies on
// no line and meets nothing.
bool collinear_overlap(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) {
    double dx = x1 - x0, dy = y1 - y0;
    if ((dx == 0 && dy == 0) || (x3 == x2 && y3 == y2)) return false;
    if ((x2 - x0) * dy - (y2 - y0) * dx != 0 || (x3 - x0) * dy - (y3 - y0) * dx != 0) return false;
    if (fabs(dx) >= fabs(dy))
        return std::max(std::min(x0, x1), std::min(x2, x3)) <= std::min(std::max(x0, x1), std::max(x2, x3));
    return std::max(std::min(y0, y1), std::min(y2, y3)) <= std::min(std::max(y0, y1), std::max(y2, y3));
}

// Closed segment test: other parallel edges (|cross| below 1e-12, absolute) never meet; a
// NaN anywhere makes the positions fail their range tests, so such an edge meets nothing.
bool edges_meet(const wks_edge& e, const wks_edge& f) {
    double x0 = geo_rd(e.p0), y0 = geo_rd(e.p0 + 8), x1 = geo_rd(e.p1), y1 = geo_rd(e.p1 + 8);
    double x2 = geo_rd(f.p0), y2 = geo_rd(f.p0 + 8), x3 = geo_rd(f.p1), y3 = geo_rd(f.p1 + 8);
    double d1x = x1 - x0, d1y = y1 - y0, d2x = x3 - x2, d2y = y3 - y2;
    double den = d1x * d2y - d1y * d2x;
    if (-1e-12 < den && den < 1e-12) return collinear_overlap(x0, y0, x1, y1, x2, y2, x3, y3);
    double wx = x0 - x2, wy = y0 - y2;
    double t = (d1x * wy - d1y * wx) / den;
    if (!(t >= 0 && t <= 1)) return false;
    double s = (d2x * wy - d2y * wx) / den;
    return s >= 0 && s <= 1;
}

// Crossing number: an edge counts when the point's height lies in its half-open y range
// and the edge passes strictly right of the point at that height.
bool edge_crossed(const uint8_t* a, const uint8_t* b, double x, double y) {
    double xa = geo_rd(a), ya = geo_rd(a + 8), xb = geo_rd(b), yb = geo_rd(b + 8);
    return ((yb <= y && y < ya) || (ya <= y && y < yb)) && xb + (xa - xb) * (y - yb) / (ya - yb) > x;
}

bool inside_edges(const std::vector<wks_edge>& edges, double x, double y) {
    bool odd = false;
    for (const wks_edge& e : edges)
        if (edge_crossed(e.p0, e.p1, x, y)) odd = !odd;
    return odd;
}

bool first_points_inside(const wks_curve& pts_of, const wks_curve& edges_of) {
    for (const wks_part& p : pts_of.parts)
        if (p.n >= 1 && inside_edges(edges_of.edges, geo_rd(p.pts), geo_rd(p.pts + 8))) return true;
    return false;
}

// True when an edge of c0 meets an edge of c1, found by the sweep.
bool sweep_meets(const wks_curve& c0, const wks_curve& c1) {
    std::vector<sweep_event> q;
    q.reserve(2 * (c0.edges.size() + c1.edges.size()));
    add_events(c0, &q);
    add_events(c1, &q);
    std::sort(q.begin(), q.end(), sort_event());
    // The edges the sweep line crosses, one list per curve so that a starting edge meets
    // only the other curve's; an edge's slot is its position there (-1: not active), so
    // entering and leaving cost O(1) and nothing is allocated per event.
    const wks_curve* curve[2] = {&c0, &c1};
    std::vector<const wks_edge*> active[2];
    std::vector<int64_t> slot[2] = {std::vector<int64_t>(c0.edges.size(), -1),
                                    std::vector<int64_t>(c1.edges.size(), -1)};
    for (const sweep_event& ev : q) {
        uint32_t me = ev.curve;
        int64_t& at = slot[me][ev.edge - curve[me]->edges.data()];
        if (ev.kind == EV_END) {
            if (at < 0) continue;  // an edge that never started (NaN end points) is ignored
            const wks_edge* last = active[me].back();
            active[me][at] = last;
            slot[me][last - curve[me]->edges.data()] = at;
            active[me].pop_back();
            at = -1;
            continue;
        }
        for (const wks_edge* other : active[1 - me])
            if (edges_meet(*ev.edge, *other)) return true;
        at = static_cast<int64_t>(active[me].size());
        active[me].push_back(ev.edge);
    }
    return false;
}

int disjoint_curves(GeoData curve0, GeoData curve1, bool curve0_is_polygon) {
    if (!curve0.p || !curve1.p) return 0;
    try {
        wks_curve c0, c1;
        build_curve(curve0, 0, &c0);
        build_curve(curve1, 1, &c1);
        if (sweep_meets(c0, c1)) return 0;
        if (first_points_inside(c0, c1)) return 0;
        // a polyline contains nothing, so a polygon is not tested against it
        if (curve0_is_polygon && first_points_inside(c1, c0)) return 0;
        return 1;
    } catch (const std::bad_alloc&) {
        om_raise(ERR_LVL_MEMER, ERR_MEM_ALLOC);
    }
    return 0;
}

bool on_segment(const uint8_t* a, const uint8_t* b, double x, double y) {
    double ax = geo_rd(a), ay = geo_rd(a + 8), bx = geo_rd(b), by = geo_rd(b + 8);
    if (!(std::min(ax, bx) <= x && x <= std::max(ax, bx) && std::min(ay, by) <= y && y <= std::max(ay, by)))
        return false;
    return (bx - ax) * (y - ay) - (by - ay) * (x - ax) == 0;
}

}  // namespace

void geo_check_layout(TypeID t, GeoData d) {
    if (!d.p || d.len < GEO_BOX_BYTES) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    if (t == TYPE_POLYLINE || t == TYPE_POLYGON) walk_parts(d, [](const uint8_t*, int64_t) {});
}

int disjoint_aa(GeoData polygon0, GeoData polygon1) { return disjoint_curves(polygon0, polygon1, true); }

int disjoint_al(GeoData polygon, GeoData polyline) { return disjoint_curves(polyline, polygon, false); }

bool geo_point_on_curve(GeoData d, double x, double y) {
    bool on = false;
    walk_parts(d, [&](const uint8_t* pts, int64_t n) {
        if (n == 1 && geo_rd(pts) == x && geo_rd(pts + 8) == y) on = true;
        for (int64_t k = 0; !on && k + 1 < n; k++)
            on = on_segment(pts + k * GEO_POINT_BYTES, pts + (k + 1) * GEO_POINT_BYTES, x, y);
    });
    return on;
}

bool geo_point_inside(GeoData d, double x, double y) {
    bool odd = false;
    walk_parts(d, [&](const uint8_t* pts, int64_t n) {
        for (int64_t k = 0; k + 1 < n; k++)
            if (edge_crossed(pts + k * GEO_POINT_BYTES, pts + (k + 1) * GEO_POINT_BYTES, x, y)) odd = !odd;
    });
    return odd;
}

bool geo_points_in_box(GeoData d, const GeoExt& b) {
    bool any = false, all = true;
    walk_parts(d, [&](const uint8_t* pts, int64_t n) {
        for (int64_t k = 0; all && k < n; k++) {
            double x = geo_rd(pts + k * GEO_POINT_BYTES), y = geo_rd(pts + k * GEO_POINT_BYTES + 8);
            any = true;
            all = b.x1 <= x && x <= b.x2 && b.y1 <= y && y <= b.y2;
        }
    });
    return any && all;
}

// geo_ops.cpp: the spatial operators: relative positions and bounding-box tests on the
// extents of their operands, the exact predicates between boxes and points, and the
// predicates with a polygon or polyline, which test the extents first and then compute
// their answer or raise ERR_NO_SUPPORT where the system defines none (README I5, I6).
// Design: types/spatial/README.md.
#include "core/base/error.h"
#include "registry_routines.h"
#include "types/spatial/spatial_int.h"

namespace {

// The kinds are fixed by the wrapper functions at the end, not read from the cells. A K_GEOM
// operand is used here through its extent alone; K_PGON and K_PLINE also have their points
// examined.
enum Kind { K_POINT, K_BOX, K_GEOM, K_PGON, K_PLINE };
// The order matters: spatial_op sends everything up to OP_BOVER to extent_test, and the named
// predicates after it to the exact tests. A new extent operator must therefore stand before
// OP_BOVER, and a new predicate after it.
enum Op {
    OP_ABOVE,
    OP_UNDER,
    OP_LEFTOF,
    OP_RIGHTOF,
    OP_AOVER,
    OP_UOVER,
    OP_LOVER,
    OP_ROVER,
    OP_BCONT,
    OP_BWITHIN,
    OP_BINTER,
    OP_BOVER,
    OP_DISJOINT,
    OP_INTERSECTS,
    OP_TOUCHES,
    OP_WITHIN,
    OP_CONTAINS,
    OP_CROSSES,
    OP_OVERLAPS,
    OP_EQUALS,
};

// One operand as the operators read it: its extent, and the data of a large object.
struct Operand {
    Kind kind;
    // A point is held as an extent of no width or height, so the same comparisons serve points and
    // boxes.
    GeoExt ext;
    // Stays empty for a point or a box, whose extent says everything about them.
    GeoData data{nullptr, 0};
    // Handed to geo_cell_data together with the cell, and kept in the operand so that it lives as
    // long as data does.
    GeoHold hold;
};

// The cell must not be null; spatial_op settles null arguments before it calls this. The kind
// decides how the bytes are read, and nothing here checks it against the cell.
void read_operand(const OMVar* v, Kind k, Operand* o) {
    o->kind = k;
    if (k == K_POINT) {
        // Two 8-byte coordinates, x then y, each used for both corners: the point (3, 4) becomes
        // the extent 3, 4, 3, 4.
        const uint8_t* p = geo_fixed_bytes(v, 16);
        o->ext = {geo_rd(p), geo_rd(p + 8), geo_rd(p), geo_rd(p + 8)};
    } else if (k == K_BOX) {
        // Four 8-byte coordinates, taken as stored and not sorted; the tests below rely on x1 <=
        // x2 and y1 <= y2.
        const uint8_t* p = geo_fixed_bytes(v, 32);
        o->ext = {geo_rd(p), geo_rd(p + 8), geo_rd(p + 16), geo_rd(p + 24)};
    } else {
        // The data is fetched once and kept, because the exact predicates need the points after
        // the extents have been compared.
        o->data = geo_cell_data(v, &o->hold);
        o->ext = geo_data_box(o->data);
    }
}

// Closed and strict overlap, and "a inside b", of two extents (ordered comparisons, so a
// NaN fails each of them).
bool closed_overlap(const GeoExt& l, const GeoExt& r) {
    // Extents that share only an edge or a corner count: for x ranges 0 to 1 and 1 to 2, 2 >= 0
    // and 1 >= 1 both hold.
    return r.x2 >= l.x1 && l.x2 >= r.x1 && r.y2 >= l.y1 && l.y2 >= r.y1;
}
bool strict_overlap(const GeoExt& l, const GeoExt& r) {
    // Mere contact fails here: for x ranges 0 to 1 and 1 to 2, 1 > 1 is false. A point strictly
    // within a box passes, since 5 > 3 and 3 > 0 for x = 3 in 0 to 5, but two equal points do not.
    return r.x2 > l.x1 && l.x2 > r.x1 && r.y2 > l.y1 && l.y2 > r.y1;
}
// Shared borders are allowed, so two equal extents are each inside the other.
bool inside(const GeoExt& a, const GeoExt& b) { return a.x1 >= b.x1 && b.x2 >= a.x2 && a.y1 >= b.y1 && b.y2 >= a.y2; }

// far: a POINT on the left of a BOX or GEOMETRY, whose overlap forms compare it with the
// far edge, so that they are the non-strict forms of ABOVE, UNDER, LEFTOF and RIGHTOF.
bool extent_test(Op op, const GeoExt& l, const GeoExt& r, bool far) {
    // The first four tests are strict, so extents that only touch are neither above, under, left
    // nor right of each other. The next four compare matching edges, unless far is set.
    switch (op) {
    case OP_ABOVE: return l.y1 > r.y2;
    case OP_UNDER: return r.y1 > l.y2;
    case OP_LEFTOF: return r.x1 > l.x2;
    case OP_RIGHTOF: return l.x1 > r.x2;
    // Left y range 2 to 6 against right 0 to 4 compares the lower edges, 2 >= 0, and holds. A
    // point at y = 3 against a box of 0 to 4 has far set and compares with the upper edge, 3 >= 4,
    // which fails.
    case OP_AOVER: return far ? l.y1 >= r.y2 : l.y1 >= r.y1;
    // The mirror of the case above: the upper edges are compared, or with far the point against
    // the box's lower edge.
    case OP_UOVER: return far ? r.y1 >= l.y2 : r.y2 >= l.y2;
    case OP_LOVER: return far ? r.x1 >= l.x2 : r.x2 >= l.x2;
    case OP_ROVER: return far ? l.x1 >= r.x2 : l.x1 >= r.x1;
    // The arguments are swapped because the left operand is the container.
    case OP_BCONT: return inside(r, l);
    case OP_BWITHIN: return inside(l, r);
    case OP_BINTER: return closed_overlap(l, r);
    case OP_BOVER: return strict_overlap(l, r);
    default: break;
    }
    // Reached only if a named predicate is passed in, which the range test in spatial_op prevents.
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}

// A point of p's extent on the edge of box b.
bool on_box_edge(const GeoExt& p, const GeoExt& b) {
    // p must be a point, since only its first corner is read. The comparison is exact, with no
    // tolerance: on the box 0, 0 to 4, 4 the point (4, 2) is on the edge, (2, 2) is not, and (4,
    // 5) matches the line x = 4 but fails the y range.
    double x = p.x1, y = p.y1;
    return ((x == b.x1 || x == b.x2) && b.y1 <= y && y <= b.y2) || ((y == b.y1 || y == b.y2) && b.x1 <= x && x <= b.x2);
}

// TOUCHES of two boxes: a side of one on the line of a side of the other, with the other
// axis's closed ranges overlapping (the interiors may overlap too).
bool boxes_touch(const GeoExt& l, const GeoExt& r) {
    // Any side may match any side, so boxes sharing the same left line qualify just as neighbours
    // do. Equal boxes touch as well.
    bool x_side = l.x1 == r.x1 || l.x1 == r.x2 || l.x2 == r.x1 || l.x2 == r.x2;
    bool y_side = l.y1 == r.y1 || l.y1 == r.y2 || l.y2 == r.y1 || l.y2 == r.y2;
    // A match on x needs the y ranges to meet, and the reverse. For 0, 0 to 4, 4 and 4, 4 to 6, 6,
    // x = 4 is shared and the y ranges meet at 4, so contact at a single corner is enough.
    return (x_side && r.y2 >= l.y1 && l.y2 >= r.y1) || (y_side && r.x2 >= l.x1 && l.x2 >= r.x1);
}

// The named predicates between boxes and points, exactly.
bool box_point_test(Op op, const Operand& l, const Operand& r) {
    // Borders belong to the operands here, except in OVERLAPS, which needs strict overlap on both
    // axes. One box wholly inside another can thus satisfy INTERSECTS, WITHIN and OVERLAPS
    // together.
    const GeoExt &a = l.ext, &b = r.ext;
    switch (op) {
    // Being the negation of the closed test, this answers true when a coordinate is NaN.
    case OP_DISJOINT: return !closed_overlap(a, b);
    case OP_INTERSECTS: return closed_overlap(a, b);
    case OP_WITHIN: return inside(a, b);
    case OP_CONTAINS: return inside(b, a);
    case OP_OVERLAPS: return strict_overlap(a, b);
    case OP_EQUALS: return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
    case OP_TOUCHES:
        if (l.kind == K_BOX && r.kind == K_BOX) return boxes_touch(a, b);
        // on_box_edge wants the point first, so the operands are put in that order whichever side
        // the point came from.
        return l.kind == K_POINT ? on_box_edge(a, b) : on_box_edge(b, a);
    default: break;
    }
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}

// A box as a polygon of one closed ring, its corners in the order the extent reads them.
struct BoxRing {
    // Room for the header up to the first part, that part's head and five points: four corners,
    // and the first one again to close the ring.
    uint8_t bytes[GEO_FIRST_PART_OFF + GEO_PART_HEAD_BYTES + 5 * GEO_POINT_BYTES];
    explicit BoxRing(const GeoExt& b) {
        // Every header byte not written below reads as zero.
        memset(bytes, 0, sizeof bytes);
        // The extent occupies the very start of the data, followed later by the part count at its
        // own offset.
        double box[4] = {b.x1, b.y1, b.x2, b.y2};
        memcpy(bytes, box, sizeof box);
        int64_t parts = 1, points = 5;
        memcpy(bytes + GEO_PARTS_OFF, &parts, 8);
        // The point count lies two bytes into the part head, so it is copied bytewise rather than
        // stored through a pointer that could be misaligned.
        memcpy(bytes + GEO_FIRST_PART_OFF + 2, &points, 8);
        // The corners run around the box and return to the start: 0, 0 to 4, 2 gives (0,0), (4,0),
        // (4,2), (0,2), (0,0). Any other order would make the edges cross.
        double ring[10] = {b.x1, b.y1, b.x2, b.y1, b.x2, b.y2, b.x1, b.y2, b.x1, b.y1};
        memcpy(bytes + GEO_FIRST_PART_OFF + GEO_PART_HEAD_BYTES, ring, sizeof ring);
    }
    // A view into bytes, valid only while this BoxRing exists.
    GeoData data() const { return {bytes, sizeof bytes}; }
};

// Whether the closed shapes share no point; one of them is a POLYGON or POLYLINE.
bool shapes_disjoint(const Operand& l, const Operand& r) {
    // The answer does not depend on which side an operand stands. Pairs of two shapes are settled
    // first, then the remaining pairs are reduced to one shape and one box or point.
    if (l.kind == K_PGON && r.kind == K_PGON) return disjoint_aa(l.data, r.data);
    if (l.kind == K_PGON && r.kind == K_PLINE) return disjoint_al(l.data, r.data);
    // disjoint_al takes the polygon first and the polyline second, hence the exchange.
    if (l.kind == K_PLINE && r.kind == K_PGON) return disjoint_al(r.data, l.data);
    // From here on one operand is a shape and the other normally a box or point. Two polylines
    // also get this far; the other operand then matches neither branch and the call ends in
    // ERR_NO_SUPPORT.
    bool shape_left = l.kind == K_PGON || l.kind == K_PLINE;
    const Operand& shape = shape_left ? l : r;
    const Operand& other = shape_left ? r : l;
    if (other.kind == K_BOX) {
        // Turning the box into a polygon lets the polygon routines serve it. The ring is a local
        // that must outlive the call below, because data() only points into it.
        BoxRing ring(other.ext);
        return shape.kind == K_PGON ? disjoint_aa(ring.data(), shape.data) : disjoint_al(ring.data(), shape.data);
    }
    if (other.kind == K_POINT) {
        double x = other.ext.x1, y = other.ext.y1;
        // The boundary is tested first, so a point on an edge or vertex is settled before
        // geo_point_inside is asked and its treatment of the boundary does not matter.
        if (geo_point_on_curve(shape.data, x, y)) return false;
        // A polyline has no interior, so a point off its curve is disjoint from it; for a polygon
        // the interior still has to be tested.
        return shape.kind == K_PLINE || !geo_point_inside(shape.data, x, y);
    }
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}

// The predicates with a POLYGON or POLYLINE operand, once the extents meet. Defined:
// DISJOINT and INTERSECTS of every pair; a point WITHIN a polygon or polyline (and a
// polygon CONTAINS a point) when it is a point of the closed shape; a point TOUCHES a
// polygon when it lies on one of its edges; a box CONTAINS a polygon or polyline (and a
// polygon is WITHIN a box) when the shape has points and all lie in the closed box. Every
// other combination raises ERR_NO_SUPPORT.
bool shape_test(Op op, const Operand& l, const Operand& r) {
    // Callers must have found that the extents meet. At least one operand is a polygon or
    // polyline, and the cases below use this to infer the kind of the other side.
    switch (op) {
    case OP_DISJOINT: return shapes_disjoint(l, r);
    case OP_INTERSECTS: return !shapes_disjoint(l, r);
    case OP_WITHIN:
        // A single point is either wholly in the closed shape or wholly outside it, so WITHIN is
        // the same as not being disjoint. The right operand must be the polygon or polyline here.
        if (l.kind == K_POINT) return !shapes_disjoint(l, r);
        // Testing the points is enough: a box is convex, so edges between points inside it stay
        // inside. The reverse does not hold for a polygon as container, which is why that pair is
        // not answered this way.
        if (l.kind == K_PGON && r.kind == K_BOX) return geo_points_in_box(l.data, r.ext);
        break;
    case OP_CONTAINS:
        if (r.kind == K_POINT && l.kind == K_PGON) return !shapes_disjoint(l, r);
        // With a box on the left, the right operand can only be a polygon or polyline, so its data
        // is present.
        if (l.kind == K_BOX) return geo_points_in_box(r.data, l.ext);
        break;
    case OP_TOUCHES:
        // Only the boundary counts for TOUCHES; a point in the polygon's interior gives false. A
        // polyline operand is not handled and goes on to the error.
        if (l.kind == K_POINT && r.kind == K_PGON) return geo_point_on_curve(r.data, l.ext.x1, l.ext.y1);
        if (r.kind == K_POINT && l.kind == K_PGON) return geo_point_on_curve(l.data, r.ext.x1, r.ext.y1);
        break;
    default: break;
    }
    om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return false;
}

// GEOMETRY is not included, because its operators here work on extents only.
bool is_shape(Kind k) { return k == K_PGON || k == K_PLINE; }

// The common body of the operators: settle nulls, read both operands, then pick the cheapest test
// that decides. For a polygon or polyline, extents that do not meet decide without looking at the
// points.
void spatial_op(OMVar* args, OMVar* res, Kind kl, Kind kr, Op op) {
    // Either null makes the result unknown, and this must come first because read_operand reads
    // the cells' bytes.
    if (var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_unknown(res);
        return;
    }
    Operand l, r;
    read_operand(&args[0], kl, &l);
    read_operand(&args[1], kr, &r);
    bool answer;
    // Relies on the order of Op: the first twelve values are the extent operators.
    if (op <= OP_BOVER) {
        // far is set only for a point on the left of a box or geometry. With the point on the
        // right the matching edges are compared, and between two points both forms agree because
        // each extent has equal corners.
        answer = extent_test(op, l.ext, r.ext, kl == K_POINT && (kr == K_BOX || kr == K_GEOM));
    } else if (!is_shape(kl) && !is_shape(kr)) {
        // Boxes and points are described completely by their extents, so the answer is exact
        // without any further data.
        answer = box_point_test(op, l, r);
    } else if (!closed_overlap(l.ext, r.ext)) {
        // shapes whose extents do not meet share no point
        answer = op == OP_DISJOINT;
    } else {
        // Only here can an undefined combination raise. The same operator, for example TOUCHES of
        // two polygons, answers false when the extents lie apart and raises ERR_NO_SUPPORT when
        // they meet.
        answer = shape_test(op, l, r);
    }
    var_set_bool(res, answer ? 1 : 0);
}

// The records with a POLYLINE on the left are reached only through commutator links; if
// one is ever called it answers as its mirror with the operands swapped.
void swapped_op(OMVar* args, OMVar* res, BuiltinFn mirror) {
    OMVar swapped[2] = {args[1], args[0]};  // views of the caller's cells, never released here
    // The mirror does the null test and the reading itself, with its operands in the order it
    // expects: polyline_within_box(line, box) becomes box_contains_polyline(box, line).
    mirror(swapped, res);
}

}  // namespace

// Defines a function with the built-in signature that ties an operator to its two operand kinds.
// It is used outside the unnamed namespace, so the functions have external linkage.
#define SPATIAL_OP(fn, kl, kr, op) \
    void fn(OMVar* args, OMVar* res) { spatial_op(args, res, kl, kr, op); }
// The mirror must state the same relation seen from the other side: WITHIN pairs with CONTAINS,
// while DISJOINT, INTERSECTS, TOUCHES and CROSSES pair with themselves. It must also be defined or
// declared before this is used.
#define SPATIAL_SWAPPED(fn, mirror) \
    void fn(OMVar* args, OMVar* res) { swapped_op(args, res, mirror); }

// The kinds follow the argument order and must fit the types the operator is called with, since
// read_operand interprets the bytes by them. A name with one type, such as box_above, takes that
// type on both sides. Having an entry does not mean that each case is computed:
// box_crosses_polyline answers false for extents that lie apart and otherwise raises
// ERR_NO_SUPPORT.
SPATIAL_OP(box_above, K_BOX, K_BOX, OP_ABOVE)
SPATIAL_OP(box_above_geometry, K_BOX, K_GEOM, OP_ABOVE)
SPATIAL_OP(box_above_point, K_BOX, K_POINT, OP_ABOVE)
SPATIAL_OP(box_aoverlaps, K_BOX, K_BOX, OP_AOVER)
SPATIAL_OP(box_aoverlaps_geometry, K_BOX, K_GEOM, OP_AOVER)
SPATIAL_OP(box_aoverlaps_point, K_BOX, K_POINT, OP_AOVER)
SPATIAL_OP(box_bcontains, K_BOX, K_BOX, OP_BCONT)
SPATIAL_OP(box_bcontains_geometry, K_BOX, K_GEOM, OP_BCONT)
SPATIAL_OP(box_bcontains_point, K_BOX, K_POINT, OP_BCONT)
SPATIAL_OP(box_bintersects, K_BOX, K_BOX, OP_BINTER)
SPATIAL_OP(box_bintersects_geometry, K_BOX, K_GEOM, OP_BINTER)
SPATIAL_OP(box_bintersects_point, K_BOX, K_POINT, OP_BINTER)
SPATIAL_OP(box_boverlaps, K_BOX, K_BOX, OP_BOVER)
SPATIAL_OP(box_boverlaps_geometry, K_BOX, K_GEOM, OP_BOVER)
SPATIAL_OP(box_bwithin, K_BOX, K_BOX, OP_BWITHIN)
SPATIAL_OP(box_bwithin_geometry, K_BOX, K_GEOM, OP_BWITHIN)
SPATIAL_OP(box_contains, K_BOX, K_BOX, OP_CONTAINS)
SPATIAL_OP(box_contains_point, K_BOX, K_POINT, OP_CONTAINS)
SPATIAL_OP(box_contains_polygon, K_BOX, K_PGON, OP_CONTAINS)
SPATIAL_OP(box_contains_polyline, K_BOX, K_PLINE, OP_CONTAINS)
SPATIAL_OP(box_crosses_polyline, K_BOX, K_PLINE, OP_CROSSES)
SPATIAL_OP(box_disjoint, K_BOX, K_BOX, OP_DISJOINT)
SPATIAL_OP(box_disjoint_point, K_BOX, K_POINT, OP_DISJOINT)
SPATIAL_OP(box_disjoint_polygon, K_BOX, K_PGON, OP_DISJOINT)
SPATIAL_OP(box_disjoint_polyline, K_BOX, K_PLINE, OP_DISJOINT)
SPATIAL_OP(box_equals, K_BOX, K_BOX, OP_EQUALS)
SPATIAL_OP(box_intersects, K_BOX, K_BOX, OP_INTERSECTS)
SPATIAL_OP(box_intersects_point, K_BOX, K_POINT, OP_INTERSECTS)
SPATIAL_OP(box_intersects_polygon, K_BOX, K_PGON, OP_INTERSECTS)
SPATIAL_OP(box_intersects_polyline, K_BOX, K_PLINE, OP_INTERSECTS)
SPATIAL_OP(box_leftof, K_BOX, K_BOX, OP_LEFTOF)
SPATIAL_OP(box_leftof_geometry, K_BOX, K_GEOM, OP_LEFTOF)
SPATIAL_OP(box_leftof_point, K_BOX, K_POINT, OP_LEFTOF)
SPATIAL_OP(box_loverlaps, K_BOX, K_BOX, OP_LOVER)
SPATIAL_OP(box_loverlaps_geometry, K_BOX, K_GEOM, OP_LOVER)
SPATIAL_OP(box_loverlaps_point, K_BOX, K_POINT, OP_LOVER)
SPATIAL_OP(box_overlaps, K_BOX, K_BOX, OP_OVERLAPS)
SPATIAL_OP(box_overlaps_polygon, K_BOX, K_PGON, OP_OVERLAPS)
SPATIAL_OP(box_rightof, K_BOX, K_BOX, OP_RIGHTOF)
SPATIAL_OP(box_rightof_geometry, K_BOX, K_GEOM, OP_RIGHTOF)
SPATIAL_OP(box_rightof_point, K_BOX, K_POINT, OP_RIGHTOF)
SPATIAL_OP(box_roverlaps, K_BOX, K_BOX, OP_ROVER)
SPATIAL_OP(box_roverlaps_geometry, K_BOX, K_GEOM, OP_ROVER)
SPATIAL_OP(box_roverlaps_point, K_BOX, K_POINT, OP_ROVER)
SPATIAL_OP(box_touches, K_BOX, K_BOX, OP_TOUCHES)
SPATIAL_OP(box_touches_point, K_BOX, K_POINT, OP_TOUCHES)
SPATIAL_OP(box_touches_polygon, K_BOX, K_PGON, OP_TOUCHES)
SPATIAL_OP(box_touches_polyline, K_BOX, K_PLINE, OP_TOUCHES)
SPATIAL_OP(box_under, K_BOX, K_BOX, OP_UNDER)
SPATIAL_OP(box_under_geometry, K_BOX, K_GEOM, OP_UNDER)
SPATIAL_OP(box_under_point, K_BOX, K_POINT, OP_UNDER)
SPATIAL_OP(box_uoverlaps, K_BOX, K_BOX, OP_UOVER)
SPATIAL_OP(box_uoverlaps_geometry, K_BOX, K_GEOM, OP_UOVER)
SPATIAL_OP(box_uoverlaps_point, K_BOX, K_POINT, OP_UOVER)
SPATIAL_OP(box_within, K_BOX, K_BOX, OP_WITHIN)
SPATIAL_OP(box_within_polygon, K_BOX, K_PGON, OP_WITHIN)
SPATIAL_OP(geometry_above, K_GEOM, K_GEOM, OP_ABOVE)
SPATIAL_OP(geometry_above_box, K_GEOM, K_BOX, OP_ABOVE)
SPATIAL_OP(geometry_above_point, K_GEOM, K_POINT, OP_ABOVE)
SPATIAL_OP(geometry_aoverlaps, K_GEOM, K_GEOM, OP_AOVER)
SPATIAL_OP(geometry_aoverlaps_box, K_GEOM, K_BOX, OP_AOVER)
SPATIAL_OP(geometry_aoverlaps_point, K_GEOM, K_POINT, OP_AOVER)
SPATIAL_OP(geometry_bcontains, K_GEOM, K_GEOM, OP_BCONT)
SPATIAL_OP(geometry_bcontains_box, K_GEOM, K_BOX, OP_BCONT)
SPATIAL_OP(geometry_bcontains_point, K_GEOM, K_POINT, OP_BCONT)
SPATIAL_OP(geometry_bintersects, K_GEOM, K_GEOM, OP_BINTER)
SPATIAL_OP(geometry_bintersects_box, K_GEOM, K_BOX, OP_BINTER)
SPATIAL_OP(geometry_bintersects_point, K_GEOM, K_POINT, OP_BINTER)
SPATIAL_OP(geometry_boverlaps, K_GEOM, K_GEOM, OP_BOVER)
SPATIAL_OP(geometry_boverlaps_box, K_GEOM, K_BOX, OP_BOVER)
SPATIAL_OP(geometry_bwithin, K_GEOM, K_GEOM, OP_BWITHIN)
SPATIAL_OP(geometry_bwithin_box, K_GEOM, K_BOX, OP_BWITHIN)
SPATIAL_OP(geometry_leftof, K_GEOM, K_GEOM, OP_LEFTOF)
SPATIAL_OP(geometry_leftof_box, K_GEOM, K_BOX, OP_LEFTOF)
SPATIAL_OP(geometry_leftof_point, K_GEOM, K_POINT, OP_LEFTOF)
SPATIAL_OP(geometry_loverlaps, K_GEOM, K_GEOM, OP_LOVER)
SPATIAL_OP(geometry_loverlaps_box, K_GEOM, K_BOX, OP_LOVER)
SPATIAL_OP(geometry_loverlaps_point, K_GEOM, K_POINT, OP_LOVER)
SPATIAL_OP(geometry_rightof, K_GEOM, K_GEOM, OP_RIGHTOF)
SPATIAL_OP(geometry_rightof_box, K_GEOM, K_BOX, OP_RIGHTOF)
SPATIAL_OP(geometry_rightof_point, K_GEOM, K_POINT, OP_RIGHTOF)
SPATIAL_OP(geometry_roverlaps, K_GEOM, K_GEOM, OP_ROVER)
SPATIAL_OP(geometry_roverlaps_box, K_GEOM, K_BOX, OP_ROVER)
SPATIAL_OP(geometry_roverlaps_point, K_GEOM, K_POINT, OP_ROVER)
SPATIAL_OP(geometry_under, K_GEOM, K_GEOM, OP_UNDER)
SPATIAL_OP(geometry_under_box, K_GEOM, K_BOX, OP_UNDER)
SPATIAL_OP(geometry_under_point, K_GEOM, K_POINT, OP_UNDER)
SPATIAL_OP(geometry_uoverlaps, K_GEOM, K_GEOM, OP_UOVER)
SPATIAL_OP(geometry_uoverlaps_box, K_GEOM, K_BOX, OP_UOVER)
SPATIAL_OP(geometry_uoverlaps_point, K_GEOM, K_POINT, OP_UOVER)
SPATIAL_OP(point_above, K_POINT, K_POINT, OP_ABOVE)
SPATIAL_OP(point_above_box, K_POINT, K_BOX, OP_ABOVE)
SPATIAL_OP(point_above_geometry, K_POINT, K_GEOM, OP_ABOVE)
SPATIAL_OP(point_aoverlaps, K_POINT, K_POINT, OP_AOVER)
SPATIAL_OP(point_aoverlaps_box, K_POINT, K_BOX, OP_AOVER)
SPATIAL_OP(point_aoverlaps_geometry, K_POINT, K_GEOM, OP_AOVER)
SPATIAL_OP(point_bintersects, K_POINT, K_POINT, OP_BINTER)
SPATIAL_OP(point_bintersects_box, K_POINT, K_BOX, OP_BINTER)
SPATIAL_OP(point_bintersects_geometry, K_POINT, K_GEOM, OP_BINTER)
SPATIAL_OP(point_bwithin_box, K_POINT, K_BOX, OP_BWITHIN)
SPATIAL_OP(point_bwithin_geometry, K_POINT, K_GEOM, OP_BWITHIN)
SPATIAL_OP(point_disjoint, K_POINT, K_POINT, OP_DISJOINT)
SPATIAL_OP(point_disjoint_box, K_POINT, K_BOX, OP_DISJOINT)
SPATIAL_OP(point_disjoint_polygon, K_POINT, K_PGON, OP_DISJOINT)
SPATIAL_OP(point_disjoint_polyline, K_POINT, K_PLINE, OP_DISJOINT)
SPATIAL_OP(point_equals, K_POINT, K_POINT, OP_EQUALS)
SPATIAL_OP(point_intersects, K_POINT, K_POINT, OP_INTERSECTS)
SPATIAL_OP(point_intersects_box, K_POINT, K_BOX, OP_INTERSECTS)
SPATIAL_OP(point_intersects_polygon, K_POINT, K_PGON, OP_INTERSECTS)
SPATIAL_OP(point_intersects_polyline, K_POINT, K_PLINE, OP_INTERSECTS)
SPATIAL_OP(point_leftof, K_POINT, K_POINT, OP_LEFTOF)
SPATIAL_OP(point_leftof_box, K_POINT, K_BOX, OP_LEFTOF)
SPATIAL_OP(point_leftof_geometry, K_POINT, K_GEOM, OP_LEFTOF)
SPATIAL_OP(point_loverlaps, K_POINT, K_POINT, OP_LOVER)
SPATIAL_OP(point_loverlaps_box, K_POINT, K_BOX, OP_LOVER)
SPATIAL_OP(point_loverlaps_geometry, K_POINT, K_GEOM, OP_LOVER)
SPATIAL_OP(point_rightof, K_POINT, K_POINT, OP_RIGHTOF)
SPATIAL_OP(point_rightof_box, K_POINT, K_BOX, OP_RIGHTOF)
SPATIAL_OP(point_rightof_geometry, K_POINT, K_GEOM, OP_RIGHTOF)
SPATIAL_OP(point_roverlaps, K_POINT, K_POINT, OP_ROVER)
SPATIAL_OP(point_roverlaps_box, K_POINT, K_BOX, OP_ROVER)
SPATIAL_OP(point_roverlaps_geometry, K_POINT, K_GEOM, OP_ROVER)
SPATIAL_OP(point_touches_box, K_POINT, K_BOX, OP_TOUCHES)
SPATIAL_OP(point_touches_polygon, K_POINT, K_PGON, OP_TOUCHES)
SPATIAL_OP(point_touches_polyline, K_POINT, K_PLINE, OP_TOUCHES)
SPATIAL_OP(point_under, K_POINT, K_POINT, OP_UNDER)
SPATIAL_OP(point_under_box, K_POINT, K_BOX, OP_UNDER)
SPATIAL_OP(point_under_geometry, K_POINT, K_GEOM, OP_UNDER)
SPATIAL_OP(point_uoverlaps, K_POINT, K_POINT, OP_UOVER)
SPATIAL_OP(point_uoverlaps_box, K_POINT, K_BOX, OP_UOVER)
SPATIAL_OP(point_uoverlaps_geometry, K_POINT, K_GEOM, OP_UOVER)
SPATIAL_OP(point_within_box, K_POINT, K_BOX, OP_WITHIN)
SPATIAL_OP(point_within_polygon, K_POINT, K_PGON, OP_WITHIN)
SPATIAL_OP(point_within_polyline, K_POINT, K_PLINE, OP_WITHIN)
SPATIAL_OP(polygon_contains, K_PGON, K_PGON, OP_CONTAINS)
SPATIAL_OP(polygon_contains_box, K_PGON, K_BOX, OP_CONTAINS)
SPATIAL_OP(polygon_contains_point, K_PGON, K_POINT, OP_CONTAINS)
SPATIAL_OP(polygon_contains_polyline, K_PGON, K_PLINE, OP_CONTAINS)
SPATIAL_OP(polygon_crosses_polyline, K_PGON, K_PLINE, OP_CROSSES)
SPATIAL_OP(polygon_disjoint, K_PGON, K_PGON, OP_DISJOINT)
SPATIAL_OP(polygon_disjoint_box, K_PGON, K_BOX, OP_DISJOINT)
SPATIAL_OP(polygon_disjoint_point, K_PGON, K_POINT, OP_DISJOINT)
SPATIAL_OP(polygon_disjoint_polyline, K_PGON, K_PLINE, OP_DISJOINT)
SPATIAL_OP(polygon_equals, K_PGON, K_PGON, OP_EQUALS)
SPATIAL_OP(polygon_intersects, K_PGON, K_PGON, OP_INTERSECTS)
SPATIAL_OP(polygon_intersects_box, K_PGON, K_BOX, OP_INTERSECTS)
SPATIAL_OP(polygon_intersects_point, K_PGON, K_POINT, OP_INTERSECTS)
SPATIAL_OP(polygon_intersects_polyline, K_PGON, K_PLINE, OP_INTERSECTS)
SPATIAL_OP(polygon_overlaps, K_PGON, K_PGON, OP_OVERLAPS)
SPATIAL_OP(polygon_overlaps_box, K_PGON, K_BOX, OP_OVERLAPS)
SPATIAL_OP(polygon_touches, K_PGON, K_PGON, OP_TOUCHES)
SPATIAL_OP(polygon_touches_box, K_PGON, K_BOX, OP_TOUCHES)
SPATIAL_OP(polygon_touches_point, K_PGON, K_POINT, OP_TOUCHES)
SPATIAL_OP(polygon_touches_polyline, K_PGON, K_PLINE, OP_TOUCHES)
SPATIAL_OP(polygon_within, K_PGON, K_PGON, OP_WITHIN)
SPATIAL_OP(polygon_within_box, K_PGON, K_BOX, OP_WITHIN)
SPATIAL_SWAPPED(polyline_contains_point, point_within_polyline)
SPATIAL_SWAPPED(polyline_crosses_box, box_crosses_polyline)
SPATIAL_SWAPPED(polyline_crosses_polygon, polygon_crosses_polyline)
SPATIAL_SWAPPED(polyline_disjoint_box, box_disjoint_polyline)
SPATIAL_SWAPPED(polyline_disjoint_point, point_disjoint_polyline)
SPATIAL_SWAPPED(polyline_disjoint_polygon, polygon_disjoint_polyline)
SPATIAL_SWAPPED(polyline_intersects_box, box_intersects_polyline)
SPATIAL_SWAPPED(polyline_intersects_point, point_intersects_polyline)
SPATIAL_SWAPPED(polyline_intersects_polygon, polygon_intersects_polyline)
SPATIAL_SWAPPED(polyline_touches_box, box_touches_polyline)
SPATIAL_SWAPPED(polyline_touches_point, point_touches_polyline)
SPATIAL_SWAPPED(polyline_touches_polygon, polygon_touches_polyline)
SPATIAL_SWAPPED(polyline_within_box, box_contains_polyline)
SPATIAL_SWAPPED(polyline_within_polygon, polygon_contains_polyline)

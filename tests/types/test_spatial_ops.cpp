// test_spatial_ops.cpp: the spatial operators: the unknown answer for a NULL operand, the
// relative positions with the far-edge rule, the bounding-box tests, the exact predicates
// between boxes and points, the predicates with polygons and polylines, and the operator
// records (counts, strategy numbers, commutator and negator links) against the rules that
// define them.
#include <gtest/gtest.h>
#include <math.h>

#include <map>
#include <set>
#include <string>

#include "core/base/error.h"
#include "registry_setup.h"
#include "spatial_test_util.h"

using namespace irtest;
using namespace geotest;

namespace {

// Runs the spatial operators both through lookup by name and type and through the function
// pointers in the operator records. SetUp makes sure the type registry exists before each test.
// Tables of operand cells go to run_cases, which gets the answer from op_truth and compares it
// with the expected truth value. The record test walks buildin_ops and buildin_op_exts and
// compares names, strategy numbers and links with tables written out here, so adding or changing a
// spatial operator means changing those tables too.
class SpatialOps : public ::testing::Test {
protected:
    void SetUp() override { ensure_type_registry(); }
};

// Filters buildin_ops for the loops that walk it from 0 to OPER_COUNT. A record counts as spatial
// only when both operand names pass, so the callers test left and right.
bool is_spatial(const char* type_name) {
    static const std::set<std::string> names = {"POINT", "BOX", "GEOMETRY", "POLYGON", "POLYLINE"};
    return names.count(type_name) > 0;
}

TEST_F(SpatialOps, EveryOperatorGivesUnknownForANullOperand) {
    GeoCell polygon(shape_bytes({square(0, 0, 1)}));
    GeoCell polyline(shape_bytes({{{0, 0}, {1, 1}}}));
    GeoCell geometry(shape_bytes({}));
    // One usable cell per type name, so a form with a single NULL has a real value on its other
    // side. The names must cover the operand types of the records, since operator[] would add an
    // empty cell for a missing one.
    std::map<std::string, OMVar> valid = {{"POINT", cell_point(0, 0)},
                                          {"BOX", cell_box(0, 0, 1, 1)},
                                          {"GEOMETRY", geometry.cell},
                                          {"POLYGON", polygon.cell},
                                          {"POLYLINE", polyline.cell}};
    int seen = 0;
    auto check = [&](const Operator* o) {
        OMVar forms[3][2] = {
            {cell_null(), cell_null()}, {cell_null(), valid[o->right_name]}, {valid[o->left_name], cell_null()}};
        for (auto& args : forms) {
            OMVar res{};
            // The function pointer is called directly, so records that a lookup by name would not
            // return can be checked too.
            o->function(args, &res);
            EXPECT_EQ(truth(res), -1) << o->name << " " << o->left_name << "," << o->right_name;
        }
        seen++;
    };
    for (int i = 0; i < OPER_COUNT; i++)
        if (is_spatial(buildin_ops[i]->left_name) && is_spatial(buildin_ops[i]->right_name)) check(buildin_ops[i]);
    for (const Operator& e : buildin_op_exts) check(&e);
    // The count proves that the loops ran over the whole set: 156 table records with two spatial
    // operands and 14 records kept outside the table. Without it, a filter that matched nothing
    // would pass.
    EXPECT_EQ(seen, 156 + 14);
}

// One row of a predicate table: lt and rt choose the operator together with name, l and r are its
// operands in that order, and want is the expected truth value.
struct OpCase {
    const char* name;
    TypeID lt;
    OMVar l;
    TypeID rt;
    OMVar r;
    int want;
};

void run_cases(const std::vector<OpCase>& cases) {
    for (const OpCase& c : cases)
        EXPECT_EQ(op_truth(c.name, c.lt, c.l, c.rt, c.r), c.want)
            << c.name << "(" << get_sys_type(c.lt)->name << ", " << get_sys_type(c.rt)->name << ")";
}

TEST_F(SpatialOps, RelativePositionsAndBoundingBoxTests) {
    const TypeID B = TYPE_BOX, P = TYPE_POINT, G = TYPE_GEOMETRY;
    GeoCell g02(shape_bytes({square(0, 0, 2)}));  // a GEOMETRY read by its box (0, 0, 2, 2)
    // Boxes are given as x1, y1, x2, y2. In the first two rows the boxes share the line y = 2:
    // ABOVE is strict and answers 0, AOVERLAPS accepts equality and answers 1. For a point on the
    // left of the box (0, 0, 2, 2), AOVERLAPS fails at y = 1 and passes at y = 2, while UOVERLAPS
    // passes at y = 0 and fails at y = 1. Boxes that share only the edge x = 1 satisfy BINTERSECTS
    // but not BOVERLAPS. The NaN row answers 0 because an ordered comparison with NaN is false.
    run_cases({
        {"ABOVE", B, cell_box(0, 2, 1, 3), B, cell_box(0, 0, 1, 2), 0},
        {"AOVERLAPS", B, cell_box(0, 2, 1, 3), B, cell_box(0, 0, 1, 2), 1},
        {"UNDER", B, cell_box(0, 0, 1, 1), B, cell_box(0, 2, 1, 3), 1},
        {"LEFTOF", B, cell_box(0, 0, 1, 1), B, cell_box(2, 0, 3, 1), 1},
        {"RIGHTOF", B, cell_box(0, 0, 1, 1), B, cell_box(2, 0, 3, 1), 0},
        // a point on the left is compared with the far edge of a box or geometry
        {"AOVERLAPS", P, cell_point(1, 1), B, cell_box(0, 0, 2, 2), 0},
        {"AOVERLAPS", P, cell_point(1, 2), B, cell_box(0, 0, 2, 2), 1},
        {"UOVERLAPS", P, cell_point(1, 0), G, g02.cell, 1},
        {"UOVERLAPS", P, cell_point(1, 1), G, g02.cell, 0},
        {"LOVERLAPS", P, cell_point(0, 1), B, cell_box(0, 0, 2, 2), 1},
        {"ROVERLAPS", P, cell_point(1, 1), B, cell_box(0, 0, 2, 2), 0},
        // with the point on the right the general rule holds
        {"AOVERLAPS", B, cell_box(0, 0, 2, 2), P, cell_point(1, 1), 0},
        {"AOVERLAPS", B, cell_box(1, 1, 3, 3), P, cell_point(1, 1), 1},
        {"AOVERLAPS", P, cell_point(1, 1), P, cell_point(5, 1), 1},
        {"BOVERLAPS", B, cell_box(0, 0, 1, 1), B, cell_box(1, 0, 2, 1), 0},
        {"BINTERSECTS", B, cell_box(0, 0, 1, 1), B, cell_box(1, 0, 2, 1), 1},
        {"BINTERSECTS", P, cell_point(1, 1), P, cell_point(1, 1), 1},
        {"BINTERSECTS", P, cell_point(1, 1), P, cell_point(1, 2), 0},
        {"BCONTAINS", G, g02.cell, P, cell_point(2, 2), 1},
        {"BWITHIN", P, cell_point(2, 2.5), G, g02.cell, 0},
        {"BWITHIN", G, g02.cell, B, cell_box(0, 0, 2, 2), 1},
        {"BCONTAINS", B, cell_box(0, 0, 2, 2), G, g02.cell, 1},
        {"ABOVE", B, cell_box(0, NAN, 1, 3), B, cell_box(0, 0, 1, 2), 0},
    });
}

TEST_F(SpatialOps, ExactPredicatesBetweenBoxesAndPoints) {
    const TypeID B = TYPE_BOX, P = TYPE_POINT;
    OMVar unit = cell_box(0, 0, 1, 1), corner = cell_point(1, 1), away = cell_point(2, 2);
    // Rows with swapped operands check that both orders agree. A boundary point is WITHIN the box
    // and also TOUCHES it, while the inner point (0.5, 0.5) does not touch. TOUCHES also holds for
    // (0, 0, 2, 2) and (0, 1, 3, 3), which share part of the edge x = 0 although their areas
    // overlap. OVERLAPS needs common area: meeting at x = 1 gives 0, starting at x = 0.5 gives 1.
    // Negative zero equals zero, so a bytewise comparison of the boxes would fail EQUALS.
    run_cases({
        {"DISJOINT", P, corner, B, unit, 0},
        {"DISJOINT", B, unit, P, corner, 0},
        {"INTERSECTS", P, corner, B, unit, 1},
        {"INTERSECTS", B, unit, P, corner, 1},
        {"TOUCHES", P, corner, B, unit, 1},
        {"TOUCHES", B, unit, P, corner, 1},
        {"TOUCHES", B, unit, P, cell_point(0.5, 0.5), 0},
        {"WITHIN", P, corner, B, unit, 1},
        {"CONTAINS", B, unit, P, corner, 1},
        {"DISJOINT", P, away, B, unit, 1},
        {"DISJOINT", B, unit, P, away, 1},
        {"DISJOINT", B, unit, P, cell_point(NAN, 0.5), 1},
        {"TOUCHES", B, unit, B, cell_box(1, 1, 2, 2), 1},
        {"TOUCHES", B, cell_box(0, 0, 2, 2), B, cell_box(0, 1, 3, 3), 1},
        {"TOUCHES", B, unit, B, cell_box(2, 0, 3, 1), 0},
        {"OVERLAPS", B, unit, B, cell_box(1, 0, 2, 1), 0},
        {"OVERLAPS", B, unit, B, cell_box(0.5, 0, 2, 1), 1},
        {"EQUALS", B, cell_box(0, -0.0, 1, 1), B, cell_box(-0.0, 0, 1, 1), 1},
        {"EQUALS", B, unit, B, cell_box(0, 0, 1, 2), 0},
        {"WITHIN", B, unit, B, cell_box(0, 0, 1, 1), 1},
        {"CONTAINS", B, unit, B, cell_box(0, 0, 2, 1), 0},
        {"DISJOINT", B, unit, B, cell_box(1, 1, 2, 2), 0},
        {"INTERSECTS", P, corner, P, cell_point(1, 1), 1},
        {"DISJOINT", P, corner, P, cell_point(1, 1), 0},
        {"EQUALS", P, corner, P, cell_point(1, -1), 0},
    });
}

TEST_F(SpatialOps, PredicatesWithPolygonsAndPolylines) {
    const TypeID B = TYPE_BOX, P = TYPE_POINT, A = TYPE_POLYGON, L = TYPE_POLYLINE;
    // a triangle whose bounding box (0, 0, 4, 4) meets the box (3, 3, 5, 5) while the
    // triangle itself stays below the line x + y = 4
    GeoCell tri(shape_bytes({{{0, 0}, {4, 0}, {0, 4}, {0, 0}}}));
    GeoCell sq(shape_bytes({square(0, 0, 4)}));
    GeoCell diag(shape_bytes({{{1, 3}, {3, 1}}}));   // a polyline inside the square
    // A polyline has no interior, so this ring does not meet the square: their edges stay apart
    // although the box of one covers the box of the other.
    GeoCell ring(shape_bytes({square(-1, -1, 6)}));  // a closed ring around the square
    GeoCell far_line(shape_bytes({{{10, 10}, {11, 11}}}));
    GeoCell far_square(shape_bytes({square(10, 10, 1)}));
    OMVar box_near = cell_box(3, 3, 5, 5);
    // Where bounding boxes meet, the shapes decide, and the sum x + y traces them: the corner (3,
    // 3) gives 6 > 4 and the box misses the triangle, the corner (1, 1) gives 2 and the box
    // reaches it. The diagonal runs along x + y = 4, so (2, 2) is on it and (2, 2.5) is not. A box
    // wholly inside the polygon is not DISJOINT even though no edges cross. The last rows have
    // boxes far apart, which gives 0 even for EQUALS between polygons, a predicate that raises an
    // error when the boxes meet.
    run_cases({
        {"DISJOINT", B, box_near, A, tri.cell, 1},
        {"INTERSECTS", B, box_near, A, tri.cell, 0},
        {"DISJOINT", A, tri.cell, B, box_near, 1},
        {"INTERSECTS", B, cell_box(1, 1, 5, 5), A, tri.cell, 1},
        {"DISJOINT", B, cell_box(1, 1, 2, 2), A, sq.cell, 0},    // the box inside the polygon
        {"DISJOINT", B, cell_box(-1, -1, 5, 5), A, sq.cell, 0},  // the polygon inside the box
        {"DISJOINT", B, cell_box(3, 3, 5, 5), L, diag.cell, 1},
        {"DISJOINT", B, cell_box(1.5, 1.5, 5, 5), L, diag.cell, 0},
        {"DISJOINT", B, cell_box(0.5, 0.5, 3.5, 3.5), L, diag.cell, 0},  // the polyline inside the box
        {"DISJOINT", A, sq.cell, L, diag.cell, 0},
        {"INTERSECTS", A, sq.cell, L, ring.cell, 0},
        {"DISJOINT", A, sq.cell, L, far_line.cell, 1},
        {"DISJOINT", A, sq.cell, A, tri.cell, 0},
        // a point against a polygon: inside, on an edge, at a corner, outside within the box
        {"DISJOINT", P, cell_point(1, 1), A, tri.cell, 0},
        {"DISJOINT", A, tri.cell, P, cell_point(2, 2), 0},
        {"DISJOINT", P, cell_point(0, 4), A, tri.cell, 0},
        {"DISJOINT", P, cell_point(3, 3), A, tri.cell, 1},
        {"INTERSECTS", P, cell_point(3, 3), A, tri.cell, 0},
        {"WITHIN", P, cell_point(2, 2), A, tri.cell, 1},
        {"CONTAINS", A, tri.cell, P, cell_point(3, 3), 0},
        {"TOUCHES", P, cell_point(2, 2), A, tri.cell, 1},
        {"TOUCHES", A, tri.cell, P, cell_point(1, 1), 0},
        // a point against a polyline
        {"DISJOINT", P, cell_point(2, 2), L, diag.cell, 0},
        {"WITHIN", P, cell_point(2, 2), L, diag.cell, 1},
        {"INTERSECTS", P, cell_point(2, 2.5), L, diag.cell, 0},
        // a box contains a shape when every point of it lies in the box
        {"CONTAINS", B, cell_box(0, 0, 4, 4), A, tri.cell, 1},
        {"CONTAINS", B, cell_box(0, 0, 4, 3), A, tri.cell, 0},
        {"WITHIN", A, tri.cell, B, cell_box(-1, -1, 4, 4), 1},
        {"CONTAINS", B, cell_box(0, 0, 3, 3), L, diag.cell, 1},
        // with boxes apart every predicate but DISJOINT is false
        {"EQUALS", A, sq.cell, A, far_square.cell, 0},
        {"OVERLAPS", A, sq.cell, B, cell_box(10, 10, 11, 11), 0},
        {"CROSSES", A, sq.cell, L, far_line.cell, 0},
    });
}

TEST_F(SpatialOps, UndefinedPredicatesRaiseInsteadOfAnsweringAConstant) {
    const TypeID B = TYPE_BOX, P = TYPE_POINT, A = TYPE_POLYGON, L = TYPE_POLYLINE;
    GeoCell sq(shape_bytes({square(0, 0, 4)}));
    GeoCell line(shape_bytes({{{1, 3}, {3, 1}}}));
    // Box and point are placed so that the bounding boxes of each pair below meet; with boxes
    // apart, such predicates can be answered with false and raise nothing.
    OMVar box = cell_box(1, 1, 2, 2), pt = cell_point(1, 1);
    struct Case {
        const char* name;
        TypeID lt;
        OMVar l;
        TypeID rt;
        OMVar r;
    } cases[] = {
        {"EQUALS", A, sq.cell, A, sq.cell},     {"TOUCHES", A, sq.cell, A, sq.cell},
        {"WITHIN", A, sq.cell, A, sq.cell},     {"CONTAINS", A, sq.cell, A, sq.cell},
        {"OVERLAPS", A, sq.cell, A, sq.cell},   {"CROSSES", A, sq.cell, L, line.cell},
        {"CONTAINS", A, sq.cell, L, line.cell}, {"TOUCHES", A, sq.cell, L, line.cell},
        {"TOUCHES", B, box, A, sq.cell},        {"OVERLAPS", B, box, A, sq.cell},
        {"WITHIN", B, box, A, sq.cell},         {"CONTAINS", A, sq.cell, B, box},
        {"CROSSES", B, box, L, line.cell},      {"TOUCHES", B, box, L, line.cell},
        {"TOUCHES", P, pt, L, line.cell},
    };
    for (const Case& c : cases)
        EXPECT_EQ(raised([&] { op_truth(c.name, c.lt, c.l, c.rt, c.r); }), ERR_NO_SUPPORT)
            << c.name << "(" << get_sys_type(c.lt)->name << ", " << get_sys_type(c.rt)->name << ")";
}

TEST_F(SpatialOps, APolylineOnTheLeftFindsNoOperator) {
    TType* line = get_sys_type(TYPE_POLYLINE);
    TType* gon = get_sys_type(TYPE_POLYGON);
    for (const char* name : {"INTERSECTS", "DISJOINT", "TOUCHES", "WITHIN", "CROSSES"}) {
        EXPECT_EQ(get_operator(name, line, gon), nullptr) << name;
        EXPECT_EQ(get_operator(name, line, get_sys_type(TYPE_BOX)), nullptr) << name;
    }
    Operator* o = get_operator("INTERSECTS", gon, line);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->left, gon);
    EXPECT_EQ(o->right, line);
    // its commutator is the outside record, which leads back to it
    ASSERT_NE(o->commutator, nullptr);
    EXPECT_EQ(o->commutator->number, 0);
    EXPECT_EQ(o->commutator->commutator, o);
    // were an outside record ever run, it answers as its mirror
    GeoCell sq(shape_bytes({square(0, 0, 4)}));
    GeoCell diag(shape_bytes({{{1, 3}, {3, 1}}}));
    OMVar args[2] = {diag.cell, sq.cell}, res{};
    o->commutator->function(args, &res);
    EXPECT_EQ(truth(res), 1);
}

// NOT over a relative-position operator is evaluated as NOT: no negator link stands in
// for it, since the listed mirror is not the negation (NOT ABOVE differs from UOVERLAPS).
TEST_F(SpatialOps, NotAboveSelectsExactlyTheRowsAboveRejects) {
    TType* box = get_sys_type(TYPE_BOX);
    Operator* above = get_operator("ABOVE", box, box);
    Operator* uover = get_operator("UOVERLAPS", box, box);
    ASSERT_NE(above, nullptr);
    EXPECT_EQ(above->negator, nullptr);
    // The rows cover a box clearly above, one that shares the edge y = 2, one below that edge, one
    // that spans it, and a NULL on either side.
    std::vector<std::pair<OMVar, OMVar>> rows = {
        {cell_box(0, 3, 1, 4), cell_box(0, 0, 1, 2)}, {cell_box(0, 2, 1, 3), cell_box(0, 0, 1, 2)},
        {cell_box(0, 0, 1, 1), cell_box(0, 0, 1, 2)}, {cell_box(0, 1, 1, 5), cell_box(0, 0, 1, 2)},
        {cell_null(), cell_box(0, 0, 1, 2)},          {cell_box(0, 0, 1, 1), cell_null()},
    };
    int differs = 0;
    for (auto& [l, r] : rows) {
        OMVar args[2] = {l, r}, a{}, u{};
        above->function(args, &a);
        uover->function(args, &u);
        int t = truth(a);
        // A plain !t would turn the unknown -1 into 0, which reads as false, and lose the third
        // value of the NULL rows.
        int not_above = t < 0 ? -1 : !t;  // three-valued NOT
        bool null_row = var_is_null(&l) || var_is_null(&r);
        EXPECT_EQ(not_above == 1, !null_row && t == 0);
        // NULL rows give -1 on both sides and so never count; one differing row is enough to show
        // that the two are not interchangeable.
        if (truth(u) != not_above) differs++;
    }
    EXPECT_GT(differs, 0);  // the mirror would select other rows
}

// The records against the rules that define them: the pairs and names per operand types,
// one strategy per name, the commutator (mirror names, the listed exceptions) and the
// negator (DISJOINT and INTERSECTS only).
TEST_F(SpatialOps, RecordsFollowTheirRules) {
    // The eight relative positions exist for every pair made of BOX, POINT and GEOMETRY, and for
    // no pair with POLYGON or POLYLINE. Names are separated by exactly one space, which the
    // splitting loop below depends on.
    const std::string rel8 = "ABOVE UNDER LEFTOF RIGHTOF AOVERLAPS UOVERLAPS LOVERLAPS ROVERLAPS";
    std::map<std::pair<std::string, std::string>, std::string> pairs = {
        {{"BOX", "BOX"},
         rel8 + " BCONTAINS BINTERSECTS BOVERLAPS BWITHIN DISJOINT INTERSECTS TOUCHES WITHIN CONTAINS "
                "OVERLAPS EQUALS"},
        {{"BOX", "POINT"}, rel8 + " BCONTAINS BINTERSECTS DISJOINT INTERSECTS TOUCHES CONTAINS"},
        {{"BOX", "GEOMETRY"}, rel8 + " BCONTAINS BINTERSECTS BOVERLAPS BWITHIN"},
        {{"BOX", "POLYGON"}, "DISJOINT INTERSECTS TOUCHES WITHIN CONTAINS OVERLAPS"},
        {{"BOX", "POLYLINE"}, "DISJOINT INTERSECTS TOUCHES CONTAINS CROSSES"},
        {{"POINT", "POINT"}, rel8 + " BINTERSECTS DISJOINT INTERSECTS EQUALS"},
        {{"POINT", "BOX"}, rel8 + " BINTERSECTS BWITHIN DISJOINT INTERSECTS TOUCHES WITHIN"},
        {{"POINT", "GEOMETRY"}, rel8 + " BINTERSECTS BWITHIN"},
        {{"POINT", "POLYGON"}, "DISJOINT INTERSECTS TOUCHES WITHIN"},
        {{"POINT", "POLYLINE"}, "DISJOINT INTERSECTS TOUCHES WITHIN"},
        {{"GEOMETRY", "GEOMETRY"}, rel8 + " BCONTAINS BINTERSECTS BOVERLAPS BWITHIN"},
        {{"GEOMETRY", "BOX"}, rel8 + " BCONTAINS BINTERSECTS BOVERLAPS BWITHIN"},
        {{"GEOMETRY", "POINT"}, rel8 + " BCONTAINS BINTERSECTS"},
        {{"POLYGON", "POLYGON"}, "DISJOINT INTERSECTS TOUCHES WITHIN CONTAINS OVERLAPS EQUALS"},
        {{"POLYGON", "POLYLINE"}, "DISJOINT INTERSECTS TOUCHES CONTAINS CROSSES"},
        {{"POLYGON", "BOX"}, "DISJOINT INTERSECTS TOUCHES WITHIN CONTAINS OVERLAPS"},
        {{"POLYGON", "POINT"}, "DISJOINT INTERSECTS TOUCHES CONTAINS"},
    };
    std::set<std::string> want, have;
    for (auto& [lr, names] : pairs) {
        size_t pos = 0;
        while (pos < names.size()) {
            // Cuts one name at a time. In DISJOINT INTERSECTS TOUCHES WITHIN the first space is at
            // 8, so the name is characters 0 to 7 and the next starts at 9. The last name has no
            // space behind it: end becomes the size, and pos moves past it and ends the loop.
            size_t end = names.find(' ', pos);
            if (end == std::string::npos) end = names.size();
            want.insert(names.substr(pos, end - pos) + " " + lr.first + "," + lr.second);
            pos = end + 1;
        }
    }
    // The number depends on the name alone, not on the operand types. The lookups use at, which
    // throws for a name not listed here, so a new operator has to be entered first.
    const std::map<std::string, int> strategy = {
        {"LEFTOF", 1},    {"LOVERLAPS", 1},   {"RIGHTOF", 2},   {"ROVERLAPS", 2},  {"ABOVE", 3},
        {"AOVERLAPS", 3}, {"UNDER", 4},       {"UOVERLAPS", 4}, {"DISJOINT", 0},   {"BCONTAINS", 5},
        {"BWITHIN", 5},   {"BINTERSECTS", 5}, {"BOVERLAPS", 5}, {"INTERSECTS", 5}, {"TOUCHES", 5},
        {"WITHIN", 5},    {"CONTAINS", 5},    {"CROSSES", 5},   {"OVERLAPS", 5},   {"EQUALS", 5}};
    // Mirroring twice gives the first name again. Names that are their own mirror, such as
    // INTERSECTS, are left out and keep their name when comm is built.
    const std::map<std::string, std::string> mirror = {
        {"ABOVE", "UOVERLAPS"},   {"UOVERLAPS", "ABOVE"},   {"UNDER", "AOVERLAPS"},   {"AOVERLAPS", "UNDER"},
        {"LEFTOF", "ROVERLAPS"},  {"ROVERLAPS", "LEFTOF"},  {"RIGHTOF", "LOVERLAPS"}, {"LOVERLAPS", "RIGHTOF"},
        {"BCONTAINS", "BWITHIN"}, {"BWITHIN", "BCONTAINS"}, {"CONTAINS", "WITHIN"},   {"WITHIN", "CONTAINS"}};
    const std::set<std::string> box_family = {"BCONTAINS", "BWITHIN", "BINTERSECTS", "BOVERLAPS"};
    auto key = [](const Operator* o) { return std::string(o->name) + " " + o->left_name + "," + o->right_name; };
    for (int i = 0; i < OPER_COUNT; i++) {
        const Operator* o = buildin_ops[i];
        if (!is_spatial(o->left_name) || !is_spatial(o->right_name)) continue;
        std::string k = key(o), name = o->name, l = o->left_name, r = o->right_name;
        EXPECT_TRUE(have.insert(k).second) << k;
        EXPECT_STREQ(o->result_name, "BOOLEAN") << k;
        EXPECT_EQ(o->strategy, strategy.at(name)) << k;
        // commutator: mirror name, types swapped, with the listed exceptions
        bool positional = mirror.count(name) && name.find("CONTAINS") == std::string::npos &&
                          name.find("WITHIN") == std::string::npos;
        std::string comm = (mirror.count(name) ? mirror.at(name) : name) + " " + r + "," + l;
        // No commutator is expected for the eight positional names and the box family when the
        // right operand is BOX and the left is BOX or GEOMETRY; POINT,BOX keeps its link.
        // positional excludes the CONTAINS and WITHIN names, of which box_family brings back
        // BCONTAINS and BWITHIN.
        if ((positional || box_family.count(name)) && r == "BOX" && (l == "BOX" || l == "GEOMETRY")) comm = "";
        // These four overwrite the general rule for a single record each, so they have to come
        // after it.
        if (k == "OVERLAPS BOX,BOX") comm = "BOVERLAPS BOX,BOX";
        if (k == "LOVERLAPS GEOMETRY,GEOMETRY") comm = "ROVERLAPS GEOMETRY,GEOMETRY";
        if (k == "LOVERLAPS BOX,GEOMETRY") comm = "ROVERLAPS GEOMETRY,BOX";
        if (k == "BINTERSECTS POINT,POINT") comm = "BINTERSECTS POINT,GEOMETRY";
        EXPECT_EQ(o->commutator ? key(o->commutator) : "", comm) << k;
        // Only links to an outside record must lead back. Inside the table they need not:
        // BINTERSECTS POINT,POINT points to POINT,GEOMETRY, whose own commutator is
        // GEOMETRY,POINT.
        if (o->commutator && o->commutator->number == 0) {
            EXPECT_EQ(o->commutator->commutator, o) << k;
        }
        std::string neg = name == "DISJOINT"     ? "INTERSECTS " + l + "," + r
                          : name == "INTERSECTS" ? "DISJOINT " + l + "," + r
                                                 : "";
        EXPECT_EQ(o->negator ? key(o->negator) : "", neg) << k;
    }
    EXPECT_EQ(have, want);
    EXPECT_EQ(have.size(), 156u);
    // the outside records: a POLYLINE on the left, each the commutator target of a record
    std::set<std::string> outside;
    for (const Operator& e : buildin_op_exts) {
        std::string k = key(&e);
        outside.insert(k);
        EXPECT_STREQ(e.left_name, "POLYLINE") << k;
        EXPECT_EQ(e.number, 0) << k;
        EXPECT_EQ(e.strategy, strategy.at(e.name)) << k;
        ASSERT_NE(e.commutator, nullptr) << k;
        EXPECT_EQ(e.commutator->commutator, &e) << k;
        std::string name = e.name;
        // left_name is a C string, so one side has to become std::string before + can join it to
        // the literal.
        std::string neg = name == "DISJOINT"     ? "INTERSECTS " + std::string(e.left_name) + "," + e.right_name
                          : name == "INTERSECTS" ? "DISJOINT " + std::string(e.left_name) + "," + e.right_name
                                                 : "";
        EXPECT_EQ(e.negator ? key(e.negator) : "", neg) << k;
    }
    // The outer parentheses keep the commas of the list from splitting the macro's arguments. The
    // set would hide a repeated record, but the count of 14 in the NULL operand test would not.
    EXPECT_EQ(outside,
              (std::set<std::string>{"DISJOINT POLYLINE,POLYGON", "DISJOINT POLYLINE,BOX", "DISJOINT POLYLINE,POINT",
                                     "INTERSECTS POLYLINE,POLYGON", "INTERSECTS POLYLINE,BOX",
                                     "INTERSECTS POLYLINE,POINT", "TOUCHES POLYLINE,POLYGON", "TOUCHES POLYLINE,BOX",
                                     "TOUCHES POLYLINE,POINT", "WITHIN POLYLINE,POLYGON", "WITHIN POLYLINE,BOX",
                                     "CONTAINS POLYLINE,POINT", "CROSSES POLYLINE,POLYGON", "CROSSES POLYLINE,BOX"}));
}

}  // namespace

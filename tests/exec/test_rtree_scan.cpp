// test_rtree_scan.cpp: the search rectangles of R-tree index scans: each operator class
// around a point or a box operand, NULL operands, AND as the overlaps of every pair and OR
// as both lists, and operands of the wrong length refused.
#include <gtest/gtest.h>

#include <float.h>

#include "exec/scan/table_scans.h"
#include "expr_test_util.h"
#include "exec/scan/scan_keys.h"
#include "storage/rtree/rtlet.h"

using namespace exprtest;

namespace {

class RtScanKey : public ::testing::Test {
protected:
    void SetUp() override { ensure_type_registry(); }
};

Eval* k_box(double x1, double y1, double x2, double y2) {
    double d[4] = {x1, y1, x2, y2};
    OMVar v{};
    var_set_bytes(&v, d, sizeof d);
    return k(v, TYPE_BOX);
}
Eval* k_point(double x, double y) {
    double d[2] = {x, y};
    OMVar v{};
    var_set_bytes(&v, d, sizeof d);
    return k(v, TYPE_POINT);
}
RKey* leaf(int cls, Eval* operand) {
    auto* r = static_cast<RKey*>(mc_alloc0(curr_mem(), sizeof(RKey)));
    r->tag = T_RKey;
    r->kind = cls;
    r->operand = operand;
    return r;
}
RKey* node(int kind, RKey* l, RKey* r) {
    RKey* n = leaf(kind, nullptr);
    n->left = l;
    n->right = r;
    return n;
}
std::vector<Rect> rects(RKey* key) {
    Rect* r = nullptr;
    int n = compute_scan_key(key, &r, nullptr);
    std::vector<Rect> out(r, r + n);
    if (r) mc_free(r);
    return out;
}
bool same(const Rect& a, const Rect& b) { return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2; }

TEST_F(RtScanKey, EachClassBoundsTheRowsItCanMatch) {
    const double L = -DBL_MAX, H = DBL_MAX;
    struct Case {
        int cls;
        Rect from_box, from_point;
    } cases[] = {
        {1, {L, L, 3, H}, {L, L, 5, H}},  // left of: rows start left of the right edge
        {2, {1, L, H, H}, {5, L, H, H}},  // right of: rows end right of the left edge
        {3, {L, 2, H, H}, {L, 6, H, H}},  // above: rows reach the bottom edge or higher
        {4, {L, L, H, 4}, {L, L, H, 6}},  // under: rows start at the top edge or lower
        {5, {1, 2, 3, 4}, {5, 6, 5, 6}},  // the extent itself; a point is degenerate
    };
    for (auto& c : cases) {
        auto b = rects(leaf(c.cls, k_box(1, 2, 3, 4)));
        ASSERT_EQ(b.size(), 1u) << c.cls;
        EXPECT_TRUE(same(b[0], c.from_box)) << c.cls;
        auto p = rects(leaf(c.cls, k_point(5, 6)));
        ASSERT_EQ(p.size(), 1u) << c.cls;
        EXPECT_TRUE(same(p[0], c.from_point)) << c.cls;
    }
    // a row above the box meets the class-3 rectangle, one below does not
    auto a = rects(leaf(3, k_box(0, 0, 10, 10)));
    EXPECT_TRUE(rect_meets({0, 11, 1, 12}, a[0]));
    EXPECT_FALSE(rect_meets({0, -5, 1, -1}, a[0]));
}

TEST_F(RtScanKey, NullOperandsAndCombinations) {
    // NULL: no rectangle; AND with it none; OR keeps the other side
    EXPECT_TRUE(rects(leaf(5, k_null(TYPE_BOX))).empty());
    EXPECT_TRUE(rects(node(5, leaf(5, k_null(TYPE_BOX)), leaf(5, k_box(0, 0, 1, 1)))).empty());
    auto o = rects(node(6, leaf(5, k_null(TYPE_BOX)), leaf(5, k_box(0, 0, 1, 1))));
    ASSERT_EQ(o.size(), 1u);
    EXPECT_TRUE(same(o[0], {0, 0, 1, 1}));
    // (a1 or a2) and (b1 or b2): the overlaps of every pair that meets
    auto x = rects(node(5, node(6, leaf(5, k_box(0, 0, 10, 10)), leaf(5, k_box(100, 100, 110, 110))),
                        node(6, leaf(5, k_box(5, 5, 6, 6)), leaf(5, k_box(105, 105, 200, 200)))));
    ASSERT_EQ(x.size(), 2u);
    EXPECT_TRUE(same(x[0], {5, 5, 6, 6}));
    EXPECT_TRUE(same(x[1], {105, 105, 110, 110}));
    // disjoint conditions under AND: nothing to search
    EXPECT_TRUE(rects(node(5, leaf(5, k_box(0, 0, 1, 1)), leaf(5, k_box(5, 5, 6, 6)))).empty());
}

TEST_F(RtScanKey, AnOperandOfTheWrongLengthIsRefused) {
    double d[3] = {1, 2, 3};
    OMVar v{};
    var_set_bytes(&v, d, sizeof d);
    EXPECT_EQ(raised([&] { rects(leaf(5, k(v, TYPE_BOX))); }), ERR_DATA_FORMAT);
    EXPECT_EQ(raised([&] { rects(leaf(5, k(v, TYPE_POINT))); }), ERR_DATA_FORMAT);
}

}  // namespace

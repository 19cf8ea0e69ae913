// rtree_scan.cpp: the search side of R-tree index scans: the rectangles of a search tree
// (its spatial conditions combined by AND and OR) and the row positions of the entries
// that meet them in every part of the index. The scan's filter tests every fetched row
// with the whole condition, so a rectangle only has to hold every row that can match.
#include <float.h>

#include <algorithm>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/scan/bt_scan_int.h"
#include "exec/expr/eval.h"
#include "exec/scan/table_scans.h"
#include "nodes/eval_nodes.h"
#include "exec/scan/scan_keys.h"
#include "storage/rtree/rtidx.h"
#include "types/spatial/spatial.h"
#include "types/value.h"

namespace {

// The search rectangle of one condition whose operand has extent (x1, y1, x2, y2).
// Class 1 (left of, overlaps on the left): rows start left of the operand's right edge.
// Class 2 (right of, overlaps on the right): rows end right of its left edge. Class 3
// (above, overlaps from above): rows reach its bottom edge or higher; class 4 (under,
// overlaps from under): rows start at its top edge or lower. Class 5 (the bounding-box
// tests and the named predicates): rows meet the extent itself.
Rect class_rect(int cls, const double e[4]) {
    const double lo = -DBL_MAX, hi = DBL_MAX;
    switch (cls) {
    case 1: return {lo, lo, e[2], hi};
    case 2: return {e[0], lo, hi, hi};
    case 3: return {lo, e[1], hi, hi};
    case 4: return {lo, lo, hi, e[3]};
    case 5: return {e[0], e[1], e[2], e[3]};
    default: return {lo, lo, hi, hi};  // a class no operator has: every entry
    }
}

}  // namespace

int compute_scan_key(RKey* key, Rect** result, char* ws) {
    *result = nullptr;
    if (!key) return 0;
    if (key->left && key->right) {
        Rect *a = nullptr, *b = nullptr;
        int na = compute_scan_key(key->left, &a, ws);
        int nb;
        try {
            nb = compute_scan_key(key->right, &b, ws);
        } catch (...) {
            if (a) mc_free(a);
            throw;
        }
        return key->kind == 5 ? rects_inter(na, a, nb, b, result) : rects_union(na, a, nb, b, result);
    }
    auto* ev = static_cast<Eval*>(key->operand);
    if (!ev) return 0;
    OMVar v{};
    compute_expr(ev, &v, ws);
    struct Clear {
        OMVar* v;
        ~Clear() { var_clear(v); }
    } clear{&v};
    // the extent by the operand's own type: a point, a box or a shape's bounding box,
    // each checked for its length
    double e[4];
    if (!geo_value_extent(ev->type, &v, e)) return 0;
    auto* r = static_cast<Rect*>(mc_alloc0(curr_mem(), sizeof(Rect)));
    r[0] = class_rect(key->kind, e);
    *result = r;
    return 1;
}

std::vector<long long> rt_positions(Index* idx, RKey* key, char* ws) {
    std::vector<long long> out;
    Rect* rects = nullptr;
    int n = compute_scan_key(key, &rects, ws);
    if (n == 0) return out;
    try {
        const int slots = bt_parti_count(idx) * bt_subparti_count(idx);
        for (int k = 0; k < slots; k++) {
            XVector1K<long long> part;
            rtidx_get_rowposs(idx, k, n, rects, part);
            for (int i = 0; i < part.size(); i++) out.push_back(part[i]);
        }
    } catch (...) {
        mc_free(rects);
        throw;
    }
    mc_free(rects);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

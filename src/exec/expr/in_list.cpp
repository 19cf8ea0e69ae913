// in_list.cpp: IN over a list of constants (hash buckets, one per candidate) and
// multi-column IN over candidate rows. Both follow three-valued logic: a NULL tested
// value, or no match with a NULL among the candidates, gives UNKNOWN, also under NOT.
// An empty list yields FALSE (TRUE under NOT); the answer agrees with '=' of the tested
// type even where equal values have other bytes. The candidates were filed by
// eval_in_bucket when the planner made the node. Design: exec/README.md.
#include <string.h>

#include "core/base/memctx.h"
#include "exec/expr/eval_int.h"
#include "core/containers/list.h"

namespace {

// Whether equal values of the type always have equal bytes, so that a miss in the
// value's own bucket is a miss in the list. Texts compare by collation (case, trailing
// blanks), NUMERIC across scales, reals with -0, zoned times across zones and large
// objects by content: for those a miss in the bucket is checked against every candidate.
bool bytes_decide_equality(TypeID t) {
    return (t >= TYPE_BOOL && t <= TYPE_I8) || t == TYPE_DATE || t == TYPE_TIME || t == TYPE_DT ||
           (t >= TYPE_Y && t <= TYPE_S);
}

// First candidate of one bucket equal to the tested bytes; NULL candidates never match.
bool bucket_has(const EvalIn* in, const List* bucket, const void* data, int len) {
    foreach (c, const_cast<List*>(bucket)) {
        const OMVar* k = static_cast<const OMVar*>(lfirst(c));
        if (var_is_null(k)) continue;
        if (in->cmp(data, len, var_data(k), int(var_len(k))) == 0) return true;
    }
    return false;
}

}  // namespace

void eval_in(EvalIn* in, OMVar* result, char* ws) {
    // no candidate can match: the result does not depend on the tested value
    if (in->bucket_count == 0) {
        var_set_bool(result, in->negated ? 1 : 0);
        return;
    }
    OMVar t = {};
    compute_expr(in->tested, &t, ws);
    if (var_is_null(&t)) {
        eval_release(&t);
        var_set_unknown(result);
        return;
    }
    const void* data = var_data(&t);
    int len = int(var_len(&t));
    uint32_t home = eval_in_bucket(&t, in->bucket_count);
    bool match = bucket_has(in, in->buckets[home], data, len);
    if (!match && !bytes_decide_equality(in->tested_type)) {
        // the list must agree with '=': a value equal under the type's comparison may
        // have other bytes and so sit in another bucket
        for (uint32_t b = 0; b < in->bucket_count && !match; b++)
            if (b != home) match = bucket_has(in, in->buckets[b], data, len);
    }
    eval_release(&t);
    if (match) var_set_bool(result, in->negated ? 0 : 1);
    else if (in->has_null) var_set_unknown(result);
    else var_set_bool(result, in->negated ? 1 : 0);
}

void compute_expr_vin(VInNode* node, OMVar* result, char* ws) {
    constexpr uint32_t LOCAL = 8;
    uint32_t n = node->n_cols;
    OMVar local[2 * LOCAL];
    OMVar* tested = local;
    if (n > LOCAL) tested = static_cast<OMVar*>(mc_alloc0(curr_mem(), 2 * size_t(n) * sizeof(OMVar)));
    else memset(local, 0, sizeof(local));
    OMVar* cand = tested + n;
    for (uint32_t j = 0; j < n; j++) compute_expr(node->tested[j], &tested[j], ws);
    bool match = false, unknown = false;
    for (uint32_t r = 0; r < node->n_rows && !match; r++) {
        Eval** row = node->rows[r];
        bool row_unknown = false, row_differs = false;
        for (uint32_t j = 0; j < n; j++) {
            compute_expr(row[j], &cand[j], ws);
            if (var_is_null(&tested[j]) || var_is_null(&cand[j])) {
                // a NULL column leaves the row undecided unless another column differs
                row_unknown = true;
                continue;
            }
            if (node->cmps[j](var_data(&tested[j]), int(var_len(&tested[j])), var_data(&cand[j]),
                              int(var_len(&cand[j]))) != 0) {
                row_differs = true;
                break;
            }
        }
        if (row_differs) continue;
        if (row_unknown) unknown = true;
        else match = true;
    }
    for (uint32_t j = 0; j < 2 * n; j++) eval_release(&tested[j]);
    if (tested != local) mc_free(tested);
    if (match) var_set_bool(result, node->negated ? 0 : 1);
    else if (unknown) var_set_unknown(result);
    else var_set_bool(result, node->negated ? 1 : 0);
}

// compute.cpp: compute_expr, the one entry that evaluates an Eval tree for the current
// row: a switch on the node's tag with the hot kinds (constants, operators, logic, CASE,
// NVL) inline. Temporaries and argument cells live on this stack; column and constant
// values are handed on by reference. Design: exec/DESIGN-expressions.md ("Executable expressions").
#include <string.h>

#include <vector>

#include "core/base/error.h"
#include "core/settings.h"
#include "types/composite/composite.h"
#include "types/convert.h"
#include "exec/expr/eval_int.h"
#include "exec/expr/eval_read.h"
#include "exec/expr/operator_state.h"
#include "nodes/arith_chain.h"
#include "nodes/tree_depth.h"
#include "storage/table/table_rownum.h"

void eval_drop_owned_obj(OMVar* c) {
    if (c->val.ptr != c->own_buf) free_obj(static_cast<PlsObj*>(c->val.ptr));
    c->buf_word &= ~VAR_OWNS_OBJ;
}

void eval_release_slow(OMVar* c) {
    if (c->buf_word & VAR_OWNS_OBJ) eval_drop_owned_obj(c);
    if (c->own_buf) {
        *static_cast<uint32_t*>(c->own_buf) = 0;
        mc_free(c->own_buf);
        c->own_buf = nullptr;
        // a view of the freed buffer must not be read again
        if (c->len_word & VAR_INDIRECT) var_set_null(c);
    }
    c->buf_word &= ~VAR_CAP_MASK;
}

namespace {

// IS NULL: NULL, or (while def_empty_str_as_null is on) a value of length 0.
bool is_null_value(const OMVar* c) {
    if (var_is_null(c)) return true;
    return g_empty_str_as_null && var_len(c) == 0;
}

void eval_case(EvalCase* c, OMVar* result, char* ws) {
    OMVar cond = {};
    for (WhenNode* w = c->whens; w; w = w->next) {
        compute_expr(w->cond, &cond, ws);
        // only a TRUE condition is met; UNKNOWN and NULL are not
        if (!var_is_null(&cond) && cond.val.b[0] == 1) {
            eval_release(&cond);
            compute_expr(w->result, result, ws);
            return;
        }
    }
    eval_release(&cond);
    if (c->else_result) compute_expr(c->else_result, result, ws);
    else var_set_null(result);
}

void eval_nvl(EvalNvl* n, OMVar* result, char* ws) {
    OMVar t = {};
    compute_expr(n->tested, &t, ws);
    if (!var_is_null(&t)) {
        if (n->if_not_null) {
            eval_release(&t);
            compute_expr(n->if_not_null, result, ws);
        } else {
            eval_move(&t, result);
        }
        return;
    }
    eval_release(&t);
    compute_expr(n->if_null, result, ws);
}

void eval_minmax(EvalMinMax* m, OMVar* result, char* ws, bool is_max) {
    OMVar a = {}, b = {};
    compute_expr(m->first, &a, ws);
    compute_expr(m->second, &b, ws);
    int c = m->cmp(eval_cmp_data(&a), int(var_len(&a)), eval_cmp_data(&b), int(var_len(&b)));
    // equal values give the second operand
    bool first = is_max ? c > 0 : c < 0;
    if (first) {
        eval_move(&a, result);
        eval_release(&b);
    } else {
        eval_move(&b, result);
        eval_release(&a);
    }
}

void eval_cast(EvalCast* c, OMVar* result, char* ws) {
    OMVar t = {};
    compute_expr(c->operand, &t, ws);
    // the converter's success flag is not examined: a pair without one leaves the result
    convert_data(&t, c->from, result, c->to, c->precision);
    eval_release(&t);
}

void eval_bit_op(EvalBitOp* b, OMVar* result, char* ws, bool test) {
    int32_t v = 0;
    if (b->operand) {
        OMVar t = {};
        compute_expr(b->operand, &t, ws);
        int32_t data = t.val.i4;
        v = test ? ((data & b->mask) != 0 ? 1 : 0) : (data & b->mask);
        eval_release(&t);
    }
    var_set_fixed(result, 4);
    result->val.i8 = 0;
    result->val.i4 = v;
}

// Operands: the leaf kinds (constants, columns of the current row) are read here, which
// spares the leaves of every operator a full call of the dispatch.
inline void compute_operand(Eval* node, OMVar* result, char* ws) {
    if (node->tag == EVAL_CONST) {
        const OMVar* v = &static_cast<EvalConst*>(node)->value;
        if (v->len_word & VAR_NOTNULL) eval_ref_copy(result, v);
        else var_set_null(result);
    } else if (node->tag == EVAL_FIELD_VAL) {
        compute_field_val(static_cast<EvalFieldVal*>(node), result);
    } else {
        compute_expr(node, result, ws);
    }
}

// The links of a chain of binary operators below and at top (nodes/arith_chain.h), from
// its foot up in a loop: each link's result is the next one's first operand, so the
// chain's length costs no stack. The spine goes on a per-thread vector used as a stack (a
// right operand, or a routine it calls, may run chains of its own); it allocates only
// while it grows past the longest chain this thread has run.
thread_local std::vector<EvalOper*> t_chain_spine;

void compute_oper_chain(EvalOper* top, OMVar* result, char* ws) {
    std::vector<EvalOper*>& spine = t_chain_spine;
    struct Trim {
        std::vector<EvalOper*>& v;
        size_t n;
        ~Trim() { v.resize(n); }
    } trim{spine, spine.size()};
    for (Eval* n = top; is_eval_op_link(n); n = static_cast<EvalOper*>(n)->first)
        spine.push_back(static_cast<EvalOper*>(n));
    OMVar acc = {};
    compute_operand(spine.back()->first, &acc, ws);
    for (size_t i = spine.size(); i-- > trim.n;) {
        EvalOper* o = spine[i];
        // as for one operator: three zeroed cells, the optional third read as NULL
        OMVar args[3];
        memset(args, 0, sizeof(args));
        eval_move(&acc, &args[0]);
        compute_operand(o->second, &args[1], ws);
        if (i == trim.n) {
            o->fn(args, result);
        } else {
            OMVar out = {};
            o->fn(args, &out);
            eval_move(&out, &acc);
        }
        eval_release(&args[0]);
        eval_release(&args[1]);
    }
}

}  // namespace

// Levels of compute_expr open on this thread. A stored routine called from an expression
// runs its own expressions on top of the caller's, so its levels count too: recursion
// through routines is bounded by the same stack-safe limit.
static thread_local int t_compute_depth = 0;

// Every kind but the leaves (below): one counted level, and the frame their cells need.
__attribute__((noinline)) static void compute_node(Eval* node, OMVar* result, char* ws) {
    TreeDepthGuard level(t_compute_depth, "compute_expr");
    switch (node->tag) {
    case EVAL_OPER: {
        EvalOper* o = static_cast<EvalOper*>(node);
        if (is_eval_op_link(o) && is_eval_op_link(o->first)) {
            compute_oper_chain(o, result, ws);
            return;
        }
        // a filter such as MOD(id, 10) = 3 compares integers, however NUMERIC its types
        if (o->first && (o->first->tag == EVAL_CAST || o->first->tag == EVAL_FUNCALL) && eval_mod_compare(o, result, ws))
            return;
        // three zeroed cells whatever the operand count: routines may read an absent
        // optional third operand (LIKE's escape) as NULL
        OMVar args[3];
        memset(args, 0, sizeof(args));
        int n = 0;
        if (o->first) compute_operand(o->first, &args[n++], ws);
        if (o->second) compute_operand(o->second, &args[n++], ws);
        if (o->third) compute_operand(o->third, &args[n++], ws);
        o->fn(args, result);
        eval_release(&args[0]);
        eval_release(&args[1]);
        eval_release(&args[2]);
        return;
    }
    case EVAL_BOOL_AND: {
        EvalBinary* b = static_cast<EvalBinary*>(node);
        OMVar t = {};
        compute_expr(b->left, &t, ws);
        int l = eval_truth3(&t);
        if (l == 0) {
            eval_release(&t);
            var_set_bool(result, 0);
            return;
        }
        compute_expr(b->right, &t, ws);
        int r = eval_truth3(&t);
        eval_release(&t);
        eval_set_truth3(result, r == 0 ? 0 : (l < 0 || r < 0 ? -1 : 1));
        return;
    }
    case EVAL_BOOL_OR: {
        EvalBinary* b = static_cast<EvalBinary*>(node);
        OMVar t = {};
        compute_expr(b->left, &t, ws);
        int l = eval_truth3(&t);
        if (l > 0) {
            eval_release(&t);
            var_set_bool(result, 1);
            return;
        }
        compute_expr(b->right, &t, ws);
        int r = eval_truth3(&t);
        eval_release(&t);
        eval_set_truth3(result, r > 0 ? 1 : (l < 0 || r < 0 ? -1 : 0));
        return;
    }
    case EVAL_BOOL_NOT: {
        OMVar t = {};
        compute_expr(static_cast<EvalUnary*>(node)->operand, &t, ws);
        int v = eval_truth3(&t);
        eval_release(&t);
        eval_set_truth3(result, v < 0 ? -1 : !v);
        return;
    }
    case EVAL_ISNUL:
    case EVAL_NOTNUL: {
        OMVar t = {};
        compute_operand(static_cast<EvalUnary*>(node)->operand, &t, ws);
        bool is_null = is_null_value(&t);
        eval_release(&t);
        var_set_bool(result, node->tag == EVAL_ISNUL ? is_null : !is_null);
        return;
    }
    case EVAL_CASE: eval_case(static_cast<EvalCase*>(node), result, ws); return;
    case EVAL_NVL: eval_nvl(static_cast<EvalNvl*>(node), result, ws); return;
    case EVAL_IF: compute_if(static_cast<IfNode*>(node), result, ws); return;
    case EVAL_CAST: eval_cast(static_cast<EvalCast*>(node), result, ws); return;
    case EVAL_FUNCALL: {
        EvalFuncall* f = static_cast<EvalFuncall*>(node);
        if (f->is_user) eval_user_funcall(f, result, ws);
        else eval_builtin_funcall(f, result, ws);
        return;
    }
    case EVAL_CONSTRUCTOR: eval_constructor(static_cast<EvalConstructor*>(node), result, ws); return;
    case EVAL_MAX:
    case EVAL_MIN: eval_minmax(static_cast<EvalMinMax*>(node), result, ws, node->tag == EVAL_MAX); return;
    case EVAL_LEAST:
    case EVAL_GREATEST: eval_least(static_cast<EvalLeast*>(node), result, ws, node->tag == EVAL_GREATEST); return;
    case EVAL_IN: eval_in(static_cast<EvalIn*>(node), result, ws); return;
    case EVAL_VIN: compute_expr_vin(static_cast<VInNode*>(node), result, ws); return;
    case EVAL_PARAM: get_param_data(static_cast<ParamVal*>(node), result); return;
    case EVAL_BIT_TEST:
    case EVAL_BIT_AND: eval_bit_op(static_cast<EvalBitOp*>(node), result, ws, node->tag == EVAL_BIT_TEST); return;
    case EVAL_UDT_VAL: eval_udt_val(static_cast<EvalUdtVal*>(node), result, ws); return;
    case EVAL_SUBLINK: sublink_ops->eval(node, ws, result); return;
    case EVAL_COUNT_STAR: {
        // From the stores' counts with the transaction's own changes; a node that cannot
        // answer fails the query rather than leave its rows out.
        EvalCountStar* c = static_cast<EvalCountStar*>(node);
        var_set_i8(result, get_table_row_num(c->db_id, c->table_id, true, true));
        return;
    }
    default:
        // the other reads of rows, columns and members; any other tag leaves the result untouched
        compute_read_expr(node, result, ws);
        return;
    }
}

// The leaves (a column of the current row, a constant, a column of a scan's output row)
// are most of the calls per row; they nest nothing, so they take no level of the depth
// bound and none of the other kinds' frame.
void compute_expr(Eval* node, OMVar* result, char* ws) {
    switch (node->tag) {
    case EVAL_FIELD_VAL: compute_field_val(static_cast<EvalFieldVal*>(node), result); return;
    case EVAL_CONST: {
        const OMVar* v = &static_cast<EvalConst*>(node)->value;
        if (v->len_word & VAR_NOTNULL) eval_ref_copy(result, v);
        else var_set_null(result);
        return;
    }
    case EVAL_SCAN_DATA: {
        // compute_scan_data in line: operators read their inputs' outputs several times a row
        auto* d = static_cast<EvalScanData*>(node);
        const ScanState* s = ws && d->scan ? reinterpret_cast<const ScanState*>(ws + scan_state_off(d->scan)) : nullptr;
        if (!s || s->no_row || !s->row || d->col_no < 0) var_set_null(result);
        else eval_ref_copy(result, &s->row[d->col_no]);
        return;
    }
    default: compute_node(node, result, ws); return;
    }
}

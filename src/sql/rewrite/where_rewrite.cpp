// where_rewrite.cpp: the WHERE-clause pretreatment: OR factoring, simple constraints split
// off and merged per expression, carried over through equalities and orderings, pushed
// into their relation, equality families rebuilt, and two-relation conditions filed as
// join conditions.
#include "sql/rewrite/where_rewrite.h"

#include <stdint.h>
#include <string.h>

#include <unordered_map>
#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "nodes/bool_chain.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/tree_depth.h"
#include "nodes/walkers.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/anal_util.h"
#include "sql/analyze/analyze_oper.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/rewrite/query_rewrite.h"
#include "types/registry.h"

static bool push_down_constraint(Query* query, Expr* constraint, RSubJoin* within = nullptr);

Expr* const MERGE_CONTRADICTION = reinterpret_cast<Expr*>(static_cast<intptr_t>(-1));

namespace {

}  // namespace


namespace {

thread_local int t_split_depth = 0;


bool is_const(const Expr* e) { return e && e->tag == T_ExprConst; }
bool is_const_or_param(const Expr* e) { return e && (e->tag == T_ExprConst || e->tag == T_ExprParam); }
bool is_bool(const Expr* e) { return e && e->type && e->type->type_id == TYPE_BOOL; }

const char* op_name(const ExprOp* o) { return o->oper && o->oper->name ? o->oper->name : (o->op ? o->op : ""); }
bool name_is(const char* a, const char* b) { return strcmp(a, b) == 0; }

int8_t sublink_step(Expr* e, void*, void*) { return e->tag == T_ExprSubLink ? 1 : -1; }

// One column can stand as two nodes (a join's output slot and the ON condition's column
// of the same relation and field): columns are the same when they name the same field.
bool same_expr(const Expr* a, const Expr* b) {
    if (a == b) return true;
    if (!a || !b || a->tag != T_ExprColumn || b->tag != T_ExprColumn) return false;
    auto* x = static_cast<const ExprAttr*>(a);
    auto* y = static_cast<const ExprAttr*>(b);
    return x->rel && x->rel == y->rel && x->field_no == y->field_no && x->row_kind == y->row_kind;
}
bool member_expr(const Expr* e, List* list) {
    foreach (c, list)
        if (same_expr(e, static_cast<const Expr*>(lfirst(c)))) return true;
    return false;
}

// An operator condition seen as "x op c" with the constant side c on the right: the
// commutator's name when the constant was written on the left.
struct Cmp {
    Expr* x = nullptr;
    const char* op = nullptr;
    Expr* c = nullptr;
};
bool as_cmp(Expr* e, Cmp& out, bool params_too) {
    if (!e || e->tag != T_ExprOp) return false;
    auto* o = static_cast<ExprOp*>(e);
    if (!o->left || !o->right || o->third) return false;
    auto side = [&](Expr* s) { return params_too ? is_const_or_param(s) : is_const(s); };
    if (side(o->right) && !is_const_or_param(o->left)) {
        out = {o->left, op_name(o), o->right};
        return true;
    }
    if (side(o->left) && !is_const_or_param(o->right)) {
        if (!o->oper || !o->oper->commutator || !o->oper->commutator->name) return false;
        out = {o->right, o->oper->commutator->name, o->left};
        return true;
    }
    return false;
}

// traver_check_expr callback: stops (0) at a ROWNUM of query q.
int8_t own_rownum_step(Expr* e, void* q, void*) {
    return e->tag == T_ExprRownum && static_cast<ExprRownum*>(e)->query == q ? 0 : -1;
}

// A condition on the query's own ROWNUM stays with the query: it decides which rows take a
// number, which only the query's ROWNUM source sees; a relation's filter would run before
// any row is numbered.
bool reads_own_rownum(Query* query, Expr* e) {
    return query->uses_rownum && e && traver_check_expr(e, own_rownum_step, query, nullptr) == 0;
}

}  // namespace

bool expr_contain_sublink(Expr* e) { return e && traver_check_expr(e, sublink_step, nullptr, nullptr) == 1; }

bool is_simple_constraint(Expr* e) {
    if (!e) return false;
    switch (e->tag) {
    case T_ExprOp: {
        auto* o = static_cast<ExprOp*>(e);
        if (!is_bool(e) || !o->left || !o->right || o->third) return false;
        return (is_const_or_param(o->left) && !expr_contain_sublink(o->right)) ||
               (is_const_or_param(o->right) && !expr_contain_sublink(o->left));
    }
    case T_ExprIn: return !expr_contain_sublink(static_cast<ExprIn*>(e)->tested);
    case T_ExprBetween: {
        auto* b = static_cast<ExprBetween*>(e);
        return is_const_or_param(b->low) && is_const_or_param(b->high) && !expr_contain_sublink(b->value);
    }
    default: return false;
    }
}

// ---------------------------------------------------------------- OR trees

// The disjuncts of an OR tree, left before right.
static List* or_to_list(Expr* cond) { return expand_bool_expr(cond, T_ExprOr); }

// The disjuncts of an OR tree, each as the list of its conjuncts.
static List* expand_or_expr(Expr* cond) {
    List* out = nullptr;
    foreach (c, or_to_list(cond)) out = lappend(out, expand_and_expr(static_cast<Expr*>(lfirst(c))));
    return out;
}

namespace {
Expr* and_of(List* conjuncts) {
    Expr* r = nullptr;
    foreach (c, conjuncts) r = make_and_expr(r, static_cast<Expr*>(lfirst(c)));
    return r;
}
}  // namespace

Expr* or_to_and(Expr* cond) {
    if (!cond) return nullptr;
    TreeDepthGuard level(t_split_depth, "or_to_and");
    if (cond->tag == T_ExprAnd) {
        auto* b = static_cast<ExprBool*>(cond);
        Expr* l = or_to_and(b->left);
        Expr* r = or_to_and(b->right);
        return l == b->left && r == b->right ? cond : make_and_expr(l, r);
    }
    if (cond->tag != T_ExprOr) return cond;
    List* disjuncts = expand_or_expr(cond);
    List* common = nullptr;
    foreach (c, static_cast<List*>(lfirst(disjuncts))) {
        void* x = lfirst(c);
        bool everywhere = true;
        for (List* d = lnext(disjuncts); d && everywhere; d = lnext(d))
            everywhere = member(x, static_cast<List*>(lfirst(d)));
        if (everywhere && !member(x, common)) common = lappend(common, x);
    }
    if (!common) return cond;
    Expr* ors = nullptr;
    foreach (d, disjuncts) {
        List* rest = nullptr;
        foreach (c, static_cast<List*>(lfirst(d)))
            if (!member(lfirst(c), common)) rest = lappend(rest, lfirst(c));
        // a disjunct with nothing left is true: so is the whole OR
        if (!rest) return and_of(common);
        ors = make_or_expr(ors, and_of(rest));
    }
    return make_and_expr(and_of(common), ors);
}

// ---------------------------------------------------------------- simple constraints

namespace {

// An OR of "=" between one column and constants as one IN list on that column; null
// when a disjunct does not fit.
Expr* or_to_in(Expr* cond) {
    Expr* column = nullptr;
    List* values = nullptr;
    foreach (c, or_to_list(cond)) {
        auto* e = static_cast<Expr*>(lfirst(c));
        if (e->tag != T_ExprOp) return nullptr;
        auto* o = static_cast<ExprOp*>(e);
        if (!name_is(op_name(o), "=") || !o->left || !o->right) return nullptr;
        Expr* col = o->left->tag == T_ExprColumn && is_const(o->right)   ? o->left
                    : o->right->tag == T_ExprColumn && is_const(o->left) ? o->right
                                                                         : nullptr;
        if (!col || (column && !same_expr(col, column))) return nullptr;
        column = col;
        values = lappend(values, col == o->left ? o->right : o->left);
    }
    if (!column) return nullptr;
    if (!column->type || !column->type->cmp)
        om_raise(ERR_LVL_ERROR, ERR_IN_TYPE_NO_COMPARE, type_name_of(column->type));
    List* cast = nullptr;
    foreach (c, values) cast = lappend(cast, cast_expr(static_cast<Expr*>(lfirst(c)), column->type, column->precision));
    auto* in = reinterpret_cast<ExprIn*>(new_expr(T_ExprIn, SysTypeBool, -1));
    in->tested = column;
    in->values = cast;
    return in;
}

}  // namespace

Expr* split_constraints(Expr* cond, List** constraints) {
    if (!cond) return nullptr;
    TreeDepthGuard level(t_split_depth, "split_constraints");
    if (cond->tag == T_ExprAnd) {
        auto* b = static_cast<ExprBool*>(cond);
        Expr* l = split_constraints(b->left, constraints);
        Expr* r = split_constraints(b->right, constraints);
        return l == b->left && r == b->right ? cond : make_and_expr(l, r);
    }
    if (cond->tag == T_ExprOr) {
        if (Expr* in = or_to_in(cond)) {
            *constraints = lappend(*constraints, in);
            return nullptr;
        }
        return cond;
    }
    if (is_simple_constraint(cond)) {
        *constraints = lappend(*constraints, cond);
        return nullptr;
    }
    return cond;
}

// ---------------------------------------------------------------- ranges and merging

ExprBetween* make_between(int type, Expr* tested, Expr* low, Expr* high) {
    static const char* const names[4] = {"BETWEEN00", "BETWEEN10", "BETWEEN01", "BETWEEN11"};
    if (type < 0 || type > 3 || !tested || !tested->type) return nullptr;
    TType* t = tested->type;
    List* types = lappend(lappend(lappend(nullptr, t), t), t);
    Method* m = get_method(names[type], types, true);
    if (!m) return nullptr;
    // only a routine of exactly that type: a converting one would compare other values
    for (MethodParam* p = m->params; p; p = p->next)
        if (!p->type || p->type->type_id != t->type_id) return nullptr;
    auto* b = reinterpret_cast<ExprBetween*>(new_expr(T_ExprBetween, SysTypeBool, -1));
    b->arg_count = 3;
    b->low = low;
    b->value = tested;
    b->high = high;
    b->method = m;
    return b;
}

int between_type(const ExprBetween* b) {
    const char* n = b->method && b->method->name ? b->method->name : "";
    size_t len = strlen(n);
    if (len < 2) return 3;
    return (n[len - 2] == '1' ? 1 : 0) | (n[len - 1] == '1' ? 2 : 0);
}

namespace {

// A range of values of expression x: a missing bound is open-ended.
struct Range {
    Expr* x = nullptr;
    ExprConst* lo = nullptr;
    bool lo_in = false;
    ExprConst* hi = nullptr;
    bool hi_in = false;
};

// The constants of a range compare with the raw comparator of x's type; NULL constants,
// other types or a type without comparator leave the pair unmerged.
bool usable_const(const Expr* x, const Expr* c) {
    if (!is_const(c) || !x->type || !x->type->cmp || !c->type) return false;
    if (c->type->type_id != x->type->type_id) return false;
    return !var_is_null(&static_cast<const ExprConst*>(c)->value);
}

int cmp_const(const Expr* x, const ExprConst* a, const ExprConst* b) {
    return x->type->cmp(var_data(&a->value), int(var_len(&a->value)), var_data(&b->value), int(var_len(&b->value)));
}

bool op_range(const Cmp& c, Range& r) {
    if (!usable_const(c.x, c.c)) return false;
    auto* k = static_cast<ExprConst*>(c.c);
    r = Range{};
    r.x = c.x;
    if (name_is(c.op, "<")) r.hi = k;
    else if (name_is(c.op, "<=")) r.hi = k, r.hi_in = true;
    else if (name_is(c.op, "=")) r.lo = r.hi = k, r.lo_in = r.hi_in = true;
    else if (name_is(c.op, ">")) r.lo = k;
    else if (name_is(c.op, ">=")) r.lo = k, r.lo_in = true;
    else return false;
    return true;
}

bool between_range(ExprBetween* b, Range& r) {
    if (!b->value || !usable_const(b->value, b->low) || !usable_const(b->value, b->high)) return false;
    int t = between_type(b);
    r = Range{b->value, static_cast<ExprConst*>(b->low), (t & 1) != 0, static_cast<ExprConst*>(b->high), (t & 2) != 0};
    return true;
}

bool same_bound(const Expr* x, const ExprConst* a, bool a_in, const ExprConst* b, bool b_in) {
    if (!a || !b) return !a && !b;
    return a_in == b_in && cmp_const(x, a, b) == 0;
}
bool same_range(const Range& a, const Range& b) {
    return same_bound(a.x, a.lo, a.lo_in, b.lo, b.lo_in) && same_bound(a.x, a.hi, a.hi_in, b.hi, b.hi_in);
}

// The intersection of two ranges of one expression as a condition: the node of either
// range when it is the result (a before b), "x = c" for one closed point, a new BETWEEN,
// MERGE_CONTRADICTION when empty, null when it cannot be written.
Expr* intersect(const Range& a, Expr* a_node, const Range& b, Expr* b_node) {
    Range r;
    r.x = a.x;
    // the higher low bound; at a tie the open kind, which is the tighter
    if (!a.lo || !b.lo) {
        r.lo = a.lo ? a.lo : b.lo;
        r.lo_in = a.lo ? a.lo_in : b.lo_in;
    } else {
        int c = cmp_const(a.x, a.lo, b.lo);
        r.lo = c >= 0 ? a.lo : b.lo;
        r.lo_in = c > 0 ? a.lo_in : c < 0 ? b.lo_in : (a.lo_in && b.lo_in);
    }
    if (!a.hi || !b.hi) {
        r.hi = a.hi ? a.hi : b.hi;
        r.hi_in = a.hi ? a.hi_in : b.hi_in;
    } else {
        int c = cmp_const(a.x, a.hi, b.hi);
        r.hi = c <= 0 ? a.hi : b.hi;
        r.hi_in = c < 0 ? a.hi_in : c > 0 ? b.hi_in : (a.hi_in && b.hi_in);
    }
    if (r.lo && r.hi) {
        int c = cmp_const(a.x, r.lo, r.hi);
        if (c > 0 || (c == 0 && !(r.lo_in && r.hi_in))) return MERGE_CONTRADICTION;
    }
    if (same_range(r, a)) return a_node;
    if (same_range(r, b)) return b_node;
    if (!r.lo || !r.hi) return nullptr;
    if (cmp_const(a.x, r.lo, r.hi) == 0) {
        if (!get_operator("=", r.x->type, r.lo->type)) return nullptr;
        return make_expr_op("=", r.x, r.lo, nullptr);
    }
    return make_between((r.lo_in ? 1 : 0) | (r.hi_in ? 2 : 0), r.x, r.lo, r.hi);
}

// Box corners of a BOX constant: min x, min y, max x, max y.
bool box_of(const Expr* c, double box[4]) {
    if (!is_const(c) || !c->type || c->type->type_id != TYPE_BOX) return false;
    const OMVar* v = &static_cast<const ExprConst*>(c)->value;
    if (var_is_null(v) || var_len(v) < 4 * sizeof(double)) return false;
    memcpy(box, var_data(v), 4 * sizeof(double));
    return true;
}
bool box_contains(const double a[4], const double b[4]) {
    return a[0] <= b[0] && a[1] <= b[1] && a[2] >= b[2] && a[3] >= b[3];
}

}  // namespace

static Expr* merge_constraint1(ExprOp* a, ExprOp* b) {
    Cmp ca, cb;
    if (!as_cmp(a, ca, false) || !as_cmp(b, cb, false) || !same_expr(ca.x, cb.x)) return nullptr;
    bool boxes = (name_is(ca.op, "BINTERSECTS") && name_is(cb.op, "BINTERSECTS")) ||
                 (name_is(ca.op, "BWITHIN") && name_is(cb.op, "BWITHIN"));
    if (boxes) {
        double ba[4], bb[4];
        if (!box_of(ca.c, ba) || !box_of(cb.c, bb)) return nullptr;
        if (box_contains(ba, bb)) return b;
        if (box_contains(bb, ba)) return a;
        return nullptr;
    }
    Range ra, rb;
    if (!op_range(ca, ra) || !op_range(cb, rb)) return nullptr;
    return intersect(ra, a, rb, b);
}

static Expr* merge_constraint2(ExprBetween* between, ExprOp* op) {
    Cmp c;
    Range rb, ro;
    if (!as_cmp(op, c, false) || !same_expr(c.x, between->value)) return nullptr;
    if (!between_range(between, rb) || !op_range(c, ro)) return nullptr;
    return intersect(rb, between, ro, op);
}

namespace {
bool const_side_op(Expr* e) {
    Cmp c;
    return as_cmp(e, c, false);
}
bool const_between(Expr* e) {
    if (!e || e->tag != T_ExprBetween) return false;
    auto* b = static_cast<ExprBetween*>(e);
    return is_const(b->low) && is_const(b->high);
}
Expr* merge_pair(Expr* q, Expr* e) {
    if (const_side_op(q) && const_side_op(e))
        return merge_constraint1(static_cast<ExprOp*>(q), static_cast<ExprOp*>(e));
    if (const_side_op(q) && const_between(e))
        return merge_constraint2(static_cast<ExprBetween*>(e), static_cast<ExprOp*>(q));
    if (const_between(q) && const_side_op(e))
        return merge_constraint2(static_cast<ExprBetween*>(q), static_cast<ExprOp*>(e));
    if (const_between(q) && const_between(e)) {
        auto* bq = static_cast<ExprBetween*>(q);
        auto* be = static_cast<ExprBetween*>(e);
        Range rq, re;
        if (!same_expr(bq->value, be->value) || !between_range(bq, rq) || !between_range(be, re)) return nullptr;
        return intersect(rq, q, re, e);
    }
    return nullptr;
}
}  // namespace

namespace {

// What a mergeable constraint constrains, as same_expr tells it apart: a column by its
// relation, number and row kind, any other expression by its node.
struct ConstrainedKey {
    const void* rel_or_node;
    int32_t field_no;
    int32_t row_kind;
    bool operator==(const ConstrainedKey& o) const {
        return rel_or_node == o.rel_or_node && field_no == o.field_no && row_kind == o.row_kind;
    }
};
struct ConstrainedKeyHash {
    size_t operator()(const ConstrainedKey& k) const {
        return std::hash<const void*>()(k.rel_or_node) ^ (size_t(uint32_t(k.field_no)) * 0x9E3779B97F4A7C15ull) ^
               size_t(uint32_t(k.row_kind));
    }
};

// The key of a constraint that merge_pair can merge with another (a range or a box
// predicate over one expression); false for any other (<>, LIKE, ...), which is never merged.
bool constrained_key(Expr* e, ConstrainedKey* key) {
    Expr* x = nullptr;
    Cmp c;
    Range r;
    if (const_side_op(e) && as_cmp(e, c, false)) {
        if (!op_range(c, r) && !name_is(c.op, "BINTERSECTS") && !name_is(c.op, "BWITHIN")) return false;
        x = c.x;
    } else if (const_between(e)) {
        if (!between_range(static_cast<ExprBetween*>(e), r)) return false;
        x = static_cast<ExprBetween*>(e)->value;
    } else {
        return false;
    }
    if (x && x->tag == T_ExprColumn && static_cast<ExprAttr*>(x)->rel) {
        auto* a = static_cast<ExprAttr*>(x);
        *key = {a->rel, a->field_no, a->row_kind};
    } else {
        *key = {x, -1, -1};
    }
    return true;
}

}  // namespace

List* merge_constraints(List* constraints, bool* contradiction) {
    // Two constraints merge only over the same expression (same_expr), so each is tried
    // against the kept ones of its own expression, in the order they were kept: a WHERE
    // of thousands of conjuncts is merged in linear time, as it is of a few.
    List* out = nullptr;
    std::unordered_map<ConstrainedKey, std::vector<List*>, ConstrainedKeyHash> by_key;
    std::unordered_map<Expr*, int> kept;  // how many cells of out hold each node
    foreach (qc, constraints) {
        auto* q = static_cast<Expr*>(lfirst(qc));
        bool merged = false;
        ConstrainedKey key{};
        bool keyed = (q->tag == T_ExprOp || q->tag == T_ExprBetween) && constrained_key(q, &key);
        if (keyed) {
            for (List* ec : by_key[key]) {
                auto* e = static_cast<Expr*>(lfirst(ec));
                Expr* r = merge_pair(q, e);
                if (r == MERGE_CONTRADICTION) {
                    *contradiction = true;
                    return nullptr;
                }
                if (r) {
                    if (--kept[e] == 0) kept.erase(e);
                    kept[r]++;
                    ec->data.ptr_value = r;
                    merged = true;
                    break;
                }
            }
        }
        if (merged || kept.count(q)) continue;
        out = lappend(out, q);
        kept[q]++;
        if (keyed) by_key[key].push_back(out->tail);
    }
    return out;
}

// ---------------------------------------------------------------- transfer

List* get_transfer_list(Expr* rest, int direction, Expr* column) {
    List* conj = expand_and_expr(rest);
    List* found = lappend(nullptr, column);
    for (bool added = true; added;) {
        added = false;
        foreach (c, conj) {
            auto* e = static_cast<Expr*>(lfirst(c));
            if (e->tag != T_ExprOp) continue;
            auto* o = static_cast<ExprOp*>(e);
            if (!o->left || !o->right || o->third) continue;
            const char* n = op_name(o);
            bool lt = name_is(n, "<") || name_is(n, "<=");
            bool gt = name_is(n, ">") || name_is(n, ">=");
            bool l_in = member_expr(o->left, found), r_in = member_expr(o->right, found);
            Expr* add = nullptr;
            if (direction == 0 && name_is(n, "=")) add = l_in && !r_in ? o->right : r_in && !l_in ? o->left : nullptr;
            // direction 1: x is at least a member; -1: at most
            else if (direction == 1) add = lt && l_in && !r_in ? o->right : gt && r_in && !l_in ? o->left : nullptr;
            else if (direction == -1) add = gt && l_in && !r_in ? o->right : lt && r_in && !l_in ? o->left : nullptr;
            // a sub-link is no column to carry a condition to
            if (add && !is_const_or_param(add) && !expr_contain_sublink(add)) {
                found = lappend(found, add);
                added = true;
                break;
            }
        }
    }
    List* out = nullptr;
    for (List* c = lnext(found); c; c = lnext(c)) out = lappend(out, lfirst(c));
    return out;
}

namespace {

// "y text k" with the operator that fits y's and k's types, operands converted to it;
// null when there is none (the derived condition is then left out: the conditions it
// comes from imply it).
Expr* derive_op(const char* text, Expr* y, Expr* k) {
    if (!y->type || !k->type || !get_operator(text, y->type, k->type)) return nullptr;
    try {
        return make_expr_op(text, y, k, nullptr);
    } catch (const OMEx1&) {
        clear_pending_error();
        return nullptr;
    }
}

Expr* derive_in(ExprIn* in, Expr* y) {
    if (!y->type || !y->type->cmp) return nullptr;
    List* values = nullptr;
    try {
        foreach (c, in->values)
            values = lappend(values, cast_expr(static_cast<Expr*>(lfirst(c)), y->type, y->precision));
    } catch (const OMEx1&) {
        clear_pending_error();
        return nullptr;
    }
    auto* e = reinterpret_cast<ExprIn*>(new_expr(T_ExprIn, SysTypeBool, -1));
    e->negated = in->negated;
    e->tested = y;
    e->values = values;
    return e;
}

void derive_all(List** out, List* targets, const char* text, Expr* k) {
    foreach (c, targets)
        if (Expr* d = derive_op(text, static_cast<Expr*>(lfirst(c)), k)) *out = lappend(*out, d);
}

}  // namespace

List* transfer_constraints(Expr* rest, List* constraints) {
    List* out = nullptr;
    if (!rest) return nullptr;
    foreach (cc, constraints) {
        auto* c = static_cast<Expr*>(lfirst(cc));
        if (c->tag == T_ExprIn) {
            auto* in = static_cast<ExprIn*>(c);
            foreach (y, get_transfer_list(rest, 0, in->tested))
                if (Expr* d = derive_in(in, static_cast<Expr*>(lfirst(y)))) out = lappend(out, d);
        } else if (c->tag == T_ExprBetween) {
            auto* b = static_cast<ExprBetween*>(c);
            foreach (yc, get_transfer_list(rest, 0, b->value)) {
                auto* y = static_cast<Expr*>(lfirst(yc));
                if (!y->type || !b->value->type || y->type->type_id != b->value->type->type_id) continue;
                auto* d = reinterpret_cast<ExprBetween*>(dup_expr(curr_mem(), b));
                d->value = y;
                out = lappend(out, d);
            }
            derive_all(&out, get_transfer_list(rest, 1, b->value), ">=", b->low);
            derive_all(&out, get_transfer_list(rest, -1, b->value), "<=", b->high);
        } else {
            Cmp k;
            if (!as_cmp(c, k, true)) continue;
            List* eq = get_transfer_list(rest, 0, k.x);
            if (name_is(k.op, "=")) {
                derive_all(&out, eq, "=", k.c);
                derive_all(&out, get_transfer_list(rest, 1, k.x), ">=", k.c);
                derive_all(&out, get_transfer_list(rest, -1, k.x), "<=", k.c);
            } else if (name_is(k.op, "<") || name_is(k.op, "<=")) {
                derive_all(&out, eq, "<=", k.c);
                derive_all(&out, get_transfer_list(rest, -1, k.x), "<=", k.c);
            } else if (name_is(k.op, ">") || name_is(k.op, ">=")) {
                derive_all(&out, eq, ">=", k.c);
                derive_all(&out, get_transfer_list(rest, 1, k.x), ">=", k.c);
            } else {
                derive_all(&out, eq, k.op, k.c);
            }
        }
    }
    return out;
}

// The constraints transferred onto the sub-queries of the query's pulled sub-links
// through their key pairs, AND-ed onto those sub-queries' WHERE.
static void transfer_constraints_sublk(Query* query, List* constraints) {
    if (!constraints) return;
    foreach (lc, query->pulled_sublinks) {
        auto* l = static_cast<ExprSubLink*>(lfirst(lc));
        Query* s = l ? l->subquery : nullptr;
        if (!s || !l->outer_keys) continue;
        // the key pairs, as bare "=" nodes: they only guide the transfer
        Expr* pairs = nullptr;
        List* t = s->targets;
        foreach (kc, l->outer_keys) {
            if (!t) break;
            auto* eq = reinterpret_cast<ExprOp*>(new_expr(T_ExprOp, SysTypeBool, -1));
            eq->op = mc_strdup(curr_mem(), "=");
            eq->left = static_cast<Expr*>(lfirst(kc));
            eq->right = static_cast<Expr*>(lfirst(t));
            pairs = make_and_expr(pairs, eq);
            t = lnext(t);
        }
        foreach (dc, transfer_constraints(pairs, constraints)) {
            auto* d = static_cast<Expr*>(lfirst(dc));
            // only what now reads the sub-query alone belongs in its WHERE
            if (qry_expr_relevancy(s, d) == 1) s->where = make_and_expr(s->where, d);
        }
    }
}

// ---------------------------------------------------------------- push-down and families

// Hands a constraint that reads one relation of the query to that relation; false
// when it reads none or several. `within` as for pretreat_cond_expr.
static bool push_down_constraint(Query* query, Expr* c, RSubJoin* within) {
    if (reads_own_rownum(query, c)) return false;
    Expr* tested = nullptr;
    Cmp k;
    if (c->tag == T_ExprIn) tested = static_cast<ExprIn*>(c)->tested;
    else if (c->tag == T_ExprBetween) tested = static_cast<ExprBetween*>(c)->value;
    else if (as_cmp(c, k, true)) tested = k.x;
    if (!tested) return false;
    List* rels = get_depended_relations(query, tested);
    if (length(rels) != 1) return false;
    push_down_relation_cons(query, join_side_of(within, static_cast<Relation*>(lfirst(rels))), c);
    return true;
}

// cond without its column = column equalities, which are gathered into *families
// (lists of columns known to be equal).
static Expr* pick_equal_family(Expr* cond, List** families) {
    if (!cond) return nullptr;
    TreeDepthGuard level(t_split_depth, "pick_equal_family");
    if (cond->tag == T_ExprAnd) {
        auto* b = static_cast<ExprBool*>(cond);
        Expr* l = pick_equal_family(b->left, families);
        Expr* r = pick_equal_family(b->right, families);
        return l == b->left && r == b->right ? cond : make_and_expr(l, r);
    }
    if (cond->tag != T_ExprOp) return cond;
    auto* o = static_cast<ExprOp*>(cond);
    if (!o->op || strcmp(o->op, "=") != 0 || !o->left || !o->right || o->left->tag != T_ExprColumn ||
        o->right->tag != T_ExprColumn)
        return cond;
    foreach (fc, *families) {
        auto* f = static_cast<List*>(lfirst(fc));
        bool has_l = member_expr(o->left, f), has_r = member_expr(o->right, f);
        if (!has_l && !has_r) continue;
        if (!has_l) f = lappend(f, o->left);
        if (!has_r) f = lappend(f, o->right);
        fc->data.ptr_value = f;
        return nullptr;
    }
    *families = lappend(*families, lappend(lappend(nullptr, o->left), o->right));
    return nullptr;
}

// ---------------------------------------------------------------- the entries

Expr* split_and_merge(Expr* cond, List** constraints, bool* contradiction) {
    Expr* rest = split_constraints(cond, constraints);
    if (length(*constraints) >= 2) *constraints = merge_constraints(*constraints, contradiction);
    return rest;
}

Expr* simplify_where_clause(Query* query, Expr* cond) {
    if (!cond) return nullptr;
    if (cond->tag == T_ExprOr) cond = or_to_and(cond);
    List* constraints = nullptr;
    bool contradiction = false;
    Expr* rest = split_and_merge(cond, &constraints, &contradiction);
    if (contradiction) return make_const_bool(false);
    foreach (c, constraints) rest = make_and_expr(rest, static_cast<Expr*>(lfirst(c)));
    transfer_constraints_sublk(query, constraints);
    return rest;
}

Expr* pretreat_cond_expr(Query* query, Expr* cond, RSubJoin* within) {
    if (!cond) return nullptr;
    if (cond->tag == T_ExprOr) cond = or_to_and(cond);
    List* constraints = nullptr;
    Expr* rest = split_constraints(cond, &constraints);
    if (rest) {
        List* derived = transfer_constraints(rest, constraints);
        if (derived) constraints = lconc(constraints, derived);
    }
    if (length(constraints) >= 2) {
        bool contradiction = false;
        constraints = merge_constraints(constraints, &contradiction);
        if (contradiction) {
            query->uses_rownum = 0;
            return make_const_bool(false);
        }
    }
    transfer_constraints_sublk(query, constraints);
    foreach (c, constraints) {
        auto* e = static_cast<Expr*>(lfirst(c));
        if (!push_down_constraint(query, e, within)) rest = make_and_expr(rest, e);
    }
    if (!rest) return nullptr;
    List* families = nullptr;
    rest = pick_equal_family(rest, &families);
    foreach (fc, families) {
        for (List* i = static_cast<List*>(lfirst(fc)); i; i = lnext(i))
            for (List* j = lnext(i); j; j = lnext(j)) {
                auto* a = static_cast<Expr*>(lfirst(i));
                auto* b = static_cast<Expr*>(lfirst(j));
                // an equality the family implies but no operator writes is left out
                if (!get_operator("=", a->type, b->type)) continue;
                rest = make_and_expr(rest, find_make_expr_op(query, "=", a, b, nullptr));
            }
    }
    return rest;
}

namespace {
void file_join_cond(Query* query, Relation* a, Relation* b, Expr* cond) {
    foreach (c, query->join_conds) {
        auto* jc = static_cast<JoinCond*>(lfirst(c));
        if ((jc->left == a && jc->right == b) || (jc->left == b && jc->right == a)) {
            jc->cond = make_and_expr(jc->cond, cond);
            return;
        }
    }
    JoinCond* jc = makeNode(JoinCond, T_JoinCondPair);
    jc->left = a;
    jc->right = b;
    jc->cond = cond;
    query->join_conds = lappend(query->join_conds, jc);
}
}  // namespace

Expr* split_where_clause(Query* query, Expr* cond, RSubJoin* within) {
    if (!cond) return nullptr;
    TreeDepthGuard level(t_split_depth, "split_where_clause");
    if (cond->tag == T_ExprAnd) {
        auto* b = static_cast<ExprBool*>(cond);
        Expr* l = split_where_clause(query, b->left, within);
        Expr* r = split_where_clause(query, b->right, within);
        return l == b->left && r == b->right ? cond : make_and_expr(l, r);
    }
    if (expr_contain_sublink(cond) || reads_own_rownum(query, cond)) return cond;
    List* rels = get_depended_relations(query, cond);
    int n = length(rels);
    if (n == 1) {
        push_down_relation_cons(query, join_side_of(within, static_cast<Relation*>(lfirst(rels))), cond);
        return nullptr;
    }
    if (n == 2 && cond->tag == T_ExprOp) {
        auto* a = static_cast<Relation*>(nth(0, rels));
        auto* b = static_cast<Relation*>(nth(1, rels));
        if (member(a, query->from_list) && member(b, query->from_list)) {
            file_join_cond(query, a, b, cond);
            return nullptr;
        }
    }
    return cond;
}

void pretreat_where_clause(Query* query) {
    if (!query->from_list || !query->where) return;
    auto* only = static_cast<Relation*>(lfirst(query->from_list));
    if (length(query->from_list) == 1 && only->tag == T_RTable && !only->vpd_filter && !query->uses_rownum &&
        !query->parent) {
        only->restriction = make_and_expr(only->restriction, simplify_where_clause(query, query->where));
        query->where = nullptr;
        return;
    }
    query->where = split_where_clause(query, pretreat_cond_expr(query, query->where));
}

// ---------------------------------------------------------------- estimates' helper

Expr* get_basic_attr(Expr* e) {
    static thread_local int depth = 0;
    if (!e) return nullptr;
    TreeDepthGuard level(depth, "get_basic_attr");
    switch (e->tag) {
    case T_ExprColumn: {
        auto* a = static_cast<ExprAttr*>(e);
        if (!a->rel || a->rel->tag == T_RTable) return e;
        return a->field_no < 0 ? nullptr : get_under_attr(a->rel, a->field_no);
    }
    case T_ExprCast: return get_basic_attr(static_cast<ExprCast*>(e)->operand);
    case T_ExprOp: {
        // a chain of operators in a loop (nodes/arith_chain.h): the operand at its foot
        // first, then the right operands from the foot up, as the recursion would
        std::vector<ExprOp*> spine;
        Expr* n = e;
        for (; n && n->tag == T_ExprOp; n = static_cast<ExprOp*>(n)->left) spine.push_back(static_cast<ExprOp*>(n));
        if (Expr* l = get_basic_attr(n)) return l;
        for (size_t i = spine.size(); i-- > 0;)
            if (Expr* r = get_basic_attr(spine[i]->right)) return r;
        return nullptr;
    }
    default: return nullptr;
    }
}

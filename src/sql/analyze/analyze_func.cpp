// analyze_func.cpp: calls of built-in functions and aggregates: GROUPING and GROUPING_ID,
// aggregates placed in the query that computes them, the built-in function of the best
// score with its arguments converted, folded when every argument is a known constant and
// the function allows it, and NEXTVAL of a sequence named by a text. A name that is no
// built-in function gives null, so the identifier's next meaning is tried.
#include <string.h>
#include <strings.h>

#include "catalog/seams/anal_objs.h"
#include "catalog/seams/schema_objs.h"
#include "catalog/security/security.h"
#include "catalog/schema_objects/sequence.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/walkers.h"
#include "sql/analyze/anal_seams.h"
#include "txn/lock/lock.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/anal_util.h"
#include "types/convert.h"
#include "types/registry.h"
#include "types/value.h"

namespace {
// Turns a call found in an expression into an analysed node. parse_sys_func analyses the arguments
// once, then tries meanings in a fixed order: GROUPING, a one-argument aggregate, NEXTVAL of a
// text, a built-in routine, and last an aggregate with extra arguments. Aggregates go through
// try_aggregate and parse_aggr to add_aggr, which appends to the owning query's aggrs, and
// sequence calls go through seq_nextval to make_seq_expr. The Query carries the shared state: its
// lists let a later equal GROUPING or aggregate call find the earlier node.
constexpr int OBJ_KIND_SEQUENCE = 8;
constexpr int PRIV_SEQUENCE = 2;
constexpr int AUDIT_SEQUENCE = 17;

// A missing expression or type becomes SysTypeNull, so callers can read type_id, cmp or name
// without a null test.
TType* type_of(Expr* e) { return e && e->type ? e->type : SysTypeNull; }

// Builds the arguments that analysis adds itself: a sequence's ids and the leading count of a
// variadic call.
ExprConst* int4_const(int32_t v) {
    auto* c = reinterpret_cast<ExprConst*>(new_expr(T_ExprConst, SysTypeI4, -1));
    var_set_fixed(&c->value, 4);
    c->value.val.i4 = v;
    return c;
}

// An aggregate of query home (p). A sub-query's own aggregates are computed inside it and
// give the enclosing aggregate one value per row: SUM((SELECT MAX(b) FROM t)) is no nesting.
int8_t find_aggr(Expr* e, void* home, void*) {
    if (e->tag != T_ExprAggr) return int8_t(0x81);
    AggrItem* a = static_cast<ExprAggrRef*>(e)->aggr;
    return a && a->home == home ? 1 : int8_t(0x81);
}
// The home to pass is a query's scope, because add_aggr stores owner->scope in the item and
// find_aggr compares pointers. A null expression contains no aggregate.
bool contains_aggr(Expr* e, Query* home) { return e && traver_check_expr(e, find_aggr, home, nullptr) == 1; }

// Matches CURRVAL nodes too, since make_seq_expr writes NEXTVAL as func_name for both.
bool is_nextval_call(Expr* e) {
    return e && e->tag == T_ExprFunc && static_cast<ExprFunc*>(e)->func_name &&
           strcasecmp(static_cast<ExprFunc*>(e)->func_name, "NEXTVAL") == 0;
}

// Callers must test ok before using the result: a null constant still returns the stored field,
// and a type other than these three returns 0, both with ok false.
int int_const_value(ExprConst* c, bool* ok) {
    *ok = !var_is_null(&c->value);
    switch (c->type->type_id) {
    case TYPE_I1: return c->value.val.i1;
    case TYPE_I2: return c->value.val.i2;
    case TYPE_I4: return c->value.val.i4;
    default: *ok = false; return 0;
    }
}
}  // namespace

// ---------------------------------------------------------------- sequences
Expr* make_seq_expr(Query* q, Sequence* seq, const char* name) {
    // The node is built anew at each call, without a search for an equal one, so two uses of a
    // sequence in a query stay two nodes.
    auto* f = reinterpret_cast<ExprFunc*>(new_expr(T_ExprFunc, SysTypeI8, -1, name));
    f->func_name = mc_strdup(curr_mem(), "NEXTVAL");
    f->arg_count = 2;
    // CURRVAL is the same routine over the negated id (sysfn_catalog.cpp)
    const bool current = name && strcasecmp(name, "CURRVAL") == 0;
    // For a sequence with object id 1200, NEXTVAL passes 1200 and CURRVAL passes -1200, after the
    // database id.
    f->args = lappend(lappend(nullptr, int4_const(seq->hdr.db_id)),
                      int4_const(current ? -seq->hdr.obj_id : seq->hdr.obj_id));
    // These types must match the two int4 constants above, because the routine is looked up by
    // them.
    List* types = lappend(lappend(nullptr, SysTypeI4), SysTypeI4);
    f->routine = get_method("NEXTVAL", types, true);
    f->is_user = 0;
    // The same node goes into both lists, so a change made through one is seen through the other.
    q->derived_exprs = lappend(q->derived_exprs, f);
    q->seq_exprs = lappend(q->seq_exprs, f);
    return f;
}

Expr* seq_nextval(Query* q, Sequence* seq, const char* which) {
    Thd* thd = _curr_thd;
    int user = thd ? thd->user_id : 0;
    // Auditing comes before the privilege test, so a use that is refused below has already been
    // registered.
    if (g_enable_audit && anal_pl_ops->compile_mode() == 0 && sys_state == 1 &&
        anal_objs_ops->find_audit_def(seq->hdr.db_id, user, seq->hdr.obj_id, AUDIT_SEQUENCE))
        anal_objs_ops->audit_reg(seq->hdr.db_id, user, OBJ_KIND_SEQUENCE, seq->hdr.obj_id, AUDIT_SEQUENCE);
    if (!sys_check_auth(seq->hdr.db_id, user, seq->hdr.obj_id, seq->hdr.schema_id, seq->hdr.owner_id,
                        OBJ_KIND_SEQUENCE, PRIV_SEQUENCE))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    return make_seq_expr(q, seq, which);
}

// ---------------------------------------------------------------- aggregates
static void check_aggr_place(Query* q) {
    // Raises unless the query's current clause is one of these three values. GROUPING calls and
    // aggregates share this test.
    if (q->clause != 2 && q->clause != 4 && q->clause != 5) om_raise2(ERR_LVL_ERROR, ERR_19242);
}

namespace {
// An absent WITHIN GROUP gives a null list, which is what lets add_aggr share the aggregate.
List* within_group_items(Query* q, List* items) {
    List* out = nullptr;
    foreach (cell, items) {
        auto* s = static_cast<SortItem*>(lfirst(cell));
        Expr* e = parse_expr(q, s->expr);
        if (!e) om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, "WITHIN GROUP");
        if (e->tag == T_ExprConst) {
            bool ok = false;
            // An integer constant is an output position counted from 1: with three targets, 2
            // takes nth(1), while 0 or 4 raises. A null or a constant of another type stays as the
            // key itself.
            int k = int_const_value(static_cast<ExprConst*>(e), &ok);
            if (ok) {
                if (k < 1 || k > length(q->targets)) om_raise2(ERR_LVL_ERROR, ERR_SORT_COLUMN_RANGE);
                e = static_cast<Expr*>(nth(k - 1, q->targets));
            }
        }
        // Tested after a position has been replaced, so it is the type of the chosen output that
        // needs a comparator.
        if (!type_of(e)->cmp) om_raise(ERR_LVL_ERROR, ERR_NO_COMP_FUNC, type_name_of(type_of(e)));
        auto* key = makeNode(SortKey, T_SortKey);
        key->expr = e;
        key->direction = s->op && strcmp(s->op, ">") == 0 ? -1 : 1;
        // An explicit choice wins (1 puts nulls first, 2 puts them last); otherwise nulls come
        // first only for a descending key.
        key->nulls_first = s->nulls == 1 ? 1 : (s->nulls == 2 ? 0 : uint8_t(key->direction == -1));
        out = lappend(out, key);
    }
    return out;
}

bool extra_eq(List* a, List* b) {
    // Equal lengths let the loop below advance both lists while testing only x.
    if (length(a) != length(b)) return false;
    for (List *x = a, *y = b; x; x = x->next, y = y->next) {
        auto* p = static_cast<Expr*>(lfirst(x));
        auto* r = static_cast<Expr*>(lfirst(y));
        if (p == r) continue;
        // Different nodes can match only as constants of one type; a parameter matches just when
        // it is the very same node.
        if (p->tag != T_ExprConst || r->tag != T_ExprConst || p->type != r->type) return false;
        auto* c = static_cast<ExprConst*>(p);
        auto* d = static_cast<ExprConst*>(r);
        if (var_is_null(&c->value) != var_is_null(&d->value)) return false;
        // Lengths are compared first so that memcmp reads no further than either value. Two nulls
        // count as equal.
        if (!var_is_null(&c->value) && (var_len(&c->value) != var_len(&d->value) ||
                                        memcmp(var_data(&c->value), var_data(&d->value), var_len(&c->value)) != 0))
            return false;
    }
    return true;
}

// One aggregate argument as another: the same node, or the same conversion of one node.
bool same_arg(Expr* a, Expr* b) {
    if (a == b) return true;
    // Two equal calls may each have built their own cast node, so comparing node pointers alone
    // would miss them. The operand must still be the same node.
    return a->tag == T_ExprCast && b->tag == T_ExprCast && a->type == b->type && a->precision == b->precision &&
           static_cast<ExprCast*>(a)->operand == static_cast<ExprCast*>(b)->operand;
}

// The query's AggrItem for an equal call (same aggregate, argument node, star and
// DISTINCT flags and extra arguments, no WITHIN GROUP ordering), or a new one appended:
// equal calls are computed once.
ExprAggrRef* add_aggr(Query* owner, Aggre* aggre, Expr* arg, bool star, bool distinct, List* order, List* extra) {
    // A call with WITHIN GROUP skips the search and gets an item of its own each time.
    if (!order)
        foreach (cell, owner->aggrs) {
            auto* a = static_cast<AggrItem*>(lfirst(cell));
            if (a->aggr == aggre && same_arg(a->arg, arg) && a->star == star && a->distinct == distinct && !a->order &&
                extra_eq(a->extra_args, extra))
                return a->ref;
        }
    auto* item = makeNode(AggrItem, T_AggrRef);
    item->arg = arg;
    item->star = star;
    item->distinct = distinct;
    item->aggr = aggre;
    // The scope, not the owner itself, is stored: contains_aggr relies on this to recognise the
    // query's own aggregates.
    item->home = owner->scope;
    item->order = order;
    item->extra_args = extra;
    item->func_name = mc_strdup(curr_mem(), aggre->name);
    TType* rt = get_sys_type(aggre->result_name);
    auto* ref = reinterpret_cast<ExprAggrRef*>(new_expr(T_ExprAggr, rt ? rt : SysTypeNull, -1, aggre->name));
    ref->aggr = item;
    // Item and reference point at each other; the search above returns this ref when an equal call
    // comes later.
    item->ref = ref;
    owner->aggrs = lappend(owner->aggrs, item);
    return ref;
}

// The argument converted to the aggregate's input type (COUNT takes any), and MEDIAN's
// refusal of DISTINCT once the argument has that type.
Expr* aggr_argument(Aggre* aggre, Expr* arg, bool distinct) {
    bool count = strcasecmp(aggre->name, "COUNT") == 0;
    TType* in = get_sys_type(aggre->arg_name);
    // An input type name that get_sys_type does not resolve leaves the argument as it is.
    if (!count && in) arg = cast_expr(arg, in, -1);
    if (distinct && strcasecmp(aggre->name, "MEDIAN") == 0 && (count || type_of(arg) == in))
        om_raise(ERR_LVL_ERROR, ERR_FUNC_10120, aggre->name);
    return arg;
}
}  // namespace

// An aggregate call placed in the query that computes it (an enclosing one when the
// argument reads only its columns): its reference, the argument itself when it reads no
// column of this query, or null. Equal calls share one AggrItem. 548, 578, 952, 237,
// 616, 1264.
static Expr* parse_aggr(Query* q, Aggre* aggre, List* args, bool star, bool distinct, List* within) {
    Expr* arg = args ? static_cast<Expr*>(lfirst(args)) : nullptr;
    if (!arg) return nullptr;
    List* extra = nullptr;
    if (args->next) {
        // The count must match exactly: an aggregate declared with 2 extra arguments raises when
        // given 1.
        if (length(args->next) != aggre->extra_args) om_raise2(ERR_LVL_ERROR, ERR_ARG_COUNT_MISMATCH);
        MethodParam* decl = aggre->extra_types;
        for (List* cell = args->next; cell; cell = cell->next) {
            auto* e = static_cast<Expr*>(lfirst(cell));
            // Tested before the conversion below, which may wrap the constant or parameter in a
            // cast node.
            if (e->tag != T_ExprConst && e->tag != T_ExprParam) om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
            TType* t = decl ? (decl->type ? decl->type : get_sys_type(decl->type_name)) : nullptr;
            if (t && t != e->type) e = cast_expr(e, t, -1);
            extra = lappend(extra, e);
            if (decl) decl = decl->next;
        }
    }
    // The sort items are analysed in q even when the aggregate is then placed in an enclosing
    // query.
    List* order = within_group_items(q, within);

    // An argument over columns of one enclosing query only is that query's aggregate.
    if (!star && arg->tag != T_ExprConst) {
        // The walk goes outward from the nearest parent, so the innermost query that qualifies
        // becomes the owner. A star call or a constant argument skips it and stays in q.
        for (Query* p = q->parent; p; p = p->parent) {
            if (qry_expr_relevancy(p->scope, arg) != 1) continue;
            // The argument already holds an aggregate of p, so it cannot be aggregated there
            // again; the walk ends and the tests on q decide.
            if (contains_aggr(arg, p->scope)) break;
            arg = aggr_argument(aggre, arg, distinct);
            return add_aggr(p, aggre, arg, star, distinct, order, extra);
        }
        if (qry_expr_relevancy(q->scope, arg) == 2) return arg;
    }
    // Refuses SUM(MAX(b)) within one query. It runs before the conversion and before an item is
    // added, so a refused call leaves no entry in aggrs.
    if (contains_aggr(arg, q->scope)) om_raise(ERR_LVL_ERROR, ERR_NESTED_AGGR, aggre->name);
    arg = aggr_argument(aggre, arg, distinct);
    return add_aggr(q, aggre, arg, star, distinct, order, extra);
}

// ---------------------------------------------------------------- built-in functions
namespace {
// NEXTVAL('[schema.]name'): the sequence's next value, as s.NEXTVAL gives it.
Expr* nextval_by_text(Query* q, ExprConst* text) {
    // The value is copied by its length into a buffer one byte longer, to hold the terminator that
    // split_name's input needs.
    uint32_t n = var_len(&text->value);
    char* s = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
    memcpy(s, var_data(&text->value), n);
    s[n] = 0;
    char* parts[2] = {};
    int k = split_name(s, parts, 2);
    if (k > 2) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, s);
    // With 's1.seq' parts[0] names the schema and parts[1] the sequence; with 'seq' the current
    // schema is used and parts[0] is the sequence.
    int schema = k == 2 ? resolve_schema(parts[0]) : cur_schema();
    Sequence* seq = schema_obj_ops->open_sequence(cur_db(), schema, parts[k - 1], LOCK_S);
    // A sequence that is not found gives null, which parse_sys_func hands on to its caller.
    return seq ? seq_nextval(q, seq) : nullptr;
}

// Folds a call over known constants: the function runs now.
Expr* fold_call(Query* q, Method* m, List* args, TType* rt) {
    int n = length(args);
    OMVar* vals = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * size_t(n > 0 ? n : 1)));
    int i = 0;
    foreach (cell, args) {
        ExprConst* c = known_const(q, static_cast<Expr*>(lfirst(cell)));
        if (c) {
            vals[i] = c->value;  // a view: functions never change their arguments
            // The copy gives up its claim to the constant's buffer, which still belongs to the
            // constant.
            vals[i].own_buf = nullptr;
            vals[i].buf_word = 0;
        }
        i++;
    }
    OMVar result{};
    m->function(vals, &result);
    // The result is cleared only after new_const has taken its value.
    ExprConst* c = new_const(rt, -1, &result);
    var_clear(&result);
    return c;
}

const char* call_text(const char* name, List* types) {
    // The 3 covers both brackets and the terminator, and each type adds its name and a comma. A
    // one-letter name with two 7-letter types gets 4 + 16 = 20 bytes and uses 19, as the first
    // type has no comma.
    size_t len = strlen(name) + 3;
    foreach (cell, types) len += strlen(type_name_of(static_cast<TType*>(lfirst(cell)))) + 1;
    char* s = static_cast<char*>(mc_alloc(curr_mem(), len));
    strcpy(s, name);
    strcat(s, "(");
    bool first = true;
    foreach (cell, types) {
        if (!first) strcat(s, ",");
        strcat(s, type_name_of(static_cast<TType*>(lfirst(cell))));
        first = false;
    }
    strcat(s, ")");
    return s;
}

Expr* try_aggregate(Query* q, Aggre* aggre, List* args, Ident* call) {
    // Needs at least one argument. Only an argument that is itself a sequence call is caught here,
    // not one deeper inside it.
    if (is_nextval_call(static_cast<Expr*>(lfirst(args)))) om_raise2(ERR_LVL_ERROR, ERR_SEQ_7018);
    check_aggr_place(q);
    if (aggre->flags & 1) q->local_only = 1;
    return parse_aggr(q, aggre, args, call->star, call->distinct, call->within_group);
}
}  // namespace

Expr* parse_sys_func(Query* q, Ident* ident) {
    clear_pending_error();
    const char* name = ident->name;
    // Without a call part directly after the name, the function is looked up with no arguments.
    Ident* call = ident->next && ident->next->kind == 5 ? ident->next : nullptr;
    List* args = nullptr;
    List* types = nullptr;
    bool all_const = true, null_param = false;
    if (call)
        foreach (cell, call->args) {
            auto* node = static_cast<Node*>(lfirst(cell));
            if (node->tag == T_RParam && reinterpret_cast<NamedParam*>(node)->name) return nullptr;
            Expr* e = parse_expr(q, node);
            if (!e) return nullptr;
            args = lappend(args, e);
            // Kept in step with args but never updated by the conversions below, so the lookup and
            // the error text show the types as written.
            types = lappend(types, type_of(e));
            // With no arguments all_const stays true, which is why folding also tests argc.
            if (!known_const(q, e)) all_const = false;
            if (e->tag == T_ExprParam && type_of(e)->type_id == TYPE_NULL) null_param = true;
        }
    int argc = length(args);

    bool grouping = strcasecmp(name, "GROUPING") == 0, grouping_id = strcasecmp(name, "GROUPING_ID") == 0;
    // GROUPING with another number of arguments falls through to the ordinary lookups.
    if ((grouping && argc == 1) || (grouping_id && argc >= 1)) {
        Expr* found = nullptr;
        foreach (cell, q->grouping_funcs) {
            auto* g = static_cast<Expr*>(lfirst(cell));
            if (grouping && g->tag == T_ExprGrouping && static_cast<ExprGrouping*>(g)->arg == lfirst(args)) found = g;
            if (grouping_id && g->tag == T_ExprGroupingId) {
                List* ga = static_cast<ExprGroupingId*>(g)->args;
                bool same = length(ga) == argc;
                // Arguments are compared by node and in order, so GROUPING_ID(a, b) and
                // GROUPING_ID(b, a) are two entries.
                for (List *x = ga, *y = args; same && x; x = x->next, y = y->next) same = lfirst(x) == lfirst(y);
                if (same) found = g;
            }
            if (found) break;
        }
        if (!found) {
            found = new_expr(grouping ? T_ExprGrouping : T_ExprGroupingId, SysTypeI4, -1, grouping ? "GROUPING" : "GROUPING_ID");
            if (grouping) static_cast<ExprGrouping*>(found)->arg = static_cast<Expr*>(lfirst(args));
            else static_cast<ExprGroupingId*>(found)->args = args;
            q->grouping_funcs = lappend(q->grouping_funcs, found);
        }
        check_aggr_place(q);
        return found;
    }
    // Comes before the routine lookup, so a one-argument aggregate wins over a function of the
    // same name.
    if (argc == 1)
        if (Aggre* a = get_aggregate(name, type_of(static_cast<Expr*>(lfirst(args)))))
            if (Expr* e = try_aggregate(q, a, args, call)) return e;

    bool nextval = strcasecmp(name, "NEXTVAL") == 0;
    if (nextval && argc == 1) {
        ExprConst* k = all_const ? known_const(q, static_cast<Expr*>(lfirst(args))) : nullptr;
        // Only a known, non-null character constant can name a sequence during analysis.
        if (!k || type_of(k)->type_id != TYPE_CHAR || var_is_null(&k->value)) return nullptr;
        return nextval_by_text(q, k);
    }

    bool tolerate = false;
    // An untyped parameter gives the lookup no type to score, so the query is marked and the
    // lookup made tolerant.
    if (q->mode != 0 && null_param) {
        mark_run_time_dependent(q);
        tolerate = true;
    }
    Method* m = get_method(name, types, tolerate);
    if (!m) {
        // Reached only when no routine fits. One extra argument declared admits argc 2 but not 3;
        // too few extras pass here and raise in parse_aggr.
        if (argc >= 2)
            if (Aggre* a = get_aggregate(name, type_of(static_cast<Expr*>(lfirst(args)))))
                if (a->extra_args + 1 >= argc) return try_aggregate(q, a, args, call);
        return nullptr;
    }

    // Arguments in the declared types; a variadic function takes the count first.
    if (m->n_params < 0) {
        // The first declared parameter is the count, so the second gives the type for every
        // argument written.
        MethodParam* rest = m->params ? m->params->next : nullptr;
        for (List* cell = args; cell; cell = cell->next) {
            auto* e = static_cast<Expr*>(lfirst(cell));
            if (rest && rest->type_name && !name_eq(type_of(e)->name, rest->type_name)) {
                TType* t = rest->type ? rest->type : get_sys_type(rest->type_name);
                if (t) cell->data.ptr_value = cast_expr(q, e, t, -1);
            }
        }
        // Added after the conversions so that it is not converted itself: F(a, b, c) becomes 3, a,
        // b, c, while argc stays 3.
        args = lcons(int4_const(argc), args);
    } else {
        MethodParam* p = m->params;
        // Conversions replace the expression inside the list cell, so args already holds the
        // converted nodes when the call is folded or built.
        for (List* cell = args; cell && p; cell = cell->next, p = p->next) {
            auto* e = static_cast<Expr*>(lfirst(cell));
            if (p->type_name && !name_eq(type_of(e)->name, p->type_name)) {
                TType* t = p->type ? p->type : get_sys_type(p->type_name);
                if (t) cell->data.ptr_value = cast_expr(q, e, t, -1);
            }
        }
    }

    TType* rt = get_type(m->ret_name);
    if (!rt) om_raise(ERR_LVL_ERROR, ERR_FUNC_RETURN_TYPE, call_text(name, types));
    // NEXTVAL is kept out because folding would draw one value during analysis and repeat it at
    // each run.
    if (argc > 0 && all_const && !nextval && !(m->option & MTHD_OPT_NO_FOLD)) {
        if (!in_lazy_branch(q)) return fold_call(q, m, args, rt);
        // an argument of an operand that may never run: a call that fails runs then
        try {
            return fold_call(q, m, args, rt);
        } catch (const OMEx1&) {
            // The failed attempt must leave no pending error behind, since the call is now built
            // unfolded.
            clear_pending_error();
        }
    }

    auto* f = reinterpret_cast<ExprFunc*>(new_expr(T_ExprFunc, rt, -1, m->name));
    f->func_name = mc_strdup(curr_mem(), m->name);
    // Counts the list rather than using argc, so a variadic call includes its leading count.
    f->arg_count = length(args);
    f->args = args;
    f->routine = m;
    f->is_user = 0;
    if (m->option & MTHD_OPT_MARK_QUERY) q->local_only = 1;
    return share_expr(q, f);
}

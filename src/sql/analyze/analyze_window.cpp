// analyze_window.cpp: window calls (a function with OVER): the nine kinds and their
// argument rules, PARTITION BY and ORDER BY, and the frame as offsets (ROWS), boundary
// expressions (RANGE) or the defaults; get_opname. Every call is listed on the query's
// window_funcs for the window planning.
#include <string.h>
#include <strings.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/sql_text.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/anal_util.h"
#include "sql/analyze/analyze_later.h"
#include "sql/analyze/analyze_oper.h"
#include "sql/analyze/analyze_window.h"
#include "types/convert.h"
#include "types/registry.h"
#include "types/rows/rows_offset.h"
#include "types/value.h"

namespace {
// The two limits are exact negatives of each other, and both fit in an int32_t. They mark a frame
// end that reaches the edge of the partition.
constexpr int32_t UNBOUNDED_PRECEDING = -2147483647;
constexpr int32_t UNBOUNDED_FOLLOWING = 2147483647;

// Frame bits of the parse node.
constexpr uint32_t F_RANGE = 0x2, F_ROWS = 0x4;
// Each end of the frame has its own PRECEDING and FOLLOWING bit. These bits mean that an offset
// was written; without them the frame end comes from the value the parser stored.
constexpr uint32_t F_START_PREC = 0x800, F_START_FOLL = 0x2000;
constexpr uint32_t F_END_PREC = 0x1000, F_END_FOLL = 0x4000;

// Counting starts at 1, so a zero func_kind is none of these kinds.
enum WinKind { W_ROW_NUMBER = 1, W_RANK, W_DENSE_RANK, W_NTILE, W_LEAD, W_LAG, W_FIRST, W_LAST, W_AGGR };

// The parts of one call as read_call finds them in the parse tree. The lists are borrowed from the
// tree, and node is kept so that bad_call can show the whole call in its message.
struct Call {
    Node* node;
    const char* name;
    List* args;
    List* inner_order;  // ORDER BY written inside the call
    bool distinct;
};

[[noreturn]] void bad_call(Node* node) {
    om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, strof(node));
    // The second raise keeps the noreturn promise should om_raise come back; callers go on to use
    // pointers they have just tested through this function.
    throw_ex(ERR_LVL_ERROR, ERR_EXPR_ERR);
}

// The function arrives as a chain of Ident parts: a plain name of kind 0, then at most one part of
// kind 5 with the arguments. A longer chain, such as a qualified name, is refused. Without the
// second part the argument list stays null and counts as empty.
Call read_call(WindowExpr* w) {
    Call c{reinterpret_cast<Node*>(w), nullptr, nullptr, nullptr, false};
    Ident* f = w->func;
    if (!f || f->kind != 0 || !f->name) bad_call(c.node);
    c.name = f->name;
    if (Ident* part = f->next) {
        if (part->kind != 5 || part->next) bad_call(c.node);
        c.args = part->args;
        c.inner_order = part->within_group;
        c.distinct = part->distinct;
    }
    return c;
}

bool named(const char* a, const char* b) { return name_eq(a, b); }
bool is_null_type(const TType* t) { return !t || t->type_id == TYPE_NULL; }

// A constant argument as an INTEGER constant; 309 for anything else.
int32_t int_constant(Query* q, Node* call, Node* arg) {
    Expr* e = parse_expr(q, arg);
    if (!e || e->tag != T_ExprConst) bad_call(call);
    auto* c = static_cast<ExprConst*>(cast_expr(e, SysTypeI4, -1));
    // A NULL constant has no integer to read, so it is refused before val.i4 is used.
    if (var_is_null(&c->value)) bad_call(call);
    return c->value.val.i4;
}

bool is_named_arg(Node* n) { return n && n->tag == T_RParam; }

bool is_nextval(Node* n) {
    if (!n || n->tag != T_Ident) return false;
    // The whole chain is searched because NEXTVAL follows the sequence name, as in S.NEXTVAL.
    for (Ident* p = reinterpret_cast<Ident*>(n); p; p = p->next)
        if (p->name && strcasecmp(p->name, "NEXTVAL") == 0) return true;
    return false;
}

// The aggregate kind: the aggregate by name and argument type, its casts and extras.
void analyse_aggregate(Query* q, const Call& c, ExprWindow* w) {
    if (!c.args) bad_call(c.node);
    Node* first = static_cast<Node*>(lfirst(c.args));
    // Named arguments and NEXTVAL are recognised on the parse node, before parse_expr gets to
    // analyse them.
    if (is_named_arg(first)) bad_call(c.node);
    if (is_nextval(first)) om_raise2(ERR_LVL_ERROR, ERR_SEQ_7018);
    Expr* arg = parse_expr(q, first);
    // The aggregate is chosen by the type of its first argument, so that argument must be analysed
    // before the lookup.
    Aggre* a = get_aggregate(c.name, arg->type);
    if (!a) bad_call(c.node);
    if (length(c.args) > 1 + a->extra_args) bad_call(c.node);
    // an aggregate that must see every row of a group in one place (its input sorted,
    // or its result in the rows' order) keeps the query from being split
    if (a->sorted_input || (a->flags & 1)) q->local_only = 1;
    TType* declared = a->arg_name ? get_type(a->arg_name) : nullptr;
    // COUNT takes its argument in the type it already has; other aggregates get it cast to the
    // type they declare. The result type below may fall back to arg->type, so it has to be read
    // after this cast.
    if (declared && arg->type != declared && strcasecmp(a->name, "COUNT") != 0) arg = cast_expr(q, arg, declared, -1);
    w->func_kind = W_AGGR;
    w->aggr_no = a->number;
    w->distinct = c.distinct;
    w->arg = arg;
    w->type = a->result_name ? get_type(a->result_name) : arg->type;
    MethodParam* extra = a->extra_types;
    for (List* cell = c.args->next; cell; cell = cell->next) {
        Node* n = static_cast<Node*>(lfirst(cell));
        if (is_named_arg(n)) bad_call(c.node);
        Expr* e = parse_expr(q, n);
        // Extra arguments must be parameters or constants, so they cannot vary from row to row.
        if (e->tag != T_ExprParam && e->tag != T_ExprConst) om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
        TType* want = extra ? (extra->type ? extra->type : get_type(extra->type_name)) : nullptr;
        // An untyped NULL skips the conversion test and goes straight to the cast. When the
        // aggregate lists no type for this position, the expression is kept as it is.
        if (want && !is_null_type(e->type) && !can_convert(e->type, want)) bad_call(c.node);
        w->extra_args = lappend(w->extra_args, want ? cast_expr(q, e, want, -1) : e);
        if (extra) extra = extra->next;
    }
}

// Picks the kind by name and checks the arguments each kind accepts. has_order tells of the ORDER
// BY inside OVER alone, not one written inside the call. Names that match no window function are
// tried as aggregates.
void analyse_function(Query* q, const Call& c, ExprWindow* w, bool has_order) {
    int n = length(c.args);
    auto arg = [&](int i) { return static_cast<Node*>(nth(i, c.args)); };
    if (named(c.name, "ROW_NUMBER") || named(c.name, "RANK") || named(c.name, "DENSE_RANK")) {
        if (n) bad_call(c.node);
        w->func_kind = named(c.name, "ROW_NUMBER") ? W_ROW_NUMBER : named(c.name, "RANK") ? W_RANK : W_DENSE_RANK;
        // Ranks depend on the order of rows, so RANK and DENSE_RANK need an ORDER BY; ROW_NUMBER
        // does without.
        if (w->func_kind != W_ROW_NUMBER && !has_order) bad_call(c.node);
        w->type = SysTypeI4;
    } else if (named(c.name, "NTILE")) {
        if (n != 1 || !has_order) bad_call(c.node);
        w->buckets = int_constant(q, c.node, arg(0));
        if (w->buckets < 1) bad_call(c.node);
        w->func_kind = W_NTILE;
        w->type = SysTypeI4;
    } else if (named(c.name, "LEAD") || named(c.name, "LAG")) {
        if (n < 1 || n > 3) bad_call(c.node);
        w->func_kind = named(c.name, "LEAD") ? W_LEAD : W_LAG;
        w->arg = parse_expr(q, arg(0));
        w->type = w->arg->type;
        w->precision = w->arg->precision;
        // LEAD(x) and LAG(x) look one row away. A written offset must be a constant of at least 1,
        // so LAG(x, 0) is an error.
        w->offset = 1;
        if (n >= 2) {
            w->offset = int_constant(q, c.node, arg(1));
            if (w->offset < 1) bad_call(c.node);
        }
        if (n == 3) {
            Expr* d = parse_expr(q, arg(2));
            if (d->tag != T_ExprConst) bad_call(c.node);
            // The default is cast to the type of the first argument, so both outcomes of the call
            // have one type.
            w->default_expr = cast_expr(q, d, w->type, -1);
        }
    } else if (named(c.name, "FIRST_VALUE") || named(c.name, "LAST_VALUE")) {
        if (n != 1) bad_call(c.node);
        w->func_kind = named(c.name, "FIRST_VALUE") ? W_FIRST : W_LAST;
        w->arg = parse_expr(q, arg(0));
        w->type = w->arg->type;
        w->precision = w->arg->precision;
    } else {
        analyse_aggregate(q, c, w);
    }
}

// A ROWS offset: a constant as a row count; otherwise the expression, offset 0.
int32_t rows_bound(Query* q, Node* node, Expr** expr_out) {
    // The cast is harmless for other nodes, since k is not read until the tag has been checked.
    auto* k = reinterpret_cast<ConstExpr*>(node);
    Expr* e;
    if (node->tag == T_ConstExpr && k->value_kind == T_String && !k->type_name) {
        // a quoted number is read as an integer
        e = cast_expr(parse_expr(q, node), SysTypeI8, -1);
    } else {
        e = parse_expr(q, node);
    }
    // A constant leaves expr_out untouched; for any other expression the 0 returned is a
    // placeholder and expr_out holds the bound.
    if (e->tag == T_ExprConst) return get_rows_offset(e->type->type_id, static_cast<ExprConst*>(e)->value);
    *expr_out = e;
    return 0;
}

void rows_frame(Query* q, WindowExpr* n, ExprWindow* w) {
    uint32_t f = n->frame;
    if ((f & (F_START_PREC | F_START_FOLL)) && n->start_expr) {
        int32_t k = rows_bound(q, n->start_expr, &w->frame_start_expr);
        // Start offsets count backwards and end offsets count forwards, so the direction against
        // the count is negated. BETWEEN 3 PRECEDING AND 1 PRECEDING gives a start of 3 and an end
        // of -1.
        w->frame_start = (f & F_START_FOLL) ? -k : k;
    } else {
        w->frame_start = n->start_value;
    }
    if ((f & (F_END_PREC | F_END_FOLL)) && n->end_expr) {
        int32_t k = rows_bound(q, n->end_expr, &w->frame_end_expr);
        w->frame_end = (f & F_END_PREC) ? -k : k;
    } else {
        w->frame_end = n->end_value;
    }
}

void range_frame(Query* q, WindowExpr* n, ExprWindow* w, List* order_items) {
    uint32_t f = n->frame;
    bool offsets = f & (F_START_PREC | F_START_FOLL | F_END_PREC | F_END_FOLL);
    if (!offsets) {
        w->frame_start = n->start_value;
        w->frame_end = n->end_value;
        return;
    }
    // An offset is added to or subtracted from the sort key, which works only when there is
    // exactly one key.
    if (length(order_items) != 1) om_raise2(ERR_LVL_ERROR, ERR_WINDOW_5257);
    auto* key = static_cast<SortItem*>(lfirst(order_items));
    int direction = key->op && strcmp(key->op, ">") == 0 ? -1 : 1;
    // Builds "key operator offset" as a parse node and analyses it like written SQL, so the usual
    // rules for + and - choose the types. With ORDER BY d ascending, 5 PRECEDING becomes d - 5.
    auto bound = [&](Node* offset, bool start) {
        OperExpr* o = makeNode(OperExpr, T_OperExpr);
        o->op = const_cast<char*>(get_opname(int(f), direction, start));
        o->left = key->expr;
        o->right = offset;
        return parse_expr(q, reinterpret_cast<Node*>(o));
    };
    w->frame_start = n->start_value;
    w->frame_end = n->end_value;
    if ((f & (F_START_PREC | F_START_FOLL)) && n->start_expr) {
        w->frame_start_expr = bound(n->start_expr, true);
        // Zero replaces the stored value because the expression now gives the bound.
        w->frame_start = 0;
    }
    if ((f & (F_END_PREC | F_END_FOLL)) && n->end_expr) {
        w->frame_end_expr = bound(n->end_expr, false);
        w->frame_end = 0;
    }
}
}  // namespace

const char* get_opname(int flags, int direction, bool start) {
    bool preceding = start ? (flags & F_START_PREC) != 0 : (flags & F_END_PREC) != 0;
    // Preceding means smaller keys when ascending and larger ones when descending. Ascending
    // therefore gives "-" for PRECEDING and "+" for FOLLOWING, and descending gives the reverse.
    bool minus = preceding == (direction >= 0);
    return minus ? "-" : "+";
}

// One ORDER BY item as a sort key: ">" descending, NULLs first when descending unless
// NULLS FIRST or LAST says otherwise. 237 for a type that cannot be compared, 132 for an
// expression already among keys (SortKey list).
static SortKey* parse_sort_item(Query* query, SortItem* item, List* keys) {
    Expr* e = parse_expr(query, item->expr);
    if (!e->type || (!e->type->cmp && e->type->type_id != TYPE_NULL))
        om_raise(ERR_LVL_ERROR, ERR_NO_COMP_FUNC, type_name_of(e->type));
    // Keys are compared by pointer, so a repeat is found when parse_expr returned the same node
    // for both.
    foreach (cell, keys) {
        if (static_cast<SortKey*>(lfirst(cell))->expr == e) {
            const char* shown = e->name && *e->name ? e->name : strof(item->expr);
            int start = reinterpret_cast<ParseNode*>(item)->span.start_pos;
            // Points the error at the repeated item; a start of 0 leaves the position alone.
            if (_curr_thd && start) _curr_thd->parse_pos = start;
            om_raise(ERR_LVL_ERROR, ERR_AGGR_REPEAT, shown);
        }
    }
    SortKey* k = makeNode(SortKey, T_SortKey);
    k->expr = e;
    k->direction = item->op && strcmp(item->op, ">") == 0 ? -1 : 1;
    // NULLs sort as the largest value: first when descending unless written otherwise
    k->nulls_first = item->nulls == 1 ? 1 : item->nulls == 2 ? 0 : (k->direction < 0 ? 1 : 0);
    return k;
}

Expr* parse_window_func(Query* query, Node* node) {
    auto* n = reinterpret_cast<WindowExpr*>(node);
    Call c = read_call(n);
    // INTEGER is only the starting type; analyse_function sets the type that the call really has.
    auto* w = reinterpret_cast<ExprWindow*>(new_expr(T_ExprWindow, SysTypeI4, -1, c.name));
    List* order_items = n->order;
    // The function comes first because its kind decides below which ORDER BY list applies and what
    // the default frame is.
    analyse_function(query, c, w, order_items != nullptr);
    // an aggregate's own ORDER BY orders the window
    bool inner = w->func_kind == W_AGGR && c.inner_order;
    if (inner) order_items = c.inner_order;
    foreach (cell, n->partition) w->partition = lappend(w->partition, parse_expr(query, static_cast<Node*>(lfirst(cell))));
    foreach (cell, order_items) {
        auto* item = static_cast<SortItem*>(lfirst(cell));
        // The keys gathered so far are passed along, so each new item is checked against those
        // before it.
        w->order = lappend(w->order, parse_sort_item(query, item, w->order));
    }
    uint32_t f = uint32_t(n->frame);
    if (f == 0) {
        // Without a written frame, SUM(x) OVER (ORDER BY d) runs up to the current row and takes
        // in its peers, while SUM(x) OVER () covers the whole partition. FIRST_VALUE and
        // LAST_VALUE also stop at the current row, but without peer. An ORDER BY inside the call
        // keeps the frame whole.
        bool running = (w->func_kind == W_FIRST || w->func_kind == W_LAST || w->func_kind == W_AGGR) && !inner && n->order;
        w->frame_start = UNBOUNDED_PRECEDING;
        w->frame_end = running ? 0 : UNBOUNDED_FOLLOWING;
        w->peer = running && w->func_kind == W_AGGR;
    } else if ((f & F_RANGE) && !n->order) {
        // With no ORDER BY there is no key to offset from, so offsets are an error and any other
        // RANGE frame covers the whole partition.
        if (f & (F_START_PREC | F_START_FOLL | F_END_PREC | F_END_FOLL)) om_raise2(ERR_LVL_ERROR, ERR_WINDOW_5257);
        w->frame_start = UNBOUNDED_PRECEDING;
        w->frame_end = UNBOUNDED_FOLLOWING;
    } else if (f & F_ROWS) {
        rows_frame(query, n, w);
    } else {
        range_frame(query, n, w, order_items);
    }
    w->frame_flags = f;
    query->window_funcs = lappend(query->window_funcs, w);
    return w;
}

// analyze_setop.cpp: UNION, INTERSECT and EXCEPT (with ALL and CORRESPONDING, nested to
// any depth) as one query whose only FROM relation is the set-operation tree: RSetOp
// nodes over sub-query relations of the SELECTs. Each output column of a node is unified
// to one type down to every SELECT beneath it.
#include <string.h>

#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "nodes/analyze_names.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/tree_depth.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/analyze_clause.h"
#include "sql/analyze/anal_util.h"
#include "sql/analyze/analyze_later.h"
#include "sql/analyze/analyze_select.h"
#include "sql/analyze/analyze_setop.h"
#include "types/convert.h"
#include "types/value.h"

static void cast_src_expr(Relation* input, int n, DType target);
static void truncate_target(Relation* input, int n);
static void rearrange_target(Relation* input, int* positions, int n);

namespace {
constexpr int MAX_SETOP_DEPTH = 2048;

const char* setop_name(int type) { return type == 1 ? "UNION" : type == 2 ? "INTERSECT" : "EXCEPT"; }

// The name a column is matched by: its alias, else its name, else "".
const char* match_name(const RelColumn* c) {
    if (c->alias && *c->alias) return c->alias;
    return c->name ? c->name : "";
}

bool is_lob(TType* t) { return t && (t->type_id == TYPE_CLOB || t->type_id == TYPE_BLOB); }

RelColumn* new_column(TType* type, int32_t precision, const char* name) {
    RelColumn* c = makeNode(RelColumn, T_RelColumn);
    c->type = type;
    c->precision = precision;
    c->name = mc_strdup(curr_mem(), name ? name : "");
    c->alias = c->name;
    return c;
}

// The SELECT's cursor on the first plain SELECT of a chain (following left inputs).
SelectStmt* first_select(SelectStmt* s) {
    while (s && s->setop) s = s->left;
    return s;
}

// Names of a column pair for messages: "name(position)".
const char* pair_text(const RelColumn* c, int pos) {
    const char* n = match_name(c);
    size_t len = strlen(n) + 16;
    char* out = static_cast<char*>(mc_alloc(curr_mem(), len));
    snprintf(out, len, "%s(%d)", n, pos + 1);
    return out;
}

// One output column from left column li and right column ri: the same type, or both
// cast to their common type (649); large objects only under ALL (711).
RelColumn* unify(RSetOp* op, int li, int ri, bool named) {
    RelColumn* l = op->left_input->columns[li];
    RelColumn* r = op->right_input->columns[ri];
    if (!op->all && (is_lob(l->type) || is_lob(r->type))) {
        const char* ln = named ? pair_text(l, li) : match_name(l);
        const char* rn = named ? pair_text(r, ri) : match_name(r);
        om_raise(ERR_LVL_ERROR, ERR_EXPRS_NOT_COMPARABLE, ln, rn);
    }
    TType* type = l->type;
    int32_t prec = l->precision;
    if (!(l->type == r->type && l->precision == r->precision)) {
        DType a{nullptr, l->type, l->precision}, b{nullptr, r->type, r->precision};
        DType c = get_common_dtype(a, b);
        if (!c.type) om_raise(ERR_LVL_ERROR, ERR_CANNOT_CONVERT_TYPE, type_name_of(l->type), type_name_of(r->type));
        type = c.type;
        prec = c.prec;
        DType target{nullptr, type, prec};
        if (!(l->type == type && l->precision == prec)) cast_src_expr(op->left_input, li, target);
        if (!(r->type == type && r->precision == prec)) cast_src_expr(op->right_input, ri, target);
    }
    return new_column(type, prec, match_name(l));
}

int count_named(Relation* side, const char* name, int* pos) {
    int n = 0;
    for (int i = 0; i < side->col_count; i++) {
        if (!name_eq(match_name(side->columns[i]), name)) continue;
        if (n++ == 0) *pos = i;
    }
    return n;
}

// Applies the chosen positions to one side: rearranged when they are not 0, 1, 2, ...,
// else cut to their number.
void apply_positions(Relation* side, const std::vector<int>& pos) {
    bool in_order = true;
    for (size_t i = 0; i < pos.size(); i++) in_order &= pos[i] == int(i);
    if (!in_order) {
        rearrange_target(side, const_cast<int*>(pos.data()), int(pos.size()));
    } else if (int(pos.size()) < side->col_count) {
        truncate_target(side, int(pos.size()));
    }
}

void match_columns(RSetOp* op, SelectStmt* s) {
    Relation* l = op->left_input;
    Relation* r = op->right_input;
    std::vector<RelColumn*> cols;
    if (!s->corresponding) {
        if (l->col_count != r->col_count) om_raise(ERR_LVL_ERROR, ERR_COL_NUM_NO_MATCH, setop_name(op->setop_type));
        for (int i = 0; i < l->col_count; i++) cols.push_back(unify(op, i, i, false));
    } else {
        std::vector<int> lpos, rpos;
        bool by_names = lfirst(s->corresponding) != nullptr;
        if (by_names) {
            foreach (cell, s->corresponding) {
                auto* name = static_cast<const char*>(lfirst(cell));
                int li = -1, ri = -1;
                int nl = count_named(l, name, &li), nr = count_named(r, name, &ri);
                if (nl > 1 || nr > 1) om_raise(ERR_LVL_ERROR, ERR_COLUMN_NAME_REPEATED, name);
                if (nl == 0 || nr == 0) om_raise(ERR_LVL_ERROR, ERR_CORRESPONDING_COLUMN, name);
                cols.push_back(unify(op, li, ri, true));
                lpos.push_back(li);
                rpos.push_back(ri);
            }
        } else {
            for (int li = 0; li < l->col_count; li++) {
                const char* name = match_name(l->columns[li]);
                int ri = -1;
                int nr = count_named(r, name, &ri);
                if (nr > 1) om_raise(ERR_LVL_ERROR, ERR_COLUMN_NAME_REPEATED, name);
                if (nr == 0) continue;
                cols.push_back(unify(op, li, ri, true));
                lpos.push_back(li);
                rpos.push_back(ri);
            }
        }
        if (cols.empty() || l->col_count == 0) om_raise2(ERR_LVL_ERROR, ERR_NO_MATCHING_COLUMN);
        apply_positions(l, lpos);
        apply_positions(r, rpos);
    }
    op->col_count = int(cols.size());
    op->columns = static_cast<RelColumn**>(mc_alloc0(curr_mem(), sizeof(RelColumn*) * (cols.size() + 1)));
    for (size_t i = 0; i < cols.size(); i++) op->columns[i] = cols[i];
}

struct DepthLevel {
    Query* q;
    explicit DepthLevel(Query* query) : q(query) {
        if (q->depth >= MAX_SETOP_DEPTH) om_raise(ERR_LVL_ERROR, ERR_SET_OP_LIMIT, MAX_SETOP_DEPTH);
        q->depth++;
    }
    ~DepthLevel() { q->depth--; }
};

}  // namespace

// The inputs of a set-operation tree, each node once (a chain of set operations is as
// long as its branches: walked with a stack of its own, not by recursion).
template <class Visit>
static void each_input(Relation* input, Visit visit) {
    std::vector<Relation*> todo{input};
    while (!todo.empty()) {
        Relation* r = todo.back();
        todo.pop_back();
        if (r->tag == T_RSetOp) {
            auto* op = reinterpret_cast<RSetOp*>(r);
            todo.push_back(op->right_input);
            todo.push_back(op->left_input);
        }
        visit(r);
    }
}

// Column n of the input cast to the target type and precision word: the target n of every
// SELECT beneath is replaced by its cast, and the descriptors take the cast's type.
static void cast_src_expr(Relation* input, int n, DType target) {
    each_input(input, [&](Relation* r) {
        if (r->tag == T_RSubQry) {
            Query* sub = reinterpret_cast<RSubQry*>(r)->query;
            List* cell = sub->targets;
            for (int i = 0; i < n && cell; i++) cell = lnext(cell);
            if (cell) {
                auto* e = static_cast<Expr*>(lfirst(cell));
                // A node of its own, not an equal conversion a condition of the SELECT made:
                // a condition pushed into a join is redirected to the join's member in place,
                // and the output, read above the grouping, would follow it there.
                Expr* cast = cast_expr(e, target.type, target.prec);
                if (cast != e && cast->tag == T_ExprCast) sub->derived_exprs = lappend(sub->derived_exprs, cast);
                // a renamed output keeps its name on the cast (a copy when shared)
                if (e->name && cast != e && !cast->name) cast->name = e->name;
                cell->data.ptr_value = cast;
                r->columns[n]->expr = cast;
            }
        }
        r->columns[n]->type = target.type;
        r->columns[n]->precision = target.prec;
    });
}

// Keeps the first n columns of the input and of every SELECT beneath.
static void truncate_target(Relation* input, int n) {
    each_input(input, [&](Relation* r) {
        if (r->tag == T_RSubQry) {
            Query* sub = reinterpret_cast<RSubQry*>(r)->query;
            sub->targets = ltruncate(n, sub->targets);
        }
        if (r->col_count > n) r->col_count = n;
    });
}

// The input's columns, and every SELECT's targets beneath, become those at the given
// positions in order (n of them).
static void rearrange_target(Relation* input, int* positions, int n) {
    each_input(input, [&](Relation* r) {
        if (r->tag == T_RSubQry) {
            Query* sub = reinterpret_cast<RSubQry*>(r)->query;
            List* out = nullptr;
            for (int i = 0; i < n; i++) out = lappend(out, nth(positions[i], sub->targets));
            sub->targets = out;
        }
        auto** cols = static_cast<RelColumn**>(mc_alloc0(curr_mem(), sizeof(RelColumn*) * size_t(n + 1)));
        for (int i = 0; i < n; i++) cols[i] = r->columns[positions[i]];
        r->columns = cols;
        r->col_count = n;
    });
}

// The tree of a set-operation node (121, 119, 1216, 123, 649, 711, 443, 968, 967): a
// sub-query relation per SELECT, an RSetOp per operator with its columns unified. The
// grammar builds a chain of operators left-deep, one node a branch: its left spine is
// built bottom-up in a loop and costs no nesting level, so only right operands (and
// SELECTs) recurse and count against MAX_SETOP_DEPTH. Pairs are unified from the left
// as written, never regrouped (the common type of two is not symmetric).
static Relation* parse_setop_tree(Query* q, SelectStmt* s) {
    DepthLevel level(q);
    std::vector<SelectStmt*> spine;
    for (SelectStmt* n = s;; n = n->left) {
        if (n->create_table) om_raise2(ERR_LVL_ERROR, ERR_INTO);
        if (n->for_update) om_raise2(ERR_LVL_ERROR, ERR_SEL_UPDATE_UNION);
        if (!n->setop) break;
        spine.push_back(n);
    }
    if (spine.empty()) {
        Query* sub = parse_select(q, reinterpret_cast<Node*>(s), q->mode, nullptr);
        return make_subquery_relation(sub);
    }
    Relation* below = parse_setop_tree(q, spine.back()->left);
    for (size_t i = spine.size(); i-- > 0;) {
        SelectStmt* n = spine[i];
        RSetOp* op = makeNode(RSetOp, T_RSetOp);
        op->name = mc_strdup(curr_mem(), "");
        op->setop_type = n->setop;
        op->all = n->setop_all;
        op->left_input = below;
        op->right_input = parse_setop_tree(q, n->right);
        match_columns(op, n);
        below = op;
    }
    return below;
}

Query* parse_setop(Query* parent, Node* node, int mode, List* cursor_params) {
    auto* s = stmt_cast<SelectStmt>(node);
    if (Thd* t = _curr_thd) t->path_no = 0;  // the planner numbers this statement's paths afresh
    Query* q = make_query(1, parent);
    q->mode = static_cast<int8_t>(mode);
    if (parent) {
        q->cursor_params = parent->cursor_params;
    } else {
        q->cursor_params = cursor_params;
        q->param_count = 0;
        q->lock_wait = s->wait;
        q->read_only = !s->for_update;
        q->parallel = s->parallel;
    }
    if (s->with) parse_with_list(q, s->with);
    // the first SELECT's INTO and new-table name belong to the whole set operation
    SelectStmt* first = first_select(s);
    List* into = nullptr;
    uint8_t bulk = 0;
    if (first && first != s) {
        into = first->into;
        bulk = first->bulk;
        first->into = nullptr;
        if (first->create_table) {
            q->into_table = mc_strdup(curr_mem(), first->create_table);
            q->into_table_opt = uint8_t(first->create_temp | (first->create_if_not_exists ? 0x10 : 0));
            first->create_table = nullptr;
            first->create_temp = 0;
            first->create_if_not_exists = 0;
        }
    }
    if (s->for_update) om_raise2(ERR_LVL_ERROR, ERR_SEL_UPDATE_UNION);
    Relation* tree = parse_setop_tree(q, s);
    q->setop = reinterpret_cast<RSetOp*>(tree);
    q->from_list = lappend(q->from_list, tree);
    for (int i = 0; i < tree->col_count; i++) {
        RelColumn* c = tree->columns[i];
        Expr* e = make_expr_attr(c->name, tree, i);
        static_cast<ExprAttr*>(e)->home = q->scope;
        q->targets = lappend(q->targets, e);
        q->columns = lcons(e, q->columns);
    }
    q->clause = 5;
    // the grammar has no LIMIT-in-sort form
    q->limit_in_sort = 0;
    if (s->order_by) parse_order(q, s->order_by);
    q->clause = 0;
    if (into) {
        q->into_vars = into;
        q->into_bulk = bulk;
    }
    check_target_list(q);
    q->limit = parse_row_count(q, s->limit, -1);
    q->offset = parse_row_count(q, s->offset, 0);
    if (q->local_only) top_query(q)->local_only = 1;
    return q;
}

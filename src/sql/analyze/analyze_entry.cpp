// analyze_entry.cpp: the analysis's entry points: a new Query, the expression
// dispatcher, parse_and_plan for internal callers, and the DML road's analysers. The
// dispatcher counts its levels on the query, so no expression can nest deeper than the
// tree bound (nodes/tree_depth.h).
#include <string.h>


#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/tree_depth.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/anal_util.h"
#include "sql/analyze/analyze_later.h"
#include "sql/dml_plan.h"
#include "sql/dml_road.h"
#include "sql/parser/parse_request.h"
#include "types/value.h"

Query* make_query(int kind, Query* outer) {
    Query* q = makeNode(Query, T_Query);
    q->kind = kind;
    q->parent = outer;
    q->scope = q;
    q->limit = -1;
    q->lock_wait = -2;
    // a statement's columns are numbered for the planner afresh (selectivity numbers)
    if (!outer) _curr_thd->sel_col_no = 0;
    if (outer) {
        q->mode = outer->mode;
        q->read_only = outer->read_only;
        q->lock_wait = outer->lock_wait;
        q->param_count = outer->param_count;
    }
    return q;
}

char* ident_text(Ident* id) {
    size_t n = 1;
    for (Ident* p = id; p; p = p->next) n += (p->name ? strlen(p->name) : 0) + 1;
    char* out = static_cast<char*>(mc_alloc(curr_mem(), n));
    out[0] = 0;
    for (Ident* p = id; p; p = p->next) {
        if (!p->name) continue;
        if (out[0]) strcat(out, ".");
        strcat(out, p->name);
    }
    return out;
}

namespace {
// Raises and lowers the query's expression depth around one level of the dispatcher,
// and puts the thread's error position back on a normal return; an error raised below
// keeps the position of the node it was raised at, which its reply reports.
struct ExprLevel {
    Query* q;
    Thd* thd;
    int pos;
    ExprLevel(Query* query, Node* node) : q(query), thd(_curr_thd), pos(thd ? thd->parse_pos : 0) {
        if (q->depth >= MAX_TREE_DEPTH) tree_depth_exceeded("parse expr");
        q->depth++;
        int start = reinterpret_cast<ParseNode*>(node)->span.start_pos;
        if (thd && node->tag < T_Query && start) thd->parse_pos = start;
    }
    // The level returned normally: the position goes back (an error keeps its own; asking
    // the runtime whether it unwinds cost two thread-local lookups a node).
    void returned() {
        if (thd) thd->parse_pos = pos;
    }
    ~ExprLevel() { q->depth--; }
};

Expr* unary(NodeTag tag, Expr* operand, TType* type, int32_t precision) {
    auto* u = reinterpret_cast<ExprUnary*>(new_expr(tag, type, precision));
    u->operand = operand;
    return u;
}

// A NameRef: a qualifier text and a column (the first of its names, else the part of
// the text after its last full stop).
Expr* parse_name_ref(Query* q, NameRef* ref) {
    const char* column = ref->columns ? static_cast<const char*>(lfirst(ref->columns)) : nullptr;
    char* qual = ref->name ? mc_strdup(curr_mem(), ref->name) : nullptr;
    if (!column && qual) {
        char* dot = strrchr(qual, '.');
        if (dot) {
            *dot = 0;
            column = dot + 1;
        } else {
            column = qual;
            qual = nullptr;
        }
    }
    if (!column) om_raise2(ERR_LVL_ERROR, ERR_UNKNOWN_EXPR_TYPE);
    int schema = 0;
    const char* table = nullptr;
    if (qual && *qual) {
        char* parts[3] = {};
        int n = split_name(qual, parts, 3);
        if (n > 3) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, ref->name);
        n = n > 3 ? 3 : n;
        table = parts[n - 1];
        if (n >= 2) schema = resolve_schema(parts[n - 2]);
    }
    Expr* e = parse_attr(q, cur_db(), schema, table, column);
    if (!e && q->parent) {
        e = pqry_parse_attr(q->parent, cur_db(), schema, table, column);
        if (e) traver_expr_pick(e, q);
    }
    if (e) {
        clear_pending_error();
        return e;
    }
    if (pending_error()) om_raise0();
    om_raise(ERR_LVL_ERROR, ERR_VAR_OR_FUNC_NO_EXIST, ref->name ? ref->name : column);
    return nullptr;
}
}  // namespace

namespace {
// One node of parse_expr, under its ExprLevel.
Expr* parse_expr_node(Query* query, Node* node) {
    switch (node->tag) {
    case T_OperExpr: {
        auto* o = reinterpret_cast<OperExpr*>(node);
        switch (o->kind) {
        case 0: return parse_oper(query, node);
        case 1:
        case 2:
        case 3: return parse_bool_expr(query, node);
        case 4: return unary(T_ExprIsNull, parse_expr(query, o->left), SysTypeBool, -1);
        case 5: return unary(T_ExprIsNotNull, parse_expr(query, o->left), SysTypeBool, -1);
        default: om_raise2(ERR_LVL_ERROR, ERR_BAD_SQL_EXPR); return nullptr;
        }
    }
    case T_PriorExpr: {
        Expr* e = parse_expr(query, reinterpret_cast<PriorExpr*>(node)->expr);
        return unary(T_ExprPrior, e, e ? e->type : SysTypeNull, e ? e->precision : -1);
    }
    case T_ColumnRef: return parse_name_ref(query, reinterpret_cast<NameRef*>(node));
    case T_ConstExpr: return parse_const(query, node);
    case T_Ident: {
        Expr* e = parse_ident(query, node);
        if (!e) {
            if (pending_error()) om_raise0();
            om_raise(ERR_LVL_ERROR, ERR_VAR_OR_FUNC_NO_EXIST, ident_text(reinterpret_cast<Ident*>(node)));
        }
        clear_pending_error();  // a lookup that failed on the way is no error of a success
        return e;
    }
    case T_InExpr: return parse_expr_in(query, node);
    case T_RowInExpr: return parse_expr_vin(query, node);
    case T_LeastExpr: return parse_least(query, node);
    case T_GreatestExpr: return parse_greatest(query, node);
    case T_WindowFunc: return parse_window_func(query, node);
    case T_TypeCast: return parse_typecast(query, node);
    case T_SubLink: return parse_sublink(query, node);
    case T_CaseExpr: return parse_case_when(query, node);
    case T_NvlExpr: return parse_nvl(query, node);
    case T_IfExpr: return parse_if(query, node);
    case T_ParamRef: return parse_qry_param(query, node);
    case T_BetweenExpr: return parse_expr_between(query, node);
    case T_ExprConstructor: return reinterpret_cast<Expr*>(node);
    default: om_raise2(ERR_LVL_ERROR, ERR_UNKNOWN_EXPR_TYPE); return nullptr;
    }
}
}  // namespace

Expr* parse_expr(Query* query, Node* node) {
    if (!node) return nullptr;
    ExprLevel level(query, node);
    Expr* e = parse_expr_node(query, node);
    level.returned();
    return e;
}

// ---------------------------------------------------------------- parse_and_plan
namespace {
Query* analyse_statement(Node* n, signed char mode) {
    switch (n->tag) {
    case T_InsertStmt: return parse_insert(n, mode, nullptr);
    case T_InsertMultiTabStmt: return parse_insert_multi_tab(n, mode, nullptr);
    case T_MergeIntoStmt: return parse_mergeinto(n, mode, nullptr);
    case T_DeleteStmt: return parse_delete(n, mode, nullptr);
    case T_UpdateStmt: return parse_update(n, mode, nullptr);
    case T_SelectStmt:
        if (stmt_cast<SelectStmt>(n)->setop != 0) return parse_setop(nullptr, n, mode, nullptr);
        return parse_select(nullptr, n, mode, nullptr);
    default: return nullptr;
    }
}

DMLNode* analyse_and_plan(MemCtx* ctx, char* text, bool plan_dependent) {
    Thd* thd = _curr_thd;
    MemCtx* prev = thd->cur_mem;
    BinMem* tmp = create_bin_mem(prev, 8192, false);
    SavedSlot saved(thd);
    thd->cur_mem = tmp;
    try {
        DMLNode* result = nullptr;
        List* stmts = parse_str(text, false, int(strlen(text)));
        Query* q = stmts ? analyse_statement(static_cast<Node*>(lfirst(stmts)), 1) : nullptr;
        if (q && (plan_dependent || !q->no_plan_reuse)) result = dml_road_ops->plan(ctx, q);
        saved.restore(thd);
        thd->cur_mem = prev;
        destroy_mem_ctx(tmp);
        return result;
    } catch (const OMEx1&) {
        // an ordinary error: null, with the error left in the thread's slot; the queued
        // parse errors of this text stay when there are any
        if (!thd->parse_errs) thd->parse_errs = saved.parse_errs;
        thd->cur_mem = prev;
        destroy_mem_ctx(tmp);
        return nullptr;
    } catch (...) {
        thd->cur_mem = prev;
        destroy_mem_ctx(tmp);
        throw;
    }
}

}  // namespace

const DmlPlanOps dml_plan_ops_default = {analyse_and_plan};
const DmlPlanOps* dml_plan_ops = &dml_plan_ops_default;

// plan_entry.cpp: the planner's entry: `plan` by statement kind, SELECT planning into a
// SelectNode, and the root of every query and sub-query (the two path_and_plan forms)
// with the rule that wraps a costly query under a collector. A cluster, and a single
// server of more than one processing unit, plan for distribution; a single server of one
// unit plans every query serially. Design: sql/DESIGN-planning.md "Planning" (L10, L11).
#include <string.h>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "exec/ejector/ej_collector.h"
#include "exec/subquery/sub_lk.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "nodes/query.h"
#include "sql/dml_plan.h"
#include "exec/expr/make_eval.h"
#include "exec/order/order_by.h"
#include "sql/paths/path.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/func_table.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_expr.h"
#include "sql/rewrite/plan_helpers.h"
#include "sql/plan/plan_int.h"
#include "sql/rewrite/query_rewrite.h"
#include "storage/scan/scan.h"

namespace {

// The query's path, made and kept on first use; null when none can be made.
Path* query_path(MemCtx* ctx, Query* q) {
    if (!q->path) q->path = q->setop ? path_setop(ctx, q->setop) : path_one_qry(ctx, q);
    return q->path;
}

// Whether q may be planned for distributed execution at all. A sub-link of q itself keeps
// q on this node unless it is a scalar sub-query that reads nothing of an enclosing query
// (computed once, where its expression is written). The sub-links of q's FROM
// sub-queries and set-operation inputs are evaluated per row by the ejectors of their
// filters, on the nodes the rows reach, and take their plans there (full-text, bitmap
// and index-organised scans among them); plan_root keeps q here when one cannot go.
bool may_distribute(Query* q) {
    // A single server runs the parts on its own processing units ("max_parallel"); with
    // only one there is nothing to spread the work over.
    if (max_node_num <= 1 && PE_NUM <= 1) return false;
    if (q->parallel <= 1 && !g_auto_use_eje) return false;
    if (q->local_only || q->with_list || g_auto_eje_cast == -1) return false;
    foreach (c, q->sublinks) {
        auto* s = static_cast<ExprSubLink*>(lfirst(c));
        if (s->kind != SUBLK_EXPR || check_above_depend(s->subquery, q) != 0) return false;
    }
    return true;
}

// A top-N sort at the root on a single server: its parts would each sort every row they
// are dealt (the bound reaches none of them) before the merge, which measured slower than
// the serial sort that keeps only the first rows; such a query stays serial here.
bool serial_top_n_here(const Scan* root) {
    return max_node_num <= 1 && root->tag == TAG_ORDER_BY && static_cast<const OrderBy*>(root)->keep_first >= 0;
}

// The collector over root: the query's targets compiled below it, then every target read
// from the collector's row by whatever is planned above.
Scan* wrap_collector(MemCtx* ctx, Query* q, Scan* root) {
    int n = length(q->targets);
    auto** outs = static_cast<Eval**>(plan_alloc(ctx, sizeof(Eval*) * size_t(n + 1)));
    int i = 0;
    foreach (c, q->targets) outs[i++] = plan_expr(ctx, static_cast<Expr*>(lfirst(c)));
    void* at = plan_alloc(ctx, sizeof(EjCollector));
    EjCollector* coll = new (at) EjCollector(n, outs, root);
    coll->result_num = root->result_num;
    coll->cost = root->cost;
    i = 0;
    foreach (c, q->targets) {
        Expr* t = static_cast<Expr*>(lfirst(c));
        t->cached_eval = make_scan_data(ctx, coll, i++, t->type ? t->type->type_id : TYPE_NULL);
    }
    return coll;
}

// FOR UPDATE over plain tables: the relations whose current row a cursor over the plan can
// name (WHERE CURRENT OF); each gets its ROWID as a hidden output of the query, so the
// row the cursor stands on is known without reading the table again. A grouped or
// distinct query has no single row per output, and a table reached through a view or a
// join inside FROM is not one of these relations.
List* position_tables(Query* q) {
    if (q->parent || q->aggrs || q->group_items || q->distinct || q->into_table || q->setop) return nullptr;
    List* rels = nullptr;
    foreach (c, q->from_list) {
        auto* rel = static_cast<Relation*>(lfirst(c));
        if (rel->tag != T_RTable || !rel->for_update || is_func_table(rel)) continue;
        auto* rt = static_cast<RTable*>(rel);
        if (!rt->table || rt->view) continue;
        rels = lappend(rels, rel);
    }
    return rels;
}

// The hidden ROWID targets of the position tables, appended to a copy of the target list
// (the query keeps its own list for a later planning); their expressions, in order.
List* add_position_rowids(Query* q, List* rels) {
    List* cols = nullptr;
    List* targets = nullptr;
    foreach (c, q->targets) targets = lappend(targets, lfirst(c));
    foreach (c, rels) {
        Expr* col = make_expr_attr("ROWID", static_cast<Relation*>(lfirst(c)), -1);
        static_cast<ExprAttr*>(col)->home = q->scope;
        col->flags |= int32_t(TARGET_HIDDEN);
        targets = lappend(targets, col);
        cols = lappend(cols, col);
    }
    q->targets = targets;
    return cols;
}

SelectNode* select_node(MemCtx* ctx, Query* q, bool pull_up) {
    // WITH items get the statement's degree and their paths first; their trees are built
    // below, in the caller's context, since every execution materialises them afresh.
    foreach (c, q->with_list) {
        Query* w = static_cast<RSubQry*>(lfirst(c))->query;
        if (!w) continue;
        w->parallel = q->parallel;
        pullup_subqry(w, 1);
        pullup_sublinks(w);
        w->path = w->setop ? path_setop(ctx, w->setop) : path_one_qry(ctx, w);
    }
    if (pull_up) {
        pullup_subqry(q, 1);
        pullup_sublinks(q);
    }
    if (q->snapshot) return plan_select_for_snapshot(ctx, q);

    PlanBuild reserve;  // the thread's counter is restored also when planning raises
    auto* node = static_cast<SelectNode*>(mc_alloc0(ctx, sizeof(SelectNode)));
    node->tag = T_SelectNode;
    node->plan_mem = create_link_mem(ctx, false);
    foreach (c, q->with_list)
        node->with_queries =
            mc_lappend(ctx, node->with_queries, plan_with_item(ctx, q, static_cast<RSubQry*>(lfirst(c))));
    // The statement applies the outermost LIMIT and OFFSET of a SELECT itself (unless a sort
    // takes the LIMIT); every query below applies its own in the plan, and so does the
    // source of a multi-table INSERT (planned without pull-up), whose rows the statement
    // takes as they come. The query keeps its values for a later planning of the statement.
    bool by_statement = pull_up && !q->limit_in_sort;
    struct Restore {
        Query* q;
        int32_t limit, offset;
        bool on;
        ~Restore() {
            if (on) q->limit = limit, q->offset = offset;
        }
    } restore{q, q->limit, q->offset, by_statement};
    if (by_statement) q->limit = -1, q->offset = 0;
    // the sort of the query sees the limits the statement took from it
    struct SortRows {
        StmtRowLimit saved = stmt_row_limit;
        ~SortRows() { stmt_row_limit = saved; }
    } sort_rows;
    stmt_row_limit = by_statement ? StmtRowLimit{q, restore.limit, restore.offset} : StmtRowLimit{nullptr, -1, 0};
    List* pos_rels = position_tables(q);
    struct Targets {
        Query* q;
        List* kept;
        ~Targets() { q->targets = kept; }
    } kept_targets{q, q->targets};
    List* pos_cols = pos_rels ? add_position_rowids(q, pos_rels) : nullptr;
    node->root = path_and_plan(node->plan_mem, q, true);
    if (pos_cols && node->root) {
        int n = length(pos_cols);
        node->n_pos_tabs = n;
        node->pos_tabs = static_cast<Table**>(mc_alloc0(node->plan_mem, sizeof(Table*) * size_t(n)));
        node->pos_rowids = static_cast<Eval**>(mc_alloc0(node->plan_mem, sizeof(Eval*) * size_t(n)));
        int i = 0;
        List* r = pos_rels;
        foreach (c, pos_cols) {
            node->pos_tabs[i] = static_cast<RTable*>(lfirst(r))->table;
            node->pos_rowids[i] = plan_expr(node->plan_mem, static_cast<Expr*>(lfirst(c)));
            r = r->next;
            i++;
        }
    }
    if (by_statement) {
        node->limit = restore.limit;
        node->offset = restore.offset;
    } else if (q->limit_in_sort) {
        node->limit = q->limit;  // -1 once the sort took it
        node->offset = q->offset;
    } else {
        node->limit = -1;  // the plan applies them
        node->offset = 0;
    }
    node->out_cols = plan_targets(node->plan_mem, q->targets, &node->out_count);
    if (q->into_table) {
        size_t n = strlen(q->into_table) + 1;
        node->into_table = static_cast<char*>(mc_alloc(ctx, n));
        memcpy(node->into_table, q->into_table, n);
        node->into_table_opt = q->into_table_opt;
    }
    node->work_len = int32_t(reserve.done());
    return node;
}

}  // namespace

Scan* plan_root(MemCtx* ctx, Query* q, bool may_parallel) {
    Path* path = query_path(ctx, q);
    if (!path) return nullptr;
    uint16_t& step = _curr_thd->plan_step;
    if (!may_parallel || !may_distribute(q)) return plan_query(ctx, q, path, step, 1, false);
    // Unwrapped, a plan built with a degree runs here like any other (the automatic case
    // below its cost does so): that is where a sub-link whose plan cannot travel leaves it.
    const uint32_t untravelled = plan_untravelled_links(), limits = plan_row_limits();
    auto stays_here = [&](Scan* root) {
        return plan_untravelled_links() != untravelled || plan_row_limits() != limits || serial_top_n_here(root);
    };
    if (q->parallel <= 1) {
        // the automatic case: planned with the automatic degree, wrapped only when costly
        q->parallel = g_auto_parallel > PLAN_MAX_DEGREE ? PLAN_MAX_DEGREE : g_auto_parallel;
        Scan* root = plan_query(ctx, q, path, step, 1, false);
        if (!root || root->cost < double(g_auto_eje_cast) || stays_here(root)) return root;
        return wrap_collector(ctx, q, root);
    }
    if (q->parallel > PLAN_MAX_DEGREE) q->parallel = PLAN_MAX_DEGREE;
    Scan* root = plan_query(ctx, q, path, step, 1, false);
    if (!root || stays_here(root)) return root;
    return wrap_collector(ctx, q, root);
}

Scan* plan_root_step(MemCtx* ctx, Query* q, uint16_t& step, uint8_t in_slot) {
    Path* path = query_path(ctx, q);
    if (!path) return nullptr;
    return plan_query(ctx, q, path, step, in_slot, false);
}

SelectNode* plan_select(MemCtx* ctx, Query* q) { return select_node(ctx, q, true); }
SelectNode* plan_select_no_pullup(MemCtx* ctx, Query* q) { return select_node(ctx, q, false); }

void release_dml_plan(DMLNode* plan) {
    if (!plan || __atomic_sub_fetch(&plan->ref_count, 1, __ATOMIC_ACQ_REL) != 0) return;
    if (plan->plan_mem) destroy_mem_ctx(plan->plan_mem);
    mc_free(plan);
}

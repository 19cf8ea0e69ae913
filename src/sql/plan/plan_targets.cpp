// plan_targets.cpp: the output column descriptors of a planned statement (name as the
// client sees it, type, precision, attribute flags, compiled value, wire writer) and the
// snapshot select, which reads one heap table's changed rows through a synchronisation scan
// filtered by the query's WHERE. Design: sql/DESIGN-planning.md "Planning".
#include <string.h>

#include <initializer_list>

#include "types/seams/catalog_lookups.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/stored_code/view.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "exec/scan/table_scans.h"
#include "nodes/analyze_names.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "nodes/walkers.h"
#include "sql/dml_plan.h"
#include "exec/expr/make_eval.h"
#include "sql/paths/path.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_expr.h"
#include "sql/plan/plan_int.h"
#include "sql/rewrite/where_rewrite.h"
#include "storage/table/table.h"

namespace {

bool empty(const char* s) { return !s || !*s; }

// The parts one after another, cut at 2,047 bytes as the names have always been; every
// statement names its targets, so no format string is interpreted here.
char* join(MemCtx* ctx, std::initializer_list<const char*> parts) {
    constexpr size_t NAME_MAX_BYTES = 2047;
    size_t lens[8], total = 0, k = 0;
    for (const char* p : parts) total += lens[k++] = strlen(p);
    if (total > NAME_MAX_BYTES) total = NAME_MAX_BYTES;
    char* out = static_cast<char*>(mc_alloc(ctx ? ctx : g_mem, total + 1));
    size_t at = 0;
    k = 0;
    for (const char* p : parts) {
        size_t n = lens[k++];
        if (n > total - at) n = total - at;
        memcpy(out + at, p, n);
        at += n;
    }
    out[at] = 0;
    return out;
}

char* expr_n(MemCtx* ctx, int* n) {
    char buf[32];
    snprintf(buf, sizeof buf, "EXPR%d", (*n)++);
    return mc_strdup(ctx ? ctx : g_mem, buf);
}

// The name of target t: columns qualified by table (and schema when the connection asks),
// with their alias after '%'; other expressions by alias, "ROWNUM" or "EXPR<n>".
char* target_name(MemCtx* ctx, Expr* t, int* n) {
    const char* alias = t->name;
    if (t->tag != T_ExprColumn) {
        if (!empty(alias)) return mc_strdup(ctx ? ctx : g_mem, alias);
        if (t->tag == T_ExprRownum) return mc_strdup(ctx ? ctx : g_mem, "ROWNUM");
        return expr_n(ctx, n);
    }
    ExprAttr* a = static_cast<ExprAttr*>(t);
    Thd* thd = _curr_thd;
    DBC* s = thd ? thd->session : nullptr;
    if (s && s->return_schema && a->schema_id > 0 && !empty(a->table_name) && !empty(a->field_name)) {
        char* schema = get_schema_name(thd->db_id, a->schema_id);
        if (schema) {
            return empty(alias) ? join(ctx, {schema, ".", a->table_name, ".", a->field_name})
                                : join(ctx, {schema, ".", a->table_name, ".", a->field_name, "%", alias});
        }
    }
    if (!empty(a->table_name)) {
        if (!a->field_name) {
            const char* d = get_expr_name(t);
            return empty(d) ? expr_n(ctx, n) : mc_strdup(ctx ? ctx : g_mem, d);
        }
        if (!empty(alias)) return join(ctx, {a->table_name, ".", a->field_name, "%", alias});
        if (!empty(a->field_name)) return join(ctx, {a->table_name, ".", a->field_name});
        return expr_n(ctx, n);
    }
    if (empty(a->field_name)) {
        const char* d = get_expr_name(t);
        return empty(d) ? expr_n(ctx, n) : mc_strdup(ctx ? ctx : g_mem, d);
    }
    if (!empty(alias)) return join(ctx, {a->field_name, "%", alias});
    return mc_strdup(ctx ? ctx : g_mem, a->field_name);
}

// Precision and flags: a base-table column's from its definition, ROWID's fixed ones.
void describe(Target* d, Expr* t) {
    d->flags = uint32_t(t->flags);
    d->prec = t->precision > 0 ? t->precision : -1;
    if (t->tag != T_ExprColumn) return;
    ExprAttr* a = static_cast<ExprAttr*>(t);
    // a view's or derived table's column keeps the varying length of what it reads
    if (a->rel && a->rel->tag != T_RTable && expr_is_varying(t)) d->flags |= TARGET_VARYING;
    if (!a->rel || a->rel->tag != T_RTable) return;
    Table* tab = static_cast<RTable*>(a->rel)->table;
    if (a->field_no == PSEUDO_ROWID) {
        d->prec = ROWID_PREC;
        d->flags |= TARGET_ROWID;
        return;
    }
    if (a->field_no < 0) {
        d->prec = -1;
        return;
    }
    if (!tab || a->field_no >= tab->field_num) return;
    const TField* f = &tab->fields[a->field_no];
    d->prec = f->prec;
    d->flags |= TARGET_COLUMN;
    if (f->not_null) d->flags |= TARGET_NOT_NULL;
    if (f->is_pkey) d->flags |= TARGET_PKEY;
    if (f->is_serial) d->flags |= TARGET_SERIAL;
    if (f->ts_kind && f->ts_kind != 'n') d->flags |= TARGET_TIMESTAMP;
    if (f->is_lob) d->flags |= TARGET_LOB;
    if (f->varying) d->flags |= TARGET_VARYING;
}

}  // namespace

Target* plan_targets(MemCtx* ctx, List* targets, int* count) {
    int visible = 0;
    foreach (c, targets) {
        Expr* t = static_cast<Expr*>(lfirst(c));
        if (!t) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
        if (!(t->flags & int32_t(TARGET_HIDDEN))) visible++;
    }
    Target* out = static_cast<Target*>(plan_alloc(ctx, sizeof(Target) * size_t(visible + 1)));
    int i = 0, n = 1;
    foreach (c, targets) {
        Expr* t = static_cast<Expr*>(lfirst(c));
        if (t->flags & int32_t(TARGET_HIDDEN)) continue;
        Target* d = &out[i++];
        d->eval = plan_expr(ctx, t);
        if (!t->type) om_raise(ERR_LVL_ERROR, ERR_RESULT_EXPR_TYPE, get_expr_name(t));
        d->writer = t->type->output;
        d->name = target_name(ctx, t, &n);
        d->type_id = t->type->type_id;
        describe(d, t);
        TypeID ty = t->type->type_id;
        if (ty == TYPE_OBJECT || ty == TYPE_VARRAY || ty == TYPE_NESTTAB)
            d->eval = make_udt_val(ctx, d->eval, t->type->obj_id ? int(t->type->obj_id) : ty);
    }
    if (count) *count = visible;
    return out;
}

SelectNode* plan_select_for_snapshot(MemCtx* ctx, Query* q) {
    if (length(q->from_list) != 1) om_raise2(ERR_LVL_ERROR, ERR_SNAPSHOT_ONE_TABLE);
    Relation* rel = static_cast<Relation*>(lfirst(q->from_list));
    if (!rel || rel->tag != T_RTable) om_raise2(ERR_LVL_ERROR, ERR_SNAPSHOT_FROM_NOT_TABLE);
    Table* table = static_cast<RTable*>(rel)->table;
    PlanBuild reserve;  // the thread's workspace counter comes back also when this raises
    SelectNode* node = static_cast<SelectNode*>(mc_alloc0(ctx ? ctx : g_mem, sizeof(SelectNode)));
    node->tag = T_SelectNode;
    MemCtx* pm = create_link_mem(ctx ? ctx : g_mem, false);
    node->plan_mem = pm;
    node->is_snapshot = 1;
    SyncCtl ctl{uint64_t(q->snapshot_from), ~uint64_t(0)};
    void* at = plan_alloc(pm, sizeof(SyncScan));
    SyncScan* scan = new (at) SyncScan(pm, table, ctl, nullptr);
    node->root = scan;
    // The WHERE, simplified as for any query, with the label predicate the table gets in
    // every other query, selects which changed rows the snapshot takes (deletions always
    // pass), so a snapshot never shows rows the same query could not read.
    Expr* kept = rel->restriction;
    rel->restriction = nullptr;
    if (table) add_label_predicate(q, static_cast<RTable*>(rel), table);
    Expr* label = rel->restriction;
    rel->restriction = kept;
    Expr* filter = make_and_expr(simplify_where_clause(q, q->where), label);
    // The table's columns read the scan's row: ROWPOS, then every column not dropped;
    // the label columns are the predicate's own nodes.
    List* cols = nullptr;
    foreach (c, q->columns) cols = lappend(cols, lfirst(c));
    traver_expr(
        filter,
        [](Expr* e, void* out, void*) -> int8_t {
            auto* l = static_cast<List**>(out);
            if (e->tag == T_ExprColumn && !member(e, *l)) *l = lappend(*l, e);
            return 1;
        },
        &cols, nullptr);
    foreach (c, cols) {
        ExprAttr* a = static_cast<ExprAttr*>(lfirst(c));
        if (a->rel != rel) continue;
        int col = -1;
        if (a->field_no == PSEUDO_ROWPOS) col = 0;
        else if (table && a->field_no >= 0 && a->field_no < table->field_num && !table->fields[a->field_no].deleted) {
            col = 1;
            for (int f = 0; f < a->field_no; f++) col += !table->fields[f].deleted;
        }
        if (col >= 0) a->cached_eval = make_scan_data(pm, scan, col, a->type ? a->type->type_id : TYPE_NULL);
    }
    scan->filter2 = plan_expr(pm, filter);
    node->out_cols = plan_targets(pm, q->targets, &node->out_count);
    node->limit = q->limit;
    node->offset = q->offset;
    node->snap_arg = q->snapshot_opt;
    node->work_len = int32_t(reserve.done());
    return node;
}

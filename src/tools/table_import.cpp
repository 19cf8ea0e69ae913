// table_import.cpp: filling a table from the rows of a query: IMPORT ... FROM SELECT and
// the row copy of a table rebuild. The query is planned once and every row is evaluated
// into one record; a heap table whose indexes can all be rebuilt takes the rows in bulk
// and has its indexes rebuilt at the end, any other goes row by row with its indexes kept.
#include "tools/table_import.h"

#include <string.h>
#include <strings.h>

#include <memory>
#include <vector>

#include "catalog/tables/table_open.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/fault.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "exec/index_build/index_build.h"
#include "core/containers/list.h"
#include "nodes/arith_chain.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "sql/analyze/analyze_later.h"
#include "sql/dml_plan.h"
#include "sql/parser/parse_request.h"
#include "sql/plan/plan.h"
#include "stmt/ddl/ddl.h"
#include "stmt/dml/dml_write.h"
#include "storage/btree/btidx.h"
#include "storage/scan/scan.h"
#include "storage/table/table.h"
#include "storage/table/table_check.h"
#include "storage/table/table_cons.h"
#include "storage/road/table_lob.h"
#include "storage/table/table_row.h"
#include "tools/bulk_import.h"
#include "tools/import_int.h"
#include "tools/import_stmt.h"
#include "txn/recovery/checkpoint.h"
#include "txn/trans.h"
#include "types/composite/composite.h"
#include "types/convert.h"
#include "types/value.h"

namespace {

constexpr int IMPORT_FROM_SELECT = 5;  // ImportStmt kind of IMPORT TABLE ... FROM SELECT
constexpr int WRITE_REPLACE = 2;
// Rows inserted one by one keep their undo and their unique checks: a refused row is
// taken back alone, and a duplicate is never stored beside the key it repeats.
constexpr int INSERT_FLAGS = 0;
constexpr int LOB_MODE = 2;

void import_text(int db, const char* text) {
    ImportRegion scope;
    List* stmts = parse_str(text, false, int(strlen(text)));
    Node* n = length(stmts) == 1 ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    auto* s = n && n->tag == T_ImportStmt ? stmt_cast<ImportStmt>(n) : nullptr;
    if (!s || s->kind != IMPORT_FROM_SELECT || !s->query || !s->name) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    import_table_for_transfer(s->name, db, s->columns, s->query, false);
}

// A value of the select list as the column's type: moved when the types agree, else
// converted.
void fit_value(OMVar* src, int src_type, const TField& f, OMVar* dst) {
    if (var_is_null(src)) return;
    if (src_type == int(f.type->type_id)) {
        dml_move_value(dst, src);
        return;
    }
    OMVar tmp{};
    if (!convert_data(src, TypeID(src_type), &tmp, f.type->type_id, f.prec)) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    dml_move_value(dst, &tmp);
    var_clear(&tmp);
}

}  // namespace

// Whether rel (or anything it reads) is the table t.
static bool reads_table(const Relation* rel, const Table* t);
bool query_reads_table(const Query* q, const Table* t) {
    if (!q) return false;
    if (q->setop && reads_table(q->setop, t)) return true;
    for (List* c = q->from_list; c; c = lnext(c))
        if (reads_table(static_cast<const Relation*>(lfirst(c)), t)) return true;
    return false;
}
static bool reads_table(const Relation* rel, const Table* t) {
    if (!rel) return false;
    switch (rel->tag) {
    case T_RTable: return rel->db_id == t->hdr.db_id && rel->obj_id == t->hdr.obj_id;
    case T_RSubJoin: {
        auto* j = static_cast<const RSubJoin*>(rel);
        return reads_table(j->left, t) || reads_table(j->right, t);
    }
    case T_RSubQry: return query_reads_table(static_cast<const RSubQry*>(rel)->query, t);
    case T_RSetOp: {
        // a chain of set operations is as long as it has branches: its left spine in a loop
        std::vector<RSetOp*> spine;
        setop_rel_spine(const_cast<Relation*>(rel), spine);
        if (reads_table(spine.back()->left_input, t)) return true;
        for (RSetOp* s : spine)
            if (reads_table(s->right_input, t)) return true;
        return false;
    }
    case T_RWithRef: return reads_table(static_cast<const RWithRef*>(rel)->with_rel, t);
    default: return false;
    }
}

namespace {

// The planned query and, per column of the table, the output column that feeds it (-1:
// the column's default).
struct ImportPlan {
    SelectNode* plan = nullptr;
    std::vector<int> source;
};

ImportPlan prepare(Table* t, List* columns, SelectStmt* query, bool check_source) {
    Node* stmt = reinterpret_cast<Node*>(query);
    Query* q = query->setop != 0 ? parse_setop(nullptr, stmt, 1, nullptr) : parse_select(nullptr, stmt, 1, nullptr);
    ImportPlan ip;
    ip.plan = plan_select(curr_mem(), q);
    if (!ip.plan || !ip.plan->root) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    if (check_source && query_reads_table(q, t)) om_raise(ERR_LVL_ERROR, ERR_TARG_SRC, t->hdr.name);
    int targets = ip.plan->out_count;
    ip.source.assign(size_t(t->field_num), -1);
    if (columns) {
        int k = 0;
        foreach (c, columns) {
            if (k >= targets) om_raise2(ERR_LVL_ERROR, ERR_VAL_NUM);
            auto* name = static_cast<const char*>(lfirst(c));
            int f = get_field_no(t, name);
            if (f < 0 || f >= t->field_num || t->fields[f].deleted) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, name);
            if (!ip.plan->out_cols[k].eval) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
            ip.source[size_t(f)] = k++;
        }
        // targets after the last listed column are not used
        return ip;
    }
    std::vector<int> eligible;
    for (int f = 0; f < t->field_num; f++)
        if (!t->fields[f].deleted && !t->fields[f].ols_pid) eligible.push_back(f);
    if (int(eligible.size()) != targets) om_raise2(ERR_LVL_ERROR, ERR_VAL_NUM);
    for (int k = 0; k < targets; k++) {
        if (!ip.plan->out_cols[k].eval) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
        ip.source[size_t(eligible[size_t(k)])] = k;
    }
    return ip;
}

// A rebuilt table's rows meet its check conditions again (a new column's default may
// break a new condition); unique keys are checked by the index builds.
void check_row_rules(Table* t, Record* rec) {
    for (List* c = t->constraints; c; c = lnext(c)) {
        auto* k = static_cast<Constraint*>(lfirst(c));
        if (k->enabled && k->kind == CONS_CHECK) check_constraint(k, t, rec, nullptr, CONS_OP_INSERT);
    }
}

// Whether a foreign key of the table reads rows (a self reference reads the copied ones,
// which bulk rows are not until the indexes are built): such a table is copied row by row.
bool has_foreign_key(const Table* t) {
    for (List* c = t->constraints; c; c = lnext(c))
        if (static_cast<Constraint*>(lfirst(c))->kind == CONS_FKEY) return true;
    return false;
}

struct RowLoop {
    Table* t;
    ImportPlan& ip;
    TableImport* bulk;     // null: row by row, indexes kept
    bool lob_from_store;   // copy large objects (else they are in memory)
    bool identity_rule;    // IDENTITY_MODE applies to serial columns
    bool count_in_trans;   // each row counts as a change of the transaction
    bool transfer;         // a rebuild's copy: its fault point, the row road for
                           // index-organised tables
};

int64_t run_rows(RowLoop& l) {
    SelectNode* plan = l.ip.plan;
    Table* t = l.t;
    char* ws = dml_workspace(plan->work_len + 8);
    Record* rec = dml_record(t->field_num);
    OMVar cell{};
    int64_t rows = 0;
    RootPass pass(plan->root, ws);
    try {
        if (pass.start()) {
            while (plan->root->next(ws)) {
                for (int f = 0; f < t->field_num; f++) {
                    int k = l.ip.source[size_t(f)];
                    if (k >= 0) {
                        compute_expr(plan->out_cols[k].eval, &cell, ws);
                        fit_value(&cell, plan->out_cols[k].type_id, t->fields[f], &rec->cols[f]);
                        var_clear(&cell);
                        if (l.identity_rule) (void)dml_serial_rule(t, rec, f);
                    } else if (!t->fields[f].deleted) {
                        get_default_val(t, rec, f);
                    }
                }
                check_insert_record(t, rec);
                if (l.transfer && l.bulk) check_row_rules(t, rec);
                if (l.lob_from_store) try_insert_blob(t, rec, LOB_MODE);
                else try_insert_mblob(t, rec, LOB_MODE);
                if (l.bulk) l.bulk->insert(rec);
                else if (l.transfer || t->kind != TAB_HEAP) (void)insert_table_row(t, rec, 0);
                else (void)insert_heap_table(t, rec, INSERT_FLAGS);
                dml_clear_record(rec);
                rows++;
                if (l.count_in_trans)
                    if (TransCtl* tc = _curr_thd->trans) tc->modify_count++;
                // between two copied rows: a crash here must leave the old definition
                if (l.transfer && SV_FAULT_POINT("tools.table_import.row")) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
            }
        }
        pass.finish();
    } catch (...) {
        var_clear(&cell);
        dml_clear_record(rec);
        throw;
    }
    return rows;
}

// The fresh indexes of a rebuilt table filled from its rows (the table is held in X by
// the statement that rebuilds it).
void build_fresh_indexes(Table* t) {
    for (List* c = t->indexes; c; c = lnext(c)) build_index(static_cast<Index*>(lfirst(c)), t, false, 0, g_eje_seqscan_num);
}

}  // namespace

const TableTransferOps table_transfer_ops_import = {import_text};

int64_t import_table_from_select(const char* name, int write_mode, List* columns, SelectStmt* query,
                                 bool lob_from_store) {
    check_not_in_trigger();
    if (!g_enable_stream_import) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    Thd* thd = _curr_thd;
    reg_sys_trace("LOAD_DATA", "Load by : %s", thd->cur_sql ? thd->cur_sql : "");
    ImportRegion region;
    Table* t = open_import_table(name, write_mode == WRITE_REPLACE ? LOCK_X : LOCK_IX, g_ddl_timeout);
    ImportPlan ip = prepare(t, columns, query, true);
    if (write_mode == WRITE_REPLACE) empty_import_table(t);
    std::unique_ptr<TableImport1> bulk;
    const bool in_bulk = t->kind == TAB_HEAP && !t->auto_parti_type && write_mode == WRITE_REPLACE && bulk_keeps_keys(t);
    if (in_bulk) bulk = std::make_unique<TableImport1>(t);
    RowLoop l{t, ip, bulk.get(), lob_from_store, true, true, false};
    int64_t rows = 0;
    try {
        rows = run_rows(l);
        if (bulk) bulk->flush();
    } catch (OMEx&) {
        if (bulk) {
            // the rows already stored stay; the indexes must come to hold them too
            ErrSlot err;
            err.save(thd);
            try {
                bulk->flush();
                bulk.reset();
                rebuild_table_indexes(t);
            } catch (OMEx&) {
                clear_error_record();
            }
            err.restore(thd);
        }
        om_raise0();
    }
    bulk.reset();
    sys_checkpoint();
    int64_t total = refresh_row_count(t);
    if (in_bulk) rebuild_table_indexes(t);
    commit_trans(thd->trans);
    begin_trans(false, false);
    sys_checkpoint();
    reg_sys_trace("LOAD_DATA", "Load finish,table:%s,total rows:%ld,import rows:%ld", name, long(total), long(rows));
    return rows;
}

void import_table_for_transfer(const char* table, int db, List* columns, SelectStmt* query, bool lob_from_store) {
    // the rebuilding statement holds the table in X
    Table* t = open_table(db, table, LOCK_NONE, -1);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, table);
    ImportPlan ip = prepare(t, columns, query, false);
    // The rebuilt image's indexes are new and empty: bulk rows of a heap table are entered
    // once at the end (a unique index built then refuses repeated keys); an index-organised
    // table's queued importer places them in key order, its let import refusing a key
    // already present.
    std::unique_ptr<TableImport> bulk;
    if (t->kind == TAB_HEAP && bulk_rebuildable(t) && !has_foreign_key(t)) bulk = std::make_unique<TableImport1>(t);
    else if (t->kind == TAB_IOT && !has_foreign_key(t)) bulk = std::make_unique<TableImport2>(t);
    RowLoop l{t, ip, bulk.get(), lob_from_store, false, false, true};
    {
        // The copy moves rows that exist already: the table's row triggers are no part of
        // a change of its columns, so the row road runs without them (the statement holds
        // the table in X: no other statement reads the list meanwhile).
        struct NoTriggers {
            Table* t;
            List* kept;
            ~NoTriggers() { t->triggers = kept; }
        } no_triggers{t, t->triggers};
        t->triggers = nullptr;
        (void)run_rows(l);
    }
    if (bulk) {
        bulk->flush();
        bulk.reset();
        // bulk rows have no redo: they reach the disk with this checkpoint, before the
        // rebuild's catalog change can commit
        sys_checkpoint();
        if (t->kind == TAB_HEAP) build_fresh_indexes(t);
    }
}

// table_import_interim.cpp: the rebuild's import until the importer exists: the SELECT
// is analysed and planned here and its rows go one by one through insert_table_row.
// The copy statement is one statement or nothing runs.
#include "tools/table_import.h"

#include <string.h>

#include "catalog/table_open.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/fault.h"
#include "core/memctx.h"
#include "core/thd.h"
#include "exec/expr/eval.h"
#include "nodes/list.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze_later.h"
#include "sql/dml_plan.h"
#include "sql/parse_request.h"
#include "sql/plan.h"
#include "storage/scan/scan.h"
#include "storage/table.h"
#include "storage/table_cons.h"
#include "storage/table_row.h"
#include "stmt/dml_write.h"
#include "types/composite/composite.h"
#include "types/convert.h"
#include "types/value.h"

namespace {

constexpr int IMPORT_FROM_SELECT = 5;  // ImportStmt kind of IMPORT TABLE ... FROM SELECT

// The statement's memory region, destroyed on every way out.
struct RegionScope {
    Thd* thd;
    MemCtx* prev;
    MemCtx* region;
    RegionScope() : thd(_curr_thd), prev(thd->cur_mem), region(create_bin_mem(prev, 8192, false)) {
        thd->cur_mem = region;
    }
    ~RegionScope() {
        thd->cur_mem = prev;
        destroy_mem_ctx(region);
    }
    RegionScope(const RegionScope&) = delete;
    RegionScope& operator=(const RegionScope&) = delete;
};

void import_text(int db, const char* text) {
    RegionScope scope;
    List* stmts = parse_str(text, false, int(strlen(text)));
    Node* n = length(stmts) == 1 ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    auto* s = n && n->tag == T_ImportStmt ? reinterpret_cast<ImportStmt*>(n) : nullptr;
    if (!s || s->kind != IMPORT_FROM_SELECT || !s->query || !s->name) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    import_table_for_transfer(s->name, db, s->columns, s->query, false);
}

// A value of the select list as the column's type: moved when the types agree, else
// converted (3/73 when it does not fit).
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

const TableTransferOps table_transfer_ops_import = {import_text};

// interim: the importer is not built; the rows go through the row road one by one
void import_table_for_transfer(const char* table, int db, List* columns, SelectStmt* query, bool) {
    Table* t = open_table(db, table, LOCK_NONE, -1);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, table);
    Query* q = parse_select(nullptr, reinterpret_cast<Node*>(query), 1, nullptr);
    SelectNode* plan = plan_select(curr_mem(), q);
    if (!plan || !plan->root) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    int n = 0;
    int* cols = static_cast<int*>(mc_alloc0(curr_mem(), sizeof(int) * size_t(length(columns) + 1)));
    foreach (c, columns) {
        auto* name = static_cast<const char*>(lfirst(c));
        int f = get_field_no(t, name);
        if (f < 0 || f >= t->field_num) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, name);
        cols[n++] = f;
    }
    if (n != plan->out_count) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    char* ws = dml_workspace(plan->work_len);
    Record* rec = dml_record(t->field_num);
    OMVar cell{};
    RootPass pass(plan->root, ws);
    try {
        if (pass.start()) {
            while (plan->root->next(ws)) {
                for (int i = 0; i < n; i++) {
                    compute_expr(plan->out_cols[i].eval, &cell, ws);
                    fit_value(&cell, plan->out_cols[i].type_id, t->fields[cols[i]], &rec->cols[cols[i]]);
                    var_clear(&cell);
                }
                for (int f = 0; f < t->field_num; f++)
                    if (var_is_null(&rec->cols[f]) && !t->fields[f].deleted) {
                        bool listed = false;
                        for (int i = 0; i < n && !listed; i++) listed = cols[i] == f;
                        if (!listed) get_default_val(t, rec, f);
                    }
                (void)insert_table_row(t, rec, 0);
                dml_clear_record(rec);
                // between two copied rows: a crash here must leave the old definition
                if (SV_FAULT_POINT("tools.table_import.row")) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
            }
        }
        pass.finish();
    } catch (...) {
        var_clear(&cell);
        dml_clear_record(rec);
        throw;
    }
}

// dml_select_into.cpp: CREATE TABLE ... AS SELECT, the branch of SELECT execution that
// makes a new table from the select list and copies the rows into it instead of sending
// them. The table is created and committed on its own (an autonomous transaction), so it
// stays when the copy fails; the copied rows belong to the statement's transaction.
#include <string.h>

#include "catalog/tables/table_open.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "nodes/eval_nodes.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"
#include "sql/dml_plan.h"
#include "sql/plan/plan.h"
#include "storage/block/row.h"
#include "storage/scan/scan.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "stmt/dml/dml_write.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/seams/udt_lookup.h"
#include "types/show_answer.h"
#include "types/composite/composite.h"
#include "types/value.h"

namespace {

constexpr int64_t REBUILD_LIMIT_UNIT = 1048576;  // "tab_rebuild_limit" counts in these rows
constexpr int32_t ADMIN_USER_ID = 1;
// The copied rows are written with their undo like any insert: without it a failed copy
// would leave the rows before the failure in the table after the rollback.
constexpr int INSERT_COPY_FLAGS = 0;
constexpr uint8_t INTO_OPT_IF_NOT_EXISTS = 0x10;  // the option byte's IF NOT EXISTS bit

// The column name a target gives: after '%' (its alias) when there is one, else its last
// dotted part, skipping at most two dots ("s.t.c" gives "c").
const char* column_name(const char* target) {
    if (!target) return "";
    if (const char* pct = strchr(target, '%')) return pct + 1;
    const char* p = target;
    for (int dots = 0; dots < 2; dots++) {
        const char* d = strchr(p, '.');
        if (!d) break;
        p = d + 1;
    }
    return p;
}

// The descriptor of the target's type, null when there is none to name.
TType* target_type(const Target& t) {
    int32_t id = t.type_id;
    if (id > 0 && id < SYS_DTYPE_SLOTS) {
        TType* ty = get_sys_type(TypeID(id));
        return ty && ty->name && ty->name[0] ? ty : nullptr;
    }
    if (id == TYPE_OBJECT || id == TYPE_VARRAY || id == TYPE_NESTTAB) {
        // the value's own type is known only where the expression builds it
        if (t.eval && t.eval->tag == T_EvalConstructor) return static_cast<EvalConstructor*>(t.eval)->udt;
        return nullptr;
    }
    if (id == TYPE_REFCUR) return SysTypeRefCur;
    if (id >= TYPE_UDT_FIRST) return get_udt(id);
    return nullptr;
}

ColumnDef* column_def(const Target& t, const char* table_name) {
    TType* ty = target_type(t);
    if (!ty) om_raise(ERR_LVL_ERROR, ERR_CREATE_TABLE, table_name);
    Typenam* tn = makeNode(Typenam, T_Typenam);
    tn->name = mc_strdup(curr_mem(), ty->name);
    tn->ttype = ty;
    tn->type_mod = int32_t(wire_column_prec(uint32_t(t.type_id), uint32_t(t.prec)));
    if (t.type_id == TYPE_CHAR && (t.prec < 0 || (t.flags & TARGET_VARYING))) tn->varying = 1;
    ColumnDef* cd = makeNode(ColumnDef, T_ColumnDef);
    cd->parallel = 1;
    cd->name = mc_strdup(curr_mem(), column_name(t.name));
    cd->type = tn;
    cd->col_no = -1;
    return cd;
}

CreateTabStmt* create_stmt(SelectNode* p) {
    CreateTabStmt* s = makeNode(CreateTabStmt, T_CreateTabStmt);
    s->parallel = 1;
    s->name = mc_strdup(curr_mem(), p->into_table);
    s->temp_kind = p->into_table_opt & 0x0F;
    s->on_commit = -1;
    s->if_not_exists = (p->into_table_opt & INTO_OPT_IF_NOT_EXISTS) ? 1 : 0;
    for (int i = 0; i < p->out_count; i++) s->elements = lappend(s->elements, column_def(p->out_cols[i], p->into_table));
    return s;
}

// CREATE TABLE committed in an autonomous transaction; the thread's error slot as it was.
void create_committed(CreateTabStmt* s) {
    Thd* thd = _curr_thd;
    ErrSlot saved;
    saved.save(thd);
    if (thd->err_level >= 2) clear_error_record();
    begin_autonomous_trans();
    try {
        ctas_ops->create_table(reinterpret_cast<Node*>(s));
    } catch (const OMEx&) {
        dml_quietly([&] { rollback_trans(_curr_thd->trans); });
        (void)pop_autonomous_trans();
        throw;
    }
    (void)pop_autonomous_trans();
    saved.restore(thd);
}

// Counts one copied row against the transaction and the rebuild limit.
void count_copied(int64_t& copied) {
    copied++;
    if (TransCtl* c = _curr_thd->trans) c->modify_count++;
    if (dml_rebuild_limit_passed(copied, _curr_thd->user_id)) om_raise(ERR_LVL_ERROR, ERR_TAB_5261, int(copied));
}

void eval_into(SelectNode* p, Record* rec, char* ws) {
    for (int i = 0; i < p->out_count && i < rec->n_cols; i++) compute_expr(p->out_cols[i].eval, &rec->cols[i], ws);
}

bool table_exists(int db, const char* name) {
    Thd* thd = _curr_thd;
    ErrSlot saved;
    saved.save(thd);
    Table* t = nullptr;
    try {
        t = open_table(db, name, LOCK_NONE, 0);
    } catch (const OMEx&) {
        t = nullptr;
    }
    saved.restore(thd);
    return t != nullptr;
}

}  // namespace

namespace {

void* no_bulk_fill(Table*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); return nullptr; }
void no_bulk_insert(void*, Record*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }
void no_bulk_step(void*) {}

}  // namespace

static const BulkFillOps bulk_fill_ops_default = {no_bulk_fill, no_bulk_insert, no_bulk_step, no_bulk_step};
const BulkFillOps* bulk_fill_ops = &bulk_fill_ops_default;

bool dml_rebuild_limit_passed(int64_t copied, int user_id) {
    int64_t limit = g_tab_rebuild_limit;
    return limit > 0 && copied > limit * REBUILD_LIMIT_UNIT && user_id != ADMIN_USER_ID;
}

void dml_select_into_table(SelectNode* p, DmlWithScope& withs, bool& begun) {
    char* ws = withs.ws;
    Thd* thd = _curr_thd;
    const bool temporary = (p->into_table_opt & 0x0F) != 0;
    // IF NOT EXISTS over a table that exists changes nothing, its rows included
    if ((p->into_table_opt & INTO_OPT_IF_NOT_EXISTS) && table_exists(thd->db_id, p->into_table)) return;

    create_committed(create_stmt(p));

    thd->err_level = 0;
    thd->err_no = 0;
    Table* t = nullptr;
    try {
        t = open_table(thd->db_id, p->into_table, LOCK_X, g_ddl_timeout);
    } catch (const OMEx&) {
        t = nullptr;
    }
    if (!t) om_raise(ERR_LVL_ERROR, ERR_CREATE_TABLE, p->into_table);

    Record* rec = dml_record(t->field_num);
    int64_t copied = 0;
    try {
        Scan* root = p->root;
        if (!root) {
            if (p->limit != 0) {
                eval_into(p, rec, ws);
                insert_table_row(t, rec, 0);
                count_copied(copied);
            }
        } else {
            // a persistent table on several nodes takes its rows in batches into every
            // copy of its stores, not one remote insert per row
            struct Importer {
                void* imp = nullptr;
                ~Importer() {
                    if (imp) bulk_fill_ops->end(imp);
                }
            } bulk;
            if (!temporary && max_node_num > 1) bulk.imp = bulk_fill_ops->begin(t);
            withs.init_root(root);
            if (root->begin(ws)) {
                begun = true;
                int64_t fetched = 0;
                for (;;) {
                    if (!root->next(ws)) break;
                    if (p->limit >= 0 && copied >= p->limit) break;
                    if (fetched++ < p->offset) continue;
                    eval_into(p, rec, ws);
                    if (bulk.imp) bulk_fill_ops->insert(bulk.imp, rec);
                    else insert_table_row(t, rec, INSERT_COPY_FLAGS);
                    dml_clear_record(rec);
                    count_copied(copied);
                }
            }
            if (bulk.imp) bulk_fill_ops->flush(bulk.imp);
        }
    } catch (...) {
        dml_clear_record(rec);
        throw;
    }
    dml_clear_record(rec);
}

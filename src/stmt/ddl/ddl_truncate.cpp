// ddl_truncate.cpp: TRUNCATE (ddl_truncate_table) and the three truncations other code
// shares (truncate_table, truncate_index, truncate_index_parti). A truncation cuts every
// store chain back to its emptied first store, so catalog rows and first store numbers
// never change; it writes nothing to the undo, so a rollback does not bring rows back
// (DESIGN-ddl.md "TRUNCATE").
#include <unistd.h>

#include "catalog/cache/cata_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/tables/index_catalog.h"
#include "catalog/tables/insert_ctls.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/registry.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/os_clock.h"
#include "core/base/redact.h"
#include "core/session.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"
#include "txn/lock/lock.h"

namespace {

constexpr int OT_TABLE = 5;
constexpr int MODI_DDL_TRUNCATE = 13;
constexpr int64_t INDEX_SETTLE_US = 3000000;  // before a permanent table's index is emptied
constexpr uint64_t STORE_LOCK = uint64_t(0x5) << 60;    // | store number
constexpr uint64_t TAB_IDX_LOCK = uint64_t(0x3) << 60;  // | db << 32 | table id

void real_sleep(int64_t us) { sleep_us(useconds_t(us)); }

// Only parts of the let kinds (B-tree, R-tree, full text, bitmap) can be reopened here;
// emptying a part that cannot be reopened would leave the index broken.
void need_btree(const Index* idx) {
    if (!index_has_lets(idx->kind)) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

// The table whose pending splits name the index's stores: the caller's when it has it,
// else the cached descriptor of the index's table (none: nothing can be pending).
Table* owner_of(Index* idx) {
    OMDBObj* o = cache_get_obj(idx->db_id, idx->table_id);
    return o && o->obj_type == OBJ_TYPE_TABLE ? reinterpret_cast<Table*>(o) : nullptr;
}

void truncate_slot(Table* t, Index* idx, int slot) {
    IdxPartSlot& s = idx->slots[slot];
    uint32_t head = s.head;
    truncate_gstores(head);
    close_btidx_parti(idx, slot);
    uint64_t sto_lock = STORE_LOCK | head;
    uint64_t idx_lock = TAB_IDX_LOCK | uint64_t(uint32_t(idx->db_id)) << 32 | uint32_t(idx->table_id);
    glock(sto_lock, LOCK_S, -1);
    glock(idx_lock, LOCK_IX, -1);
    // A part that does not reopen stays empty and closed; the table's reopening (or the
    // caller's) opens it again.
    try {
        (void)open_index_parti(idx, slot, head);
    } catch (OMEx&) {
        clear_error_slot();
    }
    // A split another node reported for the old chain would otherwise be merged later
    // into the emptied part, bringing back a directory entry of a store that is gone.
    if (t) remove_cached_idxlets(t, head);
    gunlock(idx_lock, LOCK_IX);
    gunlock(sto_lock, LOCK_S);
}

int sub_count(const Index* idx) { return idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1; }
int parti_count(const Index* idx) { return idx->PARTI_NUM > 0 ? idx->PARTI_NUM : 1; }

void truncate_lobs(Table* t) {
    if (!t->lob_cols) return;
    if (t->temp_type != 0) {
        // a temporary table's large-object columns share one store
        for (int c = 0; c < t->lob_field_num; c++)
            if (t->lob_cols[c].present && t->lob_cols[c].gsto_no) {
                truncate_gstores(t->lob_cols[c].gsto_no);
                return;
            }
        return;
    }
    int parts = (t->parti_num > 0 ? t->parti_num : 1) * (t->subparti_num > 0 ? t->subparti_num : 1);
    for (int c = 0; c < t->lob_field_num; c++) {
        LobCol& l = t->lob_cols[c];
        if (!l.present || !l.gsto_nos) continue;
        for (int p = 0; p < parts; p++) truncate_gstores(l.gsto_nos[p]);
    }
}

// Whether an enabled foreign key of another table references t.
bool referenced_by_other(Table* t) {
    foreach (c, t->constraints) {
        auto* k = static_cast<Constraint*>(lfirst(c));
        if (k->kind != CONS_FKREF || !k->enabled) continue;
        if (static_cast<FkeyCons*>(k)->child_id != t->hdr.obj_id) return true;
    }
    return false;
}

int temp_type_of(int db, int table_id) {
    OMVar k{};
    var_set_fixed(&k, 4);
    k.val.i4 = table_id;
    CScan s(db, sys_tables[SYSTAB_TABLES], "TABLE_ID", &k, false);
    if (!s.begin() || !s.next()) return -1;
    return get_field_i4(&s, "TEMP_TYPE");
}

// The session's instance of that name: refused while the transaction uses it.
void truncate_temp(Table* tmp, const char* name) {
    if (tmp->hdr.use_cnt > 0) om_raise(ERR_LVL_ERROR, ERR_TRUNCATE_TABLE_IN_USE, name);
    truncate_table(tmp, false);
    tmp->record_num = 0;
}

void truncate_body(Node* n) {
    TruncateStmt* s = stmt_cast<TruncateStmt>(n);
    Thd* thd = _curr_thd;
    int db = thd->db_id;
    const char* name = s->table ? s->table : "";
    ObjInfo info = get_obj_info(db, 0, name);
    ddl_audit(AUDIT_CLS_TABLE, info.schema_id, info.obj_id, name, OT_TABLE, DDL_OP_TRUNCATE);
    if (info.type != OBJ_TYPE_TABLE) {
        Table* tmp = get_temp_table(name);
        if (!tmp) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
        if (tmp->hdr.use_cnt > 0) om_raise(ERR_LVL_ERROR, ERR_TRUNCATE_TABLE_IN_USE, name);
        if (tmp->temp_type == 2) {
            // an instance whose global definition was dropped: gone with its name
            close_table(tmp, 0);
            om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
        }
        truncate_temp(tmp, name);
        return;
    }
    if (Table* tmp = get_temp_table(name)) {
        truncate_temp(tmp, name);
        return;
    }
    // A global temporary table this session never used has nothing to empty.
    if (temp_type_of(db, info.obj_id) == 2) return;
    if (using_table(db, info.obj_id)) om_raise(ERR_LVL_ERROR, ERR_TRUNCATE_TABLE_IN_USE, name);
    Table* t = open_table(db, name, LOCK_X, ddl_wait_ms(s->wait));
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    ddl_check_auth(db, t->hdr.obj_id, t->hdr.schema_id, t->hdr.owner_id, OT_TABLE, DDL_OP_DROP);
    if (t->hdr.is_sys) {
        // The audit trail may be emptied by its own schema's user holding the AUDIT right.
        bool audit_results = ddl_name_eq(t->hdr.name, "SYS_AUDIT_RESULTS") && t->hdr.schema_id == thd->user_id;
        if (!audit_results) om_raise(ERR_LVL_ERROR, ERR_MODI_SYS_TAB, t->hdr.name);
        ddl_check_auth(db, 0, 0, 0, 0, DDL_OP_AUDIT);
    }
    if (referenced_by_other(t)) om_raise2(ERR_LVL_ERROR, ERR_KEY_REFERENCED);
    truncate_table(t, false);
    if (t->reg_modify)
        table_chg_ops->modi_send_ddl(MODI_DDL_TRUNCATE, db, t->hdr.schema_id, OT_TABLE, t->hdr.obj_id,
                                     stmt_capture_text(curr_mem()));
    ddl_reg_command();
}

}  // namespace

void (*ddl_sleep_us)(int64_t us) = real_sleep;

namespace {
void truncate_index_of(Table* t, Index* idx) {
    need_btree(idx);
    int subs = sub_count(idx), n = parti_count(idx) * subs;
    for (int k = 0; k < n; k++) truncate_slot(t, idx, k);
}
}  // namespace

void truncate_index(Index* idx) { truncate_index_of(owner_of(idx), idx); }

void truncate_index_parti(Index* idx, int parti) {
    need_btree(idx);
    int subs = sub_count(idx);
    Table* t = owner_of(idx);
    for (int j = 0; j < subs; j++) truncate_slot(t, idx, parti * subs + j);
}

void truncate_table(Table* t, bool) {
    // every index kind is checked before anything is emptied
    foreach (c, t->indexes) need_btree(static_cast<Index*>(lfirst(c)));
    foreach (c, t->indexes) {
        // other nodes' index writers settle before the stores go
        if (t->temp_type == 0) ddl_sleep_us(INDEX_SETTLE_US);
        truncate_index_of(t, static_cast<Index*>(lfirst(c)));
    }
    if (t->kind == TAB_IOT && t->iot_index) truncate_index_of(t, t->iot_index);
    int parts = (t->parti_num > 0 ? t->parti_num : 1) * (t->subparti_num > 0 ? t->subparti_num : 1);
    if (t->kind == TAB_HEAP && t->gsto_nos)
        for (int p = 0; p < parts; p++) truncate_gstores(t->gsto_nos[p]);
    truncate_lobs(t);
    reopen_table_stores(t);
    if (t->kind == TAB_HEAP && t->temp_type == 0) rebuild_insert_ctls(t);
    t->record_num = 0;
    if (t->temp_type == 0) ddl_notify(t->hdr.db_id, t->hdr.obj_id, DDL_TRUNCATE, 0, nullptr);
}

void ddl_truncate_table(Node* stmt) { ddl_run(truncate_body, stmt); }

void empty_on_commit_tables(TransCtl*) {
    Thd* thd = _curr_thd;
    DBC* dbc = thd ? thd->session : nullptr;
    if (!dbc) return;
    foreach (c, dbc->temp_tables) {
        auto* t = static_cast<Table*>(lfirst(c));
        if (!t->on_commit_del || t->temp_type == 0 || t->kind != TAB_HEAP) continue;
        // The end of a transaction cannot fail half-way: a table that cannot be emptied
        // (an index kind without a truncation) keeps its rows and is traced.
        try {
            truncate_table(t, true);
        } catch (OMEx& e) {
            clear_error_slot();
            reg_sys_trace("TEMP_TAB", "table %s not emptied at transaction end (err_no:%d)", t->hdr.name, e.number);
        }
    }
}

// ddl_index.cpp: CREATE INDEX: the handler (ddl_cre_index), the worker create_index that
// CREATE TABLE and ALTER TABLE also call, the key text and the same-keys check. An index
// is listed, built and published only after its rows and stores exist; any failure after
// the index was allocated takes all of it away again (DESIGN-tables.md "CREATE INDEX").
#include "stmt/tables/ddl_index.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "catalog/table_ddl/cons_rows.h"
#include "catalog/systables/cscan.h"
#include "catalog/registry/depends.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/systables/ids.h"
#include "catalog/tables/index_catalog.h"
#include "catalog/drops/index_drop.h"
#include "catalog/cache/listeners.h"
#include "catalog/tables/modify_key.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/seams/schema_objs.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "catalog/table_ddl/table_stats.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/containers/name_gen.h"
#include "core/base/redact.h"
#include "core/base/thd.h"
#include "exec/index_build/index_build.h"
#include "storage/rtree/rtidx.h"
#include "nodes/analyze_names.h"
#include "nodes/eval_nodes.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/sql_text.h"
#include "nodes/walkers.h"
#include "stmt/ddl/ddl.h"
#include "stmt/tables/ddl_index_int.h"
#include "stmt/tables/ddl_parti.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/fulltext/ftidx.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"
#include "txn/recovery/checkpoint.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "types/value.h"

namespace {

constexpr int OT_TABLE = 5, OT_INDEX = 10;
constexpr int INDEX_BTREE = 0;
constexpr int MODI_DDL_CREATE_INDEX = 11;
constexpr int SCOPE_LOCAL = 0, SCOPE_GLOBAL = 1;
constexpr uint64_t STORE_LOCK = uint64_t(0x5) << 60;    // | store number
constexpr uint64_t TAB_IDX_LOCK = uint64_t(0x3) << 60;  // | db << 32 | table id

// The counter of this module's generated constraint names.
uint32_t g_uk_name_counter = 0;

// Whether the index's first keys are exactly the given table fields, in order, each a
// plain column.
bool keys_begin_with(const Index* idx, int from, const int32_t* fields, int n) {
    if (from + n > idx->key_num) return false;
    for (int i = 0; i < n; i++) {
        const IdxCol& c = idx->cols[from + i];
        if (c.expr || c.field_no != fields[i]) return false;
    }
    return true;
}

// A unique index partitioned like its table must lead with the partition keys, then the
// sub-partition keys: otherwise equal keys in two partitions go unnoticed.
bool leads_with_table_keys(const Index* idx, const Table* t) {
    return keys_begin_with(idx, 0, t->parti_keys, t->parti_key_num) &&
           keys_begin_with(idx, t->parti_key_num, t->subparti_keys, t->subparti_key_num);
}

// The same rule for the statement's own clause, by names (catalog-case rule).
void check_unique_clause_keys(IndexStmt* s) {
    std::vector<const char*> keys;
    foreach (c, s->partitioning->keys) keys.push_back(static_cast<const char*>(lfirst(c)));
    if (s->subpartitioning)
        foreach (c, s->subpartitioning->keys) keys.push_back(static_cast<const char*>(lfirst(c)));
    if (int(keys.size()) > length(s->elems)) om_raise2(ERR_LVL_ERROR, ERR_PART_KEY_NOT_INDEX_COLS);
    size_t i = 0;
    foreach (c, s->elems) {
        if (i == keys.size()) break;
        auto* e = static_cast<IndexElem*>(lfirst(c));
        if (e->args || !ddl_name_eq(e->name, keys[i])) om_raise2(ERR_LVL_ERROR, ERR_PART_KEY_NOT_INDEX_COLS);
        i++;
    }
}

// Automatic partitioning needs one DATE or DATETIME key column.
void check_auto_clause(Table* t, PartiProp* p) {
    if (!p || !p->interval) return;
    if (length(p->keys) != 1) om_raise2(ERR_LVL_ERROR, ERR_SUBPART_NOT_LOCATED);
    const char* name = static_cast<const char*>(lfirst(p->keys));
    int f = get_field_no(t, name);
    if (f < 0 || f >= t->field_num || t->fields[f].deleted || !t->fields[f].type || !t->fields[f].type->cmp)
        om_raise(ERR_LVL_ERROR, ERR_BAD_PART_KEY, name);
    int type = t->fields[f].type->type_id;
    if (type != TYPE_DATE && type != TYPE_DT) om_raise2(ERR_LVL_ERROR, ERR_SUBPART_NOT_LOCATED);
}

// Decides whether the index is local, global with its own clause, or one store, and
// checks the statement's own clauses; clauses that do not apply are dropped from the
// statement.
void decide_locality(IndexStmt* s, Index* idx, Table* t) {
    bool unique = idx->IS_UNIQUE || idx->IS_PRIMARY;
    bool table_parted = t->parti_type != 0;
    idx->IS_LOCAL = 0;
    if (t->temp_type != 0) {
        // a temporary table's index is always one global store
        s->parti_scope = SCOPE_GLOBAL;
        s->partitioning = s->subpartitioning = nullptr;
        return;
    }
    if (s->parti_scope == SCOPE_GLOBAL) {
        if (!s->partitioning) return;
        if (unique) check_unique_clause_keys(s);
        if (s->partitioning->parti_type == 3 && s->subpartitioning) om_raise2(ERR_LVL_ERROR, ERR_ROW_NO_PARTITION);
        check_parti_keys(t, s->partitioning->keys, s->partitioning->items);
        if (s->subpartitioning) check_parti_keys(t, s->subpartitioning->keys, s->subpartitioning->items);
        check_auto_clause(t, s->partitioning);
        check_auto_clause(t, s->subpartitioning);
        return;
    }
    s->partitioning = s->subpartitioning = nullptr;
    if (!table_parted) return;
    if (s->parti_scope == SCOPE_LOCAL) {
        if (unique && !leads_with_table_keys(idx, t)) om_raise2(ERR_LVL_ERROR, ERR_PART_KEY_NOT_INDEX_COLS);
        idx->IS_LOCAL = 1;
        return;
    }
    // Not given: local unless a unique index does not lead with the table's keys, which
    // then silently becomes one global store.
    idx->IS_LOCAL = !unique || leads_with_table_keys(idx, t);
}

int slot_count(const Index* idx) {
    return (idx->PARTI_NUM > 0 ? idx->PARTI_NUM : 1) * (idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1);
}

// Opens every part in store-table order under its store's lock (S) and the table's index
// lock (IX), released in the other order. A new part is empty: it opens unless its store
// cannot be read, which the build then reports.
void open_parts(Index* idx, Table* t) {
    uint64_t idx_lock = TAB_IDX_LOCK | uint64_t(uint32_t(idx->db_id)) << 32 | uint32_t(idx->table_id);
    for (int i = 0; i < slot_count(idx); i++) {
        uint32_t head = idx->slots[i].head;
        uint64_t sto_lock = STORE_LOCK | head;
        glock(sto_lock, LOCK_S, -1);
        glock(idx_lock, LOCK_IX, -1);
        try {
            (void)open_index_parti(idx, i, head);
            remove_cached_idxlets(t, head);
        } catch (...) {
            gunlock(idx_lock, LOCK_IX);
            gunlock(sto_lock, LOCK_S);
            throw;
        }
        gunlock(idx_lock, LOCK_IX);
        gunlock(sto_lock, LOCK_S);
    }
}

// The index's id: a session-local temporary table's from the process counter; otherwise
// from the catalog in an autonomous transaction, committed at once whatever becomes of
// the statement, so that no id is ever handed out twice.
int32_t new_index_id(Table* t) {
    if (t->temp_type == 1) return alloc_temp_oid();
    int32_t id = 0;
    run_committed_apart([&] { id = alloc_oid(t->hdr.db_id); });
    return id;
}

void write_index_row(IndexStmt* s, Index* idx, Table* t) {
    bool own_clause = !idx->IS_LOCAL && s->partitioning;
    IndexRowInfo info{};
    info.name = idx->name;
    info.kind = idx->kind;
    info.gsto_no = idx->PARTI_TYPE == 0 && t->temp_type == 0 ? idx->slots[0].head : 0;
    info.key_num = idx->key_num;
    info.keys = idx->keys_text;
    info.copy_num = idx->COPY_NUM;
    info.filter = idx->filter;
    info.vocable = s->vocable_table;
    info.lexer = idx->lexer;
    info.word_len = idx->word_len;
    info.enable_trans = idx->enable_trans;
    info.is_primary = idx->IS_PRIMARY;
    info.is_unique = idx->IS_UNIQUE || idx->IS_PRIMARY;
    info.nologging = s->nologging;
    info.is_local = idx->IS_LOCAL;
    info.parti_type = idx->PARTI_TYPE;
    info.parti_num = idx->PARTI_TYPE ? idx->PARTI_NUM : 0;
    info.parti_key = own_clause ? form_parti_key_str(s->partitioning->keys) : nullptr;
    info.subparti_type = idx->SUBPARTI_TYPE;
    info.subparti_num = idx->SUBPARTI_TYPE ? idx->SUBPARTI_NUM : 0;
    info.subparti_key = own_clause && s->subpartitioning ? form_parti_key_str(s->subpartitioning->keys) : nullptr;
    reg_index_info(t->hdr.db_id, t->hdr.obj_id, idx->index_id, info);
}

// The index's share of the descriptor's constraint list: the unique-key entry naming it.
void remove_ukey_entry(Table* t, Index* idx) {
    List* kept = nullptr;
    bool found = false;
    for (List* c = cons_first(t->constraints); c; c = cons_next(c)) {
        auto* k = static_cast<Constraint*>(lfirst(c));
        if (k->kind == CONS_UNIQUE && static_cast<CheckUKey*>(k)->index == idx) {
            found = true;
            continue;
        }
        kept = mc_lappend(t->hdr.mem, kept, k);
    }
    if (found) __atomic_store_n(&t->constraints, kept, __ATOMIC_RELEASE);
}

// Everything of a failed index gone from the descriptor and the catalog. Its stores go
// with the statement's rollback, which queues every chain the statement made
// (undo_reg_new_gstos) for the frame to drop once the rollback has ended; dropping them
// here as well would free them twice.
void undo_index(Table* t, Index* idx) {
    List* kept = nullptr;
    foreach (c, t->indexes)
        if (lfirst(c) != idx) kept = mc_lappend(t->hdr.mem, kept, lfirst(c));
    t->indexes = kept;
    if (t->iot_index == idx) t->iot_index = nullptr;
    remove_ukey_entry(t, idx);
    if (t->temp_type == 1) {
        // no catalog row was written; the parts are the session's own
        for (int i = 0; idx->slots && i < slot_count(idx); i++)
            if (index_has_lets(idx->kind)) close_btidx_parti(idx, i);
        return;
    }
    // re-listed so that drop_index finds it as the descriptor's own
    t->indexes = mc_lappend(t->hdr.mem, t->indexes, idx);
    drop_index(idx);
}

void mark_key_columns(Table* t, Index* idx) {
    for (int i = 0; i < idx->key_num; i++) {
        int f = idx->cols[i].field_no;
        if (f >= 0 && f < t->field_num) t->fields[f].key_used = 1;
    }
}

// Partitioned index whose leading keys are the partition keys: a key range then names
// its partitions (routing may clip).
void pre_set_clip_flag(Index* idx) {
    idx->clip =
        idx->PARTI_TYPE != 0 && idx->parti_key_num > 0 && keys_begin_with(idx, 0, idx->parti_keys, idx->parti_key_num);
}

}  // namespace

// Builds a listed, empty index and makes it ready; then attaches the unique-key entry
// named uk_name (null: none) and updates the columns' repeat rates. An error of level 3
// or below empties the index; error 1125 on a cluster of more than one node prints
// "Retry build index %s.%s" and starts again; otherwise the index is marked not valid and
// the error raised again.
static void index_build_with_retry(Index* idx, Table* t, const IndexBuildArgs& a, const char* uk_name) {
    for (;;) {
        try {
            idx->rebuild = 0;
            build_index(idx, t, a.online, a.parallel, a.scans);
            idx->ready = 1;
            if (uk_name) cons_append(t, make_check_ukey(uk_name, idx));
            compute_field_repeat(t);
            return;
        } catch (OMEx1& e) {
            ErrSlotSave saved;
            int number = e.number;
            // The clean-up must not replace the build's error with its own: a step that
            // fails is traced (the statement's undo of the index follows anyway), and a
            // build whose parts could not be emptied is not tried again.
            auto quietly = [&](const char* step, auto&& f) {
                try {
                    f();
                    return true;
                } catch (OMEx& c) {
                    reg_sys_trace("BUILD_IDX", "%s of index %s.%s failed after build error %d: errno %d", step,
                                  t->hdr.name, idx->name, number, c.number);
                    clear_error_slot();
                    return false;
                }
            };
            // nothing was written into an index kind that has no build
            bool emptied = !index_has_lets(idx->kind) || quietly("truncate", [&] { truncate_index(idx); });
            idx->ready = 0;
            if (emptied && index_retry_wanted(number)) {
                printf("Retry build index %s.%s\r\n", t->hdr.name, idx->name);
                fflush(stdout);
                continue;
            }
            if (t->temp_type != 1)
                quietly("invalidation", [&] { set_index_valid(t->hdr.db_id, idx->index_id, false); });
            saved.restore();
            throw;
        }
    }
}

bool index_retry_wanted(int number) {
    if (max_node_num <= 1 || number != ERR_NODE_FAILED) return false;
    // a cancelled statement stops between attempts
    Thd* thd = _curr_thd;
    if (thd && thd->kill_flag) om_raise2(ERR_LVL_ABORT, ERR_ABORT);
    return true;
}

void run_committed_apart(const std::function<void()>& body) {
    ErrSlotSave saved;
    if (saved.level > 1) clear_error_record();
    begin_autonomous_trans();
    try {
        body();
    } catch (OMEx&) {
        rollback_trans(_curr_thd->trans);
        (void)pop_autonomous_trans();
        throw;
    }
    (void)pop_autonomous_trans();
    saved.restore();
}

char* idx_key2str(List* elems) {
    std::string s;
    foreach (c, elems) {
        auto* e = static_cast<IndexElem*>(lfirst(c));
        if (!s.empty()) s += ',';
        s += std_name(e->name ? e->name : "");  // a function key's name may be dotted
        if (e->args) {
            s += '(';
            foreach (a, e->args) {
                if (a != e->args) s += ',';
                s += strof(static_cast<Node*>(lfirst(a)));
            }
            s += ')';
        }
        if (e->desc) s += " DESC";
    }
    return mc_strdup(curr_mem(), s.c_str());
}

namespace {

// The index depends on every stored function its key expressions call (on the package of
// a package member), so that the function cannot go while the index computes with it.
int8_t key_call_depend(Eval* e, void* index, void* table) {
    constexpr int8_t GO_ON = -1;
    if (e->tag != T_EvalFuncall) return GO_ON;
    auto* call = static_cast<EvalFuncall*>(e);
    if (!call->is_user || !call->routine) return GO_ON;
    auto* idx = static_cast<Index*>(index);
    auto* t = static_cast<Table*>(table);
    auto* p = static_cast<Procedure*>(call->routine);
    if (p->owner_obj)
        reg_depend(idx->db_id, p->owner_obj->obj_type, p->owner_obj->owner_id, p->owner_obj->obj_id, OBJ_TYPE_INDEX,
                   t->hdr.owner_id, idx->index_id);
    else if (p->obj_id > 0)
        reg_depend(idx->db_id, OBJ_TYPE_PROC, p->user_id, p->obj_id, OBJ_TYPE_INDEX, t->hdr.owner_id, idx->index_id);
    return GO_ON;
}

void reg_key_depends(Index* idx, Table* t) {
    for (int i = 0; i < idx->key_num; i++)
        if (idx->cols[i].expr) traver_check_eval(idx->cols[i].expr, key_call_depend, idx, t);
}

// A full-text index holds the words of one column's text and an R-tree the extent of one
// spatial column, both read from the row where it is stored: neither takes an expression
// or a second key, which is said before the key is compiled (an expression of a type
// without "=" would otherwise be refused as a column that cannot be indexed).
void check_one_column_key(IndexStmt* s, const char* iname) {
    const int kind = index_kind(s->index_type);
    if (kind != INDEX_FULLTEXT && kind != INDEX_RTREE) return;
    auto* e = length(s->elems) == 1 ? static_cast<IndexElem*>(lfirst(s->elems)) : nullptr;
    if (!e || e->args)
        om_raise(ERR_LVL_ERROR, ERR_IDX_KEY_ONE_COLUMN, kind == INDEX_RTREE ? "RTREE" : "FULL_TEXT", iname);
}

}  // namespace

bool idx_leads_with_table_keys(const Index* idx, const Table* t) { return leads_with_table_keys(idx, t); }

// An index of the same kind on the same keys is the same definition; another kind on
// those keys answers other searches (a full-text index beside a B-tree on one column).
static void exists_index(Table* t, IndexStmt* s) {
    char* keys = idx_key2str(s->elems);
    const int kind = index_kind(s->index_type);
    OMVar k = cata_i4_key(t->hdr.obj_id);
    CScan scan(t->hdr.db_id, sys_tables[SYSTAB_INDEXES], "TABLE_ID", &k, false);
    if (scan.begin())
        while (scan.next()) {
            char* other = get_field_str(&scan, "KEYS");
            if (other && strcasecmp(other, keys) == 0 && get_field_i4(&scan, "INDEX_TYPE") == kind)
                om_raise(ERR_LVL_ERROR, ERR_IDX_EXIST, s->name);
        }
    // a session-local temporary table's indexes live only in its descriptor
    if (t->temp_type == 1)
        foreach (c, t->indexes) {
            auto* idx = static_cast<Index*>(lfirst(c));
            if (idx->keys_text && strcasecmp(idx->keys_text, keys) == 0 && idx->kind == kind)
                om_raise(ERR_LVL_ERROR, ERR_IDX_EXIST, s->name);
        }
}

Index* create_index(IndexStmt* s, bool from_table_ddl) {
    Thd* thd = _curr_thd;
    int db = thd->db_id;
    const char* tname = s->table ? s->table : "";
    Table* t = open_table(db, tname, LOCK_X, ddl_wait_ms(s->wait));
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, tname);
    if (t->kind > TAB_IOT) om_raise2(ERR_LVL_ERROR, ERR_INDEX_ON_SPECIAL_TABLE);
    if (t->kind == TAB_IOT && t->iot_index) om_raise2(ERR_LVL_ERROR, ERR_IOT_EXTRA_INDEX);
    const char* iname = s->name ? s->name : "";
    if (get_index_id(db, t->hdr.obj_id, iname) > 0) om_raise(ERR_LVL_ERROR, ERR_IDX_EXIST, iname);
    foreach (c, t->indexes)
        if (ddl_name_eq(static_cast<Index*>(lfirst(c))->name, iname)) om_raise(ERR_LVL_ERROR, ERR_IDX_EXIST, iname);
    if (s->subpartitioning && !s->partitioning) om_raise(ERR_LVL_ERROR, ERR_TABLE_NOT_PARTITIONED, t->hdr.name);
    check_one_column_key(s, iname);
    if (t->temp_type != 1 && !from_table_ddl)
        ddl_check_auth(db, t->hdr.obj_id, t->hdr.schema_id, t->hdr.owner_id, OT_TABLE, DDL_OP_CREATE_INDEX);
    exists_index(t, s);

    MemCtx* tmem = t->hdr.mem;
    auto* idx = static_cast<Index*>(mc_alloc0(tmem, sizeof(Index)));
    idx->db_id = db;
    idx->table_id = t->hdr.obj_id;
    idx->temporary = t->temp_type;
    idx->table = t;
    idx->name = mc_strdup(tmem, iname);
    idx->mem = create_link_mem(tmem, true);
    idx->iot = t->kind == TAB_IOT;
    idx->auto_parti = t->auto_parti_type != 0;
    char* uk_name = nullptr;
    try {
        idx->index_id = new_index_id(t);
        form_index(t, idx, s);
        if (idx->kind == INDEX_FULLTEXT) {
            // Without a vocabulary and without a word length the splitter finds no word,
            // so the index would answer CONTAINS with nothing where a scan finds rows.
            if ((!s->vocable_table || !*s->vocable_table) && idx->word_len <= 0)
                om_raise(ERR_LVL_ERROR, ERR_FTIDX_NO_SPLIT, idx->name);
            ftidx_load_vocable(idx, s->vocable_table);
        }
        idx->IS_UNIQUE = idx->IS_UNIQUE || s->unique;
        idx->IS_PRIMARY = s->primary;
        if ((idx->IS_UNIQUE || idx->IS_PRIMARY) && idx->kind != INDEX_BTREE)
            om_raise2(ERR_LVL_ERROR, ERR_KEY_INDEX_NOT_BTREE);
        if (idx->kind == INDEX_RTREE) {
            // an R-tree keeps the extent of one spatial column (check_one_column_key)
            TypeID ty = idx->cols[0].type_id;
            if (ty < TYPE_GEOMETRY || ty > TYPE_POLYGON)
                om_raise(ERR_LVL_ERROR, ERR_COL_NOT_INDEXABLE, t->fields[idx->cols[0].field_no].name);
        }
        decide_locality(s, idx, t);
        process_idx_partis(s, idx);
        idx->keys_text = mc_strdup(tmem, idx_key2str(s->elems));
        if (t->temp_type != 1) {
            write_index_row(s, idx, t);
            if (idx->IS_UNIQUE && !from_table_ddl) {
                char buf[64];
                uk_name = mc_strdup(tmem, gen_obj_name("IDX_UK", &g_uk_name_counter, buf, sizeof buf));
                reg_constraint(db, t->hdr.obj_id, uk_name, 'U', idx->keys_text);
            }
            if (!idx->iot) reg_key_depends(idx, t);
        }
        open_parts(idx, t);
        pre_set_clip_flag(idx);
        idx->ready = 0;
        idx->valid = 1;
        mark_key_columns(t, idx);
        if (idx->iot) t->iot_index = idx;
        else t->indexes = mc_lappend(tmem, t->indexes, idx);
        index_build_with_retry(idx, t, {s->online != 0, s->parallel, s->parallel_b}, uk_name);
        if (from_table_ddl || t->temp_type == 1) return idx;
        reopen_table_index(t, idx->index_id, false);
        OMVar v{};
        if (uk_name) var_set_bytes(&v, uk_name, uint32_t(strlen(uk_name) + 1));
        ddl_notify(db, t->hdr.obj_id, DDL_CREATE_INDEX, idx->index_id, uk_name ? &v : nullptr);
        if (t->reg_modify) {
            table_chg_ops->modi_send_ddl(MODI_DDL_CREATE_INDEX, db, t->hdr.schema_id, OT_TABLE, t->hdr.obj_id,
                                         stmt_capture_text(curr_mem()));
            build_modify_key(t, true);
        }
    } catch (OMEx& e) {
        ErrSlotSave saved;
        // As in the build's own clean-up: a failed undo is traced, the statement's error
        // stays the one that stopped it (the transaction's rollback removes the rows).
        try {
            undo_index(t, idx);
        } catch (OMEx& c) {
            reg_sys_trace("BUILD_IDX", "undo of index %s.%s failed after error %d: errno %d", t->hdr.name, idx->name,
                          e.number, c.number);
            clear_error_slot();
        }
        saved.restore();
        throw;
    }
    return idx;
}

namespace {

void cre_index_body(Node* n) {
    IndexStmt* s = stmt_cast<IndexStmt>(n);
    Thd* thd = _curr_thd;
    ddl_audit(AUDIT_CLS_INDEX, 0, 0, s->name, OT_INDEX, DDL_OP_CREATE);
    const char* tname = s->table ? s->table : "";
    ObjInfo info = get_obj_info(thd->db_id, 0, tname);
    if (info.type != OBJ_TYPE_TABLE) {
        // the session's own temporary tables are not in the registry
        if (!get_temp_table(tname)) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, tname);
    } else {
        if (info.is_sys) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        if (using_table(thd->db_id, info.obj_id)) om_raise(ERR_LVL_ERROR, ERR_ALTER_TABLE_IN_USE, tname);
    }
    (void)create_index(s, false);
}

}  // namespace

void ddl_cre_index(Node* stmt) {
    ddl_run(cre_index_body, stmt);
    ddl_reg_command();
    // Only a bitmap index's bulk build writes its lets without redo, and only the
    // checkpoint makes them durable. Every other build logs what it writes (B-tree parts
    // and full-text leaves as whole blocks, row-by-row entries as items), and the commit
    // made that log durable: a checkpoint here would only write every dirty block of the
    // system while the statement waits (most of a small index's time, seconds on a busy
    // disk).
    const char* kind = stmt_cast<IndexStmt>(stmt)->index_type;
    if (kind && strcasecmp(kind, "BITMAP") == 0) sys_checkpoint();
}

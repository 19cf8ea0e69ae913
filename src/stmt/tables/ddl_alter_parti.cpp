// ddl_alter_parti.cpp: ALTER TABLE ... ADD, DROP and TRUNCATE PARTITION, run by the ALTER
// TABLE dispatcher as the table's owner. PARTI_NO stays 0-based and gapless in routing
// order in SYS_PARTIS, SYS_LOBS and every local index's SYS_IDX_PARTIS alike; dropped
// stores go only after the commit, truncated ones at once and outside the undo
// (DESIGN-tables.md "ALTER TABLE").
#include <string.h>

#include <vector>

#include "catalog/systables/cscan.h"
#include "catalog/tables/index_catalog.h"
#include "catalog/tables/partition.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "stmt/tables/ddl_alter.h"
#include "stmt/tables/ddl_index.h"
#include "stmt/tables/ddl_parti.h"
#include "storage/btree/btree.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "txn/recovery/checkpoint.h"
#include "txn/trans.h"
#include "types/value.h"

namespace {

constexpr int OT_TABLE = 5;
constexpr int PARTI_RANGE = 1, PARTI_HASH = 3;
constexpr int LOB_STORE_KIND = 2;
constexpr int INDEX_BTREE = 0;
constexpr int64_t INDEX_SETTLE_US = 3000000;  // before a local index partition is emptied

enum class Form { Add, Drop, Truncate };

uint64_t store_key(const Table* t) { return uint64_t(uint32_t(t->hdr.db_id)) << 32 | uint32_t(t->hdr.obj_id); }

int table_subs(const Table* t) { return t->subparti_type != 0 && t->subparti_num > 0 ? t->subparti_num : 1; }
int index_subs(const Index* i) { return i->SUBPARTI_TYPE != 0 && i->SUBPARTI_NUM > 0 ? i->SUBPARTI_NUM : 1; }

bool local_partitioned(const Index* i) { return i->IS_LOCAL && i->PARTI_TYPE != 0; }

// The opening of all three forms: the table in X (191), a system table (402, but for
// the audit trail's own schema user dropping or truncating with the AUDIT right), a
// temporary or file table (403), DROP of a hash partition (245), the ALTER right (168).
// An index-organised table keeps its partitions in its organising index, which these
// forms do not rewrite: 245 before anything changes.
Table* open_for_parti(AlterTableStmt* s, Form form) {
    Thd* thd = _curr_thd;
    int db = thd->db_id;
    const char* name = s->table ? s->table : "";
    Table* t = open_table(db, mc_strdup(curr_mem(), name), LOCK_X, ddl_wait_ms(s->wait));
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    if (t->hdr.is_sys) {
        bool audit_trail = form != Form::Add && ddl_name_eq(t->hdr.name, "SYS_AUDIT_RESULTS") &&
                           t->hdr.schema_id == thd->user_id;
        if (!audit_trail) om_raise(ERR_LVL_ERROR, ERR_SYS_TABLE_NO_ALTER, name);
        ddl_check_auth(db, 0, 0, 0, 0, DDL_OP_AUDIT);
    }
    if (t->temp_type > 0 || t->kind == TAB_FILE) om_raise(ERR_LVL_ERROR, ERR_TEMP_TABLE_NO_ALTER, name);
    if (form == Form::Drop && t->parti_type == PARTI_HASH) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    ddl_check_auth(db, t->hdr.obj_id, t->hdr.schema_id, t->hdr.owner_id, OT_TABLE, DDL_OP_ALTER);
    if (t->kind == TAB_IOT) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return t;
}

// The number of the partition the statement names (catalog-case rule); 399 when the
// table has no partition of that name.
int find_parti(Table* t, const char* name) {
    if (t->parti_type != 0 && t->parti_names)
        for (int p = 0; p < t->parti_num; p++)
            if (t->parti_names[p] && ddl_name_eq(t->parti_names[p], name)) return p;
    om_raise(ERR_LVL_ERROR, ERR_PART_NOT_FOUND, name);
    return -1;
}

// PARTI_NUM of the table's SYS_TABLES row.
void set_table_parti_num(int db, int table_id, int n) {
    Table* sys = sys_tables[SYSTAB_TABLES];
    OMVar k = cata_i4_key(table_id);
    CScan s(db, sys, "TABLE_ID", &k, true);
    if (!s.begin() || !s.next()) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "");
    Record* r = new_sys_record(sys);
    set_field_i4(r, sys, "PARTI_NUM", n);
    s.update(r);
}

// PARTI_NUM of the index's SYS_INDEXES row.
void set_index_parti_num(int db, int index_id, int n) {
    Table* sys = sys_tables[SYSTAB_INDEXES];
    OMVar k = cata_i4_key(index_id);
    CScan s(db, sys, "INDEX_ID", &k, true);
    if (!s.begin()) return;
    while (s.next()) {
        Record* r = new_sys_record(sys);
        set_field_i4(r, sys, "PARTI_NUM", n);
        s.update(r);
    }
}

// The reference that keeps the table's object lock across the commits of a rebuild.
struct TableLockRef {
    uint64_t res;
    explicit TableLockRef(uint64_t r) : res(r) { inc_lock_ref(res); }
    ~TableLockRef() { dec_lock_ref(res); }
    TableLockRef(const TableLockRef&) = delete;
    TableLockRef& operator=(const TableLockRef&) = delete;
};

// A rebuild empties and fills parts of the let kinds (B-tree, R-tree, full text, bitmap)
// only; any other global index is refused before the statement changes anything, as its
// rebuild could not run after the rows went.
void check_rebuildable_globals(AlterTableStmt* s, Table* t) {
    if (!s->rebuild_global_index) return;
    foreach (c, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        if (!idx->IS_LOCAL && !index_has_lets(idx->kind))
            om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
}

// The global indexes (every index not local) still hold entries of the rows that went:
// rebuilt from the table's rows followed by a checkpoint of the whole system, or marked
// not valid, unusable until a REINDEX.
void settle_global_indexes(AlterTableStmt* s) {
    Thd* thd = _curr_thd;
    int db = thd->db_id;
    const char* name = s->table ? s->table : "";
    Table* t = open_table(db, mc_strdup(curr_mem(), name), LOCK_X, ddl_wait_ms(s->wait));
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    int id = t->hdr.obj_id;
    std::vector<int> globals;
    foreach (c, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        if (!idx->IS_LOCAL) globals.push_back(idx->index_id);
    }
    if (!s->rebuild_global_index) {
        for (int i : globals) set_index_valid(db, i, false);
        close_table(t, 0);
        return;
    }
    if (!globals.empty()) {
        // A rebuild commits its index's not-valid mark before it empties the index, and
        // the partition change with it. Commit that change here and drop the stores it
        // released, so that a rebuild failing later leaves a consistent table (the
        // partition gone with its stores, the index not valid until a REINDEX) rather than
        // stores no catalog row names.
        TableLockRef keep(table_obj_lock(db, id));
        commit_trans(thd->trans);
        begin_trans(false, false);
        drop_delay_gstores();
        for (int i : globals) rebuild_idx_by_id(db, id, i);
    }
    if (Table* now = open_table(db, id, LOCK_NONE)) close_table(now, 0);
    sys_checkpoint();
}

// A list partition's stores and rows moved up one number from pos, in SYS_PARTIS,
// SYS_LOBS and every local partitioned index's SYS_IDX_PARTIS.
void free_list_position(Table* t, int pos) {
    int db = t->hdr.db_id, id = t->hdr.obj_id;
    shift_parti_rows(db, SYSTAB_PARTIS, "TABLE_ID", id, -1, pos);
    for (int c = 0; t->lob_cols && c < t->lob_field_num; c++)
        if (t->lob_cols[c].present) shift_parti_rows(db, SYSTAB_LOBS, "TABLE_ID", id, t->lob_cols[c].field_no, pos);
    foreach (c, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        if (local_partitioned(idx)) shift_parti_rows(db, SYSTAB_IDX_PARTIS, "INDEX_ID", idx->index_id, -1, pos);
    }
}

}  // namespace

std::vector<uint8_t> new_store_list(uint64_t key, int n, int copies, int kind, int encry) {
    std::vector<uint8_t> bytes(size_t(n) * 4);
    for (int j = 0; j < n; j++) {
        uint32_t g = create_gstore(key, copies, kind, encry, 0);
        // a rollback, or the repair after a crash before the commit, drops the new chain
        undo_reg_new_gstos(g, key, true);
        put_u32le(&bytes[size_t(j) * 4], g);
    }
    return bytes;
}


PartiBound* new_parti_bound(Table* table, char** names, int parti_num, const int32_t* keys, int key_num,
                            const char* name, List* values) {
    for (int p = 0; names && p < parti_num; p++)
        if (names[p] && ddl_name_eq(names[p], name)) om_raise(ERR_LVL_ERROR, ERR_SUBPART_NAME_REPEATED, name);
    if (length(values) != key_num) om_raise2(ERR_LVL_ERROR, ERR_PART_KEY_COUNT_DIFFERS);
    std::vector<PartiKeyType> types;
    for (int i = 0; i < key_num; i++) {
        const TField& f = table->fields[keys[i]];
        types.push_back({f.type, f.prec});
    }
    return parse_parti_key(types.data(), int(types.size()), values);
}

Key* parti_bound_key(const PartiBound* bound) {
    int n = bound->col_num;
    auto* key = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(n > 0 ? n : 1))));
    key->col_num = n;
    for (int i = 0; i < n; i++) {
        key->cols[i].type_id = bound->cols[i].type_id;
        key->cols[i].bound = bound->cols[i].is_max ? 1 : 0;
        key->cols[i].val = bound->cols[i].value;
    }
    return key;
}

int list_parti_position(Table* table, const int32_t* keys, int key_num, OMVar** bounds, int parti_num,
                        const PartiBound* bound) {
    // a bound-less new key sorts after everything
    if (bound->col_num == 0 || bound->cols[0].is_max) return parti_num;
    int n = bound->col_num < key_num ? bound->col_num : key_num;
    for (int p = 0; p < parti_num; p++) {
        const OMVar* old = bounds ? bounds[p] : nullptr;
        int order = 0;  // <0 the new key first, >0 after
        for (int i = 0; i < n && order == 0; i++) {
            const PartiBoundCol& nc = bound->cols[i];
            if (nc.is_max) {
                order = 1;
            } else if (!old) {
                order = -1;
            } else if (var_is_null(&nc.value)) {
                order = -1;
            } else if (var_is_null(&old[i])) {
                order = 1;
            } else {
                const TField& f = table->fields[keys[i]];
                if (!f.type || !f.type->cmp)
                    om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_CMP_FUNC, f.type_name ? f.type_name : "?");
                order = f.type->cmp(var_data(&nc.value), int(var_len(&nc.value)), var_data(&old[i]),
                                    int(var_len(&old[i])));
            }
        }
        if (order < 0) return p;
    }
    return parti_num;
}

void shift_parti_rows(int db, int systab, const char* key_col, int id, int col_no, int from) {
    Table* sys = sys_tables[systab];
    OMVar k = cata_i4_key(id), kc = cata_i4_key(col_no);
    CScan s(db, sys, key_col, &k, true);
    if (col_no >= 0) s.add_key("COL_NO", &kc);
    if (!s.begin()) return;
    // the scan's rows are read before the first change, so no row moves twice
    while (s.next()) {
        int p = get_field_i4(&s, "PARTI_NO");
        if (p < from) continue;
        Record* r = new_sys_record(sys);
        set_field_i4(r, sys, "PARTI_NO", p + 1);
        s.update(r);
    }
}

void drop_parti_row(int db, int systab, const char* key_col, int id, int col_no, int k) {
    Table* sys = sys_tables[systab];
    OMVar kv = cata_i4_key(id), kc = cata_i4_key(col_no);
    CScan s(db, sys, key_col, &kv, true);
    if (col_no >= 0) s.add_key("COL_NO", &kc);
    if (!s.begin()) return;
    while (s.next()) {
        int p = get_field_i4(&s, "PARTI_NO");
        if (p == k) {
            s.remove();
        } else if (p > k) {
            Record* r = new_sys_record(sys);
            set_field_i4(r, sys, "PARTI_NO", p - 1);
            s.update(r);
        }
    }
}

int ddl_add_table_parti(AlterTableStmt* s) {
    Table* t = open_for_parti(s, Form::Add);
    // a hash or unpartitioned table has no form of its own: 394 whatever the statement says
    if (s->bound_kind != t->parti_type || t->parti_type == PARTI_HASH) om_raise2(ERR_LVL_ERROR, ERR_PART_KIND_DIFFERS);
    const char* pname = s->partition ? s->partition : "";
    PartiBound* bound =
        new_parti_bound(t, t->parti_names, t->parti_num, t->parti_keys, t->parti_key_num, pname, s->parti_values);
    // a range bound must lie above every bound (and no MAXVALUES partition), a list value
    // must be new (and no OTHERVALUES partition)
    if (exist_parti(t, parti_bound_key(bound))) om_raise2(ERR_LVL_ERROR, ERR_PART_RANGE_OVERLAP);
    int count = t->parti_num;
    int pos = count;
    if (t->parti_type != PARTI_RANGE) {
        pos = list_parti_position(t, t->parti_keys, t->parti_key_num, t->parti_bounds, count, bound);
        if (pos < count) free_list_position(t, pos);
    }
    char* text = parti_key2str(s->parti_values);
    add_parti_rows(t, pos, pname, text);
    alter_send_to_modify_log(t);
    close_table(t, 0);
    return 0;
}

void add_parti_rows(Table* t, int pos, const char* pname, const char* bound_text) {
    int db = t->hdr.db_id, id = t->hdr.obj_id;
    int count = t->parti_num;
    uint64_t key = store_key(t);
    int subs = table_subs(t);
    Table* sys = sys_tables[SYSTAB_PARTIS];
    Record* r = new_sys_record(sys);
    set_field_i4(r, sys, "DB_ID", db);
    set_field_i4(r, sys, "TABLE_ID", id);
    set_field_i4(r, sys, "PARTI_NO", pos);
    set_field_str(r, sys, "PARTI_NAME", pname);
    if (bound_text) set_field_str(r, sys, "PARTI_VAL", bound_text);
    std::vector<uint8_t> stores = new_store_list(key, subs, t->copy_num, 0, t->encry_id);
    set_field_data(r, sys, "GSTO_NOS", stores.data(), int(stores.size()));
    set_field_bool(r, sys, "ONLINE", true);
    insert_table_row(sys, r, 0);
    set_table_parti_num(db, id, count + 1);
    for (int c = 0; t->lob_cols && c < t->lob_field_num; c++) {
        if (!t->lob_cols[c].present) continue;
        Table* lobs = sys_tables[SYSTAB_LOBS];
        Record* l = new_sys_record(lobs);
        set_field_i4(l, lobs, "DB_ID", db);
        set_field_i4(l, lobs, "TABLE_ID", id);
        set_field_i4(l, lobs, "PARTI_NO", pos);
        set_field_i4(l, lobs, "COL_NO", t->lob_cols[c].field_no);
        std::vector<uint8_t> lob = new_store_list(key, subs, t->copy_num, LOB_STORE_KIND, t->encry_id);
        set_field_data(l, lobs, "LOB_GSTOS", lob.data(), int(lob.size()));
        insert_table_row(lobs, l, 0);
    }
    // local indexes follow the table; global ones need nothing, the partition is empty
    foreach (c, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        if (local_partitioned(idx)) add_idx_parti_row(t, idx, pos, nullptr, nullptr);
    }
}

int ddl_drop_table_parti(AlterTableStmt* s) {
    Table* t = open_for_parti(s, Form::Drop);
    int db = t->hdr.db_id, id = t->hdr.obj_id;
    int k = find_parti(t, s->partition ? s->partition : "");
    if (t->parti_num <= 1) om_raise2(ERR_LVL_ERROR, ERR_DROP_ONLY_PARTITION);
    // the partitions an auto-extending table was made with stay
    if (t->auto_parti_type != 0 && k <= t->auto_parti_no) om_raise2(ERR_LVL_ERROR, ERR_DROP_FIXED_PARTITION);
    check_rebuildable_globals(s, t);
    uint64_t key = store_key(t);
    int subs = table_subs(t);
    // the stores go after the commit; a failed statement forgets them and keeps them
    for (int j = 0; j < subs; j++) delay_drop_gstores(t->gsto_nos[k * subs + j], key);
    drop_parti_row(db, SYSTAB_PARTIS, "TABLE_ID", id, -1, k);
    for (int c = 0; t->lob_cols && c < t->lob_field_num; c++) {
        LobCol& l = t->lob_cols[c];
        if (!l.present) continue;
        for (int j = 0; l.gsto_nos && j < subs; j++)
            if (l.gsto_nos[k * subs + j]) delay_drop_gstores(l.gsto_nos[k * subs + j], key);
        drop_parti_row(db, SYSTAB_LOBS, "TABLE_ID", id, l.field_no, k);
    }
    set_table_parti_num(db, id, t->parti_num - 1);
    foreach (c, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        if (!local_partitioned(idx)) continue;
        int isubs = index_subs(idx);
        for (int j = 0; idx->slots && j < isubs; j++)
            if (idx->slots[k * isubs + j].head) delay_drop_gstores(idx->slots[k * isubs + j].head, key);
        drop_parti_row(db, SYSTAB_IDX_PARTIS, "INDEX_ID", idx->index_id, -1, k);
        set_index_parti_num(db, idx->index_id, idx->PARTI_NUM - 1);
    }
    alter_send_to_modify_log(t);
    close_table(t, 0);
    settle_global_indexes(s);
    return 0;
}

int ddl_trunc_table_parti(AlterTableStmt* s) {
    Table* t = open_for_parti(s, Form::Truncate);
    int k = find_parti(t, s->partition ? s->partition : "");
    check_rebuildable_globals(s, t);
    // Emptied stores stay empty whatever follows, so every local index is known to have
    // a truncation before the first store is emptied.
    foreach (c, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        if (local_partitioned(idx) && !index_has_lets(idx->kind))
            om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
    int subs = table_subs(t);
    for (int j = 0; j < subs; j++) truncate_gstores(t->gsto_nos[k * subs + j]);
    for (int c = 0; t->lob_cols && c < t->lob_field_num; c++) {
        LobCol& l = t->lob_cols[c];
        for (int j = 0; l.present && l.gsto_nos && j < subs; j++)
            if (l.gsto_nos[k * subs + j]) truncate_gstores(l.gsto_nos[k * subs + j]);
    }
    foreach (c, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        if (!local_partitioned(idx)) continue;
        // other nodes' index writers settle before the stores go
        ddl_sleep_us(INDEX_SETTLE_US);
        truncate_index_parti(idx, k);
    }
    alter_send_to_modify_log(t);
    close_table(t, 0);
    settle_global_indexes(s);
    return 0;
}

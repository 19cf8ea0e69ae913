// ddl_alter_index.cpp: ALTER INDEX table.index RENAME TO, SLOW MODIFY ON / OFF and ADD
// PARTITION of a global range- or list-partitioned index, each inside the DDL frame with the
// table held in X and the session's schema switched to the table's for the worker's
// run only (DESIGN-tables.md "ALTER INDEX").
#include <string.h>

#include <string>
#include <vector>

#include "catalog/systables/cscan.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "catalog/tables/partition.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "stmt/ddl/ddl.h"
#include "stmt/tables/ddl_index.h"
#include "stmt/tables/ddl_parti.h"
#include "storage/btree/btree.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "types/value.h"

static void ddl_rename_index(Table* table, Index* idx, const char* new_name);
static void ddl_add_index_parti(AlterIndexStmt* stmt, Table* table, Index* idx);
static void ddl_set_idx_slow_modify(Table* table, Index* idx, bool on);

namespace {

constexpr int OT_TABLE = 5;
constexpr int OT_INDEX = 10;
constexpr int SUB_ADD_PARTI = 7, SUB_SLOW_ON = 17, SUB_SLOW_OFF = 18, SUB_RENAME = 22;
constexpr int PARTI_RANGE = 1;

// The thread's current schema as the worker found it, put back on every way out.
struct SchemaSwitch {
    Thd* thd;
    int saved;
    SchemaSwitch(Thd* t, int schema) : thd(t), saved(t->schema_id) { t->schema_id = schema; }
    ~SchemaSwitch() { thd->schema_id = saved; }
    SchemaSwitch(const SchemaSwitch&) = delete;
    SchemaSwitch& operator=(const SchemaSwitch&) = delete;
};

// Applies set to the index's SYS_INDEXES row (by TABLE_ID and INDEX_ID); false when
// there is none.
template <class Set>
bool update_index_row(Table* t, Index* idx, Set set) {
    Table* sys = sys_tables[SYSTAB_INDEXES];
    OMVar k = cata_i4_key(t->hdr.obj_id), ik = cata_i4_key(idx->index_id);
    CScan s(t->hdr.db_id, sys, "TABLE_ID", &k, true);
    s.add_key("INDEX_ID", &ik);
    if (!s.begin() || !s.next()) return false;
    Record* r = new_sys_record(sys);
    set(r, sys);
    s.update(r);
    return true;
}

void alter_index_body(Node* n) {
    auto* s = stmt_cast<AlterIndexStmt>(n);
    Thd* thd = _curr_thd;
    int db = thd->db_id;
    const char* whole = s->index ? s->index : "";
    int timeout = ddl_wait_ms(s->wait);
    ddl_audit(AUDIT_CLS_INDEX, thd->schema_id, 0, whole, OT_INDEX, DDL_OP_ALTER);
    // the index name follows the last full stop; the table part may carry its schema
    std::string name = whole;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) om_raise2(ERR_LVL_ERROR, ERR_INDEX_NAME_MISSING);
    std::string tname = name.substr(0, dot), iname = name.substr(dot + 1);
    Table* t = open_table(db, mc_strdup(curr_mem(), tname.c_str()), LOCK_X, timeout);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, tname.c_str());
    if (t->hdr.is_sys) om_raise(ERR_LVL_ERROR, ERR_SYS_TABLE_NO_ALTER, tname.c_str());
    if (t->temp_type == 1 || t->kind == TAB_FILE) om_raise(ERR_LVL_ERROR, ERR_TEMP_TABLE_NO_ALTER, tname.c_str());
    ddl_check_auth(db, t->hdr.obj_id, t->hdr.schema_id, t->hdr.owner_id, OT_TABLE, DDL_OP_INDEX);
    // an index-organised table's indexes are part of its organisation
    if (t->kind == TAB_IOT) om_raise(ERR_LVL_ERROR, ERR_IDX_NO_EXIST, iname.c_str());
    Index* idx = get_index(t, iname.c_str());
    if (!idx) om_raise(ERR_LVL_ERROR, ERR_IDX_NO_EXIST, iname.c_str());
    switch (s->sub_kind) {
        case SUB_ADD_PARTI: ddl_add_index_parti(s, t, idx); break;
        case SUB_SLOW_ON:
        case SUB_SLOW_OFF: ddl_set_idx_slow_modify(t, idx, s->sub_kind == SUB_SLOW_ON); break;
        case SUB_RENAME: ddl_rename_index(t, idx, s->new_name ? s->new_name : ""); break;
        default: break;
    }
}

}  // namespace

// RENAME TO: ERR_IDX_EXIST when the table has an index of that name; the row, notice 63 with
// the name, the cached index's name.
static void ddl_rename_index(Table* t, Index* idx, const char* new_name) {
    if (get_index(t, new_name)) om_raise(ERR_LVL_ERROR, ERR_IDX_EXIST, new_name);
    SchemaSwitch sw(_curr_thd, t->hdr.schema_id);
    int db = t->hdr.db_id;
    if (update_index_row(t, idx, [&](Record* r, Table* sys) { set_field_str(r, sys, "INDEX_NAME", new_name); })) {
        OMVar v{};
        var_set_bytes(&v, new_name, uint32_t(strlen(new_name)));
        (void)ddl_notify(db, t->hdr.obj_id, DDL_RENAME_INDEX, idx->index_id, &v);
    }
    idx->name = mc_strdup(idx->mem ? idx->mem : t->hdr.mem, new_name);
}

// SLOW_MODIFY of the row (notice 59 with the flag) and of the cached index.
static void ddl_set_idx_slow_modify(Table* t, Index* idx, bool on) {
    SchemaSwitch sw(_curr_thd, t->hdr.schema_id);
    int db = t->hdr.db_id;
    (void)update_index_row(t, idx, [&](Record* r, Table* sys) {
        OMVar v{};
        var_set_bool(&v, on ? 1 : 0);
        (void)ddl_notify(db, t->hdr.obj_id, DDL_IDX_SLOW_MODIFY, idx->index_id, &v);
        set_field_bool(r, sys, "SLOW_MODIFY", on);
    });
    idx->SLOW_MODIFY = on ? 1 : 0;
}

void add_idx_parti_row(Table* t, Index* idx, int pos, const char* name, const char* bound_text) {
    int db = t->hdr.db_id;
    // the new partition's stores: one, or one per sub-partition; a crash before the
    // commit drops them in the repair
    uint64_t store_key = uint64_t(uint32_t(db)) << 32 | uint32_t(t->hdr.obj_id);
    int subs = idx->SUBPARTI_TYPE != 0 && idx->SUBPARTI_NUM > 0 ? idx->SUBPARTI_NUM : 1;
    std::vector<uint8_t> list = new_store_list(store_key, subs, idx->COPY_NUM, 0, t->encry_id);
    Table* sys = sys_tables[SYSTAB_IDX_PARTIS];
    Record* r = new_sys_record(sys);
    set_field_i4(r, sys, "DB_ID", db);
    set_field_i4(r, sys, "INDEX_ID", idx->index_id);
    set_field_i4(r, sys, "PARTI_NO", pos);
    if (name) set_field_str(r, sys, "PARTI_NAME", name);
    if (bound_text) set_field_str(r, sys, "PARTI_VAL", bound_text);
    set_field_data(r, sys, "GSTO_NOS", list.data(), int(list.size()));
    insert_table_row(sys, r, 0);
    int count = idx->PARTI_NUM + 1;
    (void)update_index_row(t, idx, [&](Record* row, Table* st) { set_field_i4(row, st, "PARTI_NUM", count); });
}

// A partition added to a global range- or list-partitioned index: 394 another form (also
// an unpartitioned or hash index), 401 a local index, 462 a name in use, 395 a value
// count that is not the key count, 393 a bound an existing partition covers; a range
// partition goes last, a list one before the first partition whose value sorts after it
// (those after it renumbered); its stores (one, or one per sub-partition), its
// SYS_IDX_PARTIS row, PARTI_NUM + 1, the table reloaded and notice 26.
static void ddl_add_index_parti(AlterIndexStmt* s, Table* t, Index* idx) {
    SchemaSwitch sw(_curr_thd, t->hdr.schema_id);
    int db = t->hdr.db_id;
    if (s->bound_kind != idx->PARTI_TYPE) om_raise2(ERR_LVL_ERROR, ERR_PART_KIND_DIFFERS);
    if (idx->IS_LOCAL) om_raise2(ERR_LVL_ERROR, ERR_LOCAL_INDEX_ADD_PART);
    const char* pname = s->partition ? s->partition : "";
    PartiBound* bound = new_parti_bound(t, idx->parti_names, idx->PARTI_NUM, idx->parti_keys, idx->parti_key_num,
                                        pname, s->parti_values);
    if (exist_parti(idx, parti_bound_key(bound))) om_raise2(ERR_LVL_ERROR, ERR_PART_RANGE_OVERLAP);
    int pos = idx->PARTI_NUM;
    if (idx->PARTI_TYPE != PARTI_RANGE) {
        pos = list_parti_position(t, idx->parti_keys, idx->parti_key_num, idx->parti_bounds, idx->PARTI_NUM, bound);
        if (pos < idx->PARTI_NUM) shift_parti_rows(db, SYSTAB_IDX_PARTIS, "INDEX_ID", idx->index_id, -1, pos);
    }
    add_idx_parti_row(t, idx, pos, pname, parti_key2str(s->parti_values));
    int id = t->hdr.obj_id;
    close_table(t, 0);
    if (open_table(db, id, LOCK_NONE)) (void)ddl_notify(db, id, DDL_ALTER_OBJ, 0, nullptr);
}

void ddl_alter_index(Node* stmt) { ddl_run(alter_index_body, stmt); }

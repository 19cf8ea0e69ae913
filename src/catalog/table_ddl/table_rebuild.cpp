// table_rebuild.cpp: the table rebuild: old-rows image, fresh stores in the catalog, the
// row copy in an autonomous transaction, old stores queued for after the commit. Every
// new store is registered in the undo, so a failure or a crash before the DDL commits
// leaves the old definition over its old stores (DESIGN-table-ddl.md "Table rebuild").
#include "catalog/table_ddl/table_rebuild.h"

#include <string.h>

#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/ids.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_open.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/containers/name_gen.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "nodes/analyze_names.h"
#include "nodes/parse_nodes.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table.h"
#include "txn/trans.h"
#include "types/convert.h"
#include "types/value.h"

namespace {

void no_import(int, const char*) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

uint64_t store_key(int db, int table_id) { return uint64_t(uint32_t(db)) << 32 | uint32_t(table_id); }

template <typename T>
T* dup_array(MemCtx* mem, const T* src, int n) {
    if (!src || n <= 0) return nullptr;
    auto* out = static_cast<T*>(mc_alloc(mem, sizeof(T) * size_t(n)));
    memcpy(out, src, sizeof(T) * size_t(n));
    return out;
}

char* dup_str(MemCtx* mem, const char* s) { return s ? mc_strdup(mem, s) : nullptr; }

char** dup_names(MemCtx* mem, char* const* src, int n) {
    if (!src || n <= 0) return nullptr;
    auto** out = static_cast<char**>(mc_alloc0(mem, sizeof(char*) * size_t(n)));
    for (int i = 0; i < n; i++) out[i] = dup_str(mem, src[i]);
    return out;
}

uint8_t* all_online(MemCtx* mem, int n) {
    if (n <= 0) return nullptr;
    auto* b = static_cast<uint8_t*>(mc_alloc(mem, size_t(n + 7) / 8));
    memset(b, 0xFF, size_t(n + 7) / 8);
    return b;
}

int slot_count(int parti_num, int subparti_num) {
    return (parti_num > 0 ? parti_num : 1) * (subparti_num > 0 ? subparti_num : 1);
}

Index* dup_iot_index(MemCtx* mem, Table* owner, const Index* src) {
    auto* idx = static_cast<Index*>(mc_alloc0(mem, sizeof(Index)));
    *idx = *src;
    idx->index_id = 0;
    idx->name = "";
    idx->table = owner;
    idx->key_types = dup_array(mem, src->key_types, src->key_num);
    idx->cols = dup_array(mem, src->cols, src->key_num);
    int n = slot_count(src->PARTI_NUM, src->SUBPARTI_NUM);
    idx->slots = dup_array(mem, src->slots, n);
    idx->parti_keys = dup_array(mem, src->parti_keys, src->parti_key_num);
    idx->parti_names = dup_names(mem, src->parti_names, src->PARTI_NUM);
    idx->subparti_keys = dup_array(mem, src->subparti_keys, src->subparti_key_num);
    idx->subparti_names = dup_names(mem, src->subparti_names, src->SUBPARTI_NUM);
    return idx;
}

// Fresh stores for one catalog row that holds a store list: GSTO_NO of an unpartitioned
// row, else GSTO_NOS (32-bit little-endian, one per subpartition) of its partition rows.
struct StoreMaker {
    uint64_t key;
    int copies;
    int encry;
    uint32_t make() {
        uint32_t g = create_gstore(key, copies, 0, encry, 0);
        // a rollback, or the repair after a crash, drops it
        undo_reg_new_gstos(g, key, true);
        return g;
    }
};

// Rewrites GSTO_NOS of every partition row (systab, key_col = id); the old lists are
// queued for a drop after the commit when queue_old is set.
void renew_parti_rows(int db, int systab, const char* key_col, int id, int subs, StoreMaker& mk, bool queue_old) {
    OMVar k = cata_i4_key(id);
    CScan s(db, sys_tables[systab], key_col, &k, true);
    if (!s.begin()) return;
    int per = subs > 1 ? subs : 1;
    while (s.next()) {
        if (queue_old) {
            const uint8_t* b = get_field_bin(&s, "GSTO_NOS");
            int n = b ? get_field_len(&s, "GSTO_NOS") / 4 : 0;
            for (int i = 0; i < n; i++)
                if (uint32_t g = get_u32le(b + 4 * i)) delay_drop_gstores(g, mk.key);
        }
        std::vector<uint8_t> bytes(size_t(per) * 4);
        for (int j = 0; j < per; j++) put_u32le(&bytes[size_t(j) * 4], mk.make());
        Record* r = new_sys_record(sys_tables[systab]);
        set_field_data(r, sys_tables[systab], "GSTO_NOS", bytes.data(), int(bytes.size()));
        s.update(r);
    }
}

// One SYS_INDEXES row (current in s): new stores for the index; the old ones queued when
// queue_old is set.
void renew_index_row(int db, CScan& s, StoreMaker mk, bool queue_old) {
    Table* sys = sys_tables[SYSTAB_INDEXES];
    int index_id = get_field_i4(&s, "INDEX_ID");
    mk.copies = get_field_i4(&s, "COPY_NUM");
    if (get_field_i4(&s, "PARTI_TYPE") == 0) {
        if (queue_old)
            if (uint32_t old = uint32_t(get_field_i4(&s, "GSTO_NO"))) delay_drop_gstores(old, mk.key);
        Record* r = new_sys_record(sys);
        set_field_i4(r, sys, "GSTO_NO", int32_t(mk.make()));
        s.update(r);
        return;
    }
    renew_parti_rows(db, SYSTAB_IDX_PARTIS, "INDEX_ID", index_id, get_field_i4(&s, "SUBPARTI_NUM"), mk, queue_old);
}

// The live column of that name in the image, or -1.
int image_column(Table* t, const char* name) {
    for (int i = 0; i < t->field_num; i++)
        if (!t->fields[i].deleted && t->fields[i].name && cata_name_cmp(t->fields[i].name, name) == 0) return i;
    return -1;
}

std::string copy_statement(Table* old_rows, Table* rebuilt) {
    std::string targets, selects;
    for (int i = 0; i < rebuilt->field_num; i++) {
        const TField& f = rebuilt->fields[i];
        if (f.deleted) continue;
        if (!targets.empty()) {
            targets += ",";
            selects += ",";
        }
        std::string name = quote_name(f.name);
        targets += name;
        int o = image_column(old_rows, f.name);
        if (o >= 0 && can_convert(old_rows->fields[o].type->type_id, old_rows->fields[o].prec, f.type->type_id, f.prec)) {
            selects += name;
        } else if (char* def = o < 0 ? get_field_def_val(rebuilt->hdr.db_id, rebuilt->hdr.obj_id, i) : nullptr) {
            selects += def;
        } else {
            selects += "null";
        }
    }
    return "IMPORT TABLE " + quote_name(rebuilt->hdr.name) + "(" + targets + ") FROM SELECT " + selects + " FROM " +
           quote_name(old_rows->hdr.name) + ";";
}

}  // namespace

const TableTransferOps table_transfer_ops_default = {no_import};
const TableTransferOps* table_transfer_ops = &table_transfer_ops_default;

ListedImage::ListedImage(DBC* d, Table* t) : dbc(d), image(t), real_id(t->hdr.obj_id) {
    image->hdr.obj_id = alloc_temp_oid();
    add_session_temp_table(dbc, image);
}

ListedImage::~ListedImage() {
    remove_session_temp_table(dbc, image);
    image->hdr.obj_id = real_id;
}

Table* dup_temp_table(Table* src) {
    MemCtx* mem = curr_mem();
    auto* t = static_cast<Table*>(mc_alloc0(mem, sizeof(Table)));
    char name[64];
    gen_obj_name("ALT_TMP_", &g_obj_name_counter, name, sizeof name);
    t->hdr.obj_id = src->hdr.obj_id;
    t->hdr.db_id = src->hdr.db_id;
    t->hdr.schema_id = src->hdr.schema_id;
    t->hdr.owner_id = src->hdr.owner_id;
    t->hdr.obj_type = OBJ_TYPE_TABLE;
    t->hdr.name = mc_strdup(mem, name);
    t->hdr.mem = mem;
    t->kind = src->kind;
    t->charset_id = src->charset_id;
    t->copy_num = src->copy_num;
    t->encry_id = src->encry_id;
    t->field_num = src->field_num;
    t->lob_field_num = src->lob_field_num;
    t->fields = dup_array(mem, src->fields, src->field_num);
    for (int i = 0; i < t->field_num; i++) {
        t->fields[i].name = dup_str(mem, src->fields[i].name);
        t->fields[i].type_name = dup_str(mem, src->fields[i].type_name);
    }
    // large-object values are read through the table's own large-object stores
    t->lob_cols = src->lob_cols;
    t->record_num = src->record_num;
    t->parti_type = src->parti_type;
    t->parti_num = src->parti_num;
    t->parti_key_num = src->parti_key_num;
    t->parti_keys = dup_array(mem, src->parti_keys, src->parti_key_num);
    t->parti_names = dup_names(mem, src->parti_names, src->parti_num);
    t->parti_bounds = src->parti_type == 3 ? nullptr : dup_array(mem, src->parti_bounds, src->parti_num);
    t->parti_online = all_online(mem, src->parti_num);
    t->subparti_type = src->subparti_type;
    t->subparti_num = src->subparti_num;
    t->subparti_key_num = src->subparti_key_num;
    t->subparti_keys = dup_array(mem, src->subparti_keys, src->subparti_key_num);
    t->subparti_names = dup_names(mem, src->subparti_names, src->subparti_num);
    t->subparti_bounds = src->subparti_type == 3 ? nullptr : dup_array(mem, src->subparti_bounds, src->subparti_num);
    int slots = slot_count(src->parti_num, src->subparti_num);
    t->gsto_no = src->gsto_no;
    if (src->parti_num > 0 && src->gsto_nos != &src->gsto_no) {
        t->gsto_nos = dup_array(mem, src->gsto_nos, slots);
        t->parti_rec_nums = static_cast<int64_t*>(mc_alloc0(mem, sizeof(int64_t) * size_t(slots)));
    } else {
        t->gsto_nos = &t->gsto_no;
        t->parti_rec_nums = &t->record_num;
    }
    if (src->kind == TAB_IOT && src->iot_index) {
        t->iot_index = dup_iot_index(mem, t, src->iot_index);
        t->indexes = mc_lappend(mem, nullptr, t->iot_index);
    }
    return t;
}

void recreate_table_stores(int db, int table_id, int primary_index_id, int encryptor) {
    StoreMaker mk{store_key(db, table_id), 1, encryptor};
    if (primary_index_id == 0) {
        Table* sys = sys_tables[SYSTAB_TABLES];
        OMVar k = cata_i4_key(table_id);
        CScan s(db, sys, "TABLE_ID", &k, true);
        if (!s.begin() || !s.next()) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "");
        mk.copies = get_field_i4(&s, "COPY_NUM");
        int subs = get_field_i4(&s, "SUBPARTI_NUM");
        if (get_field_i4(&s, "PARTI_TYPE") == 0) {
            Record* r = new_sys_record(sys);
            set_field_i4(r, sys, "GSTO_NO", int32_t(mk.make()));
            s.update(r);
        } else {
            renew_parti_rows(db, SYSTAB_PARTIS, "TABLE_ID", table_id, subs, mk, false);
        }
    }
    // The indexes: the organising index of an index-organised table holds the rows (its
    // old stores are the image's, dropped by drop_table_stores); every other index gets
    // empty stores too, since the copy enters each row anew and the old entries name
    // rows of the old stores.
    OMVar k = cata_i4_key(table_id);
    CScan s(db, sys_tables[SYSTAB_INDEXES], "TABLE_ID", &k, true);
    if (!s.begin()) return;
    while (s.next()) {
        bool organising = primary_index_id != 0 && get_field_i4(&s, "INDEX_ID") == primary_index_id;
        renew_index_row(db, s, mk, !organising);
    }
}

void drop_table_stores(Table* t) {
    uint64_t key = store_key(t->hdr.db_id, t->hdr.obj_id);
    if (t->kind == TAB_IOT) {
        Index* idx = t->iot_index;
        if (!idx || !idx->slots) return;
        int n = slot_count(idx->PARTI_NUM, idx->SUBPARTI_NUM);
        for (int i = 0; i < n; i++)
            if (idx->slots[i].head) delay_drop_gstores(idx->slots[i].head, key);
        return;
    }
    int n = t->parti_num > 0 ? slot_count(t->parti_num, t->subparti_num) : 1;
    for (int i = 0; i < n; i++)
        if (t->gsto_nos && t->gsto_nos[i]) delay_drop_gstores(t->gsto_nos[i], key);
}

void transfer_table_rows(Table* old_rows, Table* rebuilt) {
    Thd* thd = _curr_thd;
    DBC* dbc = thd->session;
    int db = rebuilt->hdr.db_id, table_id = rebuilt->hdr.obj_id;
    std::string name = rebuilt->hdr.name ? rebuilt->hdr.name : "";
    rebuilt->row_transfer = 1;
    std::string text = copy_statement(old_rows, rebuilt);
    begin_autonomous_trans();
    try {
        // the image's name resolves only among the session's temporary tables
        if (!dbc) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        {
            ListedImage listed(dbc, old_rows);
            table_transfer_ops->import_text(db, text.c_str());
        }
        rebuilt->row_transfer = 0;
        (void)pop_autonomous_trans();
    } catch (OMEx& e) {
        // whatever the level, the copy's own transaction ends here: the statement's
        // rollback must find its own transaction bound again
        int level = e.level, number = e.number;
        ErrSlot err;
        err.save(thd);
        rollback_trans(thd->trans);
        (void)pop_autonomous_trans();
        reg_sys_trace("ALT_TAB", "rebuild table(%s) data failed,error(%d,%s)", name.c_str(), err.number, err.text);
        rebuilt->row_transfer = 0;
        // Closed before the rollback: the rollback closes whatever descriptor the cache
        // holds for the table (it was published under the statement's X lock), so a
        // close after it would free the descriptor a second time.
        close_table(rebuilt, 0);
        // The statement's new stores are in its undo: its rollback queues them and they
        // go at once, while everything else the statement queued is kept.
        forget_delay_gstores();
        rollback_trans(thd->trans);
        drop_delay_gstores();
        // the other nodes were told of the new stores before the copy
        (void)ddl_notify(db, table_id, DDL_ALTER_OBJ, 0, nullptr);
        err.restore(thd);
        throw_ex(level, number);
    }
}

Table* open_rebuilt_table(int db, int table_id) {
    // A descriptor published after the caller's own left the cache was loaded over the
    // old stores (the analysis of a CHECK or default text opens the table while the
    // dependencies are rebuilt): the copy would enter its rows into the old stores and
    // indexes. It goes without touching the store caches, which the image still reads.
    if (OMDBObj* o = cache_get_obj(db, table_id); o && o->obj_type == OBJ_TYPE_TABLE) {
        auto* stale = reinterpret_cast<Table*>(o);
        // (a session's temporary table is never rebuilt, and its close would drop its stores)
        if (stale->temp_type == 0) {
            close_table(stale, 1);
            free_table(stale);
        }
    }
    return open_table(db, table_id, LOCK_NONE);
}

Table* open_rebuildable_table(int db, const char* name) {
    Table* t = open_table(db, name, LOCK_NONE, -1);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    if (t->hdr.is_sys) om_raise(ERR_LVL_ERROR, ERR_SYS_TABLE_NO_ALTER, name);
    if (t->temp_type != 0) om_raise(ERR_LVL_ERROR, ERR_TEMP_TABLE_NO_ALTER, name);
    if (t->kind != TAB_HEAP && t->kind != TAB_IOT) om_raise2(ERR_LVL_ERROR, ERR_SPECIAL_TABLE_NO_ALTER);
    return t;
}

void rebuild_table_store(AlterTableStmt* stmt) {
    Thd* thd = _curr_thd;
    int db = thd->db_id;
    const char* name = stmt->table ? stmt->table : "";
    Table* t = open_rebuildable_table(db, name);
    Table* image = dup_temp_table(t);
    int table_id = t->hdr.obj_id, schema_id = t->hdr.schema_id;
    int primary = t->kind == TAB_IOT && t->iot_index ? t->iot_index->index_id : 0;
    // kept allocated: the image shares its partition bounds and large-object columns
    close_table(t, 1);
    Table* rebuilt = nullptr;
    try {
        recreate_table_stores(db, table_id, primary, image->encry_id);
        rebuilt = open_rebuilt_table(db, table_id);
        if (!rebuilt) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
        (void)ddl_notify(db, table_id, DDL_ALTER_OBJ, 1, nullptr);
        transfer_table_rows(image, rebuilt);
    } catch (OMEx&) {
        // out of the cache already: the next open loads what the rollback left
        free_table(t);
        throw;
    }
    drop_table_stores(image);
    free_table(t);
    rebuild_tab_depends(db, schema_id, table_id);
    if (rebuilt->indexes) reopen_table_indexes(rebuilt);
}

void rebld_tab_data_policy(Table* t, const char* column, int column_no, const char* default_text, int policy_id,
                           int option_flags) {
    int db = t->hdr.db_id, table_id = t->hdr.obj_id;
    std::string name = t->hdr.name ? t->hdr.name : "";
    Table* image = dup_temp_table(t);
    int primary = t->kind == TAB_IOT && t->iot_index ? t->iot_index->index_id : 0;
    {
        Table* sys = sys_tables[SYSTAB_TABLES];
        OMVar k = cata_i4_key(table_id);
        CScan s(db, sys, "TABLE_ID", &k, true);
        if (s.begin() && s.next()) {
            Record* r = new_sys_record(sys);
            set_field_i4(r, sys, "OLS_PID", policy_id);
            set_field_i4(r, sys, "OLS_COL_NO", column_no);
            set_field_i4(r, sys, "OLS_COL_OPT", option_flags);
            s.update(r);
        }
    }
    // BIGINT, nullable, no identity, no collation or comment; the default is what fills
    // every copied row
    (void)reg_attr(db, table_id, column, column_no, 0, "BIGINT", 8, false, false, false, 0, 'n', nullptr, default_text,
                   nullptr, 0);
    set_table_field_num(db, table_id, column_no + 1);
    recreate_table_stores(db, table_id, primary, image->encry_id);
    // kept allocated: the image shares its partition bounds and large-object columns
    close_table(t, 1);
    Table* rebuilt = nullptr;
    try {
        rebuilt = open_rebuilt_table(db, table_id);
        if (!rebuilt) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name.c_str());
        transfer_table_rows(image, rebuilt);
    } catch (OMEx&) {
        // out of the cache already and no longer read by the image: the next open loads
        // the definition the rollback left
        free_table(t);
        throw;
    }
    drop_table_stores(image);
    free_table(t);
    if (rebuilt->indexes) reopen_table_indexes(rebuilt);
}

// index_drop.cpp: dropping one index of a table: its catalog rows, its stores (queued
// until commit, like a table's) and its part of the loaded descriptor; DROP INDEX by
// name with its privilege and foreign-key checks. The caller's transaction holds every
// row change; the table's X object lock keeps statements off the descriptor meanwhile.
#include "catalog/drops/index_drop.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/systables/cscan.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/registry/depends.h"
#include "catalog/drops/drop_int.h"
#include "catalog/tables/index_catalog.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/security/security.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/tables/table_open.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table_cons.h"
#include "txn/trans.h"

namespace {

constexpr int OP_DROP_INDEX = 13;  // dropping one of a table's indexes (the INDEX right on the table)
constexpr int INDEX_BTREE = 0;

uint64_t obj_key(int db, int id) { return uint64_t(uint32_t(db)) << 32 | uint32_t(id); }

// The parent-key half of a foreign key's DEFINE, "(child keys)(parent keys)"; "" when
// the text has no second group.
std::string parent_keys(const char* define) {
    const char* open = define ? strchr(define, ')') : nullptr;
    if (!open || !(open = strchr(open, '('))) return {};
    const char* close = strrchr(open, ')');
    return close ? std::string(open + 1, close) : std::string(open + 1);
}

// Deletes the table's 'P' and 'U' rows whose DEFINE equals the key text.
void remove_uk_constraint_rows(int db, int table_id, const char* keys) {
    OMVar k = cata_i4_key(table_id);
    CScan s(db, sys_tables[SYSTAB_CONSTRAINTS], "TABLE_ID", &k, true);
    if (!s.begin()) return;
    while (s.next()) {
        char t = get_field_char(&s, "CONS_TYPE");
        if (t != 'P' && t != 'U') continue;
        char* def = get_field_str(&s, "DEFINE");
        if (def && keys && cata_name_cmp(def, keys) == 0) s.remove();
    }
}

// The descriptor's hold on the index: its parts closed, its chains out of this node's
// store cache, its own memory released and the index off the table's list.
void forget_index(Table* t, Index* idx) {
    int slots = (idx->PARTI_NUM < 1 ? 1 : idx->PARTI_NUM) * (idx->SUBPARTI_NUM < 1 ? 1 : idx->SUBPARTI_NUM);
    for (int i = 0; idx->slots && i < slots; i++) {
        if (idx->kind == INDEX_BTREE) close_btidx_parti(idx, i);
        if (idx->slots[i].head) cache_clear_gstores(idx->slots[i].head);
        idx->slots[i].head = 0;
    }
    List* kept = nullptr;
    foreach (c, t->indexes)
        if (lfirst(c) != idx) kept = mc_lappend(t->hdr.mem, kept, lfirst(c));
    t->indexes = kept;
    // The unique or primary key the index backed goes with it: its rows are deleted, and an
    // entry left in the descriptor would check new rows through the freed index.
    List* cons = nullptr;
    foreach (c, t->constraints) {
        auto* k = static_cast<Constraint*>(lfirst(c));
        if (k->kind == CONS_UNIQUE && static_cast<CheckUKey*>(k)->index == idx) continue;
        cons = mc_lappend(t->hdr.mem, cons, k);
    }
    t->constraints = cons;
    if (t->iot_index == idx) t->iot_index = nullptr;
    if (idx->mem) destroy_mem_ctx(idx->mem);
    idx->mem = nullptr;
    idx->slots = nullptr;
}

// The rows of the table's index index_id dropped; false when it has no SYS_INDEXES row.
bool drop_index_by_id(int db, int table_id, int index_id) {
    OMVar kt = cata_i4_key(table_id), ki = cata_i4_key(index_id);
    CScan s(db, sys_tables[SYSTAB_INDEXES], "TABLE_ID", &kt, true);
    s.add_key("INDEX_ID", &ki);
    if (!s.begin() || !s.next()) return false;
    if (get_field_bool(&s, "IS_PRIMARY") || get_field_bool(&s, "IS_UNIQUE")) {
        char* keys = get_field_str(&s, "KEYS");
        remove_uk_constraint_rows(db, table_id, keys);
    }
    StoreQueue q{obj_key(db, table_id)};
    drop_index_rows(db, s, q);
    return true;
}

// The table and index named by DROP INDEX: "table.index" (the table part as open_table
// reads it) or an index of a table of the session's current schema.
struct Named {
    int table_id = 0;
    int index_id = 0;
};

Named find_named_index(int db, const char* name) {
    Named n;
    const char* dot = strrchr(name, '.');
    if (dot) {
        std::string tab(name, dot);
        ObjInfo info = get_obj_info(db, 0, tab.c_str());
        if (info.type != OBJ_TYPE_TABLE) {
            // open_table resolves a schema part and the session's temporary tables
            Table* t = open_table(db, tab.c_str(), LOCK_NONE, -1);
            if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, tab.c_str());
            n.table_id = t->hdr.obj_id;
        } else {
            n.table_id = info.obj_id;
        }
        n.index_id = get_index_id(db, n.table_id, dot + 1);
        return n;
    }
    int schema = _curr_thd ? _curr_thd->schema_id : 0;
    CScan s(db, sys_tables[SYSTAB_INDEXES], nullptr, nullptr, false);
    if (!s.begin()) return n;
    while (s.next()) {
        char* iname = get_field_str(&s, "INDEX_NAME");
        if (!iname || cata_name_cmp(iname, name) != 0) continue;
        int tid = get_field_i4(&s, "TABLE_ID");
        ObjInfo info = get_obj_info(db, tid);
        if (info.type != OBJ_TYPE_TABLE || info.schema_id != schema) continue;
        // Two tables of the schema with an index of this name: the name does not say
        // which, and dropping the wrong one cannot be undone by the user.
        if (n.index_id) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, name);
        n.table_id = tid;
        n.index_id = get_field_i4(&s, "INDEX_ID");
    }
    return n;
}

// After a failed drop the rows are back but the descriptor lacks the index: the table
// leaves the cache so that its next open reads it again.
void close_after_failure(void* data, bool) {
    uint64_t key = uint64_t(uintptr_t(data));
    int db = int(key >> 32), id = int(uint32_t(key));
    OMDBObj* o = cache_get_obj(db, id);
    if (o && o->obj_type == OBJ_TYPE_TABLE && o->db_id == db && o->obj_id == id) {
        Table* t = reinterpret_cast<Table*>(o);
        if (!t->temp_type) close_table(t, 0);
    }
}

}  // namespace

void drop_index_rows(int db, CScan& s, StoreQueue& q) {
    int index_id = get_field_i4(&s, "INDEX_ID");
    q.add(uint32_t(get_field_i4(&s, "GSTO_NO")));
    delete_rows(db, SYSTAB_IDX_PARTIS, "INDEX_ID", index_id, &q, "GSTO_NOS");
    delete_rows(db, SYSTAB_IDX_SUBPARTIS, "INDEX_ID", index_id);
    remove_depend(db, index_id);
    s.remove();
}

void drop_index(Index* idx) {
    Table* t = idx->table;
    int db = t->hdr.db_id;
    drop_index_by_id(db, t->hdr.obj_id, idx->index_id);
    if (_curr_thd && _curr_thd->trans) {
        void* key = reinterpret_cast<void*>(uintptr_t(obj_key(db, t->hdr.obj_id)));
        on_trans_abort(close_after_failure, key);
        on_cmd_err(close_after_failure, key);
    }
    forget_index(t, idx);
}

void drop_uk_index(Table* t, const char* keys) {
    int db = t->hdr.db_id;
    OMVar k = cata_i4_key(t->hdr.obj_id);
    int index_id = 0;
    {
        CScan s(db, sys_tables[SYSTAB_INDEXES], "TABLE_ID", &k, false);
        if (s.begin())
            while (s.next() && !index_id) {
                char* kt = get_field_str(&s, "KEYS");
                if (kt && keys && cata_name_cmp(kt, keys) == 0) index_id = get_field_i4(&s, "INDEX_ID");
            }
    }
    if (!index_id) return;
    if (Index* idx = get_index(t, index_id); idx && idx->index_id == index_id) {
        drop_index(idx);
        return;
    }
    drop_index_by_id(db, t->hdr.obj_id, index_id);
}

namespace {

// Acts on every foreign-key row of another table (or of this one) that references that
// key of the table; answers the referencing tables, each once.
template <class Act>
std::vector<int> each_fk_ref(int db, int table_id, const char* keys, Act act) {
    std::vector<int> children;
    OMVar k = cata_i4_key(table_id);
    CScan s(db, sys_tables[SYSTAB_CONSTRAINTS], "REF_TABLE_ID", &k, true);
    if (!keys || !s.begin()) return children;
    while (s.next()) {
        if (get_field_char(&s, "CONS_TYPE") != 'F') continue;
        if (cata_name_cmp(parent_keys(get_field_str(&s, "DEFINE")).c_str(), keys) != 0) continue;
        int child = get_field_i4(&s, "TABLE_ID");
        act(s);
        if (std::find(children.begin(), children.end(), child) == children.end()) children.push_back(child);
    }
    return children;
}

// The referencing tables load their foreign keys again from the rows, here and on the
// other nodes; the table itself is reloaded by its caller.
void forget_cached_children(int db, int table_id, const std::vector<int>& children) {
    for (int child : children)
        if (child != table_id) invalidate_obj(db, OBJ_TYPE_TABLE, child, false, true);
}

}  // namespace

void drop_fk_constraints(int db, Table* table, const char* keys) {
    int id = table->hdr.obj_id;
    forget_cached_children(db, id, each_fk_ref(db, id, keys, [](CScan& s) { s.remove(); }));
}

void cata_enable_fk_constraints(int db, Table* table, const char* keys, bool enable) {
    int id = table->hdr.obj_id;
    Table* sys = sys_tables[SYSTAB_CONSTRAINTS];
    forget_cached_children(db, id, each_fk_ref(db, id, keys, [&](CScan& s) {
                               Record* r = new_sys_record(sys);
                               set_field_bool(r, sys, "ENABLE", enable);
                               s.update(r);
                           }));
}

bool have_fk_depend(int db, int table_id, const char* keys) {
    OMVar k = cata_i4_key(table_id);
    CScan s(db, sys_tables[SYSTAB_CONSTRAINTS], "REF_TABLE_ID", &k, false);
    if (!s.begin()) return false;
    while (s.next()) {
        if (get_field_char(&s, "CONS_TYPE") != 'F') continue;
        char* def = get_field_str(&s, "DEFINE");
        if (keys && cata_name_cmp(parent_keys(def).c_str(), keys) == 0) return true;
    }
    return false;
}

void drop_index(int db, const char* name) {
    if (!name || !*name) om_raise(ERR_LVL_ERROR, ERR_IDX_NO_EXIST, "");
    Named n = find_named_index(db, name);
    if (!n.index_id) om_raise(ERR_LVL_ERROR, ERR_IDX_NO_EXIST, name);
    ObjInfo info = get_obj_info(db, n.table_id);
    int user = _curr_thd ? _curr_thd->user_id : 0;
    if (!sys_check_auth(db, user, n.table_id, info.schema_id, info.owner_id, OBJ_TYPE_TABLE, OP_DROP_INDEX))
        om_raise(ERR_LVL_ERROR, ERR_NO_AUTH);
    // Compiled objects over the table (views, routines) are closed and compiled again.
    invalidate_depend_objs(db, OBJ_TYPE_TABLE, n.table_id, g_ddl_timeout, true, false, true);
    Table* t = open_table(db, n.table_id, LOCK_X);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, info.name ? info.name : name);
    Index* idx = get_index(t, n.index_id);
    if (!idx || idx->index_id != n.index_id) om_raise(ERR_LVL_ERROR, ERR_IDX_NO_EXIST, name);
    // The organising index holds an index-organised table's rows: it goes only with it.
    if (idx == t->iot_index) om_raise(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    if ((idx->IS_PRIMARY || idx->IS_UNIQUE) && have_fk_depend(db, n.table_id, idx->keys_text))
        om_raise(ERR_LVL_ERROR, ERR_DROP_REFERENCED_KEY);
    drop_index(idx);
    // The other nodes open the table again without the index.
    ddl_notify(db, n.table_id, DDL_ALTER_OBJ, 0, nullptr);
}

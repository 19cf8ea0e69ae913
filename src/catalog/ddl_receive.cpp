// ddl_receive.cpp: the receiver of change notices. The node that made a change has
// applied it to its own cache; here another node brings its cache in line. A notice
// about something this node does not cache changes nothing (except the fallback for
// synonyms and temporary-table records), since the next use loads it afresh.
#include "catalog/ddl_receive.h"

#include <string.h>

#include "catalog/audit/audit.h"
#include "catalog/security/auth_cache.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/registry/depends.h"
#include "catalog/tables/insert_ctls.h"
#include "catalog/policies/labels.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/sequence.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_open.h"
#include "catalog/stored_code/view.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "types/value.h"

namespace {

void nothing_obj(OMDBObj*) {}
void close_view_obj(OMDBObj* o) { close_view(static_cast<View*>(o)); }
// Before the trigger catalog installs its close at start (install_trigger_ops) no loader
// attaches a trigger record, so only the list's cells can be there.
void free_trigger_list(Table* t) {
    freeList(t->triggers);
    t->triggers = nullptr;
}
void nothing_db(int) {}
void nothing_db_id(int, int) {}
void nothing_db_id_id(int, int, int) {}
// Receivers that act on a cached object, before its owner installs its own: refused, so that a
// notice is never taken as applied while the cached copy stays as it was.
void refuse_obj_id(OMDBObj*, int) { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

// 26: the closed table is opened again by its registry name.
void reopen_by_name(int db, int schema, const char* name) {
    ObjInfo o = get_obj_info(db, schema, name);
    if (o.type == OBJ_TYPE_TABLE) open_table(db, o.obj_id, LOCK_NONE);
}

// 11: the new index of a cached table, with its unique-key constraint when named.
void open_index(Table* t, int index_id, const char* ukey_name) {
    Index* idx = open_table_index(t, index_id);
    if (!idx || !ukey_name) return;
    ConsRow row{};
    row.name = ukey_name;
    row.type = idx->IS_PRIMARY ? 'P' : 'U';
    row.define = idx->keys_text;
    row.enable = row.valid = true;
    if (Constraint* c = table_load_ops->make_constraint(t, row, idx))
        t->constraints = mc_lappend(t->hdr.mem, t->constraints, c);
}

// 59: the slow-modify flag of a cached table's index.
void set_slow_modify(Table* t, int index_id, bool on) {
    if (t->iot_index && t->iot_index->index_id == index_id) t->iot_index->SLOW_MODIFY = on;
    foreach (c, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        if (idx->index_id == index_id) idx->SLOW_MODIFY = on;
    }
}
int no_trigger(int, int) { return 0; }
void nothing_auth(const void*, int) {}

// A NUL-terminated copy of a text value in curr_mem(); null for NULL.
char* value_text(const OMVar* v) {
    if (var_is_null(v)) return nullptr;
    uint32_t n = var_len(v);
    auto* s = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
    memcpy(s, var_data(v), n);
    s[n] = 0;
    return s;
}
// The 8-byte value of labels and audits (NULL or shorter: 0).
int64_t value_i8(const OMVar* v) {
    if (var_is_null(v) || var_len(v) < 8) return 0;
    int64_t x;
    memcpy(&x, var_data(v), 8);
    return x;
}

// The first byte of a flag value (NULL or empty: 0).
int first_byte(const OMVar* v) {
    return var_is_null(v) || var_len(v) == 0 ? 0 : static_cast<const uint8_t*>(var_data(v))[0];
}

Table* as_table(OMDBObj* o) { return o && o->obj_type == OBJ_TYPE_TABLE ? reinterpret_cast<Table*>(o) : nullptr; }

// Sets or clears bit of Table::reg_modify on every cached table of the database
// (schema 0) or of one schema. The flags are changed while the tables cannot be closed,
// and atomically, since openers read them without the object's lock.
void set_flag(Table* t, uint8_t bit, bool on) {
    if (on) __atomic_fetch_or(&t->reg_modify, bit, __ATOMIC_RELAXED);
    else __atomic_fetch_and(&t->reg_modify, uint8_t(~bit), __ATOMIC_RELAXED);
}
struct FlagChange {
    uint8_t bit;
    bool on;
};
void mark_tables(int db, int schema, uint8_t bit, bool on) {
    FlagChange ch{bit, on};
    cache_each_obj(
        db, schema,
        [](OMDBObj* o, void* arg) {
            auto* c = static_cast<FlagChange*>(arg);
            if (Table* t = as_table(o)) set_flag(t, c->bit, c->on);
        },
        &ch);
}

void close_removed(int db, int id) {
    if (OMDBObj* o = cache_remove_obj(db, id)) close_obj(o, 0);
}

void drop_database(int db) {
    const DdlNotifyOps* ops = ddl_notify_ops;
    ops->close_all_dbcs(db);
    ops->cache_remove_db_audit(db);
    ops->cache_remove_all_auths(db);
    cache_rmv_db_schemas(db);
    OMDBObj** objs = nullptr;
    int n = cache_list_objs(db, 0, &objs);
    for (int i = 0; i < n; i++) close_removed(db, objs[i]->obj_id);
    mc_free(objs);
    cache_drop_dbinfo(db);
}

void drop_schema(int db, int schema) {
    if (char* name = cache_get_schema_name(db, schema)) {
        cache_del_schema(db, name);
        mc_free(name);
    } else {
        cache_del_schema(db, schema);  // an entry whose owner is 0: still ends here
    }
}

// 26: the object is closed; a table is opened again by name.
void reopen_obj(int db, OMDBObj* o) {
    int schema = o->schema_id;
    bool table = as_table(o) != nullptr;
    char* name = o->name ? mc_strdup(curr_mem(), o->name) : nullptr;
    close_removed(db, o->obj_id);
    if (table && name) ddl_notify_ops->reopen_table(db, schema, name);
    if (name) mc_free(name);
}

// 28: the name key moves and the object takes the new name (in its own memory).
void rename_obj(int db, OMDBObj* o, const OMVar* value) {
    char* name = value_text(value);
    if (!name || !o->name) return;
    if (cache_adj_obj(db, o->schema_id, o->name, name)) o->name = mc_strdup(o->mem ? o->mem : cata_mem, name);
    else close_removed(db, o->obj_id);  // the new key is taken: let the next use reload
    mc_free(name);
}

void rename_index(Table* t, int index_id, const OMVar* value) {
    char* name = value_text(value);
    if (!name) return;
    foreach (c, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        if (idx && idx->index_id == index_id) idx->name = mc_strdup(t->hdr.mem ? t->hdr.mem : cata_mem, name);
    }
    mc_free(name);
}

// Actions on an object that this node does not cache: a cached synonym of that id
// goes, else a cached temporary-table record of that id.
void drop_uncached(int db, int id) {
    if (SynonymEntry* s = cache_remove_synonym(db, id)) free_synonym_entry(s);
    else if (TempTabRec* r = cache_remove_temp_tab(db, id)) free_temp_tab_rec(r);
}

// Actions whose object is a catalog object (not a database, schema or user).
void on_object(int db, int id, int action, int arg, const OMVar* value) {
    const DdlNotifyOps* ops = ddl_notify_ops;
    OMDBObj* o = cache_get_obj(db, id);
    if (!o) {
        drop_uncached(db, id);
        return;
    }
    Table* t = as_table(o);
    switch (action) {
    case DDL_CREATE_INDEX: {
        if (!t) return;
        char* name = value_text(value);
        ops->open_table_index(t, arg, name);
        if (name) mc_free(name);
        return;
    }
    case DDL_REINDEX:
        if (!t) return;
        if (arg == 0) ops->reopen_table_indexes(t);
        else ops->reopen_table_index(t, arg, first_byte(value) == 1);
        return;
    case DDL_REG_MODIFY_TAB:
        if (t) set_flag(t, REG_MODIFY_TAB, true);
        return;
    case DDL_UNREG_MODIFY_TAB:
        if (t) set_flag(t, REG_MODIFY_TAB, false);
        return;
    case DDL_OPEN_TRIGGER: ops->open_trigger(o, arg); return;
    case DDL_REOPEN_TRIGGER:
        ops->close_trigger(o, arg);
        ops->open_trigger(o, arg);
        return;
    case DDL_CLOSE_TRIGGER: ops->close_trigger(o, arg); return;
    case DDL_ALTER_OBJ: reopen_obj(db, o); return;
    case DDL_RENAME_TAB: rename_obj(db, o, value); return;
    case DDL_RENAME_COL:
        if (t && arg >= 0 && arg < t->field_num) {
            char* name = value_text(value);
            if (name) change_col_name(t, arg, name);
            if (name) mc_free(name);
        }
        return;
    case DDL_DROP_OBJ: close_removed(db, id); return;
    case DDL_TRUNCATE:
        if (t) ops->reopen_table_stores(t);
        return;
    case DDL_STATS:
        if (t) ops->reget_table_stats(t);
        return;
    case DDL_STAT_CFG:
        if (t) (arg == 0 ? ops->reget_table_stat_cfg : ops->reget_table_col_cfg)(t);
        return;
    case DDL_IDX_SLOW_MODIFY:
        if (t) ops->set_index_slow_modify(t, arg, var_truth(value) > 0);
        return;
    case DDL_OPEN_VPD: ops->open_vpd_policy(o, arg); return;
    case DDL_CLOSE_VPD: ops->close_vpd_policy(o, arg); return;
    case DDL_RENAME_INDEX:
        if (t) rename_index(t, arg, value);
        return;
    default: return;  // an action this node has nothing to do for on a cached object
    }
}

// 64: interval partitions another node appended join a cached table in place, as on the
// node that added them: readers here may hold the old arrays, so closing the table is
// not an option. The sender holds the table's automatic-partition lock exclusively until
// every node answered, so no row is routed and no partition list copied here meanwhile.
// A table already holding count partitions (loaded after the addition, or told twice)
// is left as it is; one not cached loads them with the rest on first use.
void append_notified_partis(int db, int id, int count) {
    Table* t = as_table(cache_get_obj(db, id));
    if (!t || !t->auto_parti_type || t->parti_num >= count) return;
    (void)append_table_partis(t);
}

}  // namespace

const DdlNotifyOps ddl_notify_ops_default = {
    .close_table = close_table,
    .close_procedure = nothing_obj,
    .close_sequence = seq_close_obj,
    .close_view = close_view_obj,
    .close_package = nothing_obj,
    .close_udt = nothing_obj,
    .reopen_table = reopen_by_name,
    .close_all_dbcs = nothing_db,
    .cache_remove_db_audit = cache_remove_db_audit,
    .cache_remove_all_auths = cache_remove_all_auths,
    .load_schema = nothing_db_id,
    .on_chg_schema_objs_owner = nothing_db_id_id,
    .open_table_index = open_index,
    .reopen_table_index = reopen_table_index,
    .reopen_table_indexes = reopen_table_indexes,
    .set_index_slow_modify = set_slow_modify,
    .reopen_table_stores = reopen_table_stores,
    .reget_table_stats = reget_table_stats,
    .reget_table_stat_cfg = reget_table_stat_cfg,
    .reget_table_col_cfg = reget_table_col_cfg,
    .open_trigger = refuse_obj_id,
    .close_trigger = refuse_obj_id,
    .reopen_trigger = no_trigger,
    .open_vpd_policy = refuse_obj_id,
    .close_vpd_policy = refuse_obj_id,
    .cache_set_user_encry = cache_set_user_encry,
    .on_policy_notify = on_policy_notify,
    .on_auth_notify = nothing_auth,
    .on_audit_notify = on_audit_notify,
    .close_table_triggers = free_trigger_list,
};
const DdlNotifyOps* ddl_notify_ops = &ddl_notify_ops_default;

void on_ddl_notify(int db, int obj, int action, int arg, OMVar* value) {
    OMVar null_cell{};
    if (!value) value = &null_cell;
    const DdlNotifyOps* ops = ddl_notify_ops;
    switch (action) {
    case DDL_ALTER_DB: cache_drop_dbinfo(db); return;
    case DDL_DROP_DB: drop_database(db); return;
    case DDL_ALTER_SCHEMA:
        cache_del_schema(db, obj);
        ops->load_schema(db, obj);
        if (arg) ops->on_chg_schema_objs_owner(db, obj, arg);
        return;
    case DDL_DROP_SCHEMA: drop_schema(db, obj); return;
    case DDL_REG_MODIFY_DB:
    case DDL_UNREG_MODIFY_DB:
        cache_set_db_reg_modify(db, action == DDL_REG_MODIFY_DB);
        mark_tables(db, 0, REG_MODIFY_DB, action == DDL_REG_MODIFY_DB);
        return;
    case DDL_REG_MODIFY_SCHEMA:
    case DDL_UNREG_MODIFY_SCHEMA:
        cache_set_schema_reg_modify(db, obj, action == DDL_REG_MODIFY_SCHEMA);
        mark_tables(db, obj, REG_MODIFY_SCHEMA, action == DDL_REG_MODIFY_SCHEMA);
        return;
    case DDL_DROP_JOB: return;  // the job runner finds the row gone
    case DDL_SET_ENCRY:
        if (obj == 0) cache_set_db_encry(db, arg);
        else ops->cache_set_user_encry(db, obj, arg);
        return;
    case DDL_SET_LABEL:
    case DDL_DEL_LABEL: ops->on_policy_notify(action, db, obj, arg, value_i8(value)); return;
    case DDL_AUTH:
        ops->on_auth_notify(var_is_null(value) ? nullptr : var_data(value),
                            var_is_null(value) ? 0 : int(var_len(value)));
        return;
    case DDL_AUDIT_ADD:
    case DDL_AUDIT_DEL:
    case DDL_AUDIT_CHG: ops->on_audit_notify(action, db, arg, obj, value_i8(value)); return;
    case DDL_APPEND_PARTIS: append_notified_partis(db, obj, arg); return;
    default: on_object(db, obj, action, arg, value); return;
    }
}

void ddl_notify_reopen_trig(int db, int obj) {
    constexpr int OBJ_TYPE_TRIGGER = 11;
    List* deps = get_depend_list(db, obj);
    foreach (c, deps) {
        auto* d = static_cast<DependItem*>(lfirst(c));
        if (d->type2 != OBJ_TYPE_TRIGGER) continue;
        if (int on = ddl_notify_ops->reopen_trigger(db, d->id2))
            ddl_notify(db, on, DDL_REOPEN_TRIGGER, d->id2, nullptr);
    }
}

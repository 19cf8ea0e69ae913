// synonym.cpp: SYS_SYNONYMS rows written and dropped (the registry reads and caches them,
// registry/synonym_lookup.cpp). A replaced or dropped synonym leaves this node's cache at
// once and the other nodes' through the notice (DESIGN-schema-objects.md "Synonyms").
#include "catalog/schema_objects/synonym.h"

#include <stdint.h>
#include <string.h>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/drop_ops.h"
#include "catalog/registry/table_drop_ops.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/schemas.h"
#include "catalog/security/security.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/ids.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

namespace {

constexpr int OT_SYNONYM = 15;
constexpr int OT_TRIGGER = 11;
constexpr int OP_DROP_SYN = 32;
constexpr int NAME_MAX_BYTES = 128;
constexpr int MODI_DDL_DROP = 10;

// Without a session thread both helpers answer 0 instead of dereferencing null.
int curr_schema() { return _curr_thd ? _curr_thd->schema_id : 0; }
int curr_user() { return _curr_thd ? _curr_thd->user_id : 0; }

Table* synonyms_table() {
    Table* t = sys_tables[SYSTAB_SYNONYMS];
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, "SYS_SYNONYMS");
    return t;
}

void forget_cached(int db, int syn_id) {
    // The removed entry passes to the caller, who must free it; an id that is not cached gives
    // null and nothing happens.
    if (SynonymEntry* e = cache_remove_synonym(db, syn_id)) free_synonym_entry(e);
}

}  // namespace

// Every check runs before the first write, so a refused call leaves the rows untouched. The
// existence scan then decides the path: no row means an insert under a new id, an existing one is
// updated in place. The row stores the target as schema id and name, not as an object id, which is
// why drop_synonym_of can find it by those two columns.
void reg_synonym(int db, const char* name, const char* target, bool is_public, bool or_replace) {
    if (!name || !target) om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, name ? name : "");
    // An unprefixed public name resolves to schema 0, and that value serves both as the scan key
    // and as the stored SCHEMA_ID; drop_synonym looks for public rows under the same 0.
    SchemaName syn = split_schema_name(db, name, is_public ? 0 : curr_schema());
    if (is_public && syn.prefixed) om_raise(ERR_LVL_ERROR, ERR_BAD_OBJECT_NAME, name);
    SchemaName targ = split_schema_name(db, target, curr_schema());
    // Tested after the split, so the limit holds for each name alone: a 100-byte schema prefix
    // with a 100-byte name passes. strlen counts bytes, so multibyte names reach the limit with
    // fewer characters.
    if (strlen(syn.name) > size_t(NAME_MAX_BYTES) || strlen(targ.name) > size_t(NAME_MAX_BYTES))
        om_raise(ERR_LVL_ERROR, ERR_NAME_TOO_LONG, NAME_MAX_BYTES);
    Table* t = synonyms_table();

    OMVar k{};
    var_set_bytes(&k, syn.name, uint32_t(strlen(syn.name)));
    OMVar ks = cata_i4_key(syn.schema);
    bool exists = false;
    {
        // This scan only looks, hence the false; scans that update or remove rows pass true. The
        // inner block ends it before the writing scan opens.
        CScan s(db, t, "SYNO_NAME", &k, false);
        s.add_key("SCHEMA_ID", &ks);
        exists = s.begin() && s.next();
    }
    if (exists && !or_replace)
        om_raise(ERR_LVL_ERROR, is_public ? ERR_PUBLIC_SYNONYM_EXISTS : ERR_SYNONYM_EXISTS, syn.name);

    // Only objects of the schema clash: following synonyms here would make a live
    // synonym clash with itself under OR REPLACE, and a public one with every private one.
    ObjInfo same = get_schema_obj_info(db, is_public ? curr_schema() : syn.schema, syn.name);
    // Only the type is needed from here on, and the raise below would leave the function without
    // freeing the name.
    if (same.name) mc_free(same.name);
    if (same.type != 0) om_raise(ERR_LVL_ERROR, ERR_OBJECT_EXISTS, obj_type_name(same.type), name);

    ObjInfo to = get_all_obj_info(db, targ.schema, targ.name);
    if (to.name) mc_free(to.name);
    if (to.type == 0) om_raise(ERR_LVL_ERROR, ERR_OBJECT_NOT_FOUND, targ.name);
    if (to.type == OT_TRIGGER) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);

    // A private synonym belongs to the owner of its schema, even when another user creates it.
    // drop_synonym hands this USER_ID to its privilege check.
    const int owner = is_public ? curr_user() : get_schema_owner(db, syn.schema);
    const int64_t now = get_sys_time();
    // An id fresh from alloc_oid has no cached entry, so this path ends without forget_cached or
    // ddl_notify.
    if (!exists) {
        Record* r = new_sys_record(t);
        set_field_i4(r, t, "DB_ID", db);
        set_field_i4(r, t, "SCHEMA_ID", syn.schema);
        set_field_i4(r, t, "USER_ID", owner);
        set_field_i4(r, t, "SYNO_ID", alloc_oid(db));
        set_field_str(r, t, "SYNO_NAME", syn.name);
        set_field_i4(r, t, "TARG_SCHE_ID", targ.schema);
        set_field_str(r, t, "TARG_NAME", targ.name);
        set_field_bool(r, t, "IS_PUBLIC", is_public);
        set_field_bool(r, t, "VALID", true);
        set_field_i8(r, t, "CREATE_TIME", now);
        insert_table_row(t, r, 0);
        var_clear(&k);
        return;
    }
    CScan s(db, t, "SYNO_NAME", &k, true);
    s.add_key("SCHEMA_ID", &ks);
    var_clear(&k);
    if (!s.begin() || !s.next()) return;
    const int id = get_field_i4(&s, "SYNO_ID");
    // Only the replaced columns are set; id, name and schema are left out because the synonym
    // keeps them. CREATE_TIME moves to the time of the replacement.
    Record* r = new_sys_record(t);
    set_field_i4(r, t, "USER_ID", owner);
    set_field_i4(r, t, "TARG_SCHE_ID", targ.schema);
    set_field_str(r, t, "TARG_NAME", targ.name);
    set_field_bool(r, t, "IS_PUBLIC", is_public);
    set_field_bool(r, t, "VALID", true);
    set_field_i8(r, t, "CREATE_TIME", now);
    s.update(r);
    // Done after the row update, so that the stale target is gone from the cache and a later
    // lookup has to read the new row.
    forget_cached(db, id);
    ddl_notify(db, id, DDL_ALTER_OBJ, 0, nullptr);
}

void drop_synonym(int db, const char* name, bool is_public) {
    if (!name) om_raise(ERR_LVL_ERROR, is_public ? ERR_PUBLIC_SYNONYM_NOT_FOUND : ERR_SYNONYM_NOT_FOUND, "");
    SchemaName syn = split_schema_name(db, name, curr_schema());
    Table* t = synonyms_table();
    OMVar k{};
    var_set_bytes(&k, syn.name, uint32_t(strlen(syn.name)));
    // a public synonym belongs to no schema: its rows carry schema 0
    OMVar ks = cata_i4_key(is_public ? 0 : syn.schema);
    CScan s(db, t, "SYNO_NAME", &k, true);
    s.add_key("SCHEMA_ID", &ks);
    var_clear(&k);
    // The loop stops on the matching row and leaves the scan there; the field reads, the privilege
    // check and the removal below all work on that row.
    bool found = false;
    if (s.begin())
        while (!found && s.next()) found = get_field_bool(&s, "IS_PUBLIC") == is_public;
    if (!found) om_raise(ERR_LVL_ERROR, is_public ? ERR_PUBLIC_SYNONYM_NOT_FOUND : ERR_SYNONYM_NOT_FOUND, syn.name);
    // Id and schema are read before the removal because the cache, the notice and the modify log
    // need them afterwards.
    const int id = get_field_i4(&s, "SYNO_ID");
    const int schema = get_field_i4(&s, "SCHEMA_ID");
    if (!sys_check_auth(db, curr_user(), 0, schema, get_field_i4(&s, "USER_ID"), OT_SYNONYM, OP_DROP_SYN))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    s.remove();
    forget_cached(db, id);
    ddl_notify(db, id, DDL_DROP_OBJ, 0, nullptr);
    if (ddl_captured(db, schema)) {
        const char* sql = _curr_thd && _curr_thd->cur_sql ? _curr_thd->cur_sql : "";
        table_chg_ops->modi_send_ddl(MODI_DDL_DROP, db, schema, OT_SYNONYM, id, sql);
    }
}

// Matches on the stored target columns and makes no privilege check of its own. Having no matching
// synonym is not an error.
void drop_synonym_of(int db, int target_schema, const char* target_name) {
    Table* t = synonyms_table();
    if (!target_name) return;
    OMVar k{};
    var_set_bytes(&k, target_name, uint32_t(strlen(target_name)));
    OMVar ks = cata_i4_key(target_schema);
    CScan s(db, t, "TARG_NAME", &k, true);
    s.add_key("TARG_SCHE_ID", &ks);
    var_clear(&k);
    if (!s.begin()) return;
    while (s.next()) {
        const int id = get_field_i4(&s, "SYNO_ID");
        s.remove();
        forget_cached(db, id);
        ddl_notify(db, id, DDL_ALTER_OBJ, 0, nullptr);
    }
}

void install_synonym_ops() {
    static NamedDropOps drops;
    // Copying the current table first keeps the routines others have installed and replaces just
    // one entry. The copy is static because the global pointer still refers to it after this
    // function returns.
    drops = *named_drop_ops;
    drops.drop_synonym = drop_synonym;
    named_drop_ops = &drops;
    static TableDropOps tdrops;
    tdrops = *table_drop_ops;
    tdrops.drop_synonym_of = drop_synonym_of;
    table_drop_ops = &tdrops;
}

// synonym_lookup.cpp: the synonym a name denotes, as name resolution follows it: the
// catalog cache's entry, else the SYS_SYNONYMS row read under the database's load lock
// and cached. Creating and dropping synonyms is the schema-object catalog's
// (schema_objects/synonym.h). Design: catalog/schema_objects/DESIGN-schema-objects.md ("Synonyms").
#include <stdint.h>
#include <string.h>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/load_lock.h"
#include "catalog/registry/registry.h"
#include "catalog/systables/cscan.h"
#include "catalog/systables/sys_tables.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

namespace {

// The first row of (name, schema), cached under the schema looked at; the target name in
// curr_mem(), null when there is no row.
char* read_row(int db, int schema, const char* name, int& target_schema) {
    OMVar k{};
    var_set_bytes(&k, name, uint32_t(strlen(name)));
    OMVar ks = cata_i4_key(schema);
    CScan s(db, sys_tables[SYSTAB_SYNONYMS], "SYNO_NAME", &k, false);
    s.add_key("SCHEMA_ID", &ks);
    var_clear(&k);
    if (!s.begin() || !s.next()) return nullptr;
    auto* e = static_cast<SynonymEntry*>(mc_alloc0(cata_mem, sizeof(SynonymEntry)));
    e->syn_id = get_field_i4(&s, "SYNO_ID");
    e->db_id = db;
    e->is_public = get_field_bool(&s, "IS_PUBLIC");
    e->schema_id = e->is_public ? 0 : get_field_i4(&s, "SCHEMA_ID");
    e->owner_id = get_field_i4(&s, "USER_ID");
    e->target_schema = get_field_i4(&s, "TARG_SCHE_ID");
    char* syn = get_field_str(&s, "SYNO_NAME");
    char* target = get_field_str(&s, "TARG_NAME");
    e->name = mc_strdup(cata_mem, syn ? syn : name);
    e->target_name = mc_strdup(cata_mem, target ? target : "");
    if (syn) mc_free(syn);
    target_schema = e->target_schema;
    // A name key and its id key are entered and removed together, so a refused entry
    // was cached by nobody else's hand: ours is free to go.
    if (!cache_add_synonym(db, schema, name, e)) free_synonym_entry(e);
    return target ? target : mc_strdup(curr_mem(), "");
}

}  // namespace

char* get_synonym(int db, int schema, const char* name, int& target_schema) {
    if (!name) return nullptr;
    if (schema <= 0) schema = _curr_thd ? _curr_thd->schema_id : 0;
    if (char* t = cache_get_synonym(db, schema, name, target_schema)) return t;
    if (!g_ena_find_synonym || !sys_tables[SYSTAB_SYNONYMS]) return nullptr;
    // Without a transaction there is no lock to take; the cache refuses a second entry of
    // one synonym, so two readers at once cost a read, never a duplicate.
    const uint64_t ll = db_load_lock(db);
    const bool fresh = _curr_thd && _curr_thd->trans && lock(ll, LOCK_X, -1) != LOCK_HELD;
    if (fresh) {
        auto* p = static_cast<uint64_t*>(mc_alloc(&_curr_thd->trans->mem, sizeof(uint64_t)));
        *p = ll;
        on_cmd_err(delay_unlock, p);
    }
    char* t = nullptr;
    try {
        t = cache_get_synonym(db, schema, name, target_schema);
        if (!t) t = read_row(db, schema, name, target_schema);
        // public synonyms are seen from every schema; a private one hides them
        if (!t && schema != 0) t = read_row(db, 0, name, target_schema);
    } catch (...) {
        if (fresh) unlock(ll, LOCK_X);
        throw;
    }
    if (fresh) unlock(ll, LOCK_X);
    return t;
}

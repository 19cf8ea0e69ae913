// cata_cache.h: the node's catalog cache: catalog objects, schemas, synonyms, global
// temporary-table records and database descriptors by key family, tables being opened,
// and the thread's loading list. Lookups never load; loaders publish here. Design:
// catalog/DESIGN-cache.md ("Catalog cache").
#pragma once
#include <pthread.h>
#include <stdint.h>

#include "storage/table/table.h"                // OMDBObj, Table
#include "types/seams/catalog_lookups.h"  // DBInfo

struct MemCtx;

// A cached schema (cata_mem, owned by the cache once entered).
struct Schema {
    int32_t db_id;
    int32_t owner_id;  // a schema whose owner is 0 counts as absent
    int32_t schema_id;
    char name[128];  // as stored in SYS_SCHEMAS
    uint8_t reg_modify;
};

// A cached synonym; the entry and its two texts are in cata_mem.
struct SynonymEntry {
    int32_t syn_id;
    int32_t db_id;
    int32_t schema_id;  // 0 for a public synonym
    int32_t owner_id;
    char* name;
    int32_t target_schema;
    char* target_name;
    uint8_t is_public;
};

// The shared record of a global temporary table on this node (cata_mem; its name in
// its own memory).
struct TempTabRec {
    int32_t obj_type;  // 5
    int32_t db_id;
    int32_t schema_id;
    int32_t obj_id;
    int32_t kind;  // TableKind
    char* name;
    int32_t temp_type;  // 2
    int64_t time_stamp;
    MemCtx* mem;  // own memory, null when none
};

// --- the hash ("cata_hash_size" buckets, 1024 to 131072; a cache used before it is made
// takes the default 8192).
void init_catalog_cache(int buckets);

// --- catalog objects: name key (db, schema, NAME) and id key (db, object id)
// Enters obj under both keys, each only when free, and registers this node as a
// listener of (db, id). When the calling transaction holds the object's lock in X mode
// it writes an UndoOpenObj, so that a rollback takes the object out again. True when
// the id key was free.
bool cache_add_obj(int db, int schema, const char* name, OMDBObj* obj);
// The cached object, else the session's temporary table of that name or id, else an
// object of the thread's loading list, else null. Never loads.
OMDBObj* cache_get_obj(int db, int schema, const char* name);
OMDBObj* cache_get_obj(int db, int id);
// cache_get_obj's object handed to fn while it cannot leave the cache (a shared entry
// is read under its stripe's read lock): a pointer from cache_get_obj may be closed and
// freed by a notice at any time unless the caller holds the object's lock, so callers
// without it copy what they need here. fn must not call the cache. False (fn not run)
// when nothing is found.
bool cache_read_obj(int db, int schema, const char* name, void (*fn)(const OMDBObj* obj, void* arg), void* arg);
bool cache_read_obj(int db, int id, void (*fn)(const OMDBObj* obj, void* arg), void* arg);
// Takes the object out under both keys and unregisters the listener; the caller closes
// or frees it. Null when not cached.
OMDBObj* cache_remove_obj(int db, int schema, const char* name);
OMDBObj* cache_remove_obj(int db, int id);
// Re-keys a cached object's name key under another schema (owner change) or another
// name (rename); the object's own fields are the caller's. False when not cached or
// when the new key is taken.
bool cache_adj_obj(int db, int old_schema, const char* name, int new_schema);
bool cache_adj_obj(int db, int schema, const char* old_name, const char* new_name);
// Every cached object of the database (schema 0: of every schema), in curr_mem().
int cache_list_objs(int db, int schema, OMDBObj*** out);
// Runs fn on every cached object of the database (schema 0: of every schema) while no
// object can leave the cache, so none is closed under fn; fn must not call the cache.
void cache_each_obj(int db, int schema, void (*fn)(OMDBObj* obj, void* arg), void* arg);

// The session's temporary tables, which cache_get_obj prefers after the shared cache;
// installed by the owner of the session's temporary-table list (default: none).
struct CataSessionTempOps {
    Table* (*by_name)(int db, int schema, const char* name);
    Table* (*by_id)(int db, int id);
};
extern const CataSessionTempOps* cata_session_temp_ops;
extern const CataSessionTempOps cata_session_temp_ops_default;

// --- the thread's loading list (Thd::opening): objects being loaded by this thread,
// pushed before the load compiles anything and popped when published or failed.
void cata_push_loading(OMDBObj* obj);
void cata_pop_loading(OMDBObj* obj);

// --- tables being opened: one list per operation-mutex stripe; callers hold
// *cata_op_mutex(id).
pthread_mutex_t* cata_op_mutex(int table_id);
void cache_add_opening_tab(int db, int schema, const char* name, Table* table);
Table* cache_get_opening_tab(int db, int id);
Table* cache_remove_opening_tab(int db, int id);

// --- global temporary-table records by (db, id)
bool cache_add_temp_tab(int db, int schema, const char* name, TempTabRec* rec);
TempTabRec* cache_get_temp_tab(int db, int id);
TempTabRec* cache_remove_temp_tab(int db, int id);  // unregisters; the caller frees
bool cache_adj_temp_tab(int db, int id, const char* new_name);
void free_temp_tab_rec(TempTabRec* rec);

// --- synonyms by (db, schema, NAME) and (db, synonym id)
bool cache_add_synonym(int db, int schema, const char* name, SynonymEntry* entry);
// A copy of the target name in curr_mem() with its schema in target_schema, or null.
char* cache_get_synonym(int db, int schema, const char* name, int& target_schema);
SynonymEntry* cache_remove_synonym(int db, int synonym_id);  // unregisters; caller frees
void free_synonym_entry(SynonymEntry* entry);

// --- schemas by (db, NAME) and (db, schema id); names fold like SYS_SCHEMAS keys
// False when already cached: the caller frees its record.
bool cache_add_schema(int db, const char* name, Schema* schema);
int cache_get_schema_id(int db, const char* name);     // 0 when not cached
char* cache_get_schema_name(int db, int id);           // copy in curr_mem(), or null
int cache_get_schema_owner(int db, int id);            // 0 when not cached
bool cache_get_schema_reg_modify(int db, int schema);  // false when not cached
void cache_set_schema_reg_modify(int db, int schema, bool on);
// Removes and frees; by name the listener registration ends too, by id it stays.
void cache_del_schema(int db, const char* name);
void cache_del_schema(int db, int id);
void cache_rmv_db_schemas(int db);  // every schema of the database

// --- database descriptors by id and by NAME (folded); get_db_info fills them.
bool cache_get_dbinfo(int db, DBInfo& info);
DBInfo* cache_get_dbinfo(int db);
bool cache_get_dbinfo(const char* name, DBInfo& info);
// Enters a loaded descriptor (cata_mem) and registers the listener of (db, 0); false
// (nothing entered) when one is already cached.
bool cache_add_dbinfo(DBInfo* info);
// Drops the cached descriptor (the next get_db_info reads the row again). Descriptors
// handed out by copy keep their texts: a dropped record is retired, never freed.
void cache_drop_dbinfo(int db);
void cache_set_db_encry(int db, int encryptor);
bool cache_get_db_reg_modify(int db);
void cache_set_db_reg_modify(int db, bool on);

// --- the undo item of an object published under an X lock (code 113): u16 code,
// i32 database at 4, i32 object id at 8, i32 object type at 12 in the item header's
// kind-specific bytes; 36 bytes.
constexpr int UNDO_OPEN_OBJ_SIZE = 36;
// Removes the object from the cache and closes it when still cached.
bool undo_open_obj(const void* item, int len);
// Registers undo_open_obj with the undo log.
void reg_catalog_undo_appliers();

// table_open.h: opening, caching and closing tables: every statement reaches a table
// through open_table, which prefers the session's temporary tables, then the shared
// descriptor of the catalog cache, and loads a table once per node under the database's
// load lock. Design: catalog/tables/DESIGN-tables.md ("Opening and closing tables").
#pragma once
#include <pthread.h>
#include <stdint.h>

#include "catalog/cache/load_lock.h"  // the table and load lock ids, LoaderLock
#include "storage/table/table.h"
#include "txn/lock/lock.h"

struct DBC;
struct Query;
struct Relation;

// At start: points storage's seams for index routing, session temporary tables, row
// counts, row roads and record ids at the catalog's.
void init_table_mgr();

// Bytes of the working copy a table text is split in (terminator included); a longer
// text is refused with ERR_OBJ_NAME_ERR, never cut.
constexpr int TABLE_TEXT_COPY = 408;

// The table of a text "name" or "schema.name" (the session's current schema when none).
// Takes the table's object lock in mode (0: none) waiting at most timeout_ms (-1: no
// limit; not granted: ERR_OBJECT_LOCK_TIMEOUT); answers the session's instance of a global temporary
// table, then the cached descriptor (stale: ERR_TAB_CACHE_ERROR), else loads and publishes it. A name
// the registry does not know as a table: the session's local temporary table of that
// name, else a system table ("SYS_..." or "DUAL"), else null. Errors: ERR_OBJ_NAME_ERR (a second
// dot, a text of TABLE_TEXT_COPY bytes or more), ERR_SCHEMA_NOT_EXIST (unknown schema part), ERR_TAB_NO_EXIST (a
// catalog row that names another id). Null when the table does not load (missing,
// offline, bad columns): callers report it.
Table* open_table(int db, const char* text, LockT mode, int timeout_ms);
// The table of that id: the session's temporary table of that id without locks, else the
// object lock in mode (waiting without limit), then the cache, else a load. Null (and no
// object lock left behind) when the id is no table.
Table* open_table(int db, int table_id, LockT mode);
// The object lock, then the cached descriptor only; when none is cached (or the object
// is no table) the lock is released and null returned.
Table* open_cached_table(int db, int table_id, LockT mode);
// The session's temporary table of a text (same split and errors as open_table), any
// temporary kind; null when none.
Table* get_temp_table(const char* text);

// Undoes what opening and loading did (null: nothing). A temporary table queues the drop
// of its own stores, leaves the session's list (and its global lock reference) and is
// freed. A catalog table (unless keep) leaves this node's store cache, then
// opened_tables, the catalog cache and its parents' and children's foreign-key mirrors;
// with keep the descriptor stays allocated for the caller, otherwise free_table. System
// tables are never closed.
void close_table(Table* table, int keep);

// Every published catalog table of this node: a circular list through
// Table::next_opened / prev_opened with this head, guarded by tables_lock (taken alone).
extern pthread_mutex_t tables_lock;
extern Table opened_tables;

// Whether the current transaction, or one it is nested in, holds the table's
// cluster-wide object lock.
bool using_table(int db, int table_id);

// The name (a copy in the current memory context) of the first session-local temporary
// table the query uses: its FROM relations, the sub-queries of its sub-links, its child
// query, its WITH entries (SELECT), the relations an UPDATE changes, the target of an
// INSERT or MERGE; null when none. Views and named routines refuse such tables.
char* check_local_temp_table(Query* query);
// The same for one relation: a base table whose temporary kind is temp_kind, searched
// through both sides of joins and set operations and into sub-queries.
char* check_relation_temp_table(Relation* rel, int temp_kind);

// The session's temporary-table list (DBC::temp_tables, in the session's memory): its
// session-local temporary tables and its instances of global ones.
void add_session_temp_table(DBC* dbc, Table* table);
void remove_session_temp_table(DBC* dbc, Table* table);
// A descriptor standing for a table a routine creates, while the routine compiles (no
// stores; a negative object id of its own, below every catalog id): named by text (its schema part resolved as open_table does; 280 for
// an unknown schema) in the session's database and put on the session's temporary-table
// list, where open_table finds it by that name; its name is copied into ctx. The caller takes it off again with
// remove_session_temp_table. false (nothing added) without a session.
bool add_provisional_table(MemCtx* ctx, Table* table, const char* text);
// Closes every temporary table of the session (its stores dropped at once, its global
// temporary locks let go), leaving the list empty: the end of a connection and a switch
// to another database. The session's transaction must be the thread's.
void close_session_temp_tables(DBC* dbc);

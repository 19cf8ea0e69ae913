// sys_tables.h: the stored system tables: their fixed definitions (name, id, columns,
// system indexes), the opened descriptors `sys_tables` in definition order, and the
// lookup by name. Every stored table is in database 1 and schema 1; every one but
// SYS_SNAPSRCS has DB_ID as its first column. Positions are reached through the named
// constants below; a position no table holds is an empty entry (null name).
// Design: catalog/DESIGN-system-tables.md ("System tables").
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "types/value.h"

struct Index;
struct MemCtx;
struct Name2Fn;
struct SRow;
struct Table;

struct SysColDef {
    const char* name;
    TypeID type;
    int32_t prec;     // precision word (declared length of CHAR and BINARY)
    uint8_t varying;  // VARCHAR, and BINARY without a length
};
// A system index: B-tree over one or two leading columns, no SYS_INDEXES row.
struct SysIdxDef {
    const char* name;
    int32_t id;
    int32_t rank;  // position among all system indexes: its fixed store is that of 58 + rank
    int32_t col_num;
    const char* cols[2];
};
struct SysTabDef {
    const char* name;
    int32_t id;
    const SysColDef* cols;
    int32_t col_num;
    const SysIdxDef* idxs;
    int32_t idx_num;
};

// Positions of the stored tables in sys_tables_defs and sys_tables.
enum SysTabPos : int {
    SYSTAB_DATABASES = 0,
    SYSTAB_SCHEMAS = 1,
    SYSTAB_USERS = 2,
    SYSTAB_ROLE_MEMBERS = 3,
    SYSTAB_ACLS = 4,
    SYSTAB_OBJECTS = 5,
    SYSTAB_TABLES = 6,
    SYSTAB_PARTIS = 7,
    SYSTAB_SUBPARTIS = 8,
    SYSTAB_COLUMNS = 9,
    SYSTAB_LOBS = 10,
    SYSTAB_CONSTRAINTS = 11,
    SYSTAB_INDEXES = 12,
    SYSTAB_IDX_PARTIS = 13,
    SYSTAB_IDX_SUBPARTIS = 14,
    SYSTAB_VIEWS = 15,
    SYSTAB_SEQUENCES = 16,
    SYSTAB_PROCEDURES = 17,
    SYSTAB_PACKAGES = 18,
    SYSTAB_TRIGGERS = 19,
    SYSTAB_DOMAINS = 20,
    SYSTAB_TYPES = 21,
    SYSTAB_JOBS = 22,
    SYSTAB_SNAPSHOTS = 23,
    SYSTAB_SNAPSRCS = 24,
    SYSTAB_SYNONYMS = 25,
    SYSTAB_DEPENDS = 26,
    SYSTAB_DBLINKS = 27,
    SYSTAB_RECYCLER = 28,
    SYSTAB_MODIFY_LOGS = 29,
    SYSTAB_SUBSCRIBERS = 30,
    SYSTAB_VIEW_COLUMNS = 31,
    SYSTAB_IMPORT_LOGS = 32,
    SYSTAB_STREAMS = 33,
    SYSTAB_VPD_POLICIES = 34,
    SYSTAB_POLICIES = 35,
    SYSTAB_LEVELS = 36,
    SYSTAB_CATEGORIES = 37,
    SYSTAB_AUDIT_DEFS = 38,
    // 39 and 40: empty entries (every loop over the positions skips them)
    SYSTAB_BACKUP_PLANS = 41,
    SYSTAB_BACKUP_ITEMS = 42,
};
// Positions 0 to 42: the 41 stored tables at the positions callers rely on, and two
// empty entries (name null) that every loop over the positions skips.
constexpr int SYS_STORED_NUM = 43;
// Table-id space of the fixed stores: table t's store is sys_table_gstore(t); system
// index of rank r takes sys_table_gstore(SYS_IDX_STORE_BASE + r).
constexpr int SYS_IDX_STORE_BASE = 58;
// The one LOB chain that every large-object column of the stored system tables keeps its
// larger values in, at sys_table_gstore(SYS_LOB_STORE_T): their objects are few and small
// beside the chunk a chain's first let takes whole. CAUTION: stored (rows reference its
// objects); stays above every system index's store and below GSTO_FIXED_RECS.
constexpr int SYS_LOB_STORE_T = 100;
// System indexes with ids up to this one whose second column is a text are name indexes
// (left out while "enable_sys_name_idx" is off).
constexpr int SYS_NAME_IDX_MAX_ID = 173;

extern const SysTabDef sys_tables_defs[SYS_STORED_NUM];
// The opened descriptors, one per definition (null until open_system_tables).
extern Table* sys_tables[SYS_STORED_NUM];

// The system table of that name (catalog-case comparison), or null. The schema is
// accepted and ignored: every system table is in schema 1.
Table* get_sys_table(int schema, const char* name);
// The fixed global store of a stored table's rows and of a system index.
uint32_t sys_table_store(const SysTabDef& def);
uint32_t sys_index_store(const SysIdxDef& def);
// The fixed LOB chain of the system tables' large-object columns.
uint32_t sys_lob_store();
// Builds the descriptor of one definition (cata_mem) with its system indexes opened
// over their stores; the stores must exist.
Table* open_sys_table(const SysTabDef& def);
// True for a name index (id up to 173, a second column of type CHAR).
bool is_sys_name_index(Index* idx);
// SYS_SYSTEM_TABLES (104): TABLE_ID, TABLE_NAME, SCHEMA_ID, FIELD_NUM, GSTO_NO (the
// fixed store), COMMENTS (NULL); one row per stored system table in definition order.
constexpr int SYS_SYSTEM_TABLES_ID = 104;
void systab_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);

// The virtual system tables and the log tables (ids 101 to 178), in id order: opened as
// Tables of kind 3 (rows made by their row makers, storage/table/vtab_rows.h) or, for the log
// tables, as text FileTables of kind 2 over the server's log files. They have no stores
// and no indexes. An id the list does not hold names no table yet.
extern const SysTabDef sys_vtab_defs[];
extern const int sys_vtab_num;
// The opened descriptors, one per definition (null until open_system_tables).
constexpr int SYS_VTAB_MAX = 72;  // ids 101 to 143 and 150 to 178
extern Table* sys_vtables[SYS_VTAB_MAX];
// Builds the descriptor of one virtual or log table definition (cata_mem).
Table* open_sys_vtable(const SysTabDef& def);
// Hoare quicksort of a[lo..hi] by name under the catalog-case rule; mode (start with 2)
// chooses the pivot at lo + mode * (hi - lo) / 4 and moves 2 -> 3 -> 1 -> 2.
template <class T>
void QuickSort(T* a, int lo, int hi, int& mode);
template <>
void QuickSort<Name2Fn>(Name2Fn* a, int lo, int hi, int& mode);

// The system table (stored, virtual or log) of that id, or null.
Table* get_sys_table_by_id(int table_id);

// table_load.h: loading a table descriptor from the system tables: the table row of
// SYS_TABLES, its columns (SYS_COLUMNS), large-object stores (SYS_LOBS), partitions
// (SYS_PARTIS, SYS_SUBPARTIS), indexes (SYS_INDEXES, SYS_IDX_PARTIS, SYS_IDX_SUBPARTIS)
// and statistics, and the sorted column-name table of the system tables. Opening,
// caching and closing build on it. Design: catalog/tables/DESIGN-tables.md ("Loading tables").
#pragma once
#include <stdint.h>

#include "catalog/seams/domain_info.h"  // Domain, what a column's domain lookup answers
#include "catalog/systables/sys_tables.h"  // the QuickSort template
#include "storage/block/hash_row.h"
#include "storage/table/table.h"

class CScan;
struct List;
struct Constraint;
struct Eval;
struct Index;
struct Sequence;

// ---------------------------------------------------------------- loading
// The table of that name in that schema, loaded afresh (cata_mem, its own region
// memory), or null when there is none, it is offline, its TABLE_TYPE is unknown or its
// columns or organising index do not load. A row found by the name that carries another
// id raises ERR_TAB_NO_EXIST after the trace "table %s not exist oid=%d,nid=%d" ("TABLE"). The
// caller holds the table's object lock and the database's load lock; the result is not
// published anywhere: the caller caches it or frees it with free_table.
Table* disk_open_table(int db, int schema_id, int table_id, const char* name);
// The same by id alone.
Table* load_table(int db, int table_id);
// Columns from SYS_COLUMNS: each COL_NO from 0 to n - 1 exactly once, else the trace
// "表(%s)字段数错误." ("ATTR_ERR") and false; false too for an unknown type.
bool load_table_fields(Table* table, int field_count);
// The stored default text (SYS_COLUMNS.DEF_VAL) of a column, a copy in curr_mem(); null
// when the column has none (a domain's default is the domain's, not the column's).
char* get_field_def_val(int db, int table_id, int column_no);
// The descriptor, its region memory (names, columns, indexes, partitions) and its
// hash-cache memory; nothing for null.
void free_table(Table* table);
// The large-object column records of a table whose fields are set: one LobCol per field
// with the large-object flag, in column order, in the table's memory (store numbers 0).
void build_lob_cols(Table* table);
// Cached rows are HashRows (storage/block/hash_row.h), on the chain of bucket hash &
// (2^TAB_HASH_BITS - 1).
// Bucket count of the hash cache and the hash of a packed row's key columns.
constexpr int TAB_HASH_BITS = 20;
uint32_t tab_row_hash(Table* table, const uint8_t* row, int len);

// ---------------------------------------------------------------- indexes
// Every index of the table from SYS_INDEXES (an index-organised table's primary index
// becomes its organising index, others go to the index list), each part opened; a part
// that will not open leaves its index not valid and the load goes on. Sets the key-use
// flag of key columns and the primary-key flag of the primary index's first column.
// 1 on success. An index-organised table without a primary index (CREATE TABLE between
// its catalog rows and its key index) is left without an organising index.
int open_table_indexes(Table* table, int table_id);
// Loads one index of the table from its SYS_INDEXES row (an index already listed with
// that id is replaced); null when there is no row.
Index* open_table_index(Table* table, int index_id);
// Reopens every part of one index (or of every index) from its stores; an index is
// ready afterwards when every part opened and keep_not_ready is false.
void reopen_table_index(Table* table, int index_id, bool keep_not_ready);
void reopen_table_indexes(Table* table);

// ---------------------------------------------------------------- partitions
// Partition names, bounds, online bits and store-chain heads from SYS_PARTIS and the
// sub-partition names and bounds from SYS_SUBPARTIS (the int is not used).
void load_table_partis(Table* table, int unused);
// Partitions committed after the table was loaded (those added automatically, always
// after the last) join the loaded descriptor in place: names, bounds, online bits,
// store chains, row figures, large-object chains, the parts of its local indexes and
// its insert controls. The caller holds the table's automatic-partition lock
// exclusively, or is told of an addition by the node that holds it (notice 64), so no
// reader routes a row meanwhile. The number of partitions added.
int append_table_partis(Table* table);
// The next name of a comma-separated list of bare words or double-quoted names
// (doubled quotes undone) starting at *pos, copied into out (at least as long as the
// text); null at the end.
char* next_key_name(const char* text, int* pos, char* out);

// ---------------------------------------------------------------- statistics
// Row count (what storage counts now) and every column's statistics from SYS_COLUMNS.
void reget_table_stats(Table* table);
// ANA_POLICY, ANA_PERIOD, ANA_THRESHOLD and ANA_LEVEL from SYS_TABLES.
void reget_table_stat_cfg(Table* table);
// ANA_FLAG of every column.
void reget_table_col_cfg(Table* table);
// A HISTOGRAM text "count[v1,v2,...]" in the table's memory: null without '['; never
// more values than announced, none past the end of the text.
Histo* parse_histogram(MemCtx* mem, const char* text);

// ---------------------------------------------------------------- constraints
// One SYS_CONSTRAINTS row as the constraint makers read it: letters normalised (match
// 'F' FULL, 'P' PARTIAL, else 'U'; a missing action 'n'), deferred only for a heap table
// whose key is DEFERRABLE and INITDEFERRED.
struct ConsRow {
    const char* name;
    char type;  // 'P', 'U', 'C', 'F'
    const char* define;
    int32_t ref_table_id;
    char match_type;
    char update_action;
    char delete_action;
    bool deferred;
    bool enable;
    bool valid;
};
// The table's constraints from SYS_CONSTRAINTS into its constraint list: 'P' and 'U'
// with the primary or unique index whose KEYS equal DEFINE (none: no entry), 'C' through
// the check compiler (null: no entry), 'F' as a foreign key of this table; 'N' and 'D'
// rows make none (the columns carry them).
void load_constraints(Table* table, int table_id);
// The index that backs a 'P' or 'U' row is found by `find_puk_index` (index_catalog.h).
// The loader's constraint maker (the default make_constraint): a 'P' or 'U' row becomes a
// unique-key record over its index (null without one), an 'F' row the table's foreign key
// (ERR_FIELD_NO_EXIST for a column it does not have; its parent, when cached, gets the mirror entry).
Constraint* make_table_constraint(Table* table, const ConsRow& row, Index* key_index);
// The mirror entries of the foreign keys that reference the table (SYS_CONSTRAINTS rows
// by REF_TABLE_ID): complete for cached children, to be completed on first use for
// others. Called by load_constraints after the table's own rows.
void load_fk_mirrors(Table* table);
// Before a table leaves the cache (and before a descriptor is freed): its parents'
// mirrors of it wait for it again (reopened on first use) and its children forget its
// indexes.
void drop_fk_mirrors(Table* table);
// What the constraint code of storage asks of this catalog (storage/table/table_cons.h): the
// parent of a foreign key, opened when it is not cached, and the child of a mirror.
// Installed by the boot.
struct ConsOps;
extern const ConsOps cons_ops_catalog;

// ---------------------------------------------------------------- services of others
// What loading and closing a table ask of the SQL analysis and of the catalogs above
// this floor (domains, sequences, triggers, row policies), and of the constraint records
// of the table-row checks. The default table is filled at the catalog's top level
// (table_ops_defaults.cpp): the analysis's entries refuse with ERR_NO_SUPPORT until it installs
// its own, but for the index keys, whose default reads plain column lists (plain_index_keys);
// the catalogs' entries are their own functions. Tests point the table at fakes.
struct TableLoadOps {
    // Compiles a column's DEF_VAL for its type and precision word into mem; the loader
    // has set the thread's database, schema and user to the table's.
    Eval* (*parse_default_val)(MemCtx* mem, const char* text, TType* type, int32_t prec);
    // Compiles a CHECK text of the table; null when it does not compile.
    Constraint* (*make_check_val)(Table* table, const char* text);
    // The key columns of an index from its KEYS text (index-element SQL): fills cols,
    // key_num and key_types in idx->mem; raises on an unknown column.
    void (*form_index_keys)(Table* table, Index* idx, const char* keys);
    // The bound of a partition from its PARTI_VAL text: one value per key column in mem.
    OMVar* (*parse_parti_key)(Table* table, const int32_t* keys, int key_num, const char* text, MemCtx* mem);
    // A private in-memory sequence of a temporary table's serial column, started at the
    // catalog sequence's current value and step.
    Sequence* (*temp_sequence)(MemCtx* mem, int db, int seq_id);
    // The record of a unique key ('P', 'U', with its index) or a foreign key ('F', index
    // null) of the table.
    Constraint* (*make_constraint)(Table* table, const ConsRow& row, Index* key_index);
    // The domain of a column's DOMAIN_ID with its texts (id 0: none).
    Domain (*get_domain)(int db, int domain_id, bool texts);
    // The table's triggers (the trigger catalog's list, in the table's memory); null: none.
    List* (*load_table_triggers)(Table* table);
    // The row policies of the table, or null.
    List* (*load_obj_vpd_policies)(int db, int obj_id);
    // Frees the table's row-policy list, leaving it null.
    void (*close_table_vpd_policies)(Table* table);
    // A closing table lets go of a serial column's sequence: it stays cached (the next
    // open goes on with its reserved block) unless its column was dropped.
    void (*release_serial_seq)(Sequence* seq);
};
extern const TableLoadOps* table_load_ops;
extern const TableLoadOps table_load_ops_default;
// The default index-key reader: a comma-separated list of column names, bare or
// double-quoted, each optionally followed by ASC or DESC; anything else (a key
// expression) refuses with ERR_NO_SUPPORT; an unknown column raises ERR_FIELD_NO_EXIST.
void plain_index_keys(Table* table, Index* idx, const char* keys);

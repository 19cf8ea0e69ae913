// ddl_alter.h: ALTER TABLE: the dispatcher over the statement's sub-kinds, its table of
// sub-kind handlers, the column changes and their validation, and the removal of the
// indexes, constraints and columns a column change invalidates.
// Design: stmt/tables/DESIGN-tables.md ("ALTER TABLE").
#pragma once
#include <stdint.h>

#include <string>

struct AlterTableStmt;
struct Eval;
struct List;
struct Node;
struct Table;
struct TType;

// The handler of every ALTER TABLE statement, inside the DDL frame.
void ddl_alter_table(Node* stmt);
// ALTER TABLE ... RENAME [COLUMN] (RenameStmt), inside the DDL frame.
void ddl_rename(Node* stmt);

// Drops the cached shared definition of the temporary table of those ids and closes the
// session's own instance of it; nothing when none is cached.
void close_temp_table(int db, int table_id);

// The user who sent the statement. ALTER TABLE runs its sub-kind as the table's owner;
// the rights the work needs beyond ALTER (REFERENCES of a new foreign key) are still the
// sender's. Outside ALTER TABLE, the thread's user.
int ddl_statement_user();
struct Table;
// A table registered for change capture gets the statement in its modify log (kind 9,
// the current SQL text); others nothing.
void alter_send_to_modify_log(Table* t);

// One sub-kind's work, run as the table's owner in the table's schema after the locks;
// answers the argument of the table's change notice (1: its rows moved to new stores).
typedef int (*AlterSubKindFn)(AlterTableStmt* stmt);
// Sub-kinds 0 to 21. Two entries refuse with ERR_NO_SUPPORT: 1, which the grammar never makes, and
// MODIFY CONSTRAINT (2), whose tree keeps no constraint name to act on.
constexpr int ALTER_SUB_KINDS = 22;
extern AlterSubKindFn alter_sub_kinds[ALTER_SUB_KINDS];

// ---------------------------------------------------------------- column changes
// Sub-kind 0: ADD, MODIFY / ALTER and DROP COLUMN of one statement, every check made
// before the first catalog change. 1 when the rows were rewritten into new stores.
int ddl_modify_fields(AlterTableStmt* stmt);

// Whether no stored row has a value in the column; false without reading for a table
// recorded with more than 999,999 rows, and for an index-organised table.
bool col_is_all_null(Table* table, int column);

// ---------------------------------------------------------------- added keys
// ERR_CONSTRAINT_DEFINED_TWICE when a named constraint or foreign key of the statement is named like one of the
// table's constraints or another of the statement (catalog-name comparison).
void check_cons_name_conflict(Table* table, List* fkeys, List* constraints);
struct IndexStmt;
// For each PRIMARY KEY / UNIQUE ConstraintDef of keys, in order: an existing index over
// exactly its keys serves it (ERR_SAME_KEY_EXISTS when already unique,
// ERR_PART_KEY_NOT_INDEX_COLS for a local one that does not lead with the partition
// keys): SYS_INDEXES marks it at once and its IndexStmt goes to served, for the rows to
// be checked once the table is reloaded. Otherwise an index statement (unique, BTREE,
// locality open) over columns of defs (a primary key's made NOT NULL) or of the table (a
// primary key's numbers into pk_columns, ascending). index_stmts becomes the new primary
// key's statement first, then the others without a second index over the same keys; the
// names are "PK_IDX_S..." and "UK_IDX_S..." from this module's own counter.
// ERR_PK_EXISTS a table that has a primary key, ERR_MULT_PRIM_KEY a second one,
// ERR_FIELD_NO_EXIST, ERR_KEY_TOO_LONG above "def_index_row_length",
// ERR_COLUMN_NAME_REPEATED a column twice. Answers the new primary key's statement, null when none is built.
IndexStmt* preproc_ukey_indexs(Table* table, List* keys, List* defs, List*& index_stmts, List*& pk_columns,
                               List*& served);

// ---------------------------------------------------------------- partitions
// Sub-kinds 7 (ADD), 8 (DROP) and 9 (TRUNCATE PARTITION), each with the table opened in X:
// 191, 402 (DROP and TRUNCATE allowed on SYS_AUDIT_RESULTS to its own schema's user with
// the AUDIT right), 403 a temporary or file table, 168; 245 an index-organised table.
// ADD: 394 a form other than the table's (any form on a hash table), 462, 395, 393 a key
// an existing partition holds; a range partition goes last, a list one at its place by
// value (the rows after it renumbered in SYS_PARTIS, SYS_LOBS and local indexes' rows);
// new stores for the table, each large-object column and each local index.
// DROP: 245 on a hash table, 399, 1158 the only partition, 1201 a fixed partition of an
// auto-extending table; stores queued until the commit, rows deleted and renumbered.
// TRUNCATE: 399; the partition's stores emptied at once (outside the undo), each local
// index's after the 3-second wait. DROP and TRUNCATE then rebuild the global indexes
// (REBUILD GLOBAL INDEX, followed by a system checkpoint) or mark them not valid.
int ddl_add_table_parti(AlterTableStmt* stmt);
int ddl_drop_table_parti(AlterTableStmt* stmt);
int ddl_trunc_table_parti(AlterTableStmt* stmt);

// ---------------------------------------------------------------- constraints
// Sub-kinds 4 / 5 (ENABLE, DISABLE) and 3 (DROP) of the named constraints. Every name is
// matched before anything changes (ERR_CONSTRAINT_NOT_FOUND lists each unmatched one). ENABLE of a primary
// or unique key needs its index (ERR_CONS_13095) and rows that fit it; DISABLE or DROP of a key
// that foreign keys reference needs CASCADE (ERR_CONS_13096, ERR_DROP_REFERENCED_KEY), which disables or drops
// them; the key's index loses its key kind (KEEP INDEX, and always on an
// index-organised table) or is dropped. A NOT NULL on a key column stays (ERR_DROP_KEY_NOT_NULL).
// ERR_TAB_NO_EXIST, ERR_SYS_TABLE_NO_ALTER, ERR_TEMP_TABLE_NO_ALTER, ERR_NO_AUTH. Answer 0.
int ddl_enable_constraints(AlterTableStmt* stmt);
int ddl_drop_constraints(AlterTableStmt* stmt);
// The table's rows fit idx as a primary (no NULL in a key column: ERR_NULL_VAL) or unique key
// (no two rows with one key, a row whose first key column is NULL clashing with
// nothing: ERR_DUP_VAL_ON_INDEX); read through a query, so the table must be a heap or readable one.
struct Index;
void check_key_rows(Table* table, Index* idx, bool primary);
// Whether the query (one SELECT) yields a row; planned and run on this thread in a
// memory of its own, as a statement inside the caller's.
bool ddl_query_finds_row(const std::string& text);

// The ALTER TABLE facts the column handler reads that tests replace: the recorded row
// count of a table (RECORD_NUM) used by the rebuild limit and col_is_all_null.
struct AlterOps {
    int64_t (*record_num)(Table* table);
};
extern const AlterOps alter_ops_default;
extern const AlterOps* alter_ops;

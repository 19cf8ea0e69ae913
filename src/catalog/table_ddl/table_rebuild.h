// table_rebuild.h: the rebuild of a table's storage: an in-memory image that still reads
// the old stores, fresh stores written into the catalog, every row copied from the image
// into the table, and the old stores queued for a drop after the commit. Serves REBUILD
// HEAP, the column changes of ALTER TABLE and the label column of a data policy.
// Design: catalog/table_ddl/DESIGN-table-ddl.md ("Table rebuild").
#pragma once
#include <stdint.h>

struct AlterTableStmt;
struct DBC;
struct Table;

// The old-rows image of a table in the current memory context, named
// "ALT_TMP__S<random><clock><counter>" from the shared object-name counter: the columns,
// copy count, encryptor, partitioning (every partition online) and first stores of each
// slot; an index-organised table's organising index with its slots (index id 0, no
// name). Nothing in the catalog names it; its stores are the table's current ones.
Table* dup_temp_table(Table* table);

// The image as one of the session's temporary tables for the life of the scope, so that
// a query can name it and read the rows as loaded, under an id no catalog object has, so
// that opening the real table by id never answers the image.
struct ListedImage {
    DBC* dbc;
    Table* image;
    int real_id;
    ListedImage(DBC* dbc, Table* image);
    ~ListedImage();
    ListedImage(const ListedImage&) = delete;
    ListedImage& operator=(const ListedImage&) = delete;
};

// Gives the table (heap: its SYS_TABLES / SYS_PARTIS rows; index-organised: its
// organising index's SYS_INDEXES / SYS_IDX_PARTIS rows) fresh empty stores of the key
// db << 32 | table, each registered in the undo so that a rollback or a crash before the
// commit drops it. The table's other B-tree indexes get fresh stores the same way, their
// old ones queued for a drop after the commit, so that the copied rows are entered into
// empty indexes. GSTO_NOS are 32-bit little-endian numbers.
void recreate_table_stores(int db, int table_id, int primary_index_id, int encryptor);

// Copies every row of old_rows into rebuilt, converting to its columns: a column of the
// same name whose type converts is read, else the column's default text, else NULL. The
// copy statement quotes every identifier with embedded quotes doubled and is run as one
// statement in an autonomous transaction, with old_rows listed among the session's
// temporary tables and rebuilt's row_transfer flag set. On an error: trace "ALT_TAB",
// the autonomous transaction rolled back, the statement's transaction rolled back (its
// new stores dropped at once), the table announced again (notice 26) and the error
// raised again.
void transfer_table_rows(Table* old_rows, Table* rebuilt);

// Queues the first store of every (sub)partition slot of the descriptor (an
// index-organised table: of its organising index) for a drop after the commit. Large
// object stores are not dropped.
void drop_table_stores(Table* table);

// The table over the stores recreate_table_stores gave it, opened by id without a lock
// (null when it does not load). The caller's own descriptor has left the cache; one
// cached since then was loaded over the old stores and is closed and freed first.
Table* open_rebuilt_table(int db, int table_id);

// The table of a name in the session's schema, opened without a lock, whose rows a
// rebuild may move: ERR_TAB_NO_EXIST none, ERR_SYS_TABLE_NO_ALTER a system table,
// ERR_TEMP_TABLE_NO_ALTER a temporary table, ERR_SPECIAL_TABLE_NO_ALTER a file, virtual or function table.
Table* open_rebuildable_table(int db, const char* name);

// REBUILD HEAP: the table of the statement in the session's current database gets new
// stores holding its rows. ERR_TAB_NO_EXIST no such table, ERR_SYS_TABLE_NO_ALTER a
// system table, ERR_TEMP_TABLE_NO_ALTER a temporary table, ERR_SPECIAL_TABLE_NO_ALTER a
// file, virtual or function table.
void rebuild_table_store(AlterTableStmt* stmt);

// A label-security policy applied to a table (its caller has opened and checked the
// table and resolved the policy, inside a DDL transaction): SYS_TABLES gets OLS_PID,
// OLS_COL_NO and OLS_COL_OPT; the label column (BIGINT, nullable, default_text as its
// default) its SYS_COLUMNS row at column_no, FIELD_NUM column_no + 1; the table new
// stores with every row copied, the label column taking the default; the old stores
// queued for after the commit. t is closed and freed; the table is opened again over its
// new stores. A rollback leaves the old definition over the old stores and rows.
void rebld_tab_data_policy(Table* t, const char* column, int column_no, const char* default_text, int policy_id,
                           int option_flags);

// The import that fills a table from a SELECT: its owner is the importer; until it
// installs its table the default refuses with ERR_NO_SUPPORT. text is the whole copy statement;
// the run must refuse a text that is not exactly one IMPORT ... FROM SELECT statement.
struct TableTransferOps {
    void (*import_text)(int db, const char* text);
};
extern const TableTransferOps table_transfer_ops_default;
extern const TableTransferOps* table_transfer_ops;

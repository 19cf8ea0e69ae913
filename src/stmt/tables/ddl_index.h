// ddl_index.h: CREATE INDEX (the handler and the worker CREATE TABLE and ALTER TABLE
// call for their key indexes) and REINDEX (whole tables, single indexes, partitions of a
// local B-tree index). Design: stmt/tables/DESIGN-tables.md ("CREATE INDEX", "REINDEX").
#pragma once
#include <stdint.h>

struct Index;
struct IndexStmt;
struct List;
struct Node;
struct Table;

// The statement handlers, registered by init_ddl_handlers.
void ddl_cre_index(Node* stmt);  // IndexStmt
void ddl_reindex(Node* stmt);    // ReindexStmt

// ALTER INDEX "table.index" (the table part plain or schema-qualified; ERR_INDEX_NAME_MISSING with no full
// stop after the first character): the table opened in X with the statement's time-out
// (191, 402, 403, 168 without its INDEX privilege, 240 for an index-organised table or
// an unknown index), then the worker of the sub-kind (7 ADD PARTITION, 17 / 18 SLOW
// MODIFY ON / OFF, 22 RENAME TO; another does nothing). Each worker runs in the table's
// schema, the session's put back after it.
void ddl_alter_index(Node* stmt);  // AlterIndexStmt
struct AlterIndexStmt;
// The stores of a new partition of idx (one, or the index's SUBPARTI_NUM; the table's
// key, the index's copy count, registered in the undo so a rollback or a repair drops
// them), its SYS_IDX_PARTIS row at PARTI_NO pos (name and bound text null for a local
// index's partition) with GSTO_NOS as 32-bit little-endian numbers, and PARTI_NUM of
// the index's row its in-memory count + 1. The caller frees number pos first.
void add_idx_parti_row(Table* table, Index* idx, int pos, const char* name, const char* bound_text);

// Creates, fills and publishes the index of the statement on its table (opened in X with
// the statement's time-out). from_table_ddl true (CREATE TABLE, ALTER TABLE) skips the
// privilege check, the "IDX_UK" constraint row, the reopening and the notices: the caller
// registers its constraints and publishes the table. On any failure after the index was
// allocated nothing of it is left: no catalog row, no store, no entry in the descriptor.
// Errors: the table of CREATE INDEX (191, 999, 449, 241, 422, 168, 454, 420, 1142, 1143,
// 464, 396, 398, 465, 463, 462, 445), 245 for an index kind without a build, and the
// build's (ERR_DUP_VAL_ON_INDEX for a duplicate key of a unique index). Returns the index, listed in the
// table's descriptor.
Index* create_index(IndexStmt* stmt, bool from_table_ddl);
// Whether a unique index partitioned like its table leads with the table's partition
// key columns, then its sub-partition key columns (field numbers of the descriptor).
bool idx_leads_with_table_keys(const Index* idx, const Table* table);
// The KEYS text of key elements (curr_mem()): each name in double quotes (embedded
// quotes doubled), a function element's arguments as SQL in parentheses, " DESC" after a
// descending element, joined by ",".
char* idx_key2str(List* elems);

// Rebuilds that index of that table (the table opened in X by id): committed not valid,
// emptied, filled, valid. Nothing when the table does not open. Neither reopens the
// index nor tells other nodes: the caller does.
void rebuild_idx_by_id(int db, int table_id, int index_id);
// Rebuilds one partition of a local, not sub-partitioned B-tree index (ERR_NO_SUPPORT otherwise;
// ERR_ROW_NO_PARTITION for an unknown partition name). Gives back the table's lock reference before
// raising.
void reindex_parti(Table* table, Index* idx, const char* parti_name, int scans);
// After the rollback of a statement in which rebuild_idx_by_id or reindex_parti failed:
// each failed index's parts reopened over the stores the rollback emptied (not ready),
// and notice 12 with the one-byte value 1 sent so the other nodes do the same.
// ddl_reindex calls it; other callers of the rebuilds call it after their rollback.
void reindex_after_failure();

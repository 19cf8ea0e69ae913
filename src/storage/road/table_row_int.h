// table_row_int.h: what the files of the table-row roads share and nobody else calls.
#pragma once
#include "storage/block/row.h"

struct Index;
struct Record;
struct Table;

// The uniqueness of idx is checked later than its index insert (a deferred unique
// constraint, or an immediate one while "delay_check_unique" is on): an update's index
// inserts leave the check to it.
bool idx_check_delayed(Table* t, Index* idx);
// Queues the removal of every valid index entry of a row (its values old_rec), as a
// delete does: at commit, at once for temporary indexes.
void delete_row_entries(Table* t, Record* old_rec, ROWID rowid);
// The stored row at rowid (its current image) as a record of one cell per column, in
// curr_mem(); null when there is no such row or it is delete-marked.
Record* load_row_record(Table* t, ROWID rowid);
// The store slot (partition x sub-partitions + sub-partition) of a record, found under
// the table's automatic-partitioning lock in mode S: ERR_ROW_NO_PARTITION,
// ERR_SUBPART_NOT_LOCATED, ERR_PART_NOT_ONLINE as an insert.
int record_store_slot(Table* t, Record* rec);
// Stores made heap rows rows[0..n) of an unpartitioned table without hot-spot rotation
// in order at the tail of its chain (grown when full), as insert_heap_table stores each:
// out[i] their addresses. Index entries are the caller's.
struct Row;
void store_heap_rows(Table* t, Row** rows, int n, int flags, ROWID* out);

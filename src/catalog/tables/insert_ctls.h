// insert_ctls.h: the insert controls of a table, which spread concurrent inserts of a
// partition over the last hot-spot-count stores of its chain.
// Design: catalog/tables/DESIGN-tables.md ("Insert controls").
#pragma once
#include <stdint.h>

#include "storage/table/table.h"

// Fills ctl (count and cursor kept) from the chain at head: the chain is first extended
// to at least ctl->count stores by appending after its tail, then the last ctl->count
// stores go into the control in chain order.
void fill_insert_ctl(InsertCtl* ctl, uint32_t head);
// Builds the table's controls when its hot-spot count is at least 2: one per (partition,
// sub-partition) in the table's memory, each filled from its chain (count = the hot-spot
// count, cursor 0); a part without a store chain gets none. Nothing below count 2.
void build_insert_ctls(Table* table);
// Refills every existing control of the table from its (partition, sub-partition) chain;
// nothing while the hot-spot count is below 2 or the table has no controls.
void rebuild_insert_ctls(Table* table);
// After a truncation or a store change: the table's chains leave this node's store cache
// (they are read again at their next use) and, unless it is temporary, its controls are
// refilled; every index part is reopened; the row count becomes 0.
void reopen_table_stores(Table* table);

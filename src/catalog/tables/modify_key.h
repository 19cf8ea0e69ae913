// modify_key.h: the modify key of a table, the columns that identify a row in the
// change-capture log. Design: catalog/table_ddl/DESIGN-table-ddl.md ("Index texts and derived keys").
#pragma once
#include <pthread.h>

#include "storage/table/table.h"

// Builds the key when force is set or the table has none yet. The key is the key of a
// primary or unique index without FLOAT, DOUBLE or expression key columns: the one of
// fewest key columns, then of the smallest compute_idx_key_len, then the first (the
// organising index of an index-organised table, then the index list in order). Without
// such an index, every live column in column order whose type is neither FLOAT nor
// DOUBLE and has a raw comparator; none leaves the count 0, so the next open tries again.
// Each key column gets its key-use flag; the count is stored after the field numbers.
void build_modify_key(Table* table, bool force);

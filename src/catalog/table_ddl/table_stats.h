// table_stats.h: column statistics that follow from a table's keys.
// Design: catalog/table_ddl/DESIGN-table-ddl.md ("Index texts and derived keys").
#pragma once
#include "storage/table/table.h"

// A column that is the whole key of a primary or unique index holds each value once:
// its repeat rate becomes 1 and its dispersion the table's row count.
void compute_field_repeat(Table* table);
// Whether the column is the whole key of a primary or unique index of the table (one
// plain column, no expression).
bool is_unique_key_column(Table* table, int field);

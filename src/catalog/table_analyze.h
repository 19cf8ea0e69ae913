// table_analyze.h: column statistics from a sample of the table's rows, written to the
// columns' SYS_COLUMNS rows in the caller's transaction.
// Design: catalog/README.md ("Statistics").
#pragma once
#include "storage/table.h"

// Samples every interval-th row of the table's parts and writes the column's MIN_VAL
// and MAX_VAL (as text, at most 1024 bytes), DISPERSION (distinct values in the sample),
// REPET_RATE (the table's rows / DISPERSION) and, for a character column, HISTOGRAM.
// A dropped, large-object or incomparable column is left alone. Raises 3/245 for an
// index-organised table (its rows are not sampled yet).
void analyze_column(Table* table, int column, int interval, int unused);
// The automatic analysis of a table: opened in S, its columns chosen by ANA_FLAG (2
// never; 1 always; 0: the key columns of its B-tree indexes, and in mode 2 also every
// column of a comparable scalar type), sampled together, written as analyze_column
// writes them, then notice 36 to the other nodes and the descriptor's statistics read
// again. 3/191 when the table cannot be opened.
void auto_analyze_table(int db, int table_id, int mode, int interval, int auto_adjust, int threshold_flag);

// table_analyze.h: column statistics from a sample of the table's rows, written to the
// columns' SYS_COLUMNS rows in the caller's transaction.
// Design: catalog/table_ddl/DESIGN-table-ddl.md ("Index texts and derived keys").
#pragma once
#include <stdint.h>

#include <vector>

#include "storage/table/table.h"

struct StoreNote;

// Samples every interval-th row of the table's parts and writes the column's MIN_VAL
// and MAX_VAL (as text, at most 1024 bytes), DISPERSION (distinct values in the sample),
// REPET_RATE (the table's rows / DISPERSION) and, for a character column, HISTOGRAM.
// A dropped, large-object or incomparable column is left alone. Raises ERR_NO_SUPPORT for an
// index-organised table (its rows are not sampled yet).
void analyze_column(Table* table, int column, int interval, int unused);
// The automatic analysis of a table: opened in S, its columns chosen by ANA_FLAG (2
// never; 1 always; 0: the key columns of its B-tree indexes, and in mode 2 also every
// column of a comparable scalar type), sampled together, written as analyze_column
// writes them, then notice 36 to the other nodes and the descriptor's statistics read
// again. ERR_TAB_NO_EXIST when the table cannot be opened.
void auto_analyze_table(int db, int table_id, int mode, int interval, int auto_adjust, int threshold_flag);

// The periodic analysis of a table's indexes, in a transaction of its own: the table in
// S, the smallest and largest key of every part of its valid B-tree indexes taken for
// each plain key column (once per column), written as analyze_column writes them, then
// notice 36 and the descriptor's statistics read again. mode is the level (1 root, 2
// above the leaves, 3 leaves; another value ERR_NO_SUPPORT); interval is not used (a level is
// read whole). all (every entry of the level) raises ERR_NO_SUPPORT until the parts' level
// reader exists. ERR_TAB_NO_EXIST when the table cannot be opened.
void fast_analyze_indexes(int db, int table_id, int mode, int interval, int all);

// The analyses the analysis thread runs (core/threads/analyze_registry.h), each in a
// transaction of its own; requests for another node refuse (ERR_NO_SUPPORT) until the remote
// calls exist. The boot installs it.
struct AnalyzeOps;
extern const AnalyzeOps analyze_ops_catalog;

// One table of the statistics report: figures of its stores and its analyze settings.
struct StatisItem {
    int db, table;
    unsigned long long changes, rows;
    int options, interval, threshold, level;  // ANA_POLICY, ANA_PERIOD, ANA_THRESHOLD, ANA_LEVEL
};
// The report's payload: a 32-bit count, then 40 bytes per table (little-endian: db,
// table, changes, rows, options, interval, threshold, level). Returns the count.
int statis_msg_build(const std::vector<StatisItem>& items, std::vector<uint8_t>& msg);
// The 600-second system job: every opened catalog heap and index-organised table, held
// in IS within a transaction of its own, gets its summed change counters and row count
// (the row count kept in the descriptor); those whose ANA_POLICY is not 0 are reported
// to the analyze registry's node (this node in singleton mode), a table without column
// statistics marked ANA_OPT_UNANALYSED.
void recompute_tables_statis_info(void* data, int unused);
// The report of the tables of these noted global stores (the analysis thread's, after
// commits that changed many of their rows): each table held in IS within a transaction of
// its own, reported as above and marked ANA_OPT_LOADED when its analysed columns hold
// statistics, so that the registry may analyse it again at once. Such a table is reported
// first as it stood before the noted commits (its change number less the rows they
// changed, its rows less their net), unmarked: a registry that has no entry for it yet
// (made afresh by a restart) takes that as its baseline and so counts the load, and one
// that has keeps its newer figures. Stores of temporary tables and of objects that are no
// heap or index-organised table are passed over.
void report_store_tables(const StoreNote* notes, int n);

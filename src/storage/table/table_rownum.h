// table_rownum.h: row counts and statistics figures of tables, added up from the stores'
// committed counts (ROW_NUM), their change counters (LSN) and the transaction's own
// changes, never by scanning; and the two pipe services that answer for one node (row
// count 8, statistics 57). Design: storage/table/DESIGN-tables.md "Row counts".
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "storage/sort/rowpos.h"

struct Store;
struct Table;

// Pipe services.
constexpr int SVC_COUNT_ROWNUM = 8;
constexpr int SVC_COUNT_STATIS = 57;

// The cluster-wide lock of an automatically partitioned table's partition set
// (| database id << 32 | table id).
constexpr uint64_t TABLE_PARTI_LOCK = 0xC0ull << 56;

// The store's committed row count, plus the current transaction's own net changes to it
// (the current command's and those of savepoint levels 0 to the current one) when own.
int64_t get_store_rownum(Store* store, bool own);

// The table's row count over its online partitions, every sub-partition slot and every
// global store of a slot's chain; overwrites the per-partition figures of the slots it
// visits. own: add the current transaction's own changes. lock: an automatically
// partitioned table is held in mode S while it is walked. strict (a query's COUNT(*)):
// a node that cannot be reached or whose exchange fails raises ERR_NODE_FAILED instead of adding
// nothing. A global store without a major copy raises ERR_STORE_SWITCHING unless "seqscan_skip_err"
// is on (then it is passed over with a "STORE_ERR" trace).
long long get_table_row_num(Table* table, bool own, bool lock, bool strict = false);
// The table's row count as far as this node's stores tell it, for the planner: the kept
// counts of the stores whose major copy is here (own: with the transaction's own
// changes), each visited slot's per-partition figure brought up to date. Asks no other
// node, waits for no copy and raises nothing (an automatically partitioned table's
// partition set is held in S while walked, as counting holds it). all_here: every store
// of the table was counted, so the sum is its whole count. Heap and index-organised
// tables; other kinds count 0 with all_here false.
long long get_table_row_num_here(Table* table, bool own, bool& all_here);
// The same for the table (database, table), opened in lock mode IS and closed again; 0
// when it cannot be opened.
long long get_table_row_num(int database, int table, bool own, bool strict = false);

// Adds the change counters and the row counts of every store of the table's online
// partitions to changes and rows and fills the per-partition figures. A node that cannot
// be reached, or whose exchange fails at level 3 or below, adds nothing.
void get_table_statis_info(Table* table, unsigned long long& changes, unsigned long long& rows);
// The same over a list of tablets held by other nodes, in any order: one exchange per
// node. The row count asks as get_table_row_num asks for another node's stores (own,
// strict alike) and returns their sum; the figures are added to changes and rows.
long long count_tablets_rownum(XVector<Tablet>& tablets, bool own, bool strict);
void count_tablets_statis(XVector<Tablet>& tablets, unsigned long long& changes, unsigned long long& rows);

// --- serving side. Each handler gets one whole request as the sending node flushed it
// and writes its answer into answer; it returns the answer's length. A request whose
// counts do not match its length, or that names a transaction of a node other than the
// sender, is refused with ERR_BAD_PARAMETER before anything is read or bound.
constexpr int COUNT_ANSWER_MAX = 16;
// Service 8: u64 sum of get_store_rownum over the listed stores that exist here.
int _rpc_count_rownum(int sender, const uint8_t* msg, int len, uint8_t answer[COUNT_ANSWER_MAX]);
// Service 57: u64 sum of the listed stores' LSN, then u64 sum of their ROW_NUM.
int _rpc_count_statis_info(int sender, const uint8_t* msg, int len, uint8_t answer[COUNT_ANSWER_MAX]);

// What counting asks of the cluster and of the catalog. Reached through table_count_ops,
// which the cluster and the catalog install at start and tests point at fakes. The
// default pipe to this node runs the local handler in the calling thread; a pipe to any
// other node is refused (ERR_NO_SUPPORT): cluster/count_pipe installs the pipes.
// Opening a table by id refuses (ERR_NO_SUPPORT) until the catalog installs its open_table; the
// default index-organised forms sum the counts of the lets.
struct CountPipe;
struct TableCountOps {
    // A pipe with service svc to node; null when the node cannot be reached.
    CountPipe* (*begin)(int node, int svc);
    void (*send)(CountPipe* p, const void* bytes, int n);
    void (*flush)(CountPipe* p);
    // Exactly n bytes of the answer; raises the serving node's error.
    void (*read)(CountPipe* p, void* out, int n);
    void (*stop)(CountPipe* p);   // the answer was read whole
    void (*abort)(CountPipe* p);  // given up after an error
    // The table in lock mode IS, null when it cannot be opened. close_table gives back
    // what the count needs no more: nothing for a cached descriptor, whose object lock
    // stays with the transaction.
    Table* (*open_table)(int database, int table);
    void (*close_table)(Table* table);
    // Index-organised tables: row count and statistics figures over the lets of the
    // primary index's slots.
    long long (*iot_row_num)(Table* table, bool own, bool strict);
    void (*iot_statis_info)(Table* table, unsigned long long& changes, unsigned long long& rows);
    // The planner's estimate of an index-organised table from this node's lets only.
    int64_t (*iot_row_num_here)(Table* table, bool own, bool& all_here);
};
extern const TableCountOps* table_count_ops;
extern const TableCountOps table_count_ops_default;

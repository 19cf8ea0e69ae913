// snapshot_refresh.h: the refresh of snapshot tables from their sources over database
// links: complete (the whole answer of the source's query) and incremental (the changes
// a peer reports after the source's positions, asked with "FOR SNAPSHOT OF"), and the
// advance of each snapshot's next start time. Nothing in the server starts a refresh on
// its own: do_snapshot runs in its caller's transaction. Design: tools/DESIGN-snapshot-refresh.md
// ("Snapshot refresh").
#pragma once
#include <stdint.h>

class LinkResult;
class LinkSession;
struct Index;
struct Table;

// REFRESH_MODE of an incremental snapshot; every other value refreshes completely.
constexpr int SNAP_REFRESH_FAST = 1;

// The positions of an incremental source: the transaction position after which changes
// are wanted, a word this side leaves 0, and the synchronisation position.
struct SnapSyncCtl {
    uint64_t trans_pos;
    uint64_t reserved;
    uint64_t sync_pos;
};

// Refreshes every snapshot of the database, one after another, each under its snapshot
// lock. ERR_ID_TAB_NO_EXIST when a snapshot's table is missing,
// ERR_SNAPSHOT_NO_UNIQUE_INDEX when an incremental snapshot's table has no usable
// unique index, ERR_DBLINK_EXIST (no such link), ERR_REMOTE_CONNECT (no login, no
// answer, an error answer) and ERR_VAL_NUM (columns that do not match) when a source of a
// complete snapshot cannot be read (the table then keeps its rows); these end the refresh.
void do_snapshot(int32_t db);

// Whether the answer's columns match the table's live (not dropped) columns by type, in
// order: complete answers column for column; incremental answers after the leading
// action column "#F".
bool check_snap_attr(Table* table, LinkResult* answer, bool incremental);

// The index an incremental refresh looks rows up by: the first unique single-column
// index over a hidden serial column, else the best scored primary (200 - 10 x keys) or
// unique (100 - 10 x keys) index of at most 9 keys, the earlier on a tie; null when none.
Index* choose_snap_index(Table* table);

// The next start time: start itself when it is after now, else the first start + k x
// period (k >= 1) after now; a period of 0 or less steps by g_sync_period.
// Saturates at the largest DATETIME instead of overflowing.
int64_t snap_next_start(int64_t start, int64_t now, int64_t period);

// The query text of an incremental source (in curr_mem()): "<query> FOR SNAPSHOT OF
// <server id> AFTER  <trans position> START AT <sync position>", positions as signed
// decimals.
char* snap_fast_query(const char* query, int server_id, int64_t trans_pos, int64_t sync_pos);

// The step of START_T when PERIOD is 0 or negative (600, in the DATETIME unit).
extern int64_t g_sync_period;

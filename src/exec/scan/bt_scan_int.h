// bt_scan_int.h: what the B-tree index scan and the unique-key lookup scan share (not for
// other folders): the read mode, the interval-partition lock held while positions are
// collected, the part counts of an index and the reading of index parts, local or remote.
// Design: exec/DESIGN-scans.md ("Index scans").
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "storage/sort/rowpos.h"

struct Eval;
struct Index;
struct Key;
struct Scan;
struct Table;

// The cluster-wide S lock on an interval-partitioned table's partition set (none for
// other tables), held for the life of the guard so that no partition is added while
// positions are collected.
struct IntervalLock {
    uint64_t id = 0;
    IntervalLock(Table* t, int db_id, int tab_id);
    ~IntervalLock();
    IntervalLock(const IntervalLock&) = delete;
    IntervalLock& operator=(const IntervalLock&) = delete;
};

// Partitions and sub-partitions per partition of an index (1 when not partitioned).
int bt_parti_count(Index* idx);
int bt_subparti_count(Index* idx);

// Appends the global positions of the entries in [low, high] that pass filter, from the
// index parts of lets[0 .. count - 1]: this node's read here, another node's asked for
// and its answer checked (ERR_ROW_LEN_MISMATCH). With op, a cancel (kill flag 101) is seen after every
// part: op is stopped and ERR_ABORT at level 4 raised.
void bt_read_tablets(const Tablet* lets, int count, Key* low, Key* high, int key_num, Eval* filter,
                     XVector1K<long long>& out, Scan* op, char* ws);

// idx_scan_keys.h: the keyed start of a B-tree index scan (tag 813), which the index join
// and the index link call once per batch with the search keys of all its rows. The
// default table is the B-tree index scan's own (exec/scan/table_scans.h); tests point
// `idx_scan_key_ops` at a double.
#pragma once
#include "core/containers/xvector.h"
#include "nodes/nodes.h"

struct Eval;
struct Key;
struct Scan;

constexpr int TAG_BT_IDX_SCAN = T_BtIdxScan;

struct IdxScanKeyOps {
    // Positions the scan on every key of the list at once (a key with a NULL value finds
    // nothing); its `next` then yields the index rows, each once, and a `begin` before the
    // first `next` keeps these positions instead of the scan's own ranges (the probe mark,
    // kept in the execution's state until the scan's `stop`). The list is sorted in place;
    // the scan keeps no reference to it, and the caller frees it after. Nonzero when rows
    // may follow.
    int (*begin_keys)(Scan* scan, char* ws, XVector<Key*>& keys);
};
extern const IdxScanKeyOps* idx_scan_key_ops;
extern const IdxScanKeyOps idx_scan_key_ops_default;

// The search key of the current row: the n expressions evaluated into a `Key` of the
// current memory context, each value owned by its cell (objects cloned, long values
// copied), so the key outlives the row.
Key* make_search_key(Eval** exprs, int n, char* ws);
// Frees every key of the list with what its cells own, and empties the list.
void free_search_keys(XVector<Key*>& keys);

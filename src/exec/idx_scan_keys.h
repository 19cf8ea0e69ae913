// idx_scan_keys.h: the keyed start of a B-tree index scan (tag 813), which the index join
// and the index link call once per batch with the search keys of all its rows. The scan
// class lives with the table and index scans; its owner installs `idx_scan_key_ops` at
// start, and tests point it at a double. Until then the default refuses with (3, 245).
#pragma once
#include "core/xvector.h"

struct Key;
struct Scan;

constexpr int TAG_BT_IDX_SCAN = 813;

struct IdxScanKeyOps {
    // Positions the scan on every key of the list at once; its `next` then yields the
    // index rows. The scan keeps no reference to the list, which the caller frees after.
    int (*begin_keys)(Scan* scan, char* ws, XVector<Key*>& keys);
};
extern const IdxScanKeyOps* idx_scan_key_ops;
extern const IdxScanKeyOps idx_scan_key_ops_default;

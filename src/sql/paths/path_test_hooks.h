// path_test_hooks.h: test-only entry points of the access paths: the choice of a base
// table's path given an index path made by the test (index keys come from the index
// planner, which tests of the choice should not need).
#pragma once

struct PathTabScan;
struct Query;
struct RTable;

// The ROWID, hash-key, hinted-index, partitioned and cost rules of a base table's path,
// with I standing for what the index paths gave (may be null).
PathTabScan* test_pick_table_path(Query* q, RTable* rel, PathTabScan* I);
// Set: the paths keep a table's row count as the test gave it by hand instead of taking
// its stores' kept counts (an empty catalog table stands for one of any size).
extern bool test_path_keep_row_counts;

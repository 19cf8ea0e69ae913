// level_tree_int.h: one hierarchy, built by the CONNECT BY operator and by the level tree
// ejector (this folder only): input rows are added one by one as the thread's current row,
// then the levels are built from the roots and laid out depth-first into `results`
// (hierarchy rows: level_tree.h's columns, each with its parent's row in column 0).
#pragma once
#include "core/containers/xvector.h"
#include "exec/hierarchy/level_tree.h"

struct HierDef {
    Eval** row_exprs;  // over the input row: the values each hierarchy row keeps
    int32_t row_expr_num;
    Eval** prior_keys;  // PRIOR side of each key pair (on the parent row)
    Eval** child_keys;  // other side (on the candidate child)
    int32_t pair_num;
    Eval* connect_by;
    Eval* start_with;         // null: every row is a root
    CmpItem* siblings_order;  // null: none
    bool nocycle;
    bool newest_first;  // without a sibling order, a row's children newest input first
};

struct HierRun {
    XVector<SRow*> results;  // hierarchy rows in output order (pages in tree_mem)
    MemCtx* tree_mem;        // the rows that joined the hierarchy and the result pages
    MemCtx* work_mem;        // packed input, buckets and level lists, until hier_build ends
    LevelTree::Build* b;
};

// Contexts under the current one, ready for rows.
void hier_open(HierRun* r, const HierDef* d);
// Packs the current input row as a hierarchy row; row_slot2 is that row afterwards (the
// child keys and START WITH read it there).
void hier_add(HierRun* r, const HierDef* d, char* ws);
// Builds the hierarchy of the rows added (ERR_HIERARCHY_CYCLE for a cycle without NOCYCLE, ERR_HIERARCHY_TOO_DEEP for a
// row that would reach level 1,024) and drops the working data.
void hier_build(HierRun* r, const HierDef* d, char* ws);
// Numbers the result rows' sibling groups (CONNECT_BY_SIBLINGS): from 1, one more at every
// row whose level differs from the row before.
void hier_number_sibling_groups(HierRun* r);
// The parent hierarchy row of a result row (null for a root).
SRow* hier_parent(SRow* row);
// Drops everything the run holds.
void hier_close(HierRun* r, const HierDef* d);

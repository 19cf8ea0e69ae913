// level_tree.h: LevelTree, the operator of a query with CONNECT BY: every input row packed
// once as a hierarchy row, the roots found by START WITH, each level joined to the next
// through a hash of the PRIOR side of the key pairs, and the rows returned depth-first.
// The row layout is what the hierarchy expressions read. Design: exec/DESIGN-operators.md
// "Hierarchical queries".
#pragma once
#include "core/containers/xvector.h"
#include "exec/op_util.h"
#include "nodes/nodes.h"

struct CmpItem;
struct SRow;
struct HierDef;

constexpr int TAG_LEVEL_TREE = T_LevelTree;

// CAUTION: the hierarchy row's leading columns; the expressions of the planner read them
// by these numbers (LEVEL 1, CONNECT_BY_ISCYCLE 2, CONNECT_BY_ISLEAF 3,
// CONNECT_BY_SIBLINGS 4) and the hierarchy reads follow column 0 to the parent.
constexpr int LTREE_LINK_COL = 0;      // 8 bytes: the parent's hierarchy row (NULL bit set, bytes kept)
constexpr int LTREE_LEVEL_COL = 1;     // INTEGER
constexpr int LTREE_CYCLE_COL = 2;     // INTEGER
constexpr int LTREE_LEAF_COL = 3;      // INTEGER
constexpr int LTREE_SIBS_COL = 4;      // INTEGER, always 0
constexpr int LTREE_ROWNO_COL = 5;     // BIGINT: input row number from 1
constexpr int LTREE_HEAD_COLS = 6;     // row expression i is column 6 + i
constexpr int LTREE_MAX_LEVEL = 1024;  // no row reaches this level (ERR_HIERARCHY_TOO_DEEP)

struct LevelTree : Scan {
    LevelTree(Scan* child, Eval** row_exprs, int row_expr_num, Eval** prior_keys, Eval** child_keys, int pair_num,
              Eval* connect_by, Eval* start_with, Eval* where_filter, Eval** outputs, int column_count, bool nocycle,
              unsigned short step, unsigned char input);
    LevelTree(Scan* child, Eval** row_exprs, int row_expr_num, Eval** prior_keys, Eval** child_keys, int pair_num,
              Eval* connect_by, Eval* start_with, Eval* where_filter, CmpItem* siblings_order, Eval** outputs,
              int column_count, bool nocycle, unsigned short step, unsigned char input);

    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;

    Scan* child;
    Eval** row_exprs;  // over the input row: the values the hierarchy row keeps
    int32_t row_expr_num;
    Eval** prior_keys;  // PRIOR side of each key pair (on the parent row)
    Eval** child_keys;  // other side (on the candidate child)
    int32_t pair_num;
    Eval* connect_by;         // the whole CONNECT BY condition
    Eval* start_with;         // null: every row is a root
    Eval* where_filter;       // applied only as rows are returned; null when none
    CmpItem* siblings_order;  // ORDER SIBLINGS BY items; null when none
    bool nocycle;

    struct State;
    struct Build;

private:
    State* st(char* ws) const;
    HierDef hier_def() const;
};

// Sorts rows[low..high] by the items (NULLs by their flag whatever the direction; values by
// the raw comparator, negated when descending). The pivot is taken at phase quarters of
// the range, phase running 2, 3, 1, 2 ... across the whole sort (callers start it at 2).
void SRow_QSort(XVector<SRow*>& rows, int low, int high, int& phase, CmpItem* items);

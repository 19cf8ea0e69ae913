// plan.h: the planner's operator building above the access paths: the query-level operators
// (ROWNUM source, CONNECT BY, grouping and aggregation, grouping sets, windows, DISTINCT and
// ordering), the output column descriptors, snapshot selects and the expression scores.
// Every operator takes its workspace share at the thread's counter while it is built and its
// step from the counter the caller passes. Design: sql/DESIGN-planning.md "Planning".
#pragma once
#include <stdint.h>

#include "catalog/tables/table_load.h"  // the QuickSort template
#include "types/value.h"

struct Aggr;
struct CmpItem;
struct Expr;
struct GroupingCore;
struct HashGrouping;
struct LevelTree;
struct List;
struct MemCtx;
struct Node;
struct OrderBy;
struct Path;
struct Query;
struct RSubQry;
struct Relation;
struct Scan;
struct SelectNode;
struct Window;
struct WithQry;

// ---------------------------------------------------------------- output columns
// One output column as the client sees it; an array ends with a zeroed entry.
struct Target {
    int64_t reserved;  // zero
    char* name;        // "t.c", "t.c%alias", "s.t.c", "EXPR1", "ROWNUM" ... (plan context)
    int32_t type_id;
    int32_t prec;         // precision word; 24 for ROWID, -1 unknown
    uint32_t flags;       // the expression's flags | TARGET_* for a table column
    Eval* eval;           // the compiled value
    WireOutFn writer;     // the type's wire writer
};
constexpr uint32_t TARGET_COLUMN = 0x01;
constexpr uint32_t TARGET_NOT_NULL = 0x02;
constexpr uint32_t TARGET_PKEY = 0x04;
constexpr uint32_t TARGET_SERIAL = 0x08;
constexpr uint32_t TARGET_TIMESTAMP = 0x10;
constexpr uint32_t TARGET_LOB = 0x20;
constexpr uint32_t TARGET_VARYING = 0x400;
constexpr uint32_t TARGET_ROWID = 0xC3;    // or-ed into the low byte of a ROWID column
constexpr uint32_t TARGET_HIDDEN = 0x100;  // analysis flag: not described, not counted
constexpr int32_t ROWID_PREC = 24;

// The descriptors of the visible targets (plan_expr compiles each), in ctx; the visible
// count in *count. Raises 90 for an empty entry, 1122 for a target without a type.
Target* plan_targets(MemCtx* ctx, List* targets, int* count);
// A snapshot select over one heap table through a synchronisation scan whose filter is the
// simplified WHERE. Raises 661 (not one FROM item) and 662 (not a table).
SelectNode* plan_select_for_snapshot(MemCtx* ctx, Query* q);

// ---------------------------------------------------------------- operator tree
// The operator of a path and the planned root of a query: built by the operator-tree and
// entry planners (plan_tree.cpp behind plan_path). Until the entry exists its two entries
// refuse (ERR_NO_SUPPORT); tests install fakes.
struct PlanTreeOps {
    Scan* (*plan_path)(MemCtx* ctx, Query* q, Path* path, uint16_t& step, uint8_t in_slot);
    Scan* (*path_and_plan)(MemCtx* ctx, Query* q, bool may_parallel);
    Scan* (*path_and_plan_step)(MemCtx* ctx, Query* q, uint16_t& step, uint8_t in_slot);
};
extern const PlanTreeOps* plan_tree_ops;
extern const PlanTreeOps plan_tree_ops_default;
inline Scan* plan_path(MemCtx* ctx, Query* q, Path* path, uint16_t& step, uint8_t in_slot) {
    return plan_tree_ops->plan_path(ctx, q, path, step, in_slot);
}
inline Scan* path_and_plan(MemCtx* ctx, Query* q, bool may_parallel) {
    return plan_tree_ops->path_and_plan(ctx, q, may_parallel);
}
inline Scan* path_and_plan(MemCtx* ctx, Query* q, uint16_t& step, uint8_t in_slot) {
    return plan_tree_ops->path_and_plan_step(ctx, q, step, in_slot);
}
// The WITH query of one item of a WITH list, planned at the thread's plan step and recorded
// in the item for the references that read it (a reference plans it when nobody has yet).
WithQry* plan_with_item(MemCtx* ctx, Query* q, RSubQry* item);

// ---------------------------------------------------------------- planner entry
struct DMLNode;
// The statement-kind dispatch (plan) is at the folder's top, sql/init/plan_dispatch.h.
// A SELECT or set operation: WITH items, the pull-ups, then the tree in a region of ctx;
// the thread's workspace counter comes back also when planning raises. The _no_pullup form
// leaves the main query's sub-queries and sub-links where they are.
SelectNode* plan_select(MemCtx* ctx, Query* q);
SelectNode* plan_select_no_pullup(MemCtx* ctx, Query* q);
// The bodies behind the two path_and_plan forms (installed in plan_tree_ops): the root of
// q's operator tree, wrapped under a collector when the query is to run distributed (only
// in cluster mode); null when no path can be made.
Scan* plan_root(MemCtx* ctx, Query* q, bool may_parallel);
Scan* plan_root_step(MemCtx* ctx, Query* q, uint16_t& step, uint8_t in_slot);
// The degree cap of a distributed plan.
constexpr int PLAN_MAX_DEGREE = 1024;

// ---------------------------------------------------------------- query-level operators
// Clause flags of a query, in the order the operators stack up.
constexpr int QF_ROWNUM = 0x01;
constexpr int QF_CONNECT_BY = 0x02;
constexpr int QF_AGGR = 0x04;
constexpr int QF_GROUP_BY = 0x08;
constexpr int QF_WINDOW = 0x10;
constexpr int QF_ORDER_BY = 0x20;
constexpr int QF_DISTINCT = 0x40;

// One query: the FROM part from its path (plan_path), then its clauses' operators. With
// `bare` a query that needs nothing but its FROM part (and at most ROWNUM) is that part.
// A query with a LIMIT or OFFSET that no sort takes gets a limiting source (SubQry) on top,
// never bare; plan_select clears the outermost query's, which the statement applies.
Scan* plan_query(MemCtx* ctx, Query* q, Path* path, uint16_t& step, uint8_t in_slot, bool bare);
// The clauses' operators over the FROM part `from` (already built, its slot 1 when a clause
// flag is set, and recorded in q->from_op): ROWNUM source, CONNECT BY, grouping with HAVING
// or aggregation, windows, then ordering or DISTINCT. Returns the top operator.
Scan* plan_query_clauses(MemCtx* ctx, Query* q, Scan* from, uint16_t& step, uint8_t in_slot);
// Whether a condition of q's ROWNUM reads nothing of the row: ROWNUM of q, constants,
// parameters and operators over them. Such a condition that fails once fails for every later
// row (ROWNUM does not advance past a rejected row), so it may end the scan.
bool rownum_stop_safe(Expr* cond, Query* q);
// The hash-table size of a DISTINCT over rows estimated at `rows`: 200 .. 1048576.
uint32_t distinct_table_size(double rows);

// ---------------------------------------------------------------- grouping sets
// A grouping-set vector: [0] the count n, [1 .. n] distinct masks over the grouping bits;
// in the current memory context. More than 32 grouping bits, or a CUBE of 32 or more
// elements, is refused with ERR_NO_SUPPORT before a mask is made.
constexpr int GROUPING_MAX_COLS = 32;
uint32_t* grouping2vector(Node* element);
uint32_t* merge_grouping_vector(uint32_t* a, uint32_t* b);
uint32_t* vector_cross_product(uint32_t* a, uint32_t* b);
// Descending sort of values[first..last]; the pivot cycles through 2/4, 3/4, 1/4 of the
// range (start pivot_state at 2).
template <>
void QuickSort<unsigned int>(unsigned int* values, int first, int last, int& pivot_state);
// The chains of the GROUP BY specification `spec` (GroupingMark and GroupingItem entries), in
// ctx; their number in `chains`.
GroupingCore* plan_grouping_sets(MemCtx* ctx, List* spec, int, int& chains);
HashGrouping* plan_hash_grping(MemCtx* ctx, Query* q, Scan* child, double groups, uint16_t& step, uint8_t in_slot);

// ---------------------------------------------------------------- hierarchies and windows
// The LevelTree of a CONNECT BY query over child. Raises 1145 without an equality with PRIOR
// on one side, 237 for a sibling key that is no kept column or has no comparator.
LevelTree* plan_level_tree(MemCtx* ctx, Query* q, Scan* child, uint16_t& step, uint8_t in_slot);

// The Window operator of the query's window functions over child.
Window* plan_window(MemCtx* ctx, Query* q, Scan* child, uint16_t& step, uint8_t in_slot);
// The range comparators of a RANGE frame: index 1..8 into window_range_cmps by the
// (key type, bound type) pair of types up to 14; 0 when the pair has none.
int window_range_cmp_index(TypeID key, TypeID bound);
extern RawCmpFn const window_range_cmps[9];  // [0] null

// ---------------------------------------------------------------- expressions
// The evaluation mode of an uncorrelated sub-link of kind k and operator code r.
int sublink_eval_mode(int kind, int op_code);
// traver_check_expr callback: *found becomes the one relation every column of the walked
// expression belongs to, or null (the walk stops) when columns of two relations meet.
int8_t get_expr_ref_relation(Expr* e, void* found, void*);

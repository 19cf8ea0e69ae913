// plan_int.h: what the planner's own files share: compiled lists, sort items, the parallel
// degree and the estimates copied onto operators. Not for other folders.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "types/value.h"

struct CmpItem;
struct Eval;
struct ExprSubLink;
struct List;
struct MemCtx;
struct Query;
struct Scan;

// Every expression of the list compiled, in an array from ctx (at least one slot); its
// length in *count when given.
Eval** plan_expr_list(MemCtx* ctx, List* exprs, int* count);
// The executable form of a sub-link: its sub-query planned as an operator tree under a SubLk.
Eval* plan_sublink(MemCtx* ctx, ExprSubLink* s);
// A sort item over column `col` in ctx.
CmpItem* new_cmp_item(MemCtx* ctx, int col, int dir, RawCmpFn cmp, bool nulls_first);
// Expression i of the list reads output column base + i of op from now on.
void cache_outputs(MemCtx* ctx, List* exprs, Scan* op, int base);
// After a grouping operator cached its keys: the nodes of q's outputs, HAVING and ORDER BY
// equal to a key without being its node (same_expr) read the key's column too.
void read_equal_keys(Query* q);
// The operator of one path (plan_path's body behind plan_tree_ops): NULL for a path tag it
// does not plan; 1217 beyond PLAN_PATH_DEPTH_MAX paths nested in one query.
struct Path;
constexpr int PLAN_PATH_DEPTH_MAX = 2048;
Scan* plan_path_operator(MemCtx* ctx, Query* q, Path* path, uint16_t& step, uint8_t in_slot);
// n zeroed bytes (at least 8) from ctx, or g_mem when ctx is null.
void* plan_alloc(MemCtx* ctx, size_t n);
// The LIMIT and OFFSET of the outermost query of a SELECT while plan_select plans it: the
// statement applies them itself (the query's own are cleared meanwhile), and the query's
// sort keeps only the first limit + offset rows. `q` null: none.
struct StmtRowLimit {
    const Query* q;
    int32_t limit;
    int32_t offset;
};
extern thread_local StmtRowLimit stmt_row_limit;
// Sub-links planned on this thread that an ejector would evaluate (correlated, or with
// left-hand values: their plan goes with them) and whose plan the plan wire cannot carry
// (plan_wire_sendable). A query during whose planning the count grew is not wrapped under
// a collector: it runs here, as it would fail on the nodes.
uint32_t plan_untravelled_links();
// Sub-queries planned on this thread with a LIMIT or OFFSET of their own (plan_row_limit).
// Their operator applies it once where it stands, which the parts of a distributed plan
// cannot (each would apply it to its own rows), so a query during whose planning the
// count grew is not wrapped under a collector. Unlike the count above it counts the
// sub-links computed once as well: their plans go with the parts that evaluate them.
uint32_t plan_row_limits();

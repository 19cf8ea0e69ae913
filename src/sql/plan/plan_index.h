// plan_index.h: index-scan planning: the leaf operator of a path that reads one table
// through an index (B-tree, R-tree, full-text, bitmap, unique-key lookups), the key and
// partition bounds compiled into the scans' IKey arrays and scan sets, the full-text split
// and the index-entry filter. Everything is built in the plan's context. Design:
// sql/paths/DESIGN-paths.md ("Index scans").
#pragma once
#include <stdint.h>

struct Expr;
struct IKey;
struct Index;
struct List;
struct MemCtx;
struct Node;
struct Path;
struct Query;
struct RKey;
struct RTable;
struct Scan;

// The leaf operator of an index path (a table-scan path whose index kind is 0 B-tree,
// 1 R-tree, 2 full-text, 3 bitmap or 4 unique-key lookups), built in ctx. Takes one step
// number from `step` (two for a B-tree index scan); in_slot is the input of the consumer
// it feeds. Sets the cached evaluation of every output column of the path, records the
// operator as the relation's scan and sets the path's filter back to the whole
// restriction. Raises 26 for another kind.
Scan* plan_index_scan(MemCtx* ctx, Query* q, Path* path, uint16_t& step, uint8_t in_slot);

// The partition (or sub-partition) restraints `rsts` (BKeys over `count` partition-key
// columns) compiled into lower and upper arrays of `count` entries each, open ends -1 and
// 1; the number of ranges. Null rsts: lows and highs null and 0.
int plan_parti_restrains(MemCtx* ctx, int count, List* rsts, IKey*& lows, IKey*& highs);

// The B-tree keys (a BKey, a list BKeySet or null) compiled into ranges over every key
// column of idx, open ends -1 and 1 (null keys: one range open everywhere); the number of
// ranges.
int plan_btree_scan_keys(MemCtx* ctx, Index* idx, Node* keys, IKey** lows, IKey** highs);

// A bitmap key (BKey or BKeySet) compiled into an IdxKeySet or a BmpScanSet.
Node* plan_bmp_scan_set(MemCtx* ctx, Node* keys);

// The conjuncts of `restriction` that the full-text index idx serves (CONTAINS on one of
// its key columns with a CHAR constant or parameter); the rest in *remaining.
Expr* split_ft_expr(Index* idx, Expr* restriction, Expr** remaining, RTable* rel);

// A copy of the conjuncts of `restriction` that can be decided on index entries of idx
// (columns read through index-entry columns), or null. With a single BKey only key
// columns at or after its key_count count.
Expr* pick_idx_filter(Query* q, Index* idx, Node* keys, Expr* restriction);

// path_keys.h: the index key records the access paths carry (BKey, BKeySet, FtKey; RKey,
// which the R-tree scan reads too, is exec/scan/scan_keys.h's) and the extraction routines
// that fill them from a restriction, with the partition restraints that reuse BKey.
// Records are zeroed nodes of the current memory context; a BKey's bounds are inclusive
// at both ends. Design: sql/paths/DESIGN-paths.md ("Access paths").
#pragma once
#include <stdint.h>

#include "exec/scan/scan_keys.h"  // RKey, which the R-tree scan reads once compiled

struct Expr;
struct ExprConst;
struct ExprOp;
struct Index;
struct List;
struct Node;
struct RTable;
struct Table;

// One B-tree or bitmap search (tag 315): a lower and an upper bound per key column of
// the index, in key order; null is unbounded.
struct BKey {
    int32_t tag;
    Index* index;
    int32_t key_count;  // leading key columns with at least one bound; 0 while filling
    int32_t n_cols;     // bound pairs that follow (the index's key columns, or 32)
    Expr* bounds[];     // 2 * n_cols: lower of column i at 2i, upper at 2i + 1
};
inline Expr*& bkey_lo(BKey* k, int i) { return k->bounds[2 * i]; }
inline Expr*& bkey_hi(BKey* k, int i) { return k->bounds[2 * i + 1]; }
// A zeroed BKey of n_cols bound pairs for idx (which may be null), from curr_mem().
BKey* make_bkey(Index* idx, int n_cols);

// A set of searches (tag 314): kind 0 the union of `keys`; 38 '&' AND, 124 '|' OR and
// 45 '-' AND NOT of `left` and `right` (each a BKey or a BKeySet).
struct BKeySet {
    int32_t tag;
    uint8_t kind;
    List* keys;  // BKey, list form
    Node* left;
    Node* right;
};
constexpr uint8_t BKEYSET_LIST = 0, BKEYSET_AND = '&', BKEYSET_OR = '|', BKEYSET_AND_NOT = '-';

// A full-text search (tag 317).
struct FtKey {
    int32_t tag;
    Index* index;
    Expr* pattern;
};

// The raw comparator of a type (types/value.h).
typedef int (*RawCmpFn)(const void* a, int alen, const void* b, int blen);

// ---------------------------------------------------------------- extraction
// The key-column position (0-based) of idx that e stands for (a column of rel, a call
// computing a key expression, a column plus or minus a constant, the tested expression
// of a constant BETWEEN or of an IN); negative when none.
int get_index_fno(RTable* rel, Index* idx, Expr* e);
// The greater (lesser) of two constants; a NULL one gives the other, a tie gives a.
ExprConst* get_max_const(RawCmpFn cmp, ExprConst* a, ExprConst* b);
ExprConst* get_min_const(RawCmpFn cmp, ExprConst* a, ExprConst* b);
// Folds a new lower (lower) or upper bound v into a slot: an empty slot takes it; two
// constants of one type keep the tighter (ties keep the slot's); otherwise a bound maximum
// (lower) or minimum (upper) node of the two. An equality never combines: its caller sets
// both slots.
void combine_key_bound(Expr*& slot, Expr* v, RawCmpFn cmp, bool lower);
// The name a comparison was resolved to (the text as written without an operator).
const char* key_op_name(const ExprOp* o);
// The leading columns of k with at least one bound.
int bkey_count_leading(const BKey* k);
// A CHAR constant holding the bytes of text (NUL-terminated, or len bytes).
Expr* make_const_str_expr(const char* text);
Expr* make_const_str_expr(const char* text, int len);
// The bytes a LIKE prefix range is computed over at most.
constexpr int LIKE_RANGE_LIMIT = 256;
// The range of values a LIKE with a constant pattern can match, in *lo and *hi; false
// when it has none: an empty pattern or one starting with a wildcard, an ESCAPE that is
// not a one-byte constant, or a session character set other than the table's. The scan
// uses the statement's own escape character (none without ESCAPE).
bool like_key_range(Table* t, Expr* pattern, Expr* escape, Expr** lo, Expr** hi);
// Folds the bounds that cond gives into key (made zeroed for idx by the caller).
void get_btscan_ikey(RTable* rel, Index* idx, Expr* cond, BKey* key, bool whole_query, bool eq_only);
// Finished BKeys of a B-tree index for cond; null when the index cannot serve it.
List* get_btscan_ikeys(RTable* rel, Index* idx, Expr* cond);
// A BKey or BKeySet over the bitmap indexes in idxs; null when none serves.
Node* get_bmpscan_ikeys(RTable* rel, List* idxs, Expr* cond);
// The full-text key of cond on idx, or null; its pattern is that of pick_ftscan_patt:
// the first CONTAINS (the upper-case word) along the AND spine.
FtKey* get_ftscan_ikeys(RTable* rel, Index* idx, Expr* cond);
Expr* pick_ftscan_patt(RTable* rel, Index* idx, Expr* cond);
// The R-tree search tree of cond on idx, or null.
RKey* get_rtscan_ikeys(RTable* rel, Index* idx, Expr* cond);

// Partition restraints (BKey layout over the partition-key columns, room for 32 pairs,
// no index) that cond puts on the table's or index's partitions and sub-partitions; null:
// no restraint. Only constants and parameters bound them. The folders fold one
// condition into a restraint.
constexpr int RESTRAINT_PAIRS = 32;
List* pick_parti_restrains(Table* t, Expr* cond);
List* pick_subparti_restrains(Table* t, Expr* cond);
List* pick_parti_restrains(Index* idx, Expr* cond);
List* pick_subparti_restrains(Index* idx, Expr* cond);
void pick_parti_restrain(Table* t, Expr* cond, BKey* key);
void pick_subparti_restrain(Table* t, Expr* cond, BKey* key);
void pick_parti_restrain(Index* idx, Expr* cond, BKey* key);
void pick_subparti_restrain(Index* idx, Expr* cond, BKey* key);

// path_keys.h: the index key records the access paths carry (BKey, BKeySet, FtKey,
// RKey) and the extraction routines that fill them from a restriction, with the
// partition restraints that reuse BKey. Records are zeroed nodes of the current memory
// context; a BKey's bounds are inclusive at both ends. Design: sql/README.md ("Access paths").
#pragma once
#include <stdint.h>

struct Expr;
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

// A node of an R-tree search tree (tag 316): inner nodes kind 5 AND or 6 OR with both
// children; leaves carry the strategy class of their spatial operator and its operand.
struct RKey {
    int32_t tag;
    int32_t kind;
    RKey* left;
    RKey* right;
    void* operand;  // Expr* while planning, Eval* once compiled
};

// ---------------------------------------------------------------- extraction
// The key-column position (0-based) of idx that e stands for; negative when none.
int get_index_fno(RTable* rel, Index* idx, Expr* e);
// Folds the bounds that cond gives into key (made zeroed for idx by the caller).
void get_btscan_ikey(RTable* rel, Index* idx, Expr* cond, BKey* key, bool whole_query, bool eq_only);
// Finished BKeys of a B-tree index for cond; null when the index cannot serve it.
List* get_btscan_ikeys(RTable* rel, Index* idx, Expr* cond);
// A BKey or BKeySet over the bitmap indexes in idxs; null when none serves.
Node* get_bmpscan_ikeys(RTable* rel, List* idxs, Expr* cond);
// The full-text key of cond on idx, or null.
FtKey* get_ftscan_ikeys(RTable* rel, Index* idx, Expr* cond);
// The R-tree search tree of cond on idx, or null.
RKey* get_rtscan_ikeys(RTable* rel, Index* idx, Expr* cond);

// Partition restraints (BKey layout over the partition-key columns) that cond puts on
// the table's or index's partitions and sub-partitions; null: no restraint.
List* pick_parti_restrains(Table* t, Expr* cond);
List* pick_subparti_restrains(Table* t, Expr* cond);
List* pick_parti_restrains(Index* idx, Expr* cond);
List* pick_subparti_restrains(Index* idx, Expr* cond);

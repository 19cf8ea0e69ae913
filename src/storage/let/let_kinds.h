// let_kinds.h: what the shared let and index code asks of each kind of let, in one table
// indexed by LetKind, so that the code every kind shares names no kind above it: a let's
// header, its entries in an open index's directory, the group master's append, and a
// kind's own key order. The storage top level fills the tables statically
// (storage/let_kinds.cpp): no start order exists.
#pragma once
#include <stdint.h>

struct Index;
struct GStore;

// Kinds of let header; their lengths as sent: a B-tree or bitmap header the absolute
// value of its i16 at offset 4, a full-text header that i16 plus 6, an R-tree header 40.
// The values travel in the cluster's notices.
enum LetKind : int { LET_BTREE = 0, LET_BITMAP = 1, LET_FULLTEXT = 2, LET_RTREE = 3 };
constexpr int LET_KIND_COUNT = 4;

struct LetKindOps {
    // The header of let store sto of this node (n key columns where the kind has several),
    // in curr_mem(); a let with no pages yet is formatted first. ERR_STORE_SWITCHING at level 7 no such store.
    void* (*info)(uint16_t node, uint32_t sto, int n);
    // The two parts of a split let (old_gsto, its records lower and upper; header the new
    // let's) into a slot of this node's open index.
    void (*split_let)(Index* idx, int slot, uint32_t old_gsto, void* header, GStore& lower, GStore& upper);
    // A new let appended to a slot of this node's open index.
    void (*append_let)(Index* idx, int slot, void* header);
    // An emptied let given back, out of a slot's directory; null: the kind gives none back.
    void (*remove_let)(Index* idx, int slot, uint32_t gsto);
    // An append registered on this node as the chain's group master; null: the kind's
    // parts are not appended this way (ERR_NO_SUPPORT).
    void (*sys_append)(int db, int table, int index, int slot, uint32_t gsto, void* header);
    // The order of the kind's one key where no column type gives it (a full-text index's
    // words); null for the others.
    int (*word_cmp)(const uint8_t* a, int al, const uint8_t* b, int bl);
};
// LET_KIND_COUNT entries.
extern const LetKindOps* let_kind_ops;
// The entry of a kind; null for a value that names none.
inline const LetKindOps* let_kind(int kind) {
    return kind >= 0 && kind < LET_KIND_COUNT ? &let_kind_ops[kind] : nullptr;
}

// The header of an index-organised table's let (the B-tree header's layout), which the
// B-tree index's directory reads for such a table.
struct LetIotOps {
    void* (*info)(uint32_t sto, int n);
};
extern const LetIotOps* let_iot_ops;

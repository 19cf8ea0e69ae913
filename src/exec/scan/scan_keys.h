// scan_keys.h: the key-bound arrays (`IKey`), the bitmap key sets and the R-tree search
// trees that the planner hands to the table and index scans for their key ranges and
// partition pruning. The scans evaluate them at the start of every execution
// (exec/scan/table_scans.h). Design: sql/DESIGN-planning.md ("Scan keys").
#pragma once
#include <stdint.h>

struct Eval;
struct List;
struct MemCtx;
struct Node;

// One bound of a key: `count` key columns, then one 8-byte entry per column in key order,
// either the Eval that computes the bound or an open-end marker. Several bounds lie back
// to back, each (count + 1) 8-byte words long, all sized by the first bound's count; the
// i-th lower bound pairs with the i-th upper bound, and a range holds the keys between
// them, both ends included.
struct IKey {
    int32_t count;  // key columns covered; the first 8-byte word
    int32_t pad;
    Eval* parts[1];  // count of them: an Eval, IKEY_LOW_OPEN or IKEY_HIGH_OPEN
};
static_assert(sizeof(IKey) == 16, "a bound of one column is two 8-byte words");

// The open-end markers: no lower bound (in a lower array), no upper bound (in an upper one).
constexpr intptr_t IKEY_LOW_OPEN = -1;
constexpr intptr_t IKEY_HIGH_OPEN = 1;
inline Eval* ikey_marker(intptr_t m) { return reinterpret_cast<Eval*>(m); }
// The marker of a part (-1 or 1), 0 for an expression.
inline int ikey_part_marker(const Eval* e) {
    intptr_t v = reinterpret_cast<intptr_t>(e);
    return v == IKEY_LOW_OPEN || v == IKEY_HIGH_OPEN ? int(v) : 0;
}
// Bound i of an array whose bounds have `count` columns each.
inline IKey* ikey_at(IKey* base, int i, int count) {
    return reinterpret_cast<IKey*>(reinterpret_cast<uint64_t*>(base) + int64_t(i) * (count + 1));
}
// A zeroed array of n bounds of count columns each, from mem (null: g_mem).
IKey* make_ikeys(MemCtx* mem, int n, int count);

// The compiled key set of a bitmap index scan (tag 820). A single search is an IdxKeySet
// (exec/scan/table_scans.h, tag 821: one range of one index, arrays over the searched columns);
// several are a BmpScanSet: the union of `members` (kind 0), or `kind` 38 AND, 124 OR, 45
// AND NOT of `left` and `right`.
struct BmpScanSet {
    int32_t tag;    // 820
    uint8_t kind;   // 0 list, '&', '|', '-'
    List* members;  // IdxKeySet or BmpScanSet, list form
    Node* left;
    Node* right;
};

// A node of an R-tree search tree (tag 316): inner nodes kind 5 AND or 6 OR with both
// children; leaves carry the strategy class of their spatial operator and its operand.
// The planner builds it over analysed operands and compiles them in place for the scan.
struct RKey {
    int32_t tag;
    int32_t kind;
    RKey* left;
    RKey* right;
    void* operand;  // Expr* while planning, Eval* once compiled
};

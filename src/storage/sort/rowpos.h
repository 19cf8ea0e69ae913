// rowpos.h: lists of row positions. Global positions (the first word of a ROWID: global
// store << 32 | block << 16 | slot) in ascending signed order, so temporary tables'
// positions (global stores from 0xC0000000) come first; local positions (LPos) that say
// which node and local store to read; tablet lists. One quicksort serves them all.
// Design: storage/sort/README.md "Invariants", R1-R2.
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"

// Local row position: local store number in bits 0-31, node id in 32-43, the low 10 bits
// of the block in 44-53 and of the slot in 54-63. Ordered by node, store (unsigned),
// block, slot (lpos_less), not as a number.
using LPos = uint64_t;

constexpr int LPOS_BLK_BITS = 10;  // blocks per chunk and slots per block fit in 1024

inline LPos make_lpos(int node, uint32_t sto, int blk, int slot) {
    return uint64_t(sto) | (uint64_t(node & 0xFFF) << 32) | (uint64_t(blk & 0x3FF) << 44) |
           (uint64_t(slot & 0x3FF) << 54);
}
inline uint32_t lpos_sto(LPos p) { return uint32_t(p); }
inline int lpos_node(LPos p) { return int((p >> 32) & 0xFFF); }
inline int lpos_blk(LPos p) { return int((p >> 44) & 0x3FF); }
inline int lpos_slot(LPos p) { return int(p >> 54); }
// The position's order as one number: node, store, block, slot from the top bit down. It
// uses all 64 bits, so it is a one-to-one image (lpos_from_image undoes it).
inline uint64_t lpos_image(LPos p) {
    return (uint64_t(lpos_node(p)) << 52) | (uint64_t(lpos_sto(p)) << 20) | (uint64_t(lpos_blk(p)) << 10) |
           uint64_t(lpos_slot(p));
}
inline LPos lpos_from_image(uint64_t k) {
    return make_lpos(int(k >> 52), uint32_t(k >> 20), int((k >> 10) & 0x3FF), int(k & 0x3FF));
}
inline bool lpos_less(LPos a, LPos b) { return lpos_image(a) < lpos_image(b); }

// The 8-byte reading target of one let: a node and a local store on it.
struct Tablet {
    uint16_t node_id;
    uint16_t reserved;
    uint32_t sto_no;
};
static_assert(sizeof(Tablet) == 8, "a tablet is 8 bytes");

// True when every block of a chunk has a block number an LPos can hold (at most 1024
// blocks per chunk). The boot refuses to make or start an instance otherwise.
inline bool lpos_chunk_fits(int64_t chunk_size, int blk_size) {
    return blk_size > 0 && chunk_size / blk_size <= (int64_t(1) << LPOS_BLK_BITS);
}

// Sorting (in place) and removing adjacent duplicates (keeping the first of each run).
void sort_rowpos_tab(XVector1K<long long>& poss);
void distinct_rowpos_tab(XVector1K<long long>& poss);
void distinct_lpos_tab(XVector1K<LPos>& poss);
void sort_tablet_tab(XVector<Tablet>& tablets);

// Set operations on sorted lists. They take over their inputs: both inputs' pages are
// freed before they return, and the caller must not use the inputs again. The result is
// a new list in curr_mem().
XVector1K<long long> merge_rowpos_tab(XVector1K<long long> a, XVector1K<long long> b);      // union
XVector1K<long long> intersect_rowpos_tab(XVector1K<long long> a, XVector1K<long long> b);  // a's elements in b
XVector1K<long long> minus_rowpos_tab(XVector1K<long long> a, XVector1K<long long> b);      // a's elements not in b
// Union without duplicates; both inputs are left empty.
XVector1K<LPos> merge_lpos_tab(XVector1K<LPos>& a, XVector1K<LPos>& b);

// Global to local positions. copy_mode: with "enable_read_copy2" on, odd asks for a
// reading copy (3: also make a local one), even for the major copy; with it off, 3 asks
// for a reading copy and every other mode for the major copy. obj_key (database id << 32
// | object id, 0 none) passes over positions of global stores of other objects. in_place
// converts inside poss and returns it (positions passed over stay unconverted); otherwise
// a new list. sort orders the result by lpos_less, then distinct removes duplicates.
// Errors of the copy lookup (ERR_STORE_SWITCHING) pass through.
XVector1K<LPos> GPos2LPos(XVector1K<long long>& poss, int copy_mode, bool in_place, bool distinct, bool sort,
                          unsigned long long obj_key);

// What the conversion asks of global stores. The default asks the global-store cache
// (storage/gstore/gstore.h); tests point it at a fake.
struct GPosCopyOps {
    // True when global store gsto belongs to the object of obj_key.
    bool (*check_gstore_obj_key)(uint32_t gsto, uint64_t obj_key);
    // A reading copy of gsto: this node's when usable, else the major copy on a live node
    // (mode 3 also asks for a local reading copy to be made). Raises ERR_STORE_SWITCHING when none.
    void (*get_copy_info2)(uint32_t gsto, int mode, int* node, uint32_t* sto);
    // The major copy of gsto; node 0 when it has none.
    void (*get_major_info)(uint32_t gsto, int* node, uint32_t* sto);
};
extern const GPosCopyOps* gpos_copy_ops;
extern const GPosCopyOps gpos_copy_ops_default;

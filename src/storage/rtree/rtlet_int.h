// rtlet_int.h: what the R-tree let files share: entry codecs, bounded block readers,
// block latches of an R-tree let and the redo item builders. A block is checked (type,
// entry count against its bytes) when latched, so a damaged block raises ERR_BLK_ERROR at level 7 instead
// of being read past its end.
#pragma once
#include <stdint.h>
#include <string.h>

#include "storage/let/let.h"
#include "storage/rtree/rtlet.h"

namespace rt {

using namespace bt::kind_names;

constexpr int RT_MAX_LEVELS = 32;  // deeper than any let can grow: a deeper walk is a loop

inline double get_f64(const uint8_t* p) {
    uint64_t u = get_u64le(p);
    double d;
    memcpy(&d, &u, 8);
    return d;
}
inline void put_f64(uint8_t* p, double d) {
    uint64_t u;
    memcpy(&u, &d, 8);
    put_u64le(p, u);
}
inline Rect get_rect(const uint8_t* p) { return {get_f64(p), get_f64(p + 8), get_f64(p + 16), get_f64(p + 24)}; }
inline void put_rect(uint8_t* p, const Rect& r) {
    put_f64(p, r.x1), put_f64(p + 8, r.y1), put_f64(p + 16, r.x2), put_f64(p + 24, r.y2);
}
inline void put_lrow(uint8_t* p, const RtLRow& r) {
    put_rect(p, r.rect);
    put_u64le(p + 32, uint64_t(r.pos));
}
inline RtLRow get_lrow(const uint8_t* p) { return {get_rect(p), int64_t(get_u64le(p + 32))}; }

inline bool is_leaf(const Block* b) { return (b->bytes[BLK_OFF_TYPE] & 0x7F) == BLK_RT_LEAF; }
inline int esize(bool leaf) { return leaf ? RTL_SIZE : RTNL_SIZE; }
inline int count_of(const Block* b) { return get_u16le(b->bytes + BLK_OFF_SLOTS); }
inline uint8_t* entry_at(Buffer* b, int k) { return page(b) + BLK_HEADER_SIZE + k * esize(is_leaf(b->block)); }
// Appends an entry (the caller checked the room): count + 1, free bytes - size.
void append_entry(Buffer* b, const uint8_t* e);
// Removes leaf entry k of a latched leaf (k < count): later entries move down, the freed
// last entry is zeroed.
void remove_entry(Buffer* b, int k);
// Clears a block keeping its type and encryptor id: no entries, all bytes free.
void clear_block(Buffer* b, int type, int encry);

// True when the block is an R-tree block whose count and free bytes agree with its size.
bool block_ok(const Block* b);
// Latches a block of the let and checks it; else ERR_BLK_ERROR at level 7. fresh: exclusive, not read.
Buffer* latch_rt(const Store* s, int blk, int mode);
// The cover of every entry of a latched block.
Rect cover_of(Buffer* b);

// Redo item builders (fixed sizes, rtlet.h).
void item_init(uint8_t* it, uint64_t cn, uint32_t sto, int blk, const RtLRow& row);
void item_root(uint8_t* it, uint64_t cn, uint32_t sto, int blk, const Rect& r1, int c1, const Rect& r2, int c2);
void item_bound(uint8_t* it, uint64_t cn, uint32_t sto, int blk, int k, const Rect& r);
void item_nlinsert(uint8_t* it, uint64_t cn, uint32_t sto, int blk, int k, const Rect& r, int child);
void item_insert(uint8_t* it, uint64_t cn, uint32_t sto, int blk, int k, const RtLRow& row);
void item_del(uint8_t* it, uint64_t cn, uint32_t sto, int blk, int k);
// Item 60, the image of a block's used bytes, in curr_mem().
uint8_t* item_split(uint64_t cn, uint32_t sto, int blk, const Block* b, int& size);
uint64_t put_item(uint8_t* it, int len);
uint64_t put_group(XGroupItem* items, int n);

// Widens r to cover w; true when anything changed.
bool widen(Rect& r, const Rect& w);

// A new block of the let (HOT_BLK_NO + 1, saved), latched fresh and formatted.
Buffer* new_block(Store* s, int type, uint64_t cn, int& blk);

// The first entry of an empty store at block blk, stamped with cn (item 55 when logged).
void make_first_leaf(Store* s, int blk, const RtLRow& row, uint64_t cn, bool log);
// Appends a leaf entry to a latched leaf stamped with cn (item 59 when logged).
void leaf_append(Store* s, Buffer* b, int blk, const RtLRow& row, uint64_t cn);
// Widens entry k of a latched non-leaf block (item 57 when it changed and logged).
void bound_widen(Store* s, Buffer* b, int blk, int k, const Rect& r, uint64_t cn, bool* changed);

}  // namespace rt

// bmplet_int.h: what the bitmap let files share: bounded entry readers, the entry order,
// block latches of a bitmap let and the redo item builders. Every entry read from a page
// is checked against its slot and the block first, so a damaged page raises ERR_BLK_ERROR at level 7
// instead of reading past it.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "storage/bitmap/bmplet.h"
#include "storage/let/let.h"

struct XGroupItem;

namespace bmp {

using namespace bt::kind_names;

inline bool is_bmp_type(int t) { return t == BLK_BMP_LEAF || t == BLK_BMP_BRANCH || t == BLK_BMP_HEAD; }
inline int pg_type(const Block* b) { return b->bytes[BLK_OFF_TYPE] & 0x7F; }
// True when the header is that of a bitmap let page with slots and free bytes in range.
bool page_ok(const Block* b);
// Latches a block of the let and checks that it is a bitmap page; else ERR_BLK_ERROR at level 7.
Buffer* latch_page(const Store* s, int blk, int mode);

// An entry of a page: start and its stored length (checked to fit the slot).
struct PRow {
    const uint8_t* p;
    int len;
};
PRow row_at(const Store* s, int blk, const Block* b, int slot, bool leaf);
// The kind's page types, latch and child link for the shared descent and leaf walk.
extern const bt::LetPathKind path_kind;
inline int head_of(bool leaf) { return leaf ? BMPL_HEAD : BMPNL_HEAD; }

// A keyless entry has first offset 0 (every entry of an index without key columns too).
inline bool keyless(const uint8_t* e, int hdr, int n) { return n == 0 || get_i16(e + hdr) == 0; }
// Column i of an entry of length len: false when the offsets do not fit the entry.
bool col_of(const uint8_t* e, int len, int hdr, int n, int i, const uint8_t*& p, int& cl);

// Comparators of the key columns, resolved once per operation (built-in types only).
struct Cmp {
    RawCmpFn fn[256];
    int n;
    void init(const uint8_t* types, int n);
};
// The row a (a leaf entry of ours) against page entry b (hdr bh) in entry order: keys
// then base. Keyless page entries are below every keyed row. bad: b is damaged.
int cmp_entry(const Cmp& c, const uint8_t* a, int alen, const uint8_t* b, int blen, int bh, bool& bad);

// Redo items, built in curr_mem() (size out).
uint8_t* item_insert(uint64_t lsn, uint32_t sto, int blk, int slot, const void* e, int len, int& size);
uint8_t* item_split1(uint64_t lsn, uint32_t sto, int blk, int new_blk, int kept, int& size);
uint8_t* item_split2(uint64_t lsn, uint32_t sto, int blk, const Block* b, int& size);
uint8_t* item_root(uint64_t lsn, uint32_t sto, const uint8_t* r1, int l1, const uint8_t* r2, int l2, int& size);
void item_bit(uint8_t* it, int code, uint64_t lsn, uint32_t sto, int blk, int slot, int bit);
uint64_t put_item(uint8_t* it, int len);
uint64_t put_group(XGroupItem* items, int n);

// Formats blocks 0 and 1 of a new let with change number lsn and redo position xpos.
void init_pages(Store* s, uint64_t lsn, uint64_t xpos);
// The separator for a parent made from the first entry of page blk (child blk).
uint8_t* separator_of(const Store* s, Buffer* b, int blk, bool leaf, int n, int& len);
// Sets (on) or clears bit of the entry in slot of a latched leaf; false when no such slot.
bool page_bit(Buffer* b, int slot, int bit, bool on);

}  // namespace bmp
